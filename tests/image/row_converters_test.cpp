// The row paths that codecs take for speed: the red/blue swap and the grey
// row against the per-pixel rules, the buffered reader's in-place rows, and
// the streamed PCX run-length decoder and PPM rows against what the bytes say.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "codecs/pcx/pcx_codec.h"
#include "codecs/pxm/pxm_codec.h"
#include "core/buffered_reader.h"
#include "core/settings.h"
#include "core/stream.h"
#include "image/bitmap.h"
#include "image/row_convert.h"
#include "io/params.h"

using namespace lx;

namespace {

// A fixed seed makes the bytes repeatable, so a failing width can be rerun with the same data.
std::vector<uint8_t> RandomBytes(size_t n, uint32_t seed) {
  std::mt19937 gen(seed);
  std::vector<uint8_t> v(n);
  for (auto& b : v) b = uint8_t(gen());
  return v;
}

TEST(RowConverters, SwapAndGreyMatchThePerPixelRules) {
  TLXLumirexGlobalSettings& s = LXGlobalSettings();
  const int saved[3] = {s.GreyWeightRed, s.GreyWeightGreen, s.GreyWeightBlue};
  // The default weights, others that sum to 100, and weights too large for
  // the multiply-shift division.
  const int weights[][3] = {{21, 71, 8}, {30, 59, 11}, {200, 300, 100}};
  // Single pixels, short odd widths, widths either side of 32, and one long row.
  for (int width : {1, 2, 7, 31, 33, 4001}) {
    const std::vector<uint8_t> bgr = RandomBytes(size_t(width) * 3, uint32_t(width));
    // One extra guard byte set to 0xEE detects any write past 3*width bytes.
    std::vector<uint8_t> rgb(bgr.size() + 1, 0xEE);
    LXSwapRedBlueRow(bgr.data(), rgb.data(), width);
    for (int x = 0; x < width; ++x) {
      // Output byte 0 of each pixel is input byte 2, byte 1 stays, byte 2 is input byte 0.
      ASSERT_EQ(rgb[3 * x], bgr[3 * x + 2]) << width << " " << x;
      ASSERT_EQ(rgb[3 * x + 1], bgr[3 * x + 1]);
      ASSERT_EQ(rgb[3 * x + 2], bgr[3 * x]);
    }
    EXPECT_EQ(rgb.back(), 0xEE) << "wrote past the row";
    for (const auto& w : weights) {
      s.GreyWeightRed = w[0];
      s.GreyWeightGreen = w[1];
      s.GreyWeightBlue = w[2];
      std::vector<uint8_t> grey(size_t(width) + 1, 0xEE);
      LXRgb24ToGreyRow(bgr.data(), grey.data(), width);
      for (int x = 0; x < width; ++x)
        ASSERT_EQ(grey[x], uint8_t(GreyOf(bgr[3 * x + 2], bgr[3 * x + 1], bgr[3 * x]))) << w[0] << " " << x;
      EXPECT_EQ(grey.back(), 0xEE);
    }
  }
  // Restores the weights changed in the loop so later tests see the original values.
  s.GreyWeightRed = saved[0];
  s.GreyWeightGreen = saved[1];
  s.GreyWeightBlue = saved[2];
}

TEST(RowConverters, BufferedReaderTakesRowsAcrossBlocksAndStopsAtTheEnd) {
  const std::vector<uint8_t> bytes = RandomBytes(10000, 5);
  TLXMemoryStream s(bytes.data(), int64_t(bytes.size()));
  // 10000 bytes read through 4096-byte blocks.
  TLXBufferedReader in(s, 4096);
  ASSERT_EQ(in.Get(), bytes[0]);
  size_t at = 1;
  // 999-byte rows cross the 4096-byte blocks at every alignment.
  while (at + 999 <= bytes.size()) {
    const uint8_t* p = in.Take(999);
    ASSERT_NE(p, nullptr) << at;
    ASSERT_EQ(std::memcmp(p, bytes.data() + at, 999), 0) << at;
    at += 999;
  }
  EXPECT_EQ(in.Position(), int64_t(at));
  // Too few bytes left, or more than a block: nothing is consumed.
  EXPECT_EQ(in.Take(999), nullptr);
  // 5000 exceeds the 4096-byte block, so it fails even if enough bytes were left.
  EXPECT_EQ(in.Take(5000), nullptr);
  std::vector<uint8_t> rest(2000);
  // Read returns only the 9 remaining bytes although 2000 were asked for.
  EXPECT_EQ(in.Read(rest.data(), 2000), int64_t(bytes.size() - at));
  EXPECT_EQ(std::memcmp(rest.data(), bytes.data() + at, bytes.size() - at), 0);
  // At the end of the stream Get returns -1 rather than a byte.
  EXPECT_EQ(in.Get(), -1);
}

/// A 24-bit RLE PCX whose runs (1 to 63 bytes) run on across planes and rows.
std::vector<uint8_t> RunOnPcx(int w, int h, int bytesPerLine, std::vector<uint8_t>& plain) {
  // A 128-byte header: identifier, version 5, encoding 1 for RLE, 8 bits per sample, xmax and ymax
  // as w-1 and h-1 little-endian, 3 planes, and bytes per plane line at 66.
  std::vector<uint8_t> d(128, 0);
  d[0] = 10;
  d[1] = 5;
  d[2] = 1;
  d[3] = 8;
  d[8] = uint8_t(w - 1);
  d[9] = uint8_t((w - 1) >> 8);
  d[10] = uint8_t(h - 1);
  d[11] = uint8_t((h - 1) >> 8);
  d[65] = 3;
  d[66] = uint8_t(bytesPerLine);
  d[67] = uint8_t(bytesPerLine >> 8);
  const size_t total = size_t(bytesPerLine) * 3 * size_t(h);
  std::mt19937 gen(11);
  plain.clear();
  while (plain.size() < total) {
    const int run = int(gen() % 63) + 1;
    const uint8_t v = uint8_t(gen());
    // A single byte below 0xC0 may be written bare, chosen at random half the time; any byte of
    // 0xC0 or above always needs a count byte, since its top two bits would read as a run marker.
    if (run == 1 && v < 0xC0 && gen() % 2) {
      d.push_back(v);
    } else {
      // The run length 1 to 63 fits in the low six bits of the count byte.
      d.push_back(uint8_t(0xC0 | run));
      d.push_back(v);
    }
    plain.insert(plain.end(), size_t(run), v);
  }
  // Runs are generated without regard to plane or row ends, so they carry across them; the last
  // run is trimmed to bpl*3*h bytes.
  plain.resize(total);
  return d;
}

TEST(RowConverters, StreamedPcxRunsCarryAcrossPlanesAndRows) {
  // bpl 38 exceeds the width 37, leaving one padding byte at the end of each plane line.
  const int w = 37, h = 23, bpl = 38;
  std::vector<uint8_t> plain;
  std::vector<uint8_t> file = RunOnPcx(w, h, bpl, plain);
  TLXMemoryStream s(file.data(), int64_t(file.size()));
  TLXBitmap b;
  TIOParams p;
  bool aborting = false;
  TLXProgressRecord pr = TLXProgressRecord::Silent(aborting);
  ReadPcxStream(s, b, p, false, pr, int64_t(file.size()));
  ASSERT_FALSE(aborting);
  ASSERT_EQ(b.Width(), w);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      // Each decoded row is three plane lines of bpl bytes: red, then green, then blue.
      const size_t line = size_t(y) * 3 * bpl;
      const TRGB c = b.Pixels24(x, y);
      ASSERT_EQ(c.r, plain[line + x]) << x << "," << y;
      ASSERT_EQ(c.g, plain[line + bpl + x]);
      ASSERT_EQ(c.b, plain[line + 2 * bpl + x]);
    }
  // Cut short: the rows before the cut stay, the failure is reported.
  file.resize(128 + (file.size() - 128) / 2);
  TLXMemoryStream cut(file.data(), int64_t(file.size()));
  TLXBitmap b2;
  bool aborting2 = false;
  TLXProgressRecord pr2 = TLXProgressRecord::Silent(aborting2);
  ReadPcxStream(cut, b2, p, false, pr2, int64_t(file.size()));
  EXPECT_TRUE(aborting2);
  // The bitmap keeps its full height after the failure; row 0 is decoded and the last row stays
  // zero.
  ASSERT_EQ(b2.Height(), h);
  EXPECT_EQ(b2.Pixels24(5, 0).r, plain[5]);
  EXPECT_EQ(b2.Pixels24(5, h - 1).r, 0);
}

