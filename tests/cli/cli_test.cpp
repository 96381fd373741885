// The lumirex tool end to end: exit statuses, output, and files that peer
// tools read back.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;

const std::string kCli = LUMIREX_CLI_PATH;

// Runs the tool with the arguments appended; when out is given it receives the tool's output for
// checking.
int Cli(const std::string& args, std::string* out = nullptr) { return lxtest::Run(kCli + " " + args, out); }

std::string Quote(const std::string& s) { return "'" + s + "'"; }

/// A 5 x 3 PPM with distinct pixels.
std::string SamplePpm() {
  const std::string path = lxtest::TempDir() + "/cli-sample.ppm";
  std::ofstream f(path, std::ios::binary);
  f << "P6\n5 3\n255\n";
  // Fifteen pixels with red i*16, green 255 - 8i and blue 3i, each channel differing from pixel to
  // pixel.
  for (int i = 0; i < 15; ++i) f << char(i * 16) << char(255 - i * 8) << char(i * 3);
  return path;
}

class CliTest : public ::testing::Test {
 protected:
  // Fails every test early when the build left no tool path.
  void SetUp() override { ASSERT_FALSE(kCli.empty()) << "the lumirex tool was not built"; }
};

TEST_F(CliTest, UsageAndHelp) {
  std::string out;
  EXPECT_EQ(Cli("--help", &out), 0);
  for (const char* section : {"NAME", "SYNOPSIS", "COMMANDS", "EXIT STATUS", "convert", "dump", "info", "formats"})
    EXPECT_NE(out.find(section), std::string::npos) << section;
  // Status 2 covers usage errors: no command, an unknown command, missing operands, an unknown
  // option, an unknown --set field, and an option without its value.
  EXPECT_EQ(Cli("", &out), 2);
  EXPECT_EQ(Cli("frobnicate", &out), 2);
  EXPECT_EQ(Cli("convert onlyone", &out), 2);
  EXPECT_EQ(Cli("convert a b --bogus", &out), 2);
  EXPECT_EQ(Cli("convert a b --set NoSuchField=1", &out), 2);
  EXPECT_NE(out.find("NoSuchField"), std::string::npos);
  EXPECT_EQ(Cli("convert a b --type", &out), 2);
  EXPECT_EQ(Cli("info", &out), 2);
  EXPECT_EQ(Cli("convert --help", &out), 0);
}

TEST_F(CliTest, FormatsListsTheRegistry) {
  std::string out;
  ASSERT_EQ(Cli("formats", &out), 0);
  EXPECT_NE(out.find("Windows Bitmap"), std::string::npos);
  EXPECT_NE(out.find("TGA;TARGA;VDA;ICB;VST;PIX"), std::string::npos);
  EXPECT_NE(out.find("Portable Pixmap, Graymap, Bitmap"), std::string::npos);
}

TEST_F(CliTest, InfoReportsTypeSizeAndParameters) {
  const std::string ppm = SamplePpm();
  std::string out;
  ASSERT_EQ(Cli("info " + Quote(ppm), &out), 0) << out;
  // The plain line holds the path, type name, size, bit depth, resolution and frame count.
  EXPECT_EQ(out, ppm + " PXM 5x3 8-bit no-dpi 1 frame\n");
  ASSERT_EQ(Cli("info --verbose " + Quote(ppm), &out), 0) << out;
  EXPECT_NE(out.find("12 (Portable Pixmap, Graymap, Bitmap)"), std::string::npos) << out;
  ASSERT_EQ(Cli("info --json " + Quote(ppm), &out), 0) << out;
  EXPECT_NE(out.find("\"type\":12"), std::string::npos) << out;
  EXPECT_NE(out.find("\"width\":5,\"height\":3"), std::string::npos) << out;
  EXPECT_NE(out.find("\"params\":{\"Width\":5"), std::string::npos) << out;

  // A missing file fails with one line; the others are still reported.
  ASSERT_EQ(Cli("info " + Quote(ppm) + " /nonexistent/file.png", &out), 1);
  EXPECT_NE(out.find("5x3"), std::string::npos);
  EXPECT_NE(out.find("lumirex: /nonexistent/file.png: "), std::string::npos) << out;
}

