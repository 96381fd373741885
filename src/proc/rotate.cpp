// Rotation: exact quarter turns, whole-pixel rotation by any angle, the
// three-shear rotation with blended edges and a bilinear rotation.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "core/limits.h"
#include "core/rounding.h"
#include "image/bitmap.h"
#include "proc/effect_rows.h"
#include "proc/geometry.h"

namespace lx {

namespace {

/// One pixel of b bytes; fixed sizes so that the copy is inlined.
inline void CopyPixel(uint8_t* d, const uint8_t* s, int b) {
  switch (b) {
    case 1: *d = *s; break;
    case 2: std::memcpy(d, s, 2); break;
    case 3: std::memcpy(d, s, 3); break;
    case 4: std::memcpy(d, s, 4); break;
    case 6: std::memcpy(d, s, 6); break;
    case 8: std::memcpy(d, s, 8); break;
    default: std::memcpy(d, s, size_t(b)); break;
  }
}

/// Pixels of an image one or more bytes each; lx1g is unpacked to one byte
/// (0 or 1) per pixel.
struct TImgPlane : TLXPlane {
  bool Bits = false;
};

bool ToPlane(TLXBitmap& bmp, TImgPlane& p, std::string* why) {
  if (bmp.PixelFormat() != lx1g) {
    if (p.View(bmp)) return true;
    return LXReadPlane(bmp, TRect{0, 0, bmp.Width(), bmp.Height()}, p, why);
  }
  p.Bits = true;
  if (!p.Allocate(bmp.Width(), bmp.Height(), 1, why)) return false;
  for (int y = 0; y < p.Height; ++y) {
    const uint8_t* s = bmp.Scanline(y);
    uint8_t* d = p.Row(y);
    for (int x = 0; x < p.Width; ++x) d[x] = (s[x >> 3] >> (7 - (x & 7))) & 1;
  }
  return true;
}

/// The bytes of one pixel of format filled with colour.
std::vector<uint8_t> ColourBytes(TLXPixelFormat format, TColor colour) {
  TLXBitmap one(1, 1, format);
  one.Fill(double(colour));
  const int bpp = std::max(1, one.BitCount() / 8);
  const uint8_t* s = one.Scanline(0);
  return std::vector<uint8_t>(s, s + bpp);
}

void FillPlane(TLXPlane& p, const std::vector<uint8_t>& px) {
  const int b = p.BytesPerPixel;
  for (int y = 0; y < p.Height; ++y) {
    uint8_t* d = p.Row(y);
    for (int x = 0; x < p.Width; ++x) CopyPixel(d + int64_t(x) * b, px.data(), b);
  }
}

bool SizeOk(int64_t w, int64_t h, int bits, std::string* why) { return LXImageSizeAllowed(w, h, bits, why); }

/// The sizes of the three-shear rotation of a w x h image by theta.
struct TShearSizes {
  int64_t o, l, u, v, H2, W2;
  TShearSizes(int w, int h, double theta) {
    const double t = std::fabs(std::tan(theta / 2)), sn = std::fabs(std::sin(theta));
    o = Round(h * t + w + 1);
    l = Round(double(o - w) * sn);
    u = Round(sn * double(o) + h + 1);
    v = Round(t * double(u - h - l));
    H2 = Round(double(u - 2 * l));
    W2 = Round(t * double(H2) + double(o) + 1 - 2.0 * double(v));
  }
};

/// The size NearestRotate and BilinearRotate give.
void TurnedSize(int w, int h, double theta, int64_t& W, int64_t& H) {
  const double c = std::fabs(std::cos(theta)), sn = std::fabs(std::sin(theta));
  W = std::max<int64_t>(Round(c * w + sn * h), 1);
  H = std::max<int64_t>(Round(sn * w + c * h), 1);
}

/// Counter-clockwise quarter turns (1, 2 or 3) of a plane.
bool QuarterTurn(const TLXPlane& s, TLXPlane& d, int turns, std::string* why) {
  const int w = s.Width, h = s.Height, b = s.BytesPerPixel;
  const bool swap = turns != 2;
  if (!d.Ensure(swap ? h : w, swap ? w : h, b, why)) return false;
  // Blocks of 16 output rows: for a turn the 16 source pixels of one output
  // column lie side by side, so both sides stay in the cache.
  LXRunRowBands(d.Height, LXEffectThreads(int64_t(w) * h), [&](int first, int count, int) {
    constexpr int kBlock = 16;
    for (int Y0 = first; Y0 < first + count; Y0 += kBlock) {
      const int Y1 = std::min(first + count, Y0 + kBlock);
      for (int X = 0; X < d.Width; ++X)
        for (int Y = Y0; Y < Y1; ++Y) {
          const uint8_t* p;
          if (turns == 1) p = s.Row(X) + int64_t(w - 1 - Y) * b;        // (x, y) -> (y, w - 1 - x)
          else if (turns == 3) p = s.Row(h - 1 - X) + int64_t(Y) * b;   // (x, y) -> (h - 1 - y, x)
          else p = s.Row(h - 1 - Y) + int64_t(w - 1 - X) * b;          // half turn
          CopyPixel(d.Row(Y) + int64_t(X) * b, p, b);
        }
    }
  });
  return true;
}

/// Rotation by any angle moving whole pixels (nearest source pixel).
bool NearestRotate(const TLXPlane& s, TLXPlane& d, double theta, const std::vector<uint8_t>& bg, std::string* why) {
  const int w = s.Width, h = s.Height, b = s.BytesPerPixel;
  const double c = std::cos(theta), sn = std::sin(theta);
  int64_t W2, H2;
  TurnedSize(w, h, theta, W2, H2);
  if (!SizeOk(W2, H2, b * 8, why)) return false;
  if (!d.Ensure(int(std::max<int64_t>(W2, 1)), int(std::max<int64_t>(H2, 1)), b, why)) return false;
  const double cx = (w - 1) / 2.0, cy = (h - 1) / 2.0, cx2 = (d.Width - 1) / 2.0, cy2 = (d.Height - 1) / 2.0;
  LXRunRowBands(d.Height, LXEffectThreads(int64_t(d.Width) * d.Height), [&](int first, int count, int) {
    for (int y = first; y < first + count; ++y) {
      uint8_t* o = d.Row(y);
      for (int x = 0; x < d.Width; ++x) {
        const int64_t sx = Round(cx + (x - cx2) * c - (y - cy2) * sn);
        const int64_t sy = Round(cy + (x - cx2) * sn + (y - cy2) * c);
        const uint8_t* p = sx >= 0 && sx < w && sy >= 0 && sy < h ? s.Row(int(sy)) + sx * b : bg.data();
        CopyPixel(o + int64_t(x) * b, p, b);
      }
    }
  });
  return true;
}

/// Bilinear rotation: same geometry as NearestRotate, samples blended from
/// the four neighbours, those outside the image counting as background.
bool BilinearRotate(const TLXPlane& s, TLXPlane& d, double theta, const std::vector<uint8_t>& bg, std::string* why) {
  const int w = s.Width, h = s.Height, b = s.BytesPerPixel;
  const double c = std::cos(theta), sn = std::sin(theta);
  int64_t W2, H2;
  TurnedSize(w, h, theta, W2, H2);
  if (!SizeOk(W2, H2, b * 8, why)) return false;
  if (!d.Ensure(int(std::max<int64_t>(W2, 1)), int(std::max<int64_t>(H2, 1)), b, why)) return false;
  const double cx = (w - 1) / 2.0, cy = (h - 1) / 2.0, cx2 = (d.Width - 1) / 2.0, cy2 = (d.Height - 1) / 2.0;
  LXRunRowBands(d.Height, LXEffectThreads(int64_t(d.Width) * d.Height * 4), [&](int first, int count, int) {
    for (int y = first; y < first + count; ++y) {
      uint8_t* o = d.Row(y);
      for (int x = 0; x < d.Width; ++x) {
        const double fx = cx + (x - cx2) * c - (y - cy2) * sn, fy = cy + (x - cx2) * sn + (y - cy2) * c;
        const double ix = std::floor(fx), iy = std::floor(fy);
        uint8_t* q = o + int64_t(x) * b;
        if (ix < -1 || iy < -1 || ix >= w || iy >= h) {
          CopyPixel(q, bg.data(), b);
          continue;
        }
        const int i = int(ix), j = int(iy);
        const double ax = fx - ix, ay = fy - iy;
        auto at = [&](int xx, int yy) { return xx >= 0 && xx < w && yy >= 0 && yy < h ? s.Row(yy) + int64_t(xx) * b : bg.data(); };
        const uint8_t *p00 = at(i, j), *p10 = at(i + 1, j), *p01 = at(i, j + 1), *p11 = at(i + 1, j + 1);
        for (int k = 0; k < b; ++k)
          q[k] = ClampByte(Round((1 - ay) * ((1 - ax) * p00[k] + ax * p10[k]) + ay * ((1 - ax) * p01[k] + ax * p11[k])));
      }
    }
  });
  return true;
}

/// Shift of one line of a shear: whole pixels and a 12-bit fraction.
struct TShift {
  int64_t Offset;
  int F;
  explicit TShift(double x, bool blend) {
    const double fl = std::floor(x);
    Offset = int64_t(fl);
    F = blend ? int(std::trunc((x - fl) * 4096)) : 0;
  }
};

inline uint8_t Blend(int prev, int cur, int f) { return uint8_t((prev * f + cur * (4096 - f) + 2048) >> 12); }

/// Horizontal shear of s into d (pre-filled with background): row i moves
/// right by shift(i).
template <typename ShiftFn>
void ShearRows(const TLXPlane& s, TLXPlane& d, const uint8_t* bg, bool blend, ShiftFn shift) {
  const int b = s.BytesPerPixel, w = s.Width, dw = d.Width;
  LXRunRowBands(s.Height, LXEffectThreads(int64_t(dw) * s.Height), [&](int first, int count, int) {
    for (int i = first; i < first + count; ++i) {
      const TShift sh(shift(i), blend);
      const uint8_t* src = s.Row(i);
      uint8_t* out = d.Row(i);
      const uint8_t* prev = bg;
      for (int p = 0; p < w; ++p) {
        const int64_t pos = sh.Offset + p;
        const uint8_t* cur = src + int64_t(p) * b;
        if (pos >= 0 && pos < dw)
          for (int k = 0; k < b; ++k) out[pos * b + k] = Blend(prev[k], cur[k], sh.F);
        prev = cur;
      }
      const int64_t pos = sh.Offset + w;
      if (sh.F > 0 && pos >= 0 && pos < dw)
        for (int k = 0; k < b; ++k) out[pos * b + k] = Blend(prev[k], bg[k], sh.F);
    }
  });
}

/// Vertical shear of s into d (pre-filled with background): column j moves
/// down by shift(j). Bands of columns run on the cores.
template <typename ShiftFn>
void ShearColumns(const TLXPlane& s, TLXPlane& d, const uint8_t* bg, bool blend, ShiftFn shift) {
  const int b = s.BytesPerPixel, w = s.Width, h = s.Height, dh = d.Height;
  std::vector<TShift> sh;
  sh.reserve(size_t(w));
  for (int j = 0; j < w; ++j) sh.emplace_back(shift(j), blend);
  LXRunRowBands(w, LXEffectThreads(int64_t(w) * dh), [&](int first, int count, int) {
    for (int p = 0; p <= h; ++p) {
      const uint8_t* cur = p < h ? s.Row(p) : nullptr;
      const uint8_t* prev = p > 0 ? s.Row(p - 1) : nullptr;
      for (int j = first; j < first + count; ++j) {
        const TShift& t = sh[size_t(j)];
        const int64_t pos = t.Offset + p;
        if (pos < 0 || pos >= dh) continue;
        if (p == h && t.F == 0) continue;
        const uint8_t* pv = prev ? prev + int64_t(j) * b : bg;
        const uint8_t* cv = cur ? cur + int64_t(j) * b : bg;
        uint8_t* o = d.Row(int(pos)) + int64_t(j) * b;
        for (int k = 0; k < b; ++k) o[k] = Blend(pv[k], cv[k], t.F);
      }
    }
  });
}

/// Three-shear rotation of a plane by theta (radians, |theta| <= 45 degrees).
bool ShearRotate(const TLXPlane& s, TLXPlane& d, double theta, const std::vector<uint8_t>& bg, bool blend,
                 std::string* why, TLXEffectProgress& prog) {
  const int w = s.Width, h = s.Height, b = s.BytesPerPixel;
  const double t = std::fabs(std::tan(theta / 2)), sn = std::fabs(std::sin(theta));
  const bool pos = theta > 0;
  const TShearSizes z(w, h, theta);
  const int64_t o = z.o, l = z.l, v = z.v, H2 = z.H2, W2 = z.W2;
  for (auto [ww, hh] : {std::pair{o, int64_t(h)}, std::pair{o, H2}, std::pair{W2, H2}})
    if (!SizeOk(ww, hh, b * 8, why)) return false;
  TLXPlane a, c;
  if (!a.Allocate(int(o), h, b, why)) return false;
  FillPlane(a, bg);
  ShearRows(s, a, bg.data(), blend, [&](int i) { return double(pos ? i : h - i) * t; });
  prog.Send(33);
  if (!c.Allocate(int(o), int(H2), b, why)) return false;
  FillPlane(c, bg);
  ShearColumns(a, c, bg.data(), blend, [&](int j) { return double(pos ? o - j : j) * sn - double(l); });
  prog.Send(66);
  a = TLXPlane();
  if (!d.Ensure(int(W2), int(H2), b, why)) return false;
  FillPlane(d, bg);
  ShearRows(c, d, bg.data(), blend, [&](int k) { return double(pos ? k : H2 - k) * t - double(v); });
  return true;
}

}  // namespace

bool LXRotate(TLXBitmap& bmp, double angle, int antialias, TColor background, const TLXProgressRecord* progress) {
  if (!std::isfinite(angle)) return LXEffectFail(progress, "the rotation angle must be a finite number");
  if (antialias < 0) return LXEffectFail(progress, "the antialias mode must not be negative");
  if (bmp.IsEmpty()) return LXEffectFail(progress, "no image");
  if (angle == 0) return true;
  const TLXPixelFormat format = bmp.PixelFormat();
  const bool shearable = antialias >= 1 && (format == lx24RGB || format == lx1g);
  TLXEffectProgress prog(progress);
  std::string why;

  // The rotation of a plane by the chosen method, used for the image and its alpha.
  int quarter = 0;      // counter-clockwise quarter turns
  double rest = 0;      // remaining angle in degrees (0 when none)
  bool exact = false;   // only quarter turns
  if (!shearable) {
    if (angle == std::trunc(angle) && std::fmod(angle, 90.0) == 0) {
      exact = true;
      quarter = int(std::fmod(angle / 90.0, 4.0));
      if (quarter < 0) quarter += 4;
    } else {
      rest = angle;
    }
  } else {
    double a = std::fmod(std::trunc(angle * 1000), 360000.0) / 1000;
    // Quarter turns bring the angle into -45..45 (180 + 45 < a means a - 360).
    if (a > 180) a -= 360;
    if (a < -180) a += 360;
    while (a > 45) a -= 90, ++quarter;
    while (a < -45) a += 90, --quarter;
    quarter = ((quarter % 4) + 4) % 4;
    rest = a;
    exact = rest == 0;
  }
  const bool interpolate = antialias >= 2 && format == lx24RGB && !exact;
  if (interpolate) quarter = 0;  // the bilinear rotation takes the whole angle

  if (exact && quarter == 0) return true;  // whole turns

  // The size of the result, so that it can be written straight into a new container.
  int64_t W = bmp.Width(), H = bmp.Height();
  if (quarter % 2) std::swap(W, H);
  if (!exact) {
    if (!shearable || interpolate) {
      TurnedSize(int(W), int(H), (interpolate ? angle : rest) * M_PI / 180, W, H);
    } else {
      const TShearSizes z(int(W), int(H), rest * M_PI / 180);
      W = z.W2;
      H = z.H2;
    }
  }
  if (W > INT32_MAX || H > INT32_MAX || !SizeOk(W, H, bmp.BitCount(), &why)) return LXEffectFail(progress, why);

  // Rotates p into dst (a view of the new container, or a plane).
  auto rotatePlane = [&](TLXPlane& p, TLXPlane& dst, const std::vector<uint8_t>& bg, bool blend) -> bool {
    if (exact) return QuarterTurn(p, dst, quarter, &why);
    const TLXPlane* src = &p;
    TLXPlane q;
    if (quarter) {
      if (!QuarterTurn(p, q, quarter, &why)) return false;
      src = &q;
    }
    if (!shearable) return NearestRotate(*src, dst, rest * M_PI / 180, bg, &why);
    if (interpolate) return BilinearRotate(*src, dst, angle * M_PI / 180, bg, &why);
    return ShearRotate(*src, dst, rest * M_PI / 180, bg, blend, &why, prog);
  };
  // A new container of the result's size, and the plane its rows are written
  // through (a view when it is held in memory).
  auto target = [&](TLXPixelFormat f, std::unique_ptr<TLXBitmap>& out, TLXPlane& view) -> bool {
    out = std::make_unique<TLXBitmap>();
    if (!out->Allocate(int(W), int(H), f)) {
      why = "cannot allocate the rotated image";
      return false;
    }
    if (f == lx8p) bmp.CopyPaletteTo(*out);
    if (!view.View(*out)) view.Free();
    return true;
  };
  // Copies a plane that is not a view into the container (packing bits for lx1g).
  auto store = [&](const TLXPlane& p, TLXBitmap& out) {
    if (!p.Rows.empty()) return;
    for (int y = 0; y < p.Height; ++y) {
      uint8_t* d = out.Scanline(y);
      const uint8_t* s = p.Row(y);
      if (out.PixelFormat() == lx1g) {
        std::memset(d, 0, size_t(out.RowLen()));
        for (int x = 0; x < p.Width; ++x)
          if (s[x]) d[x >> 3] |= uint8_t(0x80 >> (x & 7));
      } else {
        std::memcpy(d, s, size_t(p.Stride));
      }
    }
  };

  try {
    std::unique_ptr<TLXBitmap> alphaOut;
    if (TLXBitmap* alpha = bmp.AlphaChannelIfPresent()) {
      TImgPlane ap;
      TLXPlane dst;
      if (!ToPlane(*alpha, ap, &why) || !target(lx8g, alphaOut, dst) || !rotatePlane(ap, dst, {0}, true))
        return LXEffectFail(progress, why);
      store(dst, *alphaOut);
      alphaOut->UpdateFull();
    }
    TImgPlane ip;
    if (!ToPlane(bmp, ip, &why)) return LXEffectFail(progress, why);
    std::vector<uint8_t> bg;
    if (format == lx1g) {
      const bool white = shearable && (background & 0xFF) && ((background >> 8) & 0xFF) && ((background >> 16) & 0xFF);
      bg = {uint8_t(white ? 1 : 0)};
    } else {
      bg = ColourBytes(format, background);
    }
    std::unique_ptr<TLXBitmap> out;
    TLXPlane dst;
    if (!target(format, out, dst) || !rotatePlane(ip, dst, bg, format != lx1g)) return LXEffectFail(progress, why);
    if (dst.Width != W || dst.Height != H) return LXEffectFail(progress, "rotated size does not match");
    if (prog.Aborted()) return false;
    store(dst, *out);
    LXReplacePixels(bmp, *out, std::move(alphaOut));
  } catch (const std::bad_alloc&) {
    return LXEffectFail(progress, "out of memory while rotating");
  }
  prog.Send(100);
  return true;
}

}  // namespace lx
