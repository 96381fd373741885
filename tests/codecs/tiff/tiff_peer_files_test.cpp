// Files written by libtiff's tiffcp, ImageMagick and Pillow in every layout
// and compression they offer must read back with libtiff's pixels.
#include <gtest/gtest.h>

#include "tiff_test_util.h"

using namespace lx;
using namespace tifftest;

namespace {

// Builds the test inputs once and returns their folder. A Python script with Pillow writes four
// source pictures (rgb, grey, rgba, mono) and six Pillow-compressed copies there. Every test takes
// its paths from here.
std::string Dir() {
  // As a function-local static, the lambda runs on the first call only; later calls get the same
  // path without rewriting the files.
  static const std::string d = [] {
    const std::string dir = lxtest::TempDir() + "/tiffpeers";
    lxtest::Run("mkdir -p '" + dir + "'");
    // Sources: a 301 x 203 RGB picture with noise, its grey and RGBA
    // versions, and a 1-bit page with text-like strokes.
    const std::string py =
        "from PIL import Image, ImageDraw\n"
        "import random\n"
        "random.seed(7)\n"
        "w, h = 301, 203\n"
        "im = Image.new('RGB', (w, h))\n"
        "px = im.load()\n"
        "for y in range(h):\n"
        "  for x in range(w):\n"
        "    px[x, y] = ((x * 255) // w, (y * 255) // h, (x * y + random.randint(0, 40)) % 256)\n"
        "im.save('" + dir + "/rgb.tif')\n"
        "im.convert('L').save('" + dir + "/grey.tif')\n"
        "a = im.copy(); a.putalpha(Image.linear_gradient('L').resize((w, h))); a.save('" + dir + "/rgba.tif')\n"
        "m = Image.new('1', (1000, 400), 1)\n"
        "d = ImageDraw.Draw(m)\n"
        "for i in range(60):\n"
        "  x, y = random.randint(0, 980), random.randint(0, 380)\n"
        "  d.rectangle([x, y, x + random.randint(1, 30), y + random.randint(1, 12)], fill=0)\n"
        "  d.line([random.randint(0, 999), random.randint(0, 399), random.randint(0, 999), random.randint(0, 399)], fill=0, width=2)\n"
        "m.save('" + dir + "/mono.tif')\n"
        "im.save('" + dir + "/pil-lzw.tif', compression='tiff_lzw')\n"
        "im.save('" + dir + "/pil-deflate.tif', compression='tiff_adobe_deflate')\n"
        "im.save('" + dir + "/pil-packbits.tif', compression='packbits')\n"
        "im.save('" + dir + "/pil-jpeg.tif', compression='jpeg', quality=90)\n"
        "m.save('" + dir + "/pil-g4.tif', compression='group4')\n"
        "m.save('" + dir + "/pil-g3.tif', compression='group3')\n";
    // The script goes to the shell inside double quotes and uses only single quotes itself. With
    // random.seed(7), the noise and strokes come out the same on every run.
    lxtest::Run("/usr/bin/python3 -c \"" + py + "\"");
    return dir;
  }();
  return d;
}

// Alpha pages compare premultiplied colours (tiff2rgba's form): rounding
// allows one level there.
struct Variant {
  const char* source;
  const char* name;
  const char* command;  ///< run with $IN and $OUT set; empty for files made with the sources
  // The largest per-sample difference Compare still counts as equal: 2 for JPEG layouts, 0 for
  // lossless ones.
  int tolerance;
};

// Compares page 0 of a peer-written file, as this reader decodes it, with tiff2rgba's pixels of
// the same file. A failed ASSERT here leaves only this helper, so the caller's loop goes on to the
// next file. The label names the source and options in messages.
void CheckFile(const std::string& path, int tolerance, const std::string& label) {
  const std::string refDir = path + ".ref";
  // The reference folder follows from the file's own path, for example tiffcp-rgb-jpeg.tif.ref, so
  // no two variants share one.
  const int pages = TiffRgbaPages(path, refDir);
  ASSERT_GE(pages, 1) << label << ": libtiff could not read the peer's file";
  Decoded d;
  DecodeFile(path, d);
  ASSERT_FALSE(d.aborted) << label << ": " << d.why;
  lxtest::RefImage ref;
  ASSERT_TRUE(lxtest::ReadNetpbm(refDir + "/page0.pam", ref)) << label;
  // df.bad counts samples further apart than the tolerance, and df.max holds the largest
  // difference seen.
  const Diff df = Compare(d, ref, tolerance);
  EXPECT_FALSE(df.sizeMismatch) << label;
  EXPECT_EQ(df.bad, 0) << label << ": largest difference " << df.max;
}

}  // namespace

