/*
 * Runs the lumirex effect command on a PPM made by ImageMagick and compares the result, read back
 * with lxtest::ReadNetpbm, against ImageMagick's own operation sample by sample within a per-case
 * tolerance. A second test chains resize, canvas and rotate to check that operations run left to
 * right, and checks the exit codes for bad operations. MaxDiff is the only measure, and a size
 * mismatch returns -1, which the first test reports as differing sizes.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "support/test_support.h"

using namespace lxtest;

namespace {

std::string Cli() { return LUMIREX_CLI_PATH; }

/// Largest difference between two decoded images of the same size (-1 when
/// they differ in size).
int MaxDiff(const RefImage& a, const RefImage& b) {
  // Sizes and channels are compared first so the loop can index both sample vectors with a single
  // counter.
  if (a.width != b.width || a.height != b.height || a.channels != b.channels) return -1;
  int m = 0;
  // Samples are widened to int before subtracting, so a smaller first value gives a negative
  // difference instead of wrapping.
  for (size_t i = 0; i < a.samples.size(); ++i) m = std::max(m, std::abs(int(a.samples[i]) - int(b.samples[i])));
  return m;
}

}  // namespace

TEST(EffectCli, MatchesImageMagickForFlipsTurnsAndTheBlurPreset) {
  ASSERT_FALSE(Cli().empty());
  ASSERT_TRUE(RequireTool("/usr/bin/convert"));
  const std::string dir = TempDir(), in = dir + "/fx_in.ppm";
  ASSERT_EQ(lxtest::Run("/usr/bin/convert -seed 4 -size 61x47 plasma:fractal -depth 8 " + in), 0);
  // Our operation, ImageMagick's equivalent, the largest difference allowed.
  struct Case { const char* ours; const char* theirs; int tolerance; };
  // Tolerance 0 demands identical samples; our rotate angle is the negative of ImageMagick's, and
  // crop=5,6,24,30 takes corners inclusively, giving 20x25 at offset 5,6.
  const Case cases[] = {
      {"flip=h", "-flop", 0},
      {"flip=v", "-flip", 0},
      {"rotate=90", "-rotate -90", 0},  // ImageMagick turns clockwise for positive angles
      {"rotate=-90,aa1", "-rotate 90", 0},
      {"rotate=180", "-rotate 180", 0},
      {"filter=Blur", "-convolve 1,1,1,1,1,1,1,1,1", 1},  // it rounds where the filter truncates
      {"crop=5,6,24,30", "-crop 20x25+5+6 +repage", 0},
  };
  for (const Case& c : cases) {
    const std::string ours = dir + "/fx_ours.ppm", theirs = dir + "/fx_theirs.ppm";
    std::string msg;
    ASSERT_EQ(lxtest::Run(Cli() + " effect " + in + " " + ours + " " + c.ours, &msg), 0) << c.ours << ": " << msg;
    ASSERT_EQ(lxtest::Run("/usr/bin/convert " + in + " " + c.theirs + " " + theirs), 0);
    RefImage a, b;
    ASSERT_TRUE(ReadNetpbm(ours, a));
    ASSERT_TRUE(ReadNetpbm(theirs, b));
    const int d = MaxDiff(a, b);
    EXPECT_GE(d, 0) << c.ours << ": sizes differ";
    EXPECT_LE(d, c.tolerance) << c.ours;
  }
}

TEST(EffectCli, AppliesLeftToRightAndReportsBadOperations) {
  ASSERT_FALSE(Cli().empty());
  ASSERT_TRUE(RequireTool("/usr/bin/convert"));
  const std::string dir = TempDir(), in = dir + "/fx_chain.ppm", out = dir + "/fx_chain_out.ppm";
  ASSERT_EQ(lxtest::Run("/usr/bin/convert -size 40x30 xc:#336699 " + in), 0);
  std::string msg;
  // The output of each operation feeds the next: 40x30 resized to 20x15, grown by the canvas
  // margins, then turned.
  ASSERT_EQ(lxtest::Run(Cli() + " effect " + in + " " + out + " resize=20x-1 canvas=1,2,3,4,ff0000 rotate=90", &msg), 0) << msg;
  RefImage r;
  ASSERT_TRUE(ReadNetpbm(out, r));
  // The canvas margins put 2 and 4 beside the 15 rows, giving 21, which becomes the width once
  // turned.
  EXPECT_EQ(r.width, 15 + 6);   // 15 + 2 + 4, turned
  EXPECT_EQ(r.height, 20 + 4);  // 20 + 1 + 3, turned
  // Usage errors exit 2, refused parameters exit 1 with the reason, and no output is written.
  const std::string none = dir + "/fx_none.ppm";
  // Values that cannot be parsed and unknown operation names are usage errors, exit 2.
  EXPECT_EQ(lxtest::Run(Cli() + " effect " + in + " " + none + " rotate=nan"), 2);
  EXPECT_EQ(lxtest::Run(Cli() + " effect " + in + " " + none + " blur=3"), 2);
  EXPECT_EQ(lxtest::Run(Cli() + " effect " + in + " " + none + " morph=closing"), 2);
  // A parsed but refused value exits 1, and the message names the parameter at fault.
  EXPECT_EQ(lxtest::Run(Cli() + " effect " + in + " " + none + " softshadow=1,1,-2", &msg), 1);
  EXPECT_NE(msg.find("radius"), std::string::npos) << msg;
  EXPECT_EQ(lxtest::Run(Cli() + " effect " + in + " " + none + " sharpen=3,0", &msg), 1);
  EXPECT_EQ(lxtest::Run(Cli() + " effect " + in + " " + none + " filterfile=" + dir + "/missing.flt", &msg), 1);
  // test -e returning nonzero shows that no command above created the output.
  EXPECT_NE(std::system(("test -e " + none).c_str()), 0);
}
