// Incomplete pictures: a file that ends early (or is damaged part way) is
// decoded as far as it goes, the rest filled, and the load succeeds marked
// incomplete with what is missing in LastError; the tool warns and exits 0,
// or 3 with --strict. A caller that takes no incomplete pictures (a codec
// called on its own) still sees a failure.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>

#include "codecs/pxm/peer_oracle.h"
#include "core/settings.h"
#include "io/lumirex_io.h"
#include "io/params.h"
#include "support/test_support.h"

using namespace lx;
using namespace lxtest;

namespace {

std::vector<uint8_t> ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::string WriteCut(const std::string& name, const std::vector<uint8_t>& all, double fraction) {
  std::vector<uint8_t> part(all.begin(), all.begin() + long(double(all.size()) * fraction));
  return WriteTemp(name, part);
}

/// A picture written by ImageMagick in the given format (with its options).
std::string MagickFile(const std::string& name, const std::string& options) {
  const std::string out = TempDir() + "/" + name;
  const std::string src = Corpus("libjpeg-turbo-testimages/testorig.ppm");
  if (lxtest::Run(std::string(kMagick) + " " + Quote(src) + " " + options + " " + Quote(out)) != 0) return "";
  return out;
}

}  // namespace

// Each reader that can give rows before the damage: the cut file loads,
// is marked incomplete with a reason, keeps its size; the whole file is
// complete with no reason.
TEST(PartialLoad, TruncatedFilesOfEveryReaderLoadMarkedIncomplete) {
  if (!RequireTool(kMagick)) return;
  struct Case {
    const char* name;
    std::string path;   // the whole file
    double cut;         // fraction kept
    const char* words;  // in the reason
    bool bottomUp;      // rows are stored from the bottom
  };
  const Case cases[] = {
      {"baseline.jpg", Corpus("libjpeg-turbo-testimages/testorig.jpg"), 0.6, "JPEG data ends", false},
      {"progressive.jpg", MagickFile("progressive.jpg", "-interlace Plane -quality 90"), 0.5, "scan", false},
      {"plain.png", MagickFile("plain.png", "-define png:compression-level=0"), 0.5, "PNG image data ends", false},
      {"interlaced.png", MagickFile("interlaced.png", "-interlace PNG"), 0.7, "pass", false},
      {"frame.gif", MagickFile("frame.gif", "-colors 64"), 0.5, "GIF image data", false},
      {"rows.bmp", MagickFile("rows.bmp", ""), 0.5, "BMP data ends", true},
      // (TIFF writers put the directory after the strips, so a cut file has
      // none: short strips are tested on the TIFF reader itself.)
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_FALSE(c.path.empty()) << "ImageMagick could not write the file";
    TLumirexIO whole;
    ASSERT_TRUE(whole.LoadFromFile(c.path));
    EXPECT_FALSE(whole.PartialLoad());
    EXPECT_EQ(whole.LastError(), "");
    const int w = whole.Bitmap()->Width(), h = whole.Bitmap()->Height();

    TLumirexIO io;
    const std::string cut = WriteCut(std::string("cut-") + c.name, ReadAll(c.path), c.cut);
    ASSERT_TRUE(io.LoadFromFile(cut)) << io.LastError();
    EXPECT_FALSE(io.Aborting());
    EXPECT_TRUE(io.PartialLoad());
    EXPECT_NE(io.LastError().find(c.words), std::string::npos) << io.LastError();
    EXPECT_EQ(io.Bitmap()->Width(), w);
    EXPECT_EQ(io.Bitmap()->Height(), h);
    // The first rows stored are the whole file's (a progressive file lacks
    // detail everywhere instead).
    if (std::string(c.words) == "scan") continue;
    const int y = c.bottomUp ? h - 1 : 0;
    for (int x = 0; x < w; x += 7) ASSERT_EQ(io.Bitmap()->GetPixelRGB(x, y), whole.Bitmap()->GetPixelRGB(x, y)) << x;

    // A later complete load clears the mark.
    ASSERT_TRUE(io.LoadFromFile(c.path));
    EXPECT_FALSE(io.PartialLoad());
    EXPECT_EQ(io.LastError(), "");
  }
}

