// Icon and cursor codec: every entry of the corpus icons against Pillow,
// icons we write against Pillow and ImageMagick, the reader's edge cases and
// broken input.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "codecs/bmp/bmp_codec.h"
#include "codecs/ico/ico_codec.h"
#include "codecs/ico/ico_glue.h"
#include "codecs/corpus_table.h"
#include "codecs/pxm/peer_oracle.h"
#include "core/settings.h"
#include "io/lumirex_io.h"
#include "io/registry.h"

using namespace lx;
using namespace lxtest;

namespace {

void Put16(std::vector<uint8_t>& d, int v) {
  d.push_back(uint8_t(v));
  d.push_back(uint8_t(v >> 8));
}
void Put32(std::vector<uint8_t>& d, int64_t v) {
  for (int i = 0; i < 4; ++i) d.push_back(uint8_t(uint64_t(v) >> (8 * i)));
}

/// A bitmap information header for an icon entry (height counts both halves).
std::vector<uint8_t> DibHeader(int w, int h2, int bits) {
  std::vector<uint8_t> d;
  Put32(d, 40);
  Put32(d, w);
  Put32(d, h2);
  Put16(d, 1);
  Put16(d, bits);
  for (int i = 0; i < 6; ++i) Put32(d, 0);
  return d;
}

struct TEntry {
  int w, h, colours, a, b;  ///< a, b: planes and bit count (icons) or hot spot (cursors)
  std::vector<uint8_t> data;
};

/// An icon (type 1) or cursor (type 2) file of the given entries.
std::vector<uint8_t> IconFile(int type, const std::vector<TEntry>& entries) {
  std::vector<uint8_t> d;
  Put16(d, 0);
  Put16(d, type);
  Put16(d, int(entries.size()));
  int64_t offset = 6 + 16 * int64_t(entries.size());
  for (const TEntry& e : entries) {
    d.push_back(uint8_t(e.w));
    d.push_back(uint8_t(e.h));
    d.push_back(uint8_t(e.colours));
    d.push_back(0);
    Put16(d, e.a);
    Put16(d, e.b);
    Put32(d, int64_t(e.data.size()));
    Put32(d, offset);
    offset += int64_t(e.data.size());
  }
  for (const TEntry& e : entries) d.insert(d.end(), e.data.begin(), e.data.end());
  return d;
}

/// A 1-bit 8 x 2 entry: colour rows then AND rows, bottom-up, 4 bytes each.
std::vector<uint8_t> OneBitEntry(uint8_t colourTop, uint8_t colourBottom, uint8_t andTop, uint8_t andBottom) {
  std::vector<uint8_t> d = DibHeader(8, 4, 1);
  for (uint8_t v : {0, 0, 0, 0, 255, 255, 255, 0}) d.push_back(v);
  for (uint8_t v : {colourBottom, uint8_t(0), uint8_t(0), uint8_t(0), colourTop, uint8_t(0), uint8_t(0), uint8_t(0)})
    d.push_back(v);
  for (uint8_t v : {andBottom, uint8_t(0), uint8_t(0), uint8_t(0), andTop, uint8_t(0), uint8_t(0), uint8_t(0)})
    d.push_back(v);
  return d;
}

struct TRead {
  TLXBitmap bmp;
  TIOParams params;
  bool ok = false;
};

std::unique_ptr<TRead> ReadBytes(TLXCodecLoadFunc glue, const std::vector<uint8_t>& bytes, int index = 0,
                                 bool native = false, bool paramsOnly = false) {
  auto r = std::make_unique<TRead>();
  r->params.SetImageIndex(index);
  r->params.IsNativePixelFormat = native;
  r->ok = LoadBytes(glue, bytes, r->bmp, r->params, paramsOnly);
  return r;
}

std::vector<uint8_t> FileBytes(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}

/// Pillow's decode of every entry of the icons and cursors in files, as RGBA
/// PAM files named <file name>-<entry offset>.pam (cursors: -cur.pam).
std::string PillowIconReferences(const std::vector<std::string>& files) {
  static int counter = 0;
  const std::string out = TempDir() + "/icoref" + std::to_string(++counter);
  std::filesystem::create_directories(out);
  const std::string script =
      "import sys, os\n"
      "from PIL import Image\n"
      "def dump(im, path):\n"
      "    im = im.convert('RGBA')\n"
      "    with open(path, 'wb') as f:\n"
      "        f.write(b'P7\\nWIDTH %d\\nHEIGHT %d\\nDEPTH 4\\nMAXVAL 255\\nENDHDR\\n' % im.size)\n"
      "        f.write(im.tobytes())\n"
      "dst = sys.argv[1]\n"
      "for src in sys.argv[2:]:\n"
      "    base = os.path.join(dst, os.path.basename(src))\n"
      "    try:\n"
      "        im = Image.open(src)\n"
      "        if src.endswith('.cur'):\n"
      "            dump(im, base + '-cur.pam'); continue\n"
      "        for i, e in enumerate(im.ico.entry):\n"
      "            try: dump(im.ico.frame(i), base + '-%d.pam' % e['offset'])\n"
      "            except Exception: pass\n"
      "    except Exception: pass\n";
  const std::string py = out + "/dump.py";
  std::ofstream(py) << script;
  std::string cmd = std::string(kPython) + " " + py + " " + Quote(out);
  for (const std::string& f : files) cmd += " " + Quote(f);
  std::string log;
  EXPECT_EQ(Run(cmd, &log), 0) << log;
  return out;
}

std::string Base(const std::string& path) { return std::filesystem::path(path).filename().string(); }

}  // namespace

