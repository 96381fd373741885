#include "proc/morph.h"

#include <algorithm>
#include <vector>

#include "core/settings.h"
#include "image/bitmap.h"

namespace lx {

namespace {

/// One pass over the plane. The square window is separable: the winner of
/// the window is the winner among the rows' own winners (each the first
/// best of its row), the first best row winning ties, which is the pixel
/// found first scanning rows then columns.
void MorphPass(const TLXPlane& in, TLXPlane& out, bool maximum, int n, TLXEffectProgress& prog, int passIndex,
               int passes) {
  const int w = in.Width, h = in.Height;
  const TLXLumirexGlobalSettings& s = LXGlobalSettings();
  const int wr = s.GreyWeightRed, wg = s.GreyWeightGreen, wb = s.GreyWeightBlue;
  std::vector<int16_t> grey(size_t(w) * h);
  for (int y = 0; y < h; ++y) {
    const uint8_t* p = in.Row(y);
    int16_t* g = grey.data() + size_t(y) * w;
    for (int x = 0; x < w; ++x) g[x] = int16_t((wr * p[3 * x + 2] + wg * p[3 * x + 1] + wb * p[3 * x]) / 100);
  }
  // Horizontal winners: the column of the first best grey in each row's window.
  std::vector<int32_t> best(size_t(w) * h);
  const int threads = LXEffectThreads(int64_t(w) * h * (2 * n + 1));
  LXRunRowBands(h, threads, [&](int first, int count, int) {
    for (int y = first; y < first + count; ++y) {
      const int16_t* g = grey.data() + size_t(y) * w;
      int32_t* b = best.data() + size_t(y) * w;
      for (int x = 0; x < w; ++x) {
        const int x1 = std::max(0, x - n), x2 = std::min(w - 1, x + n);
        int bx = x1;
        int bv = g[x1];
        if (maximum) {
          for (int k = x1 + 1; k <= x2; ++k)
            if (g[k] > bv) bv = g[k], bx = k;
        } else {
          for (int k = x1 + 1; k <= x2; ++k)
            if (g[k] < bv) bv = g[k], bx = k;
        }
        b[x] = bx;
      }
    }
  });
  LXRunRowBands(h, threads, [&](int first, int count, int band) {
    for (int y = first; y < first + count; ++y) {
      const int y1 = std::max(0, y - n), y2 = std::min(h - 1, y + n);
      uint8_t* o = out.Row(y);
      for (int x = 0; x < w; ++x) {
        int by = y1, bx = best[size_t(y1) * w + x];
        int bv = grey[size_t(y1) * w + bx];
        for (int k = y1 + 1; k <= y2; ++k) {
          const int cx = best[size_t(k) * w + x];
          const int v = grey[size_t(k) * w + cx];
          if (maximum ? v > bv : v < bv) bv = v, by = k, bx = cx;
        }
        const uint8_t* p = in.Row(by) + 3 * bx;
        o[3 * x] = p[0];
        o[3 * x + 1] = p[1];
        o[3 * x + 2] = p[2];
      }
      if (band == 0) {
        const int64_t done = int64_t(passIndex) * h + int64_t(y - first + 1) * threads;
        prog.Row(done, int64_t(h) * passes);
      }
    }
  });
}

}  // namespace

bool MorphFilter(TLXBitmap& bmp, TRect rect, int kind, int windowSize, const TLXProgressRecord* progress) {
  if (bmp.IsEmpty()) return LXEffectFail(progress, "no image");
  if (bmp.PixelFormat() != lx24RGB) return LXEffectFail(progress, "morphology needs a 24-bit RGB image");
  if (kind < 0 || kind > 3) return LXEffectFail(progress, "unknown morphology kind " + std::to_string(kind));
  if (windowSize < 0) return LXEffectFail(progress, "the morphology window size must not be negative");
  if (!LXClipEffectRect(bmp, rect) || windowSize == 0) return true;
  TLXPlane a, b;
  std::string why;
  if (!LXReadPlane(bmp, rect, a, &why) || !b.Allocate(a.Width, a.Height, 3, &why)) return LXEffectFail(progress, why);
  windowSize = std::min(windowSize, std::max(a.Width, a.Height));  // a larger window sees nothing more
  TLXEffectProgress prog(progress);
  const int passes = kind < 2 ? 1 : 2;
  const bool firstMax = kind == lxmMaximum || kind == lxmClosing;
  try {
    MorphPass(a, b, firstMax, windowSize, prog, 0, passes);
    if (passes == 2) MorphPass(b, a, !firstMax, windowSize, prog, 1, passes);
  } catch (const std::bad_alloc&) {
    return LXEffectFail(progress, "out of memory for the morphology work planes");
  }
  if (prog.Aborted()) return false;
  LXWritePlane(bmp, rect.Left, rect.Top, passes == 2 ? a : b);
  bmp.Changed();
  return true;
}

}  // namespace lx
