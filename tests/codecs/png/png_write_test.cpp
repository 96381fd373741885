// PNG writer: output kinds chosen from the parameters, and peers (Pillow,
// ImageMagick) read what we write with the same pixels.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "codecs/png/png_codec.h"
#include "codecs/png/png_glue.h"
#include "core/stream.h"
#include "image/bitmap.h"
#include "io/codec_args.h"
#include "io/params.h"
#include "support/test_support.h"

using namespace lx;

namespace {

// Encodes into memory, with an optional transparency mask, and expects the silent progress record
// to stay unaborted.
std::vector<uint8_t> Save(TLXBitmap& b, TIOParams& p, const TLXMask* mask = nullptr) {
  TLXMemoryStream s;
  bool abort = false;
  TLXProgressRecord pr = TLXProgressRecord::Silent(abort);
  WritePngStream(s, b, p, mask, pr);
  EXPECT_FALSE(abort);
  return s.Bytes();
}

// Full decode (not header-only). p is in/out: the caller's IsNativePixelFormat is honoured, and
// the decoded parameters come back in it.
std::unique_ptr<TLXBitmap> Load(const std::vector<uint8_t>& d, TIOParams& p) {
  auto b = std::make_unique<TLXBitmap>();
  bool abort = false;
  TLXProgressRecord pr = TLXProgressRecord::Silent(abort);
  TLXMemoryStream s(d.data(), int64_t(d.size()));
  ReadPngStream(s, b.get(), p, false, pr);
  EXPECT_FALSE(abort);
  return b;
}

// IHDR bit depth and colour type.
std::pair<int, int> Header(const std::vector<uint8_t>& d) { return {d[24], d[25]}; }

// Walks the chunks after the 8-byte signature. Each chunk is 4 length bytes, 4 type bytes, the
// data and a 4-byte CRC, hence the step of 12 + len. Only the type is compared.
bool HasChunk(const std::vector<uint8_t>& d, const char* type) {
  for (size_t i = 8; i + 8 <= d.size();) {
    const uint32_t len = uint32_t(d[i] << 24 | d[i + 1] << 16 | d[i + 2] << 8 | d[i + 3]);
    if (std::memcmp(&d[i + 4], type, 4) == 0) return true;
    i += 12 + len;
  }
  return false;
}

// Channels wrap through uint8_t (e.g. x * 7 at x = 40 gives 280, stored as 24), giving many
// distinct colours, so no exact palette is possible.
void Colourful(TLXBitmap& b, int w, int h) {
  b.Allocate(w, h, lx24RGB);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) b.Pixels24(x, y) = TRGB{uint8_t(x * 7), uint8_t(y * 5), uint8_t(x * y)};
}

// The stream closes when the function returns, so the file is complete before any peer reads it.
std::string WriteTemp(const std::vector<uint8_t>& d, const std::string& name) {
  const std::string path = lxtest::TempDir() + "/" + name;
  TLXFileStream f(path, TLXFileStream::Create);
  f.Write(d.data(), int64_t(d.size()));
  return path;
}

}  // namespace

