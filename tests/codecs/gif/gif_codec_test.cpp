#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "codecs/gif/gif_codec.h"
#include "codecs/gif/gif_glue.h"
#include "codecs/gif/gif_lzw.h"
#include "codecs/pxm/peer_oracle.h"
#include "core/settings.h"

using namespace lx;
using namespace lxtest;

namespace {

class GifCodec : public ::testing::Test {
 protected:
  void SetUp() override { InstallGifLzwHooks(); }
};

/// A GIF with a 2-colour global table (black, white unless given) and the
/// given blocks, ended by the trailer unless trailer is false.
std::vector<uint8_t> Gif(int w, int h, std::vector<uint8_t> blocks, bool trailer = true,
                         std::vector<uint8_t> table = {0, 0, 0, 255, 255, 255}) {
  std::vector<uint8_t> d = {'G', 'I', 'F', '8', '9', 'a', uint8_t(w), uint8_t(w >> 8), uint8_t(h), uint8_t(h >> 8),
                            0x80, 0, 0};
  d.insert(d.end(), table.begin(), table.end());
  d.insert(d.end(), blocks.begin(), blocks.end());
  if (trailer) d.push_back(0x3B);
  return d;
}

/// Image descriptor at (0,0) of w x h followed by LZW data made by our encoder.
std::vector<uint8_t> Frame(int w, int h, const std::vector<uint8_t>& indices, int bits = 1) {
  std::vector<uint8_t> d = {0x2C, 0, 0, 0, 0, uint8_t(w), uint8_t(w >> 8), uint8_t(h), uint8_t(h >> 8), 0};
  TLXMemoryStream m;
  GifLzwEncode(m, h, w, bits, indices.data(), false);
  std::vector<uint8_t> lzw = m.Bytes();
  d.insert(d.end(), lzw.begin(), lzw.end());
  return d;
}

/// Coalesced frames of a file decoded by ImageMagick.
bool MagickFrames(const std::string& path, int frames, std::vector<RefImage>& refs) {
  static int counter = 0;
  std::string pattern = TempDir() + "/coalesce" + std::to_string(++counter) + "-%d.pam";
  if (Run(std::string(kMagick) + " " + Quote(path) + " -coalesce -depth 8 +adjoin " + Quote(pattern)) != 0) return false;
  refs.resize(size_t(frames));
  for (int i = 0; i < frames; ++i) {
    char name[512];
    std::snprintf(name, sizeof name, pattern.c_str(), i);
    if (!ReadNetpbm(name, refs[size_t(i)])) return false;
  }
  return true;
}

/// Like CompareWithRef, but where the canvas was never drawn (transparent
/// here) ImageMagick may show the background colour opaque.
std::string CompareComposed(TLXBitmap& bmp, const RefImage& ref) {
  if (bmp.Width() != ref.width || bmp.Height() != ref.height) return CompareWithRef(bmp, ref);
  int64_t bad = 0;
  std::string first;
  for (int y = 0; y < ref.height; ++y)
    for (int x = 0; x < ref.width; ++x) {
      int r[4];
      RefPixel(ref, x, y, r);
      TRGB c = bmp.GetPixelRGB(x, y);
      int a = bmp.GetAlpha(x, y);
      bool sameColour = c.r == r[0] && c.g == r[1] && c.b == r[2];
      bool ok = a == 0 ? (r[3] == 0 || sameColour) : (a == r[3] && sameColour);
      if (!ok && bad++ == 0)
        first = "pixel (" + std::to_string(x) + "," + std::to_string(y) + "): ours " + std::to_string(c.r) + "," +
                std::to_string(c.g) + "," + std::to_string(c.b) + "," + std::to_string(a) + " peer " +
                std::to_string(r[0]) + "," + std::to_string(r[1]) + "," + std::to_string(r[2]) + "," +
                std::to_string(r[3]);
    }
  return bad ? first + " (" + std::to_string(bad) + " pixels differ)" : "";
}

}  // namespace