TEST_F(CliTest, ConvertWritesFilesPeersRead) {
  if (!lxtest::RequireTool("/usr/bin/convert")) return;
  const std::string ppm = SamplePpm();
  const std::string tga = lxtest::TempDir() + "/cli-out.tga";
  std::string out;
  ASSERT_EQ(Cli("convert " + Quote(ppm) + " " + Quote(tga), &out), 0) << out;
  // ImageMagick reads our TGA back to the same pixels.
  const std::string ref = lxtest::TempDir() + "/cli-ref.ppm";
  ASSERT_EQ(lxtest::Run("/usr/bin/convert " + Quote(tga) + " " + Quote(ref)), 0);
  lxtest::RefImage a, b;
  ASSERT_TRUE(lxtest::ReadNetpbm(ppm, a));
  ASSERT_TRUE(lxtest::ReadNetpbm(ref, b));
  EXPECT_EQ(a.samples, b.samples);

  // --type overrides the extension.
  const std::string typed = lxtest::TempDir() + "/cli-typed.bin";
  ASSERT_EQ(Cli("convert " + Quote(ppm) + " " + Quote(typed) + " --type 12", &out), 0) << out;
  std::ifstream f(typed, std::ios::binary);
  EXPECT_EQ(f.get(), 'P');

  // Failures: an unknown extension creates nothing; a bad value; a missing input.
  const std::string nowhere = lxtest::TempDir() + "/cli-out.nope";
  // An unknown extension fails with status 1, creates no file and prints exactly one line.
  EXPECT_EQ(Cli("convert " + Quote(ppm) + " " + Quote(nowhere), &out), 1);
  EXPECT_FALSE(fs::exists(nowhere));
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << out;
  // A value that cannot be parsed for a known field is a usage error and names the field.
  EXPECT_EQ(Cli("convert " + Quote(ppm) + " " + Quote(tga) + " --set DpiX=lots", &out), 2);
  EXPECT_NE(out.find("DpiX"), std::string::npos);
  EXPECT_EQ(Cli("convert /nonexistent.ppm " + Quote(tga), &out), 1);
}

