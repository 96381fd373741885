// The container's companions: work and DIB rasters, regions, colour rows and profiles.
#include <gtest/gtest.h>

#include <cstring>

#include "core/color_row.h"
#include "core/exception.h"
#include "core/icc.h"
#include "core/settings.h"
#include "image/bitmap.h"
#include "image/storage.h"
#include "image/work_bitmap.h"

using namespace lx;

TEST(WorkBitmap, ContiguousThenSegmentedThenOutOfMemory) {
  TLXWorkBitmap a(10, 3, 24);
  // Ten 24-bit pixels take 30 bytes, and the row length is padded up to the next multiple of 4,
  // which gives 32.
  EXPECT_EQ(a.RowLen(), 32);
  EXPECT_FALSE(a.IsSegmented());
  EXPECT_EQ(a.Scanline(0), a.Scanline(2) + 2 * 32);  // bottom-up

  // With a 12 MiB limit, the 2000 x 2000 x 4 = 16,000,000-byte image cannot be one block, so the
  // bitmap is built from blocks instead.
  LXSetAllocLimit(12 << 20);
  {
    TLXWorkBitmap b(2000, 2000, 32);  // 16 MB: only as blocks
    EXPECT_TRUE(b.IsSegmented());
    EXPECT_EQ(b.Scanline(1), b.Scanline(0) + b.RowLen());  // top-down
    // Filling the whole last row reaches the end of the block storage, so a block that is too
    // short shows up here.
    std::memset(b.Scanline(1999), 1, size_t(b.RowLen()));
    // With the fourth argument false, the same size under the same limit throws std::bad_alloc
    // instead of falling back to blocks.
    EXPECT_THROW(TLXWorkBitmap(2000, 2000, 32, false), std::bad_alloc);
  }
  // The limit is global, so it is reset to 0 before later tests run.
  LXSetAllocLimit(0);
}

TEST(DibBitmap, FormatsAndFixedSize) {
  TLXDibbitmap d;
  // Allocate refuses lx8g for a DIB, so the first request fails without throwing.
  EXPECT_FALSE(d.Allocate(4, 4, lx8g));
  ASSERT_TRUE(d.Allocate(5, 2, lx24RGB));
  // 5 pixels x 3 bytes = 15, padded to 16.
  EXPECT_EQ(d.RowLen(), 16);
  // The block starts with a 40-byte header whose first field is its own size and whose byte 14
  // holds the bit count; with no palette, the block is that header plus two 16-byte rows.
  EXPECT_EQ(d.Block()[0], 40);
  EXPECT_EQ(d.Block()[14], 24);
  EXPECT_EQ(d.Block().size(), 40u + 32u);
  // Once allocated, a DIB keeps its size: SetWidth and SetHeight both throw ELXException.
  EXPECT_THROW(d.SetWidth(3), ELXException);
  try {
    d.SetHeight(3);
  } catch (const ELXException& e) {
    EXPECT_STREQ(e.what(), "Cannot resize TLXDibBitmap");
  }
  EXPECT_EQ(d.PaletteLength(), 0);
  d.Scanline(0)[2] = 200;  // red of the top-left pixel
  EXPECT_EQ(d.Block()[40 + 16 + 2], 200);  // the top row is stored last
  TLXBitmap b;
  // Converting back to TLXBitmap keeps 24-bit RGB and reads the top row from the end of the block.
  b.AssignDibBitmap(d);
  EXPECT_EQ(b.PixelFormat(), lx24RGB);
  EXPECT_EQ(b.Pixels24(0, 0).r, 200);
  TLXDibbitmap e;
  e.Assign(d);
  // Assign copies the block byte for byte, header included.
  EXPECT_EQ(e.Block(), d.Block());
}