// Every GIF of the corpora: single frames decode to ImageMagick's pixels, and
// composed frame N of an animation equals ImageMagick's coalesced frame N.
TEST_F(GifCodec, CorpusMatchesImageMagick) {
  if (!RequireTool(kMagick)) return;
  std::vector<std::string> files = ListFiles(Corpus("giflib/pic"), ".gif");
  for (const char* dir : {"giflib/whatsinagif", "pillow/gif", "image-rs/images/gif/simple", "image-rs/images/gif/anim"})
    for (const std::string& f : ListFiles(Corpus(dir), ".gif")) files.push_back(f);
  for (const std::string& path : files) {
    SCOPED_TRACE(path);
    TLXFileStream f(path, TLXFileStream::OpenRead);
    const int frames = GifImageCountGlue(f);
    std::string count;
    lxtest::Run(std::string("/usr/bin/identify ") + Quote(path) + " 2>/dev/null | wc -l", &count);
    TLXBitmap bmp;
    TIOParams params;
    // Minimum code size 11: outside the 2..9 this reader accepts.
    const bool refused = path.find("issue_2811.gif") != std::string::npos;
    if (std::stoi(count) == 0 || refused) {
      // No peer reads it (or the code size is refused): it must fail here.
      EXPECT_FALSE(LoadFile(GifLoadGlue, path, bmp, params));
      continue;
    }
    EXPECT_EQ(frames, std::stoi(count));
    if (frames != std::stoi(count)) continue;
    if (frames == 1) {
      EXPECT_TRUE(LoadFile(GifLoadGlue, path, bmp, params));
      // The picture is the logical screen, as a coalesced frame is.
      RefImage ref;
      EXPECT_TRUE(MagickDecode(path, ref, 0, true));
      EXPECT_EQ(CompareComposed(bmp, ref), "");
      continue;
    }
    std::vector<RefImage> refs;
    if (!MagickFrames(path, frames, refs)) {
      ADD_FAILURE() << "ImageMagick could not coalesce it";
      continue;
    }
    std::vector<int> which;
    for (int i = 0; i < frames; ++i)
      if (frames <= 10 || i < 3 || i == frames / 2 || i == frames - 1) which.push_back(i);
    for (int i : which) {
      SCOPED_TRACE("frame " + std::to_string(i));
      TLXBitmap frame;
      TIOParams p;
      p.GifImageIndex = i;
      EXPECT_TRUE(LoadFile(GifLoadGlue, path, frame, p));
      EXPECT_EQ(p.GifImageCount, frames);
      EXPECT_EQ(p.GifImageIndex, i);
      EXPECT_EQ(CompareComposed(frame, refs[size_t(i)]), "");
    }
  }
}

