// The BMP reader and writer on small hand-made files: header forms, bit
// depths, masks, alpha, resolution, run-length coding and failure paths.
#include <gtest/gtest.h>

#include <cstring>

#include "bmp_test_util.h"
#include "core/settings.h"
#include "core/stream_writer.h"

using namespace lx;
using namespace bmptest;

namespace {

/// A BMP file built byte by byte. Headers of 52 bytes and more hold the
/// masks themselves (at byte 40); shorter ones are followed by them.
struct BmpFile {
  // Header sizes of 52 or more make Bytes write the masks inside the header and pad it with zeros
  // up to this size; smaller sizes put the masks after the header and move the pixel offset past
  // them.
  uint32_t headerSize = 40;
  int width = 2, height = 2, bits = 24;
  uint32_t compression = 0;
  // Written to both resolution fields, so one value sets the horizontal and vertical pixels per
  // metre alike.
  int32_t ppm = 0;
  // Written as declared, whatever the palette actually stored, so a test can claim more or fewer
  // colours than it supplies.
  uint32_t colorsUsed = 0;
  std::vector<uint32_t> palette;  // 0x00RRGGBB
  // Each mask is one 32-bit little-endian value, in the order the vector holds them.
  std::vector<uint32_t> masks;
  // Raw pixel data, copied as is: a test must supply each row's padding to a multiple of four
  // bytes itself.
  std::vector<uint8_t> pixels;

  // Returns the whole file in order: the 14-byte file header, the 40 bytes of info header fields,
  // the masks, any header padding, the palette and the pixels.
  std::vector<uint8_t> Bytes() const {
    TLXMemoryStream s;
    TLXStreamWriter w(s);
    const bool inHeader = headerSize >= 52;
    // The pixel offset counts everything before the pixels; e.g. a 40-byte header with three masks
    // and no palette gives 14 + 40 + 12 = 66, while a 56-byte header with four masks gives 70
    // because its masks already lie inside the header.
    uint32_t offset = 14 + headerSize + uint32_t((inHeader ? 0 : masks.size() * 4) + palette.size() * 4);
    w.U16LE(19778);
    // File size field: offset plus pixel bytes, which equals the length of the vector built here.
    w.U32LE(offset + uint32_t(pixels.size()));
    w.U32LE(0);
    w.U32LE(offset);
    w.U32LE(headerSize);
    w.I32LE(width);
    w.I32LE(height);
    w.U16LE(1);
    w.U16LE(uint16_t(bits));
    w.U32LE(compression);
    // The image size field always equals the pixel bytes supplied, compressed or not.
    w.U32LE(uint32_t(pixels.size()));
    w.I32LE(ppm);
    w.I32LE(ppm);
    w.U32LE(colorsUsed);
    w.U32LE(0);
    // The masks start straight after the 40 bytes of fields, at byte 40 of the header for both
    // header forms.
    for (uint32_t m : masks) w.U32LE(m);
    if (inHeader)
      for (size_t i = 40 + masks.size() * 4; i < headerSize; ++i) w.U8(0);
    // Each entry is written as four little-endian bytes, so 0x00RRGGBB lands in the file as blue,
    // green, red, zero.
    for (uint32_t c : palette) w.U32LE(c);
    w.Bytes(pixels.data(), int64_t(pixels.size()));
    return s.Bytes();
  }
};

// Writes bmp with a silent progress record tied to a local flag. When abortedOut is given, the
// flag is handed back for the test to judge; otherwise the write must finish without abort. The
// bytes are returned even after an abort.
std::vector<uint8_t> Encode(TLXBitmap& bmp, TIOParams& p, bool handleAlpha, bool* abortedOut = nullptr) {
  TLXMemoryStream s;
  bool aborted = false;
  TLXProgressRecord pr = TLXProgressRecord::Silent(aborted);
  WriteBmpStream(s, bmp, p, handleAlpha, pr);
  if (abortedOut) *abortedOut = aborted;
  else EXPECT_FALSE(aborted);
  return s.Bytes();
}

// Reads a little-endian 32-bit value; i + 3 must lie inside b.
uint32_t U32At(const std::vector<uint8_t>& b, size_t i) {
  return uint32_t(b[i]) | uint32_t(b[i + 1]) << 8 | uint32_t(b[i + 2]) << 16 | uint32_t(b[i + 3]) << 24;
}

/// A stream that accepts only the first limit bytes written.
class TShortStream : public TLXMemoryStream {
 public:
  explicit TShortStream(int64_t limit) : limit_(limit) {}
  // Passes on only the room left before the limit, so a write that crosses it is cut short; e.g.
  // with limit 100 and position 90, a 24-byte write stores 10 bytes, and any later write stores
  // none.
  int64_t Write(const void* buf, int64_t count) override {
    int64_t room = std::max<int64_t>(0, limit_ - Position());
    return TLXMemoryStream::Write(buf, std::min(count, room));
  }

