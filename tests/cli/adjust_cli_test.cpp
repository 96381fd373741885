/*
 * Runs the tool's adjust command on ImageMagick-generated plasma images and checks the resulting
 * PPM. A chain of operations must equal the library calls applied in the same order, --rect must
 * confine every change, several operations must agree with ImageMagick within a per-case
 * tolerance, and bad arguments must give status 2. Input or output failures give status 1 and
 * leave an existing target untouched.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "image/bitmap.h"
#include "proc/adjust_contrast.h"
#include "proc/adjust_histogram.h"
#include "proc/adjust_levels.h"
#include "support/test_support.h"

using namespace lxtest;

namespace {

std::string Cli() { return LUMIREX_CLI_PATH; }

/// The PPM as an lx24RGB container.
void ToBitmap(const RefImage& src, lx::TLXBitmap& b) {
  b.Allocate(src.width, src.height, lx::lx24RGB);
  for (int y = 0; y < src.height; ++y)
    for (int x = 0; x < src.width; ++x) {
      const uint16_t* p = &src.samples[(size_t(y) * src.width + x) * 3];
      // The samples go into the braces in reverse order; MaxDiff compares sample 0 with r, so r is
      // the last member. Samples are cut to 8 bits, which holds for the -depth 8 images used here.
      b.Pixels24(x, y) = lx::TRGB{uint8_t(p[2]), uint8_t(p[1]), uint8_t(p[0])};
    }
}

/// Largest channel difference between a PPM and a container.
int MaxDiff(const RefImage& got, lx::TLXBitmap& b) {
  int worst = 0;
  for (int y = 0; y < got.height; ++y)
    for (int x = 0; x < got.width; ++x) {
      const uint16_t* p = &got.samples[(size_t(y) * got.width + x) * 3];
      const lx::TRGB q = b.Pixels24(x, y);
      worst = std::max({worst, std::abs(p[0] - q.r), std::abs(p[1] - q.g), std::abs(p[2] - q.b)});
    }
  return worst;
}

std::string Plasma(const std::string& name) {
  const std::string path = TempDir() + "/" + name;
  // The fixed seed makes the plasma repeatable, and its 64x48 size is the one the tests below
  // hard-code.
  EXPECT_EQ(lxtest::Run("/usr/bin/convert -seed 5 -size 64x48 plasma:fractal -depth 8 " + path), 0);
  return path;
}

}  // namespace

TEST(AdjustCli, ChainAppliesLeftToRightLikeTheLibrary) {
  ASSERT_FALSE(Cli().empty());
  ASSERT_TRUE(RequireTool("/usr/bin/convert"));
  const std::string in = Plasma("adj_chain_in.ppm"), out = TempDir() + "/adj_chain_out.ppm";
  std::string msg;
  ASSERT_EQ(lxtest::Run(Cli() + " adjust " + in + " " + out + " contrast=30 brightness=-10 gamma=1.8,rb", &msg), 0) << msg;
  RefImage src, got;
  ASSERT_TRUE(ReadNetpbm(in, src));
  ASSERT_TRUE(ReadNetpbm(out, got));
  lx::TLXBitmap b;
  ToBitmap(src, b);
  double r, g, bl;
  // Contrast needs the mean of the unchanged image, so the means are taken before any operation,
  // as the chain in the tool is expected to do.
  ASSERT_TRUE(lx::GetMeanValues(b, r, g, bl));
  lx::ContrastAdjust(b, 0, 0, 64, 48, 30, r, g, bl);
  lx::ChannelOffset(b, 0, 0, 64, 48, -10, -10, -10);
  lx::GammaAdjust(b, 0, 0, 64, 48, 1.8, 5);
  EXPECT_EQ(MaxDiff(got, b), 0);
}

TEST(AdjustCli, RectangleLimitsEveryOperation) {
  ASSERT_FALSE(Cli().empty());
  const std::string in = Plasma("adj_rect_in.ppm"), out = TempDir() + "/adj_rect_out.ppm";
  std::string msg;
  ASSERT_EQ(lxtest::Run(Cli() + " adjust " + in + " " + out + " rgb=40,0,-40 tonemap --rect 10,5,30,20", &msg), 0) << msg;
  RefImage src, got;
  ASSERT_TRUE(ReadNetpbm(in, src));
  ASSERT_TRUE(ReadNetpbm(out, got));
  int changedOutside = 0, changedInside = 0;
  for (int y = 0; y < 48; ++y)
    for (int x = 0; x < 64; ++x) {
      // --rect 10,5,30,20 is read here as left, top, exclusive right and bottom: 20 x 15 = 300
      // pixels, or 900 samples, so more than 300 changed samples shows the operations took effect
      // inside.
      const bool inside = x >= 10 && x < 30 && y >= 5 && y < 20;
      for (int c = 0; c < 3; ++c) {
        const size_t i = (size_t(y) * 64 + x) * 3 + c;
        if (src.samples[i] != got.samples[i]) (inside ? changedInside : changedOutside)++;
      }
    }
  EXPECT_EQ(changedOutside, 0);
  EXPECT_GT(changedInside, 300);
}

TEST(AdjustCli, AgreesWithImageMagick) {
  ASSERT_FALSE(Cli().empty());
  ASSERT_TRUE(RequireTool("/usr/bin/convert"));
  const std::string in = Plasma("adj_im_in.ppm"), dir = TempDir();
  struct Case {
    const char* ours;
    const char* theirs;
    int tolerance;
  };
  // Gamma allows a difference of 1 for rounding; negation and threshold must match exactly.
  const Case cases[] = {
      {"curve=0:255,255:0", "-negate", 0},
      {"gamma=1.8", "-gamma 1.8", 1},
      {"gamma=0.6,g", "-channel G -gamma 0.6 +channel", 1},
      {"threshold=127,127", "-channel RGB -threshold 49.9% +channel", 0},
  };
  for (const Case& c : cases) {
    const std::string a = dir + "/adj_im_ours.ppm", b = dir + "/adj_im_theirs.ppm";
    std::string msg;
    ASSERT_EQ(lxtest::Run(Cli() + " adjust " + in + " " + a + " " + c.ours, &msg), 0) << msg;
    ASSERT_EQ(lxtest::Run("/usr/bin/convert " + in + " " + c.theirs + " -depth 8 " + b, &msg), 0) << msg;
    RefImage ours, theirs;
    ASSERT_TRUE(ReadNetpbm(a, ours));
    ASSERT_TRUE(ReadNetpbm(b, theirs));
    lx::TLXBitmap t;
    ToBitmap(theirs, t);
    EXPECT_LE(MaxDiff(ours, t), c.tolerance) << c.ours;
  }
}

TEST(AdjustCli, RejectsBadOperationsAndKeepsTheTarget) {
  ASSERT_FALSE(Cli().empty());
  const std::string in = Plasma("adj_bad_in.ppm"), dir = TempDir(), out = dir + "/adj_bad_out.ppm";
  const char* usage[] = {"gamma=0", "gamma=-1", "gamma=1.8,x", "contrast=101", "rgb=1,2", "hsv=200,0,0", "curve=5:1,3:2",
                         "autoenhance=0,20,2,25", "autoenhance=501,20,2,25", "tonemap=0,80", "sharpen", "levels=1,300"};
  // Each malformed operation is a usage error, status 2; a missing input file or an unwritable
  // output directory is status 1.
  for (const char* op : usage) EXPECT_EQ(lxtest::Run(Cli() + " adjust " + in + " " + out + " " + op), 2) << op;
  EXPECT_EQ(lxtest::Run(Cli() + " adjust " + in + " " + out), 2);
  EXPECT_EQ(lxtest::Run(Cli() + " adjust " + in + " " + out + " equalize --rect 1,2,3"), 2);
  EXPECT_EQ(lxtest::Run(Cli() + " adjust " + dir + "/missing.ppm " + out + " equalize"), 1);
  EXPECT_EQ(lxtest::Run(Cli() + " adjust " + in + " " + dir + "/no/such/dir/x.ppm equalize"), 1);
  // A failed run leaves an existing target as it was.
  { std::ofstream(out) << "keep"; }
  EXPECT_EQ(lxtest::Run(Cli() + " adjust " + dir + "/missing.ppm " + out + " equalize"), 1);
  std::ifstream f(out);
  std::string content;
  f >> content;
  EXPECT_EQ(content, "keep");
  std::string help;
  EXPECT_EQ(lxtest::Run(Cli() + " adjust --help", &help), 0);
  EXPECT_NE(help.find("tonemap"), std::string::npos);
}
