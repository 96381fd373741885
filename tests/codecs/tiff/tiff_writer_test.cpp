// The TIFF writer: every page variant we write read back by our reader and
// opened by libtiff's tools, ImageMagick and Pillow with the same pixels;
// page insertion; strips, strings and the failure paths.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "codecs/tiff/ifd_reader.h"
#include "codecs/tiff/ifd_writer.h"
#include "codecs/tiff/maker_note.h"
#include "codecs/tiff/tiff_encode.h"
#include "codecs/tiff/tiff_glue.h"
#include "codecs/tiff/tiff_reader.h"
#include "codecs/tiff/tiff_writer.h"
#include "core/color_row.h"
#include "core/safe_file.h"
#include "core/settings.h"
#include "core/stream.h"
#include "image/bitmap.h"
#include "io/lumirex_io.h"
#include "io/params.h"
#include "support/test_support.h"

using namespace lx;

namespace {

// Gives a fixed byte for each position and channel. The linear terms and the `(x * y) % 17` term
// make neighbouring pixels differ, and `& 0xFF` keeps the result in 0..255. For example, Noise(1,
// 2, 0) = 37 + 182 + 0 + 2 = 221.
uint8_t Noise(int x, int y, int c) { return uint8_t((x * 37 + y * 91 + c * 53 + (x * y) % 17) & 0xFF); }

// Red and green come from Noise. Blue is a left-to-right ramp `x * 255 / w`, which is 0 in the
// first column and stays below 255 because x < w.
std::unique_ptr<TLXBitmap> MakeRgb(int w, int h, bool alpha) {
  auto b = std::make_unique<TLXBitmap>(w, h, lx24RGB);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) b->Pixels24(x, y) = TRGB{Noise(x, y, 0), Noise(x, y, 1), uint8_t(x * 255 / w)};
  // Alpha values are `40 + (..) % 216`, so they lie in 40..255: never fully transparent, and
  // varying across the page. The channel is marked not full only after it is filled. Compare the
  // opaque case in ParametersTellWhatWasWritten, where AlphaChannel() alone writes no extra
  // sample.
  if (alpha) {
    TLXBitmap* a = b->AlphaChannel();
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) a->Pixels8(x, y) = uint8_t(40 + (x * 7 + y * 3) % 216);
    a->SetFull(false);
  }
  return b;
}

// A 1-bit page with diagonal bands, a long run on row 7 from x = 6, a black last column and
// scattered single pixels. These exercise both run-length and literal paths of the bilevel coders.
std::unique_ptr<TLXBitmap> MakeBilevel(int w, int h) {
  auto b = std::make_unique<TLXBitmap>(w, h, lx1g);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      // Text-like strokes, long runs and single pixels.
      const bool black = (x / 3 + y / 5) % 4 == 0 || (y == 7 && x > 5) || (x == w - 1) || ((x * y) % 29 == 3);
      // The pattern's black pixels are stored as `false`, the others as `true`.
      b->SetPixels1(x, y, !black);
    }
  return b;
}

// One page layout written by EveryVariantOpensInThePeersWithTheSamePixels. `fmt` picks the source
// bitmap in MakeSource. `compression`, `bps`, `spp`, `photometric` and `fillOrder` go to the
// writer through Prepare. `alpha` adds an alpha channel. `mode` picks both the Expected byte
// layout and what the peer script checks.
struct Variant {
  const char* name;
  TLXPixelFormat fmt;
  int compression;
  int bps, spp, photometric;
  bool alpha;
  // The only variant that sets `fillOrder` to something other than the default 1 is
  // bilevel_g4_lsb, which uses 2.
  const char* mode;  ///< what the peers compare (see tiff_write_check.py)
  int fillOrder = 1;
};

// Builds the source picture for a variant. Every lx24RGB variant takes the default branch, where a
// one-sample 4-bit request gets a picture of few colours and everything else gets MakeRgb.
std::unique_ptr<TLXBitmap> MakeSource(const Variant& v, int w, int h) {
  switch (v.fmt) {
    case lx1g: return MakeBilevel(w, h);
    case lx8g: {
      auto b = std::make_unique<TLXBitmap>(w, h, lx8g);
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) b->Pixels8(x, y) = Noise(x, y, 2);
      return b;
    }
    case lx16g: {
      auto b = std::make_unique<TLXBitmap>(w, h, lx16g);
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) b->Pixels16(x, y) = uint16_t(Noise(x, y, 0) * 251 + x);
      return b;
    }
    case lx8p: {
      auto b = std::make_unique<TLXBitmap>(w, h, lx8p);
      // All 256 palette entries are set, but the pixels use only indices 0..199, because of `(x +
      // y * 3) % 200`.
      for (int i = 0; i < 256; ++i) b->SetPaletteEntry(i, TRGB{uint8_t(i), uint8_t(255 - i), uint8_t(i * 7)});
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) b->Pixels8(x, y) = uint8_t((x + y * 3) % 200);
      return b;
    }
    case lxRGB48: {
      auto b = std::make_unique<TLXBitmap>(w, h, lxRGB48);
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
          b->Pixels48(x, y) = TRGB48{uint16_t(x * 1000 + 7), uint16_t(y * 999 + 3), uint16_t(Noise(x, y, 1) * 256 + 5)};
      return b;
    }
    case lxCMYK: {
      auto b = std::make_unique<TLXBitmap>(w, h, lxCMYK);
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
          for (int c = 0; c < 4; ++c) b->Pixels32(x, y)[c] = Noise(x, y, c);
      return b;
    }
    default: {
      // Twelve colours fit a 4-bit map of sixteen entries. This lets the writer keep the pal4
      // variants exact instead of reducing colours.
      if (v.spp == 1 && v.bps == 4) {
        // Twelve distinct colours, not grey: a 4-bit palette page.
        auto b = std::make_unique<TLXBitmap>(w, h, lx24RGB);
        for (int y = 0; y < h; ++y)
          for (int x = 0; x < w; ++x) {
            // The colour index changes every 4 columns and every 3 rows and cycles through 0..11.
            const int k = (x / 4 + y / 3) % 12;
            b->Pixels24(x, y) = TRGB{uint8_t(k * 20), uint8_t(200 - k * 15), uint8_t(k * 7 + 30)};
          }
        return b;
      }
      return MakeRgb(w, h, v.alpha);
    }
  }
}

/// The raw pixels a correct reader gives for the page, in the peers' mode.
std::vector<uint8_t> Expected(TLXBitmap& b, const std::string& mode) {
  // Builds the byte stream that the peer script compares against, in the layout named by `mode`.
  std::vector<uint8_t> out;
  for (int y = 0; y < b.Height(); ++y)
    for (int x = 0; x < b.Width(); ++x) {
      // 16-bit samples are emitted high byte first, whatever the byte order of the file.
      if (mode == "gray16") {
        const uint16_t v = b.Pixels16(x, y);
        out.push_back(uint8_t(v >> 8));
        out.push_back(uint8_t(v));
      } else if (mode == "rgb16") {
        const TRGB48 p = b.Pixels48(x, y);
        for (uint16_t v : {p.r, p.g, p.b}) {
          out.push_back(uint8_t(v >> 8));
          out.push_back(uint8_t(v));
        }
      } else if (mode == "cmyk8" || mode == "cmyka8") {
        // CMYK bytes are written as 255 minus the stored byte, the same ink amounts that Samples
        // produces. In `cmyka8` the alpha byte follows the four inks.
        for (int c = 0; c < 4; ++c) out.push_back(uint8_t(255 - b.Pixels32(x, y)[c]));
        if (mode == "cmyka8") out.push_back(b.GetAlpha(x, y));
      } else {
        // All other modes compare 8-bit RGB, including palette, grey and bilevel pages. `rgba8`
        // appends alpha.
        const TRGB c = b.GetPixelRGB(x, y);
        out.push_back(c.r);
        out.push_back(c.g);
        out.push_back(c.b);
        if (mode == "rgba8") out.push_back(b.GetAlpha(x, y));
      }
    }
  return out;
}