TEST(Region, CopyAndWriteBack) {
  TLXBitmap src(6, 4, lx24RGB);
  src.Fill(0x000000);
  {
    // Rectangles are inclusive, so the result is 4 x 2. Leaving the scope writes the grey region
    // back into the 24-bit source, converted.
    auto r = TLXBitmap::CreateRegion(src, TRect{4, 2, 1, 1}, lx8g);  // normalised to 1..4 x 1..2
    ASSERT_TRUE(r);
    EXPECT_EQ(r->Width(), 4);
    EXPECT_EQ(r->Height(), 2);
    EXPECT_EQ(r->PixelFormat(), lx8g);
    r->Fill(100);
  }
  EXPECT_EQ(src.Pixels24(1, 1), (TRGB{100, 100, 100}));
  EXPECT_EQ(src.Pixels24(0, 1), (TRGB{0, 0, 0}));
  {
    // Inclusive again, so the region covers columns 0..1 of row 0. With the last argument true it
    // comes as lx32RGB, and on write-back the alpha byte decides which pixels reach the source.
    auto r = TLXBitmap::CreateRegion(src, TRect{0, 0, 1, 0}, lxNone, true);
    EXPECT_EQ(r->PixelFormat(), lx32RGB);
    uint8_t* p = r->Pixels32(0, 0);
    p[2] = 255;  // red, opaque
    p[3] = 255;
  }
  // Byte 2 of the 32-bit pixel lands in the last TRGB member.
  EXPECT_EQ(src.Pixels24(0, 0), (TRGB{0, 0, 255}));
  EXPECT_EQ(src.Pixels24(1, 0), (TRGB{0, 0, 0}));  // transparent: untouched
}

TEST(ColorRow, DefaultConverterSpaces) {
  auto& s = LXGlobalSettings();
  ASSERT_EQ(s.ConvertColorRow, &LXDefaultConvertColorRow);
  const uint8_t bgr[6] = {10, 20, 30, 255, 255, 255};
  uint8_t out[12] = {};
  // Two pixels are converted, and only bytes 0 and 2 of each trade places.
  s.ConvertColorRow(bgr, TLXColorSpace::BGR, out, TLXColorSpace::RGB, 2, nullptr, nullptr);
  EXPECT_EQ(out[0], 30);
  EXPECT_EQ(out[2], 10);
  s.ConvertColorRow(bgr, TLXColorSpace::BGR, out, TLXColorSpace::Gray8, 2, nullptr, nullptr);
  EXPECT_EQ(out[0], 21);
  EXPECT_EQ(out[1], 255);
  // bgr + 3 points at the white pixel, so only one pixel is converted.
  s.ConvertColorRow(bgr + 3, TLXColorSpace::BGR, out, TLXColorSpace::CMYK, 1, nullptr, nullptr);
  EXPECT_EQ(out[0], 0);  // ink amounts: white has none
  EXPECT_EQ(out[3], 0);
  const uint8_t ycc[3] = {128, 128, 128};
  // Both chroma values at 128 mean no colour, so each output channel equals Y.
  s.ConvertColorRow(ycc, TLXColorSpace::YCbCr, out, TLXColorSpace::BGR, 1, nullptr, nullptr);
  EXPECT_EQ(out[0], 128);
  EXPECT_EQ(out[2], 128);
  // Lab there and back stays within a level.
  uint8_t lab[6], back[6];
  s.ConvertColorRow(bgr, TLXColorSpace::BGR, lab, TLXColorSpace::CIELab, 2, nullptr, nullptr);
  s.ConvertColorRow(lab, TLXColorSpace::CIELab, back, TLXColorSpace::BGR, 2, nullptr, nullptr);
  for (int i = 0; i < 6; ++i) EXPECT_NEAR(back[i], bgr[i], 1) << i;
}

TEST(ColorRow, ProfilesThroughLittleCms) {
  TLXICC srgb;
  srgb.SetSRGB();
  EXPECT_EQ(srgb.ColorSpace(), 0x52474220u);
  const uint8_t bgr[3] = {40, 120, 200};
  uint8_t out[3] = {};
  // The same profile on both sides makes the little CMS transform nearly an identity, so only the
  // byte order changes, within one level.
  LXDefaultConvertColorRow(bgr, TLXColorSpace::BGR, out, TLXColorSpace::RGB, 1, &srgb, &srgb);
  EXPECT_NEAR(out[0], 200, 1);
  EXPECT_NEAR(out[2], 40, 1);
  // A profile file that is not CMYK leaves the plain CMYK rule in force.
  auto& s = LXGlobalSettings();
  std::string saved = s.CMYKProfileFile;
  // A path that cannot be loaded as a CMYK profile leaves colour management off.
  s.CMYKProfileFile = "/nonexistent/profile.icc";
  EXPECT_FALSE(LXCmykColorManaged());
  TLXBitmap w(1, 1, lx24RGB);
  w.Fill(0xFFFFFF);
  w.SetPixelFormat(lxCMYK);
  // In the bitmap's own CMYK storage, white reads 255 in the fourth byte, unlike the ink amounts
  // the row converter writes.
  EXPECT_EQ(w.Pixels32(0, 0)[3], 255);
  // The profile path is a global setting, so it is put back for later tests.
  s.CMYKProfileFile = saved;
}
