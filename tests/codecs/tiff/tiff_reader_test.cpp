// The TIFF reader on small hand-built files: sample depths and colour
// spaces, alpha, tiles, resolution, page chains, and hostile structures.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <map>

#include "codecs/tiff/tiff_decode.h"
#include "core/settings.h"
#include "tiff_test_util.h"

using namespace lx;
using namespace tifftest;

namespace {

/// Builds a classic TIFF of one or more pages: tags given as (tag, type,
/// values); the image data of each page is one strip (or the given chunks).
class TiffBuilder {
 public:
  explicit TiffBuilder(bool le = true) : le_(le) {}
  struct Tag {
    uint16_t tag, type;
    std::vector<uint32_t> values;
  };
  struct Page {
    std::vector<Tag> tags;
    std::vector<std::vector<uint8_t>> chunks;
    bool tiled = false;
  };
  std::vector<Page> pages;
  /// Next-IFD offset of the last page (0 ends the chain; -1 points at the first page).
  int64_t lastNext = 0;

  std::vector<uint8_t> Bytes() const {
    std::vector<uint8_t> b = {uint8_t(le_ ? 'I' : 'M'), uint8_t(le_ ? 'I' : 'M')};
    Put(b, 42, 2);
    Put(b, 8, 4);
    std::vector<size_t> ifdPos, nextPatch;
    for (const Page& p : pages) {
      // Chunk data first, then the IFD.
      std::vector<uint32_t> offs, counts;
      for (const auto& c : p.chunks) {
        offs.push_back(uint32_t(b.size()));
        counts.push_back(uint32_t(c.size()));
        b.insert(b.end(), c.begin(), c.end());
        if (b.size() & 1) b.push_back(0);
      }
      std::vector<Tag> tags = p.tags;
      tags.push_back({uint16_t(p.tiled ? 324 : 273), 4, offs});
      tags.push_back({uint16_t(p.tiled ? 325 : 279), 4, counts});
      std::sort(tags.begin(), tags.end(), [](const Tag& a, const Tag& c) { return a.tag < c.tag; });
      // Out-of-line values
      std::map<size_t, uint32_t> valueOffsets;
      for (size_t i = 0; i < tags.size(); ++i) {
        const int sz = tags[i].type == 3 ? 2 : tags[i].type == 5 ? 8 : tags[i].type == 1 || tags[i].type == 2 ? 1 : 4;
        if (tags[i].values.size() * size_t(sz) > 4) {
          valueOffsets[i] = uint32_t(b.size());
          for (uint32_t v : tags[i].values) {
            if (tags[i].type == 5) {
              Put(b, v, 4);
              Put(b, 100, 4);
            } else {
              Put(b, v, sz);
            }
          }
        }
      }
      if (b.size() & 1) b.push_back(0);
      ifdPos.push_back(b.size());
      Put(b, tags.size(), 2);
      for (size_t i = 0; i < tags.size(); ++i) {
        const Tag& t = tags[i];
        Put(b, t.tag, 2);
        Put(b, t.type, 2);
        Put(b, t.values.size(), 4);
        if (valueOffsets.count(i)) {
          Put(b, valueOffsets[i], 4);
        } else {
          const int sz = t.type == 3 ? 2 : t.type == 1 || t.type == 2 ? 1 : 4;
          size_t used = 0;
          for (uint32_t v : t.values) {
            Put(b, v, sz);
            used += size_t(sz);
          }
          for (; used < 4; ++used) b.push_back(0);
        }
      }
      nextPatch.push_back(b.size());
      Put(b, 0, 4);
    }
    Patch(b, 4, uint32_t(ifdPos[0]));
    for (size_t i = 0; i + 1 < ifdPos.size(); ++i) Patch(b, nextPatch[i], uint32_t(ifdPos[i + 1]));
    if (lastNext == -1) Patch(b, nextPatch.back(), uint32_t(ifdPos[0]));
    return b;
  }

 private:
  void Put(std::vector<uint8_t>& b, uint64_t v, int n) const {
    for (int i = 0; i < n; ++i) b.push_back(uint8_t(le_ ? v >> (8 * i) : v >> (8 * (n - 1 - i))));
  }
  void Patch(std::vector<uint8_t>& b, size_t at, uint32_t v) const {
    for (int i = 0; i < 4; ++i) b[at + size_t(i)] = uint8_t(le_ ? v >> (8 * i) : v >> (8 * (3 - i)));
  }
  bool le_;
};

using Tag = TiffBuilder::Tag;

/// A one-strip page of w x h pixels.
TiffBuilder::Page SimplePage(int w, int h, int bps, int spp, int photometric, std::vector<uint8_t> data,
                             std::vector<Tag> extra = {}) {
  TiffBuilder::Page p;
  p.tags = {{256, 4, {uint32_t(w)}}, {257, 4, {uint32_t(h)}}, {258, 3, std::vector<uint32_t>(size_t(spp), uint32_t(bps))},
            {259, 3, {1}}, {262, 3, {uint32_t(photometric)}}, {277, 3, {uint32_t(spp)}}, {278, 4, {uint32_t(h)}}};
  p.tags.insert(p.tags.end(), extra.begin(), extra.end());
  p.chunks.push_back(std::move(data));
  return p;
}

std::vector<uint8_t> OnePage(TiffBuilder::Page p, bool le = true) {
  TiffBuilder b(le);
  b.pages.push_back(std::move(p));
  return b.Bytes();
}

}  // namespace