// Palettes, packing and frame bookkeeping on hand-made files.
TEST_F(GifCodec, DecodingEdgeCases) {
  // Black then white: lx1g, all nine pixels of a row packed in two bytes.
  std::vector<uint8_t> idx = {1, 0, 1, 1, 0, 0, 1, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  TLXBitmap b;
  TIOParams p;
  ASSERT_TRUE(LoadBytes(GifLoadGlue, Gif(9, 2, Frame(9, 2, idx)), b, p));
  ASSERT_EQ(b.PixelFormat(), lx1g);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 9; ++x) EXPECT_EQ(b.Pixels1(x, y), idx[size_t(y * 9 + x)] == 1) << x << "," << y;
  EXPECT_EQ(p.BitsPerSample, 1);
  EXPECT_EQ(p.GifImageCount, 1);
  // White then black: a colour frame.
  ASSERT_TRUE(LoadBytes(GifLoadGlue, Gif(9, 2, Frame(9, 2, idx), true, {255, 255, 255, 0, 0, 0}), b, p));
  EXPECT_EQ(b.PixelFormat(), lx24RGB);
  EXPECT_EQ(b.Pixels24(0, 0), (TRGB{0, 0, 0}));
  p.IsNativePixelFormat = true;
  ASSERT_TRUE(LoadBytes(GifLoadGlue, Gif(9, 2, Frame(9, 2, idx), true, {255, 255, 255, 0, 0, 0}), b, p));
  EXPECT_EQ(b.PixelFormat(), lx8p);
  EXPECT_EQ(b.Pixels8(0, 0), 1);

  // Five frames, the third (with a graphic control extension and a comment) asked for.
  std::vector<uint8_t> blocks;
  for (int i = 0; i < 5; ++i) {
    if (i == 2) {
      const uint8_t gce[] = {0x21, 0xF9, 4, 0x09, 7, 0, 1, 0};  // disposal 2, transparent index 1, delay 7
      blocks.insert(blocks.end(), gce, gce + 8);
    }
    std::vector<uint8_t> f = Frame(2, 1, {uint8_t(i & 1), 1});
    blocks.insert(blocks.end(), f.begin(), f.end());
  }
  const uint8_t comment[] = {0x21, 0xFE, 2, 'h', 'i', 3, 0, 'x', 'y', 0};
  blocks.insert(blocks.end(), comment, comment + 10);
  TIOParams q;
  q.GifImageIndex = 2;
  q.GifRawFrame = true;
  ASSERT_TRUE(LoadBytes(GifLoadGlue, Gif(2, 1, blocks), b, q));
  EXPECT_EQ(q.GifImageCount, 5);
  EXPECT_EQ(q.GifDelayTime, 7);
  EXPECT_TRUE(q.GifTransparent);
  EXPECT_EQ(q.GifDisposal, 2);
  EXPECT_EQ(q.GifTransparentColor, (TRGB{255, 255, 255}));
  EXPECT_EQ(q.GIF_Comments, (std::vector<std::string>{"hi"}));
  ASSERT_TRUE(b.HasAlphaChannel());
  EXPECT_EQ(b.GetAlpha(0, 0), 255);
  EXPECT_EQ(b.GetAlpha(1, 0), 0);
  // Composed, frame 2 is drawn over frames 0 and 1 on a canvas.
  q.GifRawFrame = false;
  ASSERT_TRUE(LoadBytes(GifLoadGlue, Gif(2, 1, blocks), b, q));
  EXPECT_EQ(q.GifImageIndex, 2);
  EXPECT_EQ(b.GetPixelRGB(1, 0), (TRGB{255, 255, 255}));  // from frame 1 under the transparent pixel
  EXPECT_EQ(b.GetAlpha(1, 0), 255);
  EXPECT_EQ(q.GifDisposal, 2);

  // Without a trailer the frames seen are still reported.
  TIOParams r;
  ASSERT_TRUE(LoadBytes(GifLoadGlue, Gif(2, 1, blocks, false), b, r, true));
  EXPECT_EQ(r.GifImageCount, 5);
  EXPECT_EQ(r.Width, 2);
}

