// Flip, rotation, resizing, soft shadow, cropping and canvas extension.
#include <gtest/gtest.h>

#include <cmath>

#include "core/rounding.h"
#include "core/settings.h"
#include "image/bitmap.h"
#include "proc/geometry.h"
#include "proc/effect_test_util.h"

using namespace lx;
using namespace fxtest;

namespace {

/// Pixel value comparable across formats: the raw bits of the pixel.
uint64_t Raw(TLXBitmap& b, int x, int y) {
  // A 1-bit pixel is read as its single bit. Any other pixel packs its BitCount/8 bytes into one
  // integer in memory order, so two values are equal only when every byte matches. For example,
  // 24-bit bytes 10, 20, 30 give 0x0A141E.
  if (b.BitCount() == 1) return b.Pixels1(x, y);
  const int n = b.BitCount() / 8;
  uint64_t v = 0;
  const uint8_t* p = b.Scanline(y) + int64_t(x) * n;
  for (int i = 0; i < n; ++i) v = (v << 8) | p[i];
  return v;
}

}  // namespace

// dir 0 mirrors left to right and dir 1 mirrors top to bottom. Alpha encodes each position as x ×
// 16 + y (at most 196) so that it can be traced after the flip.
TEST(EffectFlip, MirrorsEveryFormatAndTheAlpha) {
  for (TLXPixelFormat f : {lx1g, lx8g, lx24RGB, lxRGB48, lx32RGB})
    for (int dir : {0, 1}) {
      TLXBitmap img, src;
      RandomImage(img, 13, 5, 3, f);
      RandomImage(src, 13, 5, 3, f);
      TLXBitmap* a = img.AlphaChannel();
      for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 13; ++x) a->Pixels8(x, y) = uint8_t(x * 16 + y);
      ASSERT_TRUE(LXFlip(img, dir));
      for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 13; ++x) {
          const int sx = dir == 0 ? 12 - x : x, sy = dir == 1 ? 4 - y : y;
          ASSERT_EQ(Raw(img, x, y), Raw(src, sx, sy)) << int(f) << " dir " << dir;
          ASSERT_EQ(img.AlphaChannel()->Pixels8(x, y), uint8_t(sx * 16 + sy));
        }
    }
  TLXBitmap img(2, 2, lx24RGB);
  // Direction 2 is outside 0..1 and must be refused.
  EXPECT_FALSE(LXFlip(img, 2));
}

TEST(EffectRotate, QuarterTurnsMovePixelsExactly) {
  // (angle, antialias): the plain and the shear paths both turn exactly.
  const std::pair<double, int> cases[] = {{90, 0}, {-270, 0}, {270, 0}, {-90, 0}, {180, 0}, {-180, 0}, {450, 0},
                                          {90, 1}, {-90, 1}, {180, 1}, {90, 2}};
  for (TLXPixelFormat f : {lx1g, lx8p, lx24RGB, lxRGB48})
    for (auto [angle, aa] : cases) {
      TLXBitmap img, src;
      RandomImage(img, 7, 4, 11, f);
      RandomImage(src, 7, 4, 11, f);
      TLXBitmap* a = img.AlphaChannel();
      for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 7; ++x) a->Pixels8(x, y) = uint8_t(x * 16 + y);
      ASSERT_TRUE(LXRotate(img, angle, aa, 0x00FF00));
      const int w = 7, h = 4;
      // fmod keeps the sign, so -90 gives -1 and becomes 3 on the next line. An angle of 450 gives
      // fmod(5, 4) = 1, and -270 gives -3, which becomes 1.
      int q = int(std::fmod(angle / 90, 4));
      if (q < 0) q += 4;
      ASSERT_EQ(img.Width(), q % 2 ? h : w);
      ASSERT_EQ(img.PixelFormat(), f);
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
          int dx = x, dy = y;
          // On a quarter turn counter-clockwise, source (x, y) lands at (y, w-1-x). With w = 7,
          // the pixel at (0, 0) goes to (0, 6) in the 4-wide result.
          if (q == 1) dx = y, dy = w - 1 - x;          // counter-clockwise
          if (q == 3) dx = h - 1 - y, dy = x;          // clockwise
          if (q == 2) dx = w - 1 - x, dy = h - 1 - y;
          ASSERT_EQ(Raw(img, dx, dy), Raw(src, x, y)) << int(f) << " angle " << angle << " aa " << aa;
          ASSERT_EQ(img.AlphaChannel()->Pixels8(dx, dy), uint8_t(x * 16 + y));
        }
      if (f == lx8p) {
        // A paletted image must keep its palette after turning.
        EXPECT_EQ(img.Palette(), src.Palette());
      }
    }
}