// Grey of every depth reaches 0..255: the largest value is white.
TEST(TiffReader, GreyDepthsScaleToFullRange) {
  struct Case {
    int bps;
    std::vector<uint8_t> row;  // 4 pixels: 0, max, 0, max
  };
  const Case cases[] = {{2, {0x33}},  // 00 11 00 11
                        {3, {0x1C, 0x70}},  // 000 111 000 111 (12 bits)
                        {4, {0x0F, 0x0F}},
                        {5, {0x07, 0xC1, 0xF0}},  // 00000 11111 00000 11111
                        {6, {0x03, 0xF0, 0x3F}},
                        {7, {0x01, 0xFC, 0x07, 0xF0}},
                        {8, {0, 255, 0, 255}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bps);
    Decoded d;
    DecodeBytes(OnePage(SimplePage(4, 1, c.bps, 1, 1, c.row)), d);
    ASSERT_FALSE(d.aborted) << d.why;
    ASSERT_EQ(d.bmp.PixelFormat(), lx24RGB);
    for (int x = 0; x < 4; ++x) EXPECT_EQ(d.bmp.GetPixelRGB(x, 0).g, x & 1 ? 255 : 0) << x;
  }
}

TEST(TiffReader, WhiteIsZeroIsInvertedAnd12BitKeepsTopBits) {
  Decoded d;
  DecodeBytes(OnePage(SimplePage(2, 1, 8, 1, 0, {0, 200})), d);
  ASSERT_FALSE(d.aborted);
  EXPECT_EQ(d.bmp.GetPixelRGB(0, 0).r, 255);
  EXPECT_EQ(d.bmp.GetPixelRGB(1, 0).r, 55);
  // 12-bit BlackIsZero: 0xABC and 0x123 packed in three bytes.
  Decoded g;
  DecodeBytes(OnePage(SimplePage(2, 1, 12, 1, 1, {0xAB, 0xC1, 0x23})), g);
  ASSERT_FALSE(g.aborted);
  EXPECT_EQ(g.bmp.GetPixelRGB(0, 0).r, 0xAB);
  EXPECT_EQ(g.bmp.GetPixelRGB(1, 0).r, 0x12);
  Decoded n;
  DecodeBytes(OnePage(SimplePage(2, 1, 12, 1, 1, {0xAB, 0xC1, 0x23})), n, 0, true);
  ASSERT_EQ(n.bmp.PixelFormat(), lx16g);
  EXPECT_EQ(n.bmp.Pixels16(0, 0), 0xABC);
  EXPECT_EQ(n.bmp.Pixels16(1, 0), 0x123);
}

TEST(TiffReader, AssociatedAlphaIsUndoneAndClamped) {
  // RGBA, extra sample 1 (associated): alpha 128 turns 64 into 128; a
  // colour above its alpha clamps at 255.
  Decoded d;
  DecodeBytes(OnePage(SimplePage(2, 1, 8, 4, 2, {64, 64, 64, 128, 200, 10, 0, 100}, {{338, 3, {1}}})), d);
  ASSERT_FALSE(d.aborted) << d.why;
  ASSERT_TRUE(d.mask);
  EXPECT_EQ(d.bmp.GetPixelRGB(0, 0).r, 128);
  EXPECT_EQ(d.mask->Scanline(0)[0], 128);
  EXPECT_EQ(d.bmp.GetPixelRGB(1, 0).r, 255);
  EXPECT_EQ(d.bmp.GetPixelRGB(1, 0).g, 26);
  EXPECT_EQ(d.mask->Scanline(0)[1], 100);
}