 private:
  int64_t limit_;
};

}  // namespace

// A negative height marks a top-down file, so the first file row becomes y = 0 and its alpha must
// land on the same row of the mask.
TEST(BmpReader, TopDownRowsKeepTheirAlphaOnTheSameRows) {
  BmpFile f;
  f.width = 1;
  f.height = -2;
  f.bits = 32;
  f.pixels = {0, 0, 255, 10, /* top: red, alpha 10 */ 255, 0, 0, 200 /* bottom: blue, alpha 200 */};
  Decoded d;
  DecodeBytes(f.Bytes(), d, true);
  ASSERT_FALSE(d.aborted);
  // The reported height is the row count, not the signed file value.
  EXPECT_EQ(d.params.Height, 2);
  // TRGB is initialised blue first, in the file's byte order, so {0, 0, 255} is the red pixel.
  EXPECT_EQ(d.bmp.GetPixelRGB(0, 0), (TRGB{0, 0, 255}));
  EXPECT_EQ(d.bmp.GetPixelRGB(0, 1), (TRGB{255, 0, 0}));
  ASSERT_NE(d.alpha, nullptr);
  EXPECT_EQ(d.alpha->GetPixel(0, 0), 10);
  EXPECT_EQ(d.alpha->GetPixel(0, 1), 200);
  // 32-bit pixels with alpha report as four 8-bit samples.
  EXPECT_EQ(d.params.BitsPerSample, 8);
  EXPECT_EQ(d.params.SamplesPerPixel, 4);
}

// An alpha channel that is all 0 or all 255 is not kept: no alpha mask comes back, even though
// transparency is asked for.
TEST(BmpReader, UniformAlphaIsDropped) {
  for (uint8_t a : {uint8_t(0), uint8_t(255)}) {
    BmpFile f;
    f.bits = 32;
    f.pixels = {1, 2, 3, a, 4, 5, 6, a, 7, 8, 9, a, 10, 11, 12, a};
    Decoded d;
    DecodeBytes(f.Bytes(), d, true);
    EXPECT_FALSE(d.aborted);
    EXPECT_EQ(d.alpha, nullptr) << int(a);
    // The 2x2 file is stored bottom-up, so its first pixel, 1, 2, 3, appears at (0, 1).
    EXPECT_EQ(d.bmp.GetPixelRGB(0, 1), (TRGB{1, 2, 3}));
  }
}

// With palette entry 0 white and entry 1 black, the reader flips the bits, so a set pixel in the
// bilevel image still means white.
TEST(BmpReader, OneBitWhiteBlackPaletteIsInverted) {
  BmpFile f;
  f.width = 2;
  f.height = 1;
  f.bits = 1;
  f.palette = {0xFFFFFF, 0x000000};
  f.pixels = {0x40, 0, 0, 0};  // pixel 0 uses entry 0 (white), pixel 1 entry 1 (black)
  Decoded d;
  DecodeBytes(f.Bytes(), d);
  // The result stays a 1-bit image instead of being expanded to colour.
  ASSERT_EQ(d.bmp.PixelFormat(), lx1g);
  EXPECT_TRUE(d.bmp.Pixels1(0, 0));
  EXPECT_FALSE(d.bmp.Pixels1(1, 0));
  EXPECT_EQ(d.params.BitsPerSample, 1);
}

// Without compression 3 and masks, 16-bit pixels are read as five bits each of red, green and
// blue: 0x7FFF sets all fifteen bits (white) and 0x001F only the low five (blue).
TEST(BmpReader, SixteenBitDefaultsTo555) {
  BmpFile f;
  f.width = 2;
  f.height = 1;
  f.bits = 16;
  f.pixels = {0xFF, 0x7F, 0x1F, 0x00};  // 0x7FFF, then pure blue
  Decoded d;
  DecodeBytes(f.Bytes(), d);
  // Five-bit channels are scaled so that all ones is 255.
  EXPECT_EQ(d.bmp.GetPixelRGB(0, 0), (TRGB{255, 255, 255}));
  EXPECT_EQ(d.bmp.GetPixelRGB(1, 0), (TRGB{255, 0, 0}));
  // BitsPerSample reports the per-channel width of 5.
  EXPECT_EQ(d.params.BitsPerSample, 5);
}

