// EXIF blocks: the IFD reader in both byte orders, the EXIF, GPS and
// interoperability fields, resolution rules, orientation and thumbnails.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>
#include <memory>

#include "codecs/jpeg/jpeg_codec.h"
#include "codecs/tiff/exif_params.h"
#include "codecs/tiff/ifd_reader.h"
#include "core/stream.h"
#include "image/bitmap.h"
#include "io/params.h"
#include "support/test_support.h"

using namespace lx;
using lxtest::Corpus;

namespace {

// A small TIFF structure writer for test blocks: IFDs of (tag, type, count,
// value bytes in file order), laid out one after the other.
class TTiffBuilder {
 public:
  // le picks the byte order for the whole block: the order mark Build writes and every number Put
  // writes follow it, so one list of fields yields both the "II" and the "MM" form.
  explicit TTiffBuilder(bool le) : le_(le) {}
  // data holds the value bytes already in file order, and count is the TIFF value count, not the
  // byte count. An ifdLink field is a LONG whose value Build fills with the offset of IFD number
  // target, since no offset is known until every IFD has been sized.
  struct Field { uint16_t tag, type; uint32_t count; std::vector<uint8_t> data; bool ifdLink = false; int target = -1; };
  // The returned index names the IFD in later calls; IFDs are laid out in creation order, so the
  // first one made is the IFD the header points to at offset 8.
  int NewIfd() { ifds_.emplace_back(); return int(ifds_.size()) - 1; }
  // Type 3 (SHORT), two bytes per value; one or two values fit in the four-byte entry field, so
  // {6} stays inline.
  void Short(int ifd, uint16_t tag, std::vector<uint16_t> v) {
    std::vector<uint8_t> d;
    for (uint16_t x : v) Put(d, x, 2);
    ifds_[size_t(ifd)].push_back({tag, 3, uint32_t(v.size()), d});
  }
  void Long(int ifd, uint16_t tag, uint32_t v) {
    std::vector<uint8_t> d;
    Put(d, v, 4);
    ifds_[size_t(ifd)].push_back({tag, 4, 1, d});
  }
  // Type 5, numerator then denominator as two LONGs, so each rational takes eight bytes and always
  // goes to the value area after the entries.
  void Rational(int ifd, uint16_t tag, std::vector<std::pair<uint32_t, uint32_t>> v) {
    std::vector<uint8_t> d;
    for (auto [n, m] : v) { Put(d, n, 4); Put(d, m, 4); }
    ifds_[size_t(ifd)].push_back({tag, 5, uint32_t(v.size()), d});
  }
  // Type 2 with its terminating NUL counted: "N" has count 2 and sits inline, while "Maker" has
  // count 6 and goes to the value area.
  void Ascii(int ifd, uint16_t tag, const std::string& s) {
    std::vector<uint8_t> d(s.begin(), s.end());
    d.push_back(0);
    ifds_[size_t(ifd)].push_back({tag, 2, uint32_t(d.size()), d});
  }
  void Raw(int ifd, uint16_t tag, uint16_t type, std::vector<uint8_t> d) {
    // The count is the byte length divided by TiffTypeSize(type), so data must hold a whole number
    // of values.
    ifds_[size_t(ifd)].push_back({tag, type, uint32_t(d.size() / size_t(TiffTypeSize(type))), d});
  }
  // The four zero bytes only reserve the value; Build replaces them with the target IFD's offset.
  void Link(int ifd, uint16_t tag, int target) { ifds_[size_t(ifd)].push_back({tag, 4, 1, {0, 0, 0, 0}, true, target}); }
  /// IFD0 -> next pointer to nextOf0 (or none).
  std::vector<uint8_t> Build(int nextOf0 = -1) {
    // First pass: each IFD's offset. An IFD takes 2 bytes of entry count, 12 per entry and a
    // 4-byte next pointer, plus each value longer than 4 bytes rounded up to even. With one SHORT
    // entry that is 2 + 12 + 4 = 18, so a second IFD starts at 8 + 18 = 26.
    std::vector<uint32_t> at(ifds_.size());
    uint32_t pos = 8;
    for (size_t i = 0; i < ifds_.size(); ++i) {
      at[i] = pos;
      pos += 2 + 12 * uint32_t(ifds_[i].size()) + 4;
      for (auto& f : ifds_[i])
        if (f.data.size() > 4) pos += uint32_t(f.data.size() + 1) & ~1u;
    }
    std::vector<uint8_t> out;
    // Header: order mark, 42 and IFD0 at offset 8, right where the sizing pass started.
    out.push_back(le_ ? 'I' : 'M');
    out.push_back(le_ ? 'I' : 'M');
    Put(out, 42, 2);
    Put(out, 8, 4);
    for (size_t i = 0; i < ifds_.size(); ++i) {
      std::vector<uint8_t> extra;
      // The value area begins right after this IFD's next pointer, matching the sizing pass, so
      // the next IFD lands exactly where at[] placed it.
      uint32_t extraPos = at[i] + 2 + 12 * uint32_t(ifds_[i].size()) + 4;
      Put(out, ifds_[i].size(), 2);
      for (auto& f : ifds_[i]) {
        Put(out, f.tag, 2);
        Put(out, f.type, 2);
        Put(out, f.count, 4);
        // Links can be resolved here because at[] already holds every IFD offset, including those
        // of later IFDs.
        if (f.ifdLink) {
          Put(out, at[size_t(f.target)], 4);
        } else if (f.data.size() <= 4) {
          std::vector<uint8_t> v = f.data;
          v.resize(4, 0);
          out.insert(out.end(), v.begin(), v.end());
        } else {
          // Longer values are referred to by offset; each is padded to even length with the same
          // rounding the sizing pass used, so the offsets agree with at[].
          Put(out, extraPos + uint32_t(extra.size()), 4);
          extra.insert(extra.end(), f.data.begin(), f.data.end());
          if (extra.size() & 1) extra.push_back(0);
        }
      }
      // Only IFD0 can point to a next IFD; every other next pointer is 0, which ends the chain.
      Put(out, i == 0 && nextOf0 >= 0 ? at[size_t(nextOf0)] : 0, 4);
      out.insert(out.end(), extra.begin(), extra.end());
    }
    return out;
  }
  // Writes the low n bytes of v, least significant first in little-endian order and most
  // significant first otherwise: 42 with n = 2 gives 2A 00 or 00 2A.
  void Put(std::vector<uint8_t>& d, uint64_t v, int n) const {
    for (int i = 0; i < n; ++i) d.push_back(uint8_t(le_ ? v >> (8 * i) : v >> (8 * (n - 1 - i))));
  }

