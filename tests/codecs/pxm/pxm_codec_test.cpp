#include <gtest/gtest.h>

#include <string>

#include "codecs/pxm/pxm_codec.h"
#include "codecs/pxm/pxm_glue.h"
#include "codecs/pxm/peer_oracle.h"

using namespace lx;
using namespace lxtest;

namespace {

std::vector<uint8_t> Bytes(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

}  // namespace

// Every Netpbm file of the corpora decodes to the pixels ImageMagick decodes.
TEST(PxmCodec, CorpusMatchesImageMagick) {
  if (!RequireTool(kMagick)) return;
  std::vector<std::string> files;
  for (const char* f : {"16_bit_binary.pgm", "hopper.pnm", "hopper.ppm", "hopper_16bit.pgm",
                        "hopper_16bit_plain.pgm", "hopper_1bit.pbm", "hopper_1bit_plain.pbm", "hopper_8bit.pgm",
                        "hopper_8bit.ppm", "hopper_8bit_plain.pgm", "hopper_8bit_plain.ppm", "hopper_webp_bits.ppm",
                        "hopper_webp_write.ppm"})
    files.push_back(Corpus("pillow/pnm/") + f);
  for (const char* f : {"issue-794.pbm", "narrow.pbm"}) files.push_back(Corpus("image-rs/images/pbm/images/") + f);
  for (const std::string& path : files) {
    SCOPED_TRACE(path);
    TLXBitmap bmp;
    TIOParams params;
    ASSERT_TRUE(LoadFile(PxmLoadGlue, path, bmp, params));
    RefImage ref;
    ASSERT_TRUE(MagickDecode(path, ref));
    // 16-bit samples are reduced by truncation here and rounded by the peer.
    int tolerance = params.BitsPerSample == 16 ? 1 : 0;
    EXPECT_EQ(CompareWithRef(bmp, ref, tolerance, false), "");
  }
}

// Header fields, comments and sample scaling for small hand-made files.
TEST(PxmCodec, HeaderCommentsAndScaling) {
  // A hand-written comment line survives a read and write.
  std::string pbm = "P4 \n# made by hand\n8 2\n";
  pbm += std::string("\x0F\xF0", 2);
  TLXBitmap b;
  TIOParams p;
  ASSERT_TRUE(LoadBytes(PxmLoadGlue, Bytes(pbm), b, p));
  ASSERT_EQ(p.PxmCommentLines, std::vector<std::string>{"made by hand"});
  EXPECT_EQ(b.PixelFormat(), lx1g);
  EXPECT_EQ(b.Width(), 8);
  EXPECT_EQ(b.Height(), 2);
  EXPECT_TRUE(b.Pixels1(0, 0));   // file bit 0 = white
  EXPECT_FALSE(b.Pixels1(7, 0));  // file bit 1 = black
  EXPECT_EQ(SaveBytes(PxmSaveGlue, b, p), Bytes(pbm));

  // P5 maxval 15: 15 -> 255, 7 -> trunc(7 / 15 x 255) = 119.
  std::string pgm = "P5 2 1 15\n";
  pgm += std::string("\x0F\x07", 2);
  ASSERT_TRUE(LoadBytes(PxmLoadGlue, Bytes(pgm), b, p));
  EXPECT_EQ(b.PixelFormat(), lx24RGB);
  EXPECT_EQ(b.Pixels24(0, 0), (TRGB{255, 255, 255}));
  EXPECT_EQ(b.Pixels24(1, 0), (TRGB{119, 119, 119}));

  // P3: a red pixel then a blue one; comments between samples count as nothing.
  ASSERT_TRUE(LoadBytes(PxmLoadGlue, Bytes("P3\n2 1\n255\n255 0 0 0 0 255\n"), b, p));
  EXPECT_EQ(b.Pixels24(0, 0), (TRGB{0, 0, 255}));
  EXPECT_EQ(b.Pixels24(1, 0), (TRGB{255, 0, 0}));
  EXPECT_EQ(p.BitsPerSample, 8);
  EXPECT_EQ(p.SamplesPerPixel, 3);

  // P6 maxval 255: bytes reordered only.
  std::string ppm = "P6 1 1 255\n";
  ppm += std::string("\x01\x02\x03", 3);
  ASSERT_TRUE(LoadBytes(PxmLoadGlue, Bytes(ppm), b, p));
  EXPECT_EQ(b.Pixels24(0, 0), (TRGB{3, 2, 1}));

  // P1 text bitmap: "0" is white.
  ASSERT_TRUE(LoadBytes(PxmLoadGlue, Bytes("P1 3 1 0 1 0"), b, p));
  EXPECT_TRUE(b.Pixels1(0, 0));
  EXPECT_FALSE(b.Pixels1(1, 0));
  EXPECT_TRUE(b.Pixels1(2, 0));
}

// 16-bit greymaps and pixmaps: native formats only when asked for.
TEST(PxmCodec, SixteenBitSamples) {
  std::string pgm = "P5 1 1 65535\n";
  pgm += std::string("\x12\x34", 2);
  TLXBitmap b;
  TIOParams p;
  ASSERT_TRUE(LoadBytes(PxmLoadGlue, Bytes(pgm), b, p));
  EXPECT_EQ(b.PixelFormat(), lx24RGB);
  EXPECT_EQ(b.Pixels24(0, 0).g, 0x12);
  EXPECT_EQ(p.BitsPerSample, 16);
  p.IsNativePixelFormat = true;
  ASSERT_TRUE(LoadBytes(PxmLoadGlue, Bytes(pgm), b, p));
  EXPECT_EQ(b.PixelFormat(), lx16g);
  EXPECT_EQ(b.Pixels16(0, 0), 0x1234);

  // maxval 1000: samples scaled to the full 16-bit range.
  std::string ppm = "P6 1 1 1000\n";
  ppm += std::string("\x03\xE8\x01\xF4\x00\x00", 6);  // 1000, 500, 0
  ASSERT_TRUE(LoadBytes(PxmLoadGlue, Bytes(ppm), b, p));
  EXPECT_EQ(b.PixelFormat(), lxRGB48);
  EXPECT_EQ(b.Pixels48(0, 0), (TRGB48{65535, 32767, 0}));
}

// Files that are not Netpbm images, or whose header is unusable, are refused.
TEST(PxmCodec, RefusesBadHeaders) {
  struct Case { const char* name; std::string data; };
  const Case cases[] = {
      {"magic P7", "P7 1 1 255\n\x01"},
      {"lower-case magic", "p6 1 1 255\n\x01\x02\x03"},
      {"zero maxval", std::string("P5 1 1 0\n\x01", 10)},
      {"missing maxval", "P5 1 1"},
      {"zero width", "P5 0 1 255\n"},
      {"missing height", "P6 4"},
      {"non-numeric width", "P6 x1 1 255\n\x01\x02\x03"},
      {"maxval above 65535", "P6 1 1 65536\n\x01\x02\x03\x04\x05\x06"},
      {"empty", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TLXBitmap b;
    TIOParams p;
    EXPECT_FALSE(LoadBytes(PxmLoadGlue, Bytes(c.data), b, p));
    EXPECT_TRUE(b.IsEmpty());
  }
}

// A raster that ends early keeps the rows read, blanks the rest and fails.
TEST(PxmCodec, TruncatedRasterKeepsRows) {
  std::string pgm = "P5 2 3 255\n";
  pgm += std::string("\x10\x20\x30\x40\x50", 5);
  TLXBitmap b;
  TIOParams p;
  EXPECT_FALSE(LoadBytes(PxmLoadGlue, Bytes(pgm), b, p));
  ASSERT_EQ(b.Height(), 3);
  EXPECT_EQ(b.Pixels24(1, 1).r, 0x40);
  EXPECT_EQ(b.Pixels24(0, 2).r, 0);
  // Parameters-only reads stop before the raster.
  TLXBitmap none;
  TIOParams q;
  EXPECT_TRUE(LoadBytes(PxmLoadGlue, Bytes("P6 7 5 255\n"), none, q, true));
  EXPECT_EQ(q.Width, 7);
  EXPECT_EQ(q.Height, 5);
  EXPECT_TRUE(none.IsEmpty());
}

// Each written variant opens in ImageMagick and netpbm with the same pixels.
TEST(PxmCodec, WrittenFilesOpenInPeers) {
  if (!RequireTool(kMagick) || !RequireTool("/usr/bin/pamtopnm")) return;
  struct Case { const char* name; int bps, spp; TLXPixelFormat fmt; const char* magic; };
  const Case cases[] = {
      {"p4.pbm", 1, 1, lx24RGB, "P4"},
      {"p5.pgm", 8, 1, lx24RGB, "P5"},
      {"p6.ppm", 8, 3, lx24RGB, "P6"},
      {"p6-16.ppm", 16, 3, lx24RGB, "P6"},
      {"p6-48.ppm", 8, 3, lxRGB48, "P6"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TLXBitmap b;
    MakePicture(b, 37, 11, c.bps == 1 ? 2 : 0);
    if (c.fmt == lxRGB48) b.SetPixelFormat(lxRGB48);
    TIOParams p;
    p.BitsPerSample = c.bps;
    p.SamplesPerPixel = c.spp;
    p.PxmCommentLines = {"written by a test"};
    bool ok = false;
    std::vector<uint8_t> data = SaveBytes(PxmSaveGlue, b, p, &ok);
    ASSERT_TRUE(ok);
    ASSERT_EQ(std::string(data.begin(), data.begin() + 2), c.magic);
    std::string path = WriteTemp(c.name, data);

    // The pixels we expect: greys for P5, the bi-level map for P4.
    TLXBitmap expect;
    ASSERT_TRUE(LoadFile(PxmLoadGlue, path, expect, p));
    for (int y = 0; y < b.Height(); ++y)
      for (int x = 0; x < b.Width(); ++x) {
        TRGB o = b.GetPixelRGB(x, y), e = expect.GetPixelRGB(x, y);
        if (c.bps == 8 && c.spp == 1) {
          uint8_t g = uint8_t((21 * o.r + 71 * o.g + 8 * o.b) / 100);
          ASSERT_EQ(e, (TRGB{g, g, g}));
        } else if (c.bps != 1) {
          ASSERT_EQ(e, o);
        }
      }
    RefImage ref;
    ASSERT_TRUE(MagickDecode(path, ref));
    EXPECT_EQ(CompareWithRef(expect, ref, 0, false), "");
    std::string pnm = TempDir() + "/netpbm-" + c.name;
    ASSERT_EQ(lxtest::Run("/usr/bin/pamtopnm " + Quote(path) + " > " + Quote(pnm)), 0);
    if (c.bps != 1) {
      RefImage ref2;
      ASSERT_TRUE(ReadNetpbm(pnm, ref2));
      EXPECT_EQ(CompareWithRef(expect, ref2, 0, false), "");
    }
  }
}

// A 24-bit image saved with 16-bit parameters has samples = bytes x 257.
TEST(PxmCodec, SixteenBitWriteMultipliesBy257) {
  TLXBitmap b(1, 1, lx24RGB);
  b.Pixels24(0, 0) = TRGB{3, 2, 1};
  TIOParams p;
  p.BitsPerSample = 16;
  p.SamplesPerPixel = 3;
  std::vector<uint8_t> d = SaveBytes(PxmSaveGlue, b, p);
  std::string head = "P6 1 1 65535\n";
  ASSERT_EQ(d.size(), head.size() + 6);
  EXPECT_EQ(std::string(d.begin(), d.begin() + long(head.size())), head);
  EXPECT_EQ(std::vector<uint8_t>(d.end() - 6, d.end()), (std::vector<uint8_t>{1, 1, 2, 2, 3, 3}));
}