// Each variant has tiffcp rewrite one source with its options. For example, source "rgb" with name
// "jpeg" runs "-r 16 -c jpeg" and writes tiffcp-rgb-jpeg.tif.
TEST(TiffPeerFiles, TiffcpLayoutsAndCompressions) {
  ASSERT_TRUE(lxtest::RequireTool("/usr/bin/tiffcp"));
  const Variant variants[] = {
      {"rgb", "lzw2", "-c lzw:2", 0},          {"rgb", "zip2", "-c zip:2", 0},
      {"rgb", "packbits", "-c packbits", 0},   {"rgb", "jpeg", "-r 16 -c jpeg", 2},
      {"rgb", "tiled", "-t -w 64 -l 32", 0},   {"rgb", "planar", "-p separate", 0},
      {"rgb", "bigendian", "-B -c lzw", 0},    {"rgb", "bigtiff", "-8 -c zip", 0},
      {"rgb", "all", "-8 -B -t -p separate -c lzw:2", 0},
      {"rgb", "strips", "-r 7 -c zip:2", 0},   {"rgb", "jpegtiled", "-t -c jpeg", 2},
      {"grey", "lzw2", "-c lzw:2", 0},         {"grey", "tiledbe", "-B -t -c packbits", 0},
      {"rgba", "zip2", "-c zip:2", 1},         {"rgba", "planar", "-p separate -c lzw", 1},
      {"mono", "g4", "-c g4", 0},              {"mono", "g3", "-c g3", 0},
      {"mono", "g32d", "-c g3:2d", 0},         {"mono", "g3fill", "-c g3:2d:fill", 0},
      {"mono", "g4lsb", "-c g4 -f lsb2msb", 0}, {"mono", "g4strips", "-c g4 -r 9", 0},
      {"mono", "g4tiled", "-c g4 -t", 0},      {"mono", "packbits", "-c packbits -B", 0},
  };
  for (const Variant& v : variants) {
    const std::string in = Dir() + "/" + v.source + ".tif";
    const std::string out = Dir() + "/tiffcp-" + v.source + "-" + v.name + ".tif";
    // tiffcp's messages go to /dev/null. A nonzero exit ends the test and reports the options.
    ASSERT_EQ(lxtest::Run("/usr/bin/tiffcp " + std::string(v.command) + " '" + in + "' '" + out + "' 2>/dev/null"), 0)
        << v.command;
    CheckFile(out, v.tolerance, std::string(v.source) + " " + v.command);
  }
}

// Outputs are numbered by position (magick-0.tif to magick-8.tif) rather than named after options
// that hold spaces.
TEST(TiffPeerFiles, ImageMagickAndPillowWrites) {
  ASSERT_TRUE(lxtest::RequireTool("/usr/bin/convert"));
  const struct {
    const char* source;
    const char* options;
    int tolerance;
  } magick[] = {{"rgb", "-compress LZW", 0},  {"rgb", "-compress Zip", 0},  {"rgb", "-compress JPEG", 2},
                {"rgb", "-compress None -endian MSB", 0}, {"rgba", "-compress LZW", 1},
                {"grey", "-compress Zip -depth 16", 0},   {"mono", "-compress Group4", 0},
                {"mono", "-compress Fax", 0},             {"rgb", "-depth 16 -compress LZW", 0}};
  int i = 0;
  for (const auto& m : magick) {
    const std::string in = Dir() + "/" + m.source + ".tif";
    const std::string out = Dir() + "/magick-" + std::to_string(i++) + ".tif";
    ASSERT_EQ(lxtest::Run("/usr/bin/convert '" + in + "' " + m.options + " '" + out + "' 2>/dev/null"), 0);
    CheckFile(out, m.tolerance, std::string(m.source) + " " + m.options);
  }
  // These files were written by Dir's script. The lossless ones must match exactly; the JPEG one
  // may differ by 2 levels.
  for (const char* f : {"pil-lzw", "pil-deflate", "pil-packbits", "pil-g4", "pil-g3"})
    CheckFile(Dir() + "/" + f + ".tif", 0, f);
  CheckFile(Dir() + "/pil-jpeg.tif", 2, "pil-jpeg");
}