 private:
  bool le_;
  std::vector<std::vector<Field>> ifds_;
};

std::vector<uint8_t> CameraBlock(bool le) {
  TTiffBuilder t(le);
  // IFD0 links to the EXIF IFD (34665) and the GPS IFD (34853), and the EXIF IFD links to the
  // interoperability IFD (40965). All four are laid out in this order.
  const int ifd0 = t.NewIfd(), exif = t.NewIfd(), gps = t.NewIfd(), interop = t.NewIfd();
  t.Ascii(ifd0, 271, "Maker");
  t.Ascii(ifd0, 272, "Model 7");
  t.Short(ifd0, 274, {6});
  // Both resolutions come to 72 (144/2 is the same value), and unit 3 in tag 296 makes them per
  // centimetre.
  t.Rational(ifd0, 282, {{72, 1}});
  t.Rational(ifd0, 283, {{144, 2}});
  t.Short(ifd0, 296, {3});
  // UTF-16 little-endian bytes in a BYTE field, the same in both block orders; the test expects
  // "Hi" for both.
  t.Raw(ifd0, 40091, 1, {'H', 0, 'i', 0, 0, 0});
  t.Link(ifd0, 34665, exif);
  t.Link(ifd0, 34853, gps);
  t.Rational(exif, 33434, {{1, 250}});
  t.Rational(exif, 33437, {{28, 10}});
  t.Short(exif, 34855, {400});
  t.Ascii(exif, 36867, "2020:01:02 03:04:05");
  t.Short(exif, 37385, {16});
  // Eight-byte character code "UNICODE\0", then the text as two-byte units in the block's own byte
  // order; the test expects "Ok" back.
  std::vector<uint8_t> comment = {'U', 'N', 'I', 'C', 'O', 'D', 'E', 0};
  for (char c : std::string("Ok")) {
    if (le) { comment.push_back(uint8_t(c)); comment.push_back(0); } else { comment.push_back(0); comment.push_back(uint8_t(c)); }
  }
  t.Raw(exif, 37510, 7, comment);
  // Type 10 is signed: 0xFFFFFFFF is -1 in either order, and only the denominator 3 changes its
  // byte position.
  t.Raw(exif, 37380, 10, le ? std::vector<uint8_t>{0xFF, 0xFF, 0xFF, 0xFF, 3, 0, 0, 0}
                            : std::vector<uint8_t>{0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 3});  // -1 / 3
  t.Link(exif, 40965, interop);
  t.Raw(gps, 0, 1, {2, 3, 0, 0});
  t.Ascii(gps, 1, "N");
  t.Rational(gps, 2, {{51, 1}, {30, 1}, {1234, 100}});
  t.Raw(gps, 5, 1, {1});
  t.Rational(gps, 6, {{1005, 10}});
  t.Ascii(interop, 1, "R03");
  t.Raw(interop, 2, 7, {'0', '1', '0', '0'});
  return t.Build();
}

}  // namespace

