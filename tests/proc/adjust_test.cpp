#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <random>
#include <vector>

#include "core/exception.h"
#include "core/settings.h"
#include "image/bitmap.h"
#include "proc/adjust_common.h"
#include "proc/adjust_contrast.h"
#include "proc/adjust_enhance.h"
#include "proc/adjust_histogram.h"
#include "proc/adjust_hsl.h"
#include "proc/adjust_levels.h"

using namespace lx;

namespace {

TRGB Grey(int v) { return TRGB{uint8_t(v), uint8_t(v), uint8_t(v)}; }
TRGB Rgb(int r, int g, int b) { return TRGB{uint8_t(b), uint8_t(g), uint8_t(r)}; }

/// A w x h lx24RGB image filled with c.
std::unique_ptr<TLXBitmap> Filled(int w, int h, TRGB c) {
  auto b = std::make_unique<TLXBitmap>(w, h, lx24RGB);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) b->Pixels24(x, y) = c;
  return b;
}

/// A w x h lx24RGB image of pseudo-random pixels.
std::unique_ptr<TLXBitmap> Noise(int w, int h, unsigned seed) {
  auto b = std::make_unique<TLXBitmap>(w, h, lx24RGB);
  std::mt19937 rng(seed);
  for (int y = 0; y < h; ++y) {
    uint8_t* row = b->Scanline(y);
    for (int x = 0; x < w * 3; ++x) row[x] = uint8_t(rng() >> 24);
  }
  return b;
}

std::vector<uint8_t> Bytes(TLXBitmap& b) {
  std::vector<uint8_t> v;
  for (int y = 0; y < b.Height(); ++y) {
    const uint8_t* r = b.Scanline(y);
    v.insert(v.end(), r, r + int64_t(b.Width()) * b.BitCount() / 8);
  }
  return v;
}

}  // namespace

// ---------------------------------------------------------------------------
// Colour-space conversions

TEST(AdjustHsv, KnownColours) {
  EXPECT_EQ(HSVToRGB(0, 99, 99), Rgb(255, 0, 0));
  EXPECT_EQ(HSVToRGB(120, 99, 99), Rgb(0, 255, 0));
  EXPECT_EQ(HSVToRGB(240, 99, 99), Rgb(0, 0, 255));
  EXPECT_EQ(HSVToRGB(360, 99, 99), Rgb(255, 0, 0));   // wraps once
  EXPECT_EQ(HSVToRGB(-120, 99, 99), Rgb(0, 0, 255));  // wraps once
  EXPECT_EQ(HSVToRGB(30, 150, 120), HSVToRGB(30, 99, 99));  // limited to 99
  EXPECT_EQ(HSVToRGB(77, 0, 50), Grey(129));                // round(50 / 99 * 255)
  int h, s, v;
  RGBToHSV(Rgb(255, 0, 0), h, s, v);
  EXPECT_EQ((std::vector<int>{h, s, v}), (std::vector<int>{0, 99, 99}));
  RGBToHSV(Rgb(0, 0, 255), h, s, v);
  EXPECT_EQ(h, 240);
  // (g - b) * 60 div delta truncates toward zero, then +360: red with a
  // little blue is just below 360.
  RGBToHSV(Rgb(255, 0, 26), h, s, v);  // r, g, b = 99, 0, 10
  EXPECT_EQ(h, 360 - 6);
  RGBToHSV(Rgb(0, 0, 0), h, s, v);
  EXPECT_EQ((std::vector<int>{h, s, v}), (std::vector<int>{0, 0, 0}));
}

TEST(AdjustHsv, RoundTripOfEveryColourStaysClose) {
  // The 0..99 scale quantises each channel to about 2.6 levels of 255, and
  // the hue and saturation divisions truncate: dark colours lose the most.
  int worst = 0;
  for (int c = 0; c < (1 << 24); ++c) {
    const TRGB in = UnpackRGB(uint32_t(c));
    int h, s, v;
    RGBToHSV(in, h, s, v);
    ASSERT_TRUE(h >= 0 && h < 360 && s >= 0 && s <= 99 && v >= 0 && v <= 99) << c;
    const TRGB out = HSVToRGB(h, s, v);
    worst = std::max({worst, std::abs(in.r - out.r), std::abs(in.g - out.g), std::abs(in.b - out.b)});
    if (in.r == in.g && in.g == in.b) ASSERT_TRUE(out.r == out.g && out.g == out.b) << c;
  }
  EXPECT_LE(worst, 4);
}