TEST_F(CliTest, FormatsTellTheTruthAndFailedSavesKeepTheOldFile) {
  // Every type that `formats` calls writable converts to a non-empty file;
  // every other one fails, and the file that was there stays as it was.
  std::string table;
  ASSERT_EQ(Cli("formats", &table), 0);
  const std::string ppm = SamplePpm();
  const std::string old = "old picture\n";
  std::istringstream rows(table);
  std::string line;
  std::getline(rows, line);  // the heading
  int writable = 0, refused = 0;
  while (std::getline(rows, line)) {
    std::istringstream cols(line);
    int id = 0;
    cols >> id;
    // Rows whose first token is not a positive number, such as separators, are skipped.
    if (id <= 0) continue;
    // The name may hold blanks: the READ and WRITE columns sit at fixed places.
    ASSERT_GE(line.size(), 52u) << line;
    // WRITE is read as "yes" at column 49; the length check above ensures the compare stays inside
    // the line.
    const bool write = line.compare(49, 3, "yes") == 0;
    SCOPED_TRACE(line);
    const std::string target = lxtest::TempDir() + "/formats-" + std::to_string(id) + ".out";
    { std::ofstream(target, std::ios::binary) << old; }
    std::string out;
    const int status = Cli("convert " + Quote(ppm) + " " + Quote(target) + " --type " + std::to_string(id), &out);
    if (write) {
      EXPECT_EQ(status, 0) << out;
      // A file longer than the old 12-byte text shows it was rewritten rather than left behind.
      EXPECT_GT(fs::file_size(target), old.size());
      ++writable;
    } else {
      EXPECT_EQ(status, 1) << out;
      std::ifstream f(target, std::ios::binary);
      std::string kept((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
      EXPECT_EQ(kept, old);
      ++refused;
    }
  }
  // Lower bounds on both counts guard against the table parse silently matching too few rows.
  EXPECT_GE(writable, 7);
  EXPECT_GE(refused, 5);
  // The registry's placeholder type 21 (raw bitmap) is one of the refused.
  const std::string raw = lxtest::TempDir() + "/formats-raw.out";
  std::string out;
  EXPECT_EQ(Cli("convert " + Quote(ppm) + " " + Quote(raw) + " --type 21", &out), 1);
  // Refusing type 21 must not leave a file behind.
  EXPECT_FALSE(fs::exists(raw));
}

TEST_F(CliTest, DumpWritesPam) {
  if (!lxtest::RequireTool("/usr/bin/convert")) return;
  const std::string ppm = SamplePpm();
  const std::string pam = lxtest::TempDir() + "/cli-dump.pam";
  std::string out;
  ASSERT_EQ(Cli("dump " + Quote(ppm) + " " + Quote(pam), &out), 0) << out;
  lxtest::RefImage a, b;
  ASSERT_TRUE(lxtest::ReadNetpbm(ppm, a));
  ASSERT_TRUE(lxtest::ReadNetpbm(pam, b));
  EXPECT_EQ(b.width, 5);
  EXPECT_EQ(b.channels, 3);
  EXPECT_EQ(a.samples, b.samples);
  // ImageMagick reads the PAM too.
  std::string geometry;
  ASSERT_EQ(lxtest::Run("/usr/bin/identify -format '%w %h' " + Quote(pam), &geometry), 0);
  EXPECT_EQ(geometry, "5 3");

  // A 16-bit grey image read in its native pixel format (through --set)
  // stays 16-bit grey; an image with alpha gets an _ALPHA tuple type.
  const std::string pgm = lxtest::TempDir() + "/cli-grey.pgm";
  ASSERT_EQ(lxtest::Run("/usr/bin/convert -size 4x2 gradient: -depth 16 " + Quote(pgm)), 0);
  // Without IsNativePixelFormat the grey image might be converted; with it, the PAM should keep
  // one channel and maxval 65535.
  ASSERT_EQ(Cli("dump " + Quote(pgm) + " " + Quote(pam) + " --set IsNativePixelFormat=true", &out), 0) << out;
  ASSERT_TRUE(lxtest::ReadNetpbm(pam, b));
  EXPECT_EQ(b.channels, 1);
  EXPECT_EQ(b.maxval, 65535);
  ASSERT_TRUE(lxtest::ReadNetpbm(pgm, a));
  EXPECT_EQ(a.samples, b.samples);

  const std::string rgba = lxtest::TempDir() + "/cli-alpha.tga";
  ASSERT_EQ(lxtest::Run("/usr/bin/convert -size 3x2 xc:'rgba(10,20,30,0.5)' " + Quote(rgba)), 0);
  ASSERT_EQ(Cli("dump " + Quote(rgba) + " " + Quote(pam), &out), 0) << out;
  std::ifstream f(pam, std::ios::binary);
  // The whole file is read, so the search covers the PAM header before the pixel data.
  std::string header((std::istreambuf_iterator<char>(f)), {});
  EXPECT_NE(header.find("TUPLTYPE RGB_ALPHA"), std::string::npos);

  EXPECT_EQ(Cli("dump /nonexistent.ppm " + Quote(pam), &out), 1);
}

TEST_F(CliTest, DumpOfCorpusBitmapsMatchesImageMagick) {
  if (!lxtest::RequireTool("/usr/bin/convert")) return;
  for (const char* name : {"bmpsuite/g/pal8.bmp", "bmpsuite/g/rgb24.bmp", "bmpsuite/g/pal1.bmp"}) {
    const std::string in = lxtest::Corpus(name);
    const std::string pam = lxtest::TempDir() + "/cli-corpus.pam";
    const std::string ref = lxtest::TempDir() + "/cli-corpus-ref.ppm";
    std::string out;
    ASSERT_EQ(Cli("dump " + Quote(in) + " " + Quote(pam), &out), 0) << name << ": " << out;
    ASSERT_EQ(lxtest::Run("/usr/bin/convert " + Quote(in) + " -depth 8 " + Quote(ref)), 0) << name;
    lxtest::RefImage ours, theirs;
    ASSERT_TRUE(lxtest::ReadNetpbm(pam, ours));
    ASSERT_TRUE(lxtest::ReadNetpbm(ref, theirs));
    ASSERT_EQ(ours.width, theirs.width) << name;
    ASSERT_EQ(ours.height, theirs.height) << name;
    // A bilevel image dumps as grey; the reference is colour: compare by pixel.
    bool same = true;
    // A one-channel dump uses its single sample for all three reference channels; a colour dump is
    // compared channel by channel.
    for (size_t i = 0; i < size_t(ours.width) * size_t(ours.height) && same; ++i)
      for (int c = 0; c < 3 && same; ++c)
        same = ours.samples[i * size_t(ours.channels) + size_t(ours.channels == 1 ? 0 : c)] ==
               theirs.samples[i * size_t(theirs.channels) + size_t(c)];
    EXPECT_TRUE(same) << name;
  }
}

}  // namespace