TEST(ExifBlock, FieldsInBothByteOrders) {
  // Both byte orders must give identical results.
  for (bool le : {true, false}) {
    SCOPED_TRACE(le ? "II" : "MM");
    std::vector<uint8_t> block = CameraBlock(le);
    TIOParams p;
    ASSERT_TRUE(ReadExifBlock(block.data(), block.size(), p, true));
    EXPECT_TRUE(p.EXIF_HasEXIFData);
    EXPECT_EQ(p.EXIF_Make, "Maker");
    EXPECT_EQ(p.EXIF_Model, "Model 7");
    EXPECT_EQ(p.EXIF_Orientation, 6);
    EXPECT_EQ(p.EXIF_ResolutionUnit, 3);
    EXPECT_NEAR(p.EXIF_XResolution, 72 * 2.54, 1e-9);  // per centimetre, given per inch
    EXPECT_NEAR(p.EXIF_YResolution, 72 * 2.54, 1e-9);
    EXPECT_EQ(p.EXIF_XPTitle, "Hi");
    // The exposure 1/250 gives 0.004 and the f-number 28/10 gives 2.8.
    EXPECT_DOUBLE_EQ(p.EXIF_ExposureTime, 0.004);
    EXPECT_DOUBLE_EQ(p.EXIF_FNumber, 2.8);
    EXPECT_EQ(p.EXIF_ISOSpeedRatings[0], 400);
    // Only one ISO value was written, so the second slot stays 0.
    EXPECT_EQ(p.EXIF_ISOSpeedRatings[1], 0);
    EXPECT_EQ(p.EXIF_DateTimeOriginal, "2020:01:02 03:04:05");
    EXPECT_EQ(p.EXIF_Flash, 16);
    EXPECT_EQ(p.EXIF_UserCommentCode, "UNICODE");
    EXPECT_EQ(p.EXIF_UserComment, "Ok");
    EXPECT_NEAR(p.EXIF_ExposureBiasValue, -1.0 / 3, 1e-12);
    // Absent fields keep their defaults.
    EXPECT_EQ(p.EXIF_MeteringMode, -1);
    EXPECT_EQ(p.EXIF_BrightnessValue, -1000);
    EXPECT_EQ(p.EXIF_ExifImageWidth, 0);
    EXPECT_EQ(p.EXIF_CompressedBitsPerPixel, 0);
    // GPS and interoperability
    EXPECT_EQ(p.EXIF_GPSVersionID, "2.3.0.0");
    EXPECT_EQ(p.EXIF_GPSLatitudeRef, "N");
    EXPECT_DOUBLE_EQ(p.EXIF_GPSLatitude[2], 12.34);
    EXPECT_EQ(p.EXIF_GPSAltitudeRef, "1");
    EXPECT_DOUBLE_EQ(p.EXIF_GPSAltitude, 100.5);
    EXPECT_EQ(p.EXIF_GPSDestBearing, -1);
    EXPECT_EQ(p.EXIF_InteropIndex, "R03");
    EXPECT_EQ(p.EXIF_InteropVersion, "0100");
  }
}