TEST(AdjustHsl, RoundTripOfEveryColourIsExact) {
  for (int c = 0; c < (1 << 24); ++c) {
    const TRGB in = UnpackRGB(uint32_t(c));
    double h, s, l;
    RGBToHSL(in, h, s, l);
    ASSERT_TRUE(h >= 0 && h < 1 && s >= 0 && s <= 1 && l >= 0 && l <= 1) << c;
    ASSERT_EQ(HSLToRGB(h, s, l), in) << c;
  }
}

TEST(AdjustHsl, KnownColours) {
  EXPECT_EQ(HSLToRGB(1.0 / 3, 1, 0.5), Rgb(0, 255, 0));
  EXPECT_EQ(HSLToRGB(-2.0 / 3, 1, 0.5), Rgb(0, 255, 0));  // wraps once
  EXPECT_EQ(HSLToRGB(0.5, 0, 0.5), Grey(128));             // round(127.5) is even
  EXPECT_EQ(HSLToRGB(0, 2, 1.5), Grey(255));               // limited to 0..1
  double h, s, l;
  RGBToHSL(Rgb(255, 0, 255), h, s, l);
  EXPECT_DOUBLE_EQ(h, 5.0 / 6);
  EXPECT_DOUBLE_EQ(s, 1);
  EXPECT_DOUBLE_EQ(l, 0.5);
}

// ---------------------------------------------------------------------------
// Operations on single pixels: expected values from the formulas by hand.

struct PixelCase {
  const char* name;
  TRGB in, out;
  std::function<bool(TLXBitmap&)> op;
};

TEST(AdjustPixels, EachOperationGivesTheFormulasValue) {
  const PixelCase cases[] = {
      // Contrast: factor c / 10 + 1, or 1 - sqrt(-c) / 10; ties to even.
      {"contrast 0", Rgb(12, 200, 99), Rgb(12, 200, 99),
       [](TLXBitmap& b) { return ContrastAdjust(b, 0, 0, 9, 9, 0, 100, 100, 100); }},
      {"contrast -100", Rgb(12, 200, 99), Rgb(100, 50, 7),
       [](TLXBitmap& b) { return ContrastAdjust(b, 0, 0, 9, 9, -100, 100, 50, 7); }},
      {"contrast 10", Rgb(120, 30, 255), Rgb(140, 0, 255),
       [](TLXBitmap& b) { return ContrastAdjust(b, 0, 0, 9, 9, 10, 100, 100, 100); }},
      {"contrast -25 ties", Rgb(101, 103, 120), Rgb(100, 102, 110),
       [](TLXBitmap& b) { return ContrastAdjust(b, 0, 0, 9, 9, -25, 100, 100, 100); }},
      // Offsets, clamped.
      {"offset", Rgb(250, 7, 3), Rgb(255, 7, 0), [](TLXBitmap& b) { return ChannelOffset(b, 0, 0, 9, 9, 10, 0, -5); }},
      // HSL: grey stays grey under saturation; hue 120 turns red green.
      {"hsl grey", Grey(77), Grey(77), [](TLXBitmap& b) { return HSLAdjust(b, 0, 0, 9, 9, 0, 50, 0); }},
      {"hsl hue", Rgb(255, 0, 0), Rgb(0, 255, 0), [](TLXBitmap& b) { return HSLAdjust(b, 0, 0, 9, 9, 120, 0, 0); }},
      {"hsl lightness", Rgb(255, 0, 0), Rgb(255, 128, 128),
       [](TLXBitmap& b) { return HSLAdjust(b, 0, 0, 9, 9, 0, 0, 25); }},
      // HSV: 128 is 50 on the 0..99 scale, +10 gives 60, round(60 / 99 * 255) = 155.
      {"hsv value", Grey(128), Grey(155), [](TLXBitmap& b) { return HSVAdjust(b, 0, 0, 9, 9, 0, 40, 10); }},
      {"hsv hue", Rgb(255, 0, 0), Rgb(0, 0, 255), [](TLXBitmap& b) { return HSVAdjust(b, 0, 0, 9, 9, -120, 0, 0); }},
      // Thresholds: <= down becomes 0, then > up becomes 255.
      {"threshold", Rgb(50, 51, 201), Rgb(0, 51, 255),
       [](TLXBitmap& b) { return ThresholdLevels(b, 0, 0, 9, 9, 0x323232, 0xC8C8C8, 0, 0xFFFFFF); }},
      {"threshold none", Rgb(0, 1, 255), Rgb(0, 1, 255),
       [](TLXBitmap& b) { return ThresholdLevels(b, 0, 0, 9, 9, 0, 0xFFFFFF, 0x808080, 0x808080); }},
      // Levels: a = round((v - 20) / 235 * 255), then round(a / 230 * 255).
      {"levels", Rgb(100, 10, 250), Rgb(96, 0, 255),
       [](TLXBitmap& b) { return LevelsStretch(b, 0, 0, 9, 9, 0x141414, 0xE6E6E6); }},
      {"levels per channel", Rgb(100, 100, 100), Rgb(100, 201, 100),
       [](TLXBitmap& b) { return LevelsStretch(b, 0, 0, 9, 9, 0x000000, 0xFF7FFF); }},
      // Gamma: round(255 * (64 / 255)^(1 / 2)) = 128 on red only.
      {"gamma 1", Rgb(64, 64, 64), Rgb(64, 64, 64), [](TLXBitmap& b) { return GammaAdjust(b, 0, 0, 9, 9, 1, 7); }},
      {"gamma red", Rgb(64, 64, 64), Rgb(128, 64, 64), [](TLXBitmap& b) { return GammaAdjust(b, 0, 0, 9, 9, 2, 1); }},
      {"gamma green blue", Rgb(64, 64, 64), Rgb(64, 128, 128),
       [](TLXBitmap& b) { return GammaAdjust(b, 0, 0, 9, 9, 2, 6); }},
      // Curve: red through its own table (i / 2), then all through 255 - i.
      {"curve", Rgb(100, 100, 100), Rgb(205, 155, 155),
       [](TLXBitmap& b) {
         TLXColorCurve c;
         for (int i = 0; i < 256; ++i) c.rgb[i] = uint8_t(255 - i), c.red[i] = uint8_t(i / 2);
         return ApplyColorCurve(b, 0, 0, 9, 9, c);
       }},
  };
  for (const PixelCase& c : cases) {
    auto b = Filled(3, 2, c.in);
    EXPECT_TRUE(c.op(*b)) << c.name;
    for (int y = 0; y < 2; ++y)
      for (int x = 0; x < 3; ++x) EXPECT_EQ(b->Pixels24(x, y), c.out) << c.name << " at " << x << "," << y;
  }
}