// Each entry pairs a compression code with the name that tells which coder it selects. The
// CCITT-family bilevel variants are written with photometric 0 (WhiteIsZero); the other bilevel
// variants use 1 (BlackIsZero).
const Variant kVariants[] = {
    {"rgb8_none", lx24RGB, 0, 8, 3, 2, false, "rgb8"},
    {"rgb8_lzw", lx24RGB, 5, 8, 3, 2, false, "rgb8"},
    {"rgb8_packbits", lx24RGB, 8, 8, 3, 2, false, "rgb8"},
    {"rgb8_deflate", lx24RGB, 9, 8, 3, 2, false, "rgb8"},
    {"rgba8_none", lx24RGB, 0, 8, 3, 2, true, "rgba8"},
    {"rgba8_lzw", lx24RGB, 5, 8, 3, 2, true, "rgba8"},
    {"rgba8_packbits", lx24RGB, 8, 8, 3, 2, true, "rgba8"},
    {"pal8_lzw", lx8p, 5, 8, 1, 3, false, "rgb8"},
    {"pal8_none", lx8p, 0, 8, 1, 3, false, "rgb8"},
    {"pal4_packbits", lx24RGB, 8, 4, 1, 3, false, "rgb8"},
    {"pal4_none", lx24RGB, 0, 4, 1, 3, false, "rgb8"},
    {"grey8_none", lx8g, 0, 8, 1, 1, false, "rgb8"},
    {"grey8_deflate", lx8g, 10, 8, 1, 1, false, "rgb8"},
    {"grey16_none", lx16g, 0, 16, 1, 1, false, "gray16"},
    {"grey16_lzw", lx16g, 5, 16, 1, 1, false, "gray16"},
    {"rgb16_none", lxRGB48, 0, 16, 3, 2, false, "rgb16"},
    {"rgb16_deflate", lxRGB48, 9, 16, 3, 2, false, "rgb16"},
    {"cmyk8_none", lxCMYK, 0, 8, 4, 5, false, "cmyk8"},
    {"cmyk8_lzw", lxCMYK, 5, 8, 4, 5, false, "cmyk8"},
    {"bilevel_none", lx1g, 0, 1, 1, 1, false, "rgb8"},
    {"bilevel_packbits", lx1g, 8, 1, 1, 1, false, "rgb8"},
    {"bilevel_ccitt1d", lx1g, 1, 1, 1, 0, false, "rgb8"},
    {"bilevel_g3_1d", lx1g, 2, 1, 1, 0, false, "rgb8"},
    {"bilevel_g3_2d", lx1g, 3, 1, 1, 0, false, "rgb8"},
    {"bilevel_g4", lx1g, 4, 1, 1, 0, false, "rgb8"},
    {"bilevel_g4_lsb", lx1g, 4, 1, 1, 0, false, "rgb8", 2},
    {"bilevel_lzw", lx1g, 5, 1, 1, 1, false, "rgb8"},
};

// Copies the variant's layout into the parameters the writer reads. Compression and photometric
// are narrowed to the byte-sized fields.
void Prepare(TIOParams& p, const Variant& v) {
  p.TiffCompression = uint8_t(v.compression);
  p.BitsPerSample = v.bps;
  p.SamplesPerPixel = v.spp;
  p.TiffPhotometric = uint8_t(v.photometric);
  p.TiffFillOrder = v.fillOrder;
}

// Writes one page. With `insert` the file is opened read-write and the page is added to the
// existing chain; otherwise the file is created anew.
bool WriteFile(const std::string& path, TLXBitmap& b, TIOParams& p, bool insert = false, std::string* why = nullptr) {
  InstallTiffLzwHooks();
  bool abort = false;
  std::string msg;
  TLXProgressRecord pr = TLXProgressRecord::Silent(abort);
  pr.Message = &msg;
  // The stream lives in its own block so the file is closed before the caller reopens it to read.
  int pages;
  {
    TLXFileStream f(path, insert ? TLXFileStream::OpenReadWrite : TLXFileStream::Create);
    pages = WriteTiffStream(f, insert, &b, pr, p);
  }
  // `why` gets the writer's message even on success. The result needs both no abort and a positive
  // page count.
  if (why) *why = msg;
  return !abort && pages > 0;
}

// The result of one read: picture, the parameters the reader filled in, optional mask, abort flag
// and the file's page count.
struct Read {
  TLXBitmap bmp;
  TIOParams params;
  std::unique_ptr<TLXMask> mask;
  bool aborted = false;
  int pages = 0;
};

void ReadFile(const std::string& path, Read& r, int page = 0) {
  InstallTiffLzwHooks();
  // The page to read is chosen through the parameters before the reader runs.
  r.params.SetImageIndex(page);
  TLXProgressRecord pr = TLXProgressRecord::Silent(r.aborted);
  TLXFileStream f(path, TLXFileStream::OpenRead);
  TLXTiffReadOptions o;
  ReadTiffStream(&r.bmp, f, &r.pages, o, &r.mask, pr, r.params);
  // The mask is folded into the bitmap's alpha so that GetAlpha reports it. This happens only when
  // a picture was actually read.
  if (r.mask && !r.bmp.IsEmpty()) r.bmp.AlphaFromMask(r.mask.get());
}

}  // namespace

// Writes every variant at 61 x 37. For 8-bit RGB modes it checks the pixels with our reader. It
// queues a "path mode raw-file" triple per variant for one run of the peer script, which checks
// all modes.
TEST(TiffWriter, EveryVariantOpensInThePeersWithTheSamePixels) {
  ASSERT_TRUE(lxtest::RequireTool("/usr/bin/tiffinfo"));
  ASSERT_TRUE(lxtest::RequireTool("/usr/bin/tiffcp"));
  ASSERT_TRUE(lxtest::RequireTool("/usr/bin/convert"));
  const std::string dir = lxtest::TempDir();
  std::string cmd = "/usr/bin/python3 " + std::string(LUMIREX_SOURCE_DIR) + "/tests/codecs/tiff/tiff_write_check.py";
  for (const Variant& v : kVariants) {
    SCOPED_TRACE(v.name);
    auto src = MakeSource(v, 61, 37);
    TIOParams p;
    Prepare(p, v);
    const std::string path = dir + "/" + v.name + ".tif";
    // An ASSERT here ends the whole test, so the peer script never runs on a partial list.
    ASSERT_TRUE(WriteFile(path, *src, p));
    // Our reader gives the same pixels back.
    Read r;
    ReadFile(path, r);
    ASSERT_FALSE(r.aborted);
    ASSERT_EQ(r.bmp.Width(), 61);
    ASSERT_EQ(r.bmp.Height(), 37);
    const std::string mode = v.mode;
    // Only RGB-comparable modes are checked here. For gray16, rgb16 and cmyk8 the peers are the
    // only judge.
    if (mode == "rgb8" || mode == "rgba8") {
      int bad = 0;
      for (int y = 0; y < 37; ++y)
        for (int x = 0; x < 61; ++x) {
          const TRGB a = src->GetPixelRGB(x, y), b = r.bmp.GetPixelRGB(x, y);
          // A pixel counts as bad if its colour differs, or, for alpha variants, if its alpha
          // differs.
          if (!(a == b) || (v.alpha && src->GetAlpha(x, y) != r.bmp.GetAlpha(x, y))) ++bad;
        }
      EXPECT_EQ(bad, 0);
    }
    const std::vector<uint8_t> exp = Expected(*src, mode);
    const std::string expPath = dir + "/" + v.name + ".raw";
    // The expected bytes go to a raw file that the script reads alongside the TIFF.
    std::ofstream(expPath, std::ios::binary).write(reinterpret_cast<const char*>(exp.data()), long(exp.size()));
    cmd += " '" + path + "' " + mode + " '" + expPath + "'";
  }
  std::string out;
  // A non-zero exit prints the script's output. ExpectPeerChecksOk then checks one result per
  // variant.
  ASSERT_EQ(lxtest::Run(cmd, &out), 0) << out;
  lxtest::ExpectPeerChecksOk(out, std::size(kVariants));
}

// The writer reports its choices back into the parameters it was given. These checks read them
// after WriteFile.
TEST(TiffWriter, ParametersTellWhatWasWritten) {
  // An RGB photo asked for one 8-bit sample becomes a palette page with a
  // 256-entry map; a grey one a grey page; CCITT of a colour image is none.
  auto rgb = MakeRgb(40, 20, false);
  TIOParams p;
  p.SamplesPerPixel = 1;
  p.BitsPerSample = 8;
  p.TiffCompression = 4;
  const std::string dir = lxtest::TempDir();
  ASSERT_TRUE(WriteFile(dir + "/pal.tif", *rgb, p));
  // Asking for CCITT (4) on a colour picture falls back to 0, and the page becomes palette
  // (photometric 3).
  EXPECT_EQ(p.TiffPhotometric, 3);
  EXPECT_EQ(p.TiffCompression, 0);
  TLXFileStream f(dir + "/pal.tif", TLXFileStream::OpenRead);
  TLXTiffHeader h;
  ASSERT_TRUE(ReadTiffHeader(f, 0, h));
  TLXIfdReader ifd;
  ifd.LoadChain(f, 0, h, h.FirstIfd, 0);
  // Tag 320 is the colour map, 3 * 2^8 = 768 values for an 8-bit palette.
  EXPECT_EQ(ifd.Count(320), 768u);

  TLXBitmap grey(30, 10, lx24RGB);
  // All three channels are equal, so the writer can choose a grey page (photometric 1) instead of
  // a palette.
  for (int y = 0; y < 10; ++y)
    for (int x = 0; x < 30; ++x) grey.Pixels24(x, y) = TRGB{uint8_t(x * 8), uint8_t(x * 8), uint8_t(x * 8)};
  TIOParams q;
  q.SamplesPerPixel = 1;
  q.BitsPerSample = 8;
  ASSERT_TRUE(WriteFile(dir + "/grey.tif", grey, q));
  EXPECT_EQ(q.TiffPhotometric, 1);
  Read r;
  ReadFile(dir + "/grey.tif", r);
  // Grey level 17 * 8 = 136 must come back unchanged in the red channel.
  EXPECT_EQ(r.bmp.GetPixelRGB(17, 5).r, 17 * 8);

  // Depths between the packed ones (a 3- or 5-bit page read back) are
  // written at the next packed depth, grey and palette alike.
  for (int bits : {3, 5, 6, 7}) {
    SCOPED_TRACE(bits);
    for (TLXBitmap* src : {&grey, rgb.get()}) {
      TIOParams d;
      d.SamplesPerPixel = 1;
      d.BitsPerSample = bits;
      ASSERT_TRUE(WriteFile(dir + "/odd.tif", *src, d));
      // 3 bits is written as 4, and 5, 6 and 7 as 8. This holds for the grey and the colour source
      // alike.
      EXPECT_EQ(d.BitsPerSample, bits <= 4 ? 4 : 8);
      Read back;
      ReadFile(dir + "/odd.tif", back);
      EXPECT_FALSE(back.aborted);
      EXPECT_EQ(back.bmp.Width(), src->Width());
    }
  }

  // A fully opaque alpha channel writes three samples and no extra sample.
  auto opaque = MakeRgb(8, 8, false);
  // AlphaChannel() only creates the channel here. It is neither filled nor marked partial.
  opaque->AlphaChannel();
  TIOParams o;
  ASSERT_TRUE(WriteFile(dir + "/opaque.tif", *opaque, o));
  TLXFileStream g(dir + "/opaque.tif", TLXFileStream::OpenRead);
  ASSERT_TRUE(ReadTiffHeader(g, 0, h));
  TLXIfdReader i2;
  i2.LoadChain(g, 0, h, h.FirstIfd, 0);
  // Tag 277 (SamplesPerPixel) must be 3, and tag 338 (ExtraSamples) must be absent.
  EXPECT_EQ(i2.Integer(277), 3);
  EXPECT_FALSE(i2.Has(338));
}

