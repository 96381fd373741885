// Saves of several pictures into one file: TIFF pages, DCX pages and icon
// entries read back by our readers and the peers; the old file survives a
// failed save.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "image/bitmap.h"
#include "io/filetypes.h"
#include "io/lumirex_io.h"
#include "io/params.h"
#include "support/test_support.h"

using namespace lx;

namespace {

// Fills a 24-bit picture first and converts to fmt only afterwards. Red is (x*8 + seed*40) & 0xF0
// and green is (y*8) & 0xF0, so both are multiples of 16. For example, x=3 and seed=1 give 64, or
// 0x40. Blue is seed*60 cut to a byte, so seed 2 gives 120.
std::unique_ptr<TLXBitmap> Picture(int w, int h, int seed, TLXPixelFormat fmt = lx24RGB) {
  auto b = std::make_unique<TLXBitmap>(w, h, lx24RGB);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      b->Pixels24(x, y) = TRGB{uint8_t((x * 8 + seed * 40) & 0xF0), uint8_t((y * 8) & 0xF0), uint8_t(seed * 60)};
  if (fmt != lx24RGB) b->SetPixelFormat(fmt);
  return b;
}

// Sizes are checked first. Pixels are then compared through GetPixelRGB, so a grey or 1-bit
// picture can be compared with a decoded one of another format, and the check stops at the first
// difference.
bool SamePixels(TLXBitmap& a, TLXBitmap& b) {
  if (a.Width() != b.Width() || a.Height() != b.Height()) return false;
  for (int y = 0; y < a.Height(); ++y)
    for (int x = 0; x < a.Width(); ++x)
      if (!(a.GetPixelRGB(x, y) == b.GetPixelRGB(x, y))) return false;
  return true;
}

}  // namespace

TEST(MultiImageSave, TiffDcxAndIconFilesHoldEveryPictureInOrder) {
  // ASSERT_TRUE ends the test as a failure when RequireTool returns false, unlike the early return
  // in the corpus test.
  ASSERT_TRUE(lxtest::RequireTool("/usr/bin/identify"));
  ASSERT_TRUE(lxtest::RequireTool("/usr/bin/tiffinfo"));
  std::vector<std::unique_ptr<TLXBitmap>> pics;
  pics.push_back(Picture(33, 21, 0));
  pics.push_back(Picture(17, 40, 1, lx8g));
  pics.push_back(Picture(25, 25, 2, lx1g));
  const std::string dir = lxtest::TempDir();
  struct Case {
    const char* file;
    int32_t type;
    const char* pillowSizes;  ///< what Pillow reports
  };
  // Both containers must list the same three sizes. Pillow prints the frame count and then each
  // size, separated by spaces.
  for (const Case& c : {Case{"pages.tif", lxfTIFF, "3 33x21 17x40 25x25"}, Case{"pages.dcx", lxfDCX, "3 33x21 17x40 25x25"}}) {
    SCOPED_TRACE(c.file);
    const std::string path = dir + "/" + c.file;
    TLumirexIO io;
    std::vector<TLXImageItem> items;
    // The items hold raw pointers to the bitmaps owned by pics, which must stay alive until the
    // save returns.
    for (auto& p : pics) items.push_back(TLXImageItem{p.get(), nullptr});
    io.SaveImagesToFile(path, items, c.type);
    // The result of SaveImagesToFile is not used; Aborting() and LastError() carry its failure.
    ASSERT_FALSE(io.Aborting()) << io.LastError();
    // The pictures were not changed by the save.
    EXPECT_EQ(pics[1]->PixelFormat(), lx8g);
    EXPECT_EQ(pics[2]->PixelFormat(), lx1g);
    for (size_t i = 0; i < pics.size(); ++i) {
      TLumirexIO in;
      // The image index is set before LoadFromFile to choose the page. Each page must come back in
      // the order saved, and ImageCount reports all three.
      in.Params().SetImageIndex(int32_t(i));
      ASSERT_TRUE(in.LoadFromFile(path)) << in.LastError();
      EXPECT_EQ(in.Params().ImageCount(), 3);
      EXPECT_TRUE(SamePixels(*in.Bitmap(), *pics[i])) << "page " << i;
    }
    std::string out;
    // The format string adds a comma after each frame, so three pages give "33x21,17x40,25x25,".
    ASSERT_EQ(lxtest::Run("/usr/bin/identify -format '%wx%h,' '" + path + "' 2>&1", &out), 0) << out;
    EXPECT_EQ(out, "33x21,17x40,25x25,");
    ASSERT_EQ(lxtest::Run("/usr/bin/python3 -c \"import sys\nfrom PIL import Image, ImageSequence\n"
                          "im = Image.open(sys.argv[1])\n"
                          "print(im.n_frames, *['%dx%d' % f.size for f in ImageSequence.Iterator(im)])\" '" +
                              path + "' 2>&1",
                          &out),
              0)
        << out;
    EXPECT_EQ(out, std::string(c.pillowSizes) + "\n");
  }
  std::string out;
  // grep -c counts the lines naming a TIFF directory in pages.tif, which the loop above left in
  // place. Three pages print "3\n".
  ASSERT_EQ(lxtest::Run("/usr/bin/tiffinfo '" + dir + "/pages.tif' 2>&1 | grep -c 'TIFF Directory'", &out), 0);
  EXPECT_EQ(out, "3\n");

  // Icon entries, each at its own size and depth (the 32-bit one keeps its alpha).
  std::vector<std::unique_ptr<TLXBitmap>> icons;
  icons.push_back(Picture(16, 16, 0));
  icons.push_back(Picture(32, 32, 1));
  icons.push_back(Picture(48, 48, 2));
  // The left half of the 32x32 entry is given alpha 255 and the right half alpha 0, so the checks
  // below can tell whether the alpha survived the round trip.
  TLXBitmap* a = icons[1]->AlphaChannel();
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 32; ++x) a->Pixels8(x, y) = x < 16 ? 255 : 0;
  a->SetFull(false);
  const std::string ico = dir + "/entries.ico";
  TLumirexIO io;
  io.SaveImagesToFile(ico, {{icons[0].get(), nullptr}, {icons[1].get(), nullptr}, {icons[2].get(), nullptr}});
  ASSERT_FALSE(io.Aborting()) << io.LastError();
  ASSERT_EQ(lxtest::Run("/usr/bin/identify -format '%wx%h,' '" + ico + "' 2>&1", &out), 0) << out;
  EXPECT_EQ(out, "16x16,32x32,48x48,");
  for (int i = 0; i < 3; ++i) {
    TLumirexIO in;
    in.Params().SetImageIndex(i);
    ASSERT_TRUE(in.LoadFromFile(ico)) << in.LastError();
    EXPECT_TRUE(SamePixels(*in.Bitmap(), *icons[size_t(i)])) << "entry " << i;
    if (i == 1) {
      ASSERT_TRUE(in.Bitmap()->HasAlphaChannel());
      // x=20 is at least 16, so its alpha was set to 0; x=3 lies in the left half, set to 255.
      EXPECT_EQ(in.Bitmap()->GetAlpha(20, 5), 0);
      EXPECT_EQ(in.Bitmap()->GetAlpha(3, 5), 255);
    }
  }
}