TEST(AdjustGamma, Works16BitAndRefusesBadGamma) {
  TLXBitmap b(2, 1, lxRGB48);
  b.Pixels48(0, 0) = TRGB48{16384, 0, 65535};
  b.Pixels48(1, 0) = TRGB48{1, 2, 3};
  ASSERT_TRUE(GammaAdjust(b, 0, 0, 2, 1, 2, 7));
  EXPECT_EQ(b.Pixels48(0, 0), (TRGB48{32768, 0, 65535}));  // round(65535 * sqrt(16384 / 65535))
  EXPECT_EQ(b.Pixels48(1, 0), (TRGB48{256, 362, 443}));
  // The channel set applies to 48-bit pixels too.
  ASSERT_TRUE(GammaAdjust(b, 0, 0, 2, 1, 2, 4));
  EXPECT_EQ(b.Pixels48(1, 0), (TRGB48{256, 362, 5388}));
  for (double g : {0.0, -1.0, double(NAN), double(INFINITY)}) {
    auto c = Filled(2, 2, Grey(90));
    EXPECT_THROW(GammaAdjust(*c, 0, 0, 2, 2, g, 7), ELXException) << g;
    EXPECT_EQ(c->Pixels24(1, 1), Grey(90));
  }
}

TEST(AdjustRect, LimitsEmptyRectanglesAndOtherFormats) {
  struct Case {
    int x1, y1, x2, y2;
    const char* changed;  // 4 x 3 map of the pixels that change
  };
  const Case cases[] = {
      {1, 1, 3, 3, "...." ".XX." ".XX."},
      {2, 0, 100, 100, "..XX" "..XX" "..XX"},  // right and bottom limited
      {-5, -5, 1, 1, "X..." "...." "...."},    // left and top limited
      {0, 2, 4, 2, "...." "...." "...."},      // no rows
      {3, 0, 1, 3, "...." "...." "...."},      // no columns
      {10, 10, 20, 20, "...." "...." "...."},  // outside
  };
  for (const Case& c : cases) {
    auto b = Filled(4, 3, Grey(100));
    ChannelOffset(*b, c.x1, c.y1, c.x2, c.y2, 5, 5, 5);
    for (int y = 0; y < 3; ++y)
      for (int x = 0; x < 4; ++x)
        EXPECT_EQ(b->Pixels24(x, y), Grey(c.changed[y * 4 + x] == 'X' ? 105 : 100))
            << c.x1 << "," << c.y1 << "," << c.x2 << "," << c.y2 << " at " << x << "," << y;
  }
  // Formats other than lx24RGB are left as they are.
  TLXBitmap g(4, 3, lx8g);
  g.Fill(100);
  EXPECT_FALSE(ChannelOffset(g, 0, 0, 4, 3, 5, 5, 5));
  EXPECT_FALSE(HSVAdjust(g, 0, 0, 4, 3, 10, 10, 10));
  EXPECT_FALSE(AutoEqualize(g, 0, 0, 4, 3));
  EXPECT_FALSE(GammaAdjust(g, 0, 0, 4, 3, 2, 7));
  EXPECT_FALSE(ToneMap(g, 1, 100));
  EXPECT_FALSE(AutoEnhanceLocal(g, 8, 20, 1, 25));
  EXPECT_EQ(g.Pixels8(3, 2), 100);
  TLXBitmap empty;
  EXPECT_FALSE(ContrastAdjust(empty, 0, 0, 10, 10, 50, 0, 0, 0));
}