TEST(RowConverters, PpmRowsAreSwappedAndACutRowKeepsItsWholePixels) {
  const int w = 6000, h = 4;  // rows of 18000 bytes: several per reader block
  std::vector<uint8_t> file;
  const std::string head = "P6\n6000 4\n255\n";
  file.assign(head.begin(), head.end());
  const std::vector<uint8_t> rgb = RandomBytes(size_t(w) * h * 3, 3);
  file.insert(file.end(), rgb.begin(), rgb.end());
  // Cut 0 reads the whole file; cut 3002 removes 1000 pixels and two bytes of a further pixel.
  for (size_t cut : {size_t(0), size_t(3 * 1000 + 2)}) {
    std::vector<uint8_t> f(file.begin(), file.end() - std::ptrdiff_t(cut));
    TLXMemoryStream s(f.data(), int64_t(f.size()));
    TLXBitmap b;
    TIOParams p;
    bool aborting = false;
    TLXProgressRecord pr = TLXProgressRecord::Silent(aborting);
    ReadPXMStream(s, b, p, false, pr);
    EXPECT_EQ(aborting, cut != 0);
    ASSERT_EQ(b.Height(), h);
    // With the cut, (72000 - 3002) / 3 = 22999 whole pixels remain; pixel 22999 has only one of
    // its three bytes and must stay black.
    const int64_t whole = (int64_t(rgb.size()) - int64_t(cut)) / 3;
    for (int64_t i = 0; i < int64_t(w) * h; ++i) {
      const TRGB c = b.Pixels24(int(i % w), int(i / w));
      if (i < whole)
        ASSERT_TRUE(c.r == rgb[3 * i] && c.g == rgb[3 * i + 1] && c.b == rgb[3 * i + 2]) << i;
      else
        ASSERT_TRUE(c.r == 0 && c.g == 0 && c.b == 0) << i;
    }
  }
}

}  // namespace