TEST(ExifBlock, MalformedStructures) {
  std::vector<uint8_t> good = CameraBlock(true);
  struct Case { const char* name; std::vector<uint8_t> data; bool valid; };
  std::vector<Case> cases = {
      {"empty", {}, false},
      {"bad order mark", {'I', 'M', 42, 0, 8, 0, 0, 0}, false},
      {"bad version", {'I', 'I', 41, 0, 8, 0, 0, 0}, false},
      {"first offset past the end", {'I', 'I', 42, 0, 200, 0, 0, 0}, false},
      {"first offset zero", {'I', 'I', 42, 0, 0, 0, 0, 0}, false},
      {"cut in the value area", std::vector<uint8_t>(good.begin(), good.begin() + 120), true},
  };
  // Every offset byte damaged in turn never reads outside the block.
  for (size_t i = 8; i < good.size(); i += 3) {
    std::vector<uint8_t> d = good;
    d[i] = 0xFF;
    cases.push_back({"damaged", d, true});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TIOParams p;
    const bool ok = ReadExifBlock(c.data.data(), c.data.size(), p, true);
    // Only the invalid cases are checked; for the cut and damaged blocks any answer is accepted.
    if (!c.valid) {
      EXPECT_FALSE(ok);
    }
  }
  // A chain that loops back reads as a finite page count.
  TTiffBuilder t(true);
  // a and b each hold one SHORT entry (18 bytes), so a is at 8 and b at 26, and Build(b) makes a's
  // next pointer 26.
  const int a = t.NewIfd(), b = t.NewIfd();
  t.Short(a, 256, {1});
  t.Short(b, 256, {2});
  std::vector<uint8_t> d = t.Build(b);
  // Point b's next offset back to a (offset 8).
  const size_t bNext = 8 + 2 + 12 + 4 + 2 + 12;
  d[bNext] = 8;
  TLXMemoryStream s(d.data(), int64_t(d.size()));
  TLXTiffHeader h;
  ASSERT_TRUE(ReadTiffHeader(s, 0, h));
  TLXIfdReader r;
  // The looping chain answers 2, the two distinct IFDs.
  EXPECT_EQ(r.LoadChain(s, 0, h, h.FirstIfd, 1), 2);
  EXPECT_EQ(r.Integer(256), 2);
  // Tag 257 is in neither IFD, so the call answers 99, its last argument.
  EXPECT_EQ(r.Integer(257, 0, 99), 99);
}

