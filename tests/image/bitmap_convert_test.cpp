// Pixel-format conversion: every cell of the table against the per-pixel
// rules, the exact figures of the rules, bilevel methods and format choice.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "core/settings.h"
#include "image/bitmap.h"

using namespace lx;

namespace {

// There are ten formats, and every ordered pair is converted; lx1g is used only as a source.
const TLXPixelFormat kAll[] = {lx1g, lx8p, lx8g, lx16g, lx24RGB, lx32f, lxCMYK, lxRGB48, lxCIELab, lx32RGB};

TRGB Colour(int i) {
  // The multipliers spread an index over distinct channel values, wrapped by & 255; for example, i
  // = 0 gives (11, 3, 200) and i = 1 gives (48, 94, 253).
  return TRGB{uint8_t((i * 37 + 11) & 255), uint8_t((i * 91 + 3) & 255), uint8_t((i * 53 + 200) & 255)};
}

// A 37 x 5 image in format f with varied colours (64 distinct at most).
void MakeSource(TLXBitmap& b, TLXPixelFormat f) {
  ASSERT_TRUE(b.Allocate(37, 5, f));
  // The palette format holds the 64 colours as entries and stores indices in its pixels; every
  // other format gets each colour written directly.
  if (f == lx8p)
    for (int i = 0; i < 64; ++i) b.SetPaletteEntry(i, Colour(i));
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 37; ++x) {
      // The index is (x*7 + y*13) % 64; for example, x = 1 and y = 1 give 20, so neighbouring
      // pixels differ.
      int i = (x * 7 + y * 13) % 64;
      if (f == lx8p) b.Pixels8(x, y) = uint8_t(i);
      else b.SetPixelRGB(x, y, PackRGB(Colour(i)));
    }
}

// What a pixel of colour c reads back as after being stored in format f.
TRGB ThroughFormat(TRGB c, TLXPixelFormat f) {
  // An lx8p target is expected to hold the at most 64 source colours exactly, so this case skips
  // the 1x1 round trip.
  if (f == lx8p) return c;
  TLXBitmap one(1, 1, f);
  one.SetPixelRGB(0, 0, PackRGB(c));
  return one.GetPixelRGB(0, 0);
}

int Diff(TRGB a, TRGB b) {
  return std::max({std::abs(a.r - b.r), std::abs(a.g - b.g), std::abs(a.b - b.b)});
}

}  // namespace

TEST(BitmapConvert, EveryCellMatchesThePerPixelRule) {
  for (TLXPixelFormat from : kAll)
    for (TLXPixelFormat to : kAll) {
      if (to == lx1g) continue;  // bilevel: see the dedicated tests
      TLXBitmap src;
      MakeSource(src, from);
      TLXBitmap dst;
      dst.Assign(src);
      dst.SetPixelFormat(to);
      ASSERT_EQ(dst.PixelFormat(), to) << int(from) << "->" << int(to);
      ASSERT_EQ(dst.Width(), 37);
      ASSERT_EQ(dst.Height(), 5);
      // Grey targets use the table's own luminance weights, close to GreyWeights.
      const bool greyTarget = to == lx8g || to == lx16g || to == lx32f;
      // The tolerance is 3 for grey targets, 2 when CIELab is on either side, and exact matching
      // for everything else.
      const int tol = greyTarget ? 3 : (to == lxCIELab || from == lxCIELab) ? 2 : 0;
      for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 37; ++x) {
          // A same-format conversion must reproduce the source itself; any other conversion must
          // match a single pixel stored in the target format.
          TRGB want = from == to ? src.GetPixelRGB(x, y) : ThroughFormat(src.GetPixelRGB(x, y), to);
          ASSERT_LE(Diff(dst.GetPixelRGB(x, y), want), tol)
              << int(from) << "->" << int(to) << " at " << x << "," << y;
        }
    }
}