// Three identical all-ones masks make the 16-bit value grey: the native format keeps the whole
// 0x1234, while the expanded one shows its high byte 0x12 on every channel.
TEST(BmpReader, SixteenBitGreyMasks) {
  BmpFile f;
  f.width = 1;
  f.height = 1;
  f.bits = 16;
  f.compression = 3;
  f.masks = {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF};
  // Two data bytes (little-endian 0x1234) plus two bytes of row padding.
  f.pixels = {0x34, 0x12, 0, 0};
  for (bool native : {false, true}) {
    Decoded d;
    d.params.IsNativePixelFormat = native;
    DecodeBytes(f.Bytes(), d);
    if (native) {
      ASSERT_EQ(d.bmp.PixelFormat(), lx16g);
      EXPECT_EQ(d.bmp.Pixels16(0, 0), 0x1234);
    } else {
      EXPECT_EQ(d.bmp.GetPixelRGB(0, 0), (TRGB{0x12, 0x12, 0x12}));
    }
  }
}

TEST(BmpReader, BitFieldsOfEveryHeaderForm) {
  // Two pixels each: the masks' channels scaled to 0..255; alpha from a
  // declared alpha mask even when transparency is not asked for.
  struct Case {
    const char* what;
    uint32_t header, compression;
    int bits;
    std::vector<uint32_t> masks;
    std::vector<uint8_t> pixels;
    TRGB first, second;
    int alpha0, alpha1;  // -1: no alpha channel
  };
  // Worked numbers: in the 1-5-5-5 case the bytes 0x10 0x42 give 0x4210, with the alpha bit clear
  // and red, green and blue each 16 of 31, scaled to 16 * 255 / 31 = 131.6, so 132. In the 4-4-4-4
  // case 0x8F00 has alpha 8 of 15 (136) and all-ones red. In the 10-10-10 case 0x00080000 sets
  // only green's top bit, 512 of 1023, which gives 128.
  const Case cases[] = {
      {"52-byte header, X-B-G-R", 52, 3, 32, {0xFF, 0xFF00, 0xFF0000}, {10, 20, 30, 40, 1, 2, 3, 4},
       TRGB{30, 20, 10}, TRGB{3, 2, 1}, -1, -1},
      {"56-byte header with alpha", 56, 3, 32, {0xFF0000, 0xFF00, 0xFF, 0xFF000000}, {10, 20, 30, 40, 1, 2, 3, 255},
       TRGB{10, 20, 30}, TRGB{1, 2, 3}, 40, 255},
      {"40-byte header, alpha bit fields", 40, 6, 32, {0xFF0000, 0xFF00, 0xFF, 0xFF000000},
       {10, 20, 30, 0, 1, 2, 3, 255}, TRGB{10, 20, 30}, TRGB{1, 2, 3}, 0, 255},
      {"40-byte header, 10-10-10 bits", 40, 3, 32, {0x3FF00000, 0xFFC00, 0x3FF}, {0xFF, 0xFF, 0xFF, 0x3F, 0, 0, 8, 0},
       TRGB{255, 255, 255}, TRGB{0, 128, 0}, -1, -1},
      {"40-byte header, 5-6-5", 40, 3, 16, {0xF800, 0x07E0, 0x001F}, {0xFF, 0xFF, 0xE0, 0x07, 0, 0, 0, 0},
       TRGB{255, 255, 255}, TRGB{0, 255, 0}, -1, -1},
      {"124-byte header, 4-4-4-4", 124, 3, 16, {0x0F00, 0x00F0, 0x000F, 0xF000}, {0x00, 0x8F, 0xF0, 0xF0, 0, 0, 0, 0},
       TRGB{0, 0, 255}, TRGB{0, 255, 0}, 136, 255},
      {"56-byte header, 1-5-5-5", 56, 3, 16, {0x7C00, 0x03E0, 0x001F, 0x8000}, {0x10, 0x42, 0xFF, 0xFF, 0, 0, 0, 0},
       TRGB{132, 132, 132}, TRGB{255, 255, 255}, 0, 255},
  };
  // Each case is one row of two pixels whose eight bytes need no padding. In the 52-byte case the
  // red mask 0xFF picks the first byte, so 10, 20, 30 read as red 10, green 20, blue 30, and the
  // fourth byte is ignored because that header declares no alpha mask.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    BmpFile f;
    f.headerSize = c.header;
    f.width = 2;
    f.height = 1;
    f.bits = c.bits;
    f.compression = c.compression;
    f.masks = c.masks;
    f.pixels = c.pixels;
    Decoded d;
    DecodeBytes(f.Bytes(), d);
    ASSERT_FALSE(d.aborted);
    EXPECT_EQ(d.bmp.GetPixelRGB(0, 0), c.first);
    EXPECT_EQ(d.bmp.GetPixelRGB(1, 0), c.second);
    // The alpha cases mix values, so their mask is not dropped as uniform.
    if (c.alpha0 < 0) {
      EXPECT_EQ(d.alpha, nullptr);
    } else {
      ASSERT_NE(d.alpha, nullptr);
      EXPECT_EQ(d.alpha->GetPixel(0, 0), c.alpha0);
      EXPECT_EQ(d.alpha->GetPixel(1, 0), c.alpha1);
    }
  }
}

