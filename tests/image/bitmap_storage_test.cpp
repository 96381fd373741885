// Storage locations of the container: memory (contiguous and segmented),
// temporary file, platform bitmap, and the rule that chooses between them.
#include <gtest/gtest.h>

#include <cstring>

#include "core/settings.h"
#include "core/stream.h"
#include "image/bitmap.h"
#include "image/platform_bitmap.h"
#include "image/storage.h"

using namespace lx;

namespace {

void Pattern(TLXBitmap& b, int seed = 0) {
  for (int y = 0; y < b.Height(); ++y) {
    uint8_t* r = b.Scanline(y);
    for (int64_t i = 0; i < b.RowLen(); ++i) r[i] = uint8_t(i * 7 + y * 31 + seed);
  }
}

::testing::AssertionResult SameRows(TLXBitmap& a, TLXBitmap& b) {
  if (a.Width() != b.Width() || a.Height() != b.Height() || a.PixelFormat() != b.PixelFormat())
    return ::testing::AssertionFailure() << "geometry differs";
  int64_t n = LXRowLen(a.Width(), a.BitCount(), 8);
  for (int y = 0; y < a.Height(); ++y) {
    std::vector<uint8_t> ra(a.Scanline(y), a.Scanline(y) + n);
    if (std::memcmp(ra.data(), b.Scanline(y), size_t(n)) != 0) return ::testing::AssertionFailure() << "row " << y;
  }
  return ::testing::AssertionSuccess();
}

// Restores the settings and the allocation limit a test changed.
struct SettingsGuard {
  TLXLumirexGlobalSettings saved = LXGlobalSettings();
  ~SettingsGuard() {
    LXGlobalSettings() = saved;
    LXSetAllocLimit(0);
  }
};

}  // namespace

TEST(BitmapStorage, RowLengths) {
  EXPECT_EQ(TLXBitmap(1, 1, lx1g).RowLen(), 4);
  EXPECT_EQ(TLXBitmap(33, 1, lx1g).RowLen(), 8);
  TLXBitmap b;
  b.SetRowAlign(8);
  b.Allocate(3, 1, lx24RGB);
  EXPECT_EQ(b.RowLen(), 9);
}

TEST(BitmapStorage, AllocateFailuresLeaveEmpty) {
  SettingsGuard g;
  TLXBitmap b;
  EXPECT_FALSE(b.Allocate(0, 5, lx24RGB));
  EXPECT_FALSE(b.Allocate(5, 0, lx24RGB));
  EXPECT_FALSE(b.Allocate(5, 5, lxNone));
  EXPECT_TRUE(b.IsEmpty());
  // Overflowing sizes.
  EXPECT_FALSE(b.Allocate(INT32_MAX, INT32_MAX, lxRGB48));
  EXPECT_EQ(b.Width(), 0);
  // No memory, no segments, no file fallback.
  auto& s = LXGlobalSettings();
  s.AllowSegmented = false;
  s.AllowFileFallback = false;
  LXSetAllocLimit(1000);
  b.SetMinFileSize(INT64_MAX);
  EXPECT_FALSE(b.Allocate(100, 100, lx24RGB));
  EXPECT_EQ(b.Height(), 0);
  // With the file fallback the image goes to a temporary file.
  s.AllowFileFallback = true;
  ASSERT_TRUE(b.Allocate(100, 100, lx24RGB));
  EXPECT_EQ(b.Location(), lxFile);
}

TEST(BitmapStorage, SizeRuleTieGoesToMemory) {
  TLXBitmap b;
  const int64_t size = LXRowLen(10, 24) * 10;
  b.SetMinFileSize(size);
  ASSERT_TRUE(b.Allocate(10, 10, lx24RGB));
  EXPECT_EQ(b.Location(), lxMemory);
  b.SetMinFileSize(size - 1);
  ASSERT_TRUE(b.Allocate(10, 11, lx24RGB));
  EXPECT_EQ(b.Location(), lxFile);
  EXPECT_GT(b.FileBuffer().Size(), 0);
  // Setting lxFile on a small image keeps it in memory.
  TLXBitmap small(4, 4, lx8g);
  small.SetLocation(lxFile);
  EXPECT_EQ(small.Location(), lxMemory);
}

