// The tool writes PNG with adaptive row filters and zlib level 6 unless
// --set chooses otherwise; the pixels are the same either way.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace {

const std::string kCli = LUMIREX_CLI_PATH;

// The path is not escaped, so it must not contain a single quote.
std::string Quote(const std::string& s) { return "'" + s + "'"; }

std::vector<uint8_t> ReadAll(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}

// PNG stores lengths and sizes big-endian; p must have four readable bytes.
uint32_t Be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }

/// The zlib level class of the IDAT stream (FLEVEL: 1 for levels 2-5, 2 for
/// 6, 3 for 7-9) and the filter byte of every row of an 8-bit RGB PNG.
bool IdatFacts(const std::vector<uint8_t>& png, int& levelClass, std::vector<int>& filters) {
  std::vector<uint8_t> z;
  uint32_t width = 0, height = 0;
  // Parsing starts past the 8-byte signature; a chunk is a 4-byte length, a 4-byte type, its data
  // and a 4-byte CRC, so the next one is 12+len further on.
  for (size_t at = 8; at + 12 <= png.size();) {
    const uint32_t len = Be32(&png[at]);
    const std::string type(png.begin() + std::ptrdiff_t(at + 4), png.begin() + std::ptrdiff_t(at + 8));
    // A chunk running past the end of the file makes the whole parse fail.
    if (at + 12 + len > png.size()) return false;
    if (type == "IHDR") {
      width = Be32(&png[at + 8]);
      height = Be32(&png[at + 12]);
    }
    // IDAT data is joined, since one zlib stream may span several chunks.
    if (type == "IDAT") z.insert(z.end(), png.begin() + std::ptrdiff_t(at + 8), png.begin() + std::ptrdiff_t(at + 8 + len));
    at += 12 + len;
  }
  if (z.size() < 2 || width == 0) return false;
  // The top two bits of the second zlib header byte are FLEVEL, e.g. level 6 gives 2.
  levelClass = z[1] >> 6;
  // Each row is one filter byte plus three bytes per pixel, so this holds only for non-interlaced
  // 8-bit RGB.
  const size_t stride = size_t(width) * 3 + 1;
  std::vector<uint8_t> raw(stride * height);
  uLongf n = uLongf(raw.size());
  // The inflated size must equal rows times stride exactly, or the layout assumption is wrong.
  if (uncompress(raw.data(), &n, z.data(), uLong(z.size())) != Z_OK || n != raw.size()) return false;
  filters.clear();
  // The first byte of each row is its filter type, 0 meaning none.
  for (uint32_t y = 0; y < height; ++y) filters.push_back(raw[y * stride]);
  return true;
}

TEST(CliPngDefaults, AdaptiveFiltersAndLevelSixUnlessSet) {
  ASSERT_FALSE(kCli.empty()) << "the lumirex tool was not built";
  const std::string dir = lxtest::TempDir();
  const std::string ppm = dir + "/png-defaults.ppm";
  {
    // Smooth gradients, which the row filters shrink.
    std::ofstream f(ppm, std::ios::binary);
    f << "P6\n96 64\n255\n";
    for (int y = 0; y < 64; ++y)
      for (int x = 0; x < 96; ++x) f << char(x * 2 + y) << char(y * 3) << char((x * y) / 24);
  }
  const std::string tuned = dir + "/png-defaults.png", plain = dir + "/png-plain.png";
  std::string out;
  ASSERT_EQ(lxtest::Run(kCli + " convert " + Quote(ppm) + " " + Quote(tuned), &out), 0) << out;
  ASSERT_EQ(lxtest::Run(kCli + " convert " + Quote(ppm) + " " + Quote(plain) +
                            " --set PngFilter=0 --set PngCompression=5", &out), 0) << out;
  int level = -1;
  std::vector<int> filters;
  ASSERT_TRUE(IdatFacts(ReadAll(tuned), level, filters));
  // FLEVEL 2 is the class of zlib level 6, the default.
  EXPECT_EQ(level, 2);
  int filtered = 0;
  for (int f : filters) filtered += f != 0;
  EXPECT_GT(filtered, 0) << "no row was filtered";
  ASSERT_TRUE(IdatFacts(ReadAll(plain), level, filters));
  // Level 5 falls in class 1, and PngFilter=0 leaves every row unfiltered.
  EXPECT_EQ(level, 1);
  for (int f : filters) EXPECT_EQ(f, 0);
  // On these gradients, filtered rows at level 6 must compress smaller than plain rows at level 5.
  EXPECT_LT(ReadAll(tuned).size(), ReadAll(plain).size());
  // Both hold the source's pixels.
  for (const std::string& png : {tuned, plain}) {
    const std::string back = png + ".ppm";
    // Each PNG is converted back to PPM so the samples can be compared with the source.
    ASSERT_EQ(lxtest::Run(kCli + " convert " + Quote(png) + " " + Quote(back), &out), 0) << out;
    lxtest::RefImage a, b;
    ASSERT_TRUE(lxtest::ReadNetpbm(ppm, a));
    ASSERT_TRUE(lxtest::ReadNetpbm(back, b));
    EXPECT_EQ(a.samples, b.samples) << png;
  }
}

}  // namespace
