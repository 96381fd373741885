// PNG reader: the whole PngSuite against netpbm's decode, the native
// route, parameters and broken input.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <memory>

#include "codecs/png/png_codec.h"
#include "codecs/png/png_glue.h"
#include "core/stream.h"
#include "image/bitmap.h"
#include "io/codec_args.h"
#include "io/params.h"
#include "support/test_support.h"

using namespace lx;
using lxtest::Corpus;

namespace {

// Holds what one decode produces: the picture, the parameters the reader fills in, and the abort
// flag that the silent progress record sets when reading fails. The tests use that flag, not a
// return value, as the failure signal.
struct TLoad {
  TLXBitmap bmp;
  TIOParams params;
  bool abort = false;
};

// Wraps the bytes in a memory stream and runs ReadPngStream. IsNativePixelFormat is set before the
// read so the reader can honour it. With infoOnly set, only the header parameters are wanted; the
// Parameters test expects an empty bitmap then.
std::unique_ptr<TLoad> LoadBytes(const std::vector<uint8_t>& d, bool native = false, bool infoOnly = false) {
  auto r = std::make_unique<TLoad>();
  r->params.IsNativePixelFormat = native;
  TLXMemoryStream s(d.data(), int64_t(d.size()));
  TLXProgressRecord pr = TLXProgressRecord::Silent(r->abort);
  ReadPngStream(s, &r->bmp, r->params, infoOnly, pr);
  return r;
}

// Reads the whole file into memory first, so every file load goes through the same byte path.
// infoOnly is always false here.
std::unique_ptr<TLoad> LoadFile(const std::string& path, bool native = false) {
  return LoadBytes(ReadWholeFile(path), native);
}

// Pillow's decode of every file of a folder as 8-bit RGBA PAM files in a
// temporary folder (16-bit grey: the high byte; tRNS as alpha).
std::string PillowReferences(const std::string& folder) {
  // The reference folder is fixed, so each run overwrites the PAM files of the previous one.
  const std::string out = lxtest::TempDir() + "/pngsuite-ref";
  // Skips the broken 'x' files, which Pillow cannot open. 16-bit grey modes are reduced to their
  // high byte, and the tRNS value is compared at full 16 bits before the shift. Every other mode
  // goes through Pillow's RGBA conversion. Each output is a 4-channel, 8-bit PAM, so the test can
  // index samples in steps of 4.
  const std::string script =
      "import sys, os\n"
      "from PIL import Image\n"
      "src, dst = sys.argv[1], sys.argv[2]\n"
      "os.makedirs(dst, exist_ok=True)\n"
      "for n in sorted(os.listdir(src)):\n"
      "    if not n.endswith('.png') or n.startswith('x'): continue\n"
      "    im = Image.open(os.path.join(src, n)); im.load()\n"
      "    if im.mode in ('I', 'I;16', 'I;16B'):\n"
      "        t = im.info.get('transparency')\n"
      "        px = bytearray()\n"
      "        for v in im.getdata():\n"
      "            g = v >> 8; px += bytes((g, g, g, 0 if t is not None and v == t else 255))\n"
      "    else:\n"
      "        px = im.convert('RGBA').tobytes()\n"
      "    with open(os.path.join(dst, n[:-4] + '.pam'), 'wb') as f:\n"
      "        f.write(b'P7\\nWIDTH %d\\nHEIGHT %d\\nDEPTH 4\\nMAXVAL 255\\nENDHDR\\n' % im.size)\n"
      "        f.write(px)\n";
  const std::string py = lxtest::TempDir() + "/pngref.py";
  {
    // The inner scope closes the stream, so the script is complete on disk before Python runs it.
    TLXFileStream f(py, TLXFileStream::Create);
    f.Write(script.data(), int64_t(script.size()));
  }
  std::string log;
  // A failed script run is only an EXPECT, with its log attached. Missing references then surface
  // as per-file ReadNetpbm failures.
  EXPECT_EQ(lxtest::Run("/usr/bin/python3 " + py + " '" + folder + "' " + out, &log), 0) << log;
  return out;
}

std::string Base(const std::string& path) { return std::filesystem::path(path).filename().string(); }

}  // namespace

