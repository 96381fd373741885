/*
 * Tests two paths out of TLXBitmap: _CopyBitmaptoDIBEx, which builds a DIB byte block from a
 * column and row range, and RenderToCanvas and RenderRectToCanvas, which draw into raw memory
 * described by a TLXRasterCanvas. The Canvas helper owns a zero-padded byte vector and points the
 * canvas at it, and U32 reads little-endian header fields from the DIB bytes. The banded render
 * test changes the global MinFileSize and DebugLogFile, then puts both back before comparing
 * results, so later tests see the old values.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <vector>

#include "core/settings.h"
#include "image/bitmap.h"
#include "image/render_canvas.h"
#include "image/resample.h"
#include "support/test_support.h"

using namespace lx;

namespace {

uint32_t U32(const std::vector<uint8_t>& b, size_t o) {
  // DIB header fields are little-endian, so byte o is the lowest.
  return uint32_t(b[o]) | uint32_t(b[o + 1]) << 8 | uint32_t(b[o + 2]) << 16 | uint32_t(b[o + 3]) << 24;
}

struct Canvas {
  std::vector<uint8_t> mem;
  TLXRasterCanvas c;
  // Rows are packed with no padding, so the stride is w * bpp; the vector gets 8 spare bytes at
  // the end.
  Canvas(int w, int h, int bpp, uint8_t fill = 0) : mem(size_t(w) * h * bpp + 8, fill) {
    c.Bits = mem.data();
    c.Width = w;
    c.Height = h;
    c.Stride = int64_t(w) * bpp;
    c.BytesPerPixel = bpp;
  }
  const uint8_t* At(int x, int y) const { return mem.data() + int64_t(y) * c.Stride + int64_t(x) * c.BytesPerPixel; }
};

}  // namespace

TEST(DibBlock, HeaderTableAndBottomUpRows) {
  TLXBitmap b(5, 3, lx24RGB);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 5; ++x) b.Pixels24(x, y) = TRGB{uint8_t(x), uint8_t(y), uint8_t(10 * x + y)};
  auto d = _CopyBitmaptoDIBEx(&b, 1, 0, 72, 300, 0, 4);  // columns 1..3, all rows
  ASSERT_TRUE(d);
  const auto& v = d->Bytes;
  // Three pixels of 3 bytes take 9 bytes per row, padded to 12; 3 rows follow the 40-byte header
  // and a 4-byte tail.
  ASSERT_EQ(v.size(), size_t(40 + 12 * 3 + 4));  // row of 3 pixels = 9 -> 12 bytes
  EXPECT_EQ(U32(v, 0), 40u);
  EXPECT_EQ(U32(v, 4), 3u);
  EXPECT_EQ(U32(v, 8), 3u);
  // Bytes 12..13 hold one plane and 14..15 hold 24 bits. Compression and image size at 16 and 20
  // are zero.
  EXPECT_EQ(v[12] | v[13] << 8, 1);
  EXPECT_EQ(v[14] | v[15] << 8, 24);
  EXPECT_EQ(U32(v, 16), 0u);
  EXPECT_EQ(U32(v, 20), 0u);
  EXPECT_EQ(U32(v, 24), 11811u);  // trunc(300 * 39.3700787)
  EXPECT_EQ(U32(v, 28), 2834u);   // trunc(72 * 39.3700787)
  EXPECT_EQ(U32(v, 32), 0u);
  EXPECT_EQ(U32(v, 36), 0u);
  // First stored row is the bottom image row (y = 2), starting at column 1.
  EXPECT_EQ(v[40], 1);
  EXPECT_EQ(v[41], 2);
  EXPECT_EQ(v[42], 12);
  // Offset 40 skips the header and 24 skips the two lower rows; 2 * 3 + 2 is byte 2 of the third
  // stored pixel, i.e. source column 3, whose value is 10 * 3 + 0.
  EXPECT_EQ(v[40 + 24 + 2 * 3 + 2], 30);  // top row, column 3: red = 30

  TLXBitmap g(3, 2, lx8g);
  g.Fill(7);
  auto dg = _CopyBitmaptoDIBEx(&g, 0, 0, 200, 200);
  ASSERT_TRUE(dg);
  // 8-bit grey carries a 256-entry palette of 4 bytes each, and each 3-byte row is padded to 4.
  EXPECT_EQ(dg->Bytes.size(), size_t(40 + 1024 + 4 * 2 + 4));
  // Entry 200 of the grey palette holds 200 (0xC8) in each of its three colour bytes, and its
  // fourth byte is 0.
  EXPECT_EQ(U32(dg->Bytes, 40 + 4 * 200), 0x00C8C8C8u);
  EXPECT_EQ(dg->Bytes[40 + 1024], 7);
}

TEST(DibBlock, OneBitRowsShiftedToTheFirstBit) {
  TLXBitmap b(20, 2, lx1g);
  b.Fill(0);
  b.SetPixels1(3, 0, true);
  b.SetPixels1(11, 1, true);
  // Columns 3..11 give 9 one-bit pixels, which take 2 bytes per row, padded to 4, behind a 2-entry
  // palette.
  auto d = _CopyBitmaptoDIBEx(&b, 3, 0, 200, 200, 0, 12);  // columns 3..11
  ASSERT_TRUE(d);
  const auto& v = d->Bytes;
  ASSERT_EQ(v.size(), size_t(40 + 8 + 4 * 2 + 4));
  // Entry 0 is all zero and entry 1 is 0xFF in all four bytes.
  EXPECT_EQ(U32(v, 40), 0u);
  EXPECT_EQ(U32(v, 44), 0xFFFFFFFFu);
  // Bottom row first: source bit 11 -> DIB bit 8; top row: bit 3 -> bit 0.
  EXPECT_EQ(v[48], 0x00);
  // DIB bit 8 is the top bit of the second byte, so 0x80 lands there.
  EXPECT_EQ(v[49], 0x80);
  EXPECT_EQ(v[52], 0x80);
  EXPECT_EQ(v[53], 0x00);
}

TEST(DibBlock, OtherFormatsGoThrough24BitsAndEmptyGivesNothing) {
  TLXBitmap b(2, 2, lx16g);
  b.Fill(0x4000);
  auto d = _CopyBitmaptoDIBEx(&b, 0, 0, 200, 200);
  ASSERT_TRUE(d);
  // 16-bit grey is written as 24 bits, and 0x4000 keeps its high byte 0x40.
  EXPECT_EQ(d->BitCount(), 24);
  EXPECT_EQ(d->Bytes[40], 0x40);
  TLXBitmap empty;
  EXPECT_FALSE(_CopyBitmaptoDIBEx(&empty, 0, 0, 200, 200));
  // A start column equal to the width leaves no columns, so nothing is returned.
  EXPECT_FALSE(_CopyBitmaptoDIBEx(&b, 2, 0, 200, 200));  // empty rectangle
}

TEST(RenderToCanvas, GammaAndBandsAndLog) {
  uint8_t t[256];
  LXGammaTable(2.2, t);
  // About 255 * (128 / 255)^(1 / 2.2) = 186.4.
  EXPECT_EQ(t[128], 186);
  EXPECT_EQ(t[0], 0);
  EXPECT_EQ(t[255], 255);

  TLXBitmap b(7, 5, lx24RGB);
  std::mt19937 rng(2);
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 21; ++x) b.Scanline(y)[x] = uint8_t(rng());
  // rfNone and gamma 1: the pixels as they are, on a 32-bit canvas at an offset.
  Canvas c(10, 8, 4);
  // The image is drawn at (2, 1) at its own size with no filter; the last argument gives the
  // background.
  RenderToCanvas(&b, c.c, 2, 1, 7, 5, rfNone, 1.0, 0xFFFFFF);
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 7; ++x) {
      ASSERT_EQ(std::memcmp(c.At(x + 2, y + 1), &b.Pixels24(x, y), 3), 0);
      // A 4-byte canvas also receives an opaque fourth byte.
      ASSERT_EQ(c.At(x + 2, y + 1)[3], 255);
    }
  // Pixels outside the drawn area keep the zero fill.
  EXPECT_EQ(c.At(0, 0)[0], 0);

  // Filtered and gamma, in several bands (a tiny MinFileSize forces one row per band).
  auto& s = LXGlobalSettings();
  const int64_t oldMin = s.MinFileSize;
  s.MinFileSize = 4;
  const std::string log = lxtest::TempDir() + "/render_canvas.log";
  std::remove(log.c_str());
  s.DebugLogFile = log;
  Canvas f(12, 9, 3);
  // Banded drawing must give exactly the gamma table applied to one whole-image resample into 12 x
  // 9, with no seams between the one-row bands.
  RenderToCanvas(&b, f.c, 0, 0, 12, 9, rfTriangle, 2.2, 0);
  s.DebugLogFile.clear();
  s.MinFileSize = oldMin;
  TLXBitmap ref(12, 9, lx24RGB);
  _ResampleEx(&b, &ref, rfTriangle);
  for (int y = 0; y < 9; ++y)
    for (int x = 0; x < 12; ++x)
      for (int k = 0; k < 3; ++k) ASSERT_EQ(f.At(x, y)[k], t[ref.Scanline(y)[3 * x + k]]);
  std::ifstream in(log);
  std::stringstream all;
  all << in.rdbuf();
  const std::string text = all.str();
  // The log records begin, the strip height, the last band at y = 8, the DIB format and end, in
  // that order of events.
  EXPECT_NE(text.find(" : TLXBitmap.RenderToCanvas: begin\n"), std::string::npos);
  EXPECT_NE(text.find("TLXBitmap.RenderToCanvas: stripHeight=1\n"), std::string::npos);
  EXPECT_NE(text.find("TLXBitmap.RenderToCanvas: PrintPict y=8\n"), std::string::npos);
  EXPECT_NE(text.find("_CopyBitmaptoDIBEx: lx24RGB\n"), std::string::npos);
  EXPECT_NE(text.find("TLXBitmap.RenderToCanvas: end\n"), std::string::npos);
}

TEST(RenderToCanvas, AlphaMergesTowardBackgroundAndStays) {
  TLXBitmap b(1, 1, lx24RGB);
  b.Pixels24(0, 0) = TRGB{0, 0, 0};
  b.AlphaChannel()->Pixels8(0, 0) = 128;
  // SetFull(false) marks the alpha channel as not fully opaque, so it takes part in the drawing.
  b.AlphaChannel()->SetFull(false);
  Canvas c(1, 1, 3);
  // With gamma 0.0 the blended value comes out with no gamma table applied.
  RenderToCanvas(&b, c.c, 0, 0, 1, 1, rfNone, 0.0, 0xFFFFFF);
  // 255 + floor((0 - 255) * 128 / 256) = 127
  EXPECT_EQ(c.At(0, 0)[0], 127);
  // The merge is also written into the source bitmap itself.
  EXPECT_EQ(b.Pixels24(0, 0), (TRGB{127, 127, 127}));
}

TEST(RenderRectToCanvas, DrawsInPlaceOnBothPixelSizes) {
  TLXBitmap b(4, 4, lx8g);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) b.Pixels8(x, y) = uint8_t(16 * (4 * y + x));
  for (int bpp : {3, 4}) {
    // The canvas is prefilled with 9 to show which bytes were left alone.
    Canvas c(10, 10, bpp, 9);
    // An 8 x 8 destination at (-2, 3) doubles the 4 x 4 source, and the part left of x = 0 is cut
    // off.
    RenderRectToCanvas(c.c, &b, -2, 3, 8, 8, 0, 0, 4, 4, false, 255, rfNone);
    EXPECT_EQ(c.At(0, 3)[0], 16 * 1);   // column 2 of the 8-wide zoom shows source column 1
    // Canvas (5, 9) is destination (7, 6), i.e. source (3, 3). Grey goes into every colour byte,
    // so byte 1 works too.
    EXPECT_EQ(c.At(5, 10 - 1)[1], 16 * (4 * 3 + 3));
    EXPECT_EQ(c.At(0, 2)[0], 9);        // above the rectangle: untouched
    EXPECT_EQ(c.At(6, 3)[0], 9);        // right of it
  }
}
