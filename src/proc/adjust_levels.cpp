/*
 * Level adjustments of lx24RGB images and, for gamma, of lxRGB48 ones. Most adjustments build one
 * 256-entry lookup table per channel and hand the tables, in blue, green, red order, to
 * LXApplyTables24 on the rectangle clipped by LXClipAdjustRect. AutoEqualize derives its tables
 * from the grey histogram of the whole image. It then picks, per pixel, between those tables and a
 * 3 x 3 mean, working in place in row bands. GammaAdjust runs its own per-row loops through
 * LXForEachRow with a progress mapping.
 */
#include "proc/adjust_levels.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/exception.h"
#include "core/limits.h"
#include "core/rounding.h"
#include "core/checked_settings.h"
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
  // Limits of 0 and all 255 in every channel are taken as no change and return at once, before any
  // table is built.
  if ((downLimit & 0xFFFFFF) == 0 && (upLimit & 0xFFFFFF) == 0xFFFFFF) return true;
  uint8_t t[3][256];
  for (int c = 0; c < 3; ++c)
    for (int i = 0; i < 256; ++i) {
      // Values at or below the low limit take the low value. The result, whichever it is, then
      // takes the high value when it is above the high limit. Limits 10 and 200 with values 0 and
      // 255: 5 becomes 0, 100 stays, 220 becomes 255.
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
  // Returns with no change when, in each channel, the high limit (at least 1) equals the low
  // limit.
  for (int c = 0; c < 3; ++c) same = same && std::max(Channel(high, c), 1) == Channel(low, c);
  if (same) return true;
  uint8_t t[3][256];
  for (int c = 0; c < 3; ++c) {
    const int l = Channel(low, c), h = std::max(Channel(high, c), 1);
    // A low limit of 255 divides by 1 instead of zero; the high limit is raised to 1 for the same
    // reason.
    const double div = l == 255 ? 1.0 : 255.0 - l;
    uint8_t a[256], b[256];
    for (int i = 0; i < 256; ++i) {
      a[i] = ClampByte(Round((i - l) / div * 255));
      b[i] = ClampByte(Round(double(i) / h * 255));
    }
    // The composed table first stretches low..255 to 0..255, then 0..high to 0..255. With low 50
    // and high 200, 100 goes to round(50 / 205 * 255) = 62, then to round(62 / 200 * 255) = 79.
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
  // Pixels per output level. Each grey value k spreads over levels start[k]..end[k]. With 1024
  // pixels the step is 4, and 10 pixels of grey 0 give start 0 and end 2: acc goes 10, then 6,
  // then 2, which is not above 4.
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
  const TLXGreyWeights gw = LXGreyWeights();  // the grey indexes start[] and end[]
  const int wr = gw.Red, wg = gw.Green, wb = gw.Blue;
  auto grey = [=](int b, int g, int rr) { return (wr * rr + wg * g + wb * b) / 100; };

  // Columns read: x1 - 1 .. x2 clamped to the image.
  const int cx1 = std::max(0, r.x1 - 1), cx2 = std::min(W, r.x2 + 1);
  // Each row buffer holds columns cx1..cx2-1, three bytes per pixel: one more column on each side
  // of the rectangle where the image has it.
  const int span = cx2 - cx1;
  // Rows are written in place. Each band keeps the original rows it still
  // needs; the rows just outside a band, which its neighbours overwrite,
  // are copied before any band starts.
  const int threads = std::clamp(LXAdjustThreads(int64_t(r.Cols()) * r.Rows(), &bmp), 1, r.Rows());
  const int bandRows = r.Rows() / threads;
  std::vector<std::vector<uint8_t>> before(static_cast<size_t>(threads)), after(static_cast<size_t>(threads));
  auto copyRow = [&](int y, std::vector<uint8_t>& dst) {
    dst.resize(size_t(span) * 3);
    // Rows above the first or below the last are read as the edge row, so the border repeats.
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
    // Running out of memory for the edge rows returns false before any pixel changes.
    return false;
  }
  TLXRowProgress prog(sender, progress);
  LXRunRowBands(r.y1, r.Rows(), threads, [&](int first, int count, int band) {
    // A band writes its rows in order after reading them, so its own rows are still original when
    // copied. Only the row past its end comes from the early copy, since the next band may already
    // have written it.
    std::vector<uint8_t> prev = before[size_t(band)], cur, next;
    std::vector<uint16_t> sums(size_t(span) * 3);
    std::vector<uint8_t> means(size_t(r.Cols()) * 3);
    copyRow(first, cur);
    for (int i = 0; i < count; ++i) {
      const int y = first + i;
      if (i + 1 < count) copyRow(y + 1, next);
      else next = after[size_t(band)];
      const uint8_t *pv = prev.data(), *cv = cur.data(), *nv = next.data();
      uint16_t* sv = sums.data();
      const size_t n = sums.size();
      size_t j = 0;
#if defined(__SSE2__)
      const __m128i zero = _mm_setzero_si128();
      for (; j + 16 <= n; j += 16) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pv + j));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(cv + j));
        const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(nv + j));
        const __m128i lo = _mm_add_epi16(_mm_add_epi16(_mm_unpacklo_epi8(a, zero), _mm_unpacklo_epi8(b, zero)),
                                         _mm_unpacklo_epi8(c, zero));
        const __m128i hi = _mm_add_epi16(_mm_add_epi16(_mm_unpackhi_epi8(a, zero), _mm_unpackhi_epi8(b, zero)),
                                         _mm_unpackhi_epi8(c, zero));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(sv + j), lo);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(sv + j + 8), hi);
      }
