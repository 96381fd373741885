// Animated GIF writing: frames, delays, disposal, loop count, palettes and
// frames cut to what changed, read back by Pillow, ImageMagick and giflib.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "codecs/gif/gif_codec.h"
#include "image/bitmap.h"
#include "io/filetypes.h"
#include "io/lumirex_io.h"
#include "io/params.h"
#include "support/test_support.h"

using namespace lx;

namespace {

// Holds what GifBuildDump parses from the giflib text. loop stays -1 when no netscape line
// appears, and each "image map" line counts as one local palette.
struct Dump {
  std::vector<int> delays, disposals;
  std::vector<std::vector<int>> rects;  ///< left, top, width, height
  int loop = -1, localMaps = 0;
  bool screenMap = false;
};

/// The structure giflib's gifbuild -d prints.
Dump GifBuildDump(const std::string& path) {
  std::string out;
  // A failing run is reported, but the lines it printed are still parsed.
  EXPECT_EQ(lxtest::Run("/usr/bin/gifbuild -d '" + path + "'", &out), 0) << out;
  Dump d;
  std::istringstream in(out);
  std::string line;
  std::vector<int> rect;
  while (std::getline(in, line)) {
    std::istringstream w(line);
    std::string a, b;
    w >> a;
    // The number starts six characters after "delay" (the word and a space), so "delay 10" gives
    // 10.
    if (a == "delay") d.delays.push_back(std::stoi(line.substr(line.find("delay") + 6)));
    else if (a == "disposal") {
      // For disposal and netscape lines, the second word after the keyword holds the value.
      w >> b >> b;
      d.disposals.push_back(std::stoi(b));
    } else if (a == "netscape") {
      w >> b >> b;
      d.loop = std::stoi(b);
    } else if (a == "screen" && line.find("screen map") != std::string::npos) d.screenMap = true;
    else if (a == "image" && line.find("image map") != std::string::npos) ++d.localMaps;
    else if (a == "image") {
      w >> b;
      int v = 0;
      // The left and top lines add to the rectangle under construction, and the "bits W by H" line
      // completes it, so a frame's left and top must be printed before its bits line.
      if (b == "left" || b == "top") {
        w >> v;
        rect.push_back(v);
      } else if (b == "bits") {
        int wd = 0, ht = 0;
        std::string by;
        w >> wd >> by >> ht;
        rect.push_back(wd);
        rect.push_back(ht);
        d.rects.push_back(rect);
        rect.clear();
      }
    }
  }
  return d;
}

// Red changes every 4 columns in steps of 20 (plus shift), green every 3 rows in steps of 25, and
// blue is fixed. A 40 x 30 frame thus has 10 x 10 = 100 colours, few enough for one palette.
std::unique_ptr<TLXBitmap> Frame(int w, int h, int shift) {
  auto b = std::make_unique<TLXBitmap>(w, h, lx24RGB);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) b->Pixels24(x, y) = TRGB{uint8_t((x / 4) * 20 + shift), uint8_t((y / 3) * 25), 90};
  return b;
}

}  // namespace

