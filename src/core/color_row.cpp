/*
 * Converts rows of pixels between colour spaces. The public CMYK and Lab row functions carry the
 * colour rules. LXDefaultConvertColorRow first tries a Little CMS transform between two given
 * profiles; otherwise it copies when both spaces match, or sends the row through one temporary row
 * of B, G, R bytes (ToBGR, then FromBGR). The CMYK rule reads the global settings on every call.
 * When colour management is on and a CMYK profile file is set, it uses a pair of transforms cached
 * per file name; otherwise it uses a max-channel formula. Lab conversion uses a shared sRGB
 * linearisation table built on first use.
 */
#include "core/color_row.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/icc.h"
#include "core/rounding.h"

namespace lx {

namespace {

// Transforms between sRGB and the settings' CMYK profile, built once per file name.
struct CmykTransforms {
  // Both directions are filled together or both are left null (see the reset below), so a non-null
  // toCmyk means toRgb is usable as well.
  std::unique_ptr<TLXICCTransform> toCmyk, toRgb;
};

// Builds the transform pair for a profile file once and caches it under the file name. The mutex
// serialises lookups and builds across threads. Entries are never removed, so the returned pointer
// stays valid. A file that fails to load or is not CMYK is still cached, with null transforms, so
// it is not read again on every row.
const CmykTransforms* CmykFor(const std::string& file) {
  static std::mutex m;
  static std::map<std::string, std::unique_ptr<CmykTransforms>> cache;
  std::lock_guard<std::mutex> lock(m);
  auto it = cache.find(file);
  if (it != cache.end()) return it->second.get();
  auto t = std::make_unique<CmykTransforms>();
  TLXICC cmyk, srgb;
  srgb.SetSRGB();
  // Both transforms use 16-bit samples: the row functions multiply bytes by 257 on the way in and
  // keep the high byte on the way out.
  if (cmyk.LoadFromFile(file) && cmyk.IsCMYK()) {
    t->toCmyk = std::make_unique<TLXICCTransform>(srgb, TLXICCPixel::BGR16, cmyk, TLXICCPixel::CMYK16);
    t->toRgb = std::make_unique<TLXICCTransform>(cmyk, TLXICCPixel::CMYK16, srgb, TLXICCPixel::BGR16);
    if (!t->toCmyk->Valid() || !t->toRgb->Valid()) t->toCmyk.reset(), t->toRgb.reset();
  }
  return (cache[file] = std::move(t)).get();
}

// Reads the settings on each call, so a change to UseColorManagement or CMYKProfileFile applies
// from the next row on. Returns nullptr when management is off, no file is set, or the cached
// entry holds no transforms.
const CmykTransforms* ActiveCmyk() {
  const TLXLumirexGlobalSettings& s = LXGlobalSettings();
  if (!s.UseColorManagement || s.CMYKProfileFile.empty()) return nullptr;
  const CmykTransforms* t = CmykFor(s.CMYKProfileFile);
  return t->toCmyk ? t : nullptr;
}

// sRGB decoding table: lin[i] is the linear-light value of byte i. For example, lin[255] = 1.0,
// and lin[10] = 10/255/12.92 ≈ 0.00304 because 10 falls on the linear segment below 0.04045.
struct LabTables {
  double lin[256];
  LabTables() {
    for (int i = 0; i < 256; ++i) {
      double v = i / 255.0;
      lin[i] = v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
    }
  }
};
const LabTables& Lab() {
  // Function-local static, so the table is built once on first use, and C++ makes that
  // initialisation thread-safe.
  static const LabTables t;
  return t;
}

// CIE Lab f(t): cube root above 0.008856, and the linear segment 7.787 t + 16/116 below it.
// LabFInv undoes this by testing t = f³ against the same threshold.
inline double LabF(double t) { return t > 0.008856 ? std::cbrt(t) : 7.787 * t + 16.0 / 116.0; }
inline double LabFInv(double f) {
  double t = f * f * f;
  return t > 0.008856 ? t : (f - 16.0 / 116.0) / 7.787;
}
// Linear light to an sRGB byte: the inverse of the lin table's curve, then scaled by 255, rounded
// and passed through ClampByte. This covers values outside 0..1 that the Lab matrix gives for
// colours outside sRGB.
inline uint8_t Encode(double v) {
  v = v <= 0.0031308 ? 12.92 * v : 1.055 * std::pow(v, 1 / 2.4) - 0.055;
  return ClampByte(Round(v * 255.0));
}

}  // namespace

// Reports whether the two CMYK row functions would take the profile path right now.
bool LXCmykColorManaged() { return ActiveCmyk() != nullptr; }

void LXRgbToCmykRow(const uint8_t* bgr, int stride, uint8_t* cmyk, int count) {
  if (const CmykTransforms* t = ActiveCmyk()) {
    // Bytes become 16-bit by multiplying by 257 (255 → 65535, 128 → 32896). The profile outputs
    // ink amounts, and 255 minus each high byte gives the stored layout, where 255 means no ink.
    std::vector<uint16_t> in(size_t(count) * 3), out(size_t(count) * 4);
    for (int i = 0; i < count; ++i)
      for (int c = 0; c < 3; ++c) in[size_t(i) * 3 + c] = uint16_t(bgr[i * stride + c] * 257);
    t->toCmyk->Apply(in.data(), out.data(), count);
    for (size_t i = 0; i < size_t(count) * 4; ++i) cmyk[i] = uint8_t(255 - (out[i] >> 8));
    return;
  }
  // Without a profile, K is the brightest channel, and C, M and Y are each channel scaled by
  // 255/K, all in the stored layout. Example: R=128, G=64, B=0 gives K=128, C=255,
  // M=64*255/128=127 and Y=0. Black (K=0) is stored as C=M=Y=255 with K=0, which avoids dividing
  // by zero.
  for (int i = 0; i < count; ++i, bgr += stride, cmyk += 4) {
    int b = bgr[0], g = bgr[1], r = bgr[2];
    int k = std::max(r, std::max(g, b));
    if (k == 0) {
      cmyk[0] = cmyk[1] = cmyk[2] = 255;
      cmyk[3] = 0;
    } else {
      cmyk[0] = uint8_t(r * 255 / k);
      cmyk[1] = uint8_t(g * 255 / k);
      cmyk[2] = uint8_t(b * 255 / k);
      cmyk[3] = uint8_t(k);
    }
  }
}

void LXCmykToRgbRow(const uint8_t* cmyk, uint8_t* bgr, int stride, int count) {
  if (const CmykTransforms* t = ActiveCmyk()) {
    std::vector<uint16_t> in(size_t(count) * 4), out(size_t(count) * 3);
    // Stored bytes are turned into 16-bit ink amounts: a stored 255 gives 65535 - 257*255 = 0,
    // meaning no ink.
    for (size_t i = 0; i < size_t(count) * 4; ++i) in[i] = uint16_t(65535 - 257 * cmyk[i]);
    t->toRgb->Apply(in.data(), out.data(), count);
    for (int i = 0; i < count; ++i)
      for (int c = 0; c < 3; ++c) bgr[i * stride + c] = uint8_t(out[size_t(i) * 3 + c] >> 8);
    return;
  }
  // Without a profile, each channel is the stored C, M or Y times K/255, truncated. The example
  // above therefore comes back as R=128, G=127*128/255=63 and B=0.
  for (int i = 0; i < count; ++i, cmyk += 4, bgr += stride) {
    int k = cmyk[3];
    bgr[2] = uint8_t(cmyk[0] * k / 255);
    bgr[1] = uint8_t(cmyk[1] * k / 255);
    bgr[0] = uint8_t(cmyk[2] * k / 255);
  }
}

void LXRgbToLabRow(const uint8_t* bgr, int stride, uint8_t* lab, int count) {
  const LabTables& t = Lab();
  for (int i = 0; i < count; ++i, bgr += stride, lab += 3) {
    // Because the table is indexed by byte, r, g and b are linear sRGB in 0..1. X and Z are
    // divided by the D65 white point, so white gives X=Y=Z≈1.
    double r = t.lin[bgr[2]], g = t.lin[bgr[1]], b = t.lin[bgr[0]];
    double X = (0.412453 * r + 0.35758 * g + 0.180423 * b) / 0.95047;
    double Y = 0.212671 * r + 0.71516 * g + 0.072169 * b;
    double Z = (0.019334 * r + 0.119193 * g + 0.950227 * b) / 1.088883;
    double fy = LabF(Y);
    // Below Y = 0.008856, L uses the linear slope 903.3 instead of the cube root. White gives L =
    // 116 - 16 = 100, stored as 255.
    double L = Y > 0.008856 ? 116.0 * fy - 16.0 : 903.3 * Y;
    lab[0] = uint8_t(Round(L * 2.55));
    // a and b are rounded and kept as two's-complement bytes, so a = -10 is stored as 246.
    lab[1] = uint8_t(int8_t(Round(500.0 * (LabF(X) - fy))));
    lab[2] = uint8_t(int8_t(Round(200.0 * (fy - LabF(Z)))));
  }
}

void LXLabToRgbRow(const uint8_t* lab, uint8_t* bgr, int stride, int count) {
  for (int i = 0; i < count; ++i, lab += 3, bgr += stride) {
    // Undoes the stored layout: L goes back to 0..100, and a and b are read back as signed bytes.
    double L = lab[0] / 2.55, a = int8_t(lab[1]), b = int8_t(lab[2]);
    double fy = (L + 16.0) / 116.0;
    // 903.3*0.008856 ≈ 8 is the L at which the forward rule changes branch, so Y is recovered with
    // the matching branch.
    double Y = L > 903.3 * 0.008856 ? fy * fy * fy : L / 903.3;
    double X = LabFInv(a / 500.0 + fy) * 0.95047;
    double Z = LabFInv(fy - b / 200.0) * 1.088883;
    // Matrix from XYZ to linear sRGB. Colours outside sRGB give values outside 0..1 here, and
    // Encode turns them into bytes.
    double r = 3.240479 * X - 1.537150 * Y - 0.498535 * Z;
    double g = -0.969256 * X + 1.875992 * Y + 0.041556 * Z;
    double bl = 0.055648 * X - 0.204043 * Y + 1.057311 * Z;
    bgr[2] = Encode(r);
    bgr[1] = Encode(g);
    bgr[0] = Encode(bl);
  }
}

namespace {

// Bytes per pixel of each layout. An enum value not listed here falls back to 3.
int BytesPerPixel(TLXColorSpace s) {
  switch (s) {
    case TLXColorSpace::BGR:
    case TLXColorSpace::RGB:
    case TLXColorSpace::CIELab:
    case TLXColorSpace::YCbCr: return 3;
    case TLXColorSpace::CMYK:
    case TLXColorSpace::CMYKInverted:
    case TLXColorSpace::BGRA:
    case TLXColorSpace::RGBA: return 4;
    case TLXColorSpace::Gray8: return 1;
    case TLXColorSpace::RGB48: return 6;
  }
  return 3;
}

// Maps a space to its Little CMS pixel format. YCbCr and CIELab have no mapping, so a conversion
// that involves either of them never takes the two-profile path.
bool IccPixelOf(TLXColorSpace s, TLXICCPixel& out) {
  switch (s) {
    case TLXColorSpace::BGR: out = TLXICCPixel::BGR8; return true;
    case TLXColorSpace::RGB: out = TLXICCPixel::RGB8; return true;
    case TLXColorSpace::BGRA: out = TLXICCPixel::BGRA8; return true;
    case TLXColorSpace::RGBA: out = TLXICCPixel::RGBA8; return true;
    case TLXColorSpace::Gray8: out = TLXICCPixel::Gray8; return true;
    case TLXColorSpace::CMYK: out = TLXICCPixel::CMYK8; return true;
    case TLXColorSpace::CMYKInverted: out = TLXICCPixel::CMYK8Inverted; return true;
    case TLXColorSpace::RGB48: out = TLXICCPixel::RGB16; return true;
    default: return false;
  }
}

// Any space to B, G, R bytes.
void ToBGR(const uint8_t* s, TLXColorSpace sp, uint8_t* bgr, int n) {
  // Writes 3 bytes per pixel to bgr for n pixels. The source advances by BytesPerPixel(sp) bytes
  // per pixel.
  switch (sp) {
    case TLXColorSpace::BGR: std::copy(s, s + size_t(n) * 3, bgr); break;
    case TLXColorSpace::BGRA:
      for (int i = 0; i < n; ++i) std::copy(s + i * 4, s + i * 4 + 3, bgr + i * 3);
      break;
    case TLXColorSpace::RGB:
    case TLXColorSpace::RGBA: {
      int st = BytesPerPixel(sp);
      for (int i = 0; i < n; ++i) {
        bgr[i * 3] = s[i * st + 2];
        bgr[i * 3 + 1] = s[i * st + 1];
        bgr[i * 3 + 2] = s[i * st];
      }
      break;
    }
    case TLXColorSpace::Gray8:
      for (int i = 0; i < n; ++i) bgr[i * 3] = bgr[i * 3 + 1] = bgr[i * 3 + 2] = s[i];
      break;
    case TLXColorSpace::RGB48: {
      // The 16-bit samples are read in native byte order with R first, and only the high byte of
      // each is kept.
      const auto* w = reinterpret_cast<const uint16_t*>(s);
      for (int i = 0; i < n; ++i) {
        bgr[i * 3 + 2] = uint8_t(w[i * 3] >> 8);
        bgr[i * 3 + 1] = uint8_t(w[i * 3 + 1] >> 8);
        bgr[i * 3] = uint8_t(w[i * 3 + 2] >> 8);
      }
      break;
    }
    // CMYKInverted is already the stored layout. Plain CMYK holds ink amounts, so it is inverted
    // into a temporary row first. Both cases can use the settings' CMYK profile even when no
    // profiles are passed in.
    case TLXColorSpace::CMYKInverted: LXCmykToRgbRow(s, bgr, 3, n); break;
    case TLXColorSpace::CMYK: {
      std::vector<uint8_t> inv(size_t(n) * 4);
      for (size_t i = 0; i < inv.size(); ++i) inv[i] = uint8_t(255 - s[i]);
      LXCmykToRgbRow(inv.data(), bgr, 3, n);
      break;
    }
    case TLXColorSpace::CIELab: LXLabToRgbRow(s, bgr, 3, n); break;
    case TLXColorSpace::YCbCr:
      for (int i = 0; i < n; ++i) {
        // Full-range BT.601: Cb and Cr are centred on 128. The sums can leave 0..255; for example,
        // Y=128 and Cr=255 give R = 128 + 1.402*127 ≈ 306, so each result goes through ClampByte.
        double y = s[i * 3], cb = s[i * 3 + 1] - 128.0, cr = s[i * 3 + 2] - 128.0;
        bgr[i * 3 + 2] = ClampByte(Round(y + 1.402 * cr));
        bgr[i * 3 + 1] = ClampByte(Round(y - 0.344136 * cb - 0.714136 * cr));
        bgr[i * 3] = ClampByte(Round(y + 1.772 * cb));
      }
      break;
  }
}

// B, G, R bytes to any space.
void FromBGR(const uint8_t* bgr, uint8_t* d, TLXColorSpace sp, int n) {
  // Reads 3 bytes per pixel from bgr and writes BytesPerPixel(sp) bytes per pixel to d. Every
  // alpha byte written is 255.
  switch (sp) {
    case TLXColorSpace::BGR: std::copy(bgr, bgr + size_t(n) * 3, d); break;
    case TLXColorSpace::BGRA:
      for (int i = 0; i < n; ++i) {
        std::copy(bgr + i * 3, bgr + i * 3 + 3, d + i * 4);
        d[i * 4 + 3] = 255;
      }
      break;
    case TLXColorSpace::RGB:
    case TLXColorSpace::RGBA: {
      int st = BytesPerPixel(sp);
      for (int i = 0; i < n; ++i) {
        d[i * st] = bgr[i * 3 + 2];
        d[i * st + 1] = bgr[i * 3 + 1];
        d[i * st + 2] = bgr[i * 3];
        if (st == 4) d[i * st + 3] = 255;
      }
      break;
    }
    case TLXColorSpace::Gray8:
      // GreyOf receives the channels in R, G, B order.
      for (int i = 0; i < n; ++i) d[i] = uint8_t(GreyOf(bgr[i * 3 + 2], bgr[i * 3 + 1], bgr[i * 3]));
      break;
    case TLXColorSpace::RGB48: {
      auto* w = reinterpret_cast<uint16_t*>(d);
      for (int i = 0; i < n; ++i) {
        // Bytes widen to 16 bits by multiplying by 257, so 255 maps to 65535.
        w[i * 3] = uint16_t(bgr[i * 3 + 2] * 257);
        w[i * 3 + 1] = uint16_t(bgr[i * 3 + 1] * 257);
        w[i * 3 + 2] = uint16_t(bgr[i * 3] * 257);
      }
      break;
    }
    case TLXColorSpace::CMYKInverted: LXRgbToCmykRow(bgr, 3, d, n); break;
    case TLXColorSpace::CMYK:
      LXRgbToCmykRow(bgr, 3, d, n);
      // LXRgbToCmykRow produces the stored layout, and inverting it in place turns it into ink
      // amounts.
      for (size_t i = 0; i < size_t(n) * 4; ++i) d[i] = uint8_t(255 - d[i]);
      break;
    case TLXColorSpace::CIELab: LXRgbToLabRow(bgr, 3, d, n); break;
    case TLXColorSpace::YCbCr:
      for (int i = 0; i < n; ++i) {
        double b = bgr[i * 3], g = bgr[i * 3 + 1], r = bgr[i * 3 + 2];
        d[i * 3] = ClampByte(Round(0.299 * r + 0.587 * g + 0.114 * b));
        d[i * 3 + 1] = ClampByte(Round(-0.168736 * r - 0.331264 * g + 0.5 * b + 128));
        d[i * 3 + 2] = ClampByte(Round(0.5 * r - 0.418688 * g - 0.081312 * b + 128));
      }
      break;
  }
}

}  // namespace

void LXDefaultConvertColorRow(const void* src, TLXColorSpace srcSpace, void* dst, TLXColorSpace dstSpace, int count,
                              const void* srcProfile, const void* dstProfile) {
  // Nothing is written when count is zero or negative.
  if (count <= 0) return;
  const auto* s = static_cast<const uint8_t*>(src);
  auto* d = static_cast<uint8_t*>(dst);
  const auto* ps = static_cast<const TLXICC*>(srcProfile);
  const auto* pd = static_cast<const TLXICC*>(dstProfile);
  TLXICCPixel fs, fd;
  // The profile path needs both profiles valid, colour management switched on, and both spaces
  // mappable by IccPixelOf. The transform is built on each call. If it is not valid, the code
  // falls through to the built-in rules.
  if (ps && pd && ps->IsValid() && pd->IsValid() && LXGlobalSettings().UseColorManagement && IccPixelOf(srcSpace, fs) &&
      IccPixelOf(dstSpace, fd)) {
    TLXICCTransform t(*ps, fs, *pd, fd);
    if (t.Valid()) {
      t.Apply(src, dst, count);
      return;
    }
  }
  // When both spaces match and no profile transform ran, the row is copied byte for byte, so RGB48
  // to RGB48 keeps all 16 bits.
  if (srcSpace == dstSpace) {
    std::copy(s, s + size_t(count) * BytesPerPixel(srcSpace), d);
    return;
  }
  // Every other pair goes through one B, G, R byte row, so 16-bit input loses its low byte. For
  // example, YCbCr to CIELab runs ToBGR's YCbCr case and then LXRgbToLabRow.
  std::vector<uint8_t> bgr(size_t(count) * 3);
  ToBGR(s, srcSpace, bgr.data(), count);
  FromBGR(bgr.data(), d, dstSpace, count);
}

}  // namespace lx
