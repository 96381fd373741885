// The PBM, PGM, PPM and PAM reader and writer: hand-made files, peers' files
// and files we write opened by peers.
#include <gtest/gtest.h>

#include <string>

#include "codecs/pxm/pxm_codec.h"
#include "codecs/pxm/pxm_glue.h"
#include "codecs/corpus_table.h"
#include "codecs/pxm/peer_oracle.h"
#include "io/filetypes.h"
#include "io/lumirex_io.h"

using namespace lx;
using namespace lxtest;

namespace {

// Copies each char of the string into a byte vector. The length comes from the std::string, so a
// literal with an explicit length keeps every byte, embedded zeros included.
std::vector<uint8_t> Bytes(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

}  // namespace

// Every Netpbm file of the corpora decodes to the pixels ImageMagick decodes.
TEST(PxmCodec, CorpusMatchesImageMagick) {
  // When RequireTool answers false the test ends here and checks nothing.
  if (!RequireTool(kMagick)) return;
  std::vector<std::string> files;
  // Pillow's Netpbm set covers raw and plain (text) variants at 1, 8 and 16 bits per sample.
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
    // LoadFile runs the glue on a file stream with fromFile set.
    ASSERT_TRUE(LoadFile(PxmLoadGlue, path, bmp, params));
    RefImage ref;
    // Frame 0, not coalesced, reduced by ImageMagick to 8-bit samples in a PAM file.
    ASSERT_TRUE(MagickDecode(path, ref));
    // 16-bit samples are reduced by truncation here and rounded by the peer.
    int tolerance = params.BitsPerSample == 16 ? 1 : 0;
    // withAlpha is false, so only the three colour channels are compared, each within the
    // tolerance chosen above.
    EXPECT_EQ(CompareWithRef(bmp, ref, tolerance, false), "");
  }
}