// Every well-formed suite file is decoded in the default (non-native) mode and compared pixel by
// pixel, with no tolerance, against the Pillow references.
TEST(PngRead, SuiteMatchesPillow) {
  if (!lxtest::RequireTool("/usr/bin/python3")) return;
  const std::string refs = PillowReferences(Corpus("pngsuite/png"));
  int checked = 0;
  for (const std::string& f : lxtest::ListFiles(Corpus("pngsuite/png"), ".png")) {
    const std::string name = Base(f);
    if (name[0] == 'x') continue;
    SCOPED_TRACE(name);
    lxtest::RefImage ref;
    ASSERT_TRUE(lxtest::ReadNetpbm(refs + "/" + name.substr(0, name.size() - 4) + ".pam", ref));
    auto r = LoadFile(f);
    ASSERT_FALSE(r->abort);
    TLXBitmap& b = r->bmp;
    ASSERT_EQ(b.Width(), ref.width);
    ASSERT_EQ(b.Height(), ref.height);
    // PngSuite names carry colour type and depth in characters 4 to 7, e.g. "basn0g01" gives
    // "0g01", 1-bit grey. Only that kind is expected to stay lx1g; all others convert to lx24RGB.
    const bool oneBit = name.substr(4, 4) == "0g01";
    EXPECT_EQ(b.PixelFormat(), oneBit ? lx1g : lx24RGB);
    TLXBitmap* alpha = b.AlphaChannelIfPresent();
    int worst = 0;
    bool translucent = false;
    for (int y = 0; y < b.Height(); ++y)
      for (int x = 0; x < b.Width(); ++x) {
        // Reference samples are RGBA, 4 per pixel, row-major, so pixel (x, y) starts at (y * width
        // + x) * 4.
        const uint16_t* s = &ref.samples[(size_t(y) * ref.width + x) * 4];
        translucent |= s[3] != 255;
        TRGB p;
        if (b.PixelFormat() == lx1g) {
          // A set 1-bit pixel is white (255) and a clear one black, matching the references' 8-bit
          // grey.
          const uint8_t v = b.Pixels1(x, y) ? 255 : 0;
          p = TRGB{v, v, v};
        } else {
          p = b.Pixels24(x, y);
        }
        // worst keeps the largest channel difference seen anywhere; a single off-by-one sample
        // fails the test.
        worst = std::max({worst, std::abs(p.r - s[0]), std::abs(p.g - s[1]), std::abs(p.b - s[2])});
        // Pillow skips tRNS on grey images under 8 bits; there the
        // transparent grey is 15 of 15, white.
        const int expectAlpha = name == "tbbn0g04.png" ? (p.r == 255 ? 0 : 255) : s[3];
        // A missing alpha channel is not judged here; the translucency check after the loop covers
        // that.
        if (alpha) worst = std::max(worst, std::abs(alpha->Pixels8(x, y) - expectAlpha));
      }
    EXPECT_EQ(worst, 0);
    // Transparency reaches the alpha channel except on 1-bit images.
    const bool oneBitFile = oneBit || name.substr(4, 4) == "3p01";
    // Only files whose reference actually has a non-255 alpha must produce an alpha channel. 1-bit
    // grey and 1-bit palette files are exempt.
    if (translucent && !oneBitFile) {
      EXPECT_NE(alpha, nullptr);
    }
    ++checked;
  }
  // Guards against an empty or missing corpus folder, which would otherwise pass with zero
  // comparisons.
  EXPECT_GT(checked, 150);
}

TEST(PngRead, SuiteErrorFilesFailCleanly) {
  int n = 0;
  for (const std::string& f : lxtest::ListFiles(Corpus("pngsuite/png"), ".png")) {
    if (Base(f)[0] != 'x') continue;
    SCOPED_TRACE(Base(f));
    auto r = LoadFile(f);
    EXPECT_TRUE(r->abort);
    ++n;
  }
  // Pins the exact number of broken suite files, so a file that stops failing, or goes missing, is
  // noticed.
  EXPECT_EQ(n, 14);
}