// A 4-bit file can index only 16 entries: a colours-used count of 300 is capped to 16, and the
// pixels are still found right after those 16 entries.
TEST(BmpReader, OversizedColoursUsedReadsFullPalette) {
  BmpFile f;
  f.width = 1;
  f.height = 1;
  f.bits = 4;
  f.colorsUsed = 300;
  // Entry i is grey i * 0x10 per channel, so entry 15 is 0xF0F0F0.
  for (uint32_t i = 0; i < 16; ++i) f.palette.push_back(i * 0x101010);
  // The high nibble 15 selects the only pixel's entry; the three zero bytes pad the row to four.
  f.pixels = {0xF0, 0, 0, 0};
  Decoded d;
  DecodeBytes(f.Bytes(), d);
  EXPECT_FALSE(d.aborted);
  EXPECT_EQ(d.params.ColorMapCount, 16);
  EXPECT_EQ(d.bmp.GetPixelRGB(0, 0), (TRGB{0xF0, 0xF0, 0xF0}));
}

// Index 200 lies past the two declared entries; the reader shows it as black instead of failing.
TEST(BmpReader, OutOfPaletteIndexesReadAsBlack) {
  BmpFile f;
  f.width = 1;
  f.height = 1;
  f.bits = 8;
  f.colorsUsed = 2;
  f.palette = {0xFF0000, 0x00FF00};
  f.pixels = {200, 0, 0, 0};
  Decoded d;
  DecodeBytes(f.Bytes(), d);
  EXPECT_EQ(d.bmp.GetPixelRGB(0, 0), (TRGB{0, 0, 0}));
}

// Pixels per metre convert to dots per inch through 0.0254 metres per inch, rounded: 11811 gives
// 299.99, so 300, and 3937 gives 100; a zero field falls back to 300.
TEST(BmpReader, Resolution) {
  struct Case {
    int32_t ppm;
    int dpi;
  } cases[] = {{11811, 300}, {0, 300}, {3937, 100}};
  for (const Case& c : cases) {
    BmpFile f;
    f.ppm = c.ppm;
    // 2x2 at 24 bits: two rows of 6 bytes, each padded to 8.
    f.pixels.assign(16, 0);
    Decoded d;
    DecodeBytes(f.Bytes(), d);
    EXPECT_EQ(d.params.DpiX(), c.dpi) << c.ppm;
    EXPECT_EQ(d.params.DpiY(), c.dpi) << c.ppm;
  }
  TLXBitmap b(1, 1, lx24RGB);
  TIOParams p;
  // Writing goes the other way: 300 dpi becomes 11811 and 72 dpi becomes 2835 (72 / 0.0254 =
  // 2834.6).
  p.SetDpiX(300);
  p.SetDpiY(72);
  auto bytes = Encode(b, p, false);
  // Bytes 24 and 28 of the info header, after the 14-byte file header, hold the horizontal and
  // vertical resolution.
  EXPECT_EQ(U32At(bytes, 14 + 24), 11811u);
  EXPECT_EQ(U32At(bytes, 14 + 28), 2835u);
}

// A 40-byte header reads as version 1; with paramsOnly set, all the fields are filled but the
// bitmap stays empty.
TEST(BmpReader, CommonFieldsAndParamsOnly) {
  BmpFile f;
  f.width = 3;
  f.height = 2;
  // 3x2 at 24 bits: rows of 9 bytes padded to 12, so 24 bytes.
  f.pixels.assign(24, 7);
  for (bool paramsOnly : {false, true}) {
    Decoded d;
    std::unique_ptr<TLXMask> mask;
    auto bytes = f.Bytes();
    TLXMemoryStream s(bytes.data(), int64_t(bytes.size()));
    TLXProgressRecord pr = TLXProgressRecord::Silent(d.aborted);
    ReadBmpStream(s, d.bmp, 0, true, mask, false, paramsOnly, pr, d.params);
    EXPECT_FALSE(d.aborted);
    EXPECT_EQ(d.params.Width, 3);
    EXPECT_EQ(d.params.Height, 2);
    EXPECT_EQ(d.params.FileWidth, 3);
    EXPECT_EQ(d.params.FileHeight, 2);
    EXPECT_EQ(d.params.ImageCount(), 1);
    EXPECT_EQ(d.params.BmpVersion, 1);
    EXPECT_EQ(d.params.SamplesPerPixel, 3);
    EXPECT_EQ(d.bmp.IsEmpty(), paramsOnly);
  }
}