// Header fields, comments and sample scaling for small hand-made files.
TEST(PxmCodec, HeaderCommentsAndScaling) {
  // A hand-written comment line survives a read and write.
  std::string pbm = "P4 \n# made by hand\n8 2\n";
  // Width 8 means one byte per row: 0x0F gives row 0 four 0 bits then four 1 bits, and 0xF0 gives
  // row 1 the reverse.
  pbm += std::string("\x0F\xF0", 2);
  TLXBitmap b;
  TIOParams p;
  ASSERT_TRUE(LoadBytes(PxmLoadGlue, Bytes(pbm), b, p));
  // The leading "# " of the header comment line is not part of the stored text.
  ASSERT_EQ(p.PxmCommentLines, std::vector<std::string>{"made by hand"});
  EXPECT_EQ(b.PixelFormat(), lx1g);
  EXPECT_EQ(b.Width(), 8);
  EXPECT_EQ(b.Height(), 2);
  EXPECT_TRUE(b.Pixels1(0, 0));   // file bit 0 = white
  EXPECT_FALSE(b.Pixels1(7, 0));  // file bit 1 = black
  // Saving with the same parameters must reproduce the input byte for byte, including the space
  // after the magic "P4" and the comment line.
  EXPECT_EQ(SaveBytes(PxmSaveGlue, b, p), Bytes(pbm));

  // P5 maxval 15: 15 -> 255, 7 -> trunc(7 / 15 x 255) = 119.
  std::string pgm = "P5 2 1 15\n";
  // Two raw one-byte samples: 15 and 7.
  pgm += std::string("\x0F\x07", 2);
  ASSERT_TRUE(LoadBytes(PxmLoadGlue, Bytes(pgm), b, p));
  // Without IsNativePixelFormat, an 8-bit greymap is delivered as lx24RGB with equal channels.
  EXPECT_EQ(b.PixelFormat(), lx24RGB);
  EXPECT_EQ(b.Pixels24(0, 0), (TRGB{255, 255, 255}));
  // Worked value: 7 * 255 / 15 = 119 exactly, so truncation and rounding agree here.
  EXPECT_EQ(b.Pixels24(1, 0), (TRGB{119, 119, 119}));

  // P3: a red pixel then a blue one; comments between samples count as nothing.
  ASSERT_TRUE(LoadBytes(PxmLoadGlue, Bytes("P3\n2 1\n255\n255 0 0 0 0 255\n"), b, p));
  // The file's red sample lands in the last field of the TRGB initialiser. The P6 case below shows
  // the same order: file bytes 1, 2, 3 compare equal to TRGB{3, 2, 1}.
  EXPECT_EQ(b.Pixels24(0, 0), (TRGB{0, 0, 255}));
  EXPECT_EQ(b.Pixels24(1, 0), (TRGB{255, 0, 0}));
  // Maxval 255 is reported as 8 bits per sample, and a pixmap as 3 samples per pixel.
  EXPECT_EQ(p.BitsPerSample, 8);
  EXPECT_EQ(p.SamplesPerPixel, 3);

  // P6 maxval 255: bytes reordered only.
  std::string ppm = "P6 1 1 255\n";
  ppm += std::string("\x01\x02\x03", 3);
  ASSERT_TRUE(LoadBytes(PxmLoadGlue, Bytes(ppm), b, p));
  EXPECT_EQ(b.Pixels24(0, 0), (TRGB{3, 2, 1}));

  // P1 text bitmap: "0" is white.
  ASSERT_TRUE(LoadBytes(PxmLoadGlue, Bytes("P1 3 1 0 1 0"), b, p));
  // The middle "1" is the only black pixel.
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
  // By default 16-bit samples are reduced to lx24RGB by keeping the high byte: 0x1234 gives 0x12.
  EXPECT_EQ(b.PixelFormat(), lx24RGB);
  EXPECT_EQ(b.Pixels24(0, 0).g, 0x12);
  // BitsPerSample still reports the file's 16 bits, even though the bitmap holds 8-bit channels.
  EXPECT_EQ(p.BitsPerSample, 16);
  // p is reused below, so this flag also holds for the maxval 1000 pixmap that follows.
  p.IsNativePixelFormat = true;
  ASSERT_TRUE(LoadBytes(PxmLoadGlue, Bytes(pgm), b, p));
  // With the native flag set, the sample is kept whole in lx16g.
  EXPECT_EQ(b.PixelFormat(), lx16g);
  EXPECT_EQ(b.Pixels16(0, 0), 0x1234);

  // maxval 1000: samples scaled to the full 16-bit range.
  std::string ppm = "P6 1 1 1000\n";
  // Samples wider than one byte are big-endian: 0x03E8 = 1000 and 0x01F4 = 500.
  ppm += std::string("\x03\xE8\x01\xF4\x00\x00", 6);  // 1000, 500, 0
  ASSERT_TRUE(LoadBytes(PxmLoadGlue, Bytes(ppm), b, p));
  EXPECT_EQ(b.PixelFormat(), lxRGB48);
  // Scaling to 65535: 1000 gives 65535, and 500 * 65535 / 1000 = 32767.5, truncated to 32767.
  EXPECT_EQ(b.Pixels48(0, 0), (TRGB48{65535, 32767, 0}));
}

// Files that are not Netpbm images, or whose header is unusable, are refused.
TEST(PxmCodec, RefusesBadHeaders) {
  struct Case { const char* name; std::string data; };
  // Each case must fail the load and leave the bitmap unallocated. "P7" with a one-line header is
  // refused, since PAM needs the keyword form tested further down.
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
    // A refused header allocates no bitmap.
    EXPECT_TRUE(b.IsEmpty());
  }
}

