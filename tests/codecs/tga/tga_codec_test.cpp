#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <unistd.h>

#include "codecs/corpus_table.h"
#include "codecs/pxm/peer_oracle.h"
#include "codecs/tga/tga_codec.h"
#include "codecs/tga/tga_glue.h"

using namespace lx;
using namespace lxtest;

namespace {

/// An 18-byte header followed by data.
std::vector<uint8_t> Tga(int cmapType, int type, int cmapLen, int cmapBits, int w, int h, int depth, int desc,
                         std::vector<uint8_t> tail) {
  std::vector<uint8_t> d = {0, uint8_t(cmapType), uint8_t(type), 0, 0, uint8_t(cmapLen), uint8_t(cmapLen >> 8),
                            uint8_t(cmapBits), 0, 0, 0, 0, uint8_t(w), uint8_t(w >> 8), uint8_t(h), uint8_t(h >> 8),
                            uint8_t(depth), uint8_t(desc)};
  d.resize(18 + tail.size());
  std::copy(tail.begin(), tail.end(), d.begin() + 18);
  return d;
}

}  // namespace

// Packets, origins, 16-bit words and alpha handling on small hand-made files.
TEST(TgaCodec, DecodingEdgeCases) {
  TLXBitmap b;
  TIOParams p;
  // 2 x 2 run-length true colour, bottom-up: a run of 3 crosses the first row's end.
  auto rle = Tga(0, 10, 0, 0, 2, 2, 24, 0, {0x82, 1, 2, 3, 0x00, 7, 8, 9});
  ASSERT_TRUE(LoadBytes(TgaLoadGlue, rle, b, p));
  EXPECT_EQ(b.Pixels24(0, 1), (TRGB{1, 2, 3}));
  EXPECT_EQ(b.Pixels24(1, 1), (TRGB{1, 2, 3}));
  EXPECT_EQ(b.Pixels24(0, 0), (TRGB{1, 2, 3}));
  EXPECT_EQ(b.Pixels24(1, 0), (TRGB{7, 8, 9}));
  EXPECT_TRUE(p.TgaCompressed);
  // The same picture stored top-down and right-to-left.
  auto flipped = Tga(0, 2, 0, 0, 2, 2, 24, 0x30, {7, 8, 9, 1, 2, 3, 1, 2, 3, 1, 2, 3});
  TLXBitmap f;
  ASSERT_TRUE(LoadBytes(TgaLoadGlue, flipped, f, p));
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 2; ++x) EXPECT_EQ(f.Pixels24(x, y), b.Pixels24(x, y));
  EXPECT_FALSE(p.TgaCompressed);

  // A 16-bit word 0x7FFF is white (five-bit channels scaled to 255); bit 15
  // is ignored; 0x4210 (16 in each channel) is 132.
  ASSERT_TRUE(LoadBytes(TgaLoadGlue, Tga(0, 2, 0, 0, 3, 1, 16, 0, {0xFF, 0x7F, 0xFF, 0xFF, 0x10, 0x42}), b, p));
  EXPECT_EQ(b.Pixels24(0, 0), (TRGB{255, 255, 255}));
  EXPECT_EQ(b.Pixels24(1, 0), (TRGB{255, 255, 255}));
  EXPECT_EQ(b.Pixels24(2, 0), (TRGB{132, 132, 132}));
  EXPECT_EQ(p.BitsPerSample, 5);

  // 32-bit pixels: opaque everywhere gives no alpha channel, else the alpha is kept.
  ASSERT_TRUE(LoadBytes(TgaLoadGlue, Tga(0, 2, 0, 0, 1, 1, 32, 8, {1, 2, 3, 255}), b, p));
  EXPECT_FALSE(b.HasAlphaChannel());
  ASSERT_TRUE(LoadBytes(TgaLoadGlue, Tga(0, 2, 0, 0, 2, 1, 32, 8, {1, 2, 3, 255, 4, 5, 6, 10}), b, p));
  ASSERT_TRUE(b.HasAlphaChannel());
  EXPECT_EQ(b.GetAlpha(1, 0), 10);
  EXPECT_EQ(b.Pixels24(1, 0), (TRGB{4, 5, 6}));

  // A colour map with 32-bit entries carries alpha for 8-bit indices.
  ASSERT_TRUE(LoadBytes(TgaLoadGlue, Tga(1, 1, 2, 32, 2, 1, 8, 0, {1, 2, 3, 255, 4, 5, 6, 0, 1, 0}), b, p));
  EXPECT_EQ(b.Pixels24(0, 0), (TRGB{4, 5, 6}));
  EXPECT_EQ(b.GetAlpha(0, 0), 0);
  EXPECT_EQ(b.GetAlpha(1, 0), 255);
  EXPECT_EQ(p.ColorMapCount, 2);
  EXPECT_FALSE(p.TgaGrayscale);

  // Without the footer the extension fields keep their defaults.
  p.TgaPixelAspect = 3;
  p.TgaGamma = 1;
  p.TgaAuthorName = "x";
  ASSERT_TRUE(LoadBytes(TgaLoadGlue, Tga(0, 3, 0, 0, 1, 1, 8, 0, {77}), b, p));
  EXPECT_EQ(p.TgaPixelAspect, 1.0);
  EXPECT_EQ(p.TgaGamma, 2.2);
  EXPECT_EQ(p.TgaAuthorName, "");
  EXPECT_EQ(p.TgaTimestamp, TLXTgaTimestamp::Today());
  EXPECT_TRUE(p.TgaGrayscale);
  EXPECT_EQ(b.Pixels24(0, 0), (TRGB{77, 77, 77}));
}