TEST(AdjustProgress, RowPercentIsLimitedAndEndsAt100) {
  EXPECT_EQ(LXRowPercent(1, 1), 100);  // the formula would give 200
  EXPECT_EQ(LXRowPercent(1, 3), 40);   // trunc(100 / 2.5)
  EXPECT_EQ(LXRowPercent(3, 3), 100);  // trunc(300 / 2.5) = 120
  std::vector<int> seen;
  auto b = Filled(5, 7, Grey(10));
  ChannelOffset(*b, 0, 2, 5, 3, 1, 1, 1, nullptr, [&](void*, int p) { seen.push_back(p); });
  EXPECT_EQ(seen, std::vector<int>{100});
  seen.clear();
  GammaAdjust(*b, 0, 0, 5, 7, 2, 7, nullptr, [&](void*, int p) { seen.push_back(p); });
  // trunc(y * 100 / height) after row y.
  EXPECT_EQ(seen, (std::vector<int>{0, 14, 28, 42, 57, 71, 85}));
}

// ---------------------------------------------------------------------------
// Histogram and means

TEST(AdjustHistogram, CountsEachQuantityWithinRectangleAndMask) {
  TLXBitmap b(3, 2, lx24RGB);
  const TRGB px[6] = {Rgb(255, 0, 0), Rgb(0, 255, 0), Rgb(0, 0, 255), Grey(10), Grey(10), Rgb(200, 100, 50)};
  for (int i = 0; i < 6; ++i) b.Pixels24(i % 3, i / 3) = px[i];
  TLXHistogram h = GetHistogram(b, lxhRed | lxhGreen | lxhBlue | lxhGrey | lxhHue);
  ASSERT_EQ(h.size(), 360u);
  EXPECT_EQ(h[255].r, 1u);
  EXPECT_EQ(h[0].r, 2u);
  EXPECT_EQ(h[10].g, 2u);
  EXPECT_EQ(h[50].b, 1u);
  EXPECT_EQ(h[53].grey, 1u);   // (255 * 21) div 100
  EXPECT_EQ(h[181].grey, 1u);  // (255 * 71) div 100
  EXPECT_EQ(h[117].grey, 1u);  // (200 * 21 + 100 * 71 + 50 * 8) div 100
  EXPECT_EQ(h[0].hue, 3u);     // red and the two greys
  EXPECT_EQ(h[120].hue, 1u);
  EXPECT_EQ(h[240].hue, 1u);
  uint32_t total = 0;
  for (const auto& e : h) total += e.hue;
  EXPECT_EQ(total, 6u);
  // Without the hue flag: 256 entries, hue not counted; a rectangle.
  h = GetHistogram(b, lxhGrey, 1, 1, 9, 9);
  ASSERT_EQ(h.size(), 256u);
  EXPECT_EQ(h[10].grey, 1u);
  EXPECT_EQ(h[117].grey, 1u);
  EXPECT_EQ(h[0].r + h[0].hue, 0u);
  // A 1-bit mask selecting the first column only.
  TLXMask m(3, 2, 1);
  m.SetPixel(0, 0, 1);
  m.SetPixel(0, 1, 1);
  h = GetHistogram(b, lxhRed, &m);
  EXPECT_EQ(h[255].r, 1u);
  EXPECT_EQ(h[10].r, 1u);
  EXPECT_EQ(h[0].r, 0u);
}