// A raster that ends early keeps the rows read, blanks the rest and fails.
TEST(PxmCodec, TruncatedRasterKeepsRows) {
  std::string pgm = "P5 2 3 255\n";
  // A 2 x 3 greymap needs 6 bytes but gets 5: rows 0 and 1 are whole, and row 2 has only 0x50.
  pgm += std::string("\x10\x20\x30\x40\x50", 5);
  TLXBitmap b;
  TIOParams p;
  // The load answers false, but the bitmap keeps its full height.
  EXPECT_FALSE(LoadBytes(PxmLoadGlue, Bytes(pgm), b, p));
  ASSERT_EQ(b.Height(), 3);
  EXPECT_EQ(b.Pixels24(1, 1).r, 0x40);
  // Row 2 is blanked whole: its first byte 0x50 was read but is not kept, because the row is
  // incomplete.
  EXPECT_EQ(b.Pixels24(0, 2).r, 0);
  // Parameters-only reads stop before the raster.
  TLXBitmap none;
  TIOParams q;
  // paramsOnly is set: a header with no raster succeeds, fills Width and Height and allocates
  // nothing.
  EXPECT_TRUE(LoadBytes(PxmLoadGlue, Bytes("P6 7 5 255\n"), none, q, true));
  EXPECT_EQ(q.Width, 7);
  EXPECT_EQ(q.Height, 5);
  EXPECT_TRUE(none.IsEmpty());
}

