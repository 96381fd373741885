// Content detection: order, thresholds and structure tests on small
// hand-made streams.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/stream.h"
#include "io/detect.h"
#include "io/filetypes.h"

namespace {

using Bytes = std::vector<uint8_t>;
using lx::FindStreamFormat;
using lx::TLXMemoryStream;

Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }

Bytes Pad(Bytes b, size_t size, uint8_t fill = 0) {
  if (b.size() < size) b.resize(size, fill);
  return b;
}

// Grows b with zeros as needed, then writes v at offset at in little-endian order, or big-endian
// when be is set.
void Put16(Bytes& b, size_t at, uint16_t v, bool be = false) {
  if (b.size() < at + 2) b.resize(at + 2);
  b[at + (be ? 1 : 0)] = uint8_t(v);
  b[at + (be ? 0 : 1)] = uint8_t(v >> 8);
}
void Put32(Bytes& b, size_t at, uint32_t v, bool be = false) {
  if (b.size() < at + 4) b.resize(at + 4);
  // With be, 0x01020304 goes out as 01 02 03 04; without it, as 04 03 02 01.
  for (int i = 0; i < 4; ++i) b[at + size_t(be ? 3 - i : i)] = uint8_t(v >> (8 * i));
}

int32_t Detect(const Bytes& b) {
  TLXMemoryStream s(b.data(), int64_t(b.size()));
  return FindStreamFormat(s);
}

/// A little-endian TIFF with one directory holding the given (tag, type, count, value) entries.
struct Tag {
  // One 12-byte directory entry: tag, field type, count and value.
  uint16_t tag, type;
  uint32_t count, value;
};
// Byte-order mark, magic, directory offset 8, entry count at 8, entries from 10, a zero
// next-directory offset, then 64 zero bytes; two tags give entries at 10 and 22, the next offset
// at 34 and 98 bytes in all.
Bytes Tiff(const std::vector<Tag>& tags, bool bigEndian = false, uint16_t magic = 42) {
  Bytes b = Text(bigEndian ? "MM" : "II");
  Put16(b, 2, magic, bigEndian);
  Put32(b, 4, 8, bigEndian);
  Put16(b, 8, uint16_t(tags.size()), bigEndian);
  size_t at = 10;
  for (const Tag& t : tags) {
    Put16(b, at, t.tag, bigEndian);
    Put16(b, at + 2, t.type, bigEndian);
    Put32(b, at + 4, t.count, bigEndian);
    // A single type-3 (16-bit) value fills only the first two bytes of the value field, as TIFF
    // places short values; anything else is written as 32 bits.
    if (t.type == 3 && t.count == 1) Put16(b, at + 8, uint16_t(t.value), bigEndian);
    else Put32(b, at + 8, t.value, bigEndian);
    at += 12;
  }
  Put32(b, at, 0, bigEndian);
  return Pad(b, at + 64);
}