TEST(BitmapConvert, ExactFiguresOfTheRules) {
  struct Case {
    TLXPixelFormat from;
    uint32_t packed;  // source colour (or grey) written with SetPixelRGB
    TLXPixelFormat to;
    std::vector<uint8_t> bytes;  // expected bytes of pixel 0
  };
  // 0x1E140A gives lx8g 21, which fits (30*212 + 20*713 + 10*75) div 1000 = 21370 div 1000. The
  // lx16g value 5492 is 0x1574, stored low byte first. RGB48 repeats each byte, which is v*257.
  const Case cases[] = {
      {lx24RGB, 0x1E140A, lx8g, {21}},                          // R 30, G 20, B 10
      {lx24RGB, 0xFFFFFF, lxCMYK, {255, 255, 255, 255}},
      {lx24RGB, 0x000000, lxCMYK, {255, 255, 255, 0}},
      {lx24RGB, 0x804020, lxCMYK, {255, 127, 63, 128}},        // C = R*255 div K ...
      {lx24RGB, 0x1E140A, lx16g, {0x74, 0x15}},                // (30*54484+20*183241+10*19275) div 1000 = 5492
      {lx24RGB, 0x1E140A, lxRGB48, {0x1E, 0x1E, 0x14, 0x14, 0x0A, 0x0A}},
      {lx24RGB, 0xFFFFFF, lxCIELab, {255, 0, 0}},
      {lx24RGB, 0x000000, lxCIELab, {0, 0, 0}},
      {lx24RGB, 0x1E140A, lx32RGB, {10, 20, 30, 255}},
      {lx8g, 0xC8C8C8, lx16g, {0xC8, 0xC8}},                   // 200 * 257
  };
  for (const Case& c : cases) {
    // Each case uses a 1x1 bitmap, so pixel 0 starts at Scanline(0).
    TLXBitmap b(1, 1, c.from);
    b.SetPixelRGB(0, 0, c.packed);
    b.SetPixelFormat(c.to);
    const uint8_t* p = b.Scanline(0);
    for (size_t i = 0; i < c.bytes.size(); ++i)
      EXPECT_EQ(p[i], c.bytes[i]) << int(c.from) << "->" << int(c.to) << " byte " << i;
  }
}

TEST(BitmapConvert, FloatAndWordRounding) {
  TLXBitmap f(3, 1, lx32f);
  f.Pixels32f(0, 0) = 0.5f;   // 127.5 -> 128 (ties to even)
  f.Pixels32f(1, 0) = 1.5f;   // out of range: clamped
  f.Pixels32f(2, 0) = -0.2f;
  TLXBitmap g;
  g.Assign(f);
  g.SetPixelFormat(lx8g);
  EXPECT_EQ(g.Pixels8(0, 0), 128);
  EXPECT_EQ(g.Pixels8(1, 0), 255);
  EXPECT_EQ(g.Pixels8(2, 0), 0);
  f.SetPixelFormat(lx16g);
  EXPECT_EQ(f.Pixels16(0, 0), 32768);  // 32767.5 -> even

  TLXBitmap w(1, 1, lx16g);
  // 0x12FF becomes 0x12, the high byte, although 0x12FF / 257 is about 18.99 and would round to
  // 0x13.
  w.Pixels16(0, 0) = 0x12FF;
  w.SetPixelFormat(lx8g);
  EXPECT_EQ(w.Pixels8(0, 0), 0x12);

  TLXBitmap rgb48(1, 1, lxRGB48);
  rgb48.Pixels48(0, 0) = TRGB48{1000, 2000, 3000};
  rgb48.SetPixelFormat(lx16g);
  // (1000*212 + 2000*713 + 3000*75) / 1000 = 1863000 / 1000 = 1863.
  EXPECT_EQ(rgb48.Pixels16(0, 0), (1000 * 212 + 2000 * 713 + 3000 * 75) / 1000);
}

TEST(BitmapConvert, DisplayRangeStretch) {
  for (TLXPixelFormat f : {lx8g, lx16g}) {
    TLXBitmap b(4, 1, f);
    const int v[4] = {100, 150, 200, 250};
    for (int x = 0; x < 4; ++x)
      if (f == lx8g) b.Pixels8(x, 0) = uint8_t(v[x]); else b.Pixels16(x, 0) = uint16_t(v[x]);
    // The range 100..200 is stretched to 0..255: 150 gives 50*255/100 = 127.5, which becomes 128,
    // and 250 clamps to 255. After conversion both range fields read 0.
    b.DisplayRangeMin = 100;
    b.DisplayRangeMax = 200;
    b.SetPixelFormat(lx24RGB);
    EXPECT_EQ(b.Pixels24(0, 0).g, 0);
    EXPECT_EQ(b.Pixels24(1, 0).g, 128);
    EXPECT_EQ(b.Pixels24(2, 0).g, 255);
    EXPECT_EQ(b.Pixels24(3, 0).g, 255);
    EXPECT_EQ(b.DisplayRangeMin, 0);
    EXPECT_EQ(b.DisplayRangeMax, 0);
  }
}

TEST(BitmapConvert, PaletteTargets) {
  // A bilevel source gets a 256-entry palette with black at 0 and white at 1, and each bit becomes
  // that index.
  TLXBitmap one(9, 1, lx1g);
  one.SetPixels1(3, 0, true);
  one.SetPixelFormat(lx8p);
  EXPECT_EQ(one.PaletteLength(), 256);
  EXPECT_EQ(one.GetPaletteEntry(0), (TRGB{0, 0, 0}));
  EXPECT_EQ(one.GetPaletteEntry(1), (TRGB{255, 255, 255}));
  EXPECT_EQ(one.Pixels8(3, 0), 1);
  EXPECT_EQ(one.Pixels8(4, 0), 0);

  // A grey source keeps its byte as the index into a grey ramp palette, so 77 stays 77 and maps to
  // (77, 77, 77).
  TLXBitmap g(2, 1, lx8g);
  g.Pixels8(1, 0) = 77;
  g.SetPixelFormat(lx8p);
  EXPECT_EQ(g.Pixels8(1, 0), 77);
  EXPECT_EQ(g.GetPaletteEntry(77), (TRGB{77, 77, 77}));
}