TEST(TiffWriter, StripsStringsAndPositions) {
  // 2000 x 1000 RGB without compression: n = 6000000 div 524288 = 11 strips
  // asked, 90 rows each, and a twelfth of the 10 remaining rows.
  TLXBitmap b(2000, 1000, lx24RGB);
  // Tags checked below: 278 RowsPerStrip, 273 StripOffsets, 279 StripByteCounts, 270
  // ImageDescription, 285 PageName, 297 PageNumber.
  TIOParams p;
  p.TiffImageDescription = "abc";
  p.TiffPageName = "first page";
  p.TiffDocumentName = "doc";
  p.TiffPageNumber = 2;
  p.TiffPageCount = 5;
  const std::string path = lxtest::TempDir() + "/strips.tif";
  ASSERT_TRUE(WriteFile(path, b, p));
  TLXFileStream f(path, TLXFileStream::OpenRead);
  TLXTiffHeader h;
  ASSERT_TRUE(ReadTiffHeader(f, 0, h));
  TLXIfdReader ifd;
  ifd.LoadChain(f, 0, h, h.FirstIfd, 0);
  // 1000 rows / 11 strips = 90 rows per strip (rounded down). 11 * 90 = 990, so a twelfth strip
  // holds the last 10 rows.
  EXPECT_EQ(ifd.Integer(278), 90);
  EXPECT_EQ(ifd.Count(273), 12u);
  // The last strip's byte count is 10 rows times 2000 * 3 = 6000 bytes per row, giving 60000.
  EXPECT_EQ(ifd.Integer(279, 11), 10 * 6000);
  // A 3-character text is stored in the entry with its terminating zero.
  const auto* e = ifd.Find(270);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->Count, 4u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(e->Value), 4), std::string("abc\0", 4));
  EXPECT_EQ(ifd.Ascii(285), "first page");
  // PageNumber holds two values: the page's number and the page count.
  EXPECT_EQ(ifd.Integer(297, 0), 2);
  EXPECT_EQ(ifd.Integer(297, 1), 5);
  // Every entry sorted by tag.
  for (size_t i = 1; i < ifd.Entries().size(); ++i) EXPECT_LT(ifd.Entries()[i - 1].Tag, ifd.Entries()[i].Tag);

  // TiffStripCount cuts the image into that many strips.
  TIOParams q;
  q.TiffStripCount = 4;
  TLXBitmap small(10, 20, lx8g);
  ASSERT_TRUE(WriteFile(path, small, q));
  TLXFileStream g(path, TLXFileStream::OpenRead);
  ASSERT_TRUE(ReadTiffHeader(g, 0, h));
  TLXIfdReader i2;
  i2.LoadChain(g, 0, h, h.FirstIfd, 0);
  EXPECT_EQ(i2.Count(273), 4u);
  // 20 rows cut into 4 strips gives 5 rows per strip.
  EXPECT_EQ(i2.Integer(278), 5);
}

// Builds a three-page file by one create and two inserts. It copies the file twice, inserts a
// fourth page at index 0 in one copy and at index 10 in the other, and checks the page order, the
// bytes left untouched and what tiffinfo sees.
TEST(TiffWriter, InsertAtTheFrontAndPastTheEndOfAThreePageFile) {
  const std::string dir = lxtest::TempDir();
  const std::string path = dir + "/three.tif";
  // Three pages of grey levels 10, 20, 30.
  for (int i = 0; i < 3; ++i) {
    TLXBitmap b(16, 8, lx8g);
    b.Fill(10 * (i + 1));
    TIOParams p;
    // Index 99 lies past the end, so each insert appends. The page order stays 10, 20, 30, as the
    // `back` case below shows for index 10.
    p.TiffImageIndex = 99;
    // The middle page is LZW, so the chain mixes compressions.
    p.TiffCompression = i == 1 ? 5 : 0;
    // Only the first write creates the file; the later ones pass `insert`.
    ASSERT_TRUE(WriteFile(path, b, p, i > 0));
  }
  const std::string original = lxtest::FileContent(path);
  const std::string front = dir + "/front.tif", back = dir + "/back.tif";
  std::ofstream(front, std::ios::binary) << original;
  std::ofstream(back, std::ios::binary) << original;
  // `levels` lists the grey level expected at pages 0..3 after the insert.
  const struct { std::string file; int index; std::vector<int> levels; } cases[] = {
      {front, 0, {200, 10, 20, 30}},
      {back, 10, {10, 20, 30, 200}},
  };
  for (const auto& c : cases) {
    TLXBitmap b(16, 8, lx8g);
    b.Fill(200);
    TIOParams p;
    p.TiffImageIndex = c.index;
    TLXFileStream f(c.file, TLXFileStream::OpenReadWrite);
    bool abort = false;
    TLXProgressRecord pr = TLXProgressRecord::Silent(abort);
    // WriteTiffStream answers the page count after the insert, 4 here.
    EXPECT_EQ(WriteTiffStream(f, true, &b, pr, p), 4);
    EXPECT_FALSE(abort);
  }
  for (const auto& c : cases) {
    // The old pages' bytes are untouched but for one link.
    const std::string now = lxtest::FileContent(c.file);
    // The new page is added after the old bytes, so the file only grows.
    ASSERT_GT(now.size(), original.size());
    int changed = 0;
    for (size_t i = 0; i < original.size(); ++i) changed += now[i] != original[i];
    // At most one 4-byte offset may differ in the old bytes: the header's first-IFD pointer for a
    // front insert, or the last page's next-IFD link for an append.
    EXPECT_LE(changed, 4);
    for (int page = 0; page < 4; ++page) {
      Read r;
      ReadFile(c.file, r, page);
      ASSERT_FALSE(r.aborted) << page;
      EXPECT_EQ(r.pages, 4);
      EXPECT_EQ(r.bmp.GetPixelRGB(3, 3).r, c.levels[size_t(page)]) << c.file << " page " << page;
    }
    std::string out;
    // The pipe's status is grep's, and grep counts the directories tiffinfo lists.
    EXPECT_EQ(lxtest::Run("/usr/bin/tiffinfo '" + c.file + "' 2>&1 | grep -c 'TIFF Directory'", &out), 0);
    EXPECT_EQ(std::atoi(out.c_str()), 4);
  }
}

TEST(TiffWriter, InsertRefusesBigEndianFilesAndEndsALoopingChain) {
  TLXBitmap b(4, 4, lx8g);
  b.Fill(9);
  // Big-endian: refused, the stream unchanged.
  std::vector<uint8_t> mm = {'M', 'M', 0, 42, 0, 0, 0, 8, 0, 0, 0, 0, 0, 0};
  {
    TLXMemoryStream s(mm);
    bool abort = false;
    TLXProgressRecord pr = TLXProgressRecord::Silent(abort);
    TIOParams p;
    EXPECT_EQ(WriteTiffStream(s, true, &b, pr, p), 0);
    EXPECT_TRUE(abort);
  }
  // A chain whose page links back to itself: the walk ends, the page is added.
  TLXMemoryStream s;
  {
    bool abort = false;
    TLXProgressRecord pr = TLXProgressRecord::Silent(abort);
    TIOParams p;
    ASSERT_EQ(WriteTiffStream(s, false, &b, pr, p), 1);
  }
  std::vector<uint8_t> bytes = s.Bytes();
  // The first IFD's offset sits little-endian in header bytes 4..7.
  const uint32_t ifd = bytes[4] | bytes[5] << 8 | bytes[6] << 16 | uint32_t(bytes[7]) << 24;
  // The IFD starts with a 2-byte entry count. The next-IFD field follows the 12-byte entries, at
  // offset 2 + 12 * n.
  const uint32_t n = bytes[ifd] | bytes[ifd + 1] << 8;
  std::memcpy(&bytes[ifd + 2 + 12 * n], &bytes[4], 4);  // next IFD = itself
  TLXMemoryStream loop(bytes);
  bool abort = false;
  TLXProgressRecord pr = TLXProgressRecord::Silent(abort);
  TIOParams p;
  p.TiffImageIndex = 5;
  // Index 5 makes the insert walk the whole chain. Despite the self-link the walk stops, and the
  // result is 2 pages without abort.
  EXPECT_EQ(WriteTiffStream(loop, true, &b, pr, p), 2);
  EXPECT_FALSE(abort);
}

