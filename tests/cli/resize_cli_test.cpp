/*
 * Checks the resize command: a 60x40 ImageMagick plasma made 25 pixels wide with lanczos3 must
 * match, pixel for pixel, lx::_ResampleEx applied with rfLanczos3 to the same decoded samples in a
 * TLXBitmap. A second test expects exit 2 for bad sizes or filter names and exit 1 for a missing
 * input.
 */
#include <gtest/gtest.h>

#include <string>

#include "image/bitmap.h"
#include "image/resample.h"
#include "support/test_support.h"

using namespace lxtest;

namespace {

std::string Cli() { return LUMIREX_CLI_PATH; }

}  // namespace

TEST(ResizeCli, ResizesWithTheNamedFilterAndKeepsAspect) {
  ASSERT_FALSE(Cli().empty());
  ASSERT_TRUE(RequireTool("/usr/bin/convert"));
  const std::string dir = TempDir(), in = dir + "/resize_in.ppm", out = dir + "/resize_out.ppm";
  ASSERT_EQ(lxtest::Run("/usr/bin/convert -size 60x40 plasma:fractal -seed 3 -depth 8 " + in), 0);
  std::string msg;
  ASSERT_EQ(lxtest::Run(Cli() + " resize " + in + " " + out + " 25x-1 --filter lanczos3", &msg), 0) << msg;
  RefImage src, got;
  ASSERT_TRUE(ReadNetpbm(in, src));
  ASSERT_TRUE(ReadNetpbm(out, got));
  ASSERT_EQ(got.width, 25);
  // 40*25/60 is 16.67; the height is truncated to 16, not rounded.
  ASSERT_EQ(got.height, 16);  // 40 * 25 div 60
  // The same pixels as the library's resampler on the decoded input.
  lx::TLXBitmap a(60, 40, lx::lx24RGB), b(25, 16, lx::lx24RGB);
  for (int y = 0; y < 40; ++y)
    for (int x = 0; x < 60; ++x) {
      const uint16_t* p = &src.samples[(size_t(y) * 60 + x) * 3];
      // Samples are read as three per pixel in row order and put into TRGB from the third one
      // first.
      a.Pixels24(x, y) = lx::TRGB{uint8_t(p[2]), uint8_t(p[1]), uint8_t(p[0])};
    }
  lx::_ResampleEx(&a, &b, lx::rfLanczos3);
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 25; ++x) {
      const uint16_t* p = &got.samples[(size_t(y) * 25 + x) * 3];
      const lx::TRGB q = b.Pixels24(x, y);
      // The tool's output, read back in the same way, must equal the library's result at every
      // pixel.
      ASSERT_EQ((lx::TRGB{uint8_t(p[2]), uint8_t(p[1]), uint8_t(p[0])}), q) << x << "," << y;
    }
}

TEST(ResizeCli, RejectsBadSizesAndFilters) {
  ASSERT_FALSE(Cli().empty());
  const std::string dir = TempDir(), in = dir + "/resize_bad.ppm";
  ASSERT_EQ(lxtest::Run("/usr/bin/convert -size 4x4 xc:gray " + in), 0);
  // -1 on both sides leaves no side to keep the aspect from.
  EXPECT_EQ(lxtest::Run(Cli() + " resize " + in + " " + dir + "/x.ppm -1x-1"), 2);
  EXPECT_EQ(lxtest::Run(Cli() + " resize " + in + " " + dir + "/x.ppm 0x5"), 2);
  EXPECT_EQ(lxtest::Run(Cli() + " resize " + in + " " + dir + "/x.ppm 5x5 --filter sharpest"), 2);
  // A missing input is a refused file, exit 1, not a usage error.
  EXPECT_EQ(lxtest::Run(Cli() + " resize " + dir + "/missing.ppm " + dir + "/x.ppm 5x5"), 1);
}
