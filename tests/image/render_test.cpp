/*
 * Tests RenderRect and RenderRectEx, which draw a source rectangle of a TLXBitmap into a
 * destination rectangle of a 24- or 32-bit bitmap, either through nearest-pixel index tables
 * (rfNone) or through a resampling filter. The tests cover each source format against GetPixelRGB,
 * negative origins, the blending rules for transparency, opacity and the alpha channel, contrast
 * and display ranges, degenerate sizes, equality with _ResampleEx, tables supplied by the caller,
 * and a random run that checks nothing outside the drawn and clipped area changes. FillRandom
 * provides the source pixels in every format.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>

#include "image/bitmap.h"
#include "image/render.h"
#include "image/resample.h"

using namespace lx;

namespace {

void FillRandom(TLXBitmap& b, uint32_t seed) {
  std::mt19937 rng(seed);
  for (int y = 0; y < b.Height(); ++y) {
    uint8_t* r = b.Scanline(y);
    // RowLen covers the padding bytes too, so the whole row is random.
    for (int64_t i = 0; i < b.RowLen(); ++i) r[i] = uint8_t(rng());
  }
  // Random bit patterns read as floats may be any value, so float pixels are set to 0..1 instead.
  if (b.PixelFormat() == lx32f)
    for (int y = 0; y < b.Height(); ++y)
      for (int x = 0; x < b.Width(); ++x) b.Pixels32f(x, y) = float((x * 7 + y * 13) % 101) / 100.0f;
  if (b.PixelFormat() == lx8p)
    for (int i = 0; i < 256; ++i) b.SetPaletteEntry(i, TRGB{uint8_t(i), uint8_t(255 - i), uint8_t(i * 3)});
}

}  // namespace

// Every source format drawn 1:1 and zoomed (nearest) equals GetPixelRGB of the
// source pixel the index tables pick.
TEST(RenderRect, EverySourceFormatMatchesGetPixelRGB) {
  // The loop walks the pixel formats by enum value from lx1g to lx32RGB.
  for (int f = lx1g; f <= lx32RGB; ++f) {
    TLXBitmap src(13, 11, TLXPixelFormat(f));
    FillRandom(src, uint32_t(f));
    // One size is 1:1, the other is wider and shorter, so both enlarging and reducing are checked.
    for (auto [dw, dh] : {std::pair{13, 11}, std::pair{29, 7}}) {
      // The destination is larger by 4 x 3 and drawn at (2, 1), which leaves a margin to check.
      TLXBitmap dst(dw + 4, dh + 3, lx24RGB);
      dst.Fill(0);
      RenderRect(&src, &dst, 2, 1, dw, dh, 0, 0, 13, 11, false, 255, rfNone);
      for (int y = 0; y < dh; ++y)
        for (int x = 0; x < dw; ++x) {
          // The nearest source pixel is trunc(x * srcW / dstW), capped at the last pixel; for dw =
          // 29 and x = 28 that is trunc(12.55) = 12.
          const int sx = std::min(12, int(x * (13.0 / dw))), sy = std::min(10, int(y * (11.0 / dh)));
          ASSERT_EQ(PackRGB(dst.Pixels24(x + 2, y + 1)), PackRGB(src.GetPixelRGB(sx, sy)))
              << "format " << f << " at " << x << "," << y;
        }
      // Opposite corners of the margin must keep the zero fill.
      EXPECT_EQ(PackRGB(dst.Pixels24(0, 0)), 0u);
      EXPECT_EQ(PackRGB(dst.Pixels24(dw + 3, dh + 2)), 0u);
    }
  }
}

TEST(RenderRect, NegativeOriginShiftsSourceByRoundedOffset) {
  TLXBitmap src(40, 40, lx24RGB), dst(20, 20, lx24RGB);
  FillRandom(src, 1);
  // Zoom 1/2 (ratio 2): destination starts at -3, so the source starts at round(3 * 2) = 6.
  RenderRect(&src, &dst, -3, -5, 20, 20, 0, 0, 40, 40, false, 255, rfNone);
  for (int y = 0; y < 15; ++y)
    for (int x = 0; x < 17; ++x)
      ASSERT_EQ(dst.Pixels24(x, y), src.Pixels24(6 + 2 * x, 10 + 2 * y)) << x << "," << y;
}

TEST(RenderRect, TransparencyOpacityAndAlphaBlending) {
  TLXBitmap src(2, 1, lx24RGB), dst(2, 1, lx24RGB);
  src.Fill(0);
  dst.Fill(0xFFFFFF);
  // Black over white at transparency 128 gives 255 + ((128 * -255) >> 8) = 255 - 128 = 127; the
  // shift rounds down.
  RenderRect(&src, &dst, 0, 0, 2, 1, 0, 0, 2, 1, false, 128, rfNone, 0, 1.0);
  EXPECT_EQ(dst.Pixels24(0, 0), (TRGB{127, 127, 127}));
  // Opacity scales the constant row again: a = trunc(0.5 * min(255, 127)) = 63.
  dst.Fill(0xFFFFFF);
  RenderRect(&src, &dst, 0, 0, 2, 1, 0, 0, 2, 1, false, 255, rfNone, 0, 0.5);
  EXPECT_EQ(dst.Pixels24(0, 0).r, uint8_t(255 + ((63 * -255) >> 8)));
  // Alpha channel: per-pixel a = trunc(opacity * min(transparency, alpha)).
  src.Pixels24(1, 0) = TRGB{200, 100, 50};
  src.AlphaChannel()->Pixels8(0, 0) = 0;
  src.AlphaChannel()->Pixels8(1, 0) = 64;
  src.AlphaChannel()->SetFull(false);
  dst.Fill(0x808080);
  // enableAlpha true makes the per-pixel alpha count.
  RenderRect(&src, &dst, 0, 0, 2, 1, 0, 0, 2, 1, true, 255, rfNone);
  // Alpha 0 leaves the destination as it was.
  EXPECT_EQ(dst.Pixels24(0, 0), (TRGB{128, 128, 128}));
  // Each channel becomes dst + ((a * (src - dst)) >> 8), with differences 200 - 128 = 72, 100 -
  // 128 = -28 and 50 - 128 = -78.
  EXPECT_EQ(dst.Pixels24(1, 0), (TRGB{uint8_t(128 + ((64 * 72) >> 8)), uint8_t(128 + ((64 * -28) >> 8)),
                                      uint8_t(128 + ((64 * -78) >> 8))}));
  // Without enableAlpha the alpha channel is ignored.
  RenderRect(&src, &dst, 0, 0, 2, 1, 0, 0, 2, 1, false, 255, rfNone);
  // With no alpha and full transparency, the source replaces the destination outright.
  EXPECT_EQ(dst.Pixels24(1, 0), (TRGB{200, 100, 50}));
}

TEST(RenderRect, DisplayAdjustmentsAndRanges) {
  TLXBitmap src(1, 1, lx24RGB), dst(1, 1, lx24RGB);
  src.Pixels24(0, 0) = TRGB{100, 150, 200};  // B, G, R
  src.Contrast = 10;                          // C = 2 * 65536
  src.ChannelOffsets[0] = 5;                  // red
  RenderRect(&src, &dst, 0, 0, 1, 1, 0, 0, 1, 1, false, 255, rfNone);
  EXPECT_EQ(dst.Pixels24(0, 0), (TRGB{72, 172, 255}));  // 2*(v-128)+128, red (205) clamps
  src.Contrast = 0;
  src.ChannelOffsets[0] = 0;
  src.DisplayRangeMin = 100;
  src.DisplayRangeMax = 200;
  RenderRect(&src, &dst, 0, 0, 1, 1, 0, 0, 1, 1, false, 255, rfNone);
  // Range 100..200 is stretched to 0..255: 100 gives 0, 150 gives trunc(127.5) = 127, and 200
  // gives 255.
  EXPECT_EQ(dst.Pixels24(0, 0), (TRGB{0, 127, 255}));
  TLXBitmap g(1, 1, lx16g);
  g.Pixels16(0, 0) = 3000;
  g.DisplayRangeMin = 1000;
  g.DisplayRangeMax = 5000;
  RenderRect(&g, &dst, 0, 0, 1, 1, 0, 0, 1, 1, false, 255, rfNone);
  // (3000 - 1000) / (5000 - 1000) * 255 = 127.5, which truncates to 127.
  EXPECT_EQ(dst.Pixels24(0, 0).g, 127);
}

TEST(RenderRect, ZeroSizesAndOutsideOriginsAreNoOps) {
  TLXBitmap src(4, 4, lx24RGB), dst(4, 4, lx24RGB);
  src.Fill(0);
  dst.Fill(0xFFFFFF);
  // Zero destination width; next come zero source height with a filter, an origin at the right
  // edge, a rectangle ending at y = 0 and an empty source. None of them may touch dst.
  RenderRect(&src, &dst, 0, 0, 0, 4, 0, 0, 4, 4, false, 255, rfNone);
  RenderRect(&src, &dst, 0, 0, 4, 4, 0, 0, 4, 0, false, 255, rfTriangle);
  RenderRect(&src, &dst, 4, 0, 4, 4, 0, 0, 4, 4, false, 255, rfNone);
  RenderRect(&src, &dst, 0, -4, 4, 4, 0, 0, 4, 4, false, 255, rfNone);
  TLXBitmap empty;
  RenderRect(&empty, &dst, 0, 0, 4, 4, 0, 0, 4, 4, false, 255, rfNone);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) ASSERT_EQ(PackRGB(dst.Pixels24(x, y)), 0xFFFFFFu);
}

TEST(RenderRect, FilteredPathEqualsResampleThenCopy) {
  TLXBitmap src(50, 40, lx24RGB);
  FillRandom(src, 4);
  for (TResampleFilter f : {rfTriangle, rfLanczos3, rfFastLinear, rfBilinear}) {
    TLXBitmap ref(23, 61, lx24RGB), dst(30, 70, lx24RGB);
    _ResampleEx(&src, &ref, f);
    // The drawing starts at (3, 4), so each compared row begins 9 bytes in.
    RenderRect(&src, &dst, 3, 4, 23, 61, 0, 0, 50, 40, false, 255, f);
    for (int y = 0; y < 61; ++y)
      ASSERT_EQ(std::memcmp(dst.Scanline(y + 4) + 9, ref.Scanline(y), 23 * 3), 0) << LXResampleFilterName(f) << y;
  }
}

TEST(RenderRect, CallerTablesAndRowRepetitionGiveSameResult) {
  TLXBitmap src(30, 20, lx8p), a(64, 64, lx24RGB), b(64, 64, lx24RGB);
  FillRandom(src, 6);
  a.Fill(0);
  // A 25 x 17 part of the palette source, starting at (3, 2), is stretched to 61 x 59.
  RenderRect(&src, &a, 1, 2, 61, 59, 3, 2, 25, 17, false, 255, rfNone);
  TLXRenderTables tables;
  // Given a TLXRenderTables, the call fills it, with one column entry per destination column.
  RenderRectEx(&src, &b, 1, 2, 61, 59, 3, 2, 25, 17, false, 255, rfNone, 0, 1.0, nullptr, &tables, false, true);
  ASSERT_EQ(tables.Cols.size(), 61u);
  b.Fill(0);
  // A second drawing with the same tables must match the plain RenderRect result byte for byte.
  RenderRectEx(&src, &b, 1, 2, 61, 59, 3, 2, 25, 17, false, 255, rfNone, 0, 1.0, nullptr, &tables, false, true);
  for (int y = 0; y < 64; ++y) ASSERT_EQ(std::memcmp(a.Scanline(y), b.Scanline(y), 64 * 3), 0) << y;
  // Tables pointing outside the source shorten the drawn area instead of reading past it.
  tables.Cols[10] = 1000;
  b.Fill(0);
  // With the last argument false, the tables passed in are used as they stand.
  RenderRectEx(&src, &b, 1, 2, 61, 59, 3, 2, 25, 17, false, 255, rfNone, 0, 1.0, nullptr, &tables, false, false);
  // Destination x = 1 + 9 still uses a valid table entry.
  EXPECT_EQ(b.Pixels24(9 + 1, 2), a.Pixels24(9 + 1, 2));
  // From the bad entry on, the row is not drawn, so the zero fill remains.
  EXPECT_EQ(PackRGB(b.Pixels24(10 + 1, 2)), 0u);
}

// Random geometry, clips, filters and formats: nothing outside the drawn area
// changes and (under the sanitizers) nothing is read or written outside either
// container.
TEST(RenderRect, RandomClippingStaysInside) {
  // A fixed seed makes any failing iteration repeatable.
  std::mt19937 rng(20261213);
  auto rnd = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  const TLXPixelFormat formats[] = {lx1g, lx8p, lx8g, lx16g, lx24RGB, lx32RGB, lxRGB48};
  // rfNone appears twice, so it is picked twice as often.
  const TResampleFilter filters[] = {rfNone, rfNone, rfFastLinear, rfTriangle, rfBilinear, rfProjectBW, rfLanczos3};
  for (int it = 0; it < 300; ++it) {
    TLXBitmap src(rnd(1, 40), rnd(1, 40), formats[rnd(0, 6)]);
    FillRandom(src, uint32_t(it));
    // About one source in four gets a partly transparent alpha channel.
    if (rnd(0, 3) == 0) {
      FillRandom(*src.AlphaChannel(), uint32_t(it + 1));
      src.AlphaChannel()->SetFull(false);
    }
    TLXBitmap dst(rnd(1, 50), rnd(1, 50), rnd(0, 1) ? lx24RGB : lx32RGB);
    dst.Fill(0x010203);
    TLXBitmap before;
    // The copy taken before drawing is the reference for every untouched pixel.
    before.Assign(dst);
    const int xd = rnd(-60, 60), yd = rnd(-60, 60), dxd = rnd(0, 120), dyd = rnd(0, 120);
    TRect clip{rnd(-10, 40), rnd(-10, 40), rnd(-10, 60), rnd(-10, 60)};
    const bool useClip = rnd(0, 1);
    // Source origins may be negative and sizes zero; opacity is drawn from 0, 0.25, 0.5, 0.75 and
    // 1.
    RenderRectEx(&src, &dst, xd, yd, dxd, dyd, rnd(-5, 45), rnd(-5, 45), rnd(0, 60), rnd(0, 60), rnd(0, 1) != 0,
                 rnd(0, 255), filters[rnd(0, 6)], 0, rnd(0, 4) / 4.0, useClip ? &clip : nullptr, nullptr, true,
                 rnd(0, 1) != 0);
    const int bytes = dst.PixelFormat() == lx32RGB ? 4 : 3;
    for (int y = 0; y < dst.Height(); ++y)
      for (int x = 0; x < dst.Width(); ++x) {
        const bool inRect = x >= xd && x < xd + dxd && y >= yd && y < yd + dyd;
        const bool inClip = !useClip || (x >= clip.Left && x < clip.Right && y >= clip.Top && y < clip.Bottom);
        // Only pixels inside both the destination rectangle and the half-open clip rectangle may
        // change.
        if (inRect && inClip) continue;
        ASSERT_EQ(std::memcmp(dst.Scanline(y) + x * bytes, before.Scanline(y) + x * bytes, size_t(bytes)), 0)
            << "iteration " << it << " pixel " << x << "," << y;
      }
  }
}