TEST(TiffWriter, ComponentSavesInsertsAndKeepsTheOldFileOnAShortWrite) {
  // The component path covers save, insert, injected write failures, stream insertion and stream
  // headers.
  InstallTiffLzwHooks();
  const std::string dir = lxtest::TempDir();
  const std::string path = dir + "/component.tif";
  auto rgb = MakeRgb(50, 30, false);
  TLumirexIO io;
  io.SetAttachedBitmap(rgb.get());
  io.Params().TiffCompression = 5;
  io.SaveToFile(path);
  ASSERT_FALSE(io.Aborting());
  EXPECT_TRUE(TLumirexIO::HasSaver(lxfTIFF));
  // Index 0 puts the new page first. Both pages hold the same picture, so page 1 must match the
  // source.
  io.Params().TiffImageIndex = 0;
  io.InsertToFileTIFF(path);
  ASSERT_FALSE(io.Aborting());
  Read r;
  ReadFile(path, r, 1);
  EXPECT_EQ(r.pages, 2);
  EXPECT_TRUE(r.bmp.GetPixelRGB(7, 9) == rgb->GetPixelRGB(7, 9));

  // A write that fails part-way leaves the old file byte for byte.
  const std::string before = lxtest::FileContent(path);
  // The injection makes a write fail part-way. It is reset to 0 after each use so that later
  // writes succeed.
  LXSafeFileInjectWriteFailure(3);
  io.InsertToFileTIFF(path);
  LXSafeFileInjectWriteFailure(0);
  EXPECT_TRUE(io.Aborting());
  EXPECT_EQ(lxtest::FileContent(path), before);
  LXSafeFileInjectWriteFailure(1);
  io.SaveToFile(path);
  LXSafeFileInjectWriteFailure(0);
  EXPECT_TRUE(io.Aborting());
  EXPECT_EQ(lxtest::FileContent(path), before);

  // Stream insertion changes the stream only on success; stream headers wrap saves.
  TLXMemoryStream ms(std::vector<uint8_t>(before.begin(), before.end()));
  ms.SetPosition(0);
  io.InsertToStreamTIFF(ms);
  ASSERT_FALSE(io.Aborting());
  TLXMemoryStream back(ms.Bytes());
  EXPECT_EQ(TiffPageCount(back), 3);
  TLXMemoryStream hs;
  io.SetStreamHeaders(true);
  io.SaveToStream(hs, lxfTIFF);
  ASSERT_FALSE(io.Aborting());
  const std::vector<uint8_t> hb = hs.Bytes();
  // With stream headers on, the TIFF is preceded by a 12-byte header: "TIFF" in bytes 0..3, and in
  // bytes 8..11 the little-endian length of what follows.
  ASSERT_GT(hb.size(), 12u);
  EXPECT_EQ(std::string(hb.begin(), hb.begin() + 4), "TIFF");
  EXPECT_EQ(uint32_t(hb[8] | hb[9] << 8 | hb[10] << 16 | hb[11] << 24), hb.size() - 12);
  hs.SetPosition(0);
  TLXBitmap back2;
  TLumirexIO io2;
  io2.SetAttachedBitmap(&back2);
  io2.SetStreamHeaders(true);
  // Loading with headers on must skip that header and decode the same pixels.
  EXPECT_TRUE(io2.LoadFromStream(hs, lxfTIFF));
  EXPECT_TRUE(back2.GetPixelRGB(3, 4) == rgb->GetPixelRGB(3, 4));
}

TEST(TiffWriter, MetadataSurvivesTiffToTiff) {
  auto rgb = MakeRgb(20, 10, false);
  TIOParams p;
  p.SetXMP_Info("<x:xmpmeta xmlns:x='adobe:ns:meta/'>lumirex</x:xmpmeta>");
  p.IPTC_Info.Add(2, 120, "a caption", 9);
  // A 300-byte profile of all 7s has to come back byte for byte.
  std::vector<uint8_t> icc(300, 7);
  p.InputICCProfile().LoadFromBuffer(icc.data(), int64_t(icc.size()));
  p.ImagingAnnot = {1, 2, 3, 4, 5, 6};
  p.TiffPhotoshopResources = {'8', 'B', 'I', 'M', 0, 0};
  p.EXIF_HasEXIFData = true;
  p.EXIF_Make = "Maker";
  p.EXIF_Model = "Model 1";
  p.EXIF_ExposureTime = 0.004;
  p.EXIF_FNumber = 2.8;
  p.EXIF_ISOSpeedRatings[0] = 200;
  p.EXIF_DateTimeOriginal = "2020:01:02 03:04:05";
  p.EXIF_ExposureBiasValue = -0.5;
  p.EXIF_UserComment = "hello";
  p.EXIF_UserCommentCode = "ASCII";
  p.EXIF_GPSLatitudeRef = "N";
  p.EXIF_GPSLatitude[0] = 48;
  p.EXIF_GPSLatitude[1] = 51;
  p.EXIF_GPSLatitude[2] = 29.5;
  p.EXIF_XPTitle = "Titel \xC3\xA4";
  p.EXIF_InteropIndex = "R98";
  p.SetDpiX(150);
  p.SetDpiY(72);
  const std::string path = lxtest::TempDir() + "/meta.tif";
  ASSERT_TRUE(WriteFile(path, *rgb, p));
  Read r;
  ReadFile(path, r);
  ASSERT_FALSE(r.aborted);
  const TIOParams& q = r.params;
  EXPECT_EQ(q.XMP_Info(), p.XMP_Info());
  bool caption = false;
  for (int i = 0; i < q.IPTC_Info.Count(); ++i)
    caption |= q.IPTC_Info.Item(i).DataSet == 120 &&
               std::string(q.IPTC_Info.Item(i).Data.begin(), q.IPTC_Info.Item(i).Data.end()) == "a caption";
  EXPECT_TRUE(caption);
  // The const_cast is needed because HasInputICCProfile and InputICCProfile are called on a
  // non-const object.
  ASSERT_TRUE(const_cast<TIOParams&>(q).HasInputICCProfile());
  EXPECT_EQ(const_cast<TIOParams&>(q).InputICCProfile().Raw(), icc);
  EXPECT_EQ(q.ImagingAnnot, p.ImagingAnnot);
  EXPECT_EQ(q.TiffPhotoshopResources, p.TiffPhotoshopResources);
  EXPECT_EQ(q.EXIF_Make, "Maker");
  EXPECT_EQ(q.EXIF_Model, "Model 1");
  EXPECT_NEAR(q.EXIF_ExposureTime, 0.004, 1e-9);
  EXPECT_NEAR(q.EXIF_FNumber, 2.8, 1e-9);
  EXPECT_EQ(q.EXIF_ISOSpeedRatings[0], 200);
  EXPECT_EQ(q.EXIF_DateTimeOriginal, "2020:01:02 03:04:05");
  EXPECT_NEAR(q.EXIF_ExposureBiasValue, -0.5, 1e-9);
  EXPECT_EQ(q.EXIF_UserComment, "hello");
  EXPECT_EQ(q.EXIF_GPSLatitudeRef, "N");
  EXPECT_NEAR(q.EXIF_GPSLatitude[2], 29.5, 1e-9);
  EXPECT_EQ(q.EXIF_XPTitle, "Titel \xC3\xA4");
  EXPECT_EQ(q.EXIF_InteropIndex, "R98");
  EXPECT_EQ(q.DpiX(), 150);
  EXPECT_EQ(q.DpiY(), 72);
  std::string out;
  // libtiff knows every tag but the private ones it names as unknown.
  EXPECT_EQ(lxtest::Run("/usr/bin/tiffinfo '" + path + "' 2>&1 | grep -i 'warning\\|error' | grep -v 'Unknown field'", &out),
            1);
  EXPECT_EQ(out, "");
}