TEST(DetectTest, MagicNumbersAndStreamHeaders) {
  struct Case {
    const char* what;
    Bytes data;
    int32_t type;
  };
  Bytes png = {137, 80, 78, 71, 13, 10, 26, 10, 0};
  Bytes jp2;
  // A 12-byte box written big-endian: length 12, then two fixed 32-bit words.
  Put32(jp2, 0, 12, true);
  Put32(jp2, 4, 0x6A502020, true);
  Put32(jp2, 8, 0x0D0A870A, true);
  Bytes j2k;
  Put16(j2k, 0, 0xFF4F, true);
  Put16(j2k, 2, 0xFF51, true);
  Bytes dicom = Pad({}, 132);
  std::memcpy(dicom.data() + 128, "DICM", 4);
  Bytes avi = Text("RIFF");
  // A little-endian size of 16 after "RIFF", then "AVI LIST".
  Put32(avi, 4, 16);
  for (char c : std::string("AVI LIST")) avi.push_back(uint8_t(c));
  // Record type 1 at offset 0 and a 32-bit signature at 40, inside 88 bytes.
  Bytes emf = Pad({}, 88);
  Put32(emf, 0, 1);
  Put32(emf, 40, 0x464D4520);
  Bytes wmf;
  Put16(wmf, 0, 1);
  Put16(wmf, 2, 9);
  wmf = Pad(wmf, 40);
  Bytes placeable;
  // A 32-bit key at 0, then the same two words as the plain WMF moved to 22 and 24, past the
  // 22-byte placeable header.
  Put32(placeable, 0, 0x9AC6CDD7);
  Put16(placeable, 22, 1);
  Put16(placeable, 24, 9);
  placeable = Pad(placeable, 60);
  Bytes psd = Text("8BPS");
  // Big-endian version 1 at 4, channels 3 at 12, depth 8 at 22 and mode 3 at 24; width and height
  // stay zero.
  Put16(psd, 4, 1, true);
  Put16(psd, 12, 3, true);
  Put16(psd, 22, 8, true);
  Put16(psd, 24, 3, true);
  Bytes layers = Text("LUMIREXLAYERS");
  Put32(layers, 13, 2);
  Bytes both = Pad({}, 17);
  // The first word, 40, equals the offset at which "LXV5" is appended after the padding to 40.
  Put32(both, 0, 40);
  std::memcpy(both.data() + 4, "LUMIREXLAYERS", 13);
  Put32(both, 17, 1);
  both = Pad(both, 40);
  both.insert(both.end(), {'L', 'X', 'V', '5'});
  std::vector<Case> cases = {
      {"stream header JFIF", Pad(Text("JFIF"), 13), lx::lxfJPEG},
      {"GIF", Pad(Text("GIF89a"), 14), lx::lxfGIF},
      {"stream header PCX2", Pad(Text("PCX2"), 13), lx::lxfPCX},
      {"old PCX header", Pad(Text("PCX"), 5), lx::lxfPCX},
      {"BMP", Pad(Text("BM"), 15), lx::lxfBMP},
      {"PCX version 5", Pad({10, 5, 1, 8}, 129), lx::lxfPCX},
      {"stream header TIFF", Pad(Text("TIFF"), 13), lx::lxfTIFF},
      {"TIFF", Tiff({{256, 3, 1, 4}, {257, 3, 1, 4}}), lx::lxfTIFF},
      {"big-endian TIFF", Tiff({{256, 3, 1, 4}, {257, 4, 1, 4}}, true), lx::lxfTIFF},
      {"HD Photo", Tiff({{48129, 3, 1, 0}, {48256, 4, 1, 0}, {48257, 4, 1, 0}, {48320, 4, 1, 0}, {48321, 4, 1, 0}},
                        false, 0x01BC),
       lx::lxfHDP},
      {"PNG", png, lx::lxfPNG},
      {"DICOM", dicom, lx::lxfDICOM},
      {"JPEG 2000 file", jp2, lx::lxfJP2},
      {"JPEG 2000 code stream", j2k, lx::lxfJ2K},
      {"AVI", avi, lx::lxfAVI},
      {"WMF", wmf, lx::lxfWMF},
      {"placeable WMF", placeable, lx::lxfWMF},
      {"EMF", emf, lx::lxfEMF},
      {"PSD", Pad(psd, 40), lx::lxfPSD},
      {"vector objects", Text("LXVW"), lx::lxfObjects},
      {"layers", layers, lx::lxfLayers},
      {"layers and objects", both, lx::lxfLayersAndObjects},
      {"empty", {}, lx::lxfUnknown},
      {"junk", Text("hello, world: this is not an image"), lx::lxfUnknown},
  };
  for (const Case& c : cases) EXPECT_EQ(Detect(c.data), c.type) << c.what;
}

TEST(DetectTest, SizeThresholdsAndVersions) {
  // Each signature needs a minimum stream size.
  EXPECT_EQ(Detect(Pad(Text("BM"), 14)), lx::lxfUnknown);
  EXPECT_EQ(Detect(Pad(Text("BM"), 15)), lx::lxfBMP);
  // GIF89a passes at 14 bytes in the table above but fails at 13; a JFIF stream header needs 13
  // and fails at 12.
  EXPECT_EQ(Detect(Pad(Text("GIF89a"), 13)), lx::lxfUnknown);
  EXPECT_EQ(Detect(Pad(Text("JFIF"), 12)), lx::lxfUnknown);
  // Version 5 PCX is found at 129 bytes but not at 128.
  EXPECT_EQ(Detect(Pad({10, 5}, 128)), lx::lxfUnknown);
  // A PCX version above 5 is not PCX.
  EXPECT_EQ(Detect(Pad({10, 6, 1, 8}, 200)), lx::lxfUnknown);
  // "PCX2" is checked before the 4-byte old form; "PCXA" is neither.
  EXPECT_EQ(Detect(Pad(Text("PCXA"), 40, 'x')), lx::lxfUnknown);
}