// Every entry of every icon of the corpora decodes to Pillow's pixels, and
// every cursor to ImageMagick's: alpha everywhere, colour wherever the pixel
// is not transparent.
TEST(IcoRead, CorpusEntriesMatchPeers) {
  if (!RequireTool(kPython)) return;
  std::vector<std::string> files = ListFiles(Corpus("pillow/ico-cur"));
  for (const std::string& f : ListFiles(Corpus("image-rs/images/ico/images"), ".ico")) files.push_back(f);
  const std::string refs = PillowIconReferences(files);
  int compared = 0;
  for (const std::string& path : files) {
    const bool cursor = path.size() > 4 && path.substr(path.size() - 4) == ".cur";
    const std::vector<uint8_t> bytes = FileBytes(path);
    TLXMemoryStream ms(bytes.data(), int64_t(bytes.size()));
    int type = 0;
    std::vector<TLXIcoEntry> entries;
    if (!ReadIcoDirectory(ms, type, entries)) continue;
    for (size_t i = 0; i < entries.size(); ++i) {
      SCOPED_TRACE(Base(path) + " entry " + std::to_string(i));
      const std::string ref =
          refs + "/" + Base(path) + (cursor ? "-cur.pam" : "-" + std::to_string(entries[i].Offset) + ".pam");
      if (cursor && i > 0) break;
      auto r = ReadBytes(cursor ? CurLoadGlue : IcoLoadGlue, bytes, int(i));
      RefImage peer;
      // Pillow of this version ignores the AND mask of cursors: ImageMagick
      // is the oracle for them.
      if (cursor ? !MagickDecode(path, peer) : !ReadNetpbm(ref, peer)) {
        // Pillow gives up on the entry: ours must fail cleanly or decode something sane.
        if (r->ok) {
          EXPECT_FALSE(r->bmp.IsEmpty());
        }
        continue;
      }
      ASSERT_TRUE(r->ok) << "the peer decodes this entry";
      const bool hadAlpha = r->bmp.HasAlphaChannel();
      if (!hadAlpha) r->bmp.AlphaChannel()->Fill(255.0);
      // This entry's version 5 header embeds a colour profile where the AND
      // mask would be: the image is opaque, and the peers read the profile
      // bytes as a mask (each in its own way). Colours still agree.
      const bool profileForMask = Base(path) == "bmp_v5_with_icc.ico";
      EXPECT_EQ(CompareWithRef(r->bmp, peer, 0, !profileForMask), "");
      if (profileForMask) EXPECT_FALSE(hadAlpha);
      EXPECT_EQ(r->params.ImageCount(), int(entries.size()));
      ++compared;
    }
  }
  EXPECT_GT(compared, 25);
}