TEST(TiffWriter, StripsCompressedOnSeveralThreadsAreTheBytesOfOneThread) {
  ASSERT_TRUE(lxtest::RequireTool("/usr/bin/tiffinfo"));
  ASSERT_TRUE(lxtest::RequireTool("/usr/bin/convert"));
  // Pseudo-random pixels: each strip of 90 rows passes many LZW clear codes.
  const int w = 640, h = 1000;
  TLXBitmap b(w, h, lx24RGB);
  uint32_t x32 = 12345;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      // A linear congruential step keeps the data repeatable from the seed 12345. Its top byte is
      // taken as the noise.
      x32 = x32 * 1103515245u + 12345u;
      // The top half uses full bytes and the bottom half only 0..15, so the strips compress very
      // differently.
      const uint8_t n = uint8_t(x32 >> 24) & (y < h / 2 ? 0xFF : 0x0F);
      b.Pixels24(x, y) = TRGB{n, uint8_t(n + x), uint8_t(y)};
    }
  TLXLumirexGlobalSettings& g = LXGlobalSettings();
  const int64_t saved = g.ThreadingMinPixels;
  const std::string dir = lxtest::TempDir();
  for (int compression : {5, 8}) {
    SCOPED_TRACE(compression);
    std::string bytes[2];
    for (int threaded = 0; threaded < 2; ++threaded) {
      // A threshold of 1 pixel forces threading, and INT64_MAX turns it off. The saved value is
      // put back after both runs.
      g.ThreadingMinPixels = threaded ? 1 : INT64_MAX;
      TIOParams p;
      p.TiffCompression = uint8_t(compression);
      p.TiffStripCount = 11;
      const std::string path = dir + "/threads" + std::to_string(threaded) + ".tif";
      ASSERT_TRUE(WriteFile(path, b, p));
      bytes[threaded] = lxtest::FileContent(path);
    }
    g.ThreadingMinPixels = saved;
    // Threaded and single-threaded output must be identical byte for byte, for LZW (5) and
    // PackBits (8) alike.
    EXPECT_EQ(bytes[0], bytes[1]);
    const std::string path = dir + "/threads1.tif";
    Read r;
    ReadFile(path, r);
    ASSERT_FALSE(r.aborted);
    int bad = 0;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) bad += !(r.bmp.GetPixelRGB(x, y) == b.GetPixelRGB(x, y));
    EXPECT_EQ(bad, 0);
    // libtiff decodes every strip without complaint; ImageMagick gives the pixels.
    std::string out;
    // Stdout is discarded and only stderr is captured, so an empty output means tiffinfo reported
    // nothing while decoding the strips.
    EXPECT_EQ(lxtest::Run("/usr/bin/tiffinfo -D '" + path + "' 2>&1 >/dev/null", &out), 0);
    EXPECT_EQ(out, "");
    const std::string ppm = dir + "/threads.ppm";
    // Writes a binary PPM of the source: header first, then RGB bytes appended row by row.
    std::ofstream(ppm, std::ios::binary) << "P6\n" << w << " " << h << "\n255\n";
    {
      std::ofstream f(ppm, std::ios::binary | std::ios::app);
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
          const TRGB c = b.GetPixelRGB(x, y);
          f.put(char(c.r)).put(char(c.g)).put(char(c.b));
        }
    }
    // `compare -metric AE` prints the number of differing pixels on stderr, which 2>&1 captures.
    // "0" means identical.
    EXPECT_EQ(lxtest::Run("/usr/bin/compare -metric AE '" + path + "' '" + ppm + "' null: 2>&1", &out), 0) << out;
    EXPECT_EQ(out, "0");
  }
}

TEST(TiffWriter, CieLabPagesReadBackInOurReaderAndThePeers) {
  ASSERT_TRUE(lxtest::RequireTool("/usr/bin/tiffinfo"));
  ASSERT_TRUE(lxtest::RequireTool("/usr/bin/convert"));
  const int w = 48, h = 32;
  TLXBitmap b(w, h, lx24RGB);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) b.Pixels24(x, y) = TRGB{uint8_t(x * 255 / (w - 1)), uint8_t(y * 8), uint8_t((x * y) & 0xFF)};
  // The Lab bytes the file must hold (L * 2.55, signed a, signed b).
  std::vector<uint8_t> lab(size_t(w) * h * 3);
  // The expected file bytes come from LXRgbToLabRow: L scaled to 0..255, then a and b as signed
  // bytes.
  for (int y = 0; y < h; ++y) LXRgbToLabRow(b.Scanline(y), 3, lab.data() + size_t(y) * w * 3, w);
  const std::string dir = lxtest::TempDir();
  for (int compression : {0, 5, 8, 10}) {
    SCOPED_TRACE(compression);
    TIOParams p;
    p.TiffCompression = uint8_t(compression);
    // Photometric 7 asks for a CIELab page. The writer must keep 3 samples of 8 bits for every
    // compression tried.
    p.TiffPhotometric = 7;
    const std::string path = dir + "/lab" + std::to_string(compression) + ".tif";
    ASSERT_TRUE(WriteFile(path, b, p));
    EXPECT_EQ(p.TiffPhotometric, 7);
    EXPECT_EQ(p.SamplesPerPixel, 3);
    EXPECT_EQ(p.BitsPerSample, 8);
    // Our reader: the colours of the 8-bit Lab round trip.
    Read r;
    ReadFile(path, r);
    ASSERT_FALSE(r.aborted);
    EXPECT_EQ(r.params.TiffPhotometric, 7);
    int worst = 0;
    std::vector<uint8_t> back(size_t(w) * 3);
    for (int y = 0; y < h; ++y) {
      // The expected RGB is what the stored Lab bytes convert back to, not the source, so only a
      // rounding difference of 1 is allowed.
      LXLabToRgbRow(lab.data() + size_t(y) * w * 3, back.data(), 3, w);
      for (int i = 0; i < w * 3; ++i) worst = std::max(worst, std::abs(back[size_t(i)] - r.bmp.Scanline(y)[i]));
    }
    EXPECT_LE(worst, 1);
    std::string out;
    EXPECT_EQ(lxtest::Run("/usr/bin/tiffinfo -D '" + path + "' 2>&1 >/dev/null", &out), 0);
    EXPECT_EQ(out, "");
    // Pillow gives the Lab samples as stored.
    ASSERT_EQ(lxtest::Run("/usr/bin/python3 -c \"import sys; from PIL import Image; im = Image.open(sys.argv[1]); "
                          "sys.stdout.write(im.mode + ' ' + im.tobytes().hex())\" '" + path + "'", &out), 0);
    std::string expect = "LAB ";
    for (uint8_t v : lab) {
      static const char* hex = "0123456789abcdef";
      expect += hex[v >> 4];
      expect += hex[v & 15];
    }
    EXPECT_EQ(out, expect);
    // ImageMagick reads it as Lab: L as stored, a and b around the middle of the range.
    ASSERT_EQ(lxtest::Run("/usr/bin/convert '" + path + "' -set colorspace sRGB -depth 8 rgb:- | od -An -v -tu1", &out), 0);
    std::istringstream vals(out);
    int v, i = 0, far = 0;
    while (vals >> v) {
      // L is compared as stored. The a and b bytes are read as signed and shifted to 127 + value;
      // for example, a stored 0xF6 (-10) is expected as 117.
      const int want = i % 3 == 0 ? lab[size_t(i)] : 127 + int8_t(lab[size_t(i)]);
      far += std::abs(v - want) > 1;
      ++i;
    }
    EXPECT_EQ(i, w * h * 3);
    EXPECT_EQ(far, 0);
  }
  // A page that needs its alpha stays RGB with the alpha sample.
  auto rgba = MakeRgb(20, 10, true);
  TIOParams p;
  p.TiffPhotometric = 7;
  ASSERT_TRUE(WriteFile(dir + "/lab_alpha.tif", *rgba, p));
  // A picture with real alpha cannot be written as Lab; the writer switches back to RGB (2).
  EXPECT_EQ(p.TiffPhotometric, 2);
}

TEST(TiffWriter, RationalsAndPackBits) {
  uint32_t n, d;
  // 2.8 must come out as a ratio whose quotient is exactly the double 2.8.
  TiffRational(2.8, false, n, d);
  EXPECT_EQ(double(n) / d, 2.8);
  TiffRational(1.0 / 3, false, n, d);
  EXPECT_EQ(n, 1u);
  EXPECT_EQ(d, 3u);
  // With the signed flag, -0.5 gives a numerator of -1 held in the unsigned field, over 2.
  TiffRational(-0.5, true, n, d);
  EXPECT_EQ(int32_t(n), -1);
  EXPECT_EQ(d, 2u);
  // Runs of 4 or more become runs, shorter repeats stay literal.
  const uint8_t row[] = {1, 1, 1, 2, 3, 3, 3, 3, 3, 4};
  std::vector<uint8_t> out;
  TiffPackBits(row, sizeof row, out);
  // Runs of three 1s stay literal. The first literal block carries header 3 (four bytes follow: 1,
  // 1, 1, 2). The five 3s become a run with header 1 - 5 = -4, then 3. The final 4 is a one-byte
  // literal with header 0.
  EXPECT_EQ(out, (std::vector<uint8_t>{3, 1, 1, 1, 2, uint8_t(-4), 3, 0, 4}));
}