TEST(EffectRotate, PlainRotationFollowsTheFormulaAtEveryPixel) {
  for (double angle : {30.0, -12.5, 100.0}) {
    TLXBitmap img, src;
    RandomImage(img, 23, 14, 5);
    RandomImage(src, 23, 14, 5);
    ASSERT_TRUE(LXRotate(img, angle, 0, 0x0000FF));  // red background
    const double t = angle * M_PI / 180;
    const int w = 23, h = 14;
    // The result is the rounded bounding box of the turned image. At 30°, 23 x 14 gives W =
    // Round(19.92 + 7) = 27 and H = Round(11.5 + 12.12) = 24.
    const int W = int(Round(std::fabs(std::cos(t)) * w + std::fabs(std::sin(t)) * h));
    const int H = int(Round(std::fabs(std::sin(t)) * w + std::fabs(std::cos(t)) * h));
    ASSERT_EQ(img.Width(), W);
    ASSERT_EQ(img.Height(), H);
    const double cx = (w - 1) / 2.0, cy = (h - 1) / 2.0, cx2 = (W - 1) / 2.0, cy2 = (H - 1) / 2.0;
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) {
        // Each output pixel maps back around the two centres to the nearest source pixel. Anything
        // outside the source shows the background.
        const int64_t sx = Round(cx + (x - cx2) * std::cos(t) - (y - cy2) * std::sin(t));
        const int64_t sy = Round(cy + (x - cx2) * std::sin(t) + (y - cy2) * std::cos(t));
        const TRGB want = sx >= 0 && sx < w && sy >= 0 && sy < h ? src.Pixels24(int(sx), int(sy)) : TRGB{0, 0, 255};
        ASSERT_EQ(img.Pixels24(x, y), want) << angle << " at " << x << "," << y;
      }
    EXPECT_EQ(img.Pixels24(0, 0), (TRGB{0, 0, 255}));  // a corner shows the background
  }
}

TEST(EffectRotate, ShearRotationHasThePartSizesAndKeepsTheCentre) {
  TLXBitmap img(40, 30, lx24RGB);
  img.Fill(0xFFFFFF);
  ASSERT_TRUE(LXRotate(img, 30, 1, 0x000000));
  const double t = std::tan(15 * M_PI / 180), s = 0.5;
  // The expected sizes are built from tan of half the angle and sin of the angle. For 30° on 40 x
  // 30, o = Round(30 × 0.268 + 41) = Round(49.04) = 49.
  const int64_t o = Round(30 * t + 40 + 1), l = Round((o - 40) * s), u = Round(s * o + 30 + 1);
  const int64_t v = Round(t * (u - 30 - l)), H = Round(double(u - 2 * l)), W = Round(t * H + o + 1 - 2.0 * v);
  EXPECT_EQ(img.Width(), W);
  EXPECT_EQ(img.Height(), H);
  // The centre must stay white while the corner shows the black background.
  EXPECT_EQ(img.Pixels24(int(W / 2), int(H / 2)), (TRGB{255, 255, 255}));
  EXPECT_EQ(img.Pixels24(0, 0), (TRGB{0, 0, 0}));
  // Edges are blended: some pixels lie between background and white.
  int between = 0;
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      const int g = img.Pixels24(x, y).g;
      between += g > 0 && g < 255;
    }
  EXPECT_GT(between, 20);
  // A white 1-bit image on a white background stays white; on black it gets black corners.
  TLXBitmap bits(16, 16, lx1g);
  bits.Fill(1);
  ASSERT_TRUE(LXRotate(bits, 20, 1, 0xFFFFFF));
  EXPECT_TRUE(bits.Pixels1(0, 0));
  bits.Fill(1);
  // With 0x00FFFF as background the corner bit is expected to be clear.
  ASSERT_TRUE(LXRotate(bits, 20, 1, 0x00FFFF));
  EXPECT_FALSE(bits.Pixels1(0, 0));
}

