#include "proc/adjust_hsl.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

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

[[gnu::always_inline]] inline double HueToChannel(double m1, double m2, double h) {
  h = h < 0 ? h + 1 : h > 1 ? h - 1 : h;
  const double rise = m1 + (m2 - m1) * 6 * h;
  const double fall = m1 + (m2 - m1) * (2.0 / 3.0 - h) * 6;
  return 6 * h < 1 ? rise : 2 * h < 1 ? m2 : 3 * h < 2 ? fall : m1;
}

// Round to nearest, ties to even, for |v| < 2^51: adding and removing
// 1.5 * 2^52 leaves no fraction bits, so the addition itself rounds in the
// default rounding mode. The same result as Round() without a library call.
inline double RoundEven(double v) {
  const double t = v + 6755399441055744.0;
  return t - 6755399441055744.0;
}

uint8_t UnitToByte(double v) {
  const double r = RoundEven(v * 255);
  return r <= 0 ? 0 : r >= 255 ? 255 : uint8_t(r);
}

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
  if (r.Empty()) return true;
  const double dh = hue / 360.0, ds = saturation / 100.0, dl = lightness / 100.0;
  const int64_t pixels = int64_t(r.Rows()) * r.Cols();
  if (pixels < 1000000) {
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
  // Large areas: saturation, lightness and the two levels m1, m2 only depend
  // on the largest and smallest channel, so they come from a table made with
  // the same arithmetic; the hue is worked out per pixel.
  // Entries for mn <= mx only, at mx * (mx + 1) / 2 + mn, kept small for the cache.
  struct TLevels {
    double m1, m2;
    uint8_t m1b, m2b;  // the two flat levels as bytes
  };
  std::vector<TLevels> table(256 * 257 / 2);
  std::vector<uint8_t> flatGrey(256 * 257 / 2);  // 0: not flat, else grey + 1 (flat: zero saturation)
  std::vector<uint8_t> flatByte(256 * 257 / 2);
  double unit[256];
  for (int i = 0; i < 256; ++i) unit[i] = i / 255.0;
  for (int mxb = 0; mxb < 256; ++mxb)
    for (int mnb = 0; mnb <= mxb; ++mnb) {
      const double mx = unit[mxb], mn = unit[mnb];
      const double L = (mx + mn) / 2;
      double S = 0;
      if (mx != mn) S = L < 0.5 ? (mx - mn) / (mx + mn) : (mx - mn) / (2 - mx - mn);
      const bool grey = mx == mn;
      const double S2 = std::clamp(S + (grey && hue == 0 ? 0.0 : ds), 0.0, 1.0);
      const double L2 = std::clamp(L + dl, 0.0, 1.0);
      const size_t i = size_t(mxb) * size_t(mxb + 1) / 2 + size_t(mnb);
      flatGrey[i] = S2 == 0;
      flatByte[i] = UnitToByte(L2);
      table[i].m2 = L2 <= 0.5 ? L2 * (1 + S2) : L2 + S2 - L2 * S2;
      table[i].m1 = 2 * L2 - table[i].m2;
      table[i].m1b = UnitToByte(table[i].m1);
      table[i].m2b = UnitToByte(table[i].m2);
    }
  const TLevels* t = table.data();
  LXForEachRow(bmp, r, sender, progress, [&](uint8_t* row, int a, int b) {
    TRGB* p = reinterpret_cast<TRGB*>(row) + a;
    TRGB lastIn{}, lastOut{};
    bool haveLast = false;
    for (int x = a; x < b; ++x, ++p) {
      // Runs of one colour are common in real pictures.
      if (haveLast && *p == lastIn) {
        *p = lastOut;
        continue;
      }
      lastIn = *p;
      haveLast = true;
      const int rb = p->r, gb = p->g, bb = p->b;
      const int mxb = std::max({rb, gb, bb}), mnb = std::min({rb, gb, bb});
      const size_t i = size_t(mxb) * size_t(mxb + 1) / 2 + size_t(mnb);
      if (flatGrey[i]) {
        const uint8_t v = flatByte[i];
        *p = lastOut = TRGB{v, v, v};
        continue;
      }
      const TLevels& e = t[i];
      double H = 0;
      if (mxb != mnb) {
        const double rr = unit[rb], gg = unit[gb], bl = unit[bb];
        const double d = unit[mxb] - unit[mnb];
        if (mxb == rb) H = (gg - bl) / d;
        else if (mxb == gb) H = (bl - rr) / d + 2;
        else H = (rr - gg) / d + 4;
        H /= 6;
        if (H < 0) H += 1;
      }
      H += dh;
      if (H < 0) H += 1;
      else if (H > 1) H -= 1;
      // HueToChannel then UnitToByte, with the flat levels already in bytes.
      auto channel = [&e](double h) -> uint8_t {
        h = h < 0 ? h + 1 : h > 1 ? h - 1 : h;
        if (6 * h < 1) return UnitToByte(e.m1 + (e.m2 - e.m1) * 6 * h);
        if (2 * h < 1) return e.m2b;
        if (3 * h < 2) return UnitToByte(e.m1 + (e.m2 - e.m1) * (2.0 / 3.0 - h) * 6);
        return e.m1b;
      };
      *p = lastOut = TRGB{channel(H - 1.0 / 3.0), channel(H), channel(H + 1.0 / 3.0)};
    }
  });
  return true;
}

