// Editing, alpha and persistence operations of the container.
#include <gtest/gtest.h>

#include <cstring>

#include "core/stream.h"
#include "image/bitmap.h"

using namespace lx;

namespace {

// Pixel (x, y) gets y*16 + x, so a moved pixel shows where it came from; for example, (3, 2) holds
// 35.
void Numbered(TLXBitmap& b) {
  for (int y = 0; y < b.Height(); ++y)
    for (int x = 0; x < b.Width(); ++x) b.Pixels8(x, y) = uint8_t(y * 16 + x);
}

}  // namespace

TEST(BitmapEdit, RawRoundTripOfEveryFormat) {
  // The loop steps through enum values as integers, from lx1g to lx32RGB.
  for (int f = lx1g; f <= lx32RGB; ++f) {
    TLXBitmap a;
    // Only lx24RGB uses an alignment of 8, so that RowAlign surviving the round trip is actually
    // tested.
    if (f == lx24RGB) a.SetRowAlign(8);
    ASSERT_TRUE(a.Allocate(13, 7, TLXPixelFormat(f)));
    for (int y = 0; y < 7; ++y)
      for (int64_t i = 0; i < a.RowLen(); ++i) a.Scanline(y)[i] = uint8_t(i * 5 + y);
    if (f == lx8p) a.SetPaletteEntry(200, TRGB{1, 2, 3});
    a.SetPaletteUsed(77);
    a.DisplayRangeMin = 1.5;
    a.DisplayRangeMax = 9.25;
    a.ChannelOffsets[2] = -4;
    a.DisplayFlag = 3;
    a.Contrast = 12;
    a.SetFull(true);
    // Odd format values get an alpha pixel, so formats with and without alpha are both covered.
    if (f % 2) a.SetAlpha(3, 4, 17);

    TLXMemoryStream s;
    // The stream size must equal RawSize whether the second argument is true (lx8g only) or false.
    a.SaveRawToStream(s, f == lx8g);
    EXPECT_EQ(s.Size(), a.RawSize());
    s.SetPosition(0);
    TLXBitmap b;
    // Setting Modified first shows that a successful load clears it.
    b.SetModified(true);
    ASSERT_TRUE(b.LoadRawFromStream(s)) << f;
    EXPECT_FALSE(b.Modified());
    EXPECT_EQ(b.PixelFormat(), f);
    EXPECT_EQ(b.Width(), 13);
    EXPECT_EQ(b.RowAlign(), a.RowAlign());
    EXPECT_EQ(b.Palette(), a.Palette());
    EXPECT_EQ(b.PaletteUsed(), 77);
    EXPECT_EQ(b.DisplayRangeMax, 9.25);
    EXPECT_EQ(b.ChannelOffsets[2], -4);
    EXPECT_EQ(b.DisplayFlag, 3);
    EXPECT_EQ(b.Contrast, 12);
    EXPECT_TRUE(b.Full());
    for (int y = 0; y < 7; ++y) ASSERT_EQ(std::memcmp(a.Scanline(y), b.Scanline(y), size_t(a.RowLen())), 0);
    EXPECT_EQ(b.HasAlphaChannel(), a.HasAlphaChannel());
    if (a.HasAlphaChannel()) {
      EXPECT_EQ(b.GetAlpha(3, 4), 17);
      EXPECT_FALSE(b.AlphaChannel()->Full());
    }
  }
}

TEST(BitmapEdit, RawLoadRejectsOtherDataUnchanged) {
  TLXBitmap b(3, 3, lx8g);
  b.SetAlpha(0, 0, 5);
  // A foreign header must fail with the stream rewound to 0 and the bitmap, alpha included, left
  // unchanged.
  const char junk[] = "NOTABITMAPRAW...........";
  TLXMemoryStream s(junk, sizeof junk);
  EXPECT_FALSE(b.LoadRawFromStream(s));
  EXPECT_EQ(s.Position(), 0);
  EXPECT_EQ(b.Width(), 3);
  EXPECT_TRUE(b.HasAlphaChannel());
  // A truncated stream fails instead of reading past its end.
  TLXBitmap a(40, 40, lx24RGB);
  TLXMemoryStream full;
  a.SaveRawToStream(full);
  std::vector<uint8_t> bytes = full.Bytes();
  // Half of a 40 x 40 lx24RGB record gives a truncated stream.
  TLXMemoryStream cut(bytes.data(), int64_t(bytes.size()) / 2);
  EXPECT_FALSE(b.LoadRawFromStream(cut));
}