// A 1-bit entry shows its own two palette colours (here black and green),
// transparent where the AND mask is set.
TEST(IcoRead, OneBitEntryShowsItsOwnColours) {
  std::vector<uint8_t> entry = OneBitEntry(0b01100000, 0b11110000, 0b00010000, 0);
  entry[40 + 5] = 255;  // palette entry 1: B, G, R = 0, 255, 0
  entry[40 + 4] = entry[40 + 6] = 0;
  auto r = ReadBytes(IcoLoadGlue, IconFile(1, {{8, 2, 2, 1, 1, entry}}));
  ASSERT_TRUE(r->ok);
  const TRGB black{0, 0, 0}, green{0, 255, 0};
  EXPECT_EQ(r->bmp.GetPixelRGB(0, 0), black);
  EXPECT_EQ(r->bmp.GetPixelRGB(1, 0), green);
  EXPECT_EQ(r->bmp.GetPixelRGB(2, 0), green);
  EXPECT_EQ(r->bmp.GetPixelRGB(0, 1), green);
  EXPECT_EQ(r->bmp.GetAlpha(3, 0), 0);
  EXPECT_EQ(r->bmp.GetAlpha(2, 0), 255);
}

// The directory, the parameters-only read and FileImageCount agree.
TEST(IcoRead, DirectoryParametersAndImageCount) {
  const std::string path = Corpus("image-rs/images/ico/images/multiple_entries_with_different_bit_depth.ico");
  TLumirexIO io;
  ASSERT_TRUE(io.ParamsFromFile(path, lxfICO));
  const TIOParams& p = io.Params();
  EXPECT_EQ(p.ImageCount(), 9);
  EXPECT_EQ(p.Width, 32);
  EXPECT_EQ(p.IcoSizes[2], (TLXIcoSize{48, 48}));
  EXPECT_EQ(p.IcoBitCounts[0], 4);
  EXPECT_EQ(p.IcoBitCounts[5], 32);
  EXPECT_EQ(p.IcoSizes[9], (TLXIcoSize{0, 0}));
  EXPECT_EQ(FileImageCount(path), 9);
  EXPECT_EQ(FileImageCount(Corpus("pillow/ico-cur/deerstalker.cur")), 1);

  // Loading entry 5 through the component: 48 x 48 with alpha.
  io.Params().SetImageIndex(5);
  ASSERT_TRUE(io.LoadFromFile(path, lxfICO));
  EXPECT_EQ(io.Bitmap()->Width(), 48);
  EXPECT_TRUE(io.Bitmap()->HasAlphaChannel());
  EXPECT_EQ(io.Params().FileType, lxfICO);
}