// Associated alpha is undone at every sample width (4 and 16 bits here);
// an extra sample declared as unspecified data (kind 0) is no alpha.
TEST(TiffReader, ExtraSampleKindsAtEveryWidth) {
  struct Case {
    const char* name;
    TiffBuilder::Page page;
    int alpha;       // expected alpha of pixel 0, -1: no alpha channel
    uint8_t colour;  // expected red of pixel 0
  };
  const Case cases[] = {
      // grey 4 of 15 (68) under associated alpha 8 of 15 (136): 128
      {"4-bit grey, associated", SimplePage(2, 1, 4, 2, 1, {0x48, 0xFF}, {{338, 3, {1}}}), 136, 128},
      {"4-bit grey, unassociated", SimplePage(2, 1, 4, 2, 1, {0x48, 0xFF}, {{338, 3, {2}}}), 136, 68},
      // 16-bit RGB 0x4000 under alpha 0x8000: 128
      {"16-bit RGBA, associated",
       SimplePage(1, 1, 16, 4, 2, {0x00, 0x40, 0x00, 0x40, 0x00, 0x40, 0x00, 0x80}, {{338, 3, {1}}}), 128, 128},
      {"8-bit RGB, unspecified extra", SimplePage(1, 1, 8, 4, 2, {10, 20, 30, 0}, {{338, 3, {0}}}), -1, 10},
      {"8-bit grey, unspecified extra", SimplePage(1, 1, 8, 2, 1, {100, 0}, {{338, 3, {0}}}), -1, 100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Decoded d;
    DecodeBytes(OnePage(c.page), d);
    ASSERT_FALSE(d.aborted) << d.why;
    EXPECT_NEAR(d.bmp.GetPixelRGB(0, 0).r, c.colour, 1);
    if (c.alpha < 0) {
      EXPECT_FALSE(d.mask);
    } else {
      ASSERT_TRUE(d.mask);
      EXPECT_EQ(d.mask->Scanline(0)[0], c.alpha);
    }
  }
}

// Luma coefficients that describe no colour space (a negligible green term
// made the colour terms overflow) are refused with a reason; the kept
// regression input is such a file.
TEST(TiffReader, MeaninglessYCbCrCoefficientsAreRefused) {
  Decoded d;
  DecodeFile(std::string(LUMIREX_SOURCE_DIR) + "/tests/fuzz-regressions/tiff_fuzz/ycbcr-negligible-green.tif", d);
  EXPECT_TRUE(d.aborted);
  EXPECT_NE(d.why.find("YCbCr coefficients"), std::string::npos) << d.why;
  const double bt709[3] = {0.2126, 0.7152, 0.0722}, none[3] = {0.5, 1e-9, 0.5}, big[3] = {0.9, 0.9, 0.9};
  EXPECT_TRUE(TLXTiffYCbCr::Sensible(bt709));
  EXPECT_FALSE(TLXTiffYCbCr::Sensible(none));
  EXPECT_FALSE(TLXTiffYCbCr::Sensible(big));
}

// A file cut inside a page's directory says so.
TEST(TiffReader, FileCutInsideItsDirectorySaysSo) {
  std::vector<uint8_t> bytes = OnePage(SimplePage(2, 2, 8, 1, 1, {1, 2, 3, 4}));
  bytes.resize(bytes.size() - 40);  // inside the entries (the IFD comes last)
  Decoded d;
  DecodeBytes(bytes, d);
  EXPECT_TRUE(d.aborted);
  EXPECT_NE(d.why.find("ends inside the directory"), std::string::npos) << d.why;
}

// Strips whose data ends early keep their rows: an incomplete page for a
// caller that takes one, a failure with the rows kept for the others.
TEST(TiffReader, ShortStripsGiveTheirRows) {
  TiffBuilder::Page p = SimplePage(4, 4, 8, 1, 1, {10, 10, 10, 10, 20, 20, 20, 20, 30, 30, 30, 30, 40, 40, 40, 40},
                                   {});
  for (auto& t : p.tags)
    if (t.tag == 278) t.values = {1};  // one row per strip
  // The third strip is cut, the fourth missing.
  std::vector<std::vector<uint8_t>> strips = {{10, 10, 10, 10}, {20, 20, 20, 20}, {30, 30}};
  p.chunks = strips;
  Decoded strict;
  DecodeBytes(OnePage(p), strict);
  EXPECT_TRUE(strict.aborted);
  Decoded d;
  d.allowIncomplete = true;
  DecodeBytes(OnePage(p), d);
  ASSERT_FALSE(d.aborted) << d.why;
  EXPECT_NE(d.incomplete.find("TIFF strip 2"), std::string::npos) << d.incomplete;
  EXPECT_EQ(d.bmp.GetPixelRGB(0, 1).r, 20);
  EXPECT_EQ(d.bmp.GetPixelRGB(3, 3).r, 0);
}

TEST(TiffReader, BigEndianMatchesLittleEndian) {
  // 16-bit RGB: the same words in both byte orders, native and as 24-bit.
  const std::vector<uint8_t> le = {0x34, 0x12, 0x78, 0x56, 0xBC, 0x9A};
  const std::vector<uint8_t> be = {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC};
  Decoded a, b;
  DecodeBytes(OnePage(SimplePage(1, 1, 16, 3, 2, le), true), a, 0, true);
  DecodeBytes(OnePage(SimplePage(1, 1, 16, 3, 2, be), false), b, 0, true);
  ASSERT_FALSE(a.aborted);
  ASSERT_FALSE(b.aborted);
  ASSERT_EQ(a.bmp.PixelFormat(), lxRGB48);
  ASSERT_EQ(b.bmp.PixelFormat(), lxRGB48);
  EXPECT_EQ(a.bmp.Pixels48(0, 0), b.bmp.Pixels48(0, 0));
  EXPECT_EQ(a.bmp.Pixels48(0, 0).r, 0x1234);
  EXPECT_EQ(a.bmp.Pixels48(0, 0).b, 0x9ABC);
  EXPECT_TRUE(a.params.TiffByteOrder);
  EXPECT_FALSE(b.params.TiffByteOrder);
}

TEST(TiffReader, GetTileReadsOneTile) {
  // 4 x 4 pixels in four 2 x 2 tiles of grey values 10, 20, 30, 40.
  TiffBuilder::Page p;
  p.tiled = true;
  p.tags = {{256, 4, {4}}, {257, 4, {4}}, {258, 3, {8}}, {259, 3, {1}}, {262, 3, {1}},
            {277, 3, {1}}, {322, 3, {2}}, {323, 3, {2}}};
  for (uint8_t v : {10, 20, 30, 40}) p.chunks.push_back(std::vector<uint8_t>(4, v));
  const auto bytes = OnePage(p);
  Decoded all;
  DecodeBytes(bytes, all);
  ASSERT_FALSE(all.aborted) << all.why;
  EXPECT_EQ(all.bmp.GetPixelRGB(3, 0).r, 20);
  EXPECT_EQ(all.bmp.GetPixelRGB(0, 3).r, 30);
  Decoded one;
  one.params.TiffGetTile = 3;
  DecodeBytes(bytes, one);
  ASSERT_FALSE(one.aborted) << one.why;
  EXPECT_EQ(one.bmp.Width(), 2);
  EXPECT_EQ(one.bmp.Height(), 2);
  EXPECT_EQ(one.bmp.GetPixelRGB(1, 1).r, 40);
  Decoded none;
  none.params.TiffGetTile = 4;
  DecodeBytes(bytes, none);
  EXPECT_TRUE(none.aborted);
}

TEST(TiffReader, ResolutionAndDescriptionFields) {
  // 118.11 per centimetre (rational 11811/100) is 300 dpi.
  auto p = SimplePage(1, 1, 8, 1, 1, {0}, {{282, 5, {11811}}, {283, 5, {11811}}, {296, 3, {3}},
                                           {297, 3, {2, 5}}, {285, 2, {'p', 'g', 0}}});
  Decoded d;
  DecodeBytes(OnePage(p), d);
  ASSERT_FALSE(d.aborted);
  EXPECT_EQ(d.params.DpiX(), 300);
  EXPECT_EQ(d.params.DpiY(), 300);
  EXPECT_NEAR(d.params.EXIF_XResolution, 300, 0.01);
  EXPECT_EQ(d.params.TiffPageNumber, 2);
  EXPECT_EQ(d.params.TiffPageCount, 5);
  EXPECT_EQ(d.params.TiffPageName, "pg");
}

TEST(TiffReader, PageChainsEndAndPagesAreSelected) {
  TiffBuilder b;
  b.pages.push_back(SimplePage(1, 1, 8, 1, 1, {11}));
  b.pages.push_back(SimplePage(1, 1, 8, 1, 1, {22}));
  b.pages.push_back(SimplePage(1, 1, 8, 1, 1, {33}));
  Decoded d;
  DecodeBytes(b.Bytes(), d, 2);
  ASSERT_FALSE(d.aborted);
  EXPECT_EQ(d.pages, 3);
  EXPECT_EQ(d.params.ImageCount(), 3);
  EXPECT_EQ(d.bmp.GetPixelRGB(0, 0).r, 33);
  // The last page points back at the first: a loop through three IFDs ends.
  b.lastNext = -1;
  Decoded loop;
  DecodeBytes(b.Bytes(), loop, 1);
  EXPECT_FALSE(loop.aborted);
  EXPECT_EQ(loop.pages, 3);
  Decoded missing;
  DecodeBytes(b.Bytes(), missing, 3);
  EXPECT_TRUE(missing.aborted);
  lx::TLXMemoryStream s(b.Bytes());
  EXPECT_EQ(TiffPageCount(s), 3);
}

TEST(TiffReader, ShortColourMapIsReadAsStored) {
  // 8-bit palette whose map holds 2 entries instead of 256: index 1 is red,
  // an index past the map is black.
  auto p = SimplePage(3, 1, 8, 1, 3, {1, 0, 7}, {{320, 3, {0, 65535, 0, 0, 0, 0}}});
  Decoded d;
  DecodeBytes(OnePage(p), d);
  ASSERT_FALSE(d.aborted) << d.why;
  EXPECT_EQ(d.bmp.GetPixelRGB(0, 0), (TRGB{0, 0, 255}));
  EXPECT_EQ(d.bmp.GetPixelRGB(2, 0), (TRGB{0, 0, 0}));
  EXPECT_EQ(d.params.ColorMapCount, 2);
}

TEST(TiffReader, RefusedPagesSetTheAbortFlag) {
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
  };
  std::vector<Case> cases;
  // YCbCr subsampling that TIFF does not define (3 x 3), no compression.
  cases.push_back({"ycbcr 3x3", OnePage(SimplePage(3, 3, 8, 3, 6, std::vector<uint8_t>(11, 128), {{530, 3, {3, 3}}}))});
  // Dimensions far beyond what the stream holds, uncompressed.
  cases.push_back({"huge", OnePage(SimplePage(60000, 60000, 8, 3, 2, {1, 2, 3}))});
  // Differing bits per sample.
  auto p = SimplePage(1, 1, 8, 3, 2, {1, 2, 3});
  p.tags[2].values = {8, 8, 16};
  cases.push_back({"bits differ", OnePage(p)});
  cases.push_back({"not tiff", {'I', 'I', 43, 0, 8, 0, 0, 0}});
  // A strip count far past the end of the data.
  auto q = SimplePage(64, 64, 8, 1, 1, std::vector<uint8_t>(16, 7));
  for (auto& t : q.tags)
    if (t.tag == 259) t.values = {8};
  cases.push_back({"truncated deflate", OnePage(q)});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Decoded d;
    DecodeBytes(c.bytes, d);
    EXPECT_TRUE(d.aborted);
    EXPECT_FALSE(d.why.empty());
  }
}

