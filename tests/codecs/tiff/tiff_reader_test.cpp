// The TIFF reader on small hand-built files: sample depths and colour
// spaces, alpha, tiles, resolution, page chains, and hostile structures.
#include <gtest/gtest.h>

#include <cstring>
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
  // YCbCr with 2 x 2 subsampling and no compression is not decoded.
  cases.push_back({"ycbcr 2x2", OnePage(SimplePage(2, 2, 8, 3, 6, std::vector<uint8_t>(6, 128), {{530, 3, {2, 2}}}))});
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