TEST(BitmapEdit, CopyRectClipping) {
  TLXBitmap src(10, 10, lx8g);
  Numbered(src);
  TLXBitmap dst(5, 5, lx8g);
  dst.Fill(0);
  // The arguments after the target are the source x and y, the target x and y, then width and
  // height. A target origin of (-3, -2) clips, so target (0, 0) takes source (3, 2) and target (4,
  // 4) takes source (7, 6).
  src.CopyRectTo(dst, 0, 0, -3, -2, 10, 10);
  EXPECT_EQ(dst.Pixels8(0, 0), src.Pixels8(3, 2));
  EXPECT_EQ(dst.Pixels8(4, 4), src.Pixels8(7, 6));

  // Outside the destination on the right: cut to what fits.
  dst.Fill(0);
  // At target (3, 3), only a 2x2 block fits into the 5x5 target.
  src.CopyRectTo(dst, 0, 0, 3, 3, 10, 10);
  EXPECT_EQ(dst.Pixels8(3, 3), src.Pixels8(0, 0));
  EXPECT_EQ(dst.Pixels8(4, 4), src.Pixels8(1, 1));
  EXPECT_EQ(dst.Pixels8(2, 2), 0);

  // Formats that are not a listed pair copy nothing; 1 bit expands into 24 bits.
  TLXBitmap rgb(5, 5, lx24RGB);
  rgb.Fill(0x010203);
  src.CopyRectTo(rgb, 0, 0, 0, 0, 5, 5);
  EXPECT_EQ(rgb.Pixels24(0, 0), (TRGB{1, 2, 3}));  // platform colour: red in the low byte
  TLXBitmap bits(5, 5, lx1g);
  bits.SetPixels1(1, 1, true);
  // A set bit becomes white and a clear bit black in the 24-bit target.
  bits.CopyRectTo(rgb, 0, 0, 0, 0, 5, 5);
  EXPECT_EQ(rgb.Pixels24(1, 1), (TRGB{255, 255, 255}));
  EXPECT_EQ(rgb.Pixels24(0, 0), (TRGB{0, 0, 0}));
  TLXBitmap bits2(9, 1, lx1g);
  // Source row 1 starting at x 0 goes to target x 4, so the bit set at source x 1 lands at target
  // x 5.
  bits.CopyRectTo(bits2, 0, 1, 4, 0, 5, 1);
  EXPECT_TRUE(bits2.Pixels1(5, 0));
  EXPECT_FALSE(bits2.Pixels1(4, 0));
}

TEST(BitmapEdit, CopyRectAlphaAndEllipse) {
  TLXBitmap src(5, 5, lx8g);
  src.Fill(200);
  src.SetAlpha(0, 0, 9);
  TLXBitmap dst(5, 5, lx8g);
  dst.Fill(0);
  // As the checks below show, the two true flags make the copy carry the alpha channel and clip to
  // an inscribed ellipse.
  src.CopyRectTo(dst, 0, 0, 0, 0, 5, 5, true, true);
  // Row 0 (t = -2) copies a chord of round(sqrt(5/9) * 5) = 4 pixels from column 0.
  EXPECT_EQ(dst.Pixels8(3, 0), 200);
  EXPECT_EQ(dst.Pixels8(4, 0), 0);
  EXPECT_EQ(dst.Pixels8(4, 2), 200);
  ASSERT_TRUE(dst.HasAlphaChannel());
  EXPECT_EQ(dst.GetAlpha(0, 0), 9);
  EXPECT_FALSE(dst.AlphaChannel()->Full());
}

TEST(BitmapEdit, CropAndNoOps) {
  TLXBitmap b(8, 6, lx8g);
  Numbered(b);
  b.SetAlpha(3, 2, 44);
  // Rectangles use inclusive corners: (0, 0, 7, 5) covers the whole 8x6 image, and (5, 0, 2, 5)
  // has its left edge past its right, so neither crop changes anything.
  b.Crop(0, 0, 7, 5);
  b.Crop(5, 0, 2, 5);
  EXPECT_EQ(b.Width(), 8);
  EXPECT_EQ(b.Height(), 6);
  // The result is 4x4, and old (2, 1), which holds 1*16 + 2, becomes (0, 0); the alpha at (3, 2)
  // moves to (1, 1).
  b.Crop(2, 1, 5, 4);
  EXPECT_EQ(b.Width(), 4);
  EXPECT_EQ(b.Height(), 4);
  EXPECT_EQ(b.Pixels8(0, 0), 1 * 16 + 2);
  EXPECT_EQ(b.GetAlpha(1, 1), 44);
  EXPECT_EQ(b.AlphaChannel()->Width(), 4);
}