namespace {

// A JPEG written by us with the given density and an EXIF APP1 block.
std::vector<uint8_t> JpegWith(int dpi, const std::vector<uint8_t>& exif) {
  // A plain grey picture whose JFIF density is dpi. When exif is given, it goes into an APP1
  // (0xE1) marker behind the six-byte "Exif\0\0" prefix.
  TLXBitmap b(24, 16, lx24RGB);
  b.Fill(0x808080);
  TIOParams p;
  p.SetDpiX(dpi);
  p.SetDpiY(dpi);
  if (!exif.empty()) {
    std::vector<uint8_t> m = {'E', 'x', 'i', 'f', 0, 0};
    m.insert(m.end(), exif.begin(), exif.end());
    p.JpegMarkers.AddMarker(0xE1, m.data(), int64_t(m.size()));
  }
  TLXMemoryStream s;
  bool abort = false;
  TLXProgressRecord pr = TLXProgressRecord::Silent(abort);
  WriteJpegStream(s, b, p, pr);
  return s.Bytes();
}

std::unique_ptr<TIOParams> ReadInfo(const std::vector<uint8_t>& d) {
  auto p = std::make_unique<TIOParams>();
  bool abort = false;
  TLXProgressRecord pr = TLXProgressRecord::Silent(abort);
  TLXMemoryStream s(d.data(), int64_t(d.size()));
  // The abort flag is checked here, so every caller also verifies that the read completed.
  ReadJpegStream(s, nullptr, nullptr, false, -1, true, false, false, true, false, true, pr, *p);
  EXPECT_FALSE(abort);
  return p;
}

}  // namespace

TEST(ExifBlock, JpegResolutionRules) {
  const std::vector<uint8_t> exif = CameraBlock(true);  // 72 per centimetre
  // JFIF 1 x 1 (no real density): the EXIF resolution, 72 per cm = 183 dpi.
  EXPECT_EQ(ReadInfo(JpegWith(1, exif))->DpiX(), 183);
  // A real JFIF density wins over EXIF.
  EXPECT_EQ(ReadInfo(JpegWith(240, exif))->DpiY(), 240);
  // JFIF in dots per centimetre: 118 per cm is 300 dpi.
  std::vector<uint8_t> cm = JpegWith(118, {});
  // Byte 13 of our JPEG is the JFIF units field: SOI (2), APP0 marker (2), length (2), "JFIF\0"
  // (5) and version (2) come before it. Changing 1 (per inch) to 2 makes the density 118 per
  // centimetre, and 118 * 2.54 = 299.72 rounds to 300.
  ASSERT_EQ(cm[13], 1);
  cm[13] = 2;
  EXPECT_EQ(ReadInfo(cm)->DpiX(), 300);
  // Adobe RGB interoperability without a profile brings the built-in profile.
  auto p = ReadInfo(JpegWith(72, exif));
  EXPECT_EQ(p->EXIF_InteropIndex, "R03");
  ASSERT_TRUE(p->HasInputICCProfile());
  EXPECT_GT(p->InputICCProfile().Raw().size(), 128u);
}

TEST(ExifBlock, OrientationAppliedOnRequest) {
  // Every orientation of the same picture, decoded at 1/8 and turned upright,
  // looks like the upright file.
  for (const char* kind : {"Landscape", "Portrait"}) {
    // Each load returns the bitmap with its parameters. JpegScale 4 is the 1/8 decode from the
    // comment above, and adjust asks for the EXIF orientation to be applied.
    auto load = [&](int n, bool adjust) {
      auto r = std::make_pair(std::make_unique<TLXBitmap>(), std::make_unique<TIOParams>());
      r.second->JpegScale = 4;
      r.second->JpegAdjustOrientation = adjust;
      bool abort = false;
      TLXProgressRecord pr = TLXProgressRecord::Silent(abort);
      std::vector<uint8_t> d = ReadWholeFile(Corpus(std::string("exif-orientation/") + kind + "_" + std::to_string(n) + ".jpg"));
      TLXMemoryStream s(d.data(), int64_t(d.size()));
      ReadJpegStream(s, nullptr, r.first.get(), false, -1, false, false, false, true, false, false, pr, *r.second);
      EXPECT_FALSE(abort);
      return r;
    };
    // The reference is Landscape_1 or Portrait_1, read without adjustment.
    auto upright = load(1, false);
    for (int n = 1; n <= 8; ++n) {
      SCOPED_TRACE(testing::Message() << kind << " " << n);
      auto r = load(n, true);
      // After adjustment the orientation is reported as 1, since the pixels are now upright.
      EXPECT_EQ(r.second->EXIF_Orientation, 1);
      ASSERT_EQ(r.first->Width(), upright.first->Width());
      ASSERT_EQ(r.first->Height(), upright.first->Height());
      double sum = 0;
      for (int y = 0; y < r.first->Height(); ++y)
        for (int x = 0; x < r.first->Width(); ++x) {
          const TRGB a = r.first->Pixels24(x, y), b = upright.first->Pixels24(x, y);
          sum += std::abs(a.r - b.r) + std::abs(a.g - b.g) + std::abs(a.b - b.b);
        }
      // The mean absolute difference per channel must stay below 6, which allows for decoding loss
      // while still catching a wrong turn or flip.
      EXPECT_LT(sum / (3.0 * r.first->Width() * r.first->Height()), 6.0);
      if (n > 1) {
        auto raw = load(n, false);
        EXPECT_EQ(raw.second->EXIF_Orientation, n);  // reported as stored without the request
      }
    }
  }
}

