#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "codecs/pcx/pcx_codec.h"
#include "codecs/pcx/pcx_glue.h"
#include "codecs/corpus_table.h"
#include "codecs/pxm/peer_oracle.h"

using namespace lx;
using namespace lxtest;

namespace {

/// A 128-byte PCX header followed by data.
std::vector<uint8_t> Pcx(int bits, int planes, int w, int h, int bytesPerLine, bool rle, std::vector<uint8_t> tail) {
  std::vector<uint8_t> d(128, 0);
  d[0] = 10;
  d[1] = 5;
  d[2] = rle;
  d[3] = uint8_t(bits);
  d[8] = uint8_t(w - 1);
  d[9] = uint8_t((w - 1) >> 8);
  d[10] = uint8_t(h - 1);
  d[11] = uint8_t((h - 1) >> 8);
  d[12] = 72;
  d[14] = 72;
  for (int i = 0; i < 16; ++i) d[16 + 3 * i] = d[17 + 3 * i] = d[18 + 3 * i] = uint8_t(i * 17);
  d[65] = uint8_t(planes);
  d[66] = uint8_t(bytesPerLine);
  d[68] = 1;
  d.insert(d.end(), tail.begin(), tail.end());
  return d;
}

/// ImageMagick shows 1-bit single-plane PCX pixels inverted with respect to
/// Pillow and to the format's convention (1 = white); compare accordingly.
void InvertColours(RefImage& ref) {
  for (size_t i = 0; i < ref.samples.size(); ++i)
    if (ref.channels < 3 || i % size_t(ref.channels) < 3) ref.samples[i] = uint16_t(ref.maxval - ref.samples[i]);
}

bool OneBitPcx(const std::string& path) {
  std::vector<uint8_t> h(66);
  TLXFileStream(path, TLXFileStream::OpenRead).Read(h.data(), 66);
  return h[3] == 1 && h[65] == 1;
}

/// ImageMagick first (Pillow reads neither uncompressed nor 4-bit files),
/// except for 1-bit files, which Pillow shows as the format means them.
bool PeerDecode(const std::string& path, RefImage& ref) {
  if (OneBitPcx(path) && PillowDecode(path, ref)) return true;
  if (MagickDecode(path, ref)) {
    if (OneBitPcx(path)) InvertColours(ref);
    return true;
  }
  return PillowDecode(path, ref);
}

}  // namespace

// DCX pages: each page equals what ImageMagick gives for that frame (single
// PCX files: PcxCorpus below).
TEST(PcxCodec, DcxPagesMatchImageMagick) {
  if (!RequireTool(kMagick)) return;
  for (const std::string& path :
       {Corpus("pillow/pcx-dcx/hopper.dcx"), Corpus("commons-imaging/dcx/1/Oregon Scientific DS6639 - DSC_0307 - small.dcx")}) {
    SCOPED_TRACE(path);
    TLXFileStream f(path, TLXFileStream::OpenRead);
    int pages = DcxImageCountGlue(f);
    ASSERT_GE(pages, 1);
    EXPECT_EQ(f.Position(), 0);
    for (int i = 0; i < pages; ++i) {
      TLXBitmap bmp;
      TIOParams params;
      params.DcxImageIndex = i;
      ASSERT_TRUE(LoadFile(DcxLoadGlue, path, bmp, params));
      EXPECT_EQ(params.ImageCount(), pages);
      RefImage ref;
      ASSERT_TRUE(MagickDecode(path, ref, i));
      EXPECT_EQ(CompareWithRef(bmp, ref, 0, false), "");
    }
  }
}

