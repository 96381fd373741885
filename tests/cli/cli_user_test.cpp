// The lumirex tool as its users meet it beside ImageMagick: colours kept,
// standard streams, reasons for failures, the info lines, animations.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;

// The tool's path comes from the build; SetUp fails every test in the fixture when it is empty.
const std::string kCli = LUMIREX_CLI_PATH;

// Cli appends args after a space and returns what lxtest::Run reports, which the tests compare
// with 0 for success, 1 for refused input and 2 for usage errors; out, when given, collects the
// tool's messages.
int Cli(const std::string& args, std::string* out = nullptr) { return lxtest::Run(kCli + " " + args, out); }
// Q wraps a path in single quotes so the shell keeps it whole; a quote inside s is not escaped, so
// paths must not contain one.
std::string Q(const std::string& s) { return "'" + s + "'"; }
// Every temporary name carries the cliuser- prefix inside lxtest::TempDir(), so each run
// overwrites the files of the run before.
std::string Tmp(const std::string& name) { return lxtest::TempDir() + "/cliuser-" + name; }

/// ImageMagick's answer for a -format query on a file.
std::string Identify(const std::string& format, const std::string& file) {
  std::string out;
  // The exit status is ignored and stderr dropped, so callers judge only the text; an unreadable
  // file gives an answer that fails the comparison instead of stopping the test.
  lxtest::Run("/usr/bin/identify -format '" + format + "' " + Q(file) + " 2>/dev/null", &out);
  return out;
}

class CliUserTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // An ASSERT in SetUp ends the test before its body runs.
    ASSERT_FALSE(kCli.empty()) << "the lumirex tool was not built";
    // Without ImageMagick's convert the test is skipped, not failed.
    if (!lxtest::RequireTool("/usr/bin/convert")) GTEST_SKIP();
  }
  /// A 4 x 4 two-colour GIF: red on top, blue below.
  std::string RedBlueGif() {
    const std::string gif = Tmp("redblue.gif");
    // -append stacks two 4x2 strips into one 4x4 picture, and -colors 2 leaves a two-entry
    // palette; EXPECT lets the path be returned even when convert fails.
    EXPECT_EQ(lxtest::Run("/usr/bin/convert -size 4x2 xc:red -size 4x2 xc:blue -append -colors 2 " + Q(gif)), 0);
    return gif;
  }
};

TEST_F(CliUserTest, ConversionsKeepColoursAndFollowTheExtension) {
  const std::string gif = RedBlueGif();
  // gif is on the list, so a GIF-to-GIF copy must keep the colours as well.
  for (const char* ext : {"png", "ppm", "pcx", "tga", "bmp", "jpg", "gif"}) {
    SCOPED_TRACE(ext);
    const std::string out = Tmp(std::string("rb.") + ext);
    std::string msg;
    ASSERT_EQ(Cli("convert " + Q(gif) + " " + Q(out), &msg), 0) << msg;
    // ImageMagick reads it back with red on top and blue below.
    const std::string top = Identify("%[fx:int(255*p{1,0}.r)],%[fx:int(255*p{1,0}.g)],%[fx:int(255*p{1,0}.b)]", out);
    // p{1,0} is column 1 of row 0 in the red half and p{1,3} row 3 in the blue half; fx gives
    // channels from 0 to 1, so 255 times them, truncated, gives 255,0,0 and 0,0,255.
    const std::string bottom = Identify("%[fx:int(255*p{1,3}.r)],%[fx:int(255*p{1,3}.g)],%[fx:int(255*p{1,3}.b)]", out);
    // JPEG cannot keep exact values, so only the dominant channel is checked; the fx comparison
    // prints 1 when it holds.
    if (std::string(ext) == "jpg") {  // lossy: the dominant channel is enough
      EXPECT_EQ(Identify("%[fx:p{1,0}.r>0.8&&p{1,0}.b<0.2]", out), "1") << top;
      EXPECT_EQ(Identify("%[fx:p{1,3}.b>0.8&&p{1,3}.r<0.2]", out), "1") << bottom;
    } else {
      EXPECT_EQ(top, "255,0,0");
      EXPECT_EQ(bottom, "0,0,255");
    }
  }
  // The Netpbm extension says more: grey P5 and bilevel P4; --set has the last word.
  struct { const char* name; const char* extra; const char* magic; } cases[] = {
      {"g.pgm", "", "P5"}, {"b.pbm", "", "P4"}, {"c.ppm", "", "P6"}, {"s.pgm", " --set SamplesPerPixel=3", "P6"}};
  // The expected magic follows the name: P5 for .pgm, P4 for .pbm, P6 for .ppm, while the last
  // case's SamplesPerPixel=3 turns a .pgm name into a P6 file.
  for (const auto& c : cases) {
    const std::string out = Tmp(c.name);
    ASSERT_EQ(Cli("convert " + Q(gif) + " " + Q(out) + c.extra), 0) << c.name;
    std::ifstream f(out, std::ios::binary);
    // If the file is shorter than two bytes, the NULs stay in place and the comparison fails.
    std::string magic(2, '\0');
    f.read(magic.data(), 2);
    EXPECT_EQ(magic, c.magic) << c.name;
  }
  // dump writes PAM only under a .pam name.
  const std::string png = Tmp("dump.png");
  // Removing any old file first makes the exists check below refer to this run alone.
  fs::remove(png);
  std::string msg;
  // Exit 2 marks a usage error, and the message must point at the .pam name.
  EXPECT_EQ(Cli("dump " + Q(gif) + " " + Q(png), &msg), 2);
  EXPECT_NE(msg.find(".pam"), std::string::npos) << msg;
  EXPECT_FALSE(fs::exists(png));
}