// Drops the 14-byte file header, which holds the signature and pixel offset, and puts three
// unrelated bytes in front. The stream starts at byte 3 and the size argument covers only what
// follows. The single palette entry 0x123456 reads back as blue 0x56, green 0x34, red 0x12.
TEST(BmpReader, EmbeddedBitmapWithoutFileHeader) {
  BmpFile f;
  f.width = 1;
  f.height = 1;
  f.bits = 8;
  f.colorsUsed = 1;
  f.palette = {0x123456};
  f.pixels = {0, 0, 0, 0};
  auto full = f.Bytes();
  std::vector<uint8_t> embedded{9, 9, 9};  // bytes of an outer container
  embedded.insert(embedded.end(), full.begin() + 14, full.end());
  for (bool viaResource : {false, true}) {
    Decoded d;
    d.params.IsResource = viaResource;
    TLXMemoryStream s(embedded.data(), int64_t(embedded.size()));
    s.Seek(3, TLXSeekOrigin::Begin);
    TLXProgressRecord pr = TLXProgressRecord::Silent(d.aborted);
    // The fifth argument is the inverse of IsResource, so the embedded read is done once with the
    // flag set and once through the argument.
    ReadBmpStream(s, d.bmp, int64_t(embedded.size() - 3), true, d.alpha, !viaResource, false, pr, d.params);
    EXPECT_FALSE(d.aborted);
    EXPECT_EQ(d.bmp.GetPixelRGB(0, 0), (TRGB{0x56, 0x34, 0x12}));
  }
}

// 2x2 at 24 bits has 8-byte rows. Cutting 5 bytes leaves the bottom row (first in the file) whole
// and the top row with only 70, 80, 90. The rest stays black, and the read reports an abort while
// keeping what it decoded.
TEST(BmpReader, TruncatedFileKeepsDecodedRows) {
  BmpFile f;
  f.width = 2;
  f.height = 2;
  f.pixels = {10, 20, 30, 40, 50, 60, 0, 0, 70, 80, 90, 100, 110, 120, 0, 0};
  auto bytes = f.Bytes();
  bytes.resize(bytes.size() - 5);  // the top row keeps only its first pixel
  Decoded d;
  DecodeBytes(bytes, d);
  EXPECT_TRUE(d.aborted);
  EXPECT_EQ(d.bmp.GetPixelRGB(0, 1), (TRGB{10, 20, 30}));
  EXPECT_EQ(d.bmp.GetPixelRGB(1, 1), (TRGB{40, 50, 60}));
  EXPECT_EQ(d.bmp.GetPixelRGB(0, 0), (TRGB{70, 80, 90}));
  EXPECT_EQ(d.bmp.GetPixelRGB(1, 0), (TRGB{0, 0, 0}));
}

// Each input must abort and leave no bitmap: 64 bytes that do not start with 'B', 'M', an empty
// stream, and a 3-byte file with the signature but no header.
TEST(BmpReader, RejectsWrongSignatureAndEmptyStream) {
  std::vector<uint8_t> notBmp(64, 0);
  notBmp[0] = 'P';
  notBmp[1] = 'K';
  for (const auto& bytes : {notBmp, std::vector<uint8_t>{}, std::vector<uint8_t>{'B', 'M', 1}}) {
    Decoded d;
    DecodeBytes(bytes, d);
    EXPECT_TRUE(d.aborted);
    EXPECT_TRUE(d.bmp.IsEmpty());
  }
}

// 1x4 at 24 bits: rows of 3 bytes padded to 4. The handler gets 25 after the first row and 50
// after the second, then sets the abort flag. No further row is read, so the bottom row holds 0x55
// and the top row stays black.
TEST(BmpReader, ProgressHandlerAbortStopsAfterTheCurrentRow) {
  BmpFile f;
  f.width = 1;
  f.height = 4;
  f.pixels.assign(16, 0x55);
  auto bytes = f.Bytes();
  TLXMemoryStream s(bytes.data(), int64_t(bytes.size()));
  Decoded d;
  std::vector<int> seen;
  TLXProgressRecord pr = TLXProgressRecord::Silent(d.aborted);
  // Setting the shared flag inside the handler is how a caller stops the read.
  pr.Progress = [&](void*, int pct) {
    seen.push_back(pct);
    if (pct >= 50) d.aborted = true;
  };
  ReadBmpStream(s, d.bmp, 0, true, d.alpha, false, false, pr, d.params);
  EXPECT_EQ(seen, (std::vector<int>{25, 50}));
  EXPECT_EQ(d.bmp.GetPixelRGB(0, 3), (TRGB{0x55, 0x55, 0x55}));  // first file row: bottom
  EXPECT_EQ(d.bmp.GetPixelRGB(0, 0), (TRGB{0, 0, 0}));
}