// Hostile streams fail cleanly.
TEST_F(GifCodec, HostileFilesFail) {
  std::vector<uint8_t> good = Frame(4, 4, std::vector<uint8_t>(16, 1));
  auto withCodeSize = [&](uint8_t m) {
    std::vector<uint8_t> f = good;
    f[10] = m;
    return Gif(4, 4, f);
  };
  // Hand-written code streams (minimum code size 2: clear 4, end 5, codes of 3 bits).
  const std::vector<uint8_t> desc = {0x2C, 0, 0, 0, 0, 4, 0, 4, 0, 0, 2};
  auto withCodes = [&](std::vector<uint8_t> sub) {
    std::vector<uint8_t> f = desc;
    f.insert(f.end(), sub.begin(), sub.end());
    return Gif(4, 4, f);
  };
  struct Case { const char* name; std::vector<uint8_t> data; };
  const Case cases[] = {
      {"no signature", {'G', 'I', 'X', '8', '9', 'a', 1, 0, 1, 0, 0, 0, 0, 0x3B}},
      {"ends before the first block", Gif(4, 4, {}, false)},
      {"minimum code size 1", withCodeSize(1)},
      {"minimum code size 10", withCodeSize(10)},
      // codes: clear(4), 1, 7 (above the next free code 6)
      {"code above the dictionary", withCodes({2, 0xCC, 0x01, 0})},
      // codes: clear(4), end(5), then more data
      {"end right after clear", withCodes({2, 0x2C, 0x01, 0})},
      {"frame index beyond the frames", [&] { return Gif(4, 4, good); }()},
  };
  int i = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TLXBitmap b;
    TIOParams p;
    if (++i == int(std::size(cases))) p.GifImageIndex = 3;
    EXPECT_FALSE(LoadBytes(GifLoadGlue, c.data, b, p));
  }
  // An LZW stream that runs past its sub-blocks ends decoding: decoded pixels
  // stay, the others are transparent, and the picture is incomplete (a
  // failure for a caller that takes no incomplete pictures).
  std::vector<uint8_t> cut = Frame(64, 64, std::vector<uint8_t>(64 * 64, 1));
  cut.resize(14);
  cut.push_back(0);
  TLXBitmap b;
  TIOParams p;
  std::string missing;
  EXPECT_FALSE(LoadBytes(GifLoadGlue, Gif(64, 64, cut), b, p));
  EXPECT_TRUE(LoadBytesAllowingIncomplete(GifLoadGlue, Gif(64, 64, cut), b, p, missing));
  EXPECT_NE(missing.find("of 4096 pixels"), std::string::npos) << missing;
  EXPECT_TRUE(b.Pixels1(0, 0));
  EXPECT_EQ(b.GetAlpha(0, 0), 255);
  EXPECT_EQ(b.GetAlpha(63, 63), 0);
  // A negative frame index is no frame (it used to answer the previous picture).
  TIOParams neg;
  neg.GifImageIndex = -1;
  EXPECT_FALSE(LoadBytes(GifLoadGlue, Gif(4, 4, good), b, neg));
  // A huge colour frame with almost no data behind it is refused before any buffer is made.
  const std::vector<uint8_t> huge = {0x2C, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0, 8, 2, 0, 0, 0};
  EXPECT_FALSE(LoadBytes(GifLoadGlue, Gif(10, 10, huge, true, {0, 0, 0, 1, 1, 1}), b, p));
  // No decoder installed: reading fails; no encoder: writing fails.
  TIOParams none;
  none.GifLzwDecoder = nullptr;
  none.GifLzwEncoder = nullptr;
  LXGlobalSettings().GifLzwDecoder = nullptr;
  LXGlobalSettings().GifLzwEncoder = nullptr;
  EXPECT_FALSE(LoadBytes(GifLoadGlue, Gif(4, 4, good), b, none));
  bool ok = true;
  TLXBitmap img(2, 2, lx24RGB);
  SaveBytes(GifSaveGlue, img, none, &ok);
  EXPECT_FALSE(ok);
  InstallGifLzwHooks();
  // Files of another decoder's regression suite must not crash.
  for (const std::string& path : ListFiles(Corpus("image-rs/bad-and-regression/regression/gif"))) {
    TLXBitmap r;
    TIOParams q;
    LoadFile(GifLoadGlue, path, r, q);
  }
}

// The LZW coder: round trips over dictionary resets, code sizes and interlacing.
TEST_F(GifCodec, LzwRoundTrip) {
  for (int bits : {1, 2, 5, 8}) {
    for (bool interlaced : {false, true}) {
      SCOPED_TRACE(std::to_string(bits) + (interlaced ? " interlaced" : ""));
      const int w = 301, h = 97;
      std::vector<uint8_t> idx(size_t(w) * h);
      uint32_t seed = 12345;
      for (size_t i = 0; i < idx.size(); ++i) {
        seed = seed * 1103515245 + 12345;
        // Runs and noise, so that the dictionary fills and resets.
        idx[i] = uint8_t((i % 7 < 3 ? (i / 50) : (seed >> 16)) & ((1 << bits) - 1));
      }
      TLXMemoryStream m;
      GifLzwEncode(m, h, w, bits, idx.data(), interlaced);
      std::vector<uint8_t> data = m.Bytes();
      EXPECT_EQ(data[0], std::max(bits, 2));
      // Sub-blocks of at most 254 bytes, then the terminator.
      size_t pos = 1;
      while (data[pos] != 0) {
        EXPECT_LE(data[pos], 254);
        pos += data[pos] + 1u;
      }
      EXPECT_EQ(pos + 1, data.size());
      std::vector<uint8_t> back(idx.size(), 0xEE);
      m.SetPosition(0);
      GifLzwDecode(m, h, w, back.data(), interlaced);
      EXPECT_EQ(m.Position(), int64_t(data.size()));
      EXPECT_EQ(back, idx);
    }
  }
}