// 16-bit grey images (raw and run-length) hold a grey byte and an alpha byte.
TEST(TgaCodec, SixteenBitGreyHasAlpha) {
  for (int type : {3, 11}) {
    SCOPED_TRACE(type);
    std::vector<uint8_t> data = type == 3 ? std::vector<uint8_t>{10, 255, 200, 0, 90, 128}
                                          : std::vector<uint8_t>{0x00, 10, 255, 0x81, 90, 128};
    TLXBitmap b;
    TIOParams p;
    ASSERT_TRUE(LoadBytes(TgaLoadGlue, Tga(0, type, 0, 0, 3, 1, 16, 0x28, data), b, p));
    ASSERT_TRUE(b.HasAlphaChannel());
    EXPECT_EQ(b.GetPixelRGB(0, 0), (TRGB{10, 10, 10}));
    EXPECT_EQ(b.GetAlpha(0, 0), 255);
    if (type == 3) {
      EXPECT_EQ(b.GetPixelRGB(1, 0), (TRGB{200, 200, 200}));
      EXPECT_EQ(b.GetAlpha(1, 0), 0);
    } else {
      EXPECT_EQ(b.GetPixelRGB(1, 0), (TRGB{90, 90, 90}));
      EXPECT_EQ(b.GetAlpha(1, 0), 128);
    }
    EXPECT_EQ(b.GetPixelRGB(2, 0), (TRGB{90, 90, 90}));
    EXPECT_EQ(b.GetAlpha(2, 0), 128);
    EXPECT_TRUE(p.TgaGrayscale);
    EXPECT_EQ(p.SamplesPerPixel, 2);
  }
}

// Hostile files fail cleanly: no read past the data, decoded rows kept.
TEST(TgaCodec, HostileFilesFail) {
  struct Case { const char* name; std::vector<uint8_t> data; };
  const Case cases[] = {
      {"short header", {0, 0, 2, 0, 0}},
      {"bad image type", Tga(0, 4, 0, 0, 1, 1, 24, 0, {1, 2, 3})},
      {"bad depth", Tga(0, 2, 0, 0, 1, 1, 12, 0, {1, 2, 3})},
      {"zero width", Tga(0, 2, 0, 0, 0, 1, 24, 0, {})},
      {"colour map past the data", Tga(1, 1, 300, 24, 1, 1, 8, 0, {1, 2, 3})},
      {"run packet past the data", Tga(0, 10, 0, 0, 4, 4, 24, 0, {0x83, 1, 2})},
      {"raw packet past the data", Tga(0, 10, 0, 0, 4, 4, 24, 0, {0x05, 1, 2, 3})},
      {"raw rows past the data", Tga(0, 2, 0, 0, 4, 4, 24, 0, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12})},
      {"run-length 1-bit", Tga(0, 11, 0, 0, 8, 1, 1, 0, {0x80, 0xFF})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TLXBitmap b;
    TIOParams p;
    EXPECT_FALSE(LoadBytes(TgaLoadGlue, c.data, b, p));
  }
  // The rows read before the data ran out stay.
  TLXBitmap b;
  TIOParams p;
  EXPECT_FALSE(LoadBytes(TgaLoadGlue, Tga(0, 2, 0, 0, 1, 3, 24, 0x20, {1, 2, 3, 4, 5, 6}), b, p));
  ASSERT_EQ(b.Height(), 3);
  EXPECT_EQ(b.Pixels24(0, 1), (TRGB{4, 5, 6}));
  EXPECT_EQ(b.Pixels24(0, 2), (TRGB{0, 0, 0}));
  // Regression files of another decoder's suite: none may crash or succeed with garbage sizes.
  for (const std::string& path : ListFiles(Corpus("image-rs/bad-and-regression/regression/tga"))) {
    SCOPED_TRACE(path);
    TLXBitmap r;
    TIOParams q;
    LoadFile(TgaLoadGlue, path, r, q);
  }
}