TEST(BmpReader, RleDeltaEndOfLineAndOverflow) {
  // RLE8 4x3: row 0 run of 6 (the two past the width are dropped), end of
  // line; delta (1, 1) to row 2 column 1; literal of 3; end of bitmap.
  BmpFile f;
  f.width = 4;
  f.height = 3;
  f.bits = 8;
  f.compression = 1;
  f.colorsUsed = 4;
  f.palette = {0x000000, 0xFF0000, 0x00FF00, 0x0000FF};
  // Byte pairs: (6, 1) is the run; (0, 0) ends the line; (0, 2, 1, 1) moves right 1, up 1; (0, 3,
  // 2, 3, 2) is a literal of three plus a pad byte that keeps it even; (0, 1) ends the bitmap.
  // File rows go bottom-up, so the run's row is y = 2 and the delta lands on y = 0.
  f.pixels = {6, 1, 0, 0, 0, 2, 1, 1, 0, 3, 2, 3, 2, 0, 0, 1};
  Decoded d;
  d.params.IsNativePixelFormat = true;
  DecodeBytes(f.Bytes(), d);
  EXPECT_FALSE(d.aborted);
  EXPECT_EQ(d.params.BmpCompression, 1);
  const uint8_t expected[3][4] = {{0, 2, 3, 2}, {0, 0, 0, 0}, {1, 1, 1, 1}};  // top row first
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 4; ++x) EXPECT_EQ(d.bmp.Pixels8(x, y), expected[y][x]) << x << "," << y;
  // Skipped pixels show palette entry 0 in the colour image too.
  f.palette[0] = 0x123456;
  Decoded colour;
  DecodeBytes(f.Bytes(), colour);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 4; ++x) {
      // c is 0x00RRGGBB and TRGB takes blue first, so the low byte leads.
      const uint32_t c = f.palette[expected[y][x]];
      EXPECT_EQ(colour.bmp.GetPixelRGB(x, y), (TRGB{uint8_t(c), uint8_t(c >> 8), uint8_t(c >> 16)})) << x << "," << y;
    }
  // The same data cut inside the literal ends with the abort flag.
  f.pixels.resize(11);
  Decoded cut;
  DecodeBytes(f.Bytes(), cut);
  EXPECT_TRUE(cut.aborted);
}

TEST(BmpReader, Rle8RunsPastTheRowEndAreDroppedLikePeers) {
  // ImageMagick pads each RLE8 row of an odd width with a run past the end
  // (97 wide, runs to 100, in another colour); the padding must not land on
  // the last pixel.
  if (!lxtest::RequireTool("/usr/bin/convert")) return;
  const std::string path = lxtest::TempDir() + "/rle8-97.bmp";
  // A 97-pixel-wide, 5-row gradient reduced to 200 colours and written as RLE8.
  ASSERT_EQ(lxtest::Run("/usr/bin/convert -size 97x5 gradient:red-blue -colors 200 -compress RLE " +
                        Quote("BMP3:" + path)),
            0);
  Decoded d;
  DecodeFile(path, d);
  EXPECT_FALSE(d.aborted);
  ASSERT_EQ(d.params.BmpCompression, 1);
  ASSERT_EQ(d.bmp.Width(), 97);
  lxtest::RefImage magick, pillow;
  ASSERT_TRUE(MagickDecode(path, magick));
  ASSERT_TRUE(PillowDecode(path, pillow));
  // Each peer is compared exactly; a failure is added only for the first three differing pixels
  // per peer, while bad keeps counting.
  for (const lxtest::RefImage* ref : {&magick, &pillow}) {
    ASSERT_EQ(ref->width, 97);
    int bad = 0;
    for (int y = 0; y < ref->height; ++y)
      for (int x = 0; x < ref->width; ++x) {
        // Reference samples are row-major, with channels values per pixel.
        const uint16_t* r = &ref->samples[(size_t(y) * ref->width + x) * ref->channels];
        const TRGB c = d.bmp.GetPixelRGB(x, y);
        if ((c.r != r[0] || c.g != r[1] || c.b != r[2]) && bad++ < 3)
          ADD_FAILURE() << (ref == &magick ? "ImageMagick" : "Pillow") << " differs at " << x << "," << y;
      }
  }
}

