/*
 * Tests the text export, which saves an image in a given file type and writes the saved bytes as
 * text of one of four kinds. Kind 0 is a Pascal const array, kind 1 is C-style hex after a size
 * line, and kind 2 is base64, checked by decoding it with the shell tool. A registered plug-in
 * writer that emits a chosen number of fixed bytes makes the exact output predictable. The tests
 * also check line wrapping, that SaveToText records the path in Params, and that kind 3 leaves the
 * component's bitmap format unchanged.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "core/stream.h"
#include "image/bitmap.h"
#include "io/lumirex_io.h"
#include "io/params.h"
#include "io/registry.h"
#include "support/test_support.h"

namespace {

constexpr int32_t kThreeBytes = 7301;  // a plug-in type whose saved form is AA BB CC

// Unregistering first lets each call replace the previous entry. The writer lambda captures
// nothing, so the byte count travels through a static that each call overwrites.
void RegisterThreeBytes(int count) {
  lx::UnregisterFileFormat(kThreeBytes);
  lx::TLXFileFormatInfo info;
  info.FileType = kThreeBytes;
  info.FullName = "Three bytes";
  info.Extensions = "TB3";
  static int n;
  n = count;
  info.WriteFunction = [](lx::TLXStream& s, lx::TLXBitmap&, lx::TIOParams&, lx::TLXProgressRecord&) {
    const uint8_t b[3] = {0xAA, 0xBB, 0xCC};
    // Writes only the first n of the three bytes, so n = 0 gives an empty saved form.
    s.Write(b, n);
  };
  lx::RegisterFileFormat(info);
}

std::string Slurp(const std::string& p) {
  std::ifstream f(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

// Runs the export into a memory stream and returns its bytes as a string.
std::string Text(lx::TLumirexIO& io, int32_t type, int kind) {
  lx::TLXMemoryStream s;
  io.SaveToTextStream(s, type, kind);
  std::vector<uint8_t> b = s.Bytes();
  return std::string(b.begin(), b.end());
}

TEST(TextExport, TheFourKinds) {
  RegisterThreeBytes(3);
  lx::TLumirexIO io;
  io.Bitmap()->Allocate(2, 1, lx::lx24RGB);
  io.Bitmap()->Pixels24(0, 0) = lx::TRGB{0, 0, 0};
  io.Bitmap()->Pixels24(1, 0) = lx::TRGB{255, 255, 255};
  io.Params().FileName = "a.bmp";
  // The identifiers in the output come from FileName with its dot turned into an underscore
  // ("a.bmp" gives a_bmp). With three bytes, kind 1 is the size line plus one hex line.
  EXPECT_EQ(Text(io, kThreeBytes, 1), "\\\\ Size=3\r\n0xAA,0xBB,0xCC\r\n");
  io.Params().FileName = "a.bmp";
  EXPECT_EQ(Text(io, kThreeBytes, 0),
            "const\r\n  a_bmp_Size = 3;\r\n  a_bmp : array [0..a_bmp_Size - 1] of byte = (\r\n    $AA,$BB,$CC);\r\n");
  EXPECT_EQ(Text(io, kThreeBytes, 2), "qrvM\r\n");
  EXPECT_EQ(Text(io, kThreeBytes, 3), "W \r\n");
  EXPECT_FALSE(io.Aborting());

  // An empty saved form has no last byte: the size line only.
  RegisterThreeBytes(0);
  io.Params().FileName = "a.bmp";
  EXPECT_EQ(Text(io, kThreeBytes, 1), "\\\\ Size=0\r\n");
  io.Params().FileName = "a.bmp";
  EXPECT_EQ(Text(io, kThreeBytes, 0), "const\r\n  a_bmp_Size = 0;\r\n");
  lx::UnregisterFileFormat(kThreeBytes);
}

TEST(TextExport, LongDataWrapsAndKeepsTheImage) {
  lx::TLumirexIO io;
  io.Bitmap()->Allocate(40, 30, lx::lx24RGB);
  for (int y = 0; y < 30; ++y)
    for (int x = 0; x < 40; ++x) io.Bitmap()->Pixels24(x, y) = lx::TRGB{uint8_t(x * 6), uint8_t(y * 8), 99};
  const std::string path = lxtest::TempDir() + "/pic.txt";
  io.SaveToText(path, lx::lxfBMP, 1);
  ASSERT_FALSE(io.Aborting());
  EXPECT_EQ(io.Params().FileName, path);
  std::string all = Slurp(path);
  size_t lines = 0, start = 0;
  while (start < all.size()) {
    size_t end = all.find("\r\n", start);
    ASSERT_NE(end, std::string::npos);
    EXPECT_LE(end - start, 80u);  // a line is flushed once it passes 70 characters
    start = end + 2;
    ++lines;
  }
  EXPECT_GT(lines, 10u);
  // Base64 of the same image decodes to the BMP bytes.
  lx::TLXMemoryStream bmp;
  io.SaveToStream(bmp, lx::lxfBMP);
  std::string b64 = Text(io, lx::lxfBMP, 2);
  std::string decoded;
  // Strips the CRs, decodes with base64, and counts the bytes as od words; the count must equal
  // the size of the BMP saved directly.
  ASSERT_EQ(lxtest::Run("printf '%s' '" + b64 + "' | tr -d '\\r' | base64 -d | od -An -v -tx1 | wc -w", &decoded), 0);
  EXPECT_EQ(std::stoll(decoded), bmp.Size());
  // Kind 3 works on a copy: a 16-bit image stays 16-bit.
  io.Bitmap()->Allocate(4, 2, lx::lxRGB48);
  EXPECT_EQ(Text(io, 0, 3).size(), size_t(2 * (4 + 2)));
  EXPECT_EQ(io.Bitmap()->PixelFormat(), lx::lxRGB48);
}

}  // namespace