TEST_F(CliUserTest, StandardStreamsTypeNamesAndResizeSizes) {
  const std::string gif = RedBlueGif();
  std::string out;
  // Standard input to standard output, the type by name.
  ASSERT_EQ(lxtest::Run("cat " + Q(gif) + " | " + kCli + " convert - - --type png | /usr/bin/identify -format '%m %wx%h' -",
                        &out),
            0);
  // identify reads the PNG from its own standard input and prints format and size, so the pipe
  // proves the tool wrote a whole PNG to stdout.
  EXPECT_EQ(out, "PNG 4x4");
  // A dash as output with no --type cannot pick a format and exits 1.
  EXPECT_EQ(Cli("convert " + Q(gif) + " - ", &out), 1) << "standard output needs --type";
  // An unknown type name is a usage error.
  EXPECT_EQ(Cli("convert " + Q(gif) + " x --type nosuchformat", &out), 2);
  const std::string named = Tmp("named.bin");
  // The type is accepted in lower case, upper case or as a number; each spelling must give a JPEG
  // whatever the .bin name says.
  for (const char* type : {"jpeg", "JPEG", "3"}) {
    ASSERT_EQ(Cli("convert " + Q(gif) + " " + Q(named) + " --type " + type, &out), 0) << type << out;
    EXPECT_EQ(Identify("%m", named), "JPEG") << type;
  }

  const std::string in = Tmp("wide.png");
  ASSERT_EQ(lxtest::Run("/usr/bin/convert -size 60x40 xc:orange " + Q(in)), 0);
  // Worked sizes for 60x40: 50% gives 30x20, a bare 30 sets the width and keeps the aspect, 20x-1
  // gives 40*20/60=13.3, truncated to 13, and -1x10 gives 60*10/40=15.
  struct { const char* size; const char* geometry; } sizes[] = {
      {"50%", "30x20"}, {"150%", "90x60"}, {"30", "30x20"}, {"20x-1", "20x13"}, {"-1x10", "15x10"}, {"7x9", "7x9"}};
  for (const auto& s : sizes) {
    const std::string o = Tmp("resized.png");
    ASSERT_EQ(Cli("resize " + Q(in) + " " + Q(o) + " " + s.size, &out), 0) << s.size << out;
    EXPECT_EQ(Identify("%wx%h", o), s.geometry) << s.size;
  }
  // A result the memory rule cannot hold is refused before anything is written.
  const std::string huge = Tmp("huge.png");
  fs::remove(huge);
  // 100000x100000 is refused with exit 1 and a too large message before the output exists; 0%
  // below is a usage error instead.
  EXPECT_EQ(Cli("resize " + Q(in) + " " + Q(huge) + " 100000x100000", &out), 1);
  EXPECT_NE(out.find("too large"), std::string::npos) << out;
  EXPECT_FALSE(fs::exists(huge));
  EXPECT_EQ(Cli("resize " + Q(in) + " " + Q(huge) + " 0%", &out), 2);
}