TEST(TiffReader, LzwPagesNeedADecoder) {
  auto p = SimplePage(4, 1, 8, 1, 1, {0x80, 0x00, 0x40, 0x40});  // any bytes: the decoder is never reached
  for (auto& t : p.tags)
    if (t.tag == 259) t.values = {5};
  Decoded d;
  InstallTiffLzwHooks();
  auto saved = LXGlobalSettings().TiffLzwDecoder;
  LXGlobalSettings().TiffLzwDecoder = nullptr;
  d.params.TiffLzwDecoder = nullptr;
  lx::TLXMemoryStream s(OnePage(p));
  bool abort = false;
  TLXProgressRecord pr = TLXProgressRecord::Silent(abort);
  TLXTiffReadOptions o;
  ReadTiffStream(&d.bmp, s, nullptr, o, nullptr, pr, d.params);
  LXGlobalSettings().TiffLzwDecoder = saved;
  EXPECT_TRUE(abort);
}

TEST(TiffDecode, PackBitsAndLzwStayInsideTheirBuffers) {
  // PackBits: literal run, repeat run, no-op, and a run longer than the output.
  const uint8_t pb[] = {2, 'a', 'b', 'c', 0xFE, 'x', 0x80, 0x81, 'y'};
  uint8_t out[10] = {};
  EXPECT_EQ(TiffPackBitsDecode(pb, sizeof pb, out, 8), 8u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(out), 8), "abcxxxyy");
  // LZW: clear, 'a', 'b', code 258 ("ab"), code 260 (defined by this code), end.
  // 9-bit codes most significant bit first: 256 97 98 258 260 257.
  std::vector<uint32_t> codes = {256, 97, 98, 258, 260, 257};
  std::vector<uint8_t> lzw;
  uint64_t acc = 0;
  int n = 0;
  for (uint32_t c : codes) {
    acc = acc << 9 | c;
    n += 9;
    while (n >= 8) {
      lzw.push_back(uint8_t(acc >> (n - 8)));
      n -= 8;
    }
  }
  if (n) lzw.push_back(uint8_t(acc << (8 - n)));
  uint8_t dec[16] = {};
  const size_t got = TiffLzwDecode(lzw.data(), lzw.size(), dec, sizeof dec);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(dec), got), "abababa");
  EXPECT_EQ(TiffLzwDecode(lzw.data(), lzw.size(), dec, 3), 3u);
}