// Writer layout: header, table, transparency and the comment extension.
TEST_F(GifCodec, WriterLayout) {
  TLXBitmap b;
  MakePicture(b, 40, 30);
  b.SetAlpha(3, 3, 0);
  TIOParams p;
  p.BitsPerSample = 8;
  bool ok = false;
  std::vector<uint8_t> d = SaveBytes(GifSaveGlue, b, p, &ok);
  ASSERT_TRUE(ok);
  EXPECT_EQ(std::string(d.begin(), d.begin() + 6), "GIF89a");
  EXPECT_EQ(d[10], 0xF7);
  const size_t gce = 13 + 768;
  ASSERT_EQ(d[gce], 0x21);
  EXPECT_EQ(d[gce + 1], 0xF9);
  EXPECT_EQ(d[gce + 3] & 1, 1);
  EXPECT_EQ(d[gce + 6], 255);
  EXPECT_TRUE(p.GifTransparent);
  // The comment extension is always there, empty without comments.
  EXPECT_EQ(std::vector<uint8_t>(d.end() - 4, d.end()), (std::vector<uint8_t>{0x21, 0xFE, 0, 0x3B}));
  TLXBitmap back;
  TIOParams q;
  q.GifRawFrame = true;
  ASSERT_TRUE(LoadBytes(GifLoadGlue, d, back, q));
  EXPECT_EQ(back.GetAlpha(3, 3), 0);
  EXPECT_EQ(back.GetAlpha(4, 3), 255);
  // Comments come back one per sub-block.
  p.GIF_Comments = {"first", "", std::string(300, 'c')};
  d = SaveBytes(GifSaveGlue, b, p);
  ASSERT_TRUE(LoadBytes(GifLoadGlue, d, back, q));
  EXPECT_EQ(q.GIF_Comments, (std::vector<std::string>{"first", std::string(255, 'c')}));
}

// Every written variant opens in ImageMagick and Pillow with the same pixels.
TEST_F(GifCodec, WrittenFilesOpenInPeers) {
  if (!RequireTool(kMagick) || !RequireTool(kPython)) return;
  struct Case { const char* name; int bits; bool interlaced, alpha; int colours; TLXPixelFormat fmt; };
  const Case cases[] = {
      {"b1.gif", 1, false, false, 0, lx24RGB},      {"b1-two.gif", 1, false, false, 2, lx24RGB},
      {"b4.gif", 4, true, false, 5, lx24RGB},       {"b8.gif", 8, false, false, 0, lx24RGB},
      {"b8-alpha.gif", 8, true, true, 0, lx24RGB},  {"b8-exact.gif", 8, false, false, 6, lx24RGB},
      {"b1-alpha.gif", 1, false, true, 2, lx24RGB}, {"b8-grey.gif", 8, true, false, 0, lx8g},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TLXBitmap b;
    MakePicture(b, 83, 21, c.colours);
    if (c.fmt != lx24RGB) b.SetPixelFormat(c.fmt);
    if (c.alpha)
      for (int x = 0; x < 83; ++x) b.SetAlpha(x, x % 21, 0);
    TIOParams p;
    p.BitsPerSample = c.bits;
    p.GifInterlaced = c.interlaced;
    p.GIF_Comments = {"made by a test"};
    bool ok = false;
    std::string path = WriteTemp(c.name, SaveBytes(GifSaveGlue, b, p, &ok));
    ASSERT_TRUE(ok);
    TLXBitmap back;
    TIOParams q;
    ASSERT_TRUE(LoadFile(GifLoadGlue, path, back, q));
    EXPECT_EQ(q.GifInterlaced, c.interlaced);
    if (c.colours > 0 && c.bits > 1) {
      for (int y = 0; y < 21; ++y)
        for (int x = 0; x < 83; ++x)
          if (b.GetAlpha(x, y) == 255) {
            ASSERT_EQ(back.GetPixelRGB(x, y), b.GetPixelRGB(x, y)) << x << "," << y;
          }
    }
    for (int y = 0; y < 21; ++y)
      for (int x = 0; x < 83; ++x) ASSERT_EQ(back.GetAlpha(x, y), b.GetAlpha(x, y));
    RefImage ref, ref2;
    ASSERT_TRUE(MagickDecode(path, ref));
    EXPECT_EQ(CompareWithRef(back, ref), "");
    ASSERT_TRUE(PillowDecode(path, ref2));
    EXPECT_EQ(CompareWithRef(back, ref2), "");
  }
}