TEST(EffectRotate, BadAnglesAreRefusedAndZeroChangesNothing) {
  TLXBitmap img, copy;
  RandomImage(img, 5, 4, 1);
  RandomImage(copy, 5, 4, 1);
  EXPECT_FALSE(LXRotate(img, NAN, 1, 0));
  // Non-finite angles are refused, while an angle of 0 succeeds without changing anything.
  EXPECT_FALSE(LXRotate(img, INFINITY, 0, 0));
  EXPECT_TRUE(LXRotate(img, 0, 1, 0));
  EXPECT_EQ(Bytes(img), Bytes(copy));
  auto& s = LXGlobalSettings();
  const int64_t old = s.MaxImagePixels;
  // A 45° turn of 5 x 4 needs more than 20 pixels, so the limit makes it fail and the image is
  // left untouched. The EXPECT does not abort, so the old limit is always restored.
  s.MaxImagePixels = 20;
  EXPECT_FALSE(LXRotate(img, 45, 0, 0));  // the larger result is not allowed
  s.MaxImagePixels = old;
  EXPECT_EQ(Bytes(img), Bytes(copy));
}

TEST(EffectRotate, SameBytesWhateverTheThreadCount) {
  // Modes 0, 1 and 2 each take their own path; each must give the same bytes for 1 and for 4
  // threads, and also from file storage.
  for (int aa : {0, 1, 2}) {
    TLXBitmap one, four;
    RandomImage(one, 150, 97, 4);
    RandomImage(four, 150, 97, 4);
    WithThreads(1, [&] { ASSERT_TRUE(LXRotate(one, 17.25, aa, 0x123456)); });
    WithThreads(4, [&] { ASSERT_TRUE(LXRotate(four, 17.25, aa, 0x123456)); });
    ASSERT_EQ(one.Width(), four.Width());
    ASSERT_EQ(Bytes(one), Bytes(four)) << aa;
    // Kept in a temporary file, the image turns the same way.
    TLXBitmap mem, file;
    RandomImage(mem, 150, 97, 4);
    file.SetMinFileSize(0);
    file.Assign(mem);
    ASSERT_EQ(file.Location(), lxFile);
    ASSERT_TRUE(LXRotate(file, 17.25, aa, 0x123456));
    ASSERT_EQ(Bytes(file), Bytes(one)) << aa << " (file storage)";
  }
}

// ---------------------------------------------------------------------------

TEST(EffectResize, TargetSizes) {
  struct Case { int64_t w, h, nw, nh; bool keep; int64_t ew, eh; };
  // -1 derives that side from the aspect ratio; for example, 200 x 100 at height 50 gives width
  // 100. 0 keeps the original side, and other negatives are used as their absolute value. With
  // keep set, the result fits inside the box. A 3-wide image at height 1 would get width 0.003,
  // which is raised to 1.
  const Case cases[] = {
      {200, 100, -1, 50, false, 100, 50}, {200, 100, 50, -1, false, 50, 25},   {200, 100, 0, 30, false, 200, 30},
      {200, 100, -30, -20, false, 30, 20}, {200, 100, 100, 100, true, 100, 50}, {3, 1000, -1, 1, false, 1, 1},
      {100000, 100000, 100000, -1, false, 100000, 100000},  // no 32-bit overflow on the way
  };
  for (const Case& c : cases) {
    int64_t w = 0, h = 0;
    ASSERT_TRUE(LXResizeTarget(c.w, c.h, c.nw, c.nh, c.keep, w, h));
    EXPECT_EQ(w, c.ew) << c.nw << "x" << c.nh;
    EXPECT_EQ(h, c.eh) << c.nw << "x" << c.nh;
  }
  int64_t w, h;
  // Both sides set to -1 leave nothing to derive from, so the call must be refused.
  EXPECT_FALSE(LXResizeTarget(10, 10, -1, -1, false, w, h));
}

TEST(EffectResize, ResamplesWithAlphaAndRefusesHugeSizes) {
  TLXBitmap img;
  RandomImage(img, 200, 100, 2);
  img.AlphaChannel()->Fill(128);
  // After resampling, a uniform alpha of 128 must stay 128, and the alpha plane must take the new
  // width.
  ASSERT_TRUE(LXResizeImage(img, -1, 50, false, rfTriangle));
  EXPECT_EQ(img.Width(), 100);
  EXPECT_EQ(img.Height(), 50);
  ASSERT_TRUE(img.HasAlphaChannel());
  EXPECT_EQ(img.AlphaChannel()->Width(), 100);
  EXPECT_EQ(img.AlphaChannel()->Pixels8(40, 20), 128);
  TLXBitmap bits(16, 16, lx1g);
  ASSERT_TRUE(LXResizeImage(bits, 8, 8, false, rfLanczos3));
  // A 1-bit source is expected to come back as 24-bit after resampling.
  EXPECT_EQ(bits.PixelFormat(), lx24RGB);
  const auto before = Bytes(img);
  // An oversized target and an underivable one are refused, leaving size and bytes as they were.
  EXPECT_FALSE(LXResizeImage(img, 2000000000, 2000000000, false, rfTriangle));
  EXPECT_FALSE(LXResizeImage(img, -1, -1, false, rfTriangle));
  EXPECT_EQ(img.Width(), 100);
  EXPECT_EQ(Bytes(img), before);
}