// Floating-point samples: 32-bit grey keeps its values in native mode;
// half floats (found by fuzzing: they once reached a 16-bit container whose
// samples were never unpacked) come out as 8-bit colour.
TEST(TiffReader, FloatSamples) {
  float v[2] = {0.25f, 1.0f};
  std::vector<uint8_t> f32(8);
  std::memcpy(f32.data(), v, 8);
  Decoded a;
  DecodeBytes(OnePage(SimplePage(2, 1, 32, 1, 1, f32, {{339, 3, {3}}})), a, 0, true);
  ASSERT_FALSE(a.aborted) << a.why;
  ASSERT_EQ(a.bmp.PixelFormat(), lx32f);
  EXPECT_FLOAT_EQ(a.bmp.Pixels32f(0, 0), 0.25f);
  Decoded h;  // half floats 0.5 (0x3800) and 1.0 (0x3C00)
  DecodeBytes(OnePage(SimplePage(2, 1, 16, 1, 1, {0x00, 0x38, 0x00, 0x3C}, {{339, 3, {3}}})), h, 0, true);
  ASSERT_FALSE(h.aborted) << h.why;
  EXPECT_EQ(h.bmp.PixelFormat(), lx24RGB);
  EXPECT_EQ(h.bmp.GetPixelRGB(0, 0).r, 128);
  EXPECT_EQ(h.bmp.GetPixelRGB(1, 0).r, 255);
}

namespace {

void WriteBytes(const std::string& path, const std::vector<uint8_t>& b) {
  std::ofstream f(path, std::ios::binary);
  f.write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
}

/// What tiff2rgba makes of the file with these bytes.
bool LibtiffPixels(const std::vector<uint8_t>& bytes, const std::string& name, lxtest::RefImage& ref) {
  const std::string dir = lxtest::TempDir() + "/" + name;
  const std::string path = dir + ".tif";
  WriteBytes(path, bytes);
  EXPECT_EQ(TiffRgbaPages(path, dir), 1) << name << ": libtiff does not read it";
  return lxtest::ReadNetpbm(dir + "/page0.pam", ref);
}

uint8_t NextRandom(uint32_t& seed) {
  seed = seed * 1103515245u + 12345u;
  return uint8_t(seed >> 16);
}

}  // namespace

// Uncompressed YCbCr of every subsampling, with partial blocks at the right
// and bottom edges, full-range and studio-range reference black and white,
// in blocks and in separate planes, reads as libtiff reads the same samples
// without subsampling (each pixel with its block's chroma), and as libtiff reads the subsampled file itself
// except 4 x 4, where libtiff 4.5 takes the chroma of the last block of a
// block row from the wrong place.
TEST(TiffReader, YCbCrSubsamplingsMatchLibtiff) {
  const int w = 10, h = 9;
  const std::pair<int, int> subs[] = {{2, 1}, {1, 2}, {2, 2}, {4, 1}, {4, 2}, {4, 4}};
  uint32_t seed = 7;
  for (auto [sh, sv] : subs)
    for (bool studio : {false, true}) {
      const std::string name = "ycc" + std::to_string(sh) + "x" + std::to_string(sv) + (studio ? "s" : "f");
      SCOPED_TRACE(name);
      const int across = (w + sh - 1) / sh, per = sh * sv + 2;
      std::vector<uint8_t> data;
      for (int i = 0; i < across * ((h + sv - 1) / sv) * per; ++i) data.push_back(NextRandom(seed));
      std::vector<uint8_t> full;
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
          const uint8_t* b = &data[size_t(((y / sv) * across + x / sh) * per)];
          full.insert(full.end(), {b[(y % sv) * sh + x % sh], b[per - 2], b[per - 1]});
        }
      // Rationals are written over 100 by the builder.
      std::vector<Tag> extra;
      if (studio) extra.push_back({532, 5, {1600, 23500, 12800, 24000, 12800, 24000}});
      std::vector<Tag> sub = extra;
      sub.push_back({530, 3, {uint32_t(sh), uint32_t(sv)}});
      const auto bytes = OnePage(SimplePage(w, h, 8, 3, 6, data, sub));
      extra.push_back({530, 3, {1, 1}});
      Decoded d;
      DecodeBytes(bytes, d);
      ASSERT_FALSE(d.aborted) << d.why;
      lxtest::RefImage ref;
      ASSERT_TRUE(LibtiffPixels(OnePage(SimplePage(w, h, 8, 3, 6, full, extra)), name + "-full", ref));
      Diff df = Compare(d, ref, 1);
      EXPECT_FALSE(df.sizeMismatch);
      EXPECT_EQ(df.bad, 0) << "max " << df.max;
      // The same samples in separate planes: full-size luma, then the two
      // subsampled chroma planes.
      std::vector<uint8_t> lum, cb, cr;
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) lum.push_back(data[size_t(((y / sv) * across + x / sh) * per + (y % sv) * sh + x % sh)]);
      for (int i = 0; i < across * ((h + sv - 1) / sv); ++i) {
        cb.push_back(data[size_t(i * per + per - 2)]);
        cr.push_back(data[size_t(i * per + per - 1)]);
      }
      std::vector<Tag> planarTags = sub;
      planarTags.push_back({284, 3, {2}});
      auto planarPage = SimplePage(w, h, 8, 3, 6, lum, planarTags);
      planarPage.chunks.push_back(cb);
      planarPage.chunks.push_back(cr);
      Decoded pd;
      DecodeBytes(OnePage(planarPage), pd);
      ASSERT_FALSE(pd.aborted) << pd.why;
      df = Compare(pd, ref, 1);
      EXPECT_FALSE(df.sizeMismatch);
      EXPECT_EQ(df.bad, 0) << "planar, max " << df.max;
      if (sh == 4 && sv == 4) continue;
      ASSERT_TRUE(LibtiffPixels(bytes, name, ref));
      df = Compare(d, ref, 1);
      EXPECT_EQ(df.bad, 0) << "max " << df.max;
    }
}