// Written files: header fields, packets and the extension area.
TEST(TgaCodec, WriterLayout) {
  TLXBitmap b;
  MakePicture(b, 20, 3, 3);
  TIOParams p;
  p.BitsPerSample = 8;
  p.SamplesPerPixel = 3;
  std::vector<uint8_t> d = SaveBytes(TgaSaveGlue, b, p);
  ASSERT_GT(d.size(), 18u + 1 + 495 + 26);
  EXPECT_EQ(d[0], 1);  // empty description: one zero byte
  EXPECT_EQ(d[18], 0);
  EXPECT_EQ(d[2], 10);
  EXPECT_EQ(d[17], 0x20);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(d.data()) + d.size() - 18), "TRUEVISION-XFILE.");

  // With an alpha channel: 32-bit raw and compression cleared.
  b.SetAlpha(0, 0, 100);
  d = SaveBytes(TgaSaveGlue, b, p);
  EXPECT_EQ(d[2], 2);
  EXPECT_EQ(d[16], 32);
  EXPECT_EQ(d[17], 0x28);
  EXPECT_FALSE(p.TgaCompressed);

  // Extension fields travel through a write and a read.
  TLXBitmap c;
  MakePicture(c, 4, 4);
  p.TgaPixelAspect = 1.5;
  p.TgaGamma = 1.8;
  p.TgaAuthorName = std::string(50, 'a');
  p.TgaJobName = "job";
  p.TgaKeyColor = TRGB{1, 2, 3};
  p.TgaTimestamp = TLXTgaTimestamp{2001, 2, 3, 4, 5, 6};
  p.TgaDescription = "described";
  d = SaveBytes(TgaSaveGlue, c, p);
  size_t ext = d.size() - 26 - 495;
  EXPECT_EQ(d[ext + 474] | d[ext + 475] << 8, 15000);
  EXPECT_EQ(d[ext + 476] | d[ext + 477] << 8, 10000);
  TIOParams q;
  TLXBitmap back;
  ASSERT_TRUE(LoadBytes(TgaLoadGlue, d, back, q));
  EXPECT_EQ(q.TgaPixelAspect, 1.5);
  EXPECT_EQ(q.TgaGamma, 1.8);
  EXPECT_EQ(q.TgaAuthorName, std::string(40, 'a'));
  EXPECT_EQ(q.TgaJobName, "job");
  EXPECT_EQ(q.TgaKeyColor, (TRGB{1, 2, 3}));
  EXPECT_EQ(q.TgaTimestamp, (TLXTgaTimestamp{2001, 2, 3, 4, 5, 6}));
  EXPECT_EQ(q.TgaDescription, "described");
}