// The reader's rules, on small hand-made files.
TEST(IcoRead, EdgeCases) {
  // A file starting with "BM" is read as a plain bitmap.
  {
    TLXBitmap b;
    MakePicture(b, 5, 3);
    TIOParams p;
    TLXMemoryStream m;
    bool aborting = false;
    TLXProgressRecord pr = TLXProgressRecord::Silent(aborting);
    WriteBmpStream(m, b, p, false, pr);
    ASSERT_FALSE(aborting);
    auto r = ReadBytes(IcoLoadGlue, m.Bytes());
    ASSERT_TRUE(r->ok);
    EXPECT_EQ(r->bmp.Width(), 5);
    EXPECT_EQ(r->bmp.GetPixelRGB(4, 2), b.GetPixelRGB(4, 2));
  }
  // 1 bit over a white background: AND set + colour 0 shows white (transparent),
  // AND set + colour 1 shows black (screen inversion); AND clear keeps the colour.
  {
    const std::vector<uint8_t> f = IconFile(1, {{8, 2, 2, 1, 1, OneBitEntry(0b00110000, 0, 0b10100000, 0)}});
    auto r = ReadBytes(IcoLoadGlue, f);
    ASSERT_TRUE(r->ok);
    ASSERT_EQ(r->bmp.PixelFormat(), lx1g);
    EXPECT_TRUE(r->bmp.Pixels1(0, 0));   // AND 1, colour 0: background white
    EXPECT_FALSE(r->bmp.Pixels1(1, 0));  // AND 0, colour 0: black
    EXPECT_FALSE(r->bmp.Pixels1(2, 0));  // AND 1, colour 1: inverse of white
    EXPECT_TRUE(r->bmp.Pixels1(3, 0));   // AND 0, colour 1: white
    EXPECT_EQ(r->bmp.GetAlpha(0, 0), 0);
    EXPECT_EQ(r->bmp.GetAlpha(2, 0), 0);
    EXPECT_EQ(r->bmp.GetAlpha(1, 0), 255);
    EXPECT_EQ(r->bmp.GetAlpha(0, 1), 255);
  }
  // 32 bits whose alpha bytes are all 0 take their transparency from the AND mask.
  {
    std::vector<uint8_t> d = DibHeader(2, 2, 32);
    for (int i = 0; i < 2; ++i) d.insert(d.end(), {10, 20, 30, 0});
    for (uint8_t v : {0x40, 0, 0, 0}) d.push_back(v);  // AND mask, one row: pixel 1 transparent
    auto r = ReadBytes(IcoLoadGlue, IconFile(1, {{2, 1, 0, 1, 32, d}}));
    ASSERT_TRUE(r->ok);
    EXPECT_EQ(r->bmp.GetAlpha(0, 0), 255);
    EXPECT_EQ(r->bmp.GetAlpha(1, 0), 0);
    EXPECT_EQ(r->bmp.GetPixelRGB(0, 0), (TRGB{10, 20, 30}));
  }
  // A cursor entry whose colour count is 255 reads a palette of 256 entries;
  // the hot spot comes from the directory.
  {
    std::vector<uint8_t> d = DibHeader(4, 2, 8);
    for (int i = 0; i < 256; ++i) d.insert(d.end(), {uint8_t(i), uint8_t(255 - i), 7, 0});
    d.insert(d.end(), {0, 1, 255, 3});  // one row of four indices
    d.insert(d.end(), {0, 0, 0, 0});    // AND mask
    auto r = ReadBytes(CurLoadGlue, IconFile(2, {{4, 1, 255, 3, 1, d}}));
    ASSERT_TRUE(r->ok);
    EXPECT_EQ(r->params.CurHotSpotX, 3);
    EXPECT_EQ(r->params.CurHotSpotY, 1);
    EXPECT_EQ(r->params.ColorMapCount, 256);
    EXPECT_EQ(r->bmp.GetPixelRGB(2, 0), (TRGB{255, 0, 7}));
  }
  // Native pixel format: a 4-bit entry stays paletted.
  {
    std::vector<uint8_t> d = DibHeader(2, 2, 4);
    for (int i = 0; i < 16; ++i) d.insert(d.end(), {uint8_t(i * 16), 0, 0, 0});
    d.insert(d.end(), {0x5A, 0, 0, 0, 0, 0, 0, 0});
    auto r = ReadBytes(IcoLoadGlue, IconFile(1, {{2, 1, 16, 1, 4, d}}), 0, true);
    ASSERT_TRUE(r->ok);
    ASSERT_EQ(r->bmp.PixelFormat(), lx8p);
    EXPECT_EQ(r->bmp.Pixels8(0, 0), 5);
    EXPECT_EQ(r->bmp.Pixels8(1, 0), 10);
  }
}