// Removing a frame from a file, and counting frames.
TEST_F(GifCodec, CopyWithoutFrame) {
  std::vector<uint8_t> blocks;
  for (int i = 0; i < 3; ++i) {
    const uint8_t gce[] = {0x21, 0xF9, 4, 0, uint8_t(10 * (i + 1)), 0, 0, 0};
    blocks.insert(blocks.end(), gce, gce + 8);
    std::vector<uint8_t> f = Frame(2, 1, {uint8_t(i & 1), 1});
    blocks.insert(blocks.end(), f.begin(), f.end());
  }
  std::vector<uint8_t> file = Gif(2, 1, blocks);
  file[4] = '7';
  std::string path = WriteTemp("three.gif", file);
  EXPECT_EQ(CopyGifWithoutFrame(path, -1, false), 3);
  EXPECT_EQ(ReadWholeFile(path), file);
  EXPECT_EQ(CopyGifWithoutFrame(path, 1, true), 3);
  TLXFileStream f(path, TLXFileStream::OpenRead);
  EXPECT_EQ(GifImageCountGlue(f), 2);
  TLXBitmap b;
  TIOParams p;
  p.GifImageIndex = 1;
  p.GifRawFrame = true;
  ASSERT_TRUE(LoadFile(GifLoadGlue, path, b, p));
  EXPECT_EQ(p.GifDelayTime, 30);  // the third frame's control extension moved with it
  EXPECT_EQ(p.GifVersion, "GIF89a");
}

namespace {

/// One case of the GIF edge-case suite: its .conf (the expected screen size
/// and frames) and the .rgba file of each frame.
struct SuiteCase {
  std::string input;
  int width = 0, height = 0;
  std::vector<std::string> frames;  ///< .rgba file per frame; empty: no picture
};

bool ReadSuiteConf(const std::string& path, SuiteCase& c) {
  std::ifstream in(path);
  if (!in) return false;
  std::map<std::string, std::string> framePixels;
  std::vector<std::string> frameNames;
  std::string line, section;
  auto trim = [](std::string v) {
    while (!v.empty() && std::isspace(static_cast<unsigned char>(v.back()))) v.pop_back();
    size_t i = 0;
    while (i < v.size() && std::isspace(static_cast<unsigned char>(v[i]))) ++i;
    return v.substr(i);
  };
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    if (line[0] == '[') {
      section = line.substr(1, line.find(']') - 1);
      continue;
    }
    const size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    const std::string key = trim(line.substr(0, eq)), value = trim(line.substr(eq + 1));
    if (section == "config") {
      if (key == "input") c.input = value;
      else if (key == "width") c.width = std::stoi(value);
      else if (key == "height") c.height = std::stoi(value);
      else if (key == "frames") {
        std::stringstream ss(value);
        std::string f;
        while (std::getline(ss, f, ',')) if (!trim(f).empty()) frameNames.push_back(trim(f));
      }
    } else if (key == "pixels") {
      framePixels[section] = value;
    }
  }
  for (const std::string& f : frameNames) c.frames.push_back(framePixels[f]);
  return !c.input.empty();
}

