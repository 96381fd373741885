// A binary PPM converted to PNM or JPEG is read row by row as the writer asks:
// the files are the same bytes as through the ordinary load, other PNM files
// take the ordinary path, and a file that stops giving rows fails the save
// without touching the old output.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "codecs/pxm/pxm_rows.h"
#include "core/progress.h"
#include "core/stream.h"
#include "image/bitmap.h"
#include "io/filetypes.h"
#include "io/lumirex_io.h"
#include "io/params.h"
#include "support/test_support.h"

namespace {

const std::string kCli = LUMIREX_CLI_PATH;

std::string Quote(const std::string& s) { return "'" + s + "'"; }

std::vector<uint8_t> ReadAll(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}

/// A 301 x 203 PPM with a comment, made of smooth ramps and a little noise.
std::string WritePpm(const std::string& name, int maxval, bool cut = false) {
  const std::string path = lxtest::TempDir() + "/" + name;
  std::ofstream f(path, std::ios::binary);
  f << "P6\n# made for the test\n301 203\n" << maxval << "\n";
  uint32_t seed = 7;
  const int rows = cut ? 150 : 203;
  for (int y = 0; y < rows; ++y)
    for (int x = 0; x < 301; ++x) {
      seed = seed * 1664525u + 1013904223u;
      const int n = int(seed >> 29);
      f << char((x + n) % (maxval + 1)) << char((y + 2 * n) % (maxval + 1)) << char(((x ^ y) + n) % (maxval + 1));
    }
  return path;
}

TEST(RowsOnDemand, SameBytesAsTheOrdinaryLoad) {
  ASSERT_FALSE(kCli.empty()) << "the lumirex tool was not built";
  const std::string dir = lxtest::TempDir();
  std::string out;
  for (int maxval : {255, 100}) {
    const std::string ppm = WritePpm("rows-" + std::to_string(maxval) + ".ppm", maxval);
    for (const std::string ext : {"ppm", "pgm", "jpg"})
      for (const std::string sets : {"", " --set JpegQuality=60 --set JpegProgressive=true --set DpiX=72"}) {
        const std::string streamed = dir + "/rows-streamed." + ext, ordinary = dir + "/rows-ordinary." + ext;
        ASSERT_EQ(lxtest::Run(kCli + " convert " + Quote(ppm) + " " + Quote(streamed) + sets, &out), 0) << out;
        // --type asks for the same output through the ordinary load.
        ASSERT_EQ(lxtest::Run(kCli + " convert " + Quote(ppm) + " " + Quote(ordinary) + " --type " + ext + sets, &out),
                  0)
            << out;
        const std::vector<uint8_t> a = ReadAll(streamed), b = ReadAll(ordinary);
        ASSERT_GT(a.size(), 1000u);
        EXPECT_TRUE(a == b) << ext << " maxval " << maxval << sets;
      }
  }
}

TEST(RowsOnDemand, ACutFileFailsAsBeforeAndKeepsTheOldOutput) {
  ASSERT_FALSE(kCli.empty()) << "the lumirex tool was not built";
  const std::string ppm = WritePpm("rows-cut.ppm", 255, true);
  const std::string target = lxtest::TempDir() + "/rows-cut-out.ppm";
  { std::ofstream(target, std::ios::binary) << "old"; }
  std::string out;
  EXPECT_NE(lxtest::Run(kCli + " convert " + Quote(ppm) + " " + Quote(target), &out), 0) << out;
  EXPECT_EQ(ReadAll(target), std::vector<uint8_t>({'o', 'l', 'd'}));
  // Not taken for a cut file: the rows must be there when the save starts.
  lx::TLXBitmap b;
  EXPECT_FALSE(lx::LXPxmRowsOnDemand(ppm, b));
  EXPECT_TRUE(b.IsEmpty());
}

TEST(RowsOnDemand, AFileThatShrinksDuringTheSaveFailsIt) {
  const std::string ppm = WritePpm("rows-shrink.ppm", 255);
  const std::string target = lxtest::TempDir() + "/rows-shrink-out.ppm";
  { std::ofstream(target, std::ios::binary) << "old"; }
  lx::TLumirexIO io;
  ASSERT_TRUE(lx::LXPxmRowsOnDemand(ppm, *io.Bitmap()));
  EXPECT_EQ(io.Bitmap()->Width(), 301);
  EXPECT_EQ(io.Bitmap()->Height(), 203);
  std::filesystem::resize_file(ppm, 4000);
  EXPECT_ANY_THROW(io.SaveToFile(target, lx::lxfPXM));
  EXPECT_EQ(ReadAll(target), std::vector<uint8_t>({'o', 'l', 'd'}));
}

TEST(RowsOnDemand, ARasterCopiedAsIsIsWhatThePixelsWouldWrite) {
  const std::string ppm = WritePpm("rows-copy.ppm", 255);
  { std::ofstream(ppm, std::ios::binary | std::ios::app) << "P6 1 1 255\nabc"; }  // a second image after the first
  lx::TLumirexIO io;
  ASSERT_TRUE(io.LoadFromFile(ppm, lx::lxfPXM));
  lx::TLXMemoryStream ordinary;
  io.SaveToStream(ordinary, lx::lxfPXM);
  ASSERT_FALSE(io.Aborting());
  bool aborted = false;
  lx::TLXProgressRecord pr = lx::TLXProgressRecord::Silent(aborted);
  // Into memory (the buffered copy) and into a file (the kernel's copy).
  lx::TLXMemoryStream copied;
  ASSERT_TRUE(lx::LXPxmCopyAsIs(ppm, copied, io.Params(), pr));
  EXPECT_FALSE(aborted);
  EXPECT_TRUE(copied.Bytes() == ordinary.Bytes());
  const std::string target = lxtest::TempDir() + "/rows-copy-out.ppm";
  {
    lx::TLXFileStream f(target, lx::TLXFileStream::Create);
    ASSERT_TRUE(lx::LXPxmCopyAsIs(ppm, f, io.Params(), pr));
  }
  EXPECT_FALSE(aborted);
  EXPECT_TRUE(ReadAll(target) == ordinary.Bytes());
  // Other forms are left to the ordinary save, with nothing written.
  lx::TIOParams grey;
  grey.Assign(io.Params());
  grey.SamplesPerPixel = 1;
  lx::TLXMemoryStream none;
  EXPECT_FALSE(lx::LXPxmCopyAsIs(ppm, none, grey, pr));
  EXPECT_FALSE(lx::LXPxmCopyAsIs(WritePpm("rows-copy-100.ppm", 100), none, io.Params(), pr));
  EXPECT_FALSE(lx::LXPxmCopyAsIs(WritePpm("rows-copy-cut.ppm", 255, true), none, io.Params(), pr));
  EXPECT_EQ(none.Size(), 0);
  EXPECT_FALSE(aborted);
}

}  // namespace