TEST(BitmapConvert, BilevelThresholdAtMeanGrey) {
  // Left half dark (40), right half light (200): mean grey 120.
  TLXBitmap b(8, 2, lx8g);
  // Each row averages (4*40 + 120 + 3*200) / 8 = 110, and the test expects x = 4, at 120, to come
  // out white together with the 200s.
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 8; ++x) b.Pixels8(x, y) = x < 4 ? 40 : x == 4 ? 120 : 200;
  b.SetPixelFormat(lx1g);
  for (int x = 0; x < 8; ++x) EXPECT_EQ(b.Pixels1(x, 0), x >= 4) << x;
}

TEST(BitmapConvert, BilevelOrderedDither) {
  // Grey 128: white where the matrix entry is below 32, i.e. half of the cells.
  TLXBitmap b(16, 16, lx24RGB);
  b.Fill(0x808080);
  // 0x808080 is grey 128, and 128 div 4 = 32, so cells whose matrix entry is below 32 turn white:
  // half of 256 cells is 128.
  b.SetBilevelMethod(0);
  b.SetPixelFormat(lx1g);
  int white = 0;
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) white += b.Pixels1(x, y);
  EXPECT_EQ(white, 128);
  EXPECT_TRUE(b.Pixels1(0, 0));   // M[0][0] = 0
  EXPECT_FALSE(b.Pixels1(0, 1));  // M[0][1] = 32, not below 32

  // Grey 100 (100 div 4 = 25): the first index is x.
  TLXBitmap c(8, 8, lx8g);
  c.Fill(100);
  c.SetBilevelMethod(0);
  c.SetPixelFormat(lx1g);
  // This pair only agrees with M[x][y], because the matrix is not symmetric at these cells.
  EXPECT_TRUE(c.Pixels1(1, 3));   // M[1][3] = 24
  EXPECT_FALSE(c.Pixels1(3, 1));  // M[3][1] = 28
}

TEST(BitmapConvert, EnsurePixelFormat) {
  TLXBitmap g16(2, 2, lx16g);
  // lx16g with {lx24RGB, lx8g} becomes lx8g, while CIELab with the same list becomes lx24RGB.
  EXPECT_TRUE(g16.EnsurePixelFormat({lx24RGB, lx8g}, true));
  EXPECT_EQ(g16.PixelFormat(), lx8g);

  TLXBitmap lab(2, 2, lxCIELab);
  EXPECT_TRUE(lab.EnsurePixelFormat({lx24RGB, lx8g}, true));
  EXPECT_EQ(lab.PixelFormat(), lx24RGB);

  TLXBitmap any(2, 2, lxCMYK);
  // An empty list accepts the current format, so CMYK is left as it is.
  EXPECT_TRUE(any.EnsurePixelFormat({}, true));
  EXPECT_EQ(any.PixelFormat(), lxCMYK);

  TLXBitmap no(2, 2, lx32f);
  // With false, nothing is converted: the call fails and lx32f stays.
  EXPECT_FALSE(no.EnsurePixelFormat({lx1g}, false));
  EXPECT_EQ(no.PixelFormat(), lx32f);
  // Not in the preference list: the highest allowed format wins.
  EXPECT_TRUE(no.EnsurePixelFormat({lx1g, lx8p}, true));
  EXPECT_EQ(no.PixelFormat(), lx8p);
}

TEST(BitmapConvert, IsGrayScale) {
  TLXBitmap b(3, 1, lx24RGB);
  b.Fill(0x404040);
  EXPECT_TRUE(b.IsGrayScale());
  // A single channel one step off makes the bitmap no longer grey.
  b.SetPixelRGB(2, 0, 0x404041);
  EXPECT_FALSE(b.IsGrayScale());
  TLXBitmap p(1, 1, lx8p);
  // A fresh lx8p bitmap counts as grey; setting palette entry 9 to a non-grey colour makes it not
  // grey.
  EXPECT_TRUE(p.IsGrayScale());
  p.SetPaletteEntry(9, TRGB{1, 2, 3});
  EXPECT_FALSE(p.IsGrayScale());
  EXPECT_TRUE(TLXBitmap(1, 1, lx16g).IsGrayScale());
}

TEST(BitmapConvert, AlphaSurvivesConversion) {
  TLXBitmap b(4, 4, lx24RGB);
  // SetAlpha creates the alpha channel, and the conversion to lxRGB48 keeps both its values and
  // its 4-pixel width.
  b.SetAlpha(1, 1, 7);
  b.SetPixelFormat(lxRGB48);
  ASSERT_TRUE(b.HasAlphaChannel());
  EXPECT_EQ(b.GetAlpha(1, 1), 7);
  EXPECT_EQ(b.AlphaChannelIfPresent()->Width(), 4);
}