TEST(MultiImageSave, AFailedSaveKeepsTheOldFileAndSingleImageTypesAreRefused) {
  const std::string path = lxtest::TempDir() + "/keep.tif";
  auto one = Picture(10, 10, 0);
  TLumirexIO io;
  // A first save of one picture gives the file whose bytes the failed save must leave unchanged.
  io.SaveImagesToFile(path, {{one.get(), nullptr}});
  ASSERT_FALSE(io.Aborting()) << io.LastError();
  const std::string before = lxtest::FileContent(path);
  TLXBitmap empty;
  // The second item is a default-constructed TLXBitmap. The save must abort, give a reason, and
  // leave the earlier bytes of keep.tif in place.
  io.SaveImagesToFile(path, {{one.get(), nullptr}, {&empty, nullptr}});
  EXPECT_TRUE(io.Aborting());
  EXPECT_FALSE(io.LastError().empty());
  EXPECT_EQ(lxtest::FileContent(path), before);
  // An icon entry larger than 256 pixels fails the same way.
  auto big = Picture(300, 20, 1);
  // A width of 300 is over the 256 limit for icon entries. The save aborts, and no keep.tif.ico
  // file may exist afterwards.
  io.SaveImagesToFile(path + ".ico", {{big.get(), nullptr}});
  EXPECT_TRUE(io.Aborting());
  EXPECT_FALSE(std::ifstream(path + ".ico").good());
  // A format that holds one picture has no multi-image save.
  io.SaveImagesToFile(path + ".png", {{one.get(), nullptr}, {one.get(), nullptr}});
  EXPECT_TRUE(io.Aborting());
  EXPECT_NE(io.LastError().find("one picture"), std::string::npos) << io.LastError();
  EXPECT_FALSE(TLumirexIO::CanSaveImages(lxfPNG));
}

TEST(MultiImageSave, ConvertKeepsEveryFrameUnlessOneIsChosen) {
  const std::string gif = lxtest::Corpus("giflib/pic/welcome2.gif");
  const std::string out = lxtest::TempDir() + "/frames.tif";
  const std::string cli = LUMIREX_CLI_PATH;
  std::string text;
  ASSERT_EQ(lxtest::Run("'" + cli + "' convert '" + gif + "' '" + out + "' 2>&1", &text), 0) << text;
  // The composed frames, as ImageMagick composes the GIF, are the pages.
  ASSERT_EQ(lxtest::Run("/usr/bin/identify -format '%n' '" + out + "' 2>&1", &text), 0) << text;
  // identify prints %n once per frame, so only the first character is checked, which is the frame
  // count.
  EXPECT_EQ(text.substr(0, 1), "6");
  const std::string ref = out + ".ref.tif";
  // The reference is ImageMagick's coalesced GIF. For frames 0, 3 and 5, compare prints the count
  // of differing pixels to stderr, and echo ends each count with a newline.
  ASSERT_EQ(lxtest::Run("/usr/bin/convert '" + gif + "' -coalesce '" + ref + "' && for i in 0 3 5; do " +
                            "/usr/bin/compare -metric AE \"" + out + "[$i]\" \"" + ref + "[$i]\" null: 2>&1; echo; done",
                        &text),
            0)
      << text;
  EXPECT_EQ(text, "0\n0\n0\n");
  // Choosing ImageIndex=2 converts only that frame, so the output has a single page.
  ASSERT_EQ(lxtest::Run("'" + cli + "' convert '" + gif + "' '" + out + "' --set ImageIndex=2 2>&1", &text), 0) << text;
  ASSERT_EQ(lxtest::Run("/usr/bin/identify -format '%n' '" + out + "' 2>&1", &text), 0) << text;
  EXPECT_EQ(text.substr(0, 1), "1");
}
