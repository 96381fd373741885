/*
 * Three distortions of a rectangle of an image: a bump map lit by a coloured light, an elliptical
 * lens and a circular wave. Each checks its inputs, clips the rectangle with LXClipEffectRect,
 * reads source rows through a TLXRowReader and builds the result in a separate TLXPlane, so no
 * output pixel is ever read back as input. Rows are split into bands run by LXRunRowBands, and
 * only band 0 reports progress. The plane is written back with LXWritePlane, and the image marked
 * changed, only when the work was not aborted; failures go through LXEffectFail with a message.
 */
#include "proc/distort.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "core/rounding.h"
#include "core/settings.h"
#include "image/bitmap.h"

namespace lx {

// ---------------------------------------------------------------------------
// Bump map

namespace {

/// Light of a surface slope (u, v): 256 x (1 - distance from the centre),
/// kept to 8 bits; the centre, which would wrap to 0, takes the mean of its
/// diagonal neighbours.
const std::vector<uint8_t>& LightTable() {
  // Built once on first use and then only read by every thread; indexed u * 256 + v. For u = 192,
  // v = 128 the distance is 0.5 and the light 128; beyond distance 1 the light is 0.
  static const std::vector<uint8_t> table = [] {
    std::vector<uint8_t> t(65536);
    for (int u = 0; u < 256; ++u)
      for (int v = 0; v < 256; ++v) {
        const double nx = (u - 128) / 128.0, ny = (v - 128) / 128.0;
        double s = 1 - std::sqrt(nx * nx + ny * ny);
        if (s < 0) s = 0;
        t[size_t(u) * 256 + v] = uint8_t(int64_t(std::trunc(s * 256)) & 0xFF);
      }
    // At the centre s = 1 gives 256, which & 0xFF turns to 0; both diagonal neighbours lie sqrt(2)
    // / 128 away and hold 253, so the centre gets 253.
    t[128 * 256 + 128] = uint8_t((t[129 * 256 + 129] + t[127 * 256 + 127]) / 2);
    return t;
  }();
  return table;
}

}  // namespace

bool BumpMap(TLXBitmap& bmp, TRect rect, int lightLeft, int lightTop, int lightWidth, int lightHeight,
             uint32_t lightColour, int quantity, const TLXProgressRecord* progress) {
  if (bmp.IsEmpty()) return LXEffectFail(progress, "no image");
  if (bmp.PixelFormat() != lx24RGB) return LXEffectFail(progress, "the bump map needs a 24-bit RGB image");
  if (quantity < 0 || quantity > 100) return LXEffectFail(progress, "the bump map quantity must lie in 0..100");
  // Zero light sizes would divide by zero below; they, like an empty clipped rectangle, leave the
  // image unchanged and succeed.
  if (lightWidth == 0 || lightHeight == 0 || !LXClipEffectRect(bmp, rect)) return true;
  TLXRowReader in;
  TLXPlane out;
  std::string why;
  if (!in.Open(bmp, rect.Top, rect.Bottom, &why) || !out.Allocate(rect.Right - rect.Left, rect.Bottom - rect.Top, 3, &why))
    return LXEffectFail(progress, why);
  const int w = out.Width, h = out.Height;
  std::vector<int16_t> grey;
  try {
    grey.resize(size_t(w) * h);
  } catch (const std::bad_alloc&) {
    return LXEffectFail(progress, "out of memory for the grey plane");
  }
  for (int y = 0; y < h; ++y) {
    const uint8_t* p = in.Row(rect.Top + y) + 3 * int64_t(rect.Left);
    for (int x = 0; x < w; ++x)
      grey[size_t(y) * w + x] =
          int16_t(GreyOf(p[3 * x + 2], p[3 * x + 1], p[3 * x]));
  }
  const std::vector<uint8_t>& L = LightTable();
  const double col[3] = {double(lightColour & 0xFF), double((lightColour >> 8) & 0xFF),
                         double((lightColour >> 16) & 0xFF)};  // blue, green, red
  // quantity weights the source and 100 - quantity the light: 100 returns the source, 0 the light
  // alone, and 25 gives keep 0.25, lit 0.75.
  const double keep = quantity / 100.0, lit = (100 - quantity) / 100.0;
  // The horizontal light term depends on the column only.
  std::vector<int64_t> lightX(static_cast<size_t>(w));
  // The column's distance from lightLeft in units of lightWidth / 128: with lightWidth 200, a
  // column 100 to the right gives 64.
  for (int x = 0; x < w; ++x)
    lightX[size_t(x)] = int64_t(std::trunc(double(rect.Left + x - lightLeft) / lightWidth * 128));
  const int threads = LXEffectThreads(int64_t(w) * h);
  TLXEffectProgress prog(progress);
  LXRunRowBands(h, threads, [&](int first, int count, int band) {
    for (int y = first; y < first + count; ++y) {
      const int16_t* g = grey.data() + size_t(y) * w;
      // At the top and bottom rows the missing neighbour is the row itself, as columns are clamped
      // at 479, so gradients never leave the plane.
      const int16_t* gu = grey.data() + size_t(std::max(y - 1, 0)) * w;  // rows of the plane only
      const int16_t* gd = grey.data() + size_t(std::min(y + 1, h - 1)) * w;
      const int64_t ly = int64_t(std::trunc(double(rect.Top + y - lightTop) / lightHeight * 128));
      const uint8_t* p = in.Row(rect.Top + y) + 3 * int64_t(rect.Left);
      uint8_t* o = out.Row(y);
      for (int x = 0; x < w; ++x) {
        const int gx = g[std::min(x + 1, w - 1)] - g[std::max(x - 1, 0)];
        const int gy = gd[x] - gu[x];
        // The gradient minus the light offset, centred on 128 and clamped to a table index: a flat
        // pixel at the light's origin gives u = v = 128, the brightest entry; steeper slopes or
        // greater distance from the light move away from it and darken.
        const int u = ClampByte(gx - lightX[size_t(x)] + 128), v = ClampByte(gy - ly + 128);
        const double l = L[size_t(u) * 256 + v] * lit;
        // Example: source 100, quantity 50, table 200, white light gives 100 * 0.5 + 200 * 0.5 *
        // 255 / 255 = 150.
        for (int c = 0; c < 3; ++c) o[3 * x + c] = ClampByte(Round(p[3 * x + c] * keep + l * col[c] / 255.0));
      }
      // Band 0 scales its own rows by the thread count to estimate overall progress.
      if (band == 0) prog.Row(int64_t(y - first + 1) * threads, h);
    }
  });
  // An aborted run returns before anything is written, leaving the image as it was.
  if (prog.Aborted()) return false;
  LXWritePlane(bmp, rect.Left, rect.Top, out);
  bmp.Changed();
  return true;
}

// ---------------------------------------------------------------------------
// Lens

bool Lens(TLXBitmap& bmp, TRect rect, int centreX, int centreY, int width, int height, double refraction,
          const TLXProgressRecord* progress) {
  if (bmp.IsEmpty()) return LXEffectFail(progress, "no image");
  if (bmp.PixelFormat() != lx24RGB) return LXEffectFail(progress, "the lens needs a 24-bit RGB image");
  if (!std::isfinite(refraction)) return LXEffectFail(progress, "the refraction must be a finite number");
  if (width < 0 || height < 0) return LXEffectFail(progress, "the lens size must not be negative");
  // n >= 1 keeps the radicands of qx and qy non-negative; a weaker refraction, or nothing left
  // after clipping, succeeds with no change.
  if (std::fabs(refraction) < 1 || !LXClipEffectRect(bmp, rect)) return true;
  const int W = bmp.Width(), H = bmp.Height();
  // The lens box is centre plus or minus half the size, computed in 64 bits so the sums cannot
  // overflow, then clamped to the rectangle.
  const int64_t hw = width / 2, hh = height / 2;
  const int x1 = int(std::clamp<int64_t>(centreX - hw, rect.Left, rect.Right));
  const int y1 = int(std::clamp<int64_t>(centreY - hh, rect.Top, rect.Bottom));
  const int x2 = int(std::clamp<int64_t>(centreX + hw, rect.Left, rect.Right));
  const int y2 = int(std::clamp<int64_t>(centreY + hh, rect.Top, rect.Bottom));
  const int lw = x2 - x1, lh = y2 - y1;
  if (lw <= 0 || lh <= 0) return true;
  const double a = lw / 2.0, b = lh / 2.0, m = std::min(a, b), n = std::fabs(refraction);
  TLXRowReader src, srcAlpha;
  TLXPlane out, outAlpha;
  std::string why;
  TLXBitmap* alpha = bmp.AlphaChannelIfPresent();
  // The reader spans the whole image because refracted samples may come from outside the lens box;
  // they are clamped to the image only.
  if (!src.Open(bmp, 0, H, &why) || !out.Allocate(lw, lh, 3, &why)) return LXEffectFail(progress, why);
  if (alpha && (!srcAlpha.Open(*alpha, 0, H, &why) || !outAlpha.Allocate(lw, lh, 1, &why)))
    return LXEffectFail(progress, why);
  const int threads = LXEffectThreads(int64_t(lw) * lh * 8);
  TLXEffectProgress prog(progress);
  LXRunRowBands(lh, threads, [&](int first, int count, int band) {
    for (int j = first; j < first + count; ++j) {
      uint8_t* o = out.Row(j);
      for (int i = 0; i < lw; ++i) {
        // Pixel centre relative to the ellipse centre, with Y pointing up: for lw = 10, a = 5,
        // column 0 gives X = -4.5 and column 9 gives 4.5.
        const double X = i - a + 0.5, Y = -(j - b) - 0.5;
        // Pixels outside the ellipse, or with a non-finite offset, copy themselves.
        int sx = x1 + i, sy = y1 + j;
        // The same test as X^2 / a^2 + Y^2 / b^2 < 1: strictly inside the ellipse.
        if (b * b - b * b * X * X / (a * a) > Y * Y) {
          // Height of an ellipsoid dome whose peak at the centre is the smaller half-axis m and
          // which falls to 0 on the rim; negative refraction makes it a dent and reverses the
          // shift.
          double z = std::sqrt((1 - X * X / (a * a) - Y * Y / (b * b)) * m * m);
          if (refraction < 0) z = -z;
          // The ray through (X, z) meets the surface at the angle
          // a = asin(X / sqrt(X^2 + z^2)) and leaves at b = asin(sin(a) / n);
          // the shift is z tan(a - b). With tan a = X / |z| and
          // tan b = X / sqrt(n^2 (X^2 + z^2) - X^2), the tangent of the
          // difference needs square roots and one division, no trigonometry.
          const double az = std::fabs(z);
          const double qx = std::sqrt(n * n * (X * X + z * z) - X * X);
          const double rx = X - z * X * (qx - az) / (az * qx + X * X);
          const double qy = std::sqrt(n * n * (Y * Y + z * z) - Y * Y);
          const double ry = Y - z * Y * (qy - az) / (az * qy + Y * Y);
          const double fx = std::trunc(rx + a), fy = std::trunc(-ry + b);
          if (std::isfinite(fx) && std::isfinite(fy)) {
            sx = int(std::clamp<double>(x1 + fx, 0, W - 1));
            sy = int(std::clamp<double>(y1 + fy, 0, H - 1));
          }
        }
        const uint8_t* p = src.Row(sy) + 3 * int64_t(sx);
        o[3 * i] = p[0];
        o[3 * i + 1] = p[1];
        o[3 * i + 2] = p[2];
        // Alpha is read from the same source position, so transparency follows the refracted
        // colour.
        if (alpha) outAlpha.Row(j)[i] = srcAlpha.Row(sy)[sx];
      }
      if (band == 0) prog.Row(int64_t(j - first + 1) * threads, lh);
    }
  });
  if (prog.Aborted()) return false;
  LXWritePlane(bmp, x1, y1, out);
  if (alpha) {
    LXWritePlane(*alpha, x1, y1, outAlpha);
    alpha->UpdateFull();
  }
  bmp.Changed();
  return true;
}

// ---------------------------------------------------------------------------
// Wave

namespace {

// Geometry shared by all rows: Cx, Cy the image centre, Rx, Ry the axis ratios, Phase in radians
// and W, H the image size.
struct TWaveGeometry {
  double Cx, Cy, Rx, Ry, Phase, Amplitude, Length;
  bool Reflective;
  int W, H;
  /// The wave's displacement s at pixel (x, y); it depends on the distance
  /// from the centre only, so columns mirrored about the centre share it
  /// exactly (x - Cx is negated without rounding).
  double Shift(int x, int y) const {
    const double dx = Rx * (x - Cx), dy = Ry * (y - Cy);
    // One full period for every 2 * Length of scaled distance: t = Phase + pi * distance / Length.
    const double t = Phase + std::sqrt(dx * dx + dy * dy) / (2.0 * Length) * 2 * M_PI;
    // Reflective gives |sin t| * Amplitude, which Source uses as a scale factor; otherwise s is a
    // signed offset.
    return Reflective ? std::fabs(std::sin(t)) * Amplitude : Amplitude * std::sin(t);
  }
  /// Source position of pixel (x, y) for its shift s.
  void Source(int x, int y, double s, double& sx, double& sy) const {
    const double dx = Rx * (x - Cx), dy = Ry * (y - Cy);
    // One of the two ratios is 1: its division is skipped (x / 1 == x).
    if (Reflective) {
      // The scaled offset from the centre is multiplied by s and then unscaled, so s = 0 samples
      // the centre itself.
      sx = Cx + (Rx == 1 ? dx * s : dx * s / Rx);
      sy = Cy + (Ry == 1 ? dy * s : dy * s / Ry);
    } else {
      // s is added to both scaled offsets before unscaling, moving the sample by s along each
      // scaled axis.
      sx = Cx + (Rx == 1 ? dx + s : (dx + s) / Rx);
      sy = Cy + (Ry == 1 ? dy + s : (dy + s) / Ry);
    }
  }
};

/// Waves one row y of the rectangle r into o from the shifts of that row.
template <typename T, int kChannels>
void WaveRow(const TWaveGeometry& g, const TLXRowReader& in, T* o, const TRect& r, int y, int channels, bool nearest,
             const double* shift) {
  if constexpr (kChannels > 0) channels = kChannels;
  for (int x = r.Left; x < r.Right; ++x) {
    double sx, sy;
    g.Source(x, y, shift[x], sx, sy);
    // Non-finite positions fall back to 0; the clamps keep i in 0..W-2 and j in 0..H-2 so the
    // right and lower neighbours exist, except in a one-pixel-wide or one-pixel-high image, where
    // in10 or in01 is false and that neighbour is not read.
    int i = std::isfinite(sx) ? int(std::clamp(std::trunc(sx), -1.0, double(g.W))) : 0;
    int j = std::isfinite(sy) ? int(std::clamp(std::trunc(sy), -1.0, double(g.H))) : 0;
    i = std::max(0, std::min(i, g.W - 2));
    j = std::max(0, std::min(j, g.H - 2));
    // Fractions are clamped to 0..1, so a sample beyond the edge, say sx = -3, gives i = 0 and fx
    // = 0 and takes the edge column.
    const double fx = std::isfinite(sx) ? std::clamp(sx - i, 0.0, 1.0) : 0;
    const double fy = std::isfinite(sy) ? std::clamp(sy - j, 0.0, 1.0) : 0;
    const bool in10 = i + 1 < g.W, in01 = j + 1 < g.H;
    const T* p00 = reinterpret_cast<const T*>(in.Row(j)) + int64_t(i) * channels;
    const T* p10 = p00 + channels;
    const T* p01 = in01 ? reinterpret_cast<const T*>(in.Row(j + 1)) + int64_t(i) * channels : nullptr;
    const T* p11 = p01 ? p01 + channels : nullptr;
    T* d = o + int64_t(x - r.Left) * channels;
    for (int c = 0; c < channels; ++c) {
      if (nearest) {
        d[c] = p00[c];
        continue;
      }
      const double v00 = p00[c], v10 = in10 ? p10[c] : 0, v01 = in01 ? p01[c] : 0, v11 = in10 && in01 ? p11[c] : 0;
      const double v = (1 - fy) * ((1 - fx) * v00 + fx * v10) + fy * ((1 - fx) * v01 + fx * v11);
      // v lies between the four samples, so an int conversion truncates it.
      if constexpr (std::is_floating_point_v<T>) d[c] = T(v);
      else d[c] = T(int(v));
    }
  }
}

/// Waves the rectangle r of a whole-image plane of `channels` samples of T
/// per pixel into out (r's size). nearest: take the top-left neighbour
/// (palette indices cannot be blended). The shift depends on the distance
/// from the centre only, so rows y and H-1-y (and columns x and W-1-x) share
/// it exactly: rows are taken in mirrored pairs and each shift is computed
/// once.
template <typename T, int kChannels = 0>
void WavePlane(const TWaveGeometry& g, const TLXRowReader& in, TLXPlane& out, const TRect& r, int channels, bool nearest,
               TLXEffectProgress* prog) {
  const int rh = r.Bottom - r.Top;
  // Pairs are row k and row H - 1 - k: H = 5 gives 3 pairs, (0, 4), (1, 3) and (2, 2), and the
  // middle row is done once because useM excludes m == y.
  const int pairs = (g.H + 1) / 2;
  const int threads = LXEffectThreads(int64_t(r.Right - r.Left) * rh * 4);
  LXRunRowBands(pairs, threads, [&](int first, int count, int band) {
    std::vector<double> shift(static_cast<size_t>(g.W));
    for (int k = first; k < first + count; ++k) {
      const int y = k, m = g.H - 1 - k;
      const bool useY = y >= r.Top && y < r.Bottom, useM = m != y && m >= r.Top && m < r.Bottom;
      if (!useY && !useM) continue;
      for (int x = r.Left; x < r.Right; ++x) {
        const int mx = g.W - 1 - x;  // the mirrored column
        // The mirrored column was filled earlier in this pass when it lies left of x and inside
        // the rectangle; otherwise the shift is computed.
        if (mx < x && mx >= r.Left) shift[size_t(x)] = shift[size_t(mx)];
        else shift[size_t(x)] = g.Shift(x, y);
      }
      if (useY)
        WaveRow<T, kChannels>(g, in, reinterpret_cast<T*>(out.Row(y - r.Top)), r, y, channels, nearest, shift.data());
      if (useM)
        WaveRow<T, kChannels>(g, in, reinterpret_cast<T*>(out.Row(m - r.Top)), r, m, channels, nearest, shift.data());
      if (prog && band == 0) prog->Row(int64_t(k - first + 1) * threads, pairs);
    }
  });
}

}  // namespace

bool Wave(TLXBitmap& bmp, TRect rect, int amplitude, int waveLength, int phase, bool reflective,
          const TLXProgressRecord* progress) {
  if (bmp.IsEmpty()) return LXEffectFail(progress, "no image");
  const TLXPixelFormat f = bmp.PixelFormat();
  if (f == lxCIELab) return LXEffectFail(progress, "the wave does not handle CIELab images");
  // Zero amplitude or wavelength, formats of fewer than 8 bits per pixel, or an empty clipped
  // rectangle succeed with no change.
  if (amplitude == 0 || waveLength == 0 || bmp.BitCount() < 8 || !LXClipEffectRect(bmp, rect)) return true;
  const int W = bmp.Width(), H = bmp.Height();
  TWaveGeometry g{};
  g.W = W;
  g.H = H;
  g.Cx = (W - 1) / 2.0;
  g.Cy = (H - 1) / 2.0;
  // The longer side gets ratio 1 and the shorter one is stretched: W = 200, H = 100 gives Rx = 1,
  // Ry = 2, so the rings follow the image's aspect.
  if (W / 2.0 >= H / 2.0) {
    g.Rx = 1;
    g.Ry = (W / 2.0) / (H / 2.0);
  } else {
    g.Rx = (H / 2.0) / (W / 2.0);
    g.Ry = 1;
  }
  g.Phase = phase * M_PI / 180;
  g.Amplitude = amplitude;
  g.Length = waveLength;
  g.Reflective = reflective;
  std::string why;
  TLXEffectProgress prog(progress);
  TLXBitmap* alpha = bmp.AlphaChannelIfPresent();
  TLXRowReader ain, in;
  TLXPlane aout, out;
  // The alpha plane is waved first with the same geometry and no progress, and it is written back
  // only if the colour pass is not aborted.
  if (alpha) {
    if (!ain.Open(*alpha, 0, H, &why) || !aout.Allocate(rect.Right - rect.Left, rect.Bottom - rect.Top, 1, &why))
      return LXEffectFail(progress, why);
    WavePlane<uint8_t>(g, ain, aout, rect, 1, false, nullptr);
  }
  const int bpp = bmp.BitCount() / 8;
  if (!in.Open(bmp, 0, H, &why) || !out.Allocate(rect.Right - rect.Left, rect.Bottom - rect.Top, bpp, &why))
    return LXEffectFail(progress, why);
  // lx8p takes the nearest sample because palette indices cannot be blended; formats not named
  // here are waved byte by byte, as bpp channels.
  switch (f) {
    case lx16g: WavePlane<uint16_t>(g, in, out, rect, 1, false, &prog); break;
    case lxRGB48: WavePlane<uint16_t>(g, in, out, rect, 3, false, &prog); break;
    case lx32f: WavePlane<float>(g, in, out, rect, 1, false, &prog); break;
    case lx8p: WavePlane<uint8_t>(g, in, out, rect, 1, true, &prog); break;
    case lx24RGB: WavePlane<uint8_t, 3>(g, in, out, rect, 3, false, &prog); break;
    case lx8g: WavePlane<uint8_t, 1>(g, in, out, rect, 1, false, &prog); break;
    default: WavePlane<uint8_t>(g, in, out, rect, bpp, false, &prog); break;
  }
  if (prog.Aborted()) return false;
  if (alpha) {
    LXWritePlane(*alpha, rect.Left, rect.Top, aout);
    alpha->UpdateFull();
  }
  LXWritePlane(bmp, rect.Left, rect.Top, out);
  bmp.Changed();
  return true;
}

}  // namespace lx
