/*
 * Changes image geometry: flips, resizing and the computation of its target size, a separable
 * Gaussian blur of 8-bit planes, a soft drop shadow drawn through the alpha channel, cropping and
 * canvas extension. Every entry point checks its arguments and reports refusals through
 * LXEffectFail with a reason. Calls to Resample, Crop and EnlargeBy catch std::bad_alloc. Those
 * calls and ResizeCanvas are followed by a size check that treats a wrong size as a failed
 * allocation. LXSoftShadow uses LXGaussianBlur8, which reads a plane, blurs its rows and then its
 * columns, and writes it back.
 */
#include "proc/geometry.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/limits.h"
#include "core/rounding.h"
#include "image/bitmap.h"
#include "proc/effect_rows.h"

namespace lx {

// ---------------------------------------------------------------------------
// Flip

namespace {

// Direction 1 swaps row y with row h - 1 - y; the middle row of an odd height stays put. Any other
// direction mirrors each row left to right.
void FlipOne(TLXBitmap& b, int direction) {
  const int w = b.Width(), h = b.Height();
  const int64_t len = b.RowLen();
  std::vector<uint8_t> r1(static_cast<size_t>(len)), r2(static_cast<size_t>(len));
  if (direction == 1) {
    for (int y = 0; y < h / 2; ++y) {
      std::memcpy(r1.data(), b.Scanline(y), size_t(len));
      std::memcpy(r2.data(), b.Scanline(h - 1 - y), size_t(len));
      std::memcpy(b.Scanline(y), r2.data(), size_t(len));
      std::memcpy(b.Scanline(h - 1 - y), r1.data(), size_t(len));
    }
    return;
  }
  const int bpp = b.BitCount() / 8;
  for (int y = 0; y < h; ++y) {
    uint8_t* row = b.Scanline(y);
    // The row is copied to r1 first, since the mirror writes into the same row it reads.
    std::memcpy(r1.data(), row, size_t(len));
    // A 1-bit row stores pixel x in bit 0x80 >> (x & 7) of byte x >> 3. The row is cleared and
    // each set bit is copied to its mirrored place: with w = 10, pixel 0 (byte 0, 0x80) moves to
    // pixel 9 (byte 1, 0x40).
    if (b.BitCount() == 1) {
      std::memset(row, 0, size_t(len));
      for (int x = 0; x < w; ++x)
        if (r1[size_t(x >> 3)] & (0x80 >> (x & 7))) row[(w - 1 - x) >> 3] |= uint8_t(0x80 >> ((w - 1 - x) & 7));
    } else {
      // Whole pixels of bpp bytes are moved, so the byte order within a pixel is kept.
      for (int x = 0; x < w; ++x) std::memcpy(row + int64_t(w - 1 - x) * bpp, r1.data() + int64_t(x) * bpp, size_t(bpp));
    }
  }
}

}  // namespace

bool LXFlip(TLXBitmap& bmp, int direction, const TLXProgressRecord* progress) {
  if (direction != 0 && direction != 1) return LXEffectFail(progress, "the flip direction must be 0 or 1");
  if (bmp.IsEmpty()) return LXEffectFail(progress, "no image");
  // Layouts that are neither a whole number of bytes per pixel nor 1-bit, such as 4-bit, are
  // refused.
  if (bmp.BitCount() % 8 != 0 && bmp.BitCount() != 1) return LXEffectFail(progress, "unsupported pixel layout");
  try {
    FlipOne(bmp, direction);
    // The alpha channel is flipped the same way, so it stays aligned with the pixels.
    if (TLXBitmap* a = bmp.AlphaChannelIfPresent()) FlipOne(*a, direction);
  } catch (const std::bad_alloc&) {
    return LXEffectFail(progress, "out of memory while flipping");
  }
  TLXEffectProgress(progress).Send(100);
  bmp.Changed();
  return true;
}

// ---------------------------------------------------------------------------
// Resize

bool LXResizeTarget(int64_t width, int64_t height, int64_t newWidth, int64_t newHeight, bool keepAspect,
                    int64_t& outWidth, int64_t& outHeight) {
  // Both sides being -1 is refused, as is a source side that is not positive.
  if ((newWidth == -1 && newHeight == -1) || width <= 0 || height <= 0) return false;
  // A value of 0 keeps the current side, and other values count by their magnitude, so -300 means
  // 300.
  auto side = [](int64_t v, int64_t current) { return v == 0 ? current : std::llabs(v); };
  int64_t w, h;
  // When one side is -1 it follows the other in proportion, truncated: 800 x 600 with height 300
  // gives width 800 x 300 / 600 = 400.
  if (newWidth == -1) {
    h = side(newHeight, height);
    w = width * h / height;
  } else if (newHeight == -1) {
    w = side(newWidth, width);
    h = height * w / width;
  } else {
    w = side(newWidth, width);
    h = side(newHeight, height);
    // With keepAspect and both sides given as positive, the image is fitted inside the box: 800 x
    // 600 into 400 x 400 takes scale min(0.5, 0.667) = 0.5 and gives 400 x 300.
    if (keepAspect && newWidth > 0 && newHeight > 0) {
      const double scale = std::min(double(newWidth) / double(width), double(newHeight) / double(height));
      w = Round(double(width) * scale);
      h = Round(double(height) * scale);
    }
  }
  // Neither result goes below 1, so a tiny proportional side still gives a 1-pixel image.
  outWidth = std::max<int64_t>(w, 1);
  outHeight = std::max<int64_t>(h, 1);
  return true;
}

bool LXResizeImage(TLXBitmap& bmp, int newWidth, int newHeight, bool keepAspect, TResampleFilter filter,
                   const TLXProgressRecord* progress) {
  if (bmp.IsEmpty()) return true;
  if (int(filter) >= kResampleFilterCount) return LXEffectFail(progress, "unknown resampling filter");
  int64_t w = 0, h = 0;
  if (!LXResizeTarget(bmp.Width(), bmp.Height(), newWidth, newHeight, keepAspect, w, h))
    return LXEffectFail(progress, "the new size needs a width or a height");
  if (w == bmp.Width() && h == bmp.Height()) return true;
  std::string why;
  // For a 1-bit image with a filter other than rfNone, rfProjectBW and rfProjectWB, the size check
  // counts 24 bits per pixel.
  const bool toColour = bmp.PixelFormat() == lx1g && filter != rfNone && filter != rfProjectBW && filter != rfProjectWB;
  if (w > INT32_MAX || h > INT32_MAX || !LXImageSizeAllowed(w, h, toColour ? 24 : bmp.BitCount(), &why))
    return LXEffectFail(progress, why.empty() ? "the new size is too large" : why);
  try {
    bmp.Resample(int(w), int(h), filter);
  } catch (const std::bad_alloc&) {
    return LXEffectFail(progress, "out of memory while resizing");
  }
  // A size other than the one asked for is reported as a failed allocation.
  if (bmp.Width() != w || bmp.Height() != h) return LXEffectFail(progress, "cannot allocate the resized image");
  TLXEffectProgress(progress).Send(100);
  return true;
}

// ---------------------------------------------------------------------------
// Gaussian blur and soft shadow

bool LXGaussianBlur8(TLXBitmap& plane, double radius, const TLXProgressRecord* progress) {
  if (plane.PixelFormat() != lx8g) return LXEffectFail(progress, "the blur needs an 8-bit grey plane");
  if (!(radius > 0) || !std::isfinite(radius)) return LXEffectFail(progress, "the blur radius must be positive");
  // The kernel is sampled from exp(-(i / radius)^2 / 2) at offsets -100..100 only, so offsets
  // beyond 100 are never used whatever the radius.
  double k[201], sum = 0;
  for (int i = -100; i <= 100; ++i) sum += (k[i + 100] = std::exp(-(i / radius) * (i / radius) / 2));
  int64_t w[201];
  // The weights are scaled so that all 201 sum to about 65536, which gives 16-bit fixed point.
  for (int i = 0; i < 201; ++i) w[i] = Round(k[i] * 65536 / sum);
  // R is the largest offset whose rounded weight is non-zero, and at least 1. For radius 1, the
  // weight at offset 4 is about 9 and the one at 5 rounds to 0, so R = 4.
  int R = 1;
  for (int r = 100; r >= 1; --r)
    if (w[100 + r] != 0 || w[100 - r] != 0) {
      R = r;
      break;
    }
  const int W = plane.Width(), H = plane.Height();
  TLXPlane a, b;
  std::string why;
  // a holds the source and b the horizontal result; the vertical pass writes back into a.
  if (!LXReadPlane(plane, TRect{0, 0, W, H}, a, &why) || !b.Allocate(W, H, 1, &why)) return LXEffectFail(progress, why);
  const int64_t* wt = w + 100;
  const int threads = LXEffectThreads(int64_t(W) * H * R);
  LXRunRowBands(H, threads, [&](int first, int count, int) {
    for (int y = first; y < first + count; ++y) {
      const uint8_t* s = a.Row(y);
      uint8_t* d = b.Row(y);
      for (int x = 0; x < W; ++x) {
        // Starting at 32768 makes the >> 16 round to nearest; positions beyond the row repeat the
        // edge pixel.
        int64_t acc = 32768;
        for (int i = -R; i <= R; ++i) acc += wt[i] * s[std::clamp(x + i, 0, W - 1)];
        d[x] = ClampByte(acc >> 16);
      }
    }
  });
  // The vertical pass reads rows of b that other bands wrote, so it runs as a separate call after
  // the horizontal pass.
  LXRunRowBands(H, threads, [&](int first, int count, int) {
    std::vector<int64_t> acc(static_cast<size_t>(W));
    for (int y = first; y < first + count; ++y) {
      std::fill(acc.begin(), acc.end(), 32768);
      // Adding one whole row per tap keeps the inner loop on contiguous memory.
      for (int i = -R; i <= R; ++i) {
        const uint8_t* s = b.Row(std::clamp(y + i, 0, H - 1));
        const int64_t f = wt[i];
        for (int x = 0; x < W; ++x) acc[size_t(x)] += f * s[x];
      }
      uint8_t* d = a.Row(y);
      for (int x = 0; x < W; ++x) d[x] = ClampByte(acc[size_t(x)] >> 16);
    }
  });
  LXWritePlane(plane, 0, 0, a);
  plane.UpdateFull();
  return true;
}

bool LXSoftShadow(TLXBitmap& bmp, int dx, int dy, int intensity, TColor colour, bool enlarge, double radius,
                  const TLXProgressRecord* progress) {
  if (bmp.IsEmpty()) return LXEffectFail(progress, "no image");
  const TLXPixelFormat f = bmp.PixelFormat();
  if (f != lx24RGB && f != lx1g) return LXEffectFail(progress, "the soft shadow needs a 24-bit RGB or 1-bit image");
  if (!std::isfinite(radius) || radius < 0) return LXEffectFail(progress, "the shadow radius must not be negative");
  if (radius > 1e6) return LXEffectFail(progress, "the shadow radius is too large");
  if (std::llabs(int64_t(dx)) > INT32_MAX / 4 || std::llabs(int64_t(dy)) > INT32_MAX / 4)
    return LXEffectFail(progress, "the shadow offset is too large");
  // The canvas grows by g = 2 x max(|dx|, |dy|) + trunc(5 x radius), at least 1, on each axis.
  // With dx 10, dy -4 and radius 2 that is 20 + 10 = 30.
  if (enlarge) {
    const int64_t g = std::max<int64_t>(2 * std::max(std::llabs(int64_t(dx)), std::llabs(int64_t(dy))) +
                                            int64_t(std::trunc(radius * 5)), 1);
    const int64_t nw = bmp.Width() + g, nh = bmp.Height() + g;
    std::string why;
    if (nw > INT32_MAX || nh > INT32_MAX || !LXImageSizeAllowed(nw, nh, bmp.BitCount(), &why))
      return LXEffectFail(progress, why.empty() ? "the enlarged canvas is too large" : why);
    // The alpha channel is created before ResizeCanvas so that it is resized with the image. If
    // the resize fails, it is removed again when it did not exist before.
    const bool hadAlpha = bmp.HasAlphaChannel();
    bmp.AlphaChannel();
    bmp.ResizeCanvas(int(nw), int(nh), 1, 1, 0, 0);
    if (bmp.Width() != nw || bmp.Height() != nh) {
      if (!hadAlpha) bmp.RemoveAlphaChannel();
      return LXEffectFail(progress, "cannot allocate the enlarged canvas");
    }
  }
  TLXBitmap* alpha = bmp.AlphaChannel();
  alpha->SetFull(false);
  const int W = bmp.Width(), H = bmp.Height();
  // The shape, and the shadow: the shape blurred, then moved by (dx, dy).
  TLXBitmap blurred(W, H, lx8g);
  if (blurred.IsEmpty()) return LXEffectFail(progress, "cannot allocate the shadow plane");
  TLXPlane shape;
  std::string why;
  // The shape is copied into a separate 8-bit plane and blurred there, so the alpha channel keeps
  // the sharp shape for compositing.
  if (!LXReadPlane(*alpha, TRect{0, 0, W, H}, shape, &why)) return LXEffectFail(progress, why);
  LXWritePlane(blurred, 0, 0, shape);
  if (radius > 0 && !LXGaussianBlur8(blurred, radius, progress)) return false;
  TLXPlane shadow;
  if (!LXReadPlane(blurred, TRect{0, 0, W, H}, shadow, &why)) return LXEffectFail(progress, why);
  // m divides the shadow's opacity: intensity 100 gives 1, 50 gives 2 and 0 gives 3. Values
  // outside 0..100 are clamped first.
  const double m = 3 - 2 * std::clamp(intensity, 0, 100) / 100.0;
  // The low byte of TColor is red, then green and blue; scanlines store blue first.
  const double cr = colour & 0xFF, cg = (colour >> 8) & 0xFF, cb = (colour >> 16) & 0xFF;
  TLXEffectProgress prog(progress);
  std::vector<uint8_t> arow(static_cast<size_t>(W));
  for (int y = 0; y < H; ++y) {
    const uint8_t* o = shape.Row(y);
    const int sy = y - dy;
    uint8_t* px = bmp.Scanline(y);
    for (int x = 0; x < W; ++x) {
      const int sx = x - dx;
      // The shadow at (x, y) is the blurred shape at (x - dx, y - dy), which moves it by (dx, dy).
      // Positions that fall outside the image give no shadow.
      const int q = sx >= 0 && sx < W && sy >= 0 && sy < H ? shadow.Row(sy)[sx] : 0;
      const int ov = o[x];
      // A transparent pixel under the shadow takes the shadow colour and the opacity q / m; in a
      // 1-bit image its bit is cleared.
      if (ov == 0 && q != 0) {
        arow[size_t(x)] = uint8_t(m != 1 ? int(std::trunc(q / m)) : q);
        if (f == lx24RGB) {
          px[3 * x] = uint8_t(cb);
          px[3 * x + 1] = uint8_t(cg);
          px[3 * x + 2] = uint8_t(cr);
        } else {
          px[x >> 3] &= uint8_t(~(0x80 >> (x & 7)));
        }
      } else if (ov > 0 && ov < 255) {
        const double t = q / 255.0, d = ov / 255.0;
        if (f == lx24RGB) {
          const double c[3] = {cb, cg, cr};
          for (int k = 0; k < 3; ++k) {
            const double p = px[3 * x + k];
            const double shadowed = std::trunc(c[k] * t + (1 - t) * p);
            px[3 * x + k] = uint8_t(std::trunc(d * p + (1 - d) * shadowed));
          }
        }
        arow[size_t(x)] = uint8_t(std::trunc((d + t * (1 - d)) * 255));
      } else {
        arow[size_t(x)] = uint8_t(ov);
      }
    }
    // Overwriting alpha rows does not affect later rows, because the shape is read from the copy
    // in shape.
    std::memcpy(alpha->Scanline(y), arow.data(), size_t(W));
    prog.Row(y + 1, H);
  }
  alpha->UpdateFull();
  bmp.Changed();
  return true;
}

// ---------------------------------------------------------------------------
// Crop and canvas

bool LXCrop(TLXBitmap& bmp, int x1, int y1, int x2, int y2, const TLXProgressRecord* progress) {
  if (bmp.IsEmpty()) return LXEffectFail(progress, "no image");
  // The coordinates are inclusive; an inverted rectangle changes nothing and returns true.
  if (x2 < x1 || y2 < y1) return true;
  if (x1 == 0 && y1 == 0 && x2 == bmp.Width() - 1 && y2 == bmp.Height() - 1) return true;
  if (x2 < 0 || y2 < 0 || x1 >= bmp.Width() || y1 >= bmp.Height())
    return LXEffectFail(progress, "the crop rectangle lies outside the image");
  // The expected size is clipped to the image. For 100 x 80 and (-10, 5, 49, 200), w = 49 - 0 + 1
  // = 50 and h = 79 - 5 + 1 = 75; any other size after Crop counts as a failed allocation.
  const int w = std::min(x2, bmp.Width() - 1) - std::max(x1, 0) + 1;
  const int h = std::min(y2, bmp.Height() - 1) - std::max(y1, 0) + 1;
  try {
    bmp.Crop(x1, y1, x2, y2);
  } catch (const std::bad_alloc&) {
    return LXEffectFail(progress, "out of memory while cropping");
  }
  if (bmp.Width() != w || bmp.Height() != h) return LXEffectFail(progress, "cannot allocate the cropped image");
  return true;
}

bool LXExtendCanvas(TLXBitmap& bmp, int left, int top, int alpha, int bottom, int right, TColor fill,
                    const TLXProgressRecord* progress) {
  if (bmp.IsEmpty()) return LXEffectFail(progress, "no image");
  if (left < 0 || top < 0 || bottom < 0 || right < 0) return LXEffectFail(progress, "canvas margins must not be negative");
  if (alpha < 0 || alpha > 255) return LXEffectFail(progress, "the margin alpha must lie in 0..255");
  if (left == 0 && top == 0 && bottom == 0 && right == 0) return true;
  // The sums are taken in 64 bits, so they cannot overflow before the INT32_MAX check.
  const int64_t nw = int64_t(bmp.Width()) + left + right, nh = int64_t(bmp.Height()) + top + bottom;
  std::string why;
  if (nw > INT32_MAX || nh > INT32_MAX || !LXImageSizeAllowed(nw, nh, bmp.BitCount(), &why))
    return LXEffectFail(progress, why.empty() ? "the extended canvas is too large" : why);
  try {
    // Images less than 2 pixels wide or high are resampled to the new size with rfNone instead of
    // being enlarged with margins.
    if (bmp.Width() < 2 || bmp.Height() < 2) {
      bmp.Resample(int(nw), int(nh), rfNone);
    } else {
      // A margin alpha below 255 needs an alpha channel, which is created here; at 255 none is
      // added.
      if (alpha < 255) bmp.AlphaChannel();
      bmp.EnlargeBy(left, top, right, bottom, alpha, double(fill));
    }
  } catch (const std::bad_alloc&) {
    return LXEffectFail(progress, "out of memory while extending the canvas");
  }
  if (bmp.Width() != nw || bmp.Height() != nh) return LXEffectFail(progress, "cannot allocate the extended canvas");
  return true;
}

}  // namespace lx
