// The BMP reader over the public BMP suite: good files against Pillow's
// pixels, bad and questionable files must end cleanly.
#include <gtest/gtest.h>

#include <filesystem>

#include "bmp_test_util.h"

using namespace lx;
using namespace bmptest;

namespace {

std::string Name(const std::string& path) { return std::filesystem::path(path).filename().string(); }

/// Compares our decode with a reference RGB image. Channels of 16-bit files
/// hold the masked bits shifted into place (5-bit red reads 248 for all ones)
/// where peers scale to 255, so those get the width of the missing low bits.
void ExpectSamePixels(Decoded& d, const lxtest::RefImage& ref, int tolerance, const std::string& name) {
  ASSERT_EQ(d.bmp.Width(), ref.width) << name;
  ASSERT_EQ(d.bmp.Height(), ref.height) << name;
  int bad = 0;
  for (int y = 0; y < ref.height && bad < 5; ++y)
    for (int x = 0; x < ref.width && bad < 5; ++x) {
      const uint16_t* r = &ref.samples[(size_t(y) * ref.width + x) * ref.channels];
      TRGB c = d.bmp.GetPixelRGB(x, y);
      if (std::abs(c.r - r[0]) > tolerance || std::abs(c.g - r[1]) > tolerance || std::abs(c.b - r[2]) > tolerance) {
        ADD_FAILURE() << name << " pixel (" << x << "," << y << ") is " << int(c.r) << "," << int(c.g) << ","
                      << int(c.b) << " expected " << r[0] << "," << r[1] << "," << r[2];
        ++bad;
      }
    }
}

/// 1-bit files load as black and white: a pixel is white when its file
/// colour is the palette entry that shows as white (entry 1, or entry 0 of a
/// white-black palette, whose bits are inverted).
void ExpectSameBilevel(Decoded& d, const lxtest::RefImage& ref, const std::string& name) {
  ASSERT_EQ(d.bmp.PixelFormat(), lx1g) << name;
  ASSERT_EQ(d.params.ColorMapCount, 2) << name;
  const bool inverted = d.params.ColorMap[0] == TRGB{255, 255, 255} && d.params.ColorMap[1] == TRGB{0, 0, 0};
  const TRGB white = d.params.ColorMap[inverted ? 0 : 1];
  int bad = 0;
  for (int y = 0; y < ref.height && bad < 5; ++y)
    for (int x = 0; x < ref.width && bad < 5; ++x) {
      const uint16_t* r = &ref.samples[(size_t(y) * ref.width + x) * ref.channels];
      bool refWhite = r[0] == white.r && r[1] == white.g && r[2] == white.b;
      if (d.bmp.Pixels1(x, y) != refWhite) {
        ADD_FAILURE() << name << " pixel (" << x << "," << y << ")";
        ++bad;
      }
    }
}

}  // namespace

TEST(BmpCorpus, GoodFilesDecodeToPeerPixels) {
  auto files = lxtest::ListFiles(lxtest::Corpus("bmpsuite/g"), ".bmp");
  ASSERT_GE(files.size(), 20u);
  int pillowChecked = 0;
  for (const auto& f : files) {
    SCOPED_TRACE(Name(f));
    Decoded d;
    DecodeFile(f, d);
    EXPECT_FALSE(d.aborted);
    auto compare = [&](const lxtest::RefImage& ref) {
      if (d.params.BitsPerSample == 1) ExpectSameBilevel(d, ref, Name(f));
      else ExpectSamePixels(d, ref, d.params.BitsPerSample == 5 ? 7 : 0, Name(f));
    };
    lxtest::RefImage ref;
    if (MagickDecode(f, ref)) compare(ref);
    // Pillow refuses a few bit-field layouts and (in 9.x) repeats the wrong
    // nibble in RLE4 runs; it checks every other file.
    bool rle4 = d.params.BitsPerSample == 4 && d.params.BmpCompression == 1;
    if (!rle4 && PillowDecode(f, ref, false, true)) {
      compare(ref);
      ++pillowChecked;
    }
  }
  EXPECT_GE(pillowChecked, 19);
}

TEST(BmpCorpus, GoodFilesDecodeToImageMagickPixels) {
  // Native palette decoding must show the same colours as the expanded one.
  for (const char* name : {"pal4.bmp", "pal4rle.bmp", "pal8.bmp", "pal8rle.bmp", "pal8os2.bmp", "pal8topdown.bmp",
                           "rgb24.bmp", "rgb32bf.bmp"}) {
    SCOPED_TRACE(name);
    std::string f = lxtest::Corpus(std::string("bmpsuite/g/") + name);
    Decoded d;
    d.params.IsNativePixelFormat = true;
    DecodeFile(f, d);
    EXPECT_FALSE(d.aborted);
    lxtest::RefImage ref;
    if (!MagickDecode(f, ref)) continue;
    ExpectSamePixels(d, ref, 0, name);
  }
}

TEST(BmpCorpus, BadFilesEndCleanly) {
  auto files = lxtest::ListFiles(lxtest::Corpus("bmpsuite/b"), ".bmp");
  ASSERT_GE(files.size(), 15u);
  for (const auto& f : files) {
    SCOPED_TRACE(Name(f));
    for (bool native : {false, true}) {
      Decoded d;
      d.params.IsNativePixelFormat = native;
      DecodeFile(f, d, true);
      EXPECT_TRUE(d.aborted || !d.bmp.IsEmpty() || d.params.Width == 0 || d.params.Height == 0);
    }
  }
  // Files whose data cannot be what the headers promise must report failure.
  for (const char* name : {"shortfile.bmp", "reallybig.bmp", "badwidth.bmp"}) {
    SCOPED_TRACE(name);
    Decoded d;
    DecodeFile(lxtest::Corpus(std::string("bmpsuite/b/") + name), d);
    EXPECT_TRUE(d.aborted);
  }
}

TEST(BmpCorpus, QuestionableFilesDecodeWithoutCrashing) {
  auto files = lxtest::ListFiles(lxtest::Corpus("bmpsuite/q"), ".bmp");
  ASSERT_GE(files.size(), 30u);
  for (const auto& f : files) {
    SCOPED_TRACE(Name(f));
    for (bool native : {false, true}) {
      Decoded d;
      d.params.IsNativePixelFormat = native;
      DecodeFile(f, d, true);
      EXPECT_EQ(d.params.ImageCount(), 1);
    }
  }
}
