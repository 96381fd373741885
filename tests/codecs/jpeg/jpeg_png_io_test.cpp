// JPEG and PNG through the input/output component and the command-line
// tool: orientation on request, stream headers, format round trips.
#include <gtest/gtest.h>

#include "codecs/tiff/exif_params.h"
#include "core/stream.h"
#include "image/bitmap.h"
#include "io/lumirex_io.h"
#include "io/params.h"
#include "support/test_support.h"

using namespace lx;
using lxtest::Corpus;

// Loads the same orientation-6 file twice, once with adjustment and once without; the adjusted
// load reports 1 while the plain one keeps 6, and its width and height are the plain load's height
// and width, so the pixels were turned across the axes.
TEST(JpegPngIO, OrientationThroughTheComponent) {
  TLumirexIO io;
  // Set before the load, which is when the turn is applied; the second object below never sets it
  // and serves as the untouched reference.
  io.Params().SetAdjustOrientation(true);
  ASSERT_TRUE(io.LoadFromFile(Corpus("exif-orientation/Portrait_6.jpg")));
  EXPECT_EQ(io.Params().EXIF_Orientation, 1);
  TLumirexIO plain;
  ASSERT_TRUE(plain.LoadFromFile(Corpus("exif-orientation/Portrait_6.jpg")));
  EXPECT_EQ(plain.Params().EXIF_Orientation, 6);
  EXPECT_EQ(io.Bitmap()->Width(), plain.Bitmap()->Height());
  EXPECT_EQ(io.Bitmap()->Height(), plain.Bitmap()->Width());
}

TEST(JpegPngIO, SavedAfterAdjustOrientationCarriesOrientationOne) {
  // The kept EXIF block must say "upright" once the pixels were turned, or
  // viewers turn the saved picture a second time.
  if (!lxtest::RequireTool("/usr/bin/identify")) return;
  for (const char* name : {"Portrait_6.jpg", "Landscape_8.jpg", "Landscape_3.jpg"}) {
    SCOPED_TRACE(name);
    TLumirexIO io;
    io.Params().SetAdjustOrientation(true);
    ASSERT_TRUE(io.LoadFromFile(Corpus(std::string("exif-orientation/") + name)));
    // The size is taken after the turn, so the reloaded copy must match it exactly, with no
    // further turning, once its tag says upright.
    const int w = io.Bitmap()->Width(), h = io.Bitmap()->Height();
    const std::string out = lxtest::TempDir() + "/upright-" + name;
    // The save's outcome is not returned here; a failure is seen only through Aborting()
    // afterwards.
    io.SaveToFile(out);
    ASSERT_FALSE(io.Aborting());
    std::string tag;
    // The tag is read by an outside tool, so the check does not rely on this library's own EXIF
    // reader.
    ASSERT_EQ(lxtest::Run("/usr/bin/identify -format '%[EXIF:Orientation]' '" + out + "'", &tag), 0);
    EXPECT_EQ(tag, "1");
    TLumirexIO back;
    ASSERT_TRUE(back.LoadFromFile(out));
    EXPECT_EQ(back.Params().EXIF_Orientation, 1);
    EXPECT_EQ(back.Bitmap()->Width(), w);
    EXPECT_EQ(back.Bitmap()->Height(), h);
  }
  // Without the adjustment the orientation is kept as read.
  TLumirexIO plain;
  // No adjustment is set, so the tag 6 read from the file must reach the saved copy unchanged.
  ASSERT_TRUE(plain.LoadFromFile(Corpus("exif-orientation/Portrait_6.jpg")));
  const std::string out = lxtest::TempDir() + "/kept-6.jpg";
  plain.SaveToFile(out);
  std::string tag;
  ASSERT_EQ(lxtest::Run("/usr/bin/identify -format '%[EXIF:Orientation]' '" + out + "'", &tag), 0);
  EXPECT_EQ(tag, "6");
}

TEST(JpegPngIO, StreamRoundTripsKeepPixels) {
  TLumirexIO io;
  ASSERT_TRUE(io.LoadFromFile(Corpus("pngsuite/png/basn6a08.png")));
  ASSERT_TRUE(io.Bitmap()->HasAlphaChannel());
  TLXBitmap original;
  // Kept aside so the comparison does not depend on what the two saves below do to the bitmap held
  // by io.
  original.Assign(*io.Bitmap());
  // PNG keeps pixels and alpha exactly; several images follow each other in one stream.
  TLXMemoryStream s;
  io.SaveToStream(s, lxfPNG);
  ASSERT_FALSE(io.Aborting());
  io.Params().JpegQuality = 95;
  io.SetStreamHeaders(true);
  io.SaveToStream(s, lxfJPEG);
  ASSERT_FALSE(io.Aborting());
  // Rewound so reads start at the PNG written first; each load must stop at the end of its own
  // image, or the JPEG read would start mid-stream, and the final check shows the second read used
  // up the stream.
  s.SetPosition(0);
  TLumirexIO back;
  ASSERT_TRUE(back.LoadFromStream(s, lxfPNG));
  // The 32 by 32 bounds are this PNG's size, confirmed by the width check on the JPEG copy.
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 32; ++x) {
      ASSERT_EQ(back.Bitmap()->Pixels24(x, y), original.Pixels24(x, y));
      ASSERT_EQ(back.Bitmap()->AlphaChannel()->Pixels8(x, y), original.AlphaChannel()->Pixels8(x, y));
    }
  ASSERT_TRUE(back.LoadFromStream(s, lxfJPEG));
  // The JPEG copy carries no alpha, even though the bitmap it was saved from had one.
  EXPECT_FALSE(back.Bitmap()->HasAlphaChannel());
  EXPECT_EQ(back.Bitmap()->Width(), 32);
  EXPECT_EQ(s.Position(), s.Size());
}

// The path comes from the build; an empty value means the tool was not built and the test is
// skipped, not failed.
TEST(JpegPngIO, CommandLineConvert) {
  const std::string cli = LUMIREX_CLI_PATH;
  if (cli.empty()) GTEST_SKIP() << "the command-line tool is not built";
  const std::string dir = lxtest::TempDir();
  ASSERT_EQ(lxtest::Run(cli + " convert " + Corpus("jpeg-generated/progressive.jpg") + " " + dir + "/p.png"), 0);
  ASSERT_EQ(lxtest::Run(cli + " convert " + dir + "/p.png " + dir + "/p.jpg --set JpegQuality=70 --set JpegProgressive=true"), 0);
  TLumirexIO a, b;
  ASSERT_TRUE(a.LoadFromFile(Corpus("jpeg-generated/progressive.jpg")));
  ASSERT_TRUE(b.LoadFromFile(dir + "/p.png"));
  // PNG is lossless, so the tool's decode of the JPEG must equal the library's own decode of it
  // pixel for pixel.
  for (int y = 0; y < a.Bitmap()->Height(); ++y)
    for (int x = 0; x < a.Bitmap()->Width(); ++x) ASSERT_EQ(a.Bitmap()->Pixels24(x, y), b.Bitmap()->Pixels24(x, y));
  TLumirexIO c;
  ASSERT_TRUE(c.LoadFromFile(dir + "/p.jpg"));
  // The flag is read back from the written file, which shows that the --set option reached the
  // writer.
  EXPECT_TRUE(c.Params().JpegProgressive);
}