// Each row ends with the end-of-line pair 0, 0. Equal values become (count, value) runs; three or
// more differing values become literals (0, count, values) padded with a zero byte to an even
// length; shorter stretches become runs of one, as 7 and 8 in the first case. In 4-bit mode two
// nibbles share a byte, so a run of 2 over 7, 8 is written 2, 0x78, and the literal 1, 2, 3, 4, 5
// takes three bytes plus a pad.
TEST(BmpRle, EncodesRowsAsSpecified) {
  struct Case {
    int bits;
    std::vector<uint8_t> row, expected;
  } cases[] = {
      {8, {5, 5, 5, 7, 8}, {3, 5, 1, 7, 1, 8, 0, 0}},
      {8, {9}, {1, 9, 0, 0}},
      {8, {1, 2, 3, 4, 4}, {0, 3, 1, 2, 3, 0, 2, 4, 0, 0}},
      {4, {5, 5, 5, 7, 8}, {3, 0x55, 2, 0x78, 0, 0}},
      {4, {1, 2, 3}, {0, 3, 0x12, 0x30, 0, 0}},
      {4, {1, 2, 3, 4, 5}, {0, 5, 0x12, 0x34, 0x50, 0, 0, 0}},
      {4, {6}, {1, 0x60, 0, 0}},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> out;
    EncodeBmpRleRow(c.row.data(), int(c.row.size()), c.bits, out);
    EXPECT_EQ(out, c.expected) << "bits " << c.bits << " length " << c.row.size();
  }
  // Long runs split at 255 and long literals at 255 values.
  std::vector<uint8_t> row(600, 3);
  // The first 300 values are 3; the next 300 cycle through 7, 1, 2, ... 6, so no two neighbours
  // match.
  for (int i = 300; i < 600; ++i) row[size_t(i)] = uint8_t(i % 7 == 0 ? 1 : i % 7 + 1);
  for (int bits : {4, 8}) {
    std::vector<uint8_t> out;
    EncodeBmpRleRow(row.data(), int(row.size()), bits, out);
    // The 300 equal values split into a run of 255 and one of 45, and the literal that follows
    // starts at byte 4 with its maximum of 255 values.
    EXPECT_EQ(out[0], 255);
    EXPECT_EQ(out[2], 45);
    EXPECT_EQ(out[4], 0);
    EXPECT_EQ(out[5], 255);
  }
}

// Without the alpha flag, the writer blends onto white: alpha 0 black becomes white, alpha 255
// keeps its colour, and the file is 24-bit.
TEST(BmpWriter, AlphaWithoutTransparencyMergesOntoWhite) {
  TLXBitmap b(2, 1, lx24RGB);
  b.Pixels24(0, 0) = TRGB{0, 0, 0};
  b.Pixels24(1, 0) = TRGB{0, 0, 200};
  b.AlphaChannel()->Pixels8(0, 0) = 0;
  b.AlphaChannel()->Pixels8(1, 0) = 255;
  TIOParams p;
  auto bytes = Encode(b, p, false);
  // Byte 28 is the bits-per-pixel field: 14 bytes of file header plus 14 of info header.
  EXPECT_EQ(bytes[28], 24);
  Decoded d;
  DecodeBytes(bytes, d, true);
  EXPECT_EQ(d.bmp.GetPixelRGB(0, 0), (TRGB{255, 255, 255}));
  EXPECT_EQ(d.bmp.GetPixelRGB(1, 0), (TRGB{0, 0, 200}));
  // The container is untouched.
  ASSERT_TRUE(b.HasAlphaChannel());
  EXPECT_EQ(b.AlphaChannel()->Pixels8(0, 0), 0);
  EXPECT_EQ(b.Pixels24(0, 0), (TRGB{0, 0, 0}));
}