TEST_F(CliUserTest, ReadErrorsSayWhyAndValuesAreChecked) {
  const std::string text = Tmp("notes.png");
  { std::ofstream(text) << "just some words, no picture\n"; }
  const std::string big = Tmp("big.ppm"), cut = Tmp("cut.ppm");
  ASSERT_EQ(lxtest::Run("/usr/bin/convert -size 50x50 xc:teal -depth 8 " + Q(big)), 0);
  // A 50x50 PPM has 7500 bytes of pixels after its header, so the first 4000 bytes keep the header
  // whole and cut the raster short.
  ASSERT_EQ(lxtest::Run("head -c 4000 " + Q(big) + " > " + Q(cut)), 0);
  struct { std::string file; const char* reason; } cases[] = {
      {Tmp("missing.png"), "no such file"},
      {lxtest::TempDir(), "is a directory"},
      {text, "not a picture (unknown format)"},
      {cut, "Portable Pixmap"},
  };
  for (const auto& c : cases)
    for (const char* command : {"info", "convert", "dump"}) {
      // info needs only the header, which is whole in the cut file, so that pair is skipped.
      if (c.file == cut && std::string(command) == "info") continue;  // its header is whole
      std::string out;
      // info takes only the input; convert and dump also get an output .pam path.
      const std::string args = std::string(command) == "info" ? Q(c.file) : Q(c.file) + " " + Q(Tmp("o.pam"));
      EXPECT_EQ(Cli(std::string(command) + " " + args, &out), 1) << command << " " << c.file;
      EXPECT_NE(out.find(c.reason), std::string::npos) << command << ": " << out;
      // Each failure must give its own reason, never the generic wording.
      EXPECT_EQ(out.find("unknown format or unreadable"), std::string::npos) << out;
    }
  // Root ignores file permissions, so the denied read is only tried for other users.
  if (geteuid() != 0) {
    const std::string locked = Tmp("locked.ppm");
    fs::copy_file(big, locked, fs::copy_options::overwrite_existing);
    fs::permissions(locked, fs::perms::none);
    std::string out;
    EXPECT_EQ(Cli("info " + Q(locked), &out), 1);
    EXPECT_NE(out.find("permission denied"), std::string::npos) << out;
    // Permissions are restored so later runs can overwrite and remove the file.
    fs::permissions(locked, fs::perms::owner_all);
  }
  // Values that do not fit their field are usage errors, not clamped.
  const std::string o = Tmp("set.jpg");
  for (const char* set : {"JpegQuality=abc", "JpegQuality=500", "JpegQuality=0", "PngCompression=10", "DpiX=-3",
                          "GifTransparent=maybe"}) {
    std::string out;
    EXPECT_EQ(Cli("convert " + Q(big) + " " + Q(o) + " --set " + set, &out), 2) << set;
    // The message must name the key: the part of the setting before the equals sign.
    EXPECT_NE(out.find(std::string(set).substr(0, std::string(set).find('='))), std::string::npos) << out;
  }
  // 100 is inside JpegQuality's range and is accepted.
  EXPECT_EQ(Cli("convert " + Q(big) + " " + Q(o) + " --set JpegQuality=100"), 0);
}