TEST(GifAnimation, FramesDelaysAndChangedRectanglesReadBackInThePeers) {
  ASSERT_TRUE(lxtest::RequireTool("/usr/bin/gifbuild"));
  ASSERT_TRUE(lxtest::RequireTool("/usr/bin/identify"));
  const int W = 40, H = 30;
  // 0: the first picture; 1: a 6x5 block changed; 2: the same as 1; 3: many
  // colours (more than one palette holds); 4: a hole of transparent pixels.
  std::vector<std::unique_ptr<TLXBitmap>> frames;
  frames.push_back(Frame(W, H, 0));
  frames.push_back(Frame(W, H, 0));
  // Columns 20 to 25 and rows 10 to 14 form the 6 x 5 block at (20, 10) that the dump must report
  // for frame 1.
  for (int y = 10; y < 15; ++y)
    for (int x = 20; x < 26; ++x) frames[1]->Pixels24(x, y) = TRGB{250, 10, 10};
  frames.push_back(Frame(W, H, 0));
  frames[2]->Assign(*frames[1]);
  frames.push_back(Frame(W, H, 0));
  // 1200 pixels with nearly all colours distinct, more than a 256-entry palette holds.
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) frames[3]->Pixels24(x, y) = TRGB{uint8_t(x * 6), uint8_t(y * 8), uint8_t((x + y) * 3)};
  frames.push_back(Frame(W, H, 0));
  frames[4]->Assign(*frames[1]);
  TLXBitmap* a = frames[4]->AlphaChannel();
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) a->Pixels8(x, y) = (x > 5 && x < 12 && y > 3 && y < 9) ? 0 : 255;
  a->SetFull(false);

  const int delays[] = {10, 20, 30, 40, 50};
  std::vector<std::unique_ptr<TIOParams>> params;
  std::vector<TLXImageItem> items;
  for (size_t i = 0; i < frames.size(); ++i) {
    params.push_back(std::make_unique<TIOParams>());
    // Delays are in hundredths of a second: Pillow later reports 10 as 100 ms.
    params.back()->GifDelayTime = delays[i];
    items.push_back(TLXImageItem{frames[i].get(), params.back().get()});
  }
  // The loop count is set on the first frame's parameters only.
  params[0]->GifLoopCount = 3;
  const std::string path = lxtest::TempDir() + "/anim.gif";
  TLumirexIO io;
  io.SaveImagesToFile(path, items, lxfGIF);
  ASSERT_FALSE(io.Aborting()) << io.LastError();

  // giflib: five frames, their delays, the loop count; frame 1 holds only
  // the changed block, frame 2 (unchanged) one pixel, the others all; the
  // many-coloured frame asks for a palette per frame.
  const Dump d = GifBuildDump(path);
  ASSERT_EQ(d.rects.size(), 5u);
  EXPECT_EQ(d.delays, std::vector<int>(std::begin(delays), std::end(delays)));
  EXPECT_EQ(d.loop, 3);
  EXPECT_EQ(d.rects[0], (std::vector<int>{0, 0, W, H}));
  EXPECT_EQ(d.rects[1], (std::vector<int>{20, 10, 6, 5}));
  // The unchanged frame is still written, as a rectangle of a single pixel.
  EXPECT_EQ(d.rects[2][2] * d.rects[2][3], 1);
  EXPECT_EQ(d.rects[3], (std::vector<int>{0, 0, W, H}));
  EXPECT_EQ(d.rects[4], (std::vector<int>{0, 0, W, H}));
  EXPECT_FALSE(d.screenMap);
  EXPECT_EQ(d.localMaps, 5);

  // ImageMagick: the same frames and delays.
  std::string out;
  // %T prints each frame's delay in hundredths of a second.
  ASSERT_EQ(lxtest::Run("/usr/bin/identify -format '%T,' '" + path + "' 2>&1", &out), 0) << out;
  EXPECT_EQ(out, "10,20,30,40,50,");

  // Pillow: every composed frame shows the picture (opaque pixels compared;
  // the many-coloured frame within the loss of its 256 colours).
  std::string expect;
  // Each frame's expected pixels are written as raw RGBA files, one per frame, for the script
  // below.
  for (size_t i = 0; i < frames.size(); ++i) {
    const std::string raw = lxtest::TempDir() + "/anim_" + std::to_string(i) + ".rgba";
    std::ofstream f(raw, std::ios::binary);
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) {
        const TRGB c = frames[i]->GetPixelRGB(x, y);
        const char px[4] = {char(c.r), char(c.g), char(c.b), char(frames[i]->GetAlpha(x, y))};
        f.write(px, 4);
      }
    expect += " '" + raw + "'";
  }
  // The script prints the frame count and loop value, then for each frame its duration and the
  // number of opaque pixels whose RGB differs. For frame 3 it replaces that count with a PSNR over
  // the RGB channels, which passes at 30 dB or more.
  const std::string py =
      "import math, sys\n"
      "from PIL import Image, ImageSequence\n"
      "im = Image.open(sys.argv[1])\n"
      "print(im.n_frames, im.info.get('loop'))\n"
      "for k, fr in enumerate(ImageSequence.Iterator(im)):\n"
      "    got = fr.convert('RGBA').tobytes()\n"
      "    exp = open(sys.argv[2 + k], 'rb').read()\n"
      "    bad = sum(1 for j in range(0, len(exp), 4) if exp[j + 3] == 255 and got[j:j + 3] != exp[j:j + 3])\n"
      "    if k == 3:\n"
      "        se = sum((got[j] - exp[j]) ** 2 for j in range(len(exp)) if j % 4 != 3)\n"
      "        psnr = 10 * math.log10(255 * 255 * len(exp) * 3 / 4 / max(se, 1))\n"
      "        bad = 0 if psnr >= 30 else 'psnr=%.1f' % psnr\n"
      "    print(fr.info.get('duration'), bad)\n";
  const std::string script = lxtest::TempDir() + "/anim_check.py";
  std::ofstream(script) << py;
  ASSERT_EQ(lxtest::Run("/usr/bin/python3 '" + script + "' '" + path + "'" + expect, &out), 0) << out;
  // Five frames, loop 3, each delay times 10 in milliseconds, and no bad pixels.
  EXPECT_EQ(out, "5 3\n100 0\n200 0\n300 0\n400 0\n500 0\n") << out;
}

TEST(GifAnimation, OneGlobalPaletteWhenItHoldsEveryColourAndNoFrameIsRefused) {
  // 16 x 12 frames have 4 red by 4 green levels each; a shift of 5 adds 4 more reds, so 32 colours
  // in all, which one global palette holds.
  auto f0 = Frame(16, 12, 0), f1 = Frame(16, 12, 5);
  TIOParams p0, p1;
  p0.GifDisposal = 1;
  p1.GifDisposal = 1;
  p1.GifXPos = 4;  // another place: written whole
  // -1 asks for no loop block, so the dump's loop stays -1.
  p0.GifLoopCount = -1;
  const std::string path = lxtest::TempDir() + "/global.gif";
  TLumirexIO io;
  io.SaveImagesToFile(path, {{f0.get(), &p0}, {f1.get(), &p1}});
  ASSERT_FALSE(io.Aborting()) << io.LastError();
  const Dump d = GifBuildDump(path);
  EXPECT_TRUE(d.screenMap);
  EXPECT_EQ(d.localMaps, 0);
  EXPECT_EQ(d.loop, -1);  // no loop block asked for
  ASSERT_EQ(d.rects.size(), 2u);
  EXPECT_EQ(d.rects[1], (std::vector<int>{4, 0, 16, 12}));
  EXPECT_EQ(d.disposals, (std::vector<int>{1, 1}));

  // An empty picture fails the save and leaves no file.
  TLXBitmap empty;
  const std::string bad = lxtest::TempDir() + "/never.gif";
  // An empty bitmap among the frames must fail the whole save.
  io.SaveImagesToFile(bad, {{f0.get(), nullptr}, {&empty, nullptr}});
  EXPECT_TRUE(io.Aborting());
  // The file cannot be opened, which shows the failed save left no file behind.
  EXPECT_FALSE(std::ifstream(bad).good());
}