#endif
      // Vertical sums of the three rows per sample reach at most 765, so 16 bits suffice. The SSE2
      // loop widens 16 bytes to words and adds them in two halves of 8.
      for (; j < n; ++j) sv[j] = uint16_t(pv[j] + cv[j] + nv[j]);
      // 3 x 3 means of the rectangle's columns, the edge columns repeated.
      // Sums reach 2295 at most, where (s * 7282) >> 16 is exactly s div 9.
      auto meanAt = [&](int x) {
        // Neighbour columns are clamped to the image, so at x = 0 the centre column counts twice;
        // offsets are relative to cx1.
        const int l = std::max(x - 1, 0) - cx1, c = x - cx1, rt = std::min(x + 1, W - 1) - cx1;
        uint8_t* m = means.data() + size_t(x - r.x1) * 3;
        for (int ch = 0; ch < 3; ++ch)
          m[ch] = uint8_t((sv[size_t(l) * 3 + ch] + sv[size_t(c) * 3 + ch] + sv[size_t(rt) * 3 + ch]) / 9);
      };
      // Interior columns (both neighbours inside the image) in blocks.
      const int ix1 = std::max(r.x1, 1), ix2 = std::min(r.x2, W - 1);
      int x = r.x1;
      // Only column 0 can come before ix1, and only column W - 1 after ix2.
      for (; x < std::min(ix1, r.x2); ++x) meanAt(x);
#if defined(__SSE2__)
      const __m128i ninth = _mm_set1_epi16(7282);
      // 8 samples (2 2/3 pixels) at a time; stop where a block would pass ix2.
      int64_t k = int64_t(x - cx1) * 3;
      const int64_t kEnd = int64_t(ix2 - cx1) * 3;
      uint8_t* mo = means.data() + size_t(x - r.x1) * 3;
      // Each sample adds the same channel of the pixels to its left and right, 3 samples apart.
      // The high word of the product by 7282 gives the mean, packed to 8 bytes.
      for (; k + 8 <= kEnd; k += 8, mo += 8) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(sv + k - 3));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(sv + k));
        const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(sv + k + 3));
        const __m128i q = _mm_mulhi_epu16(_mm_add_epi16(_mm_add_epi16(a, b), c), ninth);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(mo), _mm_packus_epi16(q, q));
      }
      // Finish the pixel the last block stopped in, then the rest one by one.
      x = cx1 + int((k + 2) / 3);
      for (int64_t kk = k; kk < int64_t(x - cx1) * 3; ++kk)
        means[size_t(kk - int64_t(r.x1 - cx1) * 3)] =
            uint8_t((sv[size_t(kk - 3)] + sv[size_t(kk)] + sv[size_t(kk + 3)]) / 9);
#endif
      for (; x < r.x2; ++x) meanAt(x);
      uint8_t* row = bmp.Scanline(y);
      if (row) {
        uint8_t* o = row + int64_t(r.x1) * 3;
        const uint8_t* p = cur.data() + size_t(r.x1 - cx1) * 3;
        const uint8_t* m = means.data();
        for (int x = r.x1; x < r.x2; ++x, o += 3, p += 3, m += 3) {
          const int g = grey(p[0], p[1], p[2]);
          const int a = grey(m[0], m[1], m[2]);
          // A grey value with a single level, or a 3 x 3 mean darker than its first level, maps
          // each channel through start. A mean brighter than its last level maps through end, and
          // a mean in between takes the mean colour.
          const uint8_t* table = start[g] == end[g] || a < start[g] ? start : a > end[g] ? end : nullptr;
          if (table) {
            o[0] = table[p[0]], o[1] = table[p[1]], o[2] = table[p[2]];
          } else {
            o[0] = m[0], o[1] = m[1], o[2] = m[2];
          }
        }
      }
      std::swap(prev, cur);
      std::swap(cur, next);
      // Only band 0 reports progress, counting its own rows.
      if (band == 0) prog.Rows(i + 1, count);
    }
  });
  return true;
}