TEST_F(CliUserTest, InfoLinesJsonAndHonestValues) {
  const std::string plain = Tmp("plain.png"), dense = Tmp("dense.png"), anim = Tmp("anim.gif");
  // Dropping the pHYs chunk leaves plain.png with no resolution, while dense.png records 150 dots
  // per inch.
  ASSERT_EQ(lxtest::Run("/usr/bin/convert -size 6x4 xc:red -define png:exclude-chunk=pHYs " + Q(plain)), 0);
  ASSERT_EQ(lxtest::Run("/usr/bin/convert -size 6x4 xc:red -units PixelsPerInch -density 150 " + Q(dense)), 0);
  ASSERT_EQ(lxtest::Run("/usr/bin/convert -delay 10 -size 5x5 xc:red xc:blue xc:lime -loop 0 " + Q(anim)), 0);
  std::string out;
  ASSERT_EQ(Cli("info " + Q(plain) + " " + Q(dense) + " " + Q(anim), &out), 0) << out;
  // Each info line holds path, format, size, bit depth, dpi or no-dpi, and the frame count, with
  // frames in the plural from two on.
  EXPECT_EQ(out, plain + " PNG 6x4 8-bit no-dpi 1 frame\n" + dense + " PNG 6x4 8-bit 150x150dpi 1 frame\n" + anim +
                     " GIF 5x5 1-bit no-dpi 3 frames\n")
      << out;
  // A file without a resolution is converted without one.
  const std::string copy = Tmp("plain-copy.png");
  ASSERT_EQ(Cli("convert " + Q(plain) + " " + Q(copy)), 0);
  // %U Undefined shows the copy was written without resolution units.
  EXPECT_EQ(Identify("%U", copy), "Undefined");
  ASSERT_EQ(Cli("convert " + Q(dense) + " " + Q(copy)), 0);
  // Multiplying by 2.54 and adding 0.5 before int() expects the value in pixels per centimetre and
  // rounds it to whole dots per inch.
  EXPECT_EQ(Identify("%[fx:int(resolution.x*2.54+0.5)]", copy), "150");

  // JSON: the frame count as ImageCount, an error member for a failing file.
  ASSERT_EQ(Cli("info --json " + Q(anim) + " " + Q(Tmp("absent.gif")), &out), 1);
  // The exit is 1 because one file fails, yet the good file's members are still printed.
  EXPECT_NE(out.find("\"image_count\":3"), std::string::npos) << out;
  EXPECT_NE(out.find("\"GifImageCount\":3"), std::string::npos) << out;
  // A missing resolution is written as JSON null rather than a number.
  EXPECT_NE(out.find("\"dpi_x\":null"), std::string::npos) << out;
  // A failing file gives an object with only its name and the reason.
  EXPECT_NE(out.find("{\"file\":" + std::string("\"") + Tmp("absent.gif") + "\",\"error\":\"no such file\"}"),
            std::string::npos)
      << out;

  // JPEG: the quality ImageMagick estimates from the tables; no dpi from an
  // aspect ratio; only the JPEG parameters in the verbose listing.
  for (int q : {20, 50, 75, 92, 100}) {
    const std::string jpg = Tmp("q.jpg");
    // A 1x1 density with undefined units is an aspect ratio, not a resolution, so the tool must
    // print no-dpi.
    ASSERT_EQ(lxtest::Run("/usr/bin/convert -size 32x32 plasma: -units Undefined -density 1x1 -quality " +
                          std::to_string(q) + " " + Q(jpg)),
              0);
    ASSERT_EQ(Cli("info --verbose " + Q(jpg), &out), 0) << out;
    EXPECT_NE(out.find(" no-dpi "), std::string::npos) << out;
    // The listed quality must equal ImageMagick's own %Q estimate for every quality used to write
    // the file.
    EXPECT_NE(out.find("JpegQuality = " + Identify("%Q", jpg) + "\n"), std::string::npos) << q << out;
    // A JPEG listing shows no GIF or PNG parameters.
    EXPECT_EQ(out.find("Gif"), std::string::npos) << out;
    EXPECT_EQ(out.find("Png"), std::string::npos) << out;
  }
  ASSERT_EQ(Cli("info --verbose " + Q(plain), &out), 0);
  // In turn, a PNG listing shows no JpegQuality.
  EXPECT_EQ(out.find("JpegQuality"), std::string::npos) << out;
}

TEST_F(CliUserTest, AnimatedGifKeepsEveryFrame) {
  const std::string anim = Tmp("frames.gif"), out = Tmp("frames-out.gif");
  // The three frames differ in dispose method, delay and colour, so each one is checked on its
  // own.
  ASSERT_EQ(lxtest::Run("/usr/bin/convert -dispose Background -delay 20 -size 6x6 xc:red -dispose Previous -delay 70 "
                        "xc:blue -dispose None -delay 5 xc:lime -loop 0 " + Q(anim)),
            0);
  std::string msg;
  ASSERT_EQ(Cli("convert " + Q(anim) + " " + Q(out), &msg), 0) << msg;
  // One line per frame: delay, dispose method, and the blue byte of the corner pixel.
  const std::string expected = Identify("%T %D %[fx:int(255*p{0,0}.b)]\n", anim);
  EXPECT_EQ(Identify("%T %D %[fx:int(255*p{0,0}.b)]\n", out), expected);
  // Three lines prove ImageMagick itself reads three frames from the source.
  EXPECT_EQ(std::count(expected.begin(), expected.end(), '\n'), 3) << expected;
  // Settings apply to every frame: the animation is written again, frame by frame.
  ASSERT_EQ(Cli("convert " + Q(anim) + " " + Q(Tmp("frames-set.gif")) + " --set GifDelayTime=3", &msg), 0) << msg;
  // GifDelayTime=3 must reach each frame, while the blue bytes 0, 255, 0 show red, blue and lime
  // kept in order.
  EXPECT_EQ(Identify("%T %[fx:int(255*p{0,0}.b)]\n", Tmp("frames-set.gif")), "3 0\n3 255\n3 0\n");
}

}  // namespace
