#include "proc/morph.h"

#include <algorithm>
#include <functional>
#include <memory>
#include <vector>

#include "core/settings.h"
#include "image/bitmap.h"

namespace lx {

namespace {

/// Where a pass reads its rows and writes its results.
struct TMorphRows {
  std::function<const uint8_t*(int)> In;  ///< colour row y of the rectangle (3 bytes per pixel)
  std::function<uint8_t*(int)> Out;
  bool Alias = true;  ///< Out writes rows that In reads
};

/// One pass. The square window is separable: the winner of the window is
/// the winner among the rows' own winners (each the first best of its row),
/// the first best row winning ties, which is the pixel found first scanning
/// rows then columns. Rows are written only after all of them were read.
template <typename Off>
void MorphPass(const TMorphRows& rows, int w, int h, bool maximum, int n, TLXEffectProgress& prog, int passIndex,
               int passes) {
  const TLXLumirexGlobalSettings& s = LXGlobalSettings();
  // 64-bit: the weights are the caller's (the grey only orders pixels here).
  const int64_t wr = s.GreyWeightRed, wg = s.GreyWeightGreen, wb = s.GreyWeightBlue;
  const size_t count = size_t(w) * size_t(h);
  auto grey = LXWorkArray<int16_t>(count);
  auto off = LXWorkArray<Off>(count);  // the row winner's column from the window's left edge
  const int threads = LXEffectThreads(int64_t(w) * h * (2 * n + 1));
  LXRunRowBands(h, threads, [&](int first, int count, int) {
    for (int y = first; y < first + count; ++y) {
      const uint8_t* p = rows.In(y);
      int16_t* g = grey.get() + size_t(y) * w;
      for (int x = 0; x < w; ++x) g[x] = int16_t((wr * p[3 * x + 2] + wg * p[3 * x + 1] + wb * p[3 * x]) / 100);
      Off* o = off.get() + size_t(y) * w;
      int x = 0;
      if (n == 1 && w >= 3) {
        // The common 3-pixel window, unrolled; the edges take the loop below.
        o[0] = Off(maximum ? (g[1] > g[0]) : (g[1] < g[0]));
        for (x = 1; x < w - 1; ++x) {
          const int a = g[x - 1], b = g[x], c = g[x + 1];
          const bool bBetter = maximum ? b > a : b < a;
          const int best = bBetter ? b : a;
          const bool cBetter = maximum ? c > best : c < best;
          o[x] = Off(cBetter ? 2 : bBetter ? 1 : 0);
        }
      }
      for (; x < w; ++x) {
        const int x1 = std::max(0, x - n), x2 = std::min(w - 1, x + n);
        int bv = g[x1], bo = 0;
        for (int k = x1 + 1; k <= x2; ++k) {
          const int v = g[k];
          const bool better = maximum ? v > bv : v < bv;
          bv = better ? v : bv;
          bo = better ? k - x1 : bo;
        }
        o[x] = Off(bo);
      }
    }
  });
  std::unique_ptr<uint8_t[], TLXPlane::TFree> result;
  if (rows.Alias) result = LXWorkArray<uint8_t>(count * 3);
  LXRunRowBands(h, threads, [&](int first, int count, int band) {
    std::vector<int16_t> bv(static_cast<size_t>(w));
    std::vector<int32_t> bcol(static_cast<size_t>(w)), brow(static_cast<size_t>(w));
    std::vector<const uint8_t*> in(static_cast<size_t>(2 * n + 1));
    for (int y = first; y < first + count; ++y) {
      const int y1 = std::max(0, y - n), y2 = std::min(h - 1, y + n);
      for (int k = y1; k <= y2; ++k) in[size_t(k - y1)] = rows.In(k);
      for (int k = y1; k <= y2; ++k) {
        const int16_t* g = grey.get() + size_t(k) * w;
        const Off* o = off.get() + size_t(k) * w;
        for (int x = 0; x < w; ++x) {
          const int c = std::max(0, x - n) + int(o[x]);
          const int v = g[c];
          const bool better = k == y1 || (maximum ? v > bv[size_t(x)] : v < bv[size_t(x)]);
          bv[size_t(x)] = better ? int16_t(v) : bv[size_t(x)];
          bcol[size_t(x)] = better ? c : bcol[size_t(x)];
          brow[size_t(x)] = better ? k : brow[size_t(x)];
        }
      }
      uint8_t* d = rows.Alias ? result.get() + size_t(y) * w * 3 : rows.Out(y);
      for (int x = 0; x < w; ++x) {
        const uint8_t* p = in[size_t(brow[size_t(x)] - y1)] + 3 * int64_t(bcol[size_t(x)]);
        d[3 * x] = p[0];
        d[3 * x + 1] = p[1];
        d[3 * x + 2] = p[2];
      }
      if (band == 0) {
        const int64_t done = int64_t(passIndex) * h + int64_t(y - first + 1) * threads;
        prog.Row(done, int64_t(h) * passes);
      }
    }
  });
  if (rows.Alias)
    for (int y = 0; y < h; ++y) std::copy_n(result.get() + size_t(y) * w * 3, size_t(w) * 3, rows.Out(y));
}

}  // namespace

bool MorphFilter(TLXBitmap& bmp, TRect rect, int kind, int windowSize, const TLXProgressRecord* progress) {
  if (bmp.IsEmpty()) return LXEffectFail(progress, "no image");
  if (bmp.PixelFormat() != lx24RGB) return LXEffectFail(progress, "morphology needs a 24-bit RGB image");
  if (kind < 0 || kind > 3) return LXEffectFail(progress, "unknown morphology kind " + std::to_string(kind));
  if (windowSize < 0) return LXEffectFail(progress, "the morphology window size must not be negative");
  if (!LXClipEffectRect(bmp, rect) || windowSize == 0) return true;
  const int w = rect.Right - rect.Left, h = rect.Bottom - rect.Top;
  const int n = std::min(windowSize, std::max(w, h));  // a larger window sees nothing more
  TLXRowReader in;
  std::string why;
  if (!in.Open(bmp, rect.Top, rect.Bottom, &why)) return LXEffectFail(progress, why);
  // The image rows (through the reader, which copies them for images kept in
  // a file) are read by the first pass and written by the last.
  const bool inPlace = bmp.Location() != lxFile && !bmp.IsVirtual();
  TLXPlane copy;
  if (!inPlace && !copy.Allocate(w, h, 3, &why)) return LXEffectFail(progress, why);
  TMorphRows image;
  image.Alias = inPlace;
  image.In = [&](int y) { return in.Row(rect.Top + y) + 3 * int64_t(rect.Left); };
  image.Out = [&](int y) {
    return inPlace ? const_cast<uint8_t*>(in.Row(rect.Top + y)) + 3 * int64_t(rect.Left) : copy.Row(y);
  };
  TLXEffectProgress prog(progress);
  const int passes = kind < 2 ? 1 : 2;
  const bool firstMax = kind == lxmMaximum || kind == lxmClosing;
  auto pass = [&](const TMorphRows& rows, bool maximum, int index) {
    if (2 * n + 1 <= 255) MorphPass<uint8_t>(rows, w, h, maximum, n, prog, index, passes);
    else MorphPass<int32_t>(rows, w, h, maximum, n, prog, index, passes);
  };
  try {
    if (passes == 1) {
      pass(image, firstMax, 0);
    } else {
      TLXPlane mid;
      if (!mid.Allocate(w, h, 3, &why)) return LXEffectFail(progress, why);
      TMorphRows first{image.In, [&](int y) { return mid.Row(y); }, false};
      TMorphRows second{[&](int y) { return static_cast<const uint8_t*>(mid.Row(y)); }, image.Out, false};
      pass(first, firstMax, 0);
      pass(second, !firstMax, 1);
    }
  } catch (const std::bad_alloc&) {
    return LXEffectFail(progress, "out of memory for the morphology work planes");
  }
  if (!inPlace) LXWritePlane(bmp, rect.Left, rect.Top, copy);
  bmp.Changed();
  return true;
}

}  // namespace lx