/// Compares a decoded frame with the suite's RGBA bytes: alpha exactly,
/// colours where the pixel is not fully transparent.
std::string CompareRgba(TLXBitmap& b, const std::vector<uint8_t>& rgba, int w, int h) {
  if (b.Width() != w || b.Height() != h)
    return "size " + std::to_string(b.Width()) + "x" + std::to_string(b.Height()) + ", expected " + std::to_string(w) +
           "x" + std::to_string(h);
  if (rgba.size() != size_t(w) * size_t(h) * 4) return "expectation has the wrong size";
  int bad = 0;
  std::string first;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const uint8_t* e = rgba.data() + (size_t(y) * w + x) * 4;
      const TRGB c = b.GetPixelRGB(x, y);
      const int a = b.HasAlphaChannel() ? b.GetAlpha(x, y) : 255;
      const bool ok = a == e[3] && (a == 0 || (c.r == e[0] && c.g == e[1] && c.b == e[2]));
      if (!ok && bad++ == 0)
        first = "pixel (" + std::to_string(x) + "," + std::to_string(y) + "): ours " + std::to_string(c.r) + "," +
                std::to_string(c.g) + "," + std::to_string(c.b) + "," + std::to_string(a) + " expected " +
                std::to_string(e[0]) + "," + std::to_string(e[1]) + "," + std::to_string(e[2]) + "," +
                std::to_string(e[3]);
    }
  return bad ? first + " (" + std::to_string(bad) + " pixels differ)" : "";
}

}  // namespace

// The edge-case suite that comes with its expected results: every file whose
// .conf names frames decodes (composed, frame by frame) to the suite's RGBA
// pixels on the logical screen; a file with no frames is refused. Where we
// follow another reading, the case says which and why.
TEST_F(GifCodec, EdgeCaseSuiteMatchesItsExpectations) {
  const std::string dir = Corpus("gdk-pixbuf/test-images/gif-test-suite");
  // Files whose expected result we do not give, with the reason.
  const std::map<std::string, std::string> disagreements = {
      // A screen with no image at all: the suite shows one transparent frame
      // of the screen's size; a file without an image holds no picture, so
      // the load fails (as ImageMagick's does).
      {"no-data.gif", "no image descriptor: refused"},
      // An image of zero size: the suite shows the empty screen; there is no
      // frame to decode, so the load fails.
      {"image-zero-size.gif", "the only image is 0 x 0: refused"},
      // Pixel indices beyond the colour table: the suite refuses the file;
      // the format leaves such indices undefined and this reader takes them
      // modulo the table's size (ImageMagick warns and shows black).
      {"invalid-colors.gif", "indices beyond the table: shown, not refused"},
  };
  int compared = 0;
  for (const std::string& conf : ListFiles(dir, ".conf")) {
    SuiteCase c;
    ASSERT_TRUE(ReadSuiteConf(conf, c)) << conf;
    const std::string path = dir + "/" + c.input;
    if (!std::filesystem::exists(path)) continue;  // the suite's other files live in the other corpora
    SCOPED_TRACE(c.input);
    TLXBitmap b;
    TIOParams p;
    std::string missing;
    const bool ok = LoadFileAllowingIncomplete(GifLoadGlue, path, b, p, missing);
    if (disagreements.count(c.input)) {
      // The documented outcome holds: refused where we say refused, shown otherwise.
      const bool refused = disagreements.at(c.input).find(": refused") != std::string::npos;
      EXPECT_EQ(ok, !refused) << disagreements.at(c.input);
      continue;
    }
    if (c.frames.empty()) {
      EXPECT_FALSE(ok) << "the suite refuses this file";
      continue;
    }
    ASSERT_TRUE(ok);
    // The suite counts the frames a player shows: leading images without a
    // graphic control (no delay) are shown with the next one. Frame indices
    // here count every image, as ImageMagick's do, so the suite's frame i
    // is our last composed image of its group.
    const int skip = std::max(0, p.GifImageCount - int(c.frames.size()));
    for (size_t i = 0; i < c.frames.size(); ++i) {
      SCOPED_TRACE("frame " + std::to_string(i));
      TLXBitmap f;
      TIOParams q;
      q.GifImageIndex = int(i) + skip;
      ASSERT_TRUE(LoadFileAllowingIncomplete(GifLoadGlue, path, f, q, missing));
      std::ifstream in(dir + "/" + c.frames[i], std::ios::binary);
      std::vector<uint8_t> rgba((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      EXPECT_EQ(CompareRgba(f, rgba, c.width, c.height), "");
      ++compared;
    }
  }
  EXPECT_GE(compared, 10);
}
