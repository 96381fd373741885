/*
 * Checks that Allocate refuses zero sizes and lxNone and leaves the bitmap empty. It also checks
 * that rows are padded, and that the alpha channel starts full: one SetAlpha below 255 clears
 * Full, and UpdateFull restores it.
 */
#include <gtest/gtest.h>

#include "image/bitmap.h"

using namespace lx;

TEST(BitmapBasic, AllocateRejectsEmptyAndNone) {
  TLXBitmap b;
  EXPECT_FALSE(b.Allocate(0, 5, lx24RGB));
  EXPECT_EQ(b.Width(), 0);
  EXPECT_FALSE(b.Allocate(5, 0, lx24RGB));
  EXPECT_FALSE(b.Allocate(5, 5, lxNone));
  EXPECT_EQ(b.Height(), 0);
}

TEST(BitmapBasic, RowLengths) {
  TLXBitmap a(1, 1, lx1g);
  // By default a row is padded to a multiple of 4 bytes, so 1 bit takes 4 bytes and 33 bits take
  // 8. With 8 as the third argument, 3 pixels of 24 bits take exactly 72 bits, which is 9 bytes.
  EXPECT_EQ(a.RowLen(), 4);
  TLXBitmap b(33, 1, lx1g);
  EXPECT_EQ(b.RowLen(), 8);
  EXPECT_EQ(LXRowLen(3, 24, 8), 9);
}

TEST(BitmapBasic, AlphaChannelStartsFull) {
  TLXBitmap b(4, 3, lx24RGB);
  TLXBitmap* a = b.AlphaChannel();
  ASSERT_NE(a, nullptr);
  EXPECT_TRUE(a->Full());
  b.SetAlpha(1, 1, 254);
  EXPECT_FALSE(a->Full());
  b.SetAlpha(1, 1, 255);
  a->UpdateFull();
  EXPECT_TRUE(a->Full());
}