// Each written variant opens in ImageMagick and netpbm with the same pixels.
TEST(PxmCodec, WrittenFilesOpenInPeers) {
  // Besides ImageMagick, netpbm's pamtopnm must be present.
  if (!RequireTool(kMagick) || !RequireTool("/usr/bin/pamtopnm")) return;
  // bps and spp are the parameters asked of the writer, fmt the bitmap's format, and magic the
  // expected first two bytes.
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
    // Two colours give the 1-bit case only the first two palette entries, black and white. The
    // other cases get gradients.
    MakePicture(b, 37, 11, c.bps == 1 ? 2 : 0);
    // The 48-bit case converts the 24-bit picture and still asks for 8-bit samples.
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
    // Our own reading of the written file is the reference that the peers are compared against
    // below.
    ASSERT_TRUE(LoadFile(PxmLoadGlue, path, expect, p));
    for (int y = 0; y < b.Height(); ++y)
      for (int x = 0; x < b.Width(); ++x) {
        TRGB o = b.GetPixelRGB(x, y), e = expect.GetPixelRGB(x, y);
        if (c.bps == 8 && c.spp == 1) {
          // Expected P5 grey uses integer weights 21/71/8 over 100, truncated. For example, pure
          // red (255, 0, 0) gives 5355 / 100 = 53.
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
    // The shell redirect stores pamtopnm's output. A non-zero exit fails the case.
    ASSERT_EQ(lxtest::Run("/usr/bin/pamtopnm " + Quote(path) + " > " + Quote(pnm)), 0);
    // The P4 output only has to convert. Its pixels are not compared.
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
  // Writing 16-bit samples from bytes makes each sample b * 257, high and low byte equal: 3 gives
  // 0x0303.
  std::vector<uint8_t> d = SaveBytes(PxmSaveGlue, b, p);
  std::string head = "P6 1 1 65535\n";
  ASSERT_EQ(d.size(), head.size() + 6);
  // The header has no comment line because the parameters carry none.
  EXPECT_EQ(std::string(d.begin(), d.begin() + long(head.size())), head);
  // The last TRGB field is written first, in big-endian sample pairs.
  EXPECT_EQ(std::vector<uint8_t>(d.end() - 6, d.end()), (std::vector<uint8_t>{1, 1, 2, 2, 3, 3}));
}

// PAM files of every tuple type, hand-made, two pixels each.
TEST(PxmPam, ReadsEveryTupleType) {
  struct Case {
    const char* name;
    std::string header;  // between "P7\n" and "ENDHDR\n"
    std::vector<uint8_t> raster;
    // Expected red, green, blue and alpha for pixels 0 and 1.
    int rgba[2][4];
    TLXPixelFormat fmt;
  };
  // In a PAM BLACKANDWHITE tuple, 0 is black and 1 white, the reverse of P1/P4 bits. A maxval-15
  // alpha of 15 becomes 255, a 16-bit alpha of 0x8000 becomes 128, and depth 4 without a tuple
  // type reads as RGBA.
  const Case cases[] = {
      {"black and white", "WIDTH 2\nHEIGHT 1\nDEPTH 1\nMAXVAL 1\nTUPLTYPE BLACKANDWHITE\n", {0, 1},
       {{0, 0, 0, 255}, {255, 255, 255, 255}}, lx1g},
      {"black and white, alpha", "WIDTH 2\nHEIGHT 1\nDEPTH 2\nMAXVAL 1\nTUPLTYPE BLACKANDWHITE_ALPHA\n", {1, 0, 0, 1},
       {{255, 255, 255, 0}, {0, 0, 0, 255}}, lx1g},
      {"grey", "WIDTH 2\nHEIGHT 1\nDEPTH 1\nMAXVAL 255\nTUPLTYPE GRAYSCALE\n", {10, 200},
       {{10, 10, 10, 255}, {200, 200, 200, 255}}, lx24RGB},
      {"grey 16", "WIDTH 2\nHEIGHT 1\nDEPTH 1\nMAXVAL 65535\nTUPLTYPE GRAYSCALE\n", {0x12, 0x34, 0xFF, 0xFF},
       {{0x12, 0x12, 0x12, 255}, {255, 255, 255, 255}}, lx24RGB},
      {"grey, alpha, maxval 15", "WIDTH 2\nHEIGHT 1\nDEPTH 2\nMAXVAL 15\nTUPLTYPE GRAYSCALE_ALPHA\n", {15, 0, 0, 15},
       {{255, 255, 255, 0}, {0, 0, 0, 255}}, lx24RGB},
      {"rgb, comments and blank lines", "# one\nWIDTH 2\n\n  HEIGHT 1\n#two\nDEPTH 3\nMAXVAL 255\nTUPLTYPE RGB\n",
       {1, 2, 3, 4, 5, 6}, {{1, 2, 3, 255}, {4, 5, 6, 255}}, lx24RGB},
      {"rgb alpha 16", "WIDTH 2\nHEIGHT 1\nDEPTH 4\nMAXVAL 65535\nTUPLTYPE RGB_ALPHA\n",
       {1, 0, 2, 0, 3, 0, 0x80, 0, 0xFF, 0xFF, 0, 0, 0, 0, 0xFF, 0xFF}, {{1, 2, 3, 128}, {255, 0, 0, 255}}, lx24RGB},
      {"no tuple type, depth 4", "WIDTH 2\nHEIGHT 1\nDEPTH 4\nMAXVAL 255\n", {1, 2, 3, 4, 5, 6, 7, 8},
       {{1, 2, 3, 4}, {5, 6, 7, 8}}, lx24RGB},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> bytes = Bytes("P7\n" + c.header + "ENDHDR\n");
    bytes.insert(bytes.end(), c.raster.begin(), c.raster.end());
    TLXBitmap b;
    TIOParams p;
    ASSERT_TRUE(LoadBytes(PxmLoadGlue, bytes, b, p));
    // Both black-and-white tuple types come back as lx1g, with alpha kept beside them. All other
    // cases come back as lx24RGB, because the native flag is off.
    ASSERT_EQ(b.PixelFormat(), c.fmt);
    ASSERT_EQ(b.Width(), 2);
    for (int x = 0; x < 2; ++x) {
      const TRGB px = b.GetPixelRGB(x, 0);
      EXPECT_EQ((std::vector<int>{px.r, px.g, px.b, b.GetAlpha(x, 0)}),
                (std::vector<int>{c.rgba[x][0], c.rgba[x][1], c.rgba[x][2], c.rgba[x][3]}))
          << "pixel " << x;
    }
  }
  // 16-bit samples stay 16-bit in the native formats.
  TLXBitmap b;
  TIOParams p;
  p.IsNativePixelFormat = true;
  // The raster bytes contain no zero, so building from a plain literal keeps them.
  std::vector<uint8_t> grey = Bytes("P7\nWIDTH 1\nHEIGHT 1\nDEPTH 1\nMAXVAL 65535\nTUPLTYPE GRAYSCALE\nENDHDR\n\x12\x34");
  ASSERT_TRUE(LoadBytes(PxmLoadGlue, grey, b, p));
  ASSERT_EQ(b.PixelFormat(), lx16g);
  EXPECT_EQ(b.Pixels16(0, 0), 0x1234);
}

TEST(PxmPam, RefusesBadHeaders) {
  // In order: no DEPTH, an unknown tuple type, a depth that does not fit RGB, maxval above 65535,
  // a non-numeric width, and an unknown keyword with WIDTH missing.
  for (const char* header : {"WIDTH 1\nHEIGHT 1\nMAXVAL 255\n", "WIDTH 1\nHEIGHT 1\nDEPTH 1\nMAXVAL 255\nTUPLTYPE CMYK\n",
                             "WIDTH 1\nHEIGHT 1\nDEPTH 2\nMAXVAL 255\nTUPLTYPE RGB\n",
                             "WIDTH 1\nHEIGHT 1\nDEPTH 1\nMAXVAL 70000\n", "WIDTH x\nHEIGHT 1\nDEPTH 1\nMAXVAL 255\n",
                             "SIZE 1\nHEIGHT 1\nDEPTH 1\nMAXVAL 255\n"}) {
    SCOPED_TRACE(header);
    TLXBitmap b;
    TIOParams p;
    EXPECT_FALSE(LoadBytes(PxmLoadGlue, Bytes(std::string("P7\n") + header + "ENDHDR\n\x01\x02\x03\x04"), b, p));
  }
  TLXBitmap b;
  TIOParams p;
  // A header that ends without ENDHDR is refused even though every field is present.
  EXPECT_FALSE(LoadBytes(PxmLoadGlue, Bytes("P7\nWIDTH 1\nHEIGHT 1\nDEPTH 1\nMAXVAL 255\n"), b, p));  // no ENDHDR
}

// Our PAM files of every tuple type open in ImageMagick and netpbm with the
// pixels and alpha we wrote, and read back the same.
TEST(PxmPam, WrittenFilesOpenInPeers) {
  if (!RequireTool(kMagick) || !RequireTool("/usr/bin/pamtopnm")) return;
  struct Case {
    const char* name;
    TLXPixelFormat fmt;
    // alpha says whether alpha is set at all. bilevelAlpha restricts it to 0 and 255.
    bool alpha, bilevelAlpha;
    const char* tupleType;
    int maxval;
  };
  // tupleType and maxval are what the header must name for each format. A 1-bit image with graded
  // alpha takes GRAYSCALE_ALPHA at 255, and CMYK is written as RGB_ALPHA.
  const Case cases[] = {
      {"bw", lx1g, false, false, "BLACKANDWHITE", 1},
      {"bw-alpha", lx1g, true, true, "BLACKANDWHITE_ALPHA", 1},
      {"bw-grey-alpha", lx1g, true, false, "GRAYSCALE_ALPHA", 255},
      {"grey", lx8g, false, false, "GRAYSCALE", 255},
      {"grey16-alpha", lx16g, true, false, "GRAYSCALE_ALPHA", 65535},
      {"rgb", lx24RGB, false, false, "RGB", 255},
      {"rgb-alpha", lx24RGB, true, false, "RGB_ALPHA", 255},
      {"rgb48", lxRGB48, false, false, "RGB", 65535},
      {"cmyk-alpha", lxCMYK, true, false, "RGB_ALPHA", 255},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TLXBitmap b;
    MakePicture(b, 23, 7, c.fmt == lx1g ? 2 : 0);
    b.SetPixelFormat(c.fmt);
    if (c.alpha)
      for (int y = 0; y < 7; ++y)
        for (int x = 0; x < 23; ++x) b.SetAlpha(x, y, c.bilevelAlpha ? ((x + y) % 3 ? 255 : 0) : uint8_t(x * 11 + y));
    TIOParams p;
    TLXMemoryStream m;
    bool aborting = false;
    TLXProgressRecord pr = TLXProgressRecord::Silent(aborting);
    // The writer is called directly with its own silent progress record, so the abort flag can be
    // checked right after.
    WritePXMImage(m, b, p, true, true, pr);
    ASSERT_FALSE(aborting);
    ASSERT_EQ(b.PixelFormat(), c.fmt);  // the image itself is left as it is
    const std::vector<uint8_t> data = m.Bytes();
    const std::string text(data.begin(), data.end());
    EXPECT_NE(text.find(std::string("TUPLTYPE ") + c.tupleType + "\n"), std::string::npos);
    EXPECT_NE(text.find("MAXVAL " + std::to_string(c.maxval) + "\n"), std::string::npos);
    const std::string path = WriteTemp(std::string(c.name) + ".pam", data);

    TLXBitmap back;
    TIOParams q;
    // With the native flag set, 16-bit samples return in 16-bit formats and can be compared
    // exactly with the source.
    q.IsNativePixelFormat = true;
    ASSERT_TRUE(LoadFile(PxmLoadGlue, path, back, q));
    for (int y = 0; y < 7; ++y)
      for (int x = 0; x < 23; ++x) {
        ASSERT_EQ(back.GetPixelRGB(x, y), b.GetPixelRGB(x, y)) << x << "," << y;
        ASSERT_EQ(back.GetAlpha(x, y), b.GetAlpha(x, y)) << x << "," << y;
      }
    RefImage ref;
    ASSERT_TRUE(MagickDecode(path, ref));
    // 16-bit samples keep their high byte here and are rounded by the peer.
    EXPECT_EQ(CompareWithRef(back, ref, c.maxval == 65535 ? 1 : 0, c.alpha), "");
    std::string log;
    // pamfile must accept the file and name the tuple type in its output.
    EXPECT_EQ(lxtest::Run("/usr/bin/pamfile " + Quote(path), &log), 0) << log;
    EXPECT_NE(log.find(std::string(c.tupleType)), std::string::npos) << log;
  }
}

// The component writes PAM for a *.pam name and finds PAM by content; the
// command-line tool's dump reads back with the same pixels and alpha.
TEST(PxmPam, ComponentAndDumpRoundTrip) {
  for (const char* name : {"basn6a08.png", "basn4a16.png", "basn0g01.png"}) {
    SCOPED_TRACE(name);
    const std::string png = Corpus(std::string("pngsuite/png/") + name);
    TLumirexIO io;
    ASSERT_TRUE(io.LoadFromFile(png));
    TLXBitmap& src = *io.Bitmap();
    const std::string pam = TempDir() + "/component-" + name + ".pam";
    // The .pam name chooses the format. The magic check below confirms PAM was written.
    io.SaveToFile(pam);
    ASSERT_FALSE(io.Aborting());
    std::vector<std::string> outputs = {pam};
    // An empty tool path skips the dump, leaving only the component's own file to check.
    const std::string cli = LUMIREX_CLI_PATH;
    if (!cli.empty()) {
      const std::string dumped = TempDir() + "/dump-" + name + ".pam";
      std::string log;
      ASSERT_EQ(lxtest::Run(cli + " dump " + Quote(png) + " " + Quote(dumped), &log), 0) << log;
      outputs.push_back(dumped);
    }
    for (const std::string& out : outputs) {
      SCOPED_TRACE(out);
      const std::vector<uint8_t> head = ReadWholeFile(out);
      // The first three bytes are needed for the magic check.
      ASSERT_GE(head.size(), 3u);
      EXPECT_EQ(std::string(head.begin(), head.begin() + 3), "P7\n");
      TLumirexIO back;
      ASSERT_TRUE(back.LoadFromFile(out));
      // The reader finds the format by content, since the file was loaded by name only.
      EXPECT_EQ(back.Params().FileType, lxfPXM);
      TLXBitmap& b = *back.Bitmap();
      ASSERT_EQ(b.Width(), src.Width());
      ASSERT_EQ(b.Height(), src.Height());
      EXPECT_EQ(b.HasAlphaChannel(), src.HasAlphaChannel());
      for (int y = 0; y < b.Height(); ++y)
        for (int x = 0; x < b.Width(); ++x) {
          ASSERT_EQ(b.GetPixelRGB(x, y), src.GetPixelRGB(x, y)) << x << "," << y;
          ASSERT_EQ(b.GetAlpha(x, y), src.GetAlpha(x, y)) << x << "," << y;
        }
    }
  }
}

// Saving a CMYK image converts rows as they are written: the image stays CMYK.
TEST(PxmCodec, SaveLeavesCmykImageUntouched) {
  TLXBitmap b;
  MakePicture(b, 9, 4);
  b.SetPixelFormat(lxCMYK);
  // A row of 9 CMYK pixels is 36 bytes. Row 2 is copied before saving.
  const std::vector<uint8_t> before(b.Scanline(2), b.Scanline(2) + 36);
  TIOParams p;
  bool ok = false;
  const std::vector<uint8_t> data = SaveBytes(PxmSaveGlue, b, p, &ok);
  ASSERT_TRUE(ok);
  ASSERT_EQ(b.PixelFormat(), lxCMYK);
  // The row bytes are unchanged, so the writer converted rows on the side rather than the image
  // itself.
  EXPECT_EQ(std::vector<uint8_t>(b.Scanline(2), b.Scanline(2) + 36), before);
  TLXBitmap back;
  TIOParams q;
  ASSERT_TRUE(LoadBytes(PxmLoadGlue, data, back, q));
  // The colours read back from the file equal the RGB view of the CMYK source.
  for (int x = 0; x < 9; ++x) EXPECT_EQ(back.GetPixelRGB(x, 2), b.GetPixelRGB(x, 2));
}

// Every Netpbm file of the shared corpora against ImageMagick.
TEST(PxmCorpus, EveryFileMatchesImageMagickOrIsListed) {
  if (!RequireTool(kMagick)) return;
  TCorpusTable t;
  t.load = PxmLoadGlue;
  // The image-rs tga folder is searched too, but only files with Netpbm extensions are taken.
  for (const char* folder : {"pillow/pnm", "image-rs/images/pbm", "commons-imaging/pbm", "gdk-pixbuf",
                             "image-rs/images/tga"})
    for (const std::string& f : CorpusFilesBelow(folder, {".pbm", ".pgm", ".ppm", ".pnm", ".pam"})) t.files.push_back(f);
  // The peer is ImageMagick's decoding of frame 0.
  t.peer = [](const std::string& path, RefImage& ref) { return MagickDecode(path, ref); };
  // Listed files carry a verdict and a reason in place of the default expectation.
  t.known = {
      {"pillow/pnm/courB08.pbm", {TCorpusVerdict::Refused, "a PNG file named .pbm (the component finds PNG by content)"}},
      {"commons-imaging/pbm/2/5x5-grayscale-alpha.pam",
       {TCorpusVerdict::Differs, "maxval 4 with alpha: ImageMagick reads the first row's alpha 4 as transparent; "
                                 "netpbm's pamchannel gives 4 (opaque) as we do"}},
  };
  EXPECT_GE(RunCorpusTable(t), 20);
}