TEST(DetectTest, JpegStartWithinTheFirst150Bytes) {
  Bytes jpeg = {0xFF, 0xD8, 0xFF, 0xE0, 0, 16, 'J', 'F', 'I', 'F', 0};
  EXPECT_EQ(Detect(Pad(jpeg, 64)), lx::lxfJPEG);
  Bytes junk20(20, 'j');
  junk20.insert(junk20.end(), jpeg.begin(), jpeg.end());
  EXPECT_EQ(Detect(Pad(junk20, 200)), lx::lxfJPEG);
  Bytes junk147(147, 'j');  // the sequence starts at position 147, ends at 149
  junk147.insert(junk147.end(), jpeg.begin(), jpeg.end());
  // Not padded: the stream ends right after the sequence, and it is still found.
  EXPECT_EQ(Detect(junk147), lx::lxfJPEG);
  Bytes junk150(150, 'j');
  junk150.insert(junk150.end(), jpeg.begin(), jpeg.end());
  // Starting at 150 it lies past the scan; the 300-byte padding rules out size as the reason.
  EXPECT_EQ(Detect(Pad(junk150, 300)), lx::lxfUnknown);
  // A camera raw signature keeps the JPEG scan from answering.
  Bytes raw = Text("IIRO");
  raw = Pad(raw, 20);
  // The JPEG start sits at 20, as in the accepted junk20 case, so only the "IIRO" opening makes
  // the difference.
  raw.insert(raw.end(), jpeg.begin(), jpeg.end());
  EXPECT_EQ(Detect(raw), lx::lxfUnknown);
}

TEST(DetectTest, TiffStructureAndCameraRaw) {
  // Without tag 257 the TIFF test fails and detection falls through.
  EXPECT_EQ(Detect(Tiff({{256, 3, 1, 4}, {258, 3, 1, 8}})), lx::lxfUnknown);
  // A directory offset past the end is not TIFF.
  Bytes bad = Tiff({{256, 3, 1, 4}, {257, 3, 1, 4}});
  // Points the directory at 100000 in a 98-byte stream.
  Put32(bad, 4, 100000);
  EXPECT_EQ(Detect(bad), lx::lxfUnknown);
  // A wrong magic is not TIFF.
  EXPECT_EQ(Detect(Tiff({{256, 3, 1, 4}, {257, 3, 1, 4}}, false, 43)), lx::lxfUnknown);
  // Camera raw in TIFF form: passed on to the later tests (nothing else matches).
  EXPECT_EQ(Detect(Tiff({{256, 3, 1, 4}, {257, 3, 1, 4}, {50706, 1, 4, 0x01010000}})), lx::lxfUnknown);
  EXPECT_EQ(Detect(Tiff({{256, 3, 1, 4}, {257, 3, 1, 4}, {262, 3, 1, 32803}})), lx::lxfUnknown);
  EXPECT_EQ(Detect(Tiff({{256, 3, 1, 160}, {257, 3, 1, 120}, {330, 4, 1, 0}, {37398, 1, 4, 0}})), lx::lxfUnknown);
  // Same tags 330 and 37398 as above; only the size changes, 4000 x 3000 against 160 x 120, and
  // that turns the answer into TIFF.
  EXPECT_EQ(Detect(Tiff({{256, 3, 1, 4000}, {257, 3, 1, 3000}, {330, 4, 1, 0}, {37398, 1, 4, 0}})), lx::lxfTIFF);
  // A plain TIFF directory with a raw signature ("CR" at 8) is a camera raw file.
  Bytes cr2 = Tiff({{256, 3, 1, 4}, {257, 3, 1, 4}});
  Put32(cr2, 4, 16);  // directory moved to 16 so that bytes 8-9 can hold "CR"
  // The directory that stood at 8 is copied out, the buffer cut to 16, "CR" written at 8 and 9
  // with zeros at 10 to 15, and the directory appended at 16 to match the new offset.
  Bytes dir(cr2.begin() + 8, cr2.end());
  cr2.resize(16);
  cr2[8] = 'C';
  cr2[9] = 'R';
  cr2.insert(cr2.end(), dir.begin(), dir.end());
  EXPECT_EQ(Detect(cr2), lx::lxfRAW);

  // BigTIFF: version 43, offset size 8, 64-bit offsets and counts.
  Bytes big = Text("II");
  // Version 43, offset size 8 at 4, zero at 6, and a 64-bit directory offset of 16 at 8 whose
  // upper half stays zero.
  Put16(big, 2, 43);
  Put16(big, 4, 8);
  Put32(big, 8, 16);
  // An 8-byte entry count of 2 at 16; each entry is 20 bytes from 24: tag, type, 8-byte count and
  // 8-byte value, so the second starts at 44 and both values are 4.
  Put32(big, 16, 2);
  Put16(big, 24, 256);
  Put16(big, 26, 3);
  Put32(big, 28, 1);
  Put16(big, 36, 4);
  Put16(big, 44, 257);
  Put16(big, 46, 3);
  Put32(big, 48, 1);
  Put16(big, 56, 4);
  big = Pad(big, 100);
  EXPECT_EQ(Detect(big), lx::lxfTIFF);
  Put16(big, 4, 4);  // a wrong offset size
  EXPECT_EQ(Detect(big), lx::lxfUnknown);
}