// Broken input fails with the abort flag and a reason, before allocating.
TEST(IcoRead, BadInputFails) {
  const std::vector<uint8_t> good = IconFile(1, {{8, 2, 2, 1, 1, OneBitEntry(0, 0, 0, 0)}});
  struct TCase {
    const char* name;
    std::vector<uint8_t> bytes;
    int index;
    bool cursor;
  };
  std::vector<TCase> cases;
  cases.push_back({"index outside the directory", good, 1, false});
  cases.push_back({"negative index", good, -1, false});
  {
    std::vector<uint8_t> b = good;
    b[18] = 0xF0;  // entry offset far beyond the end
    b[19] = 0xFF;
    cases.push_back({"icon offset beyond the file", b, 0, false});
    std::vector<uint8_t> c = IconFile(2, {{8, 2, 2, 0, 0, OneBitEntry(0, 0, 0, 0)}});
    c[18] = 0xF0;
    c[19] = 0xFF;
    cases.push_back({"cursor offset beyond the file", c, 0, true});
  }
  {
    std::vector<uint8_t> b = good;
    b[22] = 8;  // header size 8
    cases.push_back({"header size below 40", b, 0, false});
  }
  {
    std::vector<uint8_t> b = good;
    b[30] = 0xFE;  // height -2
    b[31] = b[32] = b[33] = 0xFF;
    cases.push_back({"negative height", b, 0, false});
  }
  {
    // A 256 x 256 32-bit entry (directory bytes 0) whose data is missing.
    std::vector<uint8_t> d = DibHeader(256, 512, 32);
    d.resize(100);
    cases.push_back({"entry larger than the file", IconFile(1, {{0, 0, 0, 1, 32, d}}), 0, false});
  }
  {
    std::vector<uint8_t> d = DibHeader(60000, 120000, 32);
    d.resize(100);
    cases.push_back({"header beyond the size limit", IconFile(1, {{0, 0, 0, 1, 32, d}}), 0, false});
  }
  {
    std::vector<uint8_t> d = DibHeader(4, 8, 0);
    d.resize(200);
    cases.push_back({"no bit count and no colour count", IconFile(1, {{4, 4, 0, 1, 0, d}}), 0, false});
    std::vector<uint8_t> e = DibHeader(4, 8, 2);
    e.resize(200);
    cases.push_back({"unsupported bit count", IconFile(1, {{4, 4, 0, 1, 2, e}}), 0, false});
  }
  cases.push_back({"truncated directory", std::vector<uint8_t>(good.begin(), good.begin() + 12), 0, false});
  cases.push_back({"no cursors", FileBytes(Corpus("pillow/ico-cur/no_cursors.cur")), 0, true});
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = std::make_unique<TRead>();
    r->params.SetImageIndex(c.index);
    bool aborting = false;
    std::string why;
    TLXProgressRecord pr = TLXProgressRecord::Silent(aborting);
    pr.Message = &why;
    TLXMemoryStream m(c.bytes.data(), int64_t(c.bytes.size()));
    std::unique_ptr<TLXMask> mask;
    if (c.cursor) {
      ReadCursor(m, r->bmp, r->params, kIcoBuildMask, mask, pr, false);
    } else {
      ReadIcon(m, r->bmp, r->params, false, kIcoBuildMask, mask, pr, false);
    }
    EXPECT_TRUE(aborting);
    EXPECT_FALSE(why.empty());
    EXPECT_TRUE(r->bmp.IsEmpty());
  }
  // Through the component a missing entry reports failure too.
  TLumirexIO io;
  io.Params().SetImageIndex(3);
  TLXMemoryStream m(good.data(), int64_t(good.size()));
  EXPECT_FALSE(io.LoadFromStream(m, lxfICO));
}