TEST(AdjustHistogram, GreyFormatsCountTheSampleInEverySelectedCounter) {
  TLXBitmap g(2, 1, lx8g);
  g.Pixels8(0, 0) = 7;
  g.Pixels8(1, 0) = 7;
  TLXHistogram h = GetHistogram(g, lxhRed | lxhGrey);
  EXPECT_EQ(h[7], (TLXHistogramItem{2, 0, 0, 2, 0}));
  TLXBitmap w(2, 1, lx16g);
  w.Pixels16(0, 0) = 40000;
  w.Pixels16(1, 0) = 3;
  h = GetHistogram(w, lxhBlue | lxhHue);
  ASSERT_EQ(h.size(), 65536u);
  EXPECT_EQ(h[40000], (TLXHistogramItem{0, 0, 1, 0, 1}));
  EXPECT_EQ(h[3].b, 1u);
}

TEST(AdjustHistogram, MeansAreRowMeansOfMeans) {
  TLXBitmap b(3, 2, lx24RGB);
  // Row sums of red: 10 + 20 + 31 = 61 (div 3 = 20), 0 + 0 + 5 (div 3 = 1): (20 + 1) div 2 = 10.
  const int red[6] = {10, 20, 31, 0, 0, 5};
  for (int i = 0; i < 6; ++i) b.Pixels24(i % 3, i / 3) = Rgb(red[i], 200, 1);
  double r, g, bl;
  ASSERT_TRUE(GetMeanValues(b, r, g, bl));
  EXPECT_EQ(r, 10);
  EXPECT_EQ(g, 200);
  EXPECT_EQ(bl, 1);
  TLXBitmap w(1, 1, lx16g);
  w.Pixels16(0, 0) = 1000;
  ASSERT_TRUE(GetMeanValues(w, r, g, bl));
  EXPECT_EQ(r + g + bl, 3000);
  TLXBitmap c(1, 1, lxCMYK);
  EXPECT_FALSE(GetMeanValues(c, r, g, bl));
}

// ---------------------------------------------------------------------------
// Equalisation

TEST(AdjustEqualize, LevelTablesAndNeighbourhoodByHand) {
  // Two black columns and two white ones: level spans [0, 127] and [127, 255];
  // every 3 x 3 mean lies within its pixel's span, so pixels become the means.
  auto b = Filled(4, 2, Grey(0));
  for (int y = 0; y < 2; ++y) b->Pixels24(2, y) = b->Pixels24(3, y) = Grey(255);
  ASSERT_TRUE(AutoEqualize(*b, 0, 0, 4, 2));
  const int expect[4] = {0, 85, 170, 255};
  for (int x = 0; x < 4; ++x) EXPECT_EQ(b->Pixels24(x, 1), Grey(expect[x])) << x;
  // A black pixel in a white 3 x 3: its span is [0, 28] and its neighbourhood
  // mean 226 lies above, so it takes end[0] = 28; the white pixels' span is
  // [28, 255] and they take their mean 226.
  b = Filled(3, 3, Grey(255));
  b->Pixels24(1, 1) = Grey(0);
  ASSERT_TRUE(AutoEqualize(*b, 0, 0, 3, 3));
  EXPECT_EQ(b->Pixels24(1, 1), Grey(28));
  EXPECT_EQ(b->Pixels24(0, 0), Grey(226));
  // The rectangle limits what is written, not what is read.
  b = Filled(3, 3, Grey(255));
  b->Pixels24(1, 1) = Grey(0);
  ASSERT_TRUE(AutoEqualize(*b, 0, 0, 1, 3));
  EXPECT_EQ(b->Pixels24(0, 2), Grey(226));
  EXPECT_EQ(b->Pixels24(1, 1), Grey(0));
  EXPECT_EQ(b->Pixels24(2, 0), Grey(255));
}