namespace {

/// An EXIF block ("Exif\0\0" and a little-endian TIFF) whose EXIF directory
/// holds only the maker note; the note lies at notePos of the TIFF.
std::vector<uint8_t> ExifWithNote(const std::vector<uint8_t>& note) {
  // A little-endian TIFF header with the first IFD at offset 8. All offsets below count from this
  // header, so callers pass the block 6 bytes in, past "Exif\0\0".
  std::vector<uint8_t> t = {'I', 'I', 42, 0, 8, 0, 0, 0};
  const auto u16 = [&](uint32_t v) { t.push_back(uint8_t(v)); t.push_back(uint8_t(v >> 8)); };
  const auto u32 = [&](uint32_t v) { for (int i = 0; i < 4; ++i) t.push_back(uint8_t(v >> (8 * i))); };
  // IFD0 at 8: one entry, the EXIF pointer to 26.
  u16(1);
  // IFD0 holds one entry: tag 34665, type LONG (4), count 1, pointing at 26. That is 8 + 2 + 12 +
  // 4 bytes, the end of IFD0.
  u16(34665); u16(4); u32(1); u32(26);
  u32(0);
  // EXIF IFD at 26: the note at 44.
  u16(1);
  // The EXIF IFD holds one entry: tag 37500 (maker note), type UNDEFINED (7), with the note's
  // length. The note sits at 26 + 18 = 44, right after this IFD.
  u16(37500); u16(7); u32(uint32_t(note.size())); u32(44);
  u32(0);
  t.insert(t.end(), note.begin(), note.end());
  std::vector<uint8_t> out = {'E', 'x', 'i', 'f', 0, 0};
  out.insert(out.end(), t.begin(), t.end());
  return out;
}

/// A "Nikon" note with its own big-endian TIFF header: two entries, one
/// of them an out-of-line ASCII text of 12 bytes.
std::vector<uint8_t> NikonNote(size_t extra = 0) {
  // A 10-byte signature prefix, then a big-endian TIFF header at note offset 10 with its IFD at 8
  // relative to that header.
  std::vector<uint8_t> n = {'N', 'i', 'k', 'o', 'n', 0, 2, 0x10, 0, 0, 'M', 'M', 0, 42, 0, 0, 0, 8};
  const auto u16 = [&](uint32_t v) { n.push_back(uint8_t(v >> 8)); n.push_back(uint8_t(v)); };
  const auto u32 = [&](uint32_t v) { for (int i = 3; i >= 0; --i) n.push_back(uint8_t(v >> (8 * i))); };
  u16(2);
  // The first entry's 4 bytes fit inline in the value field.
  u16(1); u16(7); u32(4); n.insert(n.end(), {0, 2, 1, 0});
  // The ASCII text lies at 8 + 2 + 24 + 4 = 38 from the inner header, right after the two-entry
  // IFD and its next link. In the note that is 10 + 38 = 48.
  u16(4); u16(2); u32(uint32_t(12 + extra)); u32(8 + 2 + 24 + 4);  // from the note's header
  u32(0);
  // "FINE NORMAL" is 11 characters plus the terminating zero, which gives the count of 12.
  const char text[] = "FINE NORMAL";
  n.insert(n.end(), text, text + 12);
  // `extra` pads the text with 'x' bytes that the entry's count includes, so the note can be made
  // as large as a test needs.
  n.resize(n.size() + extra, 'x');
  return n;
}

}  // namespace

TEST(TiffMakerNote, NikonNoteKeepsItsOwnHeaderAndOffsetsAfterTheMove) {
  const std::vector<uint8_t> block = ExifWithNote(NikonNote());
  TIOParams p;
  ASSERT_TRUE(ReadExifBlock(block.data() + 6, block.size() - 6, p, false));
  const TLXTagsHandler& h = p.EXIF_MakerNoteHandler;
  ASSERT_TRUE(h.Parsed());
  EXPECT_EQ(h.Info().HeaderKind, 1);
  ASSERT_EQ(h.Entries().size(), 2u);
  // The last byte dropped here is the text's terminating zero.
  EXPECT_EQ(std::string(h.Entries()[1].Data.begin(), h.Entries()[1].Data.end() - 1), "FINE NORMAL");

  // Written elsewhere (with more tags before it), read back: same values.
  p.EXIF_Make = "NIKON CORPORATION";
  p.EXIF_Model = "a much longer model name that moves the note";
  p.EXIF_DateTimeOriginal = "2021:05:06 07:08:09";
  const std::vector<uint8_t> again = BuildExifBlock(p);
  ASSERT_FALSE(again.empty());
  TIOParams q;
  ASSERT_TRUE(ReadExifBlock(again.data() + 6, again.size() - 6, q, false));
  ASSERT_TRUE(q.EXIF_MakerNoteHandler.Parsed());
  ASSERT_EQ(q.EXIF_MakerNoteHandler.Entries().size(), 2u);
  EXPECT_EQ(q.EXIF_MakerNoteHandler.Entries()[1].Data, h.Entries()[1].Data);
  // The note starts with the signature and its own header, offsets from it.
  const std::vector<uint8_t>& raw = q.EXIF_MakerNoteHandler.Raw();
  ASSERT_GT(raw.size(), 18u);
  // The rebuilt note still starts with the 10-byte signature and its own "MM" header.
  EXPECT_EQ(std::memcmp(raw.data(), "Nikon\0\x02\x10\0\0MM", 12), 0);
  // The note sits at a different position in the new block than in the old one, yet it still
  // parses. So its internal offsets count from its own header, not from the block.
  EXPECT_NE(std::search(again.begin(), again.end(), raw.begin(), raw.end()) - again.begin(),
            std::search(block.begin(), block.end(), raw.begin(), raw.begin() + 10) - block.begin());
}

TEST(TiffMakerNote, OversizedNoteModeZeroAndUnparsableNotes) {
  TLXLumirexGlobalSettings& g = LXGlobalSettings();
  // MakerNoteMode is global and is put back at the end.
  const int saved = g.MakerNoteMode;
  // A rebuilt note over 65000 bytes leaves an entry of count 0.
  {
    // 65000 padding bytes make the rebuilt note exceed 65000 bytes.
    const std::vector<uint8_t> block = ExifWithNote(NikonNote(65000));
    TIOParams p;
    ASSERT_TRUE(ReadExifBlock(block.data() + 6, block.size() - 6, p, false));
    ASSERT_TRUE(p.EXIF_MakerNoteHandler.Parsed());
    const std::vector<uint8_t> again = BuildExifBlock(p);
    TLXMemoryStream s(again.data() + 6, int64_t(again.size() - 6));
    TLXTiffHeader h;
    ASSERT_TRUE(ReadTiffHeader(s, 0, h));
    TLXIfdReader ifd0, exif;
    ifd0.LoadChain(s, 0, h, h.FirstIfd, 0);
    // Reads IFD0's tag 34665, the EXIF IFD offset, then loads that directory on its own.
    ASSERT_TRUE(exif.LoadAt(s, 0, h, uint64_t(ifd0.Integer(34665, 0, 0))));
    ASSERT_TRUE(exif.Has(37500));
    EXPECT_EQ(exif.Count(37500), 0u);
  }
  // Mode 0: no note is read, so none is written.
  {
    g.MakerNoteMode = 0;
    const std::vector<uint8_t> block = ExifWithNote(NikonNote());
    TIOParams p;
    ASSERT_TRUE(ReadExifBlock(block.data() + 6, block.size() - 6, p, false));
    EXPECT_TRUE(p.EXIF_MakerNote.empty());
    const std::vector<uint8_t> again = BuildExifBlock(p);
    const char sig[] = "Nikon";
    EXPECT_EQ(std::search(again.begin(), again.end(), sig, sig + 5), again.end());
  }
  // A note that is no directory: dropped in mode 1, kept unchanged in mode 2.
  const std::vector<uint8_t> junk = {'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H', 'I', 'J'};
  for (int mode : {1, 2}) {
    g.MakerNoteMode = mode;
    const std::vector<uint8_t> block = ExifWithNote(junk);
    TIOParams p;
    ASSERT_TRUE(ReadExifBlock(block.data() + 6, block.size() - 6, p, false));
    const std::vector<uint8_t> again = BuildExifBlock(p);
    const bool kept = std::search(again.begin(), again.end(), junk.begin(), junk.end()) != again.end();
    // Mode 1 drops the note and mode 2 copies it through; the check looks for the exact junk
    // bytes.
    EXPECT_EQ(kept, mode == 2) << mode;
  }
  g.MakerNoteMode = saved;
}