TEST(BitmapEdit, FillRulesPerFormat) {
  TLXBitmap a(2, 2, lx32RGB);
  // The bytes of the fill value are stored in the order blue, green, red, alpha.
  a.Fill(double(0x80112233u));  // A 0x80, blue 0x11, green 0x22, red 0x33
  EXPECT_EQ(a.Pixels32(1, 1)[0], 0x11);
  EXPECT_EQ(a.Pixels32(1, 1)[2], 0x33);
  EXPECT_EQ(a.Pixels32(1, 1)[3], 0x80);
  TLXBitmap g(3, 2, lx16g);
  g.Fill(65535);
  EXPECT_TRUE(g.Full());
  // The rectangle is clipped to the single pixel (0, 0), and that write clears Full.
  g.FillRect(-5, -5, 0, 0, 7);
  EXPECT_EQ(g.Pixels16(0, 0), 7);
  EXPECT_EQ(g.Pixels16(1, 0), 65535);
  EXPECT_FALSE(g.Full());
  TLXBitmap bits(10, 1, lx1g);
  bits.Fill(1);
  EXPECT_TRUE(bits.Full());
  // Columns 2 and 3 inclusive are cleared, and column 4 stays set.
  bits.FillRect(2, 0, 3, 0, 0);
  EXPECT_FALSE(bits.Pixels1(2, 0));
  EXPECT_TRUE(bits.Pixels1(4, 0));
  TLXBitmap cmyk(1, 1, lxCMYK);
  // Filling with white sets the fourth CMYK byte to 255 and marks the bitmap Full.
  cmyk.Fill(0xFFFFFF);
  EXPECT_EQ(cmyk.Pixels32(0, 0)[3], 255);
  EXPECT_TRUE(cmyk.Full());
}

TEST(BitmapEdit, CanvasChanges) {
  TLXBitmap b(2, 2, lx8g);
  b.Fill(9);
  b.SetAlpha(0, 0, 100);
  // For a 6x4 canvas, horizontal 1 puts the old 2x2 at x = (6 - 2) / 2 = 2 and vertical 2 puts it
  // at y 2..3. New pixels get grey 50 and, as the alpha checks show, alpha 0.
  b.ResizeCanvas(6, 4, 1, 2, 0, 50);
  EXPECT_EQ(b.Width(), 6);
  EXPECT_EQ(b.Pixels8(2, 2), 9);  // centred horizontally, at the bottom
  EXPECT_EQ(b.Pixels8(1, 2), 50);
  EXPECT_EQ(b.Pixels8(2, 1), 50);
  EXPECT_EQ(b.GetAlpha(2, 2), 100);
  EXPECT_EQ(b.GetAlpha(0, 0), 0);

  // A left margin of 1 and a bottom margin of -3 give a 7-pixel width and a height of 4 - 3 = 1.
  // The new column 0 gets 60.
  b.EnlargeBy(1, 0, 0, -3, 255, 60);
  EXPECT_EQ(b.Width(), 7);
  EXPECT_EQ(b.Height(), 1);
  EXPECT_EQ(b.Pixels8(0, 0), 60);
  EXPECT_EQ(b.Pixels8(1, 0), 50);
  // A margin that removes everything leaves a filled canvas of the new size.
  b.EnlargeBy(-9, 0, 4, 0, 255, 33);
  EXPECT_EQ(b.Width(), 2);
  EXPECT_EQ(b.Pixels8(1, 0), 33);

  TLXBitmap w(3, 2, lx24RGB);
  w.Fill(0x0000FF);
  // Widening adds black pixels on the right, and SetHeight(1) keeps only row 0.
  w.SetWidth(5);
  w.SetHeight(1);
  EXPECT_EQ(w.Pixels24(2, 0), (TRGB{0, 0, 255}));
  EXPECT_EQ(w.Pixels24(4, 0), (TRGB{0, 0, 0}));

  TLXBitmap m(6, 1, lx8g);
  Numbered(m);
  // Pixels 0..1 move to 3..4, the vacated pixel 0 gets 99, and pixel 5 is untouched.
  m.MoveRegion(TRect{0, 0, 1, 0}, 3, 0, true, 99);
  EXPECT_EQ(m.Pixels8(0, 0), 99);
  EXPECT_EQ(m.Pixels8(3, 0), 0);
  EXPECT_EQ(m.Pixels8(4, 0), 1);
  EXPECT_EQ(m.Pixels8(5, 0), 5);
}

