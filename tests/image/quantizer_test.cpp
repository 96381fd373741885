// TLXQuantizer: palette rules and the quality of both quantisers.
#include <gtest/gtest.h>

#include <cmath>

#include "core/quantizer.h"
#include "core/settings.h"
#include "image/bitmap.h"

using namespace lx;

namespace {

// A smooth colour field: many distinct colours.
void Gradient(TLXBitmap& b, int w, int h) {
  // A failed ASSERT only returns from this helper, and the calling test goes on.
  ASSERT_TRUE(b.Allocate(w, h, lx24RGB));
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      b.Pixels24(x, y) = TRGB{uint8_t(x * 255 / (w - 1)), uint8_t(y * 255 / (h - 1)), uint8_t((x + y) * 127 / (w + h))};
}

double MeanError(TLXBitmap& orig, TLXBitmap& mapped) {
  double e = 0;
  for (int y = 0; y < orig.Height(); ++y)
    for (int x = 0; x < orig.Width(); ++x) {
      TRGB a = orig.GetPixelRGB(x, y), b = mapped.GetPixelRGB(x, y);
      e += std::abs(a.r - b.r) + std::abs(a.g - b.g) + std::abs(a.b - b.b);
    }
  // The sum covers three channels per pixel, so the result is the mean absolute error per channel.
  return e / (3.0 * orig.Width() * orig.Height());
}

}  // namespace

TEST(Quantizer, FewColoursExactlyInOrderOfFirstAppearance) {
  TLXBitmap b(5, 2, lx24RGB);
  const TRGB seq[] = {{1, 2, 3}, {9, 9, 9}, {1, 2, 3}, {200, 0, 7}, {9, 9, 9}};
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 5; ++x) b.Pixels24(x, y) = seq[(x + y * 5) % 5];
  TLXQuantizer q(b, 3);
  ASSERT_EQ(q.ColorCount(), 3);
  EXPECT_TRUE(q.IsExact());
  EXPECT_EQ(q.Palette()[0], (TRGB{1, 2, 3}));
  EXPECT_EQ(q.Palette()[1], (TRGB{9, 9, 9}));
  EXPECT_EQ(q.Palette()[2], (TRGB{200, 0, 7}));
  EXPECT_EQ(q.MapColor(TRGB{200, 0, 7}), 2);

  b.SetPaletteUsed(3);
  // SetPaletteUsed sets how many entries the conversion to lx8p may build. Pixel (3, 0) is seq[3],
  // the third colour found.
  b.SetPixelFormat(lx8p);
  EXPECT_EQ(b.Pixels8(3, 0), 2);
  EXPECT_EQ(b.GetPixelRGB(3, 0), (TRGB{200, 0, 7}));
}

TEST(Quantizer, GreyRampAndPaletteSource) {
  TLXBitmap b(2, 2, lx24RGB);
  // With the third argument true, the palette is a grey ramp whatever the image holds: entry i is
  // 16 * i.
  TLXQuantizer g(b, 16, true);
  ASSERT_EQ(g.ColorCount(), 16);
  EXPECT_EQ(g.Palette()[1], (TRGB{16, 16, 16}));
  EXPECT_EQ(g.Palette()[15], (TRGB{240, 240, 240}));
  EXPECT_TRUE(g.IsGrey());

  TLXBitmap p(2, 2, lx8p);
  p.SetPaletteEntry(5, TRGB{5, 6, 7});
  // A palette image hands its 256 entries to the quantizer as they stand.
  TLXQuantizer q(p, 256);
  EXPECT_EQ(q.ColorCount(), 256);
  EXPECT_EQ(q.Palette()[5], (TRGB{5, 6, 7}));
}

TEST(Quantizer, SamplingFactorRule) {
  EXPECT_EQ(TLXQuantizer::SamplingFactor(1999, -1), 1);
  EXPECT_EQ(TLXQuantizer::SamplingFactor(100000, -1), 11);  // round(1274000 / 148000 + 2) = round(10.6)
  EXPECT_EQ(TLXQuantizer::SamplingFactor(12000000, -1), 30);
  // With an explicit second argument, the factor falls from 30 at 0 to 1 at 100. With -1 it comes
  // from the pixel count instead: 1 below 2000 pixels and 30 at twelve million.
  EXPECT_EQ(TLXQuantizer::SamplingFactor(5000, 100), 1);
  EXPECT_EQ(TLXQuantizer::SamplingFactor(5000, 0), 30);
  EXPECT_EQ(TLXQuantizer::SamplingFactor(5000, 50), 15);  // trunc(14.5) + 1
}

TEST(Quantizer, BothMethodsGiveFewColoursAndCloseMatches) {
  TLXBitmap src;
  Gradient(src, 160, 120);
  struct Case {
    int colours, method;
    double maxError;
  } cases[] = {{16, -1, 14.0}, {64, 1, 8.0}, {256, -1, 6.0}, {200, 0, 6.0}};
  auto& s = LXGlobalSettings();
  for (const Case& c : cases) {
    s.QuantizerMethod = c.method;
    TLXBitmap b;
    b.Assign(src);
    b.SetPaletteUsed(c.colours);
    b.SetPixelFormat(lx8p);
    ASSERT_EQ(b.PixelFormat(), lx8p);
    int maxIndex = 0;
    for (int y = 0; y < b.Height(); ++y)
      for (int x = 0; x < b.Width(); ++x) maxIndex = std::max<int>(maxIndex, b.Pixels8(x, y));
    // No pixel may use an index at or beyond the requested palette size.
    EXPECT_LT(maxIndex, c.colours);
    EXPECT_LT(MeanError(src, b), c.maxError) << c.colours << " colours, method " << c.method;
  }
  // QuantizerMethod is global, so the default -1 is restored.
  s.QuantizerMethod = -1;
}