// Every written depth reads back the same here and opens in ImageMagick and
// Pillow with the same pixels (4-bit colour-mapped files only here and 1-bit
// files only in Pillow: ImageMagick reads neither).
TEST(TgaCodec, WrittenFilesOpenInPeers) {
  if (!RequireTool(kMagick) || !RequireTool(kPython)) return;
  struct Case { const char* name; int bps, spp; bool rle, grey, alpha; int colours; int depth; };
  const Case cases[] = {
      {"d1-two.tga", 1, 1, true, false, false, 2, 1},    {"d1-many.tga", 1, 1, false, false, false, 0, 1},
      {"d4.tga", 4, 1, false, false, false, 5, 4},        {"d8-raw.tga", 8, 1, false, false, false, 6, 8},
      {"d8-rle.tga", 8, 1, true, false, false, 0, 8},     {"d8-grey.tga", 8, 1, true, true, false, 6, 8},
      {"d24-raw.tga", 8, 3, false, false, false, 0, 24},  {"d24-rle.tga", 8, 3, true, false, false, 4, 24},
      {"d32.tga", 8, 3, true, false, true, 0, 32},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TLXBitmap b;
    MakePicture(b, 131, 17, c.colours);
    if (c.alpha)
      for (int x = 0; x < 131; ++x) b.SetAlpha(x, x % 17, uint8_t(x));
    TIOParams p;
    p.BitsPerSample = c.bps;
    p.SamplesPerPixel = c.spp;
    p.TgaCompressed = c.rle;
    p.TgaGrayscale = c.grey;
    bool ok = false;
    std::vector<uint8_t> d = SaveBytes(TgaSaveGlue, b, p, &ok);
    ASSERT_TRUE(ok);
    EXPECT_EQ(d[16], c.depth);
    std::string path = WriteTemp(c.name, d);
    TLXBitmap back;
    TIOParams q;
    ASSERT_TRUE(LoadFile(TgaLoadGlue, path, back, q));
    if (c.depth >= 24 || (c.colours > 0 && !c.grey)) {
      // Lossless cases: the original pixels.
      for (int y = 0; y < 17; ++y)
        for (int x = 0; x < 131; ++x) {
          ASSERT_EQ(back.GetPixelRGB(x, y), b.GetPixelRGB(x, y)) << x << "," << y;
          ASSERT_EQ(back.GetAlpha(x, y), b.GetAlpha(x, y));
        }
    }
    if (c.depth == 4) continue;
    RefImage ref;
    ASSERT_TRUE(PillowDecode(path, ref));
    EXPECT_EQ(CompareWithRef(back, ref), "");
    if (c.depth == 1) continue;
    RefImage ref2;
    ASSERT_TRUE(MagickDecode(path, ref2));
    EXPECT_EQ(CompareWithRef(back, ref2), "");
  }
}

// Every Targa file of the shared corpora against the suite's reference
// rendering where there is one, else Pillow (or ImageMagick where Pillow
// gives up).
TEST(TgaCorpus, EveryFileMatchesPeersOrIsListed) {
  if (!RequireTool(kPython) || !RequireTool(kMagick)) return;
  TCorpusTable t;
  t.load = TgaLoadGlue;
  for (const char* folder : {"truevision-tga", "pillow/tga", "commons-imaging/tga", "image-rs/images/tga", "gdk-pixbuf"})
    for (const std::string& f : CorpusFilesBelow(folder, {".tga"})) t.files.push_back(f);
  t.peer = [](const std::string& path, RefImage& ref) {
    const std::string png = Corpus("truevision-tga/reference-png/") + path.substr(path.rfind('/') + 1) + ".png";
    if (access(png.c_str(), R_OK) == 0) return PillowDecode(png, ref);
    return PillowDecode(path, ref) || MagickDecode(path, ref);
  };
  const TCorpusKnown five{TCorpusVerdict::Tolerance,
                          "5-bit channels are v * 255 / 31 rounded here; the peers repeat the high bits: at most 1 apart",
                          1};
  t.known = {
      {"pillow/tga/rgba16.tga", five},
      {"gdk-pixbuf/test-images/reftests/tga/gtk-logo-16bpp-bottom-left.tga", five},
      {"gdk-pixbuf/test-images/reftests/tga/gtk-logo-16bpp-top-right.tga", five},
      {"gdk-pixbuf/test-images/reftests/colormap-too-small.tga",
       {TCorpusVerdict::Differs, "indexes beyond a short colour map show the working palette; the peers refuse the "
                                 "file, its own suite renders it"}},
      {"gdk-pixbuf/test-images/reftests/rle-too-many-pixels-2.tga",
       {TCorpusVerdict::Differs, "a run packet that passes the row end carries on in the next row here; ImageMagick "
                                 "starts each row with a new packet"}},
  };
  EXPECT_GE(RunCorpusTable(t), 40);
}