TEST(BitmapStorage, NoTemporaryFileFallsBackToMemory) {
  SettingsGuard g;
  LXGlobalSettings().TempDirectory = "/nonexistent-lumirex-dir";
  TLXBitmap b;
  b.SetMinFileSize(0);
  ASSERT_TRUE(b.Allocate(8, 8, lx24RGB));
  EXPECT_EQ(b.Location(), lxMemory);
}

TEST(BitmapStorage, FileStorageBehavesLikeMemory) {
  TLXBitmap mem(61, 23, lx24RGB);
  Pattern(mem);
  TLXBitmap file;
  file.SetMinFileSize(0);
  file.Assign(mem);
  ASSERT_EQ(file.Location(), lxFile);
  EXPECT_TRUE(SameRows(mem, file));

  // The same operations give the same pixels.
  auto ops = [](TLXBitmap& b) {
    b.FillRect(3, 4, 20, 9, 0x00FF00);
    b.SetAlpha(5, 5, 9);
    b.SetPixelFormat(lxRGB48);
    b.SetPixelFormat(lx24RGB);
    b.Crop(2, 1, 50, 20);
    b.SetWidth(40);
    b.SetPixelFormat(lx8p);
  };
  ops(mem);
  ops(file);
  EXPECT_EQ(file.Location(), lxFile);
  EXPECT_TRUE(SameRows(mem, file));
  EXPECT_EQ(mem.Palette(), file.Palette());
  EXPECT_EQ(file.GetAlpha(3, 4), 9);

  // Moving the storage between places keeps the pixels.
  file.SetMinFileSize(INT64_MAX);
  file.SetLocation(lxMemory);
  EXPECT_EQ(file.Location(), lxMemory);
  EXPECT_TRUE(SameRows(mem, file));
  mem.SetMinFileSize(0);
  mem.SetLocation(lxFile);
  EXPECT_EQ(mem.Location(), lxFile);
  EXPECT_TRUE(SameRows(mem, file));
}

TEST(BitmapStorage, FileRowsWrittenBackAndKeptRows) {
  TLXBitmap b;
  b.SetMinFileSize(0);
  ASSERT_TRUE(b.Allocate(16, 8, lx8g));
  ASSERT_EQ(b.Location(), lxFile);
  uint8_t* keep0 = b.ScanlineKeep(0);
  uint8_t* keep5 = b.ScanlineKeep(5);
  std::memset(keep0, 10, 16);
  for (int y = 1; y < 8; ++y) std::memset(b.Scanline(y), 20 + y, 16);
  // Kept windows stay valid while other rows come and go.
  std::memset(keep5, 99, 16);
  EXPECT_EQ(b.Scanline(0), keep0);
  b.ReleaseRow(0);
  b.ReleaseRow(5);
  EXPECT_EQ(b.FileBuffer().WindowCount(), 1);  // only the current row window
  EXPECT_EQ(b.Scanline(0)[15], 10);
  EXPECT_EQ(b.Scanline(5)[0], 99);
  EXPECT_EQ(b.Scanline(7)[3], 27);

  // File to file copies the whole content.
  TLXBitmap c;
  c.SetMinFileSize(0);
  c.Assign(b);
  EXPECT_EQ(c.Location(), lxFile);
  EXPECT_TRUE(SameRows(b, c));
}