bool HSVAdjust(TLXBitmap& bmp, int x1, int y1, int x2, int y2, int hue, int saturation, int value, void* sender,
               const TLXProgressFunc& progress) {
  if (bmp.PixelFormat() != lx24RGB) return false;
  const TLXAdjustRect r = LXClipAdjustRect(bmp, x1, y1, x2, y2);
  if (r.Empty()) return true;
  auto adjust = [=](TRGB p) {
    int h, s, v;
    RGBToHSV(p, h, s, v);
    const bool grey = p.r == p.g && p.g == p.b;
    return HSVToRGB(h + hue, s + (grey && hue == 0 ? 0 : saturation), v + value);
  };
  // The result only depends on the three channels on the 0..99 scale (and,
  // with hue 0, on whether the pixel is grey): large areas go through a
  // table of the million such colours, made in bands like the rows.
  const int64_t pixels = int64_t(r.Rows()) * r.Cols();
  if (pixels < 4000000) {
    LXForEachRow(bmp, r, sender, progress, [&](uint8_t* row, int a, int b) {
      TRGB* p = reinterpret_cast<TRGB*>(row) + a;
      for (int x = a; x < b; ++x, ++p) *p = adjust(*p);
    });
    return true;
  }
  const THsvScales& sc = Scales();
  // One byte of each scale level: the first byte value that maps to it.
  uint8_t rep[100];
  for (int i = 255; i >= 0; --i) rep[sc.to99[size_t(i)]] = uint8_t(i);
  std::vector<TRGB> table(1000000);
  LXRunRowBands(0, 100, LXAdjustThreads(pixels, &bmp), [&](int first, int count, int) {
    for (int rr = first; rr < first + count; ++rr)
      for (int gg = 0; gg < 100; ++gg)
        for (int bb = 0; bb < 100; ++bb) {
          // A non-grey stand-in keeps the saturation added when hue is 0.
          TRGB p{rep[bb], rep[gg], rep[rr]};
          int h, s, v;
          RGBToHSV(p, h, s, v);
          table[size_t(rr) * 10000 + size_t(gg) * 100 + size_t(bb)] = HSVToRGB(h + hue, s + saturation, v + value);
        }
  });
  TRGB greys[256];
  for (int i = 0; i < 256; ++i) greys[i] = adjust(TRGB{uint8_t(i), uint8_t(i), uint8_t(i)});
  const TRGB* t = table.data();
  const uint8_t* to99 = sc.to99.data();
  LXForEachRow(bmp, r, sender, progress, [&](uint8_t* row, int a, int b) {
    TRGB* p = reinterpret_cast<TRGB*>(row) + a;
    for (int x = a; x < b; ++x, ++p) {
      if (p->r == p->g && p->g == p->b) *p = greys[p->r];
      else *p = t[size_t(to99[p->r]) * 10000 + size_t(to99[p->g]) * 100 + to99[p->b]];
    }
  });
  return true;
}

}  // namespace lx