TEST(PngWrite, OutputKinds) {
  TLXBitmap rgb;
  Colourful(rgb, 40, 30);
  TLXBitmap few(40, 30, lx24RGB);  // 64 colours: an exact palette
  for (int y = 0; y < 30; ++y)
    for (int x = 0; x < 40; ++x) few.Pixels24(x, y) = TRGB{uint8_t(x % 8 * 30), uint8_t(y % 8 * 30), 77};
  TLXBitmap grey(40, 30, lx8g);
  for (int y = 0; y < 30; ++y)
    for (int x = 0; x < 40; ++x) grey.Pixels8(x, y) = uint8_t(x * 6);
  TLXBitmap two(40, 30, lx24RGB);
  for (int y = 0; y < 30; ++y)
    for (int x = 0; x < 40; ++x) two.Pixels24(x, y) = (x + y) % 3 ? TRGB{0, 0, 200} : TRGB{10, 220, 0};
  TLXBitmap g16(40, 30, lx16g);
  for (int y = 0; y < 30; ++y)
    for (int x = 0; x < 40; ++x) g16.Pixels16(x, y) = uint16_t(x * 1601 + y);

  // spp and bps are the request; depth and type are the expected IHDR bit depth and colour type (0
  // grey, 2 RGB, 3 palette, 6 RGBA).
  struct Case { const char* name; TLXBitmap* img; int spp, bps; int depth, type; };
  const Case cases[] = {
      {"rgb", &rgb, 3, 8, 8, 2},
      {"palette", &few, 1, 8, 8, 3},
      {"4 bits become an 8-bit palette", &few, 1, 4, 8, 3},
      {"grey image as grey", &grey, 1, 8, 8, 0},
      {"two colours, 1 bit", &two, 1, 1, 1, 0},
      {"16-bit grey", &g16, 1, 16, 16, 0},
      {"12 bits normalise to 16", &g16, 1, 12, 16, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TIOParams p;
    p.SamplesPerPixel = c.spp;
    p.BitsPerSample = c.bps;
    std::vector<uint8_t> d = Save(*c.img, p);
    EXPECT_EQ(Header(d), std::make_pair(c.depth, c.type));
    TIOParams q;
    // Native reading keeps grey, palette and 16-bit results in their own formats, so the
    // comparisons below are exact.
    q.IsNativePixelFormat = true;
    auto back = Load(d, q);
    for (int y = 0; y < 30; ++y)
      for (int x = 0; x < 40; ++x) {
        if (c.img == &two) {
          // The colour of higher grey weight is white.
          ASSERT_EQ(back->Pixels1(x, y), (x + y) % 3 == 0);
        } else if (c.img == &g16) {
          // A 12-bit request is widened to 16 bits in IHDR, yet every 16-bit sample still
          // round-trips unchanged.
          ASSERT_EQ(back->Pixels16(x, y), g16.Pixels16(x, y));
        } else {
          ASSERT_EQ(back->GetPixelRGB(x, y), c.img->GetPixelRGB(x, y));  // few colours: exact palette
        }
      }
  }
}

TEST(PngWrite, TransparencyFromTheMask) {
  TLXBitmap img;
  Colourful(img, 20, 10);
  // Columns 0 to 4 are transparent, 5 to 9 half-transparent (128), and 10 and beyond opaque.
  TLXMask mask(20, 10, 8);
  for (int y = 0; y < 10; ++y)
    for (int x = 0; x < 20; ++x) mask.SetPixel(x, y, x < 5 ? 0 : x < 10 ? 128 : 255);
  // RGB becomes RGBA.
  TIOParams p;
  std::vector<uint8_t> d = Save(img, p, &mask);
  EXPECT_EQ(Header(d), std::make_pair(8, 6));
  TIOParams q;
  auto back = Load(d, q);
  ASSERT_TRUE(back->HasAlphaChannel());
  EXPECT_EQ(back->AlphaChannel()->Pixels8(7, 3), 128);
  // The colour under a half-transparent pixel survives unchanged next to its alpha of 128.
  EXPECT_EQ(back->Pixels24(7, 3), img.Pixels24(7, 3));
  // One sample: a palette whose index 0 is the transparent background colour.
  TIOParams pp;
  pp.SamplesPerPixel = 1;
  // On the palette route the background colour becomes palette entry 0, which carries the
  // transparency.
  pp.PngBackground = TRGB{1, 2, 3};
  d = Save(img, pp, &mask);
  EXPECT_EQ(Header(d), std::make_pair(8, 3));
  EXPECT_TRUE(HasChunk(d, "tRNS"));
  TIOParams pq;
  pq.IsNativePixelFormat = true;
  back = Load(d, pq);
  ASSERT_EQ(back->PixelFormat(), lx8p);
  EXPECT_EQ(back->GetPaletteEntry(0), (TRGB{1, 2, 3}));
  EXPECT_EQ(pq.PngBackground, (TRGB{1, 2, 3}));
  for (int x = 0; x < 20; ++x) {
    // Columns 5 to 9, at 128 in the mask, also land on index 0. On this route any mask value below
    // 255 counts as transparent, while opaque pixels keep their exact colours.
    EXPECT_EQ(back->Pixels8(x, 4) == 0, x < 10) << x;
    if (x >= 10) EXPECT_EQ(back->GetPaletteEntry(back->Pixels8(x, 4)), img.Pixels24(x, 4));
  }
  // A fully opaque mask changes nothing.
  TLXMask opaque(20, 10, 8);
  for (int y = 0; y < 10; ++y)
    for (int x = 0; x < 20; ++x) opaque.SetPixel(x, y, 255);
  TIOParams po;
  // An all-255 mask leaves the output as plain RGB (type 2), with no alpha added.
  EXPECT_EQ(Header(Save(img, po, &opaque)), std::make_pair(8, 2));
}

TEST(PngWrite, ChunksRoundTrip) {
  TLXBitmap img;
  Colourful(img, 16, 16);
  TIOParams p;
  p.SetDpiX(300);
  p.SetDpiY(96);
  p.PngInterlaced = true;
  p.PngBackground = TRGB{30, 20, 10};
  p.PngFilter = lxpfAll;
  // The third key has no value; the round trip below expects it to be dropped.
  p.PNG_TextKeys = {"Title", "Author", "Orphan"};
  p.PNG_TextValues = {"A picture", "Somebody"};
  std::vector<uint8_t> d = Save(img, p);
  // 300 dpi is 11811 pixels per metre.
  size_t i = 8;
  // The length is read big-endian inline; the loop stops at the first pHYs or when fewer than 8
  // bytes remain.
  for (; i + 8 <= d.size(); i += 12 + size_t(d[i] << 24 | d[i + 1] << 16 | d[i + 2] << 8 | d[i + 3]))
    if (std::memcmp(&d[i + 4], "pHYs", 4) == 0) break;
  // Makes sure the 4-byte X value (bytes 8 to 11 after the chunk start) lies inside the buffer.
  ASSERT_LT(i + 16, d.size());
  // 300 / 0.0254 is 11811.02, written as 11811.
  EXPECT_EQ(d[i + 8] << 24 | d[i + 9] << 16 | d[i + 10] << 8 | d[i + 11], 11811);
  TIOParams q;
  auto back = Load(d, q);
  EXPECT_TRUE(q.PngInterlaced);
  EXPECT_EQ(q.DpiX(), 300);
  EXPECT_EQ(q.DpiY(), 96);
  EXPECT_EQ(q.PngBackground, (TRGB{30, 20, 10}));
  EXPECT_EQ(q.PNG_TextKeys, (std::vector<std::string>{"Title", "Author"}));
  EXPECT_EQ(q.PNG_TextValues, (std::vector<std::string>{"A picture", "Somebody"}));
  // 48 bytes is one whole row of 16 RGB pixels; interlacing and the filter choice must not change
  // any byte.
  for (int y = 0; y < 16; ++y) ASSERT_EQ(std::memcmp(back->Scanline(y), img.Scanline(y), 48), 0);
  // Compression levels change the size, not the pixels.
  TIOParams fast, best;
  fast.PngCompression = 0;
  best.PngCompression = 9;
  // Level 0 stores the data raw, so it must come out larger than level 9.
  EXPECT_GT(Save(img, fast).size(), Save(img, best).size());
}

TEST(PngWrite, PeersReadOurPixels) {
  if (!lxtest::RequireTool("/usr/bin/convert") || !lxtest::RequireTool("/usr/bin/python3")) return;
  TLXBitmap img;
  Colourful(img, 33, 21);
  TLXMask mask(33, 21, 8);
  for (int y = 0; y < 21; ++y)
    for (int x = 0; x < 33; ++x) mask.SetPixel(x, y, uint8_t(x * 7));
  struct Case { const char* name; int spp; bool masked; };
  const Case cases[] = {{"rgb", 3, false}, {"rgba", 3, true}, {"palette", 1, false}, {"palette+tRNS", 1, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TIOParams p;
    p.SamplesPerPixel = c.spp;
    // Interlacing is switched on for the palette cases, so peers also read an interlaced file.
    p.PngInterlaced = c.spp == 1;
    std::vector<uint8_t> d = Save(img, p, c.masked ? &mask : nullptr);
    const std::string path = WriteTemp(d, "peer.png");
    TIOParams q;
    auto ours = Load(d, q);
    // Both peer commands write RGBA bytes to the same .raw path, each overwriting the other's
    // output before it is checked.
    for (const std::string& cmd :
         {"/usr/bin/convert " + path + " -depth 8 rgba:" + path + ".raw",
          "/usr/bin/python3 -c \"from PIL import Image; open('" + path + ".raw','wb').write(Image.open('" + path +
              "').convert('RGBA').tobytes())\""}) {
      ASSERT_EQ(lxtest::Run(cmd), 0) << cmd;
      std::vector<uint8_t> raw = ReadWholeFile(path + ".raw");
      ASSERT_EQ(raw.size(), size_t(33 * 21 * 4)) << cmd;
      for (int y = 0; y < 21; ++y)
        for (int x = 0; x < 33; ++x) {
          const uint8_t* r = &raw[(size_t(y) * 33 + x) * 4];
          // Alpha is compared with our own decode rather than the mask; without an alpha channel
          // every pixel counts as 255.
          const int a = ours->HasAlphaChannel() ? ours->AlphaChannel()->Pixels8(x, y) : 255;
          ASSERT_EQ(r[3], a) << cmd << " " << x << "," << y;
          if (a == 0) continue;  // colour of fully transparent pixels is free
          const TRGB o = ours->Pixels24(x, y);
          // The raw bytes are R, G, B, A, while TRGB lists blue first, hence the reversed order.
          ASSERT_EQ((TRGB{r[2], r[1], r[0]}), o) << cmd << " " << x << "," << y;
        }
    }
  }
}

TEST(PngWrite, GlueMakesTheMaskFromAlpha) {
  TLXBitmap img;
  Colourful(img, 8, 8);
  // Only pixel (3, 3) is cleared; the check of (4, 3) below shows the rest of the channel is
  // opaque.
  img.AlphaChannel()->Pixels8(3, 3) = 0;
  TIOParams p;
  bool abort = false;
  TLXProgressRecord pr = TLXProgressRecord::Silent(abort);
  TLXMemoryStream s;
  TLXCodecArgs a;
  a.Stream = &s;
  a.Bitmap = &img;
  a.Params = &p;
  a.Progress = &pr;
  PngSaveGlue(a);
  ASSERT_FALSE(abort);
  std::vector<uint8_t> d = s.Bytes();
  // The glue turns the bitmap's alpha channel into a mask, which yields colour type 6 (RGBA).
  EXPECT_EQ(Header(d).second, 6);
  TIOParams q;
  auto back = Load(d, q);
  EXPECT_EQ(back->AlphaChannel()->Pixels8(3, 3), 0);
  EXPECT_EQ(back->AlphaChannel()->Pixels8(4, 3), 255);
}
