#include "proc/filters.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>

#include "core/rounding.h"
#include "core/safe_file.h"
#include "core/stream.h"
#include "image/bitmap.h"
#include "image/resample_internal.h"

namespace lx {

// ---------------------------------------------------------------------------
// Presets

const std::vector<TFilterPreset>& FilterPresets() {
  static const std::vector<TFilterPreset> presets = {
      {"None", {{0, 0, 0, 0, 1, 0, 0, 0, 0}, 0}},
      {"Blur", {{1, 1, 1, 1, 1, 1, 1, 1, 1}, 9}},
      {"Edges", {{1, 1, 1, 1, -8, 1, 1, 1, 1}, 1}},
      {"Emboss", {{-1, 0, 1, -1, 1, 1, -1, 0, 1}, 1}},
      {"High Pass 1", {{0, -1, 0, -1, 5, -1, 0, -1, 0}, 1}},
      {"High Pass 2", {{-1, -1, -1, -1, 9, -1, -1, -1, -1}, 1}},
      {"High Pass 3", {{1, -2, 1, -2, 5, -2, 1, -2, 1}, 1}},
      {"Low Pass 1", {{1, 1, 1, 1, 1, 1, 1, 1, 1}, 10}},
      {"Low Pass 2", {{1, 2, 1, 2, 4, 2, 1, 2, 1}, 16}},
  };
  return presets;
}

namespace {

std::string Squeeze(const std::string& s) {
  std::string out;
  for (char c : s)
    if (!std::isspace(static_cast<unsigned char>(c)) && c != '_' && c != '-')
      out += char(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace

bool LXFindFilterPreset(const std::string& name, TFilterMatrix& out) {
  const std::string key = Squeeze(name);
  for (const TFilterPreset& p : FilterPresets())
    if (Squeeze(p.Name) == key) {
      out = p.Matrix;
      return true;
    }
  return false;
}

// ---------------------------------------------------------------------------
// User filter

namespace {

/// One output row: out[j] = clamp(|sum| div d) for the bytes j of the row,
/// the three source rows padded with one repeated pixel at each end.
template <typename Acc>
void FilterRow(const uint8_t* a, const uint8_t* b, const uint8_t* c, uint8_t* out, int bytes, const int32_t* w,
               const TLXDivider& div) {
  const Acc w0 = w[0], w1 = w[1], w2 = w[2], w3 = w[3], w4 = w[4], w5 = w[5], w6 = w[6], w7 = w[7], w8 = w[8];
  const bool one = div.Div == 1;
  for (int j = 0; j < bytes; ++j) {
    Acc s = w0 * a[j] + w1 * a[j + 3] + w2 * a[j + 6] + w3 * b[j] + w4 * b[j + 3] + w5 * b[j + 6] + w6 * c[j] +
            w7 * c[j + 3] + w8 * c[j + 6];
    if (s < 0) s = -s;
    int64_t q;
    if (one) q = s;
    else if (div.Exact) q = s >= int64_t(256) * div.Div ? 256 : int64_t((uint64_t(s) * div.Magic) >> 40);
    else q = int64_t(s) / div.Div;
    out[j] = uint8_t(q > 255 ? 255 : q);
  }
}

}  // namespace

bool ApplyUserFilter(TLXBitmap& bmp, TRect rect, const TFilterMatrix& m, const TLXProgressRecord* progress) {
  if (bmp.IsEmpty()) return LXEffectFail(progress, "no image");
  if (bmp.PixelFormat() != lx24RGB) return LXEffectFail(progress, "the user filter needs a 24-bit RGB image");
  if (!LXClipEffectRect(bmp, rect)) return true;
  const int W = bmp.Width(), H = bmp.Height();
  const int64_t d = m.Divisor == 0 ? 1 : m.Divisor;
  // Rows y1 - 1 .. y2 and columns x1 - 1 .. x2 (within the image) are read.
  TRect src{std::max(rect.Left - 1, 0), std::max(rect.Top - 1, 0), std::min(rect.Right + 1, W),
            std::min(rect.Bottom + 1, H)};
  TLXPlane in, out;
  std::string why;
  if (!LXReadPlane(bmp, src, in, &why) || !out.Allocate(rect.Right - rect.Left, rect.Bottom - rect.Top, 3, &why))
    return LXEffectFail(progress, why);

  int64_t sumAbs = 0;
  for (int32_t w : m.Weights) sumAbs += std::llabs(int64_t(w));
  const bool small = sumAbs * 255 < (int64_t(1) << 31);
  TLXDivider div;
  div.Set(d < 0 ? -d : d, 256 * (d < 0 ? -d : d));
  const bool negative = d < 0;  // |S| div a negative divisor is never positive: 0
  const int rw = out.Width, rh = out.Height;
  const int threads = LXEffectThreads(int64_t(rw) * rh);
  TLXEffectProgress prog(progress);
  LXRunRowBands(rh, threads, [&](int first, int count, int band) {
    std::vector<uint8_t> pad[3];
    for (auto& p : pad) p.resize(size_t(rw + 2) * 3);
    auto fill = [&](std::vector<uint8_t>& p, int imageRow) {
      const uint8_t* s = in.Row(imageRow - src.Top);
      for (int i = 0; i < rw + 2; ++i) {
        const int x = std::clamp(rect.Left - 1 + i, 0, W - 1) - src.Left;
        p[size_t(i) * 3] = s[x * 3];
        p[size_t(i) * 3 + 1] = s[x * 3 + 1];
        p[size_t(i) * 3 + 2] = s[x * 3 + 2];
      }
    };
    for (int r = first; r < first + count; ++r) {
      const int y = rect.Top + r;
      fill(pad[0], std::max(y - 1, 0));
      fill(pad[1], y);
      fill(pad[2], std::min(y + 1, H - 1));
      uint8_t* o = out.Row(r);
      if (negative) std::fill(o, o + out.Stride, 0);
      else if (small) FilterRow<int32_t>(pad[0].data(), pad[1].data(), pad[2].data(), o, rw * 3, m.Weights.data(), div);
      else FilterRow<int64_t>(pad[0].data(), pad[1].data(), pad[2].data(), o, rw * 3, m.Weights.data(), div);
      if (band == 0) prog.Row(int64_t(r - first + 1) * threads, rh);
    }
  });
  if (prog.Aborted()) return false;
  LXWritePlane(bmp, rect.Left, rect.Top, out);
  bmp.Changed();
  return true;
}

// ---------------------------------------------------------------------------
// Sharpen

bool Sharpen(TLXBitmap& bmp, TRect rect, double amount, int window, const TLXProgressRecord* progress) {
  if (bmp.IsEmpty()) return LXEffectFail(progress, "no image");
  if (bmp.PixelFormat() != lx24RGB) return LXEffectFail(progress, "sharpening needs a 24-bit RGB image");
  if (!std::isfinite(amount)) return LXEffectFail(progress, "the sharpening amount must be a finite number");
  if (window < 1) return LXEffectFail(progress, "the sharpening window must be at least 1");
  if (!LXClipEffectRect(bmp, rect)) return true;
  const int h = window / 2;
  if (h == 0) return true;  // the neighbourhood is empty: nothing changes
  const int W = bmp.Width(), H = bmp.Height();
  const double f = amount / 10.0;
  // The rows the means need: y1 - h .. y2 - 1 + h, all columns.
  TRect src{0, std::max(rect.Top - h, 0), W, std::min(rect.Bottom + h, H)};
  TLXPlane in, out;
  std::string why;
  if (!LXReadPlane(bmp, src, in, &why) || !out.Allocate(rect.Right - rect.Left, rect.Bottom - rect.Top, 3, &why))
    return LXEffectFail(progress, why);
  const int rh = out.Height;
  const int threads = LXEffectThreads(int64_t(out.Width) * rh * (2 * h + 1));
  TLXEffectProgress prog(progress);
  LXRunRowBands(rh, threads, [&](int first, int count, int band) {
    // Column sums over the rows of the window (the centre row included).
    std::vector<int64_t> col(size_t(W) * 3, 0), prefix(size_t(W + 1) * 3, 0);
    int top = -1, bottom = -1;  // rows [top, bottom] summed in col
    for (int r = first; r < first + count; ++r) {
      const int y = rect.Top + r;
      const int nt = std::max(0, y - h), nb = std::min(H - 1, y + h);
      if (top < 0) {
        for (int yy = nt; yy <= nb; ++yy) {
          const uint8_t* s = in.Row(yy - src.Top);
          for (int j = 0; j < W * 3; ++j) col[size_t(j)] += s[j];
        }
      } else {
        for (int yy = top; yy < nt; ++yy) {
          const uint8_t* s = in.Row(yy - src.Top);
          for (int j = 0; j < W * 3; ++j) col[size_t(j)] -= s[j];
        }
        for (int yy = bottom + 1; yy <= nb; ++yy) {
          const uint8_t* s = in.Row(yy - src.Top);
          for (int j = 0; j < W * 3; ++j) col[size_t(j)] += s[j];
        }
      }
      top = nt;
      bottom = nb;
      const uint8_t* cur = in.Row(y - src.Top);
      for (int x = 0; x < W; ++x)
        for (int c = 0; c < 3; ++c)
          prefix[size_t(x + 1) * 3 + c] = prefix[size_t(x) * 3 + c] + col[size_t(x) * 3 + c] - cur[x * 3 + c];
      const int64_t rows = nb - nt;  // the centre row is left out
      uint8_t* o = out.Row(r);
      for (int x = rect.Left; x < rect.Right; ++x) {
        const int c1 = std::max(0, x - h), c2 = std::min(W - 1, x + h);  // columns c1 .. c2 - 1
        const int64_t n = rows * (c2 - c1);
        uint8_t* d = o + (x - rect.Left) * 3;
        for (int c = 0; c < 3; ++c) {
          const int v = cur[x * 3 + c];
          if (n <= 0) {
            d[c] = uint8_t(v);
            continue;
          }
          const int64_t mean = (prefix[size_t(c2) * 3 + c] - prefix[size_t(c1) * 3 + c]) / n;
          d[c] = ClampByte(Round((v - mean) * f + v));
        }
      }
      if (band == 0) prog.Row(int64_t(r - first + 1) * threads, rh);
    }
  });
  if (prog.Aborted()) return false;
  LXWritePlane(bmp, rect.Left, rect.Top, out);
  bmp.Changed();
  return true;
}

// ---------------------------------------------------------------------------
// Filter files

bool LXReadFilter(TLXStream& s, TFilterMatrix& out) {
  uint8_t b[40];
  if (!s.ReadExact(b, 40)) return false;
  int32_t v[10];
  for (int i = 0; i < 10; ++i)
    v[i] = int32_t(uint32_t(b[4 * i]) | uint32_t(b[4 * i + 1]) << 8 | uint32_t(b[4 * i + 2]) << 16 |
                   uint32_t(b[4 * i + 3]) << 24);
  std::copy(v, v + 9, out.Weights.begin());
  out.Divisor = v[9];
  return true;
}

bool LXWriteFilter(TLXStream& s, const TFilterMatrix& m) {
  uint8_t b[40];
  for (int i = 0; i < 10; ++i) {
    const uint32_t v = uint32_t(i < 9 ? m.Weights[size_t(i)] : m.Divisor);
    b[4 * i] = uint8_t(v);
    b[4 * i + 1] = uint8_t(v >> 8);
    b[4 * i + 2] = uint8_t(v >> 16);
    b[4 * i + 3] = uint8_t(v >> 24);
  }
  return s.WriteExact(b, 40);
}

bool LXLoadFilterFile(const std::string& path, TFilterMatrix& out, std::string* why) {
  try {
    TLXFileStream f(path, TLXFileStream::OpenRead);
    if (f.Size() != 40) {
      if (why) *why = path + ": not a filter file (" + std::to_string(f.Size()) + " bytes, 40 expected)";
      return false;
    }
    TFilterMatrix m;
    if (!LXReadFilter(f, m)) {
      if (why) *why = path + ": cannot read the filter";
      return false;
    }
    out = m;
    return true;
  } catch (const std::exception& e) {
    if (why) *why = path + ": cannot open (" + e.what() + ")";
    return false;
  }
}

bool LXSaveFilterFile(const std::string& path, const TFilterMatrix& m, std::string* why) {
  try {
    TLXSafeFileStream f(path);
    if (!LXWriteFilter(f, m) || !f.Commit()) {
      if (why) *why = path + ": cannot write the filter file";
      return false;
    }
    return true;
  } catch (const std::exception& e) {
    if (why) *why = path + ": cannot create (" + e.what() + ")";
    return false;
  }
}

}  // namespace lx