// ---------------------------------------------------------------------------

TEST(EffectCrop, EdgeCases) {
  TLXBitmap img, src;
  RandomImage(img, 10, 8, 6);
  RandomImage(src, 10, 8, 6);
  // The corner coordinates are inclusive, so 0..9 by 0..7 is the whole 10 x 8 image.
  ASSERT_TRUE(LXCrop(img, 0, 0, 9, 7));  // the whole image: nothing
  ASSERT_TRUE(LXCrop(img, 5, 5, 4, 6));  // x2 < x1: nothing
  EXPECT_EQ(Bytes(img), Bytes(src));
  EXPECT_FALSE(LXCrop(img, 20, 20, 30, 30));  // entirely outside
  EXPECT_EQ(img.Width(), 10);
  // The corners are cut to the image first: 7..9 by 6..7 leaves 3 x 2.
  ASSERT_TRUE(LXCrop(img, 7, 6, 14, 20));  // cut at the image's edge
  ASSERT_EQ(img.Width(), 3);
  ASSERT_EQ(img.Height(), 2);
  EXPECT_EQ(img.Pixels24(0, 0), src.Pixels24(7, 6));
  EXPECT_EQ(img.Pixels24(2, 1), src.Pixels24(9, 7));
  // Source (8, 7) is pixel (1, 1) of the 3 x 2 image cut out at (7, 6).
  ASSERT_TRUE(LXCrop(img, 1, 1, 1, 1));  // a single pixel
  EXPECT_EQ(img.Width(), 1);
  EXPECT_EQ(img.Pixels24(0, 0), src.Pixels24(8, 7));
}

TEST(EffectCanvas, MarginsAlphaAndTinyImages) {
  TLXBitmap img, src;
  RandomImage(img, 6, 4, 8);
  RandomImage(src, 6, 4, 8);
  // Zero margins with alpha 255 change nothing; a negative margin or an alpha of 300 is refused.
  ASSERT_TRUE(LXExtendCanvas(img, 0, 0, 255, 0, 0, 0));
  EXPECT_EQ(Bytes(img), Bytes(src));
  EXPECT_FALSE(LXExtendCanvas(img, -1, 0, 255, 0, 0, 0));
  EXPECT_FALSE(LXExtendCanvas(img, 1, 0, 300, 0, 0, 0));
  ASSERT_TRUE(LXExtendCanvas(img, 2, 1, 100, 3, 4, 0x0000FF));  // left 2, top 1, bottom 3, right 4; red
  // 6 + 2 + 4 = 12 wide and 4 + 1 + 3 = 8 high, with the original placed at (2, 1).
  ASSERT_EQ(img.Width(), 12);
  ASSERT_EQ(img.Height(), 8);
  EXPECT_EQ(img.Pixels24(2, 1), src.Pixels24(0, 0));
  EXPECT_EQ(img.Pixels24(7, 4), src.Pixels24(5, 3));
  EXPECT_EQ(img.Pixels24(0, 0), (TRGB{0, 0, 255}));
  EXPECT_EQ(img.Pixels24(11, 7), (TRGB{0, 0, 255}));
  ASSERT_TRUE(img.HasAlphaChannel());
  // The margins take the given alpha, 100, while the original area is opaque at 255.
  EXPECT_EQ(img.AlphaChannel()->Pixels8(0, 0), 100);
  EXPECT_EQ(img.AlphaChannel()->Pixels8(3, 2), 255);
  TLXBitmap tiny(1, 1, lx24RGB);
  ASSERT_TRUE(LXExtendCanvas(tiny, 1, 1, 255, 1, 1, 0));
  EXPECT_EQ(tiny.Width(), 3);
  EXPECT_EQ(tiny.Height(), 3);
}