TEST(AdjustEqualize, SingleColourImageIsKept) {
  // The colour's own level spans 0..255, so its neighbourhood mean (itself)
  // always lies within and the pixel is kept.
  auto b = Filled(5, 4, Rgb(200, 50, 10));
  ASSERT_TRUE(AutoEqualize(*b, 0, 0, 5, 4));
  EXPECT_EQ(b->Pixels24(2, 2), Rgb(200, 50, 10));
}

// ---------------------------------------------------------------------------
// Automatic enhancement and tone mapping

TEST(AdjustEnhance, TwoPixelsByHand) {
  // 100 against 200 at distance 1: ratings -1 and +1 (up to the 1e-6 weight
  // of the pixel itself), stretched to 0 and 255.
  TLXBitmap b(2, 1, lx24RGB);
  b.Pixels24(0, 0) = Rgb(100, 100, 200);
  b.Pixels24(1, 0) = Rgb(200, 200, 100);
  ASSERT_TRUE(AutoEnhanceLocal(b, 4, 45, 1, 100));
  EXPECT_EQ(b.Pixels24(0, 0), Rgb(0, 0, 255));
  EXPECT_EQ(b.Pixels24(1, 0), Rgb(255, 255, 0));
}

TEST(AdjustEnhance, TallNarrowImageIsReducedByItsLongerSide) {
  // Reduced by the width alone this image would stay 160000 pixels and the
  // quadratic pass would take hours.
  auto b = Noise(8, 20000, 5);
  const auto t0 = std::chrono::steady_clock::now();
  ASSERT_TRUE(AutoEnhanceLocal(*b, 16, 20, 2, 25));
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(20));
}

TEST(AdjustEnhance, TallImageRowsFindTheirOwnPlaceInTheCopy) {
  // 4 x 4000, dark above and bright below: the copy is 1 x 16 and each of
  // its pixels is rated by its distance to the other half, so rows of one
  // half differ by where they lie. Placed by the width's factor (4) every
  // row below 64 would take the copy's last row and look alike.
  auto b = Filled(4, 4000, Grey(50));
  for (int y = 2000; y < 4000; ++y)
    for (int x = 0; x < 4; ++x) b->Pixels24(x, y) = Grey(200);
  ASSERT_TRUE(AutoEnhanceLocal(*b, 16, 20, 1, 25));
  const int top1 = b->Pixels24(2, 100).r, top2 = b->Pixels24(2, 1500).r;
  const int bottom1 = b->Pixels24(2, 2600).r, bottom2 = b->Pixels24(2, 3900).r;
  EXPECT_NE(top1, top2);
  EXPECT_NE(bottom1, bottom2);
  EXPECT_LT(std::max(top1, top2), std::min(bottom1, bottom2));
}

TEST(AdjustEnhance, RefusesBadWindowAndGamma) {
  auto b = Noise(6, 6, 1);
  const auto before = Bytes(*b);
  EXPECT_THROW(AutoEnhanceLocal(*b, 0, 20, 2, 25), ELXException);
  EXPECT_THROW(AutoEnhanceLocal(*b, -3, 20, 2, 25), ELXException);
  EXPECT_THROW(ToneMap(*b, 0, 80), ELXException);
  EXPECT_THROW(ToneMap(*b, -0.5, 80), ELXException);
  EXPECT_EQ(Bytes(*b), before);
}

TEST(AdjustToneMap, GaussianLineMatchesAnEndlesslyContinuedSignal) {
  std::mt19937 rng(9);
  for (double sigma : {3.0, 1.5}) {
    std::vector<float> x(40);
    for (float& v : x) v = float(rng() % 1000) / 1000.0f;
    // Reference: the same filter run over the line continued by 4000 copies of
    // each end sample, in double precision.
    const double q = 0.5784 * sigma - 0.2568 + 0.0561 * sigma * sigma;
    const double b0 = 1.57825 + 2.44413 * q + 1.4281 * q * q + 0.422205 * q * q * q;
    const double a1 = (2.44413 * q + 2.85619 * q * q + 1.26661 * q * q * q) / b0;
    const double a2 = -(1.4281 * q * q + 1.26661 * q * q * q) / b0, a3 = 0.422205 * q * q * q / b0;
    const double B = 1 - a1 - a2 - a3;
    const int pad = 4000;
    std::vector<double> e(x.size() + 2 * pad);
    for (size_t i = 0; i < e.size(); ++i)
      e[i] = x[std::clamp<ptrdiff_t>(ptrdiff_t(i) - pad, 0, ptrdiff_t(x.size()) - 1)];
    double w1 = e[0], w2 = e[0], w3 = e[0];
    for (double& v : e) v = B * v + a1 * w1 + a2 * w2 + a3 * w3, w3 = w2, w2 = w1, w1 = v;
    double y1 = e.back(), y2 = y1, y3 = y1;
    for (size_t i = e.size(); i-- > 0;) e[i] = B * e[i] + a1 * y1 + a2 * y2 + a3 * y3, y3 = y2, y2 = y1, y1 = e[i];
    std::vector<float> got = x;
    LXRecursiveGaussLine(got.data(), int(got.size()), 1, sigma);
    for (size_t i = 0; i < x.size(); ++i) EXPECT_NEAR(got[i], e[i + pad], 2e-6) << sigma << " " << i;
  }
}