TEST(TiffExif, JpegToJpegKeepsTagsAndMakerNotesForExiftoolAndExiv2) {
  ASSERT_TRUE(lxtest::RequireTool("/usr/bin/exiftool"));
  ASSERT_TRUE(lxtest::RequireTool("/usr/bin/exiv2"));
  const std::string src = lxtest::Corpus("pillow/jpeg/flower.jpg");
  const std::string dir = lxtest::TempDir();
  const std::string out = dir + "/flower-again.jpg", turned = dir + "/turned.jpg";
  TLXBitmap b;
  TLumirexIO io;
  io.SetAttachedBitmap(&b);
  ASSERT_TRUE(io.LoadFromFile(src));
  io.SaveToFile(out);
  ASSERT_FALSE(io.Aborting());
  // The same EXIF and maker-note tags and values (an empty comment and the
  // fields the parameters do not hold aside); a thumbnail is there again.
  const std::string tags =
      "/usr/bin/exiftool -a -s -G1 -n -EXIF:all -MakerNotes:all -x ThumbnailImage -x ThumbnailOffset "
      "-x ThumbnailLength -x Compression -x XResolution -x YResolution -x ResolutionUnit -x ExifVersion "
      "-x FlashpixVersion -x YCbCrPositioning -x InteropVersion -x InteropIndex -x CustomRendered -x UserComment "
      "-x RelatedImageWidth -x RelatedImageHeight '";
  std::string a, c;
  lxtest::Run(tags + src + "' | grep -v 'IFD1' | sort", &a);
  lxtest::Run(tags + out + "' | grep -v 'IFD1' | sort", &c);
  EXPECT_EQ(a, c);
  std::string th;
  lxtest::Run("/usr/bin/exiftool -s -s -s -IFD1:Compression -IFD1:ThumbnailLength '" + out + "'", &th);
  // `rfind(s, 0) == 0` tests that the output starts with "JPEG (old-style)", meaning the thumbnail
  // was written again.
  EXPECT_EQ(th.rfind("JPEG (old-style)\n", 0), 0u) << th;
  std::string v;
  lxtest::Run("/usr/bin/exiftool -validate -warning -a '" + out + "'", &v);
  EXPECT_NE(v.find("Validate                        : OK"), std::string::npos) << v;
  std::string e;
  // Stdout is discarded, so `e` holds only exiv2's complaints.
  EXPECT_EQ(lxtest::Run("/usr/bin/exiv2 -pa '" + out + "' 2>&1 >/dev/null", &e), 0);
  EXPECT_EQ(e, "");

  // Turned upright and given a new resolution: the block says so.
  TLXBitmap t;
  TLumirexIO io2;
  io2.SetAttachedBitmap(&t);
  // With orientation adjusted on load, the saved file must say Orientation 1 and carry the new
  // resolution.
  io2.Params().SetAdjustOrientation(true);
  ASSERT_TRUE(io2.LoadFromFile(lxtest::Corpus("exif-orientation/Landscape_6.jpg")));
  io2.Params().SetDpiX(123);
  io2.Params().SetDpiY(45);
  io2.SaveToFile(turned);
  ASSERT_FALSE(io2.Aborting());
  std::string o;
  lxtest::Run("/usr/bin/exiftool -s -s -s -n -IFD0:Orientation -IFD0:XResolution -IFD0:YResolution '" + turned + "'",
              &o);
  EXPECT_EQ(o, "1\n123\n45\n");
}

TEST(TiffWriter, CorpusPagesWrittenAgainReadBackTheSame) {
  // Read → write (compression cycling through the lossless ones) → read:
  // the same pixels, for every page our reader takes.
  InstallTiffLzwHooks();
  std::vector<std::string> files = lxtest::ListFiles(lxtest::Corpus("libtiff-pics"), ".tif");
  for (const std::string& f : lxtest::ListFiles(lxtest::Corpus("pillow/tiff"), ".tif")) files.push_back(f);
  static const uint8_t kLossless[] = {0, 5, 8, 9, 10};
  int written = 0, n = 0;
  for (const std::string& f : files) {
    Read r;
    ReadFile(f, r);
    // Pages that fail to read, are empty or have over 1 << 22 = 4194304 pixels are skipped, and
    // they do not advance `n`.
    if (r.aborted || r.bmp.IsEmpty() || int64_t(r.bmp.Width()) * r.bmp.Height() > (1 << 22)) continue;
    const TLXPixelFormat fmt = r.bmp.PixelFormat();
    TIOParams& p = r.params;
    // `n` advances once per page taken, so the codes cycle 0, 5, 8, 9, 10.
    p.TiffCompression = kLossless[n++ % 5];
    // Since `n` has already been incremented, every third page taken that is bilevel is written
    // with CCITT (4) instead.
    if (fmt == lx1g && n % 3 == 0) p.TiffCompression = 4;
    TLXMemoryStream out;
    bool abort = false;
    TLXProgressRecord pr = TLXProgressRecord::Silent(abort);
    const int pages = WriteTiffStream(out, false, &r.bmp, pr, p);
    // A write either fails with abort or gives pages, never one without the other.
    ASSERT_EQ(pages > 0, !abort) << f;
    if (!pages) continue;
    ++written;
    // Paletted pages of more than 256 colours and ink (CMYK) pages are not exact.
    if (p.TiffPhotometric == 3 && fmt == lx24RGB) continue;
    if (p.TiffPhotometric == 5 || fmt == lxCMYK) continue;
    out.SetPosition(0);
    Read back;
    TLXTiffReadOptions o;
    TLXProgressRecord pr2 = TLXProgressRecord::Silent(back.aborted);
    ReadTiffStream(&back.bmp, out, &back.pages, o, &back.mask, pr2, back.params);
    if (back.mask && !back.bmp.IsEmpty()) back.bmp.AlphaFromMask(back.mask.get());
    ASSERT_FALSE(back.aborted) << f;
    ASSERT_EQ(back.bmp.Width(), r.bmp.Width()) << f;
    int bad = 0;
    // Lab pages are compared with the source sent through the same 8-bit Lab round trip, allowing
    // a difference of 1.
    if (p.TiffPhotometric == 7) {
      // Lab pages stay Lab: the colours of the 8-bit Lab round trip.
      std::vector<uint8_t> lab(size_t(r.bmp.Width()) * 3), rgb(lab.size());
      for (int y = 0; y < r.bmp.Height(); ++y) {
        LXRgbToLabRow(r.bmp.Scanline(y), 3, lab.data(), r.bmp.Width());
        LXLabToRgbRow(lab.data(), rgb.data(), 3, r.bmp.Width());
        for (size_t i = 0; i < rgb.size(); ++i) bad += std::abs(rgb[i] - back.bmp.Scanline(y)[i]) > 1;
      }
      EXPECT_EQ(bad, 0) << f << " compression " << int(p.TiffCompression);
      continue;
    }
    for (int y = 0; y < r.bmp.Height(); ++y)
      for (int x = 0; x < r.bmp.Width(); ++x) bad += !(r.bmp.GetPixelRGB(x, y) == back.bmp.GetPixelRGB(x, y));
    EXPECT_EQ(bad, 0) << f << " compression " << int(p.TiffCompression);
  }
  // More than 20 corpus pages must have been written, so the loop cannot pass by skipping nearly
  // everything.
  EXPECT_GT(written, 20);
}

namespace {

/// A photo-like picture: smooth gradients and a few edges, what JPEG is for.
std::unique_ptr<TLXBitmap> MakePhoto(int w, int h) {
  auto b = std::make_unique<TLXBitmap>(w, h, lx24RGB);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      // A disc of radius h / 3 around the centre, flat in colour against gradients, gives the
      // edges.
      const bool disc = (x - w / 2) * (x - w / 2) + (y - h / 2) * (y - h / 2) < h * h / 9;
      b->Pixels24(x, y) = TRGB{uint8_t(disc ? 220 : x * 255 / w), uint8_t(y * 255 / h), uint8_t(disc ? 40 : 128)};
    }
  return b;
}

// Returns 0 for unequal sizes or empty input, so any PSNR threshold fails, and 99 for identical
// data. A mean squared error of 100 gives 10 * log10(65025 / 100) ≈ 28.1, just above the 28 dB
// used below.
double Psnr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  if (a.size() != b.size() || a.empty()) return 0;
  double se = 0;
  for (size_t i = 0; i < a.size(); ++i) se += double(int(a[i]) - int(b[i])) * (int(a[i]) - int(b[i]));
  return se == 0 ? 99 : 10 * std::log10(255.0 * 255.0 * double(a.size()) / se);
}

/// R,G,B bytes of a picture (ink amounts for CMYK).
std::vector<uint8_t> Samples(TLXBitmap& b) {
  std::vector<uint8_t> out;
  for (int y = 0; y < b.Height(); ++y)
    for (int x = 0; x < b.Width(); ++x) {
      if (b.PixelFormat() == lxCMYK) {
        for (int c = 0; c < 4; ++c) out.push_back(uint8_t(255 - b.Pixels32(x, y)[c]));
        continue;
      }
      const TRGB c = b.GetPixelRGB(x, y);
      out.insert(out.end(), {c.r, c.g, c.b});
    }
  return out;
}

}  // namespace