// Planar pages whose samples are not whole bytes read as their chunky twins,
// and their colours (2 and 4 bits reach full range) are those ImageMagick reads.
TEST(TiffCorpusPlanar, SubByteSamplesMatchChunkyPages) {
  const char* pairs[][2] = {
      {"libtiff-pics/depth/flower-rgb-planar-02.tif", "libtiff-pics/depth/flower-rgb-contig-02.tif"},
      {"libtiff-pics/depth/flower-rgb-planar-04.tif", "libtiff-pics/depth/flower-rgb-contig-04.tif"},
      {"libtiff-pics/depth/flower-rgb-planar-10.tif", "libtiff-pics/depth/flower-rgb-contig-10.tif"},
      {"libtiff-pics/depth/flower-rgb-planar-12.tif", "libtiff-pics/depth/flower-rgb-contig-12.tif"},
      {"libtiff-pics/depth/flower-rgb-planar-14.tif", "libtiff-pics/depth/flower-rgb-contig-14.tif"}};
  for (const auto& pr : pairs) {
    SCOPED_TRACE(pr[0]);
    Decoded planar, chunky;
    DecodeFile(lxtest::Corpus(pr[0]), planar);
    DecodeFile(lxtest::Corpus(pr[1]), chunky);
    ASSERT_FALSE(planar.aborted) << planar.why;
    ASSERT_FALSE(chunky.aborted) << chunky.why;
    ASSERT_EQ(planar.bmp.Width(), chunky.bmp.Width());
    ASSERT_EQ(planar.bmp.Height(), chunky.bmp.Height());
    for (int y = 0; y < planar.bmp.Height(); ++y)
      ASSERT_EQ(0, std::memcmp(planar.bmp.Scanline(y), chunky.bmp.Scanline(y), size_t(planar.bmp.Width()) * 3)) << y;
  }
  ASSERT_TRUE(lxtest::RequireTool("/usr/bin/convert"));
  for (const char* f : {"libtiff-pics/depth/flower-rgb-planar-02.tif", "libtiff-pics/depth/flower-rgb-planar-04.tif",
                        "image-tiff-tests/seq/seq-3c-10b-planar-c82e8ab6.tiff",
                        "image-tiff-tests/seq/seq-3c-14b-planar-4dde706b.tiff"}) {
    SCOPED_TRACE(f);
    const std::string out = lxtest::TempDir() + "/im-planar.ppm";
    ASSERT_EQ(lxtest::Run("/usr/bin/convert '" + lxtest::Corpus(f) + "' -depth 8 '" + out + "'"), 0);
    lxtest::RefImage ref;
    ASSERT_TRUE(lxtest::ReadNetpbm(out, ref));
    Decoded d;
    DecodeFile(lxtest::Corpus(f), d);
    const Diff df = Compare(d, ref, 1);
    EXPECT_FALSE(df.sizeMismatch);
    EXPECT_EQ(df.bad, 0) << "max " << df.max;
  }
}

namespace {

/// Sets the inline value of the first IFD entry of tag (type LONG, count 1).
void PatchLongTag(std::vector<uint8_t>& b, uint16_t tag, uint32_t v) {
  for (size_t i = 8; i + 12 <= b.size(); i += 2)
    if (b[i] == (tag & 0xFF) && b[i + 1] == tag >> 8 && b[i + 2] == 4 && b[i + 3] == 0 && b[i + 4] == 1 &&
        b[i + 5] == 0 && b[i + 6] == 0 && b[i + 7] == 0) {
      for (int k = 0; k < 4; ++k) b[i + 8 + size_t(k)] = uint8_t(v >> (8 * k));
      return;
    }
  ADD_FAILURE() << "tag " << tag << " not found";
}

}  // namespace