TEST(AdjustToneMap, UniformImageByHand) {
  // Far from the black margin the blurs keep the plane constant:
  // L = 128/255, A = (L + 1) / 2, T = (A + 1) / 2, each channel
  // trunc(g22[128] * T * 255 / g22[128]) = trunc(223.25).
  auto b = Filled(80, 80, Grey(128));
  ASSERT_TRUE(ToneMap(*b, 1, 100));
  EXPECT_EQ(b->Pixels24(79, 0), Grey(223));
  EXPECT_EQ(b->Pixels24(60, 20), Grey(223));
  // Saturation 0 makes every pixel grey.
  auto c = Noise(30, 20, 4);
  ASSERT_TRUE(ToneMap(*c, 0.35, 0));
  for (int x = 0; x < 30; ++x) {
    const TRGB p = c->Pixels24(x, 7);
    EXPECT_TRUE(std::abs(p.r - p.g) <= 1 && std::abs(p.g - p.b) <= 1) << x;
  }
  // The alpha channel is kept.
  auto d = Filled(12, 12, Grey(40));
  d->AlphaChannel()->Pixels8(3, 3) = 17;
  ASSERT_TRUE(ToneMap(*d, 0.35, 80));
  ASSERT_TRUE(d->HasAlphaChannel());
  EXPECT_EQ(d->AlphaChannel()->Pixels8(3, 3), 17);
}

// ---------------------------------------------------------------------------
// Threads

TEST(AdjustThreads, ResultsAreIdenticalWhateverTheThreadCount) {
  TLXLumirexGlobalSettings& s = LXGlobalSettings();
  const auto saved = s;
  const std::vector<std::pair<const char*, std::function<void(TLXBitmap&)>>> ops = {
      {"contrast", [](TLXBitmap& b) { ContrastAdjust(b, 3, 5, 397, 290, 40, 120, 110, 90); }},
      {"hsl", [](TLXBitmap& b) { HSLAdjust(b, 0, 0, 400, 300, 40, 20, -10); }},
      {"hsv", [](TLXBitmap& b) { HSVAdjust(b, 0, 0, 400, 300, -70, 15, 5); }},
      {"equalize", [](TLXBitmap& b) { AutoEqualize(b, 1, 2, 399, 299); }},
      {"gamma", [](TLXBitmap& b) { GammaAdjust(b, 0, 0, 400, 300, 1.8, 5); }},
      {"enhance", [](TLXBitmap& b) { AutoEnhanceLocal(b, 24, 20, 2, 25); }},
      {"tonemap", [](TLXBitmap& b) { ToneMap(b, 0.35, 80); }},
      {"histogram",
       [](TLXBitmap& b) {
         const TLXHistogram h = GetHistogram(b, 31);
         for (size_t i = 0; i < 256; ++i) b.Pixels24(int(i), 0) = UnpackRGB(h[i].r ^ h[i].grey ^ (h[i].hue << 8));
       }},
  };
  for (const auto& [name, op] : ops) {
    std::vector<uint8_t> first;
    for (int threads : {1, 4, 3}) {
      s.ThreadingMinPixels = 1000;
      s.MaxResampleThreads = threads;
      s.ProcessorCoreCount = 4;
      auto b = Noise(400, 300, 11);
      b->SetLocation(lxMemory);
      op(*b);
      const auto got = Bytes(*b);
      if (first.empty()) first = got;
      else EXPECT_TRUE(got == first) << name << " with " << threads << " threads";
    }
    // Rows kept in a temporary file (one row window at a time) give the same.
    auto f = Noise(400, 300, 11);
    f->SetMinFileSize(0);
    f->SetLocation(lxFile);
    ASSERT_EQ(f->Location(), lxFile);
    op(*f);
    EXPECT_TRUE(Bytes(*f) == first) << name << " in a file";
  }
  s = saved;
}