TEST(TiffWriter, JpegPagesAreWrittenAsLibtiffWritesThemAndOpenEverywhere) {
  ASSERT_TRUE(lxtest::RequireTool("/usr/bin/tiffinfo"));
  ASSERT_TRUE(lxtest::RequireTool("/usr/bin/tiff2rgba"));
  ASSERT_TRUE(lxtest::RequireTool("/usr/bin/convert"));
  struct Case {
    const char* name;
    TLXPixelFormat fmt;
    int compression, colorSpace, strips;
    int photometric, spp;
    // Zero in both means the page must carry no tag 530.
    int subH, subV;  ///< YCbCrSubsampling (0: no tag)
    // The value given to JpegSubsampling. The cases pair it with the YCbCrSubsampling the file
    // must then show: the default gives 2x2, 0 gives 2x1 and 2 gives 1x1.
    int jpegSubsampling = 1;
  };
  // The old_style_asked case requests compression 6 and must still be written as 7. The grey_asked
  // case writes the colour photo with JPEG colour space 1 and expects a one-sample grey page.
  const Case cases[] = {
      {"ycbcr", lx24RGB, 7, 2, 0, 6, 3, 2, 2},
      {"ycbcr_strips", lx24RGB, 7, 2, 3, 6, 3, 2, 2},
      {"ycbcr_2x1", lx24RGB, 7, 2, 3, 6, 3, 2, 1, 0},
      {"ycbcr_1x1", lx24RGB, 7, 2, 0, 6, 3, 1, 1, 2},
      {"old_style_asked", lx24RGB, 6, 2, 0, 6, 3, 2, 2},
      {"rgb", lx24RGB, 7, 0, 2, 2, 3, 0, 0},
      {"grey", lx8g, 7, 2, 2, 1, 1, 0, 0},
      {"grey_asked", lx24RGB, 7, 1, 0, 1, 1, 0, 0},
      {"cmyk", lxCMYK, 7, 2, 0, 5, 4, 0, 0},
  };
  const int W = 75, H = 61;
  const std::string dir = lxtest::TempDir();
  std::string cmd = "/usr/bin/python3 " + std::string(LUMIREX_SOURCE_DIR) + "/tests/io/peer_check.py";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto src = MakePhoto(W, H);
    // For grey and CMYK cases the source is converted, and the converted picture is both written
    // and expected.
    if (c.fmt != lx24RGB) src->SetPixelFormat(c.fmt);
    if (c.colorSpace == 1) {
      // What the page must show: the picture in grey.
      src->SetPixelFormat(lx8g);
    }
    auto photo = MakePhoto(W, H);
    // For colour space 1 the colour photo is written, while `src`, now grey, is what the page must
    // show.
    TLXBitmap& written = c.colorSpace == 1 ? *photo : *src;
    TIOParams p;
    p.TiffCompression = uint8_t(c.compression);
    p.TiffJpegColorSpace = uint8_t(c.colorSpace);
    p.TiffStripCount = c.strips;
    p.JpegSubsampling = uint8_t(c.jpegSubsampling);
    const std::string path = dir + "/jpeg_" + c.name + ".tif";
    ASSERT_TRUE(WriteFile(path, written, p));
    EXPECT_EQ(p.TiffCompression, 7);
    EXPECT_EQ(p.TiffPhotometric, c.photometric);
    EXPECT_EQ(p.SamplesPerPixel, c.spp);

    TLXFileStream f(path, TLXFileStream::OpenRead);
    TLXTiffHeader h;
    ASSERT_TRUE(ReadTiffHeader(f, 0, h));
    TLXIfdReader ifd;
    ifd.LoadChain(f, 0, h, h.FirstIfd, 0);
    EXPECT_EQ(ifd.Integer(259), 7);
    EXPECT_EQ(ifd.Integer(262), c.photometric);
    EXPECT_EQ(ifd.Integer(277), c.spp);
    // Strips of whole MCU rows, and one table block for all of them.
    const int64_t rps = ifd.Integer(278);
    // A strip must hold whole MCU rows: 16 rows with vertical subsampling 2, otherwise 8.
    EXPECT_EQ(rps % (c.subV == 2 ? 16 : 8), 0) << rps;
    if (c.strips > 1) {
      EXPECT_GT(ifd.Count(273), 1u);
    }
    // Tag 347 holds the JPEG tables shared by all strips.
    ASSERT_NE(ifd.Find(347), nullptr);
    if (c.subH) {
      EXPECT_EQ(ifd.Integer(530, 0), c.subH);
      EXPECT_EQ(ifd.Integer(530, 1), c.subV);
      ASSERT_NE(ifd.Find(532), nullptr);
      // ReferenceBlackWhite (532) has six values, and the third (Cb's black) is 128.
      EXPECT_EQ(ifd.Count(532), 6u);
      EXPECT_EQ(ifd.Float(532, 2, 0), 128);
    } else {
      EXPECT_EQ(ifd.Find(530), nullptr);
    }

    // Our reader: the picture within the loss of JPEG.
    Read r;
    // The native pixel format keeps CMYK pages CMYK, so Samples compares ink amounts.
    r.params.IsNativePixelFormat = true;
    ReadFile(path, r);
    ASSERT_FALSE(r.aborted) << c.name;
    ASSERT_EQ(r.bmp.Width(), W);
    ASSERT_EQ(r.bmp.Height(), H);
    const std::vector<uint8_t> exp = Samples(*src);
    if (c.fmt == lxCMYK) {
      ASSERT_EQ(r.bmp.PixelFormat(), lxCMYK);
    }
    EXPECT_GT(Psnr(Samples(r.bmp), exp), 28.0);

    const std::string expPath = dir + "/jpeg_" + c.name + ".raw";
    std::ofstream(expPath, std::ios::binary).write(reinterpret_cast<const char*>(exp.data()), long(exp.size()));
    // The trailing 28 is the PSNR the peer script must reach for each file.
    cmd += " '" + path + "' " + (c.fmt == lxCMYK ? "cmyk" : "rgb") + " '" + expPath + "' 28";
  }
  std::string out;
  ASSERT_EQ(lxtest::Run(cmd, &out), 0) << out;
  lxtest::ExpectPeerChecksOk(out, std::size(cases));
}

TEST(TiffWriter, PositionsAndResolutionAreKeptAndNeverMadeUp) {
  const std::string path = lxtest::TempDir() + "/positions.tif";
  TLXBitmap b(20, 10, lx24RGB);
  // No resolution in the parameters: none in the file.
  {
    TIOParams p;
    // With both resolutions 0, no XResolution (282), YResolution (283) or ResolutionUnit (296) may
    // appear.
    p.SetDpiX(0);
    p.SetDpiY(0);
    ASSERT_TRUE(WriteFile(path, b, p));
    TLXFileStream f(path, TLXFileStream::OpenRead);
    TLXTiffHeader h;
    ASSERT_TRUE(ReadTiffHeader(f, 0, h));
    TLXIfdReader ifd;
    ifd.LoadChain(f, 0, h, h.FirstIfd, 0);
    EXPECT_EQ(ifd.Find(282), nullptr);
    EXPECT_EQ(ifd.Find(283), nullptr);
    EXPECT_EQ(ifd.Find(296), nullptr);
  }
  // Positions are inches in the file and in the parameters; a fraction
  // survives load, save and load; the resolution stays as it was.
  TIOParams p;
  p.SetDpiX(150);
  p.SetDpiY(75);
  p.TiffXPos = 0.5;
  p.TiffYPos = 2.25;
  ASSERT_TRUE(WriteFile(path, b, p));
  {
    TLXFileStream f(path, TLXFileStream::OpenRead);
    TLXTiffHeader h;
    ASSERT_TRUE(ReadTiffHeader(f, 0, h));
    TLXIfdReader ifd;
    ifd.LoadChain(f, 0, h, h.FirstIfd, 0);
    // XPosition (286) and YPosition (287) are stored in inches, like the parameters.
    EXPECT_DOUBLE_EQ(ifd.Float(286, 0, 0), 0.5);
    EXPECT_DOUBLE_EQ(ifd.Float(287, 0, 0), 2.25);
    EXPECT_DOUBLE_EQ(ifd.Float(282, 0, 0), 150);
  }
  Read r1;
  ReadFile(path, r1);
  ASSERT_FALSE(r1.aborted);
  EXPECT_DOUBLE_EQ(r1.params.TiffXPos, 0.5);
  EXPECT_DOUBLE_EQ(r1.params.TiffYPos, 2.25);
  const std::string again = lxtest::TempDir() + "/positions2.tif";
  // Writing the read parameters back checks that a fraction survives a second load and save.
  ASSERT_TRUE(WriteFile(again, r1.bmp, r1.params));
  Read r2;
  ReadFile(again, r2);
  ASSERT_FALSE(r2.aborted);
  EXPECT_DOUBLE_EQ(r2.params.TiffXPos, 0.5);
  EXPECT_DOUBLE_EQ(r2.params.TiffYPos, 2.25);
  EXPECT_EQ(r2.params.DpiX(), 150);
  EXPECT_EQ(r2.params.DpiY(), 75);
  // ImageMagick reads the same position: 0.5 inch at 150 dpi is 75 pixels,
  // 2.25 inches at 75 dpi 168.75.
  std::string out;
  ASSERT_EQ(lxtest::Run("/usr/bin/identify -format '%X %Y' '" + again + "'", &out), 0) << out;
  // 0.5 inch at 150 dpi is 75 pixels, and 2.25 inches at 75 dpi is 168.75, which ImageMagick
  // prints as +169.
  EXPECT_EQ(out, "+75 +169") << out;
}

TEST(TiffWriter, TallJpegPagesAreCutIntoStripsADatastreamCanHold) {
  // A datastream holds at most 65500 rows; a one-pixel-wide page of 70000.
  TLXBitmap b(1, 70000, lx8g);
  // The grey level rises by one every 300 rows, so row 69999 should read about 233. A tolerance of
  // 3 allows for JPEG loss.
  for (int y = 0; y < b.Height(); ++y) b.Pixels8(0, y) = uint8_t(y / 300);
  TIOParams p;
  p.TiffCompression = 7;
  const std::string path = lxtest::TempDir() + "/tall_jpeg.tif";
  std::string why;
  ASSERT_TRUE(WriteFile(path, b, p, false, &why)) << why;
  Read r;
  ReadFile(path, r);
  ASSERT_FALSE(r.aborted);
  ASSERT_EQ(r.bmp.Height(), 70000);
  EXPECT_NEAR(r.bmp.GetPixelRGB(0, 69999).r, 69999 / 300, 3);
}