TEST(BitmapEdit, AlphaOperations) {
  TLXBitmap b(3, 1, lx24RGB);
  b.Fill(0xC8C8C8);
  b.SetAlpha(0, 0, 0);
  b.SetAlpha(1, 0, 128);
  b.MergeAlphaWithColor(0x000000);
  EXPECT_EQ(b.Pixels24(0, 0).r, 0);
  // 200*128*1024 >> 18 = 26214400 / 262144 = 100.
  EXPECT_EQ(b.Pixels24(1, 0).r, 100);
  EXPECT_EQ(b.Pixels24(2, 0).r, 199);  // (200 * 255 * 1024) >> 18

  TLXBitmap f(6, 1, lx8g);
  f.AlphaChannel();
  // With a single row, every pixel lies on the top and bottom edges, so all of them drop below
  // 255; the end columns, also on a side edge, drop further, to 96.
  f.FeatherAlphaEdges(2);
  const int want[6] = {96, 128, 128, 128, 128, 96};
  for (int x = 0; x < 6; ++x) EXPECT_EQ(f.GetAlpha(x, 0), want[x]) << x;
  EXPECT_FALSE(f.AlphaChannel()->Full());

  // The mode 2 figures fit d + s*factor clamped to 255: 250 + 10 = 260 gives 255, and 10 + 10.5
  // gives 20. Mode 3 fits d - s*factor clamped at 0: 10 - 40 gives 0.
  struct Case { int mode; double factor; int d, s, want; } cases[] = {
      {0, 1, 10, 20, 20}, {1, 1, 10, 20, 10}, {2, 0.5, 250, 20, 255}, {3, 2, 10, 20, 0},
      {4, 0.5, 10, 21, 10}, {4, 0.5, 10, 0, 10}, {2, 0.5, 10, 21, 20}};
  for (const Case& c : cases) {
    TLXBitmap d(1, 1, lx8g), s(1, 1, lx8g);
    d.SetAlpha(0, 0, uint8_t(c.d));
    s.SetAlpha(0, 0, uint8_t(c.s));
    // The inclusive rectangle {0, 0, 0, 0} covers only the single pixel.
    d.CombineAlpha(s, 0, 0, TRect{0, 0, 0, 0}, c.mode, c.factor);
    EXPECT_EQ(d.GetAlpha(0, 0), c.want) << "mode " << c.mode;
  }

  TLXBitmap q(2, 1, lx32RGB);
  q.Pixels32(0, 0)[3] = 255;
  q.Pixels32(1, 0)[3] = 7;
  // The fourth byte of each lx32RGB pixel becomes the alpha channel, and the pixel format changes
  // to lx24RGB.
  q.AlphaToFourthByte(true, true);
  EXPECT_EQ(q.PixelFormat(), lx24RGB);
  EXPECT_EQ(q.GetAlpha(1, 0), 7);
  EXPECT_FALSE(q.AlphaChannel()->Full());

  TLXBitmap z(9, 3, lx1g);
  EXPECT_TRUE(z.IsAllZero());
  // x = 8 is the ninth bit of the last row, past the first byte, so the check has to look beyond
  // whole bytes.
  z.SetPixels1(8, 2, true);
  EXPECT_FALSE(z.IsAllZero());
}

TEST(BitmapEdit, StateStackAndStorageMoves) {
  TLXBitmap b(4, 4, lx8g);
  b.Fill(5);
  // PushState saves both pixels and format; PopState restores them once, and a second PopState
  // finds the stack empty.
  b.PushState();
  EXPECT_EQ(b.Pixels8(0, 0), 5);
  b.Fill(9);
  b.SetPixelFormat(lx24RGB);
  EXPECT_TRUE(b.PopState());
  EXPECT_EQ(b.PixelFormat(), lx8g);
  EXPECT_EQ(b.Pixels8(3, 3), 5);
  EXPECT_FALSE(b.PopState());

  TLXBitmap c;
  b.SetAlpha(1, 1, 3);
  // Pixels and alpha move to c, and b becomes empty.
  b.MoveStorageTo(c);
  EXPECT_TRUE(b.IsEmpty());
  EXPECT_EQ(c.Pixels8(2, 2), 5);
  EXPECT_EQ(c.GetAlpha(1, 1), 3);
  ASSERT_TRUE(b.Allocate(2, 2, lx8g));  // the emptied container is usable again
}

TEST(BitmapEdit, ChangeNotificationAndRectConstructor) {
  int calls = 0;
  TLXBitmap b(6, 6, lx8g);
  EXPECT_FALSE(b.Modified());
  b.OnChanged = [&](TLXBitmap* sender) { calls += sender == &b; };
  Numbered(b);
  b.SetAlpha(2, 3, 77);
  b.Fill(1);
  b.FillRect(0, 0, 2, 2, 8);
  // Four edits are made, but the expected count is 2; sender == &b adds 1 only when the
  // notification names this bitmap.
  EXPECT_EQ(calls, 2);
  EXPECT_TRUE(b.Modified());

  // The inclusive rectangle (1, 2)-(3, 4) gives a 3x3 copy; (0, 0) is b(1, 2), which FillRect set
  // to 8, and the alpha at b(2, 3) appears at (1, 1).
  TLXBitmap part(b, TRect{1, 2, 3, 4});
  EXPECT_EQ(part.Width(), 3);
  EXPECT_EQ(part.Height(), 3);
  EXPECT_EQ(part.Pixels8(0, 0), 8);
  EXPECT_EQ(part.GetAlpha(1, 1), 77);
  EXPECT_FALSE(part.Modified());
}