// Cut baseline and progressive JPEG files give libjpeg's own picture of the
// data that is there: the same pixels as djpeg writes for the cut file.
TEST(PartialLoad, TruncatedJpegMatchesDjpeg) {
  if (!RequireTool(kMagick) || !RequireTool("/usr/bin/djpeg")) return;
  const std::string progressive = MagickFile("djpeg-progressive.jpg", "-interlace Plane -quality 85");
  ASSERT_FALSE(progressive.empty());
  for (const std::string& path : {Corpus("libjpeg-turbo-testimages/testorig.jpg"), progressive}) {
    for (double fraction : {0.3, 0.75}) {
      SCOPED_TRACE(path + " cut at " + std::to_string(fraction));
      const std::string cut = WriteCut("djpeg-cut.jpg", ReadAll(path), fraction);
      const std::string ppm = TempDir() + "/djpeg-cut.ppm";
      lxtest::Run("/usr/bin/djpeg -pnm -outfile " + Quote(ppm) + " " + Quote(cut) + " 2>/dev/null");
      RefImage ref;
      ASSERT_TRUE(ReadNetpbm(ppm, ref));
      TLumirexIO io;
      ASSERT_TRUE(io.LoadFromFile(cut));
      EXPECT_TRUE(io.PartialLoad());
      EXPECT_EQ(CompareWithRef(*io.Bitmap(), ref), "");
    }
  }
}

// The bug-report file of another decoder's suite, cut inside its data, loads.
TEST(PartialLoad, PrematureEndJpegLoads) {
  TLumirexIO io;
  ASSERT_TRUE(io.LoadFromFile(Corpus("gdk-pixbuf/premature-end.jpg"))) << io.LastError();
  EXPECT_TRUE(io.PartialLoad());
  EXPECT_EQ(io.Bitmap()->Width(), 256);
  EXPECT_EQ(io.Bitmap()->Height(), 256);
}

// Files whose damage leaves nothing to show still fail.
TEST(PartialLoad, NothingDecodedIsAFailure) {
  const std::vector<uint8_t> jpeg = ReadAll(Corpus("libjpeg-turbo-testimages/testorig.jpg"));
  TLumirexIO io;
  const std::string header = WriteCut("header-only.jpg", jpeg, 0.02);
  EXPECT_FALSE(io.LoadFromFile(header, lxfJPEG));
  EXPECT_FALSE(io.PartialLoad());
  EXPECT_FALSE(io.LastError().empty());
}

// A PNG's bKGD colour becomes the component's Background.
TEST(PartialLoad, PngBackgroundReachesTheComponent) {
  TLumirexIO io;
  io.SetBackground(0x123456);
  ASSERT_TRUE(io.LoadFromFile(Corpus("pngsuite/png/bgyn6a16.png")));
  EXPECT_EQ(ColorToRGB(io.Background()), (TRGB{0, 255, 255}));  // yellow (B,G,R)
  // Without bKGD the component keeps its colour.
  io.SetBackground(0x123456);
  ASSERT_TRUE(io.LoadFromFile(Corpus("pngsuite/png/basn2c08.png")));
  EXPECT_EQ(io.Background(), TColor(0x123456));
}

// The tool: a warning that says what is missing, exit 0; 3 with --strict;
// a complete file exits 0 either way.
TEST(PartialLoad, ToolWarnsAndStrictExitsThree) {
  const std::string cli = LUMIREX_CLI_PATH;
  ASSERT_FALSE(cli.empty()) << "the lumirex tool was not built";
  const std::string whole = Corpus("libjpeg-turbo-testimages/testorig.jpg");
  const std::string cut = WriteCut("tool-cut.jpg", ReadAll(whole), 0.5);
  const std::string out = TempDir() + "/tool-out.png";
  std::string text;
  EXPECT_EQ(lxtest::Run(cli + " convert " + Quote(cut) + " " + Quote(out), &text), 0) << text;
  EXPECT_NE(text.find("warning"), std::string::npos) << text;
  EXPECT_NE(text.find("JPEG data ends"), std::string::npos) << text;
  // What was written opens in a peer.
  EXPECT_EQ(lxtest::Run(std::string(kMagick) + " " + Quote(out) + " " + Quote(out + ".ppm")), 0);
  EXPECT_EQ(lxtest::Run(cli + " --strict convert " + Quote(cut) + " " + Quote(out), &text), 3) << text;
  EXPECT_EQ(lxtest::Run(cli + " convert " + Quote(cut) + " " + Quote(out) + " --strict", &text), 3) << text;
  EXPECT_EQ(lxtest::Run(cli + " --strict convert " + Quote(whole) + " " + Quote(out), &text), 0) << text;
  EXPECT_EQ(text.find("warning"), std::string::npos) << text;
}