TEST(ExifBlock, OrientationTransformsAlphaToo) {
  // Grey values 10 * y + x make every pixel's source position readable after a transform, and the
  // single alpha value 7 at (2, 0) marks the alpha plane.
  TLXBitmap b(3, 2, lx8g);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 3; ++x) b.Pixels8(x, y) = uint8_t(10 * y + x);
  b.AlphaChannel()->Pixels8(2, 0) = 7;
  // Expected first row after each orientation (source rows 0 1 2 / 10 11 12).
  const std::map<int, std::vector<int>> firstRow = {{2, {2, 1, 0}}, {3, {12, 11, 10}}, {4, {10, 11, 12}},
                                                    {5, {0, 10}},   {6, {10, 0}},      {7, {12, 2}},
                                                    {8, {2, 12}}};
  for (const auto& [o, row] : firstRow) {
    // Each orientation starts from a fresh copy, so the transforms never add up.
    TLXBitmap t;
    t.Assign(b);
    ApplyExifOrientation(t, o);
    // Orientations 5 to 8 swap the axes, so the 3 x 2 picture becomes 2 wide.
    ASSERT_EQ(t.Width(), int(row.size())) << o;
    for (size_t x = 0; x < row.size(); ++x) EXPECT_EQ(t.Pixels8(int(x), 0), row[x]) << o;
    ASSERT_TRUE(t.HasAlphaChannel());
    // The alpha plane must be turned together with the pixels, keeping its size equal to the
    // picture's.
    EXPECT_EQ(t.AlphaChannel()->Width(), t.Width());
  }
  TLXBitmap t;
  t.Assign(b);
  ApplyExifOrientation(t, 8);  // the pixel (2, 0) moves to (0, 0)
  EXPECT_EQ(t.AlphaChannel()->Pixels8(0, 0), 7);
}