TEST(PngRead, NativeRoute) {
  // The cases show that native mode keeps 8-bit grey, 16-bit grey, 8-bit palette and 1-bit grey.
  // 4-bit and 1-bit palettes and RGBA still arrive as lx24RGB. Without native mode even 8-bit grey
  // becomes lx24RGB.
  struct Case { const char* file; bool native; TLXPixelFormat format; bool alpha; };
  const Case cases[] = {
      {"basn0g08.png", true, lx8g, false},    {"basn0g08.png", false, lx24RGB, false},
      {"basn0g16.png", true, lx16g, false},   {"basn0g16.png", false, lx24RGB, false},
      {"basn3p08.png", true, lx8p, false},    {"tbbn3p08.png", true, lx8p, true},
      {"basn3p04.png", true, lx24RGB, false}, {"basn0g01.png", true, lx1g, false},
      {"basn3p01.png", true, lx24RGB, false}, {"basn6a08.png", true, lx24RGB, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.file << " native " << c.native);
    auto r = LoadFile(Corpus(std::string("pngsuite/png/") + c.file), c.native);
    ASSERT_FALSE(r->abort);
    EXPECT_EQ(r->bmp.PixelFormat(), c.format);
    EXPECT_EQ(r->bmp.HasAlphaChannel(), c.alpha);
  }
  // Native samples equal the reference at full depth; palette indices keep their colours.
  lxtest::RefImage ref;
  const std::string pgm = lxtest::TempDir() + "/g16.pgm";
  // ImageMagick supplies the 16-bit reference, because the Pillow references keep only the high
  // byte.
  ASSERT_EQ(lxtest::Run("/usr/bin/convert " + Corpus("pngsuite/png/basn0g16.png") + " -depth 16 pgm:" + pgm), 0);
  ASSERT_TRUE(lxtest::ReadNetpbm(pgm, ref));
  auto g16 = LoadFile(Corpus("pngsuite/png/basn0g16.png"), true);
  // PngSuite images are 32 x 32, hence the fixed bounds.
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 32; ++x) ASSERT_EQ(g16->bmp.Pixels16(x, y), ref.samples[size_t(y) * 32 + x]);
  auto p8 = LoadFile(Corpus("pngsuite/png/tbbn3p08.png"), true);
  auto rgb = LoadFile(Corpus("pngsuite/png/tbbn3p08.png"), false);
  int transparent = 0;
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 32; ++x) {
      // Looking up a native palette index must give exactly the colour the RGB route produced, and
      // both routes must give the same alpha.
      ASSERT_EQ(p8->bmp.GetPaletteEntry(p8->bmp.Pixels8(x, y)), rgb->bmp.Pixels24(x, y));
      ASSERT_EQ(p8->bmp.AlphaChannel()->Pixels8(x, y), rgb->bmp.AlphaChannel()->Pixels8(x, y));
      transparent += p8->bmp.AlphaChannel()->Pixels8(x, y) == 0;
    }
  EXPECT_GT(transparent, 0);
  // Full() being false confirms the alpha channel is not uniformly opaque.
  EXPECT_FALSE(p8->bmp.AlphaChannel()->Full());
}

TEST(PngRead, Parameters) {
  // Header-only read of an interlaced 4-bit palette file.
  auto r = LoadBytes(ReadWholeFile(Corpus("pngsuite/png/basi3p04.png")), false, true);
  EXPECT_FALSE(r->abort);
  EXPECT_TRUE(r->bmp.IsEmpty());
  EXPECT_EQ(r->params.Width, 32);
  EXPECT_EQ(r->params.FileHeight, 32);
  EXPECT_EQ(r->params.BitsPerSample, 8);  // palette images report 8 bits
  EXPECT_EQ(r->params.SamplesPerPixel, 1);
  // The count comes from the file's palette entries (15 here), not from 2 to the bit depth.
  EXPECT_EQ(r->params.ColorMapCount, 15);
  EXPECT_TRUE(r->params.PngInterlaced);
  EXPECT_EQ(r->params.ImageCount(), 1);

  struct Case { const char* file; int bps, spp; };
  const Case kinds[] = {{"basn0g02.png", 2, 1}, {"basn2c16.png", 16, 3}, {"basn4a08.png", 8, 2}, {"basn6a16.png", 16, 4}};
  for (const Case& c : kinds) {
    auto k = LoadBytes(ReadWholeFile(Corpus(std::string("pngsuite/png/") + c.file)), false, true);
    EXPECT_EQ(k->params.BitsPerSample, c.bps) << c.file;
    EXPECT_EQ(k->params.SamplesPerPixel, c.spp) << c.file;
  }
  // pHYs in pixels per metre (cdfn2c08: 1 x 4 units of unknown kind) and without: the default.
  auto phys = LoadFile(Corpus("pngsuite/png/cdun2c08.png"));
  // 1000 pixels per metre times 0.0254 metres per inch is 25.4, reported as 25.
  EXPECT_EQ(phys->params.DpiX(), 25);  // 1000 pixels per metre
  auto none = LoadFile(Corpus("pngsuite/png/basn2c08.png"));
  // With no pHYs chunk the reader reports 300 dpi.
  EXPECT_EQ(none->params.DpiX(), 300);
  // Text chunks in file order.
  auto text = LoadFile(Corpus("pngsuite/png/ct1n0g04.png"));
  ASSERT_GE(text->params.PNG_TextKeys.size(), 1u);
  EXPECT_EQ(text->params.PNG_TextKeys[0], "Title");
  EXPECT_EQ(text->params.PNG_TextKeys.size(), text->params.PNG_TextValues.size());
  // bKGD at each depth: 16-bit samples shifted, 8-bit as they are, a palette index as its colour.
  auto bg16 = LoadFile(Corpus("pngsuite/png/bgyn6a16.png"));
  // TRGB lists blue first, so yellow (red 255, green 255, blue 0) reads {0, 255, 255}.
  EXPECT_EQ(bg16->params.PngBackground, (TRGB{0, 255, 255}));  // yellow, 16-bit
  auto bg8 = LoadFile(Corpus("pngsuite/png/bgwn6a08.png"));
  EXPECT_EQ(bg8->params.PngBackground, (TRGB{255, 255, 255}));  // white, 8-bit
  auto bgg = LoadFile(Corpus("pngsuite/png/bggn4a16.png"));
  // The high byte of 0xABAB is 0xAB, i.e. 171.
  EXPECT_EQ(bgg->params.PngBackground, (TRGB{171, 171, 171}));  // grey 0xABAB, 16-bit
}