// Every mix of header version, depth and RLE flag must read back to the same pixels, with a file
// size field equal to the byte count. Version 0 reads back as 1, and RLE is used only for depths
// of 8 bits or less and never with version 2.
TEST(BmpWriter, RoundTripsEveryDepthHeaderAndCompression) {
  // 5x3 image with four colours, so every depth is lossless.
  const TRGB colours[4] = {{0, 0, 0}, {255, 255, 255}, {0, 0, 255}, {0, 255, 0}};
  TLXBitmap src(5, 3, lx24RGB);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 5; ++x) src.Pixels24(x, y) = colours[(x + y * 2) % 4 == 3 && x == 0 ? 0 : (x * y + x) % 4];
  for (int version : {0, 1, 2, 3, 4, 5})
    for (int bits : {4, 8, 24, 32})
      for (int compression : {0, 1}) {
        SCOPED_TRACE("version " + std::to_string(version) + " bits " + std::to_string(bits) + " rle " +
                     std::to_string(compression));
        TLXBitmap b;
        b.Assign(src);
        TIOParams p;
        p.BmpVersion = uint8_t(version);
        p.BmpCompression = uint8_t(compression);
        // The requested depth goes in through the params: 4 bits per sample for the 4-bit case,
        // one 8-bit sample for 8 bits, three 8-bit samples otherwise, with alpha handling switched
        // on for 32.
        p.BitsPerSample = bits == 4 ? 4 : 8;
        p.SamplesPerPixel = bits == 8 ? 1 : 3;
        // Two alpha values differ from 255, so the channel is not uniform and survives the reader;
        // pixels left unset read back as 255.
        if (bits == 32) {
          b.AlphaChannel()->Pixels8(1, 1) = 77;
          b.AlphaChannel()->Pixels8(0, 0) = 0;
        }
        auto bytes = Encode(b, p, bits == 32);
        EXPECT_EQ(U32At(bytes, 2), bytes.size());
        Decoded d;
        DecodeBytes(bytes, d, true);
        ASSERT_FALSE(d.aborted);
        EXPECT_EQ(d.params.BmpVersion, version == 0 ? 1 : version);
        EXPECT_EQ(d.params.BmpCompression, (compression && bits <= 8 && version != 2) ? 1 : 0);
        for (int y = 0; y < 3; ++y)
          for (int x = 0; x < 5; ++x) EXPECT_EQ(d.bmp.GetPixelRGB(x, y), src.Pixels24(x, y)) << x << "," << y;
        if (bits == 32) {
          ASSERT_NE(d.alpha, nullptr);
          EXPECT_EQ(d.alpha->GetPixel(1, 1), 77);
          EXPECT_EQ(d.alpha->GetPixel(0, 0), 0);
          EXPECT_EQ(d.alpha->GetPixel(4, 2), 255);
        }
      }
}

// A black-and-white bitmap is written with a two-entry palette, reported back in p.ColorMapCount;
// the 9-pixel rows take two bytes, padded to four.
TEST(BmpWriter, OneBitImages) {
  // Bilevel container: black entry 0, white entry 1.
  TLXBitmap bw(9, 2, lx1g);
  bw.Fill(0);
  bw.SetPixels1(8, 1, true);
  TIOParams p;
  p.BitsPerSample = 1;
  p.SamplesPerPixel = 1;
  Decoded d;
  DecodeBytes(Encode(bw, p, false), d);
  EXPECT_EQ(p.ColorMapCount, 2);
  EXPECT_TRUE(d.bmp.Pixels1(8, 1));
  EXPECT_FALSE(d.bmp.Pixels1(7, 1));
  // A two-colour image keeps its two colours as the palette.
  TLXBitmap two(3, 1, lx24RGB);
  two.Pixels24(0, 0) = two.Pixels24(2, 0) = TRGB{0, 0, 200};
  two.Pixels24(1, 0) = TRGB{10, 20, 30};
  // q sets no sample count; the writer still builds the two-entry palette from the image's colours
  // and stores it in q.
  TIOParams q;
  q.BitsPerSample = 1;
  Decoded d2;
  DecodeBytes(Encode(two, q, false), d2);
  ASSERT_EQ(q.ColorMapCount, 2);
  EXPECT_EQ(q.ColorMap[0], (TRGB{0, 0, 200}));
  EXPECT_EQ(q.ColorMap[1], (TRGB{10, 20, 30}));
  // It reads back in its own two colours.
  EXPECT_EQ(d2.bmp.GetPixelRGB(0, 0), (TRGB{0, 0, 200}));
  EXPECT_EQ(d2.bmp.GetPixelRGB(1, 0), (TRGB{10, 20, 30}));
  EXPECT_EQ(d2.bmp.GetPixelRGB(2, 0), (TRGB{0, 0, 200}));
}

// The file size and pixel offset fields stay zero unless the whole write succeeds. Here the stream
// takes only 100 of the 54 + 8 * 24 = 246 bytes, so the write aborts.
TEST(BmpWriter, ShortWriteAndUserAbortSkipTheHeaderPatch) {
  TLXBitmap b(8, 8, lx24RGB);
  b.Fill(0x123456);
  TIOParams p;
  TShortStream s(100);
  bool aborted = false;
  TLXProgressRecord pr = TLXProgressRecord::Silent(aborted);
  WriteBmpStream(s, b, p, false, pr);
  EXPECT_TRUE(aborted);
  auto bytes = s.Bytes();
  EXPECT_EQ(U32At(bytes, 2), 0u);  // file size not patched

  TLXMemoryStream m;
  pr = TLXProgressRecord::Silent(aborted);
  // The handler aborts on its second call; the stream then holds the 54-byte header and two
  // 24-byte rows.
  int calls = 0;
  pr.Progress = [&](void*, int) {
    if (++calls == 2) aborted = true;
  };
  WriteBmpStream(m, b, p, false, pr);
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(m.Size(), 54 + 2 * 24);
  // Byte 10 is the pixel offset field, also left unpatched.
  EXPECT_EQ(U32At(m.Bytes(), 10), 0u);
}