// An icon of several sizes and depths: our reader, Pillow and ImageMagick
// all see every entry with the same pixels.
TEST(IcoWrite, MultiSizeIconOpensInPeers) {
  if (!RequireTool(kPython) || !RequireTool(kMagick)) return;
  TLXBitmap src;
  MakePicture(src, 64, 64);
  TLXBitmap* a = src.AlphaChannel();
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 64; ++x) a->Scanline(y)[x] = x < 8 ? 0 : y < 8 ? 128 : 255;
  TIOParams p;
  const TLXIcoSize sizes[] = {{16, 16}, {32, 32}, {48, 48}, {256, 256}, {24, 24}, {32, 32}, {20, 10}};
  const int32_t bits[] = {32, 24, 8, 32, 4, 1, 32};
  const int n = 7;
  for (int i = 0; i < n; ++i) {
    p.IcoSizes[i] = sizes[i];
    p.IcoBitCounts[i] = bits[i];
  }
  bool ok = false;
  const std::vector<uint8_t> bytes = SaveBytes(IcoSaveGlue, src, p, &ok);
  ASSERT_TRUE(ok);
  const std::string path = WriteTemp("multi.ico", bytes);

  TLXMemoryStream ms(bytes.data(), int64_t(bytes.size()));
  int type = 0;
  std::vector<TLXIcoEntry> entries;
  ASSERT_TRUE(ReadIcoDirectory(ms, type, entries));
  ASSERT_EQ(int(entries.size()), n);
  EXPECT_TRUE(entries[3].Png);
  EXPECT_EQ(entries[2].ColorCount, 255);  // 8 bits: 255, neither 0 nor 256
  EXPECT_EQ(entries[2].BitCount, 0);
  EXPECT_EQ(entries[0].BitCount, 32);

  const std::string refs = PillowIconReferences({path});
  std::string log;
  ASSERT_EQ(lxtest::Run(std::string("/usr/bin/identify ") + Quote(path), &log), 0) << log;
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), n) << log;
  for (int i = 0; i < n; ++i) {
    SCOPED_TRACE("entry " + std::to_string(i));
    auto r = ReadBytes(IcoLoadGlue, bytes, i);
    ASSERT_TRUE(r->ok);
    EXPECT_EQ(r->bmp.Width(), sizes[i].Width);
    EXPECT_EQ(r->bmp.Height(), sizes[i].Height);
    if (!r->bmp.HasAlphaChannel()) r->bmp.AlphaChannel()->Fill(255.0);
    // The AND mask (and 32-bit alpha) keeps what is transparent.
    EXPECT_EQ(r->bmp.GetAlpha(0, sizes[i].Height - 1), 0);
    RefImage pil;
    ASSERT_TRUE(ReadNetpbm(refs + "/multi.ico-" + std::to_string(entries[size_t(i)].Offset) + ".pam", pil));
    EXPECT_EQ(CompareWithRef(r->bmp, pil), "") << "Pillow";
    RefImage im;
    ASSERT_TRUE(MagickDecode(path, im, i));
    // ImageMagick keeps the colour of pixels it shows as half transparent
    // from the AND mask; compare colours of opaque pixels only.
    EXPECT_EQ(CompareWithRef(r->bmp, im), "") << "ImageMagick";
  }
  // A 4-bit image: opaque pixels use entries 1..15, all others entry 0 with the AND bit set.
  {
    const TLXIcoEntry& e = entries[4];
    const uint8_t* d = bytes.data() + e.Offset;
    EXPECT_EQ(d[14], 4);
    const uint32_t imageSize = uint32_t(d[20]) | uint32_t(d[21]) << 8;
    EXPECT_EQ(imageSize, uint32_t((12 + 4) * 24));  // colour rows of 12 bytes + padded mask rows of 4
    const uint8_t* rows = d + 40 + 16 * 4;
    for (int fy = 0; fy < 24; ++fy)
      for (int x = 0; x < 24; ++x) {
        const int y = 23 - fy;
        const int idx = (x & 1) ? rows[fy * 12 + x / 2] & 15 : rows[fy * 12 + x / 2] >> 4;
        const bool andBit = (rows[24 * 12 + fy * 4 + x / 8] >> (7 - (x & 7))) & 1;
        if (x * 64 / 24 >= 9 && y * 64 / 24 >= 9) {  // well inside the opaque area after scaling
          EXPECT_GE(idx, 1);
          EXPECT_FALSE(andBit);
        }
        if (andBit) EXPECT_EQ(idx, 0);
      }
  }
}