TEST(ExifBlock, ThumbnailDelivery) {
  // A camera-like file with a JPEG thumbnail in IFD1.
  TLXBitmap thumb(40, 30, lx24RGB);
  thumb.Fill(0x0000FF);
  TIOParams tp;
  TLXMemoryStream ts;
  bool abort = false;
  TLXProgressRecord pr = TLXProgressRecord::Silent(abort);
  WriteJpegStream(ts, thumb, tp, pr);
  std::vector<uint8_t> tj = ts.Bytes();
  // A big-endian block: IFD0 holds only the orientation, and IFD1 holds compression 6 with the
  // JPEG thumbnail's offset (513) and length (514).
  TTiffBuilder t(false);
  const int ifd0 = t.NewIfd(), ifd1 = t.NewIfd();
  t.Short(ifd0, 274, {1});
  t.Short(ifd1, 259, {6});
  t.Raw(ifd1, 513, 4, {0, 0, 0, 0});  // patched below
  t.Long(ifd1, 514, uint32_t(tj.size()));
  // Build(ifd1) gives IFD0 a next pointer to IFD1, where the reader looks for the thumbnail; the
  // thumbnail bytes are appended after the block, so its offset is the block size.
  std::vector<uint8_t> block = t.Build(ifd1);
  const uint32_t off = uint32_t(block.size());
  block.insert(block.end(), tj.begin(), tj.end());
  // Patch tag 513 of IFD1 (its second entry) with the thumbnail offset.
  const size_t ifd1At = 8 + 2 + 12 + 4;
  const size_t e513 = ifd1At + 2 + 12 + 8;
  block[e513] = uint8_t(off >> 24);
  block[e513 + 1] = uint8_t(off >> 16);
  block[e513 + 2] = uint8_t(off >> 8);
  block[e513 + 3] = uint8_t(off);
  std::vector<uint8_t> withThumb = JpegWith(72, block);

  TIOParams p;
  ASSERT_TRUE(ReadExifBlock(block.data(), block.size(), p, true));
  ASSERT_TRUE(p.EXIF_Bitmap);
  EXPECT_EQ(p.EXIF_Bitmap->Width(), 40);

  struct Case { const char* name; const std::vector<uint8_t>* file; int scale; int width; };
  const std::vector<uint8_t> big = ReadWholeFile(Corpus("exif-orientation/Landscape_1.jpg"));  // 1800 x 1200, no thumbnail
  // 1800 x 1200 at 1/4 is 450 x 300, the smallest reduction that still covers 300 x 300, since 1/8
  // would give 225 x 150. A JpegScale of 2 gives 900, the main image at half size.
  const Case cases[] = {
      {"thumbnail", &withThumb, 1, 40},
      {"none, full scale: the largest reduction covering 300 x 300", &big, 1, 450},
      {"none, other scale: the main image at that scale", &big, 2, 900},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TIOParams q;
    q.JpegGetExifThumbnail = true;
    q.JpegScale = uint8_t(c.scale);
    TLXBitmap out;
    abort = false;
    TLXMemoryStream s(c.file->data(), int64_t(c.file->size()));
    ReadJpegStream(s, nullptr, &out, false, -1, false, false, false, true, false, false, pr, q);
    EXPECT_FALSE(abort);
    EXPECT_EQ(out.Width(), c.width);
    // Reading must leave the caller's request fields unchanged.
    EXPECT_TRUE(q.JpegGetExifThumbnail);
    EXPECT_EQ(q.JpegScale, c.scale);
  }
}

TEST(ExifBlock, CorpusCameraFiles) {
  struct Case { const char* file; const char* make; };
  const Case cases[] = {{"pillow/jpeg/exif_gps.jpg", nullptr}, {"pillow/jpeg/exif-ifd-offset.jpg", nullptr},
                        {"pillow/jpeg/invalid-exif.jpg", nullptr}, {"pillow/jpeg/hopper_bad_exif.jpg", nullptr},
                        {"pillow/jpeg/exif-dpi-zerodivision.jpg", nullptr}, {"pillow/jpeg/empty_gps_ifd.jpg", nullptr}};
  // Odd or broken EXIF directories still read (ReadInfo checks the abort flag).
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    auto p = ReadInfo(ReadWholeFile(Corpus(c.file)));
    // A positive width shows that the frame header is still read despite the EXIF damage.
    EXPECT_GT(p->FileWidth, 0);
  }
  auto gps = ReadInfo(ReadWholeFile(Corpus("pillow/jpeg/exif_gps.jpg")));
  EXPECT_TRUE(gps->EXIF_HasEXIFData);
  // The value this corpus file carries, read through its GPS IFD.
  EXPECT_EQ(gps->EXIF_GPSVersionID, "0.0.0.1");
  EXPECT_EQ(gps->EXIF_GPSAltitudeRef, "1");
}
