/*
 * Pins exact results of the scalers behind _ResampleEx: FastLinearResample's means and
 * interpolation, the area scalers' box means and edge steps, colour choice guided by alpha,
 * projection filters that keep one-pixel lines, the 1-bit scalers, TLXBitmap::Resample with its
 * proportional sizes, and the progress callbacks. RowB and SetRowB read and write only the first
 * TRGB member, so one channel's expected values fit in a vector. Most expected numbers follow from
 * integer truncation and are worked out beside the checks.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "image/bitmap.h"
#include "image/resample.h"

using namespace lx;

namespace {

std::vector<int> RowB(TLXBitmap& b, int y = 0) {
  std::vector<int> v;
  // Only the first member is read; the other two are ignored.
  for (int x = 0; x < b.Width(); ++x) v.push_back(b.Pixels24(x, y).b);
  return v;
}

void SetRowB(TLXBitmap& b, const std::vector<int>& v) {
  // The first member gets the value and the other two are cleared.
  for (int x = 0; x < int(v.size()); ++x) b.Pixels24(x, 0) = TRGB{uint8_t(v[size_t(x)]), 0, 0};
}

}  // namespace

TEST(FastLinear, ReductionMeansAndEnlargementInterpolation) {
  TLXBitmap a(4, 1, lx24RGB), a2(2, 1, lx24RGB);
  SetRowB(a, {10, 20, 30, 41});
  FastLinearResample(&a, &a2);
  EXPECT_EQ(RowB(a2), (std::vector<int>{20, 30}));  // mean of columns 0..2, then column 2
  // 2 -> 4: the last column rounds to the width and stays on the last pixel.
  TLXBitmap b(2, 1, lx24RGB), b4(4, 1, lx24RGB);
  SetRowB(b, {10, 21});
  FastLinearResample(&b, &b4);
  EXPECT_EQ(RowB(b4), (std::vector<int>{10, 16, 21, 21}));
  // Vertical enlargement: rows h = trunc(j / sy) and the next one.
  TLXBitmap c(1, 2, lx24RGB), c3(1, 3, lx24RGB);
  c.Pixels24(0, 0) = TRGB{0, 0, 0};
  c.Pixels24(0, 1) = TRGB{90, 90, 90};
  FastLinearResample(&c, &c3);
  // Row 1 maps to source row trunc(1 / 1.5) = 0 at fraction 2/3, which gives 90 * 2/3 = 60. Row 2
  // maps to row 1, the last one, and stays 90.
  EXPECT_EQ(c3.Pixels24(0, 1).b, 60);  // 2/3 of the way
  EXPECT_EQ(c3.Pixels24(0, 2).b, 90);
  // Progress: every row of both passes.
  int calls = 0;
  FastLinearResample(&c, &c3, nullptr, [&](void*, int) { ++calls; });
  // The horizontal pass reports each of the 2 source rows, and the vertical pass each of the 3
  // output rows.
  EXPECT_EQ(calls, 2 + 3);
}

TEST(AreaScalers, BoxMeanWhenReducingAndEdgeStepsWhenEnlarging) {
  TLXBitmap a(4, 4, lx8g), a2(2, 2, lx8g);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) a.Pixels8(x, y) = uint8_t(x * 10 + y * 40 + (x == 0 && y == 0 ? 1 : 0));
  for (bool cubic : {false, true}) {
    // Halving with or without the cubic flag gives the plain 2 x 2 mean.
    CubicResample8(&a, &a2, cubic);
    EXPECT_EQ(a2.Pixels8(0, 0), 25);  // (1 + 10 + 40 + 50) / 4 = 25.25
    EXPECT_EQ(a2.Pixels8(1, 1), 125);  // (100 + 110 + 140 + 150) / 4
  }
  // 2 -> 4 linear: values are taken at the end of each step.
  TLXBitmap b(2, 1, lx24RGB), b4(4, 1, lx24RGB);
  SetRowB(b, {10, 20});
  _ResampleEx(&b, &b4, rfBilinear);
  EXPECT_EQ(RowB(b4), (std::vector<int>{15, 20, 20, 20}));
  // 16 bits keep their precision.
  TLXBitmap w(2, 2, lx16g), w1(1, 1, lx16g);
  w.Pixels16(0, 0) = 1000;
  w.Pixels16(1, 0) = 1001;
  w.Pixels16(0, 1) = 1001;
  w.Pixels16(1, 1) = 1002;
  _ResampleEx(&w, &w1, rfBicubic);
  // The mean of 1000, 1001, 1001 and 1002 is exactly 1001, which an 8-bit path could not keep.
  EXPECT_EQ(w1.Pixels16(0, 0), 1001);
}

TEST(AreaScalers, OpaqueNeighbourColourWinsOverTransparentOne) {
  TLXBitmap src(2, 1, lx24RGB), alpha(2, 1, lx8g), dst(4, 2, lx24RGB), plain(4, 2, lx24RGB);
  src.Pixels24(0, 0) = TRGB{200, 0, 0};
  src.Pixels24(1, 0) = TRGB{0, 0, 200};
  alpha.Pixels8(0, 0) = 255;
  alpha.Pixels8(1, 0) = 0;
  // The transparent right pixel's colour is kept out of the mix, so the left half stays pure. The
  // plain resample averages both into {100, 0, 100}.
  _ResampleEx(&src, &dst, &alpha, nullptr, nullptr, {}, rfBilinear);
  _ResampleEx(&src, &plain, rfBilinear);
  EXPECT_EQ(dst.Pixels24(0, 0), (TRGB{200, 0, 0}));
  EXPECT_EQ(plain.Pixels24(0, 0), (TRGB{100, 0, 100}));
}

TEST(Projection, ThinLinesSurviveAnyReduction) {
  TLXBitmap b(40, 40, lx1g), w(40, 40, lx1g), c(40, 40, lx24RGB);
  // Bit 1 is light and bit 0 dark: b is light with a dark line on row 16, and w is the reverse.
  b.Fill(1);
  w.Fill(0);
  c.Fill(0xFFFFFF);
  for (int x = 0; x < 40; ++x) {
    b.SetPixels1(x, 16, false);
    w.SetPixels1(x, 16, true);
    c.Pixels24(x, 16) = TRGB{0, 0, 0};
  }
  // Row and column 0 of the destination cover only source row and column 0.
  for (int n : {7, 3, 2}) {
    TLXBitmap out(n, n, lx1g), outW(n, n, lx1g), outC(n, n, lx24RGB);
    // rfProjectBW keeps dark detail and rfProjectWB light detail; the colour image resampled with
    // rfProjectBW comes out as lx1g.
    _Resample1BitEx(&b, &out, rfProjectBW);
    _Resample1BitEx(&w, &outW, rfProjectWB);
    _ResampleEx(&c, &outC, rfProjectBW);
    ASSERT_EQ(outC.PixelFormat(), lx1g);
    int dark = 0, light = 0, darkC = 0;
    for (int y = 0; y < n; ++y)
      for (int x = 0; x < n; ++x) {
        dark += !out.Pixels1(x, y);
        light += outW.Pixels1(x, y);
        darkC += !outC.Pixels1(x, y);
      }
    // The whole line lands in one destination row.
    EXPECT_EQ(dark, n) << n;
    EXPECT_EQ(light, n) << n;
    EXPECT_EQ(darkC, n) << n;
  }
}

TEST(OneBitScalers, LinearBoxAndKernelForms) {
  TLXBitmap b(2, 1, lx1g), out(4, 1, lx24RGB);
  b.Fill(0);
  b.SetPixels1(1, 0, true);
  _Resample1BitEx(&b, &out, rfFastLinear);
  // Fast linear on bits treats them as 0 and 255 grey, so the midpoint truncates to 127 in every
  // channel.
  EXPECT_EQ(RowB(out), (std::vector<int>{0, 127, 255, 255}));
  EXPECT_EQ(out.Pixels24(1, 0), (TRGB{127, 127, 127}));

  TLXBitmap chk(4, 4, lx1g), red(2, 2, lx24RGB);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) chk.SetPixels1(x, y, (x + y) % 2 == 0);
  _Resample1BitEx(&chk, &red, rfBilinear);
  // 2 * 255 / 4 = 127.5 truncates to 127, and below 5 * 255 / 9 = 141.7 gives 141.
  EXPECT_EQ(red.Pixels24(0, 0).g, 127);  // rows 0..1, columns 0..1: 2 of 4 set
  EXPECT_EQ(red.Pixels24(1, 1).g, 141);  // rows 1..3, columns 1..3: 5 of 9 set

  // Kernel filters scale the bits as 0/255 grey.
  TLXBitmap g(4, 4, lx8g), gout(3, 5, lx8g), kout(3, 5, lx24RGB);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) g.Pixels8(x, y) = chk.Pixels1(x, y) ? 255 : 0;
  // The 1-bit kernel path must match the 8-bit grey resample exactly, channel by channel.
  ResampleGray8(&g, &gout, rfMitchell);
  _Resample1BitEx(&chk, &kout, rfMitchell);
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 3; ++x) ASSERT_EQ(kout.Pixels24(x, y), (TRGB{gout.Pixels8(x, y), gout.Pixels8(x, y), gout.Pixels8(x, y)}));
}

TEST(BitmapResample, ProportionalSizesAlphaAndFormats) {
  TLXBitmap b(40, 30, lx24RGB);
  b.Fill(0x336699);
  b.AlphaChannel()->Fill(100);
  b.DisplayFlag = 3;
  // Height -1 keeps the aspect ratio, 30 * 20 / 40 = 15. The alpha channel is scaled along, and
  // DisplayFlag is kept.
  b.Resample(20, -1, rfLanczos3);
  EXPECT_EQ(b.Width(), 20);
  EXPECT_EQ(b.Height(), 15);
  // A uniform colour stays exact through Lanczos.
  EXPECT_EQ(PackRGB(b.Pixels24(7, 7)), PackRGB(ColorToRGB(0x336699)));
  ASSERT_TRUE(b.HasAlphaChannel());
  EXPECT_EQ(b.AlphaChannel()->Width(), 20);
  EXPECT_EQ(b.AlphaChannel()->Pixels8(3, 3), 100);
  EXPECT_EQ(b.DisplayFlag, 3);
  b.ResampleBy(0.5, rfNone);
  EXPECT_EQ(b.Width(), 10);
  EXPECT_EQ(b.Height(), 8);  // round(7.5) = 8

  TLXBitmap bw(16, 16, lx1g);
  bw.Fill(1);
  bw.Resample(8, 8, rfTriangle);
  // A non-projection filter turns 1-bit into 24-bit, while a projection filter keeps 1-bit.
  EXPECT_EQ(bw.PixelFormat(), lx24RGB);
  TLXBitmap bw2(16, 16, lx1g);
  bw2.Fill(1);
  bw2.Resample(8, 8, rfProjectBW);
  EXPECT_EQ(bw2.PixelFormat(), lx1g);
}

TEST(ResampleProgress, KernelPassesReachTheEnd) {
  TLXBitmap src(30, 20, lx24RGB), dst(10, 10, lx24RGB);
  src.Fill(0);
  std::vector<int> seen;
  // Progress is the only callback, given to _ResampleEx with the bell filter.
  _ResampleEx(&src, &dst, nullptr, nullptr, nullptr, [&](void*, int p) { seen.push_back(p); }, rfBell);
  ASSERT_FALSE(seen.empty());
  EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
  EXPECT_EQ(seen.back(), 98);  // trunc((20 + 10) * 100 / 30.5)
}

TEST(FastLinear, MeansMatchAStraightforwardReduction) {
  // Reduction in both axes: each output is the integer mean of the source
  // rows' integer means (columns idx..last, rows round(j/sy)..round((j+1)/sy)).
  TLXBitmap src(23, 17, lx24RGB), dst(7, 5, lx24RGB);
  for (int y = 0; y < 17; ++y)
    for (int x = 0; x < 69; ++x) src.Scanline(y)[x] = uint8_t((x * 37 + y * 91) % 256);
  FastLinearResample(&src, &dst);
  const double sx = 7.0 / 23, sy = 5.0 / 17;
  for (int j = 0; j < 5; ++j)
    for (int i = 0; i < 7; ++i)
      for (int c = 0; c < 3; ++c) {
        // The upper column bound gets a tiny nudge before rounding, and the bounds include both
        // ends.
        const int a = int(std::nearbyint(i / sx)), b = int(std::nearbyint(std::min(i + 1, 6) / sx + 1e-10));
        const int r1 = int(std::nearbyint(j / sy)), r2 = int(std::nearbyint(std::min(j + 1, 4) / sy));
        int sum = 0;
        for (int r = r1; r <= r2; ++r) {
          int s = 0;
          for (int x = a; x <= b; ++x) s += src.Scanline(r)[3 * x + c];
          // Each row's integer mean is truncated before the rows are averaged, as
          // FastLinearResample does.
          sum += s / (b - a + 1);
        }
        ASSERT_EQ(dst.Scanline(j)[3 * i + c], sum / (r2 - r1 + 1)) << i << "," << j << "," << c;
      }
}
