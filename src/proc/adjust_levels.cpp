#include "proc/adjust_levels.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <vector>

#include "core/exception.h"
#include "core/limits.h"
#include "core/rounding.h"
#include "core/settings.h"
#include "proc/adjust_common.h"
#include "proc/adjust_histogram.h"

namespace lx {

namespace {

// Channel of a packed colour in pixel byte order (0 blue, 1 green, 2 red).
int Channel(uint32_t packed, int c) { return int((packed >> (8 * c)) & 0xFF); }

}  // namespace

bool ThresholdLevels(TLXBitmap& bmp, int x1, int y1, int x2, int y2, uint32_t downLimit, uint32_t upLimit,
                     uint32_t downValue, uint32_t upValue, void* sender, const TLXProgressFunc& progress) {
  if (bmp.PixelFormat() != lx24RGB) return false;
  if ((downLimit & 0xFFFFFF) == 0 && (upLimit & 0xFFFFFF) == 0xFFFFFF) return true;
  uint8_t t[3][256];
  for (int c = 0; c < 3; ++c)
    for (int i = 0; i < 256; ++i) {
      int v = i <= Channel(downLimit, c) ? Channel(downValue, c) : i;
      if (v > Channel(upLimit, c)) v = Channel(upValue, c);
      t[c][i] = uint8_t(v);
    }
  LXApplyTables24(bmp, LXClipAdjustRect(bmp, x1, y1, x2, y2), t[0], t[1], t[2], sender, progress);
  return true;
}

bool LevelsStretch(TLXBitmap& bmp, int x1, int y1, int x2, int y2, uint32_t low, uint32_t high, void* sender,
                   const TLXProgressFunc& progress) {
  if (bmp.PixelFormat() != lx24RGB) return false;
  bool same = true;
  for (int c = 0; c < 3; ++c) same = same && std::max(Channel(high, c), 1) == Channel(low, c);
  if (same) return true;
  uint8_t t[3][256];
  for (int c = 0; c < 3; ++c) {
    const int l = Channel(low, c), h = std::max(Channel(high, c), 1);
    const double div = l == 255 ? 1.0 : 255.0 - l;
    uint8_t a[256], b[256];
    for (int i = 0; i < 256; ++i) {
      a[i] = ClampByte(Round((i - l) / div * 255));
      b[i] = ClampByte(Round(double(i) / h * 255));
    }
    for (int i = 0; i < 256; ++i) t[c][i] = b[a[i]];
  }
  LXApplyTables24(bmp, LXClipAdjustRect(bmp, x1, y1, x2, y2), t[0], t[1], t[2], sender, progress);
  return true;
}

bool AutoEqualize(TLXBitmap& bmp, int x1, int y1, int x2, int y2, void* sender, const TLXProgressFunc& progress) {
  if (bmp.PixelFormat() != lx24RGB) return false;
  const TLXAdjustRect r = LXClipAdjustRect(bmp, x1, y1, x2, y2);
  if (r.Empty()) return true;
  const int W = bmp.Width(), H = bmp.Height();
  // Level tables from the grey histogram of the whole image.
  const TLXHistogram hist = GetHistogram(bmp, lxhGrey);
  const double step = double(int64_t(W) * H) / 256;
  uint8_t start[256], end[256];
  int64_t level = 0;
  double acc = 0;
  for (int k = 0; k < 256; ++k) {
    start[k] = ClampByte(level);
    acc += hist[size_t(k)].grey;
    while (acc > step) {
      acc -= step;
      ++level;
    }
    end[k] = ClampByte(level);
  }
  const TLXLumirexGlobalSettings& s = LXGlobalSettings();
  const int wr = s.GreyWeightRed, wg = s.GreyWeightGreen, wb = s.GreyWeightBlue;
  auto grey = [=](int b, int g, int rr) { return (wr * rr + wg * g + wb * b) / 100; };

  // Columns read: x1 - 1 .. x2 clamped to the image.
  const int cx1 = std::max(0, r.x1 - 1), cx2 = std::min(W, r.x2 + 1);
  const int span = cx2 - cx1;
  // Rows are written in place. Each band keeps the original rows it still
  // needs; the rows just outside a band, which its neighbours overwrite,
  // are copied before any band starts.
  const int threads = std::clamp(LXAdjustThreads(int64_t(r.Cols()) * r.Rows(), &bmp), 1, r.Rows());
  const int bandRows = r.Rows() / threads;
  std::vector<std::vector<uint8_t>> before(static_cast<size_t>(threads)), after(static_cast<size_t>(threads));
  auto copyRow = [&](int y, std::vector<uint8_t>& dst) {
    dst.resize(size_t(span) * 3);
    const uint8_t* src = bmp.Scanline(std::clamp(y, 0, H - 1));
    if (src) std::copy(src + int64_t(cx1) * 3, src + int64_t(cx2) * 3, dst.begin());
  };
  try {
    for (int t = 0; t < threads; ++t) {
      const int first = r.y1 + t * bandRows, count = t == threads - 1 ? r.Rows() - t * bandRows : bandRows;
      copyRow(first - 1, before[size_t(t)]);
      copyRow(first + count, after[size_t(t)]);
    }
  } catch (const std::bad_alloc&) {
    return false;
  }
  TLXRowProgress prog(sender, progress);
  LXRunRowBands(r.y1, r.Rows(), threads, [&](int first, int count, int band) {
    std::vector<uint8_t> prev = before[size_t(band)], cur, next;
    std::vector<int> sums(size_t(span) * 3);
    copyRow(first, cur);
    for (int i = 0; i < count; ++i) {
      const int y = first + i;
      if (i + 1 < count) copyRow(y + 1, next);
      else next = after[size_t(band)];
      for (size_t j = 0; j < sums.size(); ++j) sums[j] = prev[j] + cur[j] + next[j];
      uint8_t* row = bmp.Scanline(y);
      if (row) {
        uint8_t* o = row + int64_t(r.x1) * 3;
        for (int x = r.x1; x < r.x2; ++x, o += 3) {
          const int l = std::max(x - 1, 0) - cx1, c = x - cx1, rt = std::min(x + 1, W - 1) - cx1;
          const uint8_t* p = cur.data() + size_t(c) * 3;
          int m[3];
          for (int ch = 0; ch < 3; ++ch)
            m[ch] = (sums[size_t(l) * 3 + ch] + sums[size_t(c) * 3 + ch] + sums[size_t(rt) * 3 + ch]) / 9;
          const int g = grey(p[0], p[1], p[2]);
          const int a = grey(m[0], m[1], m[2]);
          if (start[g] == end[g] || a < start[g]) {
            o[0] = start[p[0]], o[1] = start[p[1]], o[2] = start[p[2]];
          } else if (a > end[g]) {
            o[0] = end[p[0]], o[1] = end[p[1]], o[2] = end[p[2]];
          } else {
            o[0] = uint8_t(m[0]), o[1] = uint8_t(m[1]), o[2] = uint8_t(m[2]);
          }
        }
      }
      std::swap(prev, cur);
      std::swap(cur, next);
      if (band == 0) prog.Rows(i + 1, count);
    }
  });
  return true;
}

bool GammaAdjust(TLXBitmap& bmp, int x1, int y1, int x2, int y2, double gamma, int channels, void* sender,
                 const TLXProgressFunc& progress) {
  if (!(gamma > 0) || !std::isfinite(gamma)) throw ELXException("Gamma must be a number greater than 0");
  const TLXPixelFormat f = bmp.PixelFormat();
  if (f != lx24RGB && f != lxRGB48) return false;
  const TLXAdjustRect r = LXClipAdjustRect(bmp, x1, y1, x2, y2);
  const int height = bmp.Height();
  // Progress after row y: trunc(y * 100 / height); band 0 stands for the whole.
  const int rows = r.Rows();
  const TLXRowPercentFunc percent = [=](int done, int count, int) {
    const int64_t y = r.y1 + int64_t(done) * rows / count - 1;
    return int(y * 100 / height);
  };
  const double e = 1.0 / gamma;
  if (f == lx24RGB) {
    uint8_t g[256], id[256];
    for (int i = 0; i < 256; ++i) {
      g[i] = ClampByte(Round(255 * std::pow(i / 255.0, e)));
      id[i] = uint8_t(i);
    }
    const int set = channels & 7;
    const uint8_t* tr = (set & 1) ? g : id;
    const uint8_t* tg = (set & 2) ? g : id;
    const uint8_t* tb = (set & 4) ? g : id;
    LXForEachRow(
        bmp, r, sender, progress,
        [=](uint8_t* row, int a, int b) {
          for (uint8_t *p = row + int64_t(a) * 3, *end = row + int64_t(b) * 3; p != end; p += 3) {
            p[0] = tb[p[0]];
            p[1] = tg[p[1]];
            p[2] = tr[p[2]];
          }
        },
        percent);
    return true;
  }
  std::vector<uint16_t> t(65536);
  for (int i = 0; i < 65536; ++i) t[size_t(i)] = ClampWord(Round(65535 * std::pow(i / 65535.0, e)));
  const uint16_t* tt = t.data();
  LXForEachRow(
      bmp, r, sender, progress,
      [=](uint8_t* row, int a, int b) {
        uint16_t* p = reinterpret_cast<uint16_t*>(row) + int64_t(a) * 3;
        for (uint16_t* end = p + int64_t(b - a) * 3; p != end; ++p) *p = tt[*p];
      },
      percent);
  return true;
}

TLXColorCurve::TLXColorCurve() {
  for (int i = 0; i < 256; ++i) rgb[i] = red[i] = green[i] = blue[i] = uint8_t(i);
}

bool ApplyColorCurve(TLXBitmap& bmp, int x1, int y1, int x2, int y2, const TLXColorCurve& curve, void* sender,
                     const TLXProgressFunc& progress) {
  if (bmp.PixelFormat() != lx24RGB) return false;
  uint8_t tr[256], tg[256], tb[256];
  for (int i = 0; i < 256; ++i) {
    tr[i] = curve.rgb[curve.red[i]];
    tg[i] = curve.rgb[curve.green[i]];
    tb[i] = curve.rgb[curve.blue[i]];
  }
  LXApplyTables24(bmp, LXClipAdjustRect(bmp, x1, y1, x2, y2), tb, tg, tr, sender, progress);
  return true;
}

}  // namespace lx