// Old-style JPEG pages built around a datastream that cjpeg wrote: the whole
// datastream at the interchange offset without strips, and an interchange
// block of tables and frame header whose strip brings its start of scan.
// Both read as djpeg reads the datastream; tables outside the file refuse.
TEST(TiffReader, OldJpegLayoutsMatchDjpeg) {
  ASSERT_TRUE(lxtest::RequireTool("/usr/bin/cjpeg"));
  ASSERT_TRUE(lxtest::RequireTool("/usr/bin/djpeg"));
  const int w = 37, h = 21;
  std::string ppm = "P6\n" + std::to_string(w) + " " + std::to_string(h) + "\n255\n";
  uint32_t seed = 11;
  for (int i = 0; i < w * h; ++i) {
    const int x = i % w, y = i / w;
    ppm += char(x * 6 + (NextRandom(seed) & 15));
    ppm += char(y * 10);
    ppm += char(128 + (NextRandom(seed) & 63));
  }
  const std::string dir = lxtest::TempDir();
  WriteBytes(dir + "/oj.ppm", std::vector<uint8_t>(ppm.begin(), ppm.end()));
  ASSERT_EQ(lxtest::Run("/usr/bin/cjpeg -quality 90 -outfile '" + dir + "/oj.jpg' '" + dir + "/oj.ppm'"), 0);
  ASSERT_EQ(lxtest::Run("/usr/bin/djpeg -ppm -outfile '" + dir + "/oj-ref.ppm' '" + dir + "/oj.jpg'"), 0);
  lxtest::RefImage ref;
  ASSERT_TRUE(lxtest::ReadNetpbm(dir + "/oj-ref.ppm", ref));
  std::vector<uint8_t> jpg;
  {
    lx::TLXFileStream f(dir + "/oj.jpg", lx::TLXFileStream::OpenRead);
    jpg.resize(size_t(f.Size()));
    f.ReadExact(jpg.data(), int64_t(jpg.size()));
  }
  size_t sos = 2;  // start of the start-of-scan segment
  while (sos + 4 < jpg.size() && !(jpg[sos] == 0xFF && jpg[sos + 1] == 0xDA)) sos += 2 + (jpg[sos + 2] << 8 | jpg[sos + 3]);
  ASSERT_LT(sos + 4, jpg.size());

  const std::vector<Tag> common = {{256, 4, {uint32_t(w)}}, {257, 4, {uint32_t(h)}}, {258, 3, {8, 8, 8}},
                                   {259, 3, {6}},           {262, 3, {6}},           {277, 3, {3}},
                                   {512, 3, {1}},           {513, 4, {0}},           {514, 4, {0}}};
  // Whole datastream, no strips.
  TiffBuilder::Page whole;
  whole.tags = common;
  auto a = OnePage(whole);
  PatchLongTag(a, 513, uint32_t(a.size()));
  PatchLongTag(a, 514, uint32_t(jpg.size()));
  a.insert(a.end(), jpg.begin(), jpg.end());
  // Tables and frame header in the block; the strip starts with its scan.
  TiffBuilder::Page split;
  split.tags = common;
  split.tags.push_back({278, 4, {uint32_t(h)}});
  split.chunks.push_back(std::vector<uint8_t>(jpg.begin() + long(sos), jpg.end()));
  auto b = OnePage(split);
  PatchLongTag(b, 513, uint32_t(b.size()));
  PatchLongTag(b, 514, uint32_t(sos));
  b.insert(b.end(), jpg.begin(), jpg.begin() + long(sos));
  for (const auto* bytes : {&a, &b}) {
    Decoded d;
    DecodeBytes(*bytes, d);
    ASSERT_FALSE(d.aborted) << d.why;
    const Diff df = Compare(d, ref, 1);
    EXPECT_FALSE(df.sizeMismatch);
    EXPECT_EQ(df.bad, 0) << "max " << df.max;
  }
  // A quantisation table pointed at past the end of the file.
  TiffBuilder::Page bad = split;
  bad.tags.push_back({519, 4, {1u << 30, 1u << 30, 1u << 30}});
  auto c = OnePage(bad);
  PatchLongTag(c, 513, uint32_t(c.size()));
  PatchLongTag(c, 514, uint32_t(sos));
  c.insert(c.end(), jpg.begin(), jpg.begin() + long(sos));
  Decoded d;
  DecodeBytes(c, d);
  EXPECT_TRUE(d.aborted);
  EXPECT_FALSE(d.why.empty());
}

// The embedded profile (an RGB and a CMYK test profile) is applied to the
// rows when readers apply embedded profiles, as Little CMS through Pillow
// converts the same samples to sRGB; otherwise the bitmap carries it and the
// samples stay as stored.
TEST(TiffReader, EmbeddedProfileIsAppliedWhenAsked) {
  const int w = 16, h = 8;
  uint32_t seed = 5;
  for (bool cmyk : {false, true}) {
    SCOPED_TRACE(cmyk ? "cmyk" : "rgb");
    const std::string icc = lxtest::Corpus(cmyk ? "libjpeg-turbo-testimages/test1.icc"
                                                : "libjpeg-turbo-testimages/test3.icc");
    std::vector<uint32_t> profile;
    {
      lx::TLXFileStream f(icc, lx::TLXFileStream::OpenRead);
      std::vector<uint8_t> b(size_t(f.Size()));
      f.ReadExact(b.data(), int64_t(b.size()));
      profile.assign(b.begin(), b.end());
    }
    const int spp = cmyk ? 4 : 3;
    std::vector<uint8_t> data;
    for (int i = 0; i < w * h * spp; ++i) data.push_back(NextRandom(seed));
    const auto bytes = OnePage(SimplePage(w, h, 8, spp, cmyk ? 5 : 2, data, {{34675, 1, profile}}));
    const std::string dir = lxtest::TempDir();
    const std::string name = dir + (cmyk ? "/icc-cmyk" : "/icc-rgb");
    WriteBytes(name + ".tif", bytes);
    ASSERT_EQ(lxtest::Run("/usr/bin/python3 -c \"import io,sys; from PIL import Image, ImageCms; "
                          "im=Image.open(sys.argv[1]); p=ImageCms.ImageCmsProfile(io.BytesIO(im.info['icc_profile'])); "
                          "ImageCms.profileToProfile(im, p, ImageCms.createProfile('sRGB'), renderingIntent=0, "
                          "outputMode='RGB').save(sys.argv[2])\" '" + name + ".tif' '" + name + ".ppm'"),
              0);
    lxtest::RefImage ref;
    ASSERT_TRUE(lxtest::ReadNetpbm(name + ".ppm", ref));
    TLXLumirexGlobalSettings& g = LXGlobalSettings();
    const bool saved = g.ApplyEmbeddedProfiles;
    g.ApplyEmbeddedProfiles = true;
    Decoded d;
    DecodeBytes(bytes, d);
    g.ApplyEmbeddedProfiles = false;
    Decoded raw;
    DecodeBytes(bytes, raw);
    g.ApplyEmbeddedProfiles = saved;
    ASSERT_FALSE(d.aborted) << d.why;
    EXPECT_TRUE(d.params.InputICCProfile().IsApplied());
    const Diff df = Compare(d, ref, 1);
    EXPECT_EQ(df.bad, 0) << "max " << df.max;
    ASSERT_FALSE(raw.aborted) << raw.why;
    EXPECT_FALSE(raw.params.InputICCProfile().IsApplied());
    EXPECT_EQ(raw.bmp.InputProfile.Raw().size(), profile.size());
    if (!cmyk) {
      EXPECT_EQ(raw.bmp.GetPixelRGB(0, 0), (TRGB{data[2], data[1], data[0]}));
    }
  }
}