TEST(BitmapStorage, SegmentedWhenNoContiguousBlock) {
  SettingsGuard g;
  LXSetAllocLimit(12 << 20);
  TLXBitmap b;
  b.SetMinFileSize(INT64_MAX);
  ASSERT_TRUE(b.Allocate(2000, 2000, lx32RGB));  // 16 MB: more than one block may hold
  EXPECT_EQ(b.Location(), lxMemory);
  EXPECT_TRUE(b.IsSegmented());
  Pattern(b, 3);
  TLXBitmap copy;
  copy.SetMinFileSize(INT64_MAX);
  copy.Assign(b);
  EXPECT_TRUE(copy.IsSegmented());
  EXPECT_TRUE(SameRows(b, copy));
  b.SetPixelFormat(lx24RGB);  // 12 MB fits one block
  EXPECT_FALSE(b.IsSegmented());
  EXPECT_EQ(b.GetPixelRGB(1999, 1999), copy.GetPixelRGB(1999, 1999));
}

TEST(BitmapStorage, PlatformBitmapStorage) {
  TLXBitmap b;
  b.SetLocation(lxTBitmap);
  ASSERT_TRUE(b.Allocate(5, 3, lx16g));
  EXPECT_EQ(b.PixelFormat(), lx8g);
  for (TLXPixelFormat f : {lx32f, lxCMYK, lxRGB48, lxCIELab}) {
    EXPECT_FALSE(b.Allocate(5, 3, f));
    EXPECT_TRUE(b.IsEmpty());
  }
  TLXBitmap m(7, 4, lx24RGB);
  Pattern(m);
  TLXBitmap t;
  t.Assign(m);
  TLXPlatformBitmap* p = t.VclBitmap();
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(t.Location(), lxTBitmap);
  EXPECT_EQ(p->Format(), TLXPlatformBitmap::pf24bit);
  EXPECT_EQ(p->Scanline(0), t.Scanline(0));  // top-down rows
  EXPECT_TRUE(SameRows(m, t));
  t.SetPixelFormat(lx8g);
  EXPECT_EQ(p->Format(), TLXPlatformBitmap::pf8bit);
  EXPECT_EQ(p->Palette[77], (TRGB{77, 77, 77}));
  m.SetPixelFormat(lx8g);
  EXPECT_TRUE(SameRows(m, t));
}

TEST(BitmapStorage, EncapsulateAndAssignPlatformBitmaps) {
  TLXPlatformBitmap pb(4, 2, TLXPlatformBitmap::pf8bit);
  pb.Palette[3] = TRGB{1, 2, 3};
  pb.Scanline(1)[2] = 3;
  {
    TLXBitmap b;
    ASSERT_TRUE(b.EncapsulateTBitmap(&pb));
    EXPECT_EQ(b.PixelFormat(), lx8p);
    EXPECT_EQ(b.GetPixelRGB(2, 1), (TRGB{1, 2, 3}));
    b.Pixels8(0, 0) = 3;  // writes through to the caller's bitmap
  }
  EXPECT_EQ(pb.Scanline(0)[0], 3);  // still alive: not ours to free

  TLXPlatformBitmap p16(2, 1, TLXPlatformBitmap::pf16bit);
  p16.Scanline(0)[0] = 0xFF;  // 5-6-5: blue 31, green low bits 7
  p16.Scanline(0)[1] = 0xF8;  // red 31
  TLXBitmap c;
  c.AssignTBitmap(p16);
  EXPECT_EQ(c.PixelFormat(), lx24RGB);
  EXPECT_EQ(c.Pixels24(0, 0), (TRGB{255, 28, 255}));  // 5- and 6-bit channels reach 255

  uint8_t block[4 * 2] = {1, 2, 3, 4, 5, 6, 7, 8};
  TLXBitmap e;
  ASSERT_TRUE(e.EncapsulateMemory(block, 4, 2, lx8g, true));
  EXPECT_EQ(e.Pixels8(1, 0), 2);  // top-down block: row 0 first
  e.Pixels8(3, 1) = 80;
  EXPECT_EQ(block[7], 80);
  TLXBitmap f;
  ASSERT_TRUE(f.EncapsulateMemory(block, 4, 2, lx8g, false));
  EXPECT_EQ(f.Pixels8(1, 0), 6);  // bottom-up
}