TEST(DetectTest, IconsTargaAndAnymaps) {
  // Reserved zero, type at 2, one image at 4, then a 16-byte entry from 6 with width and height
  // 16, byte 9 reserved, a 40-byte size at 14 and the image offset at 18.
  auto icon = [](uint16_t type, uint32_t offset, uint8_t reserved) {
    Bytes b;
    Put16(b, 2, type);
    Put16(b, 4, 1);
    b.resize(22);
    b[6] = 16;
    b[7] = 16;
    b[9] = reserved;
    Put32(b, 14, 40);
    Put32(b, 18, offset);
    // 62 = 22 + 40, so the declared 40 bytes end exactly at the stream's end.
    return Pad(b, 62);
  };
  EXPECT_EQ(Detect(icon(1, 22, 0)), lx::lxfICO);
  EXPECT_EQ(Detect(icon(2, 22, 0)), lx::lxfCUR);
  EXPECT_EQ(Detect(icon(1, 21, 0)), lx::lxfUnknown);  // image inside the directory
  EXPECT_EQ(Detect(icon(1, 22, 1)), lx::lxfUnknown);  // reserved byte set

  // Image type 2 at byte 2, width 4 at 12, height 3 at 14 and 24 bits at 16; 4 x 3 x 3 gives the
  // 36 bytes of pixel data padded on after the 18-byte header.
  Bytes tga(18);
  tga[2] = 2;
  tga[16] = 24;
  Put16(tga, 12, 4);
  Put16(tga, 14, 3);
  EXPECT_EQ(Detect(Pad(tga, 18 + 36)), lx::lxfTGA);
  tga[16] = 15;
  EXPECT_EQ(Detect(Pad(tga, 18 + 36)), lx::lxfUnknown);

  // Comments and line breaks between fields are allowed; P7, a zero width, a non-digit height and
  // a lowercase "p" are not.
  EXPECT_EQ(Detect(Text("P6\n# made by hand\n3 2\n255\n")), lx::lxfPXM);
  EXPECT_EQ(Detect(Text("P1 4 4 0101")), lx::lxfPXM);
  EXPECT_EQ(Detect(Text("P7\nWIDTH 3\n")), lx::lxfUnknown);
  EXPECT_EQ(Detect(Text("P5 0 2 255 ")), lx::lxfUnknown);
  EXPECT_EQ(Detect(Text("P5 2 x 255 ")), lx::lxfUnknown);
  EXPECT_EQ(Detect(Text("p6 2 2 255 ")), lx::lxfUnknown);  // case matters
  // A tab, two comments, a CRLF and an empty line between fields still pass.
  EXPECT_EQ(Detect(Text("P3\t#c1\n#c2\r\n2\n\n3 255 ")), lx::lxfPXM);
}

TEST(DetectTest, DcxPageTable) {
  Bytes dcx;
  // The first page offset at 4 says 12 and the zero at 8 closes the table; 140 bytes leave 128
  // from that page on.
  Put32(dcx, 0, 0x3ADE68B1);
  Put32(dcx, 4, 12);
  Put32(dcx, 8, 0);
  dcx = Pad(dcx, 140);
  EXPECT_EQ(Detect(dcx), lx::lxfDCX);
  Put32(dcx, 4, 5000);  // a page past the end
  EXPECT_EQ(Detect(dcx), lx::lxfUnknown);
}

TEST(DetectTest, PositionIsRestoredAndStartsAnywhere) {
  Bytes b = Text("xxxx");
  Bytes bmp = Pad(Text("BM"), 40);
  b.insert(b.end(), bmp.begin(), bmp.end());
  TLXMemoryStream s(b.data(), int64_t(b.size()));
  // Detection reads from the current position, so the BMP starting at 4 is found, and the position
  // is left where the caller put it.
  s.SetPosition(4);
  EXPECT_EQ(FindStreamFormat(s), lx::lxfBMP);
  EXPECT_EQ(s.Position(), 4);
  s.SetPosition(1);
  // From position 1 the bytes start "xxxBM", which matches nothing.
  EXPECT_EQ(FindStreamFormat(s), lx::lxfUnknown);
  EXPECT_EQ(s.Position(), 1);
}

}  // namespace