TEST(PngRead, TruncatedKeepsDecodedRows) {
  // Stored (level 0) image data, so that a cut falls between known rows.
  TLXBitmap img;
  img.Allocate(64, 64, lx24RGB);
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 64; ++x) img.Pixels24(x, y) = TRGB{uint8_t(x * 4), uint8_t(y * 4), uint8_t(x ^ y)};
  TIOParams p;
  // Level 0 stores the data uncompressed, so byte offsets map directly to rows. Each row is 1
  // filter byte plus 192 sample bytes, i.e. 193 bytes.
  p.PngCompression = 0;
  TLXMemoryStream s;
  bool abort = false;
  TLXProgressRecord pr = TLXProgressRecord::Silent(abort);
  WritePngStream(s, img, p, nullptr, pr);
  const std::vector<uint8_t> full = s.Bytes();
  // libpng reads whole IDAT chunks (8,192 bytes here): a cut in the second
  // chunk keeps the rows held by the first.
  const size_t inSecondChunk = full.size() - 100;
  // Cuts at 0 (empty), 20 (inside the header), mid-file, in the second data chunk, and 13 bytes
  // from the end, which loses the 12-byte end chunk plus one more byte. Every cut must abort.
  for (size_t cut : {size_t(0), size_t(20), full.size() / 2, inSecondChunk, full.size() - 13}) {
    SCOPED_TRACE(cut);
    std::vector<uint8_t> d(full.begin(), full.begin() + long(cut));
    auto r = LoadBytes(d);
    EXPECT_TRUE(r->abort);
    if (cut == inSecondChunk) {
      // The bitmap keeps its full height after the failure; only the rows that arrived before the
      // cut are compared.
      ASSERT_EQ(r->bmp.Height(), 64);
      for (int y = 0; y < 40; ++y) ASSERT_EQ(std::memcmp(r->bmp.Scanline(y), img.Scanline(y), 64 * 3), 0) << y;
    }
  }
}

TEST(PngRead, GlueTakesAndReturnsBackground) {
  const std::vector<uint8_t> d = ReadWholeFile(Corpus("pngsuite/png/basn6a08.png"));
  TIOParams p;
  TLXBitmap b;
  b.Allocate(4, 4, lx24RGB);
  // The bitmap starts as a 4 x 4 picture with an alpha channel, so the checks below show the load
  // replaces its size and keeps alpha for this RGBA file.
  b.AlphaChannel();
  bool abort = false;
  TLXProgressRecord pr = TLXProgressRecord::Silent(abort);
  TLXMemoryStream s(d.data(), int64_t(d.size()));
  TLXCodecArgs a;
  a.Stream = &s;
  a.Bitmap = &b;
  a.Params = &p;
  a.Progress = &pr;
  a.Background = 0x00336699;  // no bKGD in the file: the colour passes through
  PngLoadGlue(a);
  EXPECT_FALSE(abort);
  // Without a bKGD chunk the glue leaves the caller's background untouched and copies it into
  // PngBackground.
  EXPECT_EQ(a.Background, 0x00336699u);
  EXPECT_EQ(p.PngBackground, ColorToRGB(0x00336699));
  EXPECT_TRUE(b.HasAlphaChannel());
  EXPECT_EQ(b.Width(), 32);
}