// LZW, Deflate and PackBits pages decompress several strips or tiles at once
// on worker threads: whole or cut short, the result is the one-thread one.
TEST(TiffReader, ThreadedChunksMatchOneThread) {
  ASSERT_TRUE(lxtest::RequireTool("/usr/bin/tiffcp"));
  const std::string src = lxtest::Corpus("pillow/tiff/tiff_adobe_deflate.tif");
  const char* layouts[] = {"-c zip:2 -r 4", "-c lzw:2 -r 3", "-c packbits -t -w 32 -l 48", "-c zip -r 1"};
  TLXLumirexGlobalSettings& g = LXGlobalSettings();
  const int64_t saved = g.ThreadingMinPixels;
  int n = 0;
  for (const char* layout : layouts) {
    SCOPED_TRACE(layout);
    const std::string out = lxtest::TempDir() + "/threads" + std::to_string(n++) + ".tif";
    ASSERT_EQ(lxtest::Run(std::string("/usr/bin/tiffcp ") + layout + " '" + src + "' '" + out + "'"), 0);
    lx::TLXFileStream f(out, lx::TLXFileStream::OpenRead);
    std::vector<uint8_t> all(size_t(f.Size()));
    f.ReadExact(all.data(), int64_t(all.size()));
    for (double cut : {1.0, 0.6}) {
      const std::vector<uint8_t> bytes(all.begin(), all.begin() + long(double(all.size()) * cut));
      Decoded one, many;
      g.ThreadingMinPixels = INT64_MAX;
      DecodeBytes(bytes, one);
      g.ThreadingMinPixels = 1;
      DecodeBytes(bytes, many);
      g.ThreadingMinPixels = saved;
      EXPECT_EQ(one.aborted, cut < 1.0) << one.why;
      EXPECT_EQ(many.aborted, one.aborted);
      EXPECT_EQ(many.why, one.why);
      ASSERT_EQ(many.bmp.Height(), one.bmp.Height());
      ASSERT_EQ(many.bmp.PixelFormat(), one.bmp.PixelFormat());
      for (int y = 0; y < one.bmp.Height(); ++y)
        ASSERT_EQ(0, std::memcmp(one.bmp.Scanline(y), many.bmp.Scanline(y), size_t(one.bmp.RowLen()))) << y;
    }
  }
}

// Fax pages that code fewer rows than they declare give the coded rows and
// white below them, as libtiff's reader gives them, marked incomplete.
TEST(TiffReader, FaxPagesWithFewerRowsThanDeclaredMatchLibtiff) {
  if (!lxtest::RequireTool("/usr/bin/tiffset") || !lxtest::RequireTool("/usr/bin/convert")) return;
  const std::string src = lxtest::Corpus("libjpeg-turbo-testimages/testorig.ppm");  // 227 x 149
  for (const char* compress : {"Group4", "Fax"}) {
    SCOPED_TRACE(compress);
    const std::string dir = lxtest::TempDir() + "/short-" + compress;
    const std::string path = dir + ".tif";
    ASSERT_EQ(lxtest::Run("/usr/bin/convert '" + src + "' -threshold 50% -compress " + compress +
                          " -define tiff:rows-per-strip=1000 '" + path + "'"),
              0);
    ASSERT_EQ(lxtest::Run("/usr/bin/tiffset -s 257 200 '" + path + "' && /usr/bin/tiffset -s 278 200 '" + path + "'"),
              0);
    ASSERT_EQ(TiffRgbaPages(path, dir), 1);
    lxtest::RefImage ref;
    ASSERT_TRUE(lxtest::ReadNetpbm(dir + "/page0.pam", ref));
    Decoded d;
    d.allowIncomplete = true;
    DecodeFile(path, d);
    ASSERT_FALSE(d.aborted) << d.why;
    EXPECT_NE(d.incomplete.find("of its 200 rows"), std::string::npos) << d.incomplete;
    const Diff df = Compare(d, ref, 0);
    EXPECT_FALSE(df.sizeMismatch);
    EXPECT_EQ(df.bad, 0);
  }
}
