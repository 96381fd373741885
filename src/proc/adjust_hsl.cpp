#include "proc/adjust_hsl.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "core/rounding.h"
#include "proc/adjust_common.h"

namespace lx {

namespace {

// Byte to the 0..99 scale (round(v / 255 * 99)) and back (round(v / 99 * 255)).
struct THsvScales {
  std::array<uint8_t, 256> to99{};
  std::array<uint8_t, 100> from99{};
  THsvScales() {
    for (int i = 0; i < 256; ++i) to99[size_t(i)] = uint8_t(Round(i / 255.0 * 99.0));
    for (int i = 0; i < 100; ++i) from99[size_t(i)] = uint8_t(Round(i / 99.0 * 255.0));
  }
};
const THsvScales& Scales() {
  static const THsvScales s;
  return s;
}

double HueToChannel(double m1, double m2, double h) {
  if (h < 0) h += 1;
  else if (h > 1) h -= 1;
  if (6 * h < 1) return m1 + (m2 - m1) * 6 * h;
  if (2 * h < 1) return m2;
  if (3 * h < 2) return m1 + (m2 - m1) * (2.0 / 3.0 - h) * 6;
  return m1;
}

uint8_t UnitToByte(double v) { return ClampByte(Round(v * 255)); }

}  // namespace

void RGBToHSV(TRGB c, int& hue, int& saturation, int& value) {
  const THsvScales& s = Scales();
  const int r = s.to99[c.r], g = s.to99[c.g], b = s.to99[c.b];
  const int mx = std::max({r, g, b}), mn = std::min({r, g, b});
  value = mx;
  saturation = mx == 0 ? 0 : (mx - mn) * 99 / mx;
  if (saturation == 0) {
    hue = 0;
    return;
  }
  const int d = mx - mn;
  if (r == mx) hue = (g - b) * 60 / d;
  else if (g == mx) hue = (b - r) * 60 / d + 120;
  else hue = (r - g) * 60 / d + 240;
  if (hue < 0) hue += 360;
}

TRGB HSVToRGB(int hue, int saturation, int value) {
  if (hue < 0) hue += 360;
  else if (hue >= 360) hue -= 360;
  // Hues further out than one turn are not produced by the adjustments;
  // they are brought into range rather than indexing a seventh sector.
  if (hue < 0 || hue > 360) hue = ((hue % 360) + 360) % 360;
  const int S = std::clamp(saturation, 0, 99), V = std::clamp(value, 0, 99);
  const THsvScales& sc = Scales();
  if (S == 0) {
    const uint8_t v = sc.from99[size_t(V)];
    return TRGB{v, v, v};
  }
  if (hue == 360) hue = 0;
  const int f = hue % 60;
  const int t = V - S * V * (60 - f) / 5940;
  const int q = V - S * V * f / 5940;
  const int p = V - S * V / 99;
  int r, g, b;
  switch (hue / 60) {
    case 0: r = V, g = t, b = p; break;
    case 1: r = q, g = V, b = p; break;
    case 2: r = p, g = V, b = t; break;
    case 3: r = p, g = q, b = V; break;
    case 4: r = t, g = p, b = V; break;
    default: r = V, g = p, b = q; break;
  }
  return TRGB{sc.from99[size_t(b)], sc.from99[size_t(g)], sc.from99[size_t(r)]};
}

void RGBToHSL(TRGB c, double& hue, double& saturation, double& lightness) {
  const double r = c.r / 255.0, g = c.g / 255.0, b = c.b / 255.0;
  const double mx = std::max({r, g, b}), mn = std::min({r, g, b});
  lightness = (mx + mn) / 2;
  if (mx == mn) {
    hue = saturation = 0;
    return;
  }
  const double d = mx - mn;
  saturation = lightness < 0.5 ? d / (mx + mn) : d / (2 - mx - mn);
  double h;
  if (mx == r) h = (g - b) / d;
  else if (mx == g) h = (b - r) / d + 2;
  else h = (r - g) / d + 4;
  h /= 6;
  if (h < 0) h += 1;
  hue = h;
}

TRGB HSLToRGB(double hue, double saturation, double lightness) {
  double H = hue;
  if (H < 0) H += 1;
  else if (H > 1) H -= 1;
  const double S = std::clamp(saturation, 0.0, 1.0), L = std::clamp(lightness, 0.0, 1.0);
  if (S == 0) {
    const uint8_t v = UnitToByte(L);
    return TRGB{v, v, v};
  }
  const double m2 = L <= 0.5 ? L * (1 + S) : L + S - L * S;
  const double m1 = 2 * L - m2;
  return TRGB{UnitToByte(HueToChannel(m1, m2, H - 1.0 / 3.0)), UnitToByte(HueToChannel(m1, m2, H)),
              UnitToByte(HueToChannel(m1, m2, H + 1.0 / 3.0))};
}

bool HSLAdjust(TLXBitmap& bmp, int x1, int y1, int x2, int y2, int hue, int saturation, int lightness, void* sender,
               const TLXProgressFunc& progress) {
  if (bmp.PixelFormat() != lx24RGB) return false;
  const TLXAdjustRect r = LXClipAdjustRect(bmp, x1, y1, x2, y2);
  const double dh = hue / 360.0, ds = saturation / 100.0, dl = lightness / 100.0;
  LXForEachRow(bmp, r, sender, progress, [=](uint8_t* row, int a, int b) {
    TRGB* p = reinterpret_cast<TRGB*>(row) + a;
    for (int x = a; x < b; ++x, ++p) {
      double h, s, l;
      RGBToHSL(*p, h, s, l);
      const bool grey = p->r == p->g && p->g == p->b;
      *p = HSLToRGB(h + dh, s + (grey && hue == 0 ? 0.0 : ds), l + dl);
    }
  });
  return true;
}

bool HSVAdjust(TLXBitmap& bmp, int x1, int y1, int x2, int y2, int hue, int saturation, int value, void* sender,
               const TLXProgressFunc& progress) {
  if (bmp.PixelFormat() != lx24RGB) return false;
  const TLXAdjustRect r = LXClipAdjustRect(bmp, x1, y1, x2, y2);
  LXForEachRow(bmp, r, sender, progress, [=](uint8_t* row, int a, int b) {
    TRGB* p = reinterpret_cast<TRGB*>(row) + a;
    for (int x = a; x < b; ++x, ++p) {
      int h, s, v;
      RGBToHSV(*p, h, s, v);
      const bool grey = p->r == p->g && p->g == p->b;
      *p = HSVToRGB(h + hue, s + (grey && hue == 0 ? 0 : saturation), v + value);
    }
  });
  return true;
}

}  // namespace lx