// Without sizes the writer stores one image at the container's size and depth.
TEST(IcoWrite, DefaultsToContainerSizeAndDepth) {
  for (TLXPixelFormat f : {lx24RGB, lx1g}) {
    TLXBitmap b;
    MakePicture(b, 20, 12);
    if (f == lx1g) b.SetPixelFormat(lx1g);
    TIOParams p;
    bool ok = false;
    const std::vector<uint8_t> bytes = SaveBytes(IcoSaveGlue, b, p, &ok);
    ASSERT_TRUE(ok);
    EXPECT_EQ(p.IcoSizes[0], (TLXIcoSize{20, 12}));
    EXPECT_EQ(p.IcoBitCounts[0], f == lx1g ? 1 : 24);
    auto r = ReadBytes(IcoLoadGlue, bytes);
    ASSERT_TRUE(r->ok);
    EXPECT_EQ(r->params.BitsPerSample * r->params.SamplesPerPixel, f == lx1g ? 1 : 24);
    for (int y = 0; y < 12; ++y)
      for (int x = 0; x < 20; ++x) ASSERT_EQ(r->bmp.GetPixelRGB(x, y), b.GetPixelRGB(x, y));
    EXPECT_FALSE(r->bmp.HasAlphaChannel());
  }
  // Images larger than 256 pixels cannot be stored in a directory.
  TLXBitmap big;
  MakePicture(big, 300, 10);
  TIOParams p;
  bool ok = true;
  SaveBytes(IcoSaveGlue, big, p, &ok);
  EXPECT_FALSE(ok);
}

// The command-line tool writes a multi-size icon and lists its entries.
TEST(IcoCli, ConvertWritesSizesAndInfoListsThem) {
  const std::string cli = LUMIREX_CLI_PATH;
  if (cli.empty()) GTEST_SKIP() << "the command-line tool is not part of this build";
  const std::string out = TempDir() + "/cli.ico";
  const std::string png = Corpus("pngsuite/png/basn6a08.png");
  std::string log;
  ASSERT_EQ(lxtest::Run(cli + " convert " + Quote(png) + " " + Quote(out), &log), 0) << log;
  EXPECT_EQ(FileImageCount(out), 3);  // 16, 24 and 32 pixels for a 32-pixel image
  ASSERT_EQ(lxtest::Run(cli + " convert " + Quote(png) + " " + Quote(out) + " --set IcoSizes=16,48x48,256 --set IcoBitCounts=8,32,32",
                &log),
            0)
      << log;
  ASSERT_EQ(lxtest::Run(cli + " info --verbose " + Quote(out), &log), 0) << log;
  EXPECT_NE(log.find("entry 0: 16 x 16"), std::string::npos) << log;
  EXPECT_NE(log.find("entry 1: 48 x 48, 32 bits"), std::string::npos) << log;
  EXPECT_NE(log.find("entry 2: 256 x 256, PNG"), std::string::npos) << log;
  EXPECT_NE(lxtest::Run(cli + " convert " + Quote(png) + " " + Quote(out) + " --set IcoSizes=300", &log), 0);
}

// The first entry of every icon and cursor of the shared corpora against
// ImageMagick's first frame.
TEST(IcoCorpus, EveryFileMatchesImageMagickOrIsListed) {
  if (!RequireTool(kMagick)) return;
  TCorpusTable t;
  t.load = IcoLoadGlue;
  for (const char* folder : {"pillow/ico-cur", "image-rs/images/ico", "gdk-pixbuf"})
    for (const std::string& f : CorpusFilesBelow(folder, {".ico"})) t.files.push_back(f);
  t.peer = [](const std::string& path, RefImage& ref) { return MagickDecode(path, ref); };
  t.known = {
      {"image-rs/images/ico/images/bmp_v5_with_icc.ico",
       {TCorpusVerdict::Differs, "a colour profile where the AND mask would be: the entry is opaque here, the peers "
                                 "read the profile bytes as a mask"}},
      {"gdk-pixbuf/test-images/fail/invalid.1.ico",
       {TCorpusVerdict::Refused, "damaged header (compression 56832); its own suite refuses it too"}},
      {"gdk-pixbuf/test-images/randomly-modified/crash.ico",
       {TCorpusVerdict::Refused, "the entry's data is shorter than its header declares"}},
  };
  EXPECT_GE(RunCorpusTable(t), 20);
}