// Runs carried across lines, the trailing palette and the 4-bit packing.
TEST(PcxCodec, DecodingEdgeCases) {
  // 8-bit, 4 x 2, bytes per line 4: "0xC5 0x07" starts with 2 bytes left in line 0.
  std::vector<uint8_t> data = {1, 2, 0xC5, 7, 9, 0, 0, 0, 0, 0};
  std::vector<uint8_t> pal(768);
  for (int i = 0; i < 256; ++i) { pal[3 * i] = uint8_t(i); pal[3 * i + 1] = uint8_t(255 - i); pal[3 * i + 2] = 3; }
  std::vector<uint8_t> file = Pcx(8, 1, 4, 2, 4, true, data);
  file.insert(file.end(), pal.begin(), pal.end());  // exactly 128 + data + 768, no 0x0C marker
  TLXBitmap b;
  TIOParams p;
  ASSERT_TRUE(LoadBytes(PcxLoadGlue, file, b, p));
  auto idx = [&](int x, int y) { return b.Pixels24(x, y).r; };
  EXPECT_EQ(idx(0, 0), 1);
  EXPECT_EQ(idx(1, 0), 2);
  EXPECT_EQ(idx(2, 0), 7);
  EXPECT_EQ(idx(3, 0), 7);
  EXPECT_EQ(idx(0, 1), 7);
  EXPECT_EQ(idx(1, 1), 7);
  EXPECT_EQ(idx(2, 1), 7);
  EXPECT_EQ(idx(3, 1), 9);
  EXPECT_EQ(b.Pixels24(0, 0), (TRGB{3, 254, 1}));
  EXPECT_EQ(p.ColorMapCount, 256);
  EXPECT_EQ(p.DpiX(), 72);

  // 4 planes of 1 bit: plane k gives bit k of the index into the header palette.
  std::vector<uint8_t> planes = {0x80, 0, 0x40, 0, 0xC0, 0, 0x40, 0};
  ASSERT_TRUE(LoadBytes(PcxLoadGlue, Pcx(1, 4, 3, 1, 2, false, planes), b, p));
  EXPECT_EQ(b.Pixels24(0, 0).r, 5 * 17);   // planes 0 and 2
  EXPECT_EQ(b.Pixels24(1, 0).r, 14 * 17);  // planes 1, 2 and 3
  EXPECT_EQ(b.Pixels24(2, 0).r, 0);
  EXPECT_EQ(p.BitsPerSample, 4);
  EXPECT_EQ(p.SamplesPerPixel, 1);
  EXPECT_EQ(p.ColorMapCount, 16);
}

// 2-bit pictures take their colours from the adapter settings in the header:
// background number in the high nibble of byte 16; byte 19 bit 7 colour
// burst off, bit 6 second palette, bit 5 light colours.
TEST(PcxCodec, CgaModeColoursFromHeaderSettings) {
  struct Case {
    uint8_t background, settings;
    uint32_t colours[4];  // 0xRRGGBB
  };
  const Case cases[] = {
      {0x00, 0x00, {0x000000, 0x00AA00, 0xAA0000, 0xAA5500}},  // green, red, brown
      {0x10, 0x20, {0x0000AA, 0x55FF55, 0xFF5555, 0xFFFF55}},  // light: light green, light red, yellow
      {0xF0, 0x40, {0xFFFFFF, 0x00AAAA, 0xAA00AA, 0xAAAAAA}},  // cyan, magenta, grey
      {0x80, 0x60, {0x555555, 0x55FFFF, 0xFF55FF, 0xFFFFFF}},
      {0x00, 0x80, {0x000000, 0x00AAAA, 0xAA0000, 0xAAAAAA}},  // colour burst off: cyan, red, grey
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.settings));
    std::vector<uint8_t> file = Pcx(2, 1, 4, 1, 2, false, {0x1B, 0});  // indexes 0 1 2 3
    file[16] = c.background;
    file[19] = c.settings;
    TLXBitmap b;
    TIOParams p;
    ASSERT_TRUE(LoadBytes(PcxLoadGlue, file, b, p));
    for (int x = 0; x < 4; ++x) {
      const uint32_t v = c.colours[x];
      EXPECT_EQ(b.GetPixelRGB(x, 0), (TRGB{uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16)})) << x;
    }
    EXPECT_EQ(p.ColorMapCount, 4);
  }
}

