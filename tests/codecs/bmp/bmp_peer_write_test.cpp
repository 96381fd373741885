// Files our BMP writer produces must open in ImageMagick and Pillow with the
// same pixels.
#include <gtest/gtest.h>

#include <cstdlib>

#include "bmp_test_util.h"
#include "io/filetypes.h"

using namespace lx;
using namespace bmptest;

namespace {

struct WriteCase {
  const char* name;
  int bits;         // 1, 4, 8, 24, 32
  int compression;  // BmpCompression
  int version;      // BmpVersion
};

/// 37x13 (odd width for row padding): a 16-colour pattern for the palette
/// depths, a gradient otherwise; the 32-bit case gets a varying alpha.
void MakeImage(const WriteCase& c, TLXBitmap& b) {
  const int w = 37, h = 13;
  if (c.bits == 1) {
    b.Allocate(w, h, lx1g);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) b.SetPixels1(x, y, (x * 3 + y) % 5 < 2);
    return;
  }
  b.Allocate(w, h, lx24RGB);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      if (c.bits <= 8) {
        int k = (x / 3 + y) % 16;  // runs of three for the run-length coders
        b.Pixels24(x, y) = TRGB{uint8_t(k * 16), uint8_t(255 - k * 8), uint8_t(k * 5)};
      } else {
        b.Pixels24(x, y) = TRGB{uint8_t(x * 7), uint8_t(y * 19), uint8_t(x * y)};
      }
    }
  if (c.bits == 32)
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) b.AlphaChannel()->Pixels8(x, y) = uint8_t(x * 6 + y);
}

void ExpectPeerPixels(TLXBitmap& b, const lxtest::RefImage& ref, bool alpha, const std::string& who) {
  ASSERT_EQ(ref.width, b.Width()) << who;
  ASSERT_EQ(ref.height, b.Height()) << who;
  int bad = 0;
  for (int y = 0; y < b.Height() && bad < 3; ++y)
    for (int x = 0; x < b.Width() && bad < 3; ++x) {
      const uint16_t* r = &ref.samples[(size_t(y) * ref.width + x) * ref.channels];
      TRGB c = b.GetPixelRGB(x, y);
      bool same = r[0] == c.r && r[1] == c.g && r[2] == c.b;
      if (alpha) same = same && ref.channels == 4 && r[3] == b.GetAlpha(x, y);
      if (!same) {
        ++bad;
        ADD_FAILURE() << who << " pixel (" << x << "," << y << ") is " << r[0] << "," << r[1] << "," << r[2]
                      << (ref.channels == 4 ? "," + std::to_string(r[3]) : "") << " expected " << int(c.r) << ","
                      << int(c.g) << "," << int(c.b) << "," << int(b.GetAlpha(x, y));
      }
    }
}

}  // namespace

TEST(BmpPeers, WrittenFilesOpenInImageMagickAndPillow) {
  const WriteCase cases[] = {
      {"1bit", 1, 0, 1},          {"4bit", 4, 0, 1},          {"4bit-rle4", 4, 1, 1},
      {"8bit", 8, 0, 1},          {"8bit-rle8", 8, 1, 1},     {"24bit", 24, 0, 1},
      {"24bit-core", 24, 0, 2},   {"8bit-core", 8, 0, 2},     {"4bit-os2-64", 4, 0, 3},
      {"24bit-v4", 24, 0, 4},     {"24bit-v5", 24, 0, 5},     {"8bit-rle8-v5", 8, 1, 5},
      {"32bit-v4", 32, 0, 4},     {"32bit-v5", 32, 0, 5},     {"32bit", 32, 0, 1},
  };
  for (const WriteCase& c : cases) {
    SCOPED_TRACE(c.name);
    TLXBitmap b;
    MakeImage(c, b);
    TIOParams p;
    p.BitsPerSample = c.bits == 1 || c.bits == 4 ? c.bits : 8;
    p.SamplesPerPixel = c.bits <= 8 ? 1 : 3;
    p.BmpCompression = uint8_t(c.compression);
    p.BmpVersion = uint8_t(c.version);
    std::string path = lxtest::TempDir() + "/write-" + c.name + ".bmp";
    {
      TLXFileStream s(path, TLXFileStream::Create);
      bool aborted = false;
      TLXProgressRecord pr = TLXProgressRecord::Silent(aborted);
      WriteBmpStream(s, b, p, c.bits == 32, pr);
      ASSERT_FALSE(aborted);
    }
    // The 40-byte header's fourth byte is not alpha to the peers; the
    // version 4 and 5 headers declare it with an alpha mask.
    const bool peersSeeAlpha = c.bits == 32 && c.version >= 4;
    lxtest::RefImage ref;
    // ImageMagick 6 reads the palette of a 64-byte header as 3-byte entries.
    const bool magickReads = !(c.version == 3 && c.bits <= 8);
    if (magickReads && MagickDecode(path, ref, peersSeeAlpha)) ExpectPeerPixels(b, ref, peersSeeAlpha, "ImageMagick");
    if (PillowDecode(path, ref, peersSeeAlpha)) ExpectPeerPixels(b, ref, peersSeeAlpha, "Pillow");
    Decoded d;
    DecodeFile(path, d, true);
    EXPECT_FALSE(d.aborted);
    ExpectPeerPixels(b, ref, false, "ours (sizes)");
  }
}

TEST(BmpPeers, EightBitPaletteOfAPhotoIsAsGoodAsImageMagicks) {
  // A photograph reduced to 256 colours: the PSNR ImageMagick measures for our
  // file must not fall below that of ImageMagick's own reduction by more
  // than a decibel.
  if (!lxtest::RequireTool("/usr/bin/convert") || !lxtest::RequireTool("/usr/bin/compare")) return;
  const std::string photo = lxtest::Corpus("libjpeg-turbo-testimages/testorig.ppm");
  const std::string ours = lxtest::TempDir() + "/photo-256-ours.bmp";
  const std::string theirs = lxtest::TempDir() + "/photo-256-im.bmp";
  TLXBitmap img;
  {
    lx::TLXFileStream in(photo, lx::TLXFileStream::OpenRead);
    ASSERT_TRUE(img.LoadFromStream(in, lxfPXM));
  }
  TIOParams p;
  p.BitsPerSample = 8;
  p.SamplesPerPixel = 1;
  {
    bool aborted = false;
    TLXProgressRecord pr = TLXProgressRecord::Silent(aborted);
    lx::TLXFileStream out(ours, lx::TLXFileStream::Create);
    WriteBmpStream(out, img, p, false, pr);
    ASSERT_FALSE(aborted);
  }
  ASSERT_EQ(lxtest::Run("/usr/bin/convert " + Quote(photo) + " -colors 256 -type palette " + Quote("BMP3:" + theirs)), 0);
  auto psnr = [&](const std::string& file) {
    std::string out;
    lxtest::Run("/usr/bin/compare -metric PSNR " + Quote(photo) + " " + Quote(file) + " null:", &out);
    return std::atof(out.c_str());
  };
  const double a = psnr(ours), b = psnr(theirs);
  EXPECT_GT(b, 25.0) << "ImageMagick's reference";
  EXPECT_GE(a, b - 1.0) << "ours " << a << " dB, ImageMagick " << b << " dB";
}