TEST(AdjustHsl, LargeAreasGiveThePerPixelFormulasResult) {
  // Large rectangles go through tables; they must match the formulas pixel
  // for pixel, greys (kept or saturated) included.
  auto b = Noise(2000, 2000, 21);
  for (int x = 0; x < 2000; ++x) b->Pixels24(x, 7) = Grey(x % 256);
  const struct {
    int hue, sat, light;
  } cases[] = {{0, 30, -10}, {75, -20, 15}};
  for (const auto& c : cases) {
    for (bool hsv : {false, true}) {
      TLXBitmap work;
      work.Assign(*b);
      if (hsv) ASSERT_TRUE(HSVAdjust(work, 0, 0, 2000, 2000, c.hue, c.sat, c.light));
      else ASSERT_TRUE(HSLAdjust(work, 0, 0, 2000, 2000, c.hue, c.sat, c.light));
      int bad = 0;
      for (int y = 0; y < 2000 && bad < 5; ++y)
        for (int x = 0; x < 2000; ++x) {
          const TRGB p = b->Pixels24(x, y);
          const bool grey = p.r == p.g && p.g == p.b;
          TRGB want;
          if (hsv) {
            int h, s, v;
            RGBToHSV(p, h, s, v);
            want = HSVToRGB(h + c.hue, s + (grey && c.hue == 0 ? 0 : c.sat), v + c.light);
          } else {
            double h, s, l;
            RGBToHSL(p, h, s, l);
            want = HSLToRGB(h + c.hue / 360.0, s + (grey && c.hue == 0 ? 0 : c.sat / 100.0), l + c.light / 100.0);
          }
          if (!(work.Pixels24(x, y) == want)) ADD_FAILURE() << (hsv ? "hsv " : "hsl ") << x << "," << y, ++bad;
        }
    }
  }
}

TEST(AdjustEqualize, MatchesAStraightReadingOfTheAlgorithm) {
  // A plain per-pixel reading of the algorithm (whole-image grey histogram,
  // level tables, 3 x 3 means with clamped edges) on noise, for rectangles
  // touching each edge and one inside.
  const int W = 61, H = 23;
  auto src = Noise(W, H, 8);
  for (int x = 0; x < W; ++x) src->Pixels24(x, 5) = Grey(x * 4);  // some exact levels
  auto grey = [](TRGB p) { return (21 * p.r + 71 * p.g + 8 * p.b) / 100; };
  std::vector<int> count(256);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) ++count[size_t(grey(src->Pixels24(x, y)))];
  const double step = W * H / 256.0;
  int start[256], end[256], i = 0;
  double acc = 0;
  for (int k = 0; k < 256; ++k) {
    start[k] = std::min(i, 255);
    acc += count[size_t(k)];
    while (acc > step) acc -= step, ++i;
    end[k] = std::min(i, 255);
  }
  const int rects[][4] = {{0, 0, W, H}, {1, 2, W - 1, H - 3}, {17, 0, 40, 9}, {30, 10, W, H}};
  for (const auto& rc : rects) {
    TLXBitmap b;
    b.Assign(*src);
    ASSERT_TRUE(AutoEqualize(b, rc[0], rc[1], rc[2], rc[3]));
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) {
        const TRGB p = src->Pixels24(x, y);
        TRGB want = p;
        if (x >= rc[0] && x < rc[2] && y >= rc[1] && y < rc[3]) {
          int s[3] = {0, 0, 0};
          for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx) {
              const TRGB q = src->Pixels24(std::clamp(x + dx, 0, W - 1), std::clamp(y + dy, 0, H - 1));
              s[0] += q.r, s[1] += q.g, s[2] += q.b;
            }
          const TRGB m = Rgb(s[0] / 9, s[1] / 9, s[2] / 9);
          const int g = grey(p), a = grey(m);
          auto through = [&](const int* t) { return Rgb(t[p.r], t[p.g], t[p.b]); };
          want = start[g] == end[g] ? through(start) : a > end[g] ? through(end) : a < start[g] ? through(start) : m;
        }
        ASSERT_EQ(b.Pixels24(x, y), want) << rc[0] << "," << rc[1] << " at " << x << "," << y;
      }
  }
}