// Hostile data fails cleanly and keeps the rows decoded so far.
TEST(PcxCodec, HostileFilesFail) {
  struct Case { const char* name; std::vector<uint8_t> data; };
  const Case cases[] = {
      {"short header", std::vector<uint8_t>(60, 10)},
      {"wrong manufacturer", [] { auto d = Pcx(8, 3, 2, 2, 2, false, std::vector<uint8_t>(12)); d[0] = 9; return d; }()},
      {"16 bits per pixel", Pcx(16, 1, 2, 2, 4, false, std::vector<uint8_t>(16))},
      {"encoding 2", [] { auto d = Pcx(8, 3, 2, 2, 2, false, std::vector<uint8_t>(12)); d[2] = 2; return d; }()},
      {"lines shorter than the width", Pcx(8, 3, 100, 1, 2, true, std::vector<uint8_t>(12))},
      {"palette before the image", Pcx(8, 1, 2, 1, 2, false, {1, 2})},
      {"run past the data", Pcx(8, 3, 4, 4, 4, true, {0xC2})},
      {"raw lines past the data", Pcx(8, 3, 4, 4, 4, false, {1, 2, 3})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TLXBitmap b;
    TIOParams p;
    EXPECT_FALSE(LoadBytes(PcxLoadGlue, c.data, b, p));
  }
  TLXBitmap b;
  TIOParams p;
  EXPECT_FALSE(LoadBytes(PcxLoadGlue, Pcx(8, 3, 2, 2, 2, false, {10, 11, 20, 21, 30, 31}), b, p));
  ASSERT_EQ(b.Height(), 2);
  EXPECT_EQ(b.Pixels24(1, 0), (TRGB{31, 21, 11}));
  EXPECT_EQ(b.Pixels24(1, 1), (TRGB{0, 0, 0}));

  // DCX tables that point outside the file, or no DCX at all.
  std::vector<uint8_t> dcx = {0xB1, 0x68, 0xDE, 0x3A, 12, 0, 0, 0, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0};
  EXPECT_FALSE(LoadBytes(DcxLoadGlue, dcx, b, p));
  std::vector<uint8_t> noTerminator = {0xB1, 0x68, 0xDE, 0x3A, 8, 0, 0, 0};
  EXPECT_FALSE(LoadBytes(DcxLoadGlue, noTerminator, b, p));
  EXPECT_FALSE(LoadBytes(DcxLoadGlue, Pcx(8, 3, 2, 2, 2, false, std::vector<uint8_t>(12)), b, p));
  TLXMemoryStream m(dcx.data(), int64_t(dcx.size()));
  EXPECT_EQ(DcxImageCountGlue(m), 0);
}

// The run-length encoder: runs, escaped literals and the padding byte.
TEST(PcxCodec, RleEncode) {
  uint8_t out[64];
  const uint8_t single[] = {0xC0};
  ASSERT_EQ(PcxRleEncode(out, single, 1, 1, 0), 3);
  EXPECT_EQ(std::vector<uint8_t>(out, out + 3), (std::vector<uint8_t>{0xC1, 0xC0, 0}));
  const uint8_t mixed[] = {5, 5, 5, 6};
  ASSERT_EQ(PcxRleEncode(out, mixed, 4, 1, 0), 3);
  EXPECT_EQ(std::vector<uint8_t>(out, out + 3), (std::vector<uint8_t>{0xC3, 5, 6}));
  std::vector<uint8_t> longRun(70, 9);
  ASSERT_EQ(PcxRleEncode(out, longRun.data(), 70, 1, 0), 4);
  EXPECT_EQ(std::vector<uint8_t>(out, out + 4), (std::vector<uint8_t>{0xFF, 9, 0xC7, 9}));
  // Every third byte from offset 2: the red samples of B,G,R pixels.
  const uint8_t bgr[] = {1, 2, 3, 4, 5, 3};
  ASSERT_EQ(PcxRleEncode(out, bgr, 2, 3, 2), 2);
  EXPECT_EQ(std::vector<uint8_t>(out, out + 2), (std::vector<uint8_t>{0xC2, 3}));
}

// Writer layout: even line lengths, planes and the trailing palette.
TEST(PcxCodec, WriterLayout) {
  TLXBitmap b;
  MakePicture(b, 5, 3, 5);
  TIOParams p;
  p.BitsPerSample = 4;
  p.SamplesPerPixel = 1;
  std::vector<uint8_t> d = SaveBytes(PcxSaveGlue, b, p);
  ASSERT_GE(d.size(), 128u);
  EXPECT_EQ(d[66] | d[67] << 8, 4);
  TLXBitmap back;
  TIOParams q;
  ASSERT_TRUE(LoadBytes(PcxLoadGlue, d, back, q));
  EXPECT_EQ(back.Width(), 5);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 5; ++x) EXPECT_EQ(back.Pixels24(x, y), b.Pixels24(x, y));

  p.BitsPerSample = 8;
  p.SamplesPerPixel = 3;
  d = SaveBytes(PcxSaveGlue, b, p);
  EXPECT_EQ(d[65], 3);
  EXPECT_EQ(d[68], 0);
  ASSERT_TRUE(LoadBytes(PcxLoadGlue, d, back, q));
  if (d.size() >= 769) EXPECT_NE(d[d.size() - 769], 0x0C);
  p.SamplesPerPixel = 1;
  d = SaveBytes(PcxSaveGlue, b, p);
  EXPECT_EQ(d[65], 1);
  EXPECT_EQ(d[d.size() - 769], 0x0C);
}