// ---------------------------------------------------------------------------

TEST(EffectSoftShadow, ShadowFallsBehindTheShape) {
  // A 20 x 20 image whose alpha is an opaque 6 x 6 square in the middle.
  TLXBitmap img(20, 20, lx24RGB);
  img.Fill(0xFFFFFF);
  TLXBitmap* a = img.AlphaChannel();
  a->Fill(0);
  a->FillRect(7, 7, 12, 12, 255);
  // The arguments are shift 3, 3, intensity 100, a black shadow, no blur and radius 0.
  ASSERT_TRUE(LXSoftShadow(img, 3, 3, 100, 0x000000, false, 0));  // sharp shadow
  ASSERT_EQ(img.Width(), 20);
  // Under the square the shape stays; beside it, where the moved square falls, the shadow.
  EXPECT_EQ(img.AlphaChannel()->Pixels8(9, 9), 255);
  EXPECT_EQ(img.Pixels24(9, 9), (TRGB{255, 255, 255}));
  EXPECT_EQ(img.AlphaChannel()->Pixels8(14, 14), 255);
  EXPECT_EQ(img.Pixels24(14, 14), (TRGB{0, 0, 0}));
  EXPECT_EQ(img.AlphaChannel()->Pixels8(2, 2), 0);
  // Intensity 0 divides the shadow's alpha by 3.
  TLXBitmap faint(20, 20, lx24RGB);
  faint.AlphaChannel()->Fill(0);
  faint.AlphaChannel()->FillRect(7, 7, 12, 12, 255);
  ASSERT_TRUE(LXSoftShadow(faint, 3, 3, 0, 0x000000, false, 0));
  // 255 / 3 = 85.
  EXPECT_EQ(faint.AlphaChannel()->Pixels8(14, 14), 85);
  // A blurred, enlarged shadow: the canvas grows by 2 x 3 + trunc(2 x 5) = 16.
  TLXBitmap big(20, 20, lx24RGB);
  big.AlphaChannel()->Fill(0);
  big.AlphaChannel()->FillRect(7, 7, 12, 12, 255);
  ASSERT_TRUE(LXSoftShadow(big, 3, -2, 100, 0x000000, true, 2));
  EXPECT_EQ(big.Width(), 36);
  EXPECT_EQ(big.Height(), 36);
  // 8 is half of the 16-pixel growth. The point sits 5 rows above the shadow's centre, inside the
  // blurred edge.
  EXPECT_GT(big.AlphaChannel()->Pixels8(8 + 9 + 3, 8 + 9 - 2 - 5), 0);  // soft edge above the moved square
  // A negative or NaN radius must be refused.
  EXPECT_FALSE(LXSoftShadow(big, 1, 1, 100, 0, false, -1));
  EXPECT_FALSE(LXSoftShadow(big, 1, 1, 100, 0, false, NAN));
}

TEST(EffectSoftShadow, GaussianWeightsMatchTheFormula) {
  // One bright sample in a row: after the row pass and the column pass of a
  // single-row plane the row holds w[i] x 255 rounded by the fixed point.
  TLXBitmap plane(41, 1, lx8g);
  plane.Fill(0);
  plane.Pixels8(20, 0) = 255;
  ASSERT_TRUE(LXGaussianBlur8(plane, 2.0));
  double k[201], sum = 0;
  // The kernel has σ = 2 over taps -100..100 and is normalised to a sum of 1 before fixed-point
  // scaling.
  for (int i = -100; i <= 100; ++i) sum += (k[i + 100] = std::exp(-(i / 2.0) * (i / 2.0) / 2));
  int64_t wsum = 0;
  // wsum is the sum of all rounded 16.16 weights, which rounding can move slightly away from
  // 65536.
  for (int i = 0; i < 201; ++i) wsum += Round(k[i] * 65536 / sum);
  for (int x = 0; x < 41; ++x) {
    const int64_t w = Round(k[x - 20 + 100] * 65536 / sum);
    // The row pass multiplies by the fixed-point weight and rounds by adding half before the
    // 16-bit shift.
    const int row = int((w * 255 + 32768) >> 16);
    // In a one-row plane every column tap reads the same pixel, so the column pass multiplies by
    // wsum alone.
    const int col = int((int64_t(row) * wsum + 32768) >> 16);  // the single row repeats at both edges
    ASSERT_EQ(plane.Pixels8(x, 0), col) << x;
  }
}