bool GammaAdjust(TLXBitmap& bmp, int x1, int y1, int x2, int y2, double gamma, int channels, void* sender,
                 const TLXProgressFunc& progress) {
  // Checked before the format, so a bad gamma raises even for formats that are otherwise left
  // alone.
  if (!(gamma > 0) || !std::isfinite(gamma)) throw ELXException("Gamma must be a number greater than 0");
  const TLXPixelFormat f = bmp.PixelFormat();
  if (f != lx24RGB && f != lxRGB48) return false;
  const TLXAdjustRect r = LXClipAdjustRect(bmp, x1, y1, x2, y2);
  const int height = bmp.Height();
  // Progress after row y: trunc(y * 100 / height); band 0 stands for the whole.
  const int rows = r.Rows();
  const TLXRowPercentFunc percent = [=](int done, int count, int) {
    // Band 0's share of its rows stands for the whole rectangle. Rows 0..199 of a 200-row image,
    // with 50 of 100 band rows done, give y 99 and 49 percent.
    const int64_t y = r.y1 + int64_t(done) * rows / count - 1;
    return int(y * 100 / height);
  };
  const double e = 1.0 / gamma;
  if (f == lx24RGB) {
    uint8_t g[256], id[256];
    for (int i = 0; i < 256; ++i) {
      // Gamma 2 takes 64 to round(255 * sqrt(64 / 255)) = 128.
      g[i] = ClampByte(Round(255 * std::pow(i / 255.0, e)));
      id[i] = uint8_t(i);
    }
    // Bit 1 selects red, 2 green, 4 blue; unselected channels go through the identity table.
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
  // Words in the order red, green, blue; the channel set applies as for
  // 24-bit pixels (unselected words stay as they are).
  std::vector<uint16_t> t(65536);
  for (int i = 0; i < 65536; ++i) t[size_t(i)] = ClampWord(Round(65535 * std::pow(i / 65535.0, e)));
  const uint16_t* tt = t.data();
  const int set = channels & 7;
  const bool sel[3] = {(set & 1) != 0, (set & 2) != 0, (set & 4) != 0};
  LXForEachRow(
      bmp, r, sender, progress,
      [=](uint8_t* row, int a, int b) {
        uint16_t* p = reinterpret_cast<uint16_t*>(row) + int64_t(a) * 3;
        // With all three words selected, every word of the row goes through the table in one run.
        if (sel[0] && sel[1] && sel[2]) {
          for (uint16_t* end = p + int64_t(b - a) * 3; p != end; ++p) *p = tt[*p];
          return;
        }
        for (uint16_t* end = p + int64_t(b - a) * 3; p != end; p += 3)
          for (int c = 0; c < 3; ++c)
            if (sel[c]) p[c] = tt[p[c]];
      },
      percent);
  return true;
}

TLXColorCurve::TLXColorCurve() {
  // Every table starts as the identity, so an unchanged curve leaves pixels as they are.
  for (int i = 0; i < 256; ++i) rgb[i] = red[i] = green[i] = blue[i] = uint8_t(i);
}

bool ApplyColorCurve(TLXBitmap& bmp, int x1, int y1, int x2, int y2, const TLXColorCurve& curve, void* sender,
                     const TLXProgressFunc& progress) {
  if (bmp.PixelFormat() != lx24RGB) return false;
  uint8_t tr[256], tg[256], tb[256];
  for (int i = 0; i < 256; ++i) {
    // Each channel goes through its own curve, then the shared rgb curve: red[100] = 120 and
    // rgb[120] = 130 turn red 100 into 130.
    tr[i] = curve.rgb[curve.red[i]];
    tg[i] = curve.rgb[curve.green[i]];
    tb[i] = curve.rgb[curve.blue[i]];
  }
  // Tables go in blue, green, red order, matching the pixel bytes.
  LXApplyTables24(bmp, LXClipAdjustRect(bmp, x1, y1, x2, y2), tb, tg, tr, sender, progress);
  return true;
}

}  // namespace lx