// Every written variant opens in ImageMagick and (run-length files of 1, 8
// and 24 bits) Pillow with the same pixels.
TEST(PcxCodec, WrittenFilesOpenInPeers) {
  if (!RequireTool(kMagick) || !RequireTool(kPython)) return;
  struct Case { const char* name; int bps, spp; bool rle; int colours; bool lossless; };
  const Case cases[] = {
      {"b1-rle.pcx", 1, 1, true, 2, false},   {"b1-raw.pcx", 1, 1, false, 0, false},
      {"b4-rle.pcx", 4, 1, true, 6, true},    {"b4-raw.pcx", 4, 1, false, 0, false},
      {"b8-rle.pcx", 8, 1, true, 0, false},   {"b8-raw.pcx", 8, 1, false, 6, true},
      {"b24-rle.pcx", 8, 3, true, 0, true},   {"b24-raw.pcx", 8, 3, false, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TLXBitmap b;
    MakePicture(b, 67, 9, c.colours);
    TIOParams p;
    p.BitsPerSample = c.bps;
    p.SamplesPerPixel = c.spp;
    p.PcxCompression = c.rle;
    bool ok = false;
    std::string path = WriteTemp(c.name, SaveBytes(PcxSaveGlue, b, p, &ok));
    ASSERT_TRUE(ok);
    TLXBitmap back;
    TIOParams q;
    ASSERT_TRUE(LoadFile(PcxLoadGlue, path, back, q));
    if (c.lossless) {
      for (int y = 0; y < 9; ++y)
        for (int x = 0; x < 67; ++x) ASSERT_EQ(back.GetPixelRGB(x, y), b.GetPixelRGB(x, y));
    }
    RefImage ref, ref2;
    ASSERT_TRUE(MagickDecode(path, ref));
    if (c.bps == 1) InvertColours(ref);
    EXPECT_EQ(CompareWithRef(back, ref, 0, false), "");
    if (c.rle && c.bps != 4) {
      ASSERT_TRUE(PillowDecode(path, ref2));
      EXPECT_EQ(CompareWithRef(back, ref2, 0, false), "");
    }
  }
}

// DCX pages are inserted at DcxImageIndex; the table lists every page.
TEST(PcxCodec, DcxInsertion) {
  TLXMemoryStream m;
  TLXBitmap red(3, 2, lx24RGB), green(4, 2, lx24RGB), blue(5, 2, lx24RGB);
  red.Fill(double(0x0000FF));
  green.Fill(double(0x00FF00));
  blue.Fill(double(0xFF0000));
  TIOParams p;
  ASSERT_TRUE(RunGlue(DcxSaveGlue, m, red, p));
  std::vector<uint8_t> d = m.Bytes();
  ASSERT_GE(d.size(), 12u);
  EXPECT_EQ(std::vector<uint8_t>(d.begin(), d.begin() + 12),
            (std::vector<uint8_t>{0xB1, 0x68, 0xDE, 0x3A, 12, 0, 0, 0, 0, 0, 0, 0}));
  p.DcxImageIndex = 0;  // before red
  ASSERT_TRUE(RunGlue(DcxSaveGlue, m, green, p));
  p.DcxImageIndex = 7;  // past the end: appended
  ASSERT_TRUE(RunGlue(DcxSaveGlue, m, blue, p));
  m.SetPosition(0);
  ASSERT_EQ(DcxImageCountGlue(m), 3);
  const int widths[] = {4, 3, 5};
  for (int i = 0; i < 3; ++i) {
    TLXBitmap b;
    TIOParams q;
    q.DcxImageIndex = i;
    m.SetPosition(0);
    ASSERT_TRUE(RunGlue(DcxLoadGlue, m, b, q));
    EXPECT_EQ(b.Width(), widths[i]);
    EXPECT_EQ(q.ImageCount(), 3);
  }
  std::string path = WriteTemp("three.dcx", m.Bytes());
  RefImage ref;
  ASSERT_TRUE(MagickDecode(path, ref, 2));
  EXPECT_EQ(ref.width, 5);
  // A non-empty stream that is not a DCX is refused and left alone.
  TLXMemoryStream other;
  other.Write("not a dcx", 9);
  EXPECT_FALSE(RunGlue(DcxSaveGlue, other, red, p));
  EXPECT_EQ(other.Size(), 9);
}

// Every PCX file of the shared corpora against ImageMagick.
TEST(PcxCorpus, EveryFileMatchesImageMagickOrIsListed) {
  if (!RequireTool(kMagick)) return;
  TCorpusTable t;
  t.load = PcxLoadGlue;
  for (const char* folder : {"commons-imaging/pcx", "pillow/pcx-dcx"})
    for (const std::string& f : CorpusFilesBelow(folder, {".pcx"})) t.files.push_back(f);
  t.peer = PeerDecode;
  t.known = {
      {"commons-imaging/pcx/1/1plane2bppCompressed.pcx",
       {TCorpusVerdict::Differs, "2-bit pictures take their colours from the CGA settings in the header, as the format's "
                                 "documentation says; ImageMagick reads the header bytes as colours, Pillow refuses"}},
  };
  EXPECT_GE(RunCorpusTable(t), 10);
}
