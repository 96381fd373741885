// JPEG writer: parameters reach the file, peers open what we write, and
// markers survive a load-save round trip.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "codecs/jpeg/jpeg_codec.h"
#include "codecs/jpeg/jpeg_glue.h"
#include "core/stream.h"
#include "image/bitmap.h"
#include "io/codec_args.h"
#include "io/params.h"
#include "support/test_support.h"

using namespace lx;
using lxtest::Corpus;

namespace {

// A smooth colour test image.
void MakeImage(TLXBitmap& b, int w, int h) {
  // Allocates a 24-bit RGB image and fills it with smooth gradients: red rises with x, green with
  // y, and blue is (x + y) wrapped to 0..255. For w = 64, x = 63 gives red 63*255/64 = 251.
  b.Allocate(w, h, lx24RGB);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) b.Pixels24(x, y) = TRGB{uint8_t(x * 255 / w), uint8_t(y * 255 / h), uint8_t((x + y) & 255)};
}

// Writes the bitmap into a memory stream. The writer signals failure through the silent progress
// record's abort flag, which must stay clear here. Returns every byte written.
std::vector<uint8_t> Save(TLXBitmap& b, TIOParams& p) {
  TLXMemoryStream s;
  bool abort = false;
  TLXProgressRecord pr = TLXProgressRecord::Silent(abort);
  WriteJpegStream(s, b, p, pr);
  EXPECT_FALSE(abort);
  return s.Bytes();
}

// Decodes from a copy-free view of d and fills p with what the reader reports, such as colour
// space, samples per pixel, markers and resolution. native is passed on as given; the other
// positional flags stay fixed for every test.
std::unique_ptr<TLXBitmap> Load(const std::vector<uint8_t>& d, TIOParams& p, bool native = false) {
  auto b = std::make_unique<TLXBitmap>();
  bool abort = false;
  TLXProgressRecord pr = TLXProgressRecord::Silent(abort);
  TLXMemoryStream s(d.data(), int64_t(d.size()));
  ReadJpegStream(s, nullptr, b.get(), native, -1, true, true, false, true, false, false, pr, p);
  EXPECT_FALSE(abort);
  return b;
}

// Each call overwrites the file under the temporary directory. The test cases reuse "w.jpg" one
// after another, and each external tool run reads the newest file.
std::string WriteTemp(const std::vector<uint8_t>& d, const std::string& name) {
  const std::string path = lxtest::TempDir() + "/" + name;
  TLXFileStream f(path, TLXFileStream::Create);
  f.Write(d.data(), int64_t(d.size()));
  return path;
}

// Marker codes of a datastream up to SOS, in file order.
std::vector<int> MarkerCodes(const std::vector<uint8_t>& d) {
  std::vector<int> codes;
  // Starts at offset 2 to skip the two-byte SOI. The loop stops when a byte is not 0xFF or fewer
  // than four bytes remain.
  size_t i = 2;
  while (i + 4 <= d.size() && d[i] == 0xFF) {
    const int m = d[i + 1];
    codes.push_back(m);
    // Stops at SOS (0xDA) because entropy-coded data follows it and has no segment length to walk.
    if (m == 0xDA) break;
    // The big-endian length counts its own two bytes but not the marker, so the step is 2 +
    // length. An APP0 at i = 2 with length 16 moves i to 20.
    i += 2 + size_t(d[i + 2] << 8 | d[i + 3]);
  }
  return codes;
}

int Count(const std::vector<int>& v, int code) { return int(std::count(v.begin(), v.end(), code)); }

}  // namespace

TEST(JpegWrite, ParametersReachTheFile) {
  if (!lxtest::RequireTool("/usr/bin/identify")) return;
  TLXBitmap img;
  MakeImage(img, 64, 48);
  // For sampling cases, identify holds the expected factors plus " JPEG". Other cases give text to
  // find verbatim in the verbose output. The subsampling values map as follows: 1 to 2x2, 0 to 2x1
  // and 2 to 1x1.
  struct Case { const char* name; int colorSpace, subsampling; bool progressive; const char* identify; int components; };
  const Case cases[] = {
      {"ycbcr 2x2", lxjYCbCr, 1, false, "2x2,1x1,1x1 JPEG", 3},
      {"ycbcr 2x1", lxjYCbCr, 0, false, "2x1,1x1,1x1 JPEG", 3},
      {"ycbcr 1x1", lxjYCbCr, 2, false, "1x1,1x1,1x1 JPEG", 3},
      {"grey", lxjGrayScale, 1, false, "1x1 JPEG", 1},
      {"progressive", lxjYCbCr, 1, true, "Interlace: JPEG", 3},
      {"rgb", lxjRGB, 1, false, "1x1,1x1,1x1 JPEG", 3},
      {"cmyk", lxjCMYK, 1, false, "CMYK", 4},
      {"ycck", lxjYCbCrK, 1, false, "CMYK", 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TIOParams p;
    p.JpegColorSpace = uint8_t(c.colorSpace);
    p.JpegSubsampling = uint8_t(c.subsampling);
    p.JpegProgressive = c.progressive;
    p.JpegQuality = 90;
    std::vector<uint8_t> d = Save(img, p);
    const std::string path = WriteTemp(d, "w.jpg");
    std::string out;
    ASSERT_EQ(lxtest::Run("/usr/bin/identify -verbose " + path, &out), 0);
    const std::string needle = c.identify;
    // A needle with both "JPEG" and an 'x' loses its last five characters (" JPEG"). "2x2,1x1,1x1
    // JPEG" is therefore searched as "sampling-factor: 2x2,1x1,1x1". "Interlace: JPEG" has no 'x'
    // and "CMYK" has no "JPEG", so both are searched as written.
    const bool found = needle.find("JPEG") != std::string::npos && needle.find("x") != std::string::npos
                           ? out.find("sampling-factor: " + needle.substr(0, needle.size() - 5)) != std::string::npos
                           : out.find(needle) != std::string::npos;
    EXPECT_TRUE(found) << out.substr(0, 2000);
    // Our own decode reads it back close to the original.
    TIOParams q;
    auto back = Load(d, q);
    EXPECT_EQ(q.SamplesPerPixel, c.components);
    EXPECT_EQ(q.JpegColorSpace, c.colorSpace);
    EXPECT_EQ(q.JpegProgressive, c.progressive);
    int worst = 0;
    // Compares only the area from 8 to 39 down and 8 to 55 across, leaving an 8-pixel border of
    // the 64x48 image. Grey cases skip the comparison, so worst stays 0 for them.
    for (int y = 8; y < 40; ++y)
      for (int x = 8; x < 56; ++x) {
        const TRGB a = img.Pixels24(x, y), b = back->Pixels24(x, y);
        if (c.colorSpace == lxjGrayScale) continue;
        worst = std::max({worst, std::abs(a.r - b.r), std::abs(a.g - b.g), std::abs(a.b - b.b)});
      }
    EXPECT_LE(worst, 24);
    // CMYK is written with both the JFIF and the Adobe marker.
    const std::vector<int> codes = MarkerCodes(d);
    // Only the CMYK case requires exactly one APP0 and one APP14. The YCCK case is not checked
    // here.
    if (c.colorSpace == lxjCMYK) {
      EXPECT_EQ(Count(codes, 0xE0), 1);
      EXPECT_EQ(Count(codes, 0xEE), 1);
    }
  }
}

TEST(JpegWrite, PeersDecodeToOurPixels) {
  if (!lxtest::RequireTool("/usr/bin/djpeg") || !lxtest::RequireTool("/usr/bin/convert")) return;
  TLXBitmap img;
  // A 97x61 size is not a multiple of 8 or 16, so the right and bottom edges fall in partly filled
  // blocks.
  MakeImage(img, 97, 61);
  TIOParams p;
  p.JpegQuality = 85;
  std::vector<uint8_t> d = Save(img, p);
  const std::string path = WriteTemp(d, "peer.jpg");
  TIOParams q;
  auto ours = Load(d, q);
  // Each peer decodes to the same .ppm path, overwriting the previous one. Its pixels are compared
  // with our decode of the same bytes, not with the source image.
  for (const std::string& cmd : {"/usr/bin/djpeg -dct int -pnm " + path + " > " + path + ".ppm",
                                "/usr/bin/convert " + path + " -depth 8 ppm:" + path + ".ppm",
                                "/usr/bin/python3 -c \"from PIL import Image; Image.open('" + path + "').save('" + path +
                                    ".ppm')\""}) {
    SCOPED_TRACE(cmd);
    ASSERT_EQ(lxtest::Run(cmd), 0);
    lxtest::RefImage ref;
    ASSERT_TRUE(lxtest::ReadNetpbm(path + ".ppm", ref));
    ASSERT_EQ(ref.width, 97);
    int worst = 0;
    for (int y = 0; y < 61; ++y)
      for (int x = 0; x < 97; ++x) {
        // Three samples per pixel, read straight against 8-bit values. This relies on the peers
        // producing 8-bit PPM.
        const uint16_t* r = &ref.samples[(size_t(y) * 97 + x) * 3];
        const TRGB o = ours->Pixels24(x, y);
        worst = std::max({worst, std::abs(o.r - r[0]), std::abs(o.g - r[1]), std::abs(o.b - r[2])});
      }
    EXPECT_LE(worst, 1);  // a peer may upsample chroma differently by a rounding step
  }
}

TEST(JpegWrite, ResolutionQualityAndEmptyImage) {
  TLXBitmap img;
  MakeImage(img, 16, 16);
  TIOParams p;
  p.SetDpiX(150);
  // With DpiY set to 0, the file carries a vertical resolution that reads back as 300, while DpiX
  // keeps 150.
  p.SetDpiY(0);  // falls back to the default resolution
  std::vector<uint8_t> small, big;
  p.JpegQuality = 10;
  small = Save(img, p);
  p.JpegQuality = 100;
  big = Save(img, p);
  EXPECT_LT(small.size(), big.size());
  TIOParams q;
  Load(big, q);
  EXPECT_EQ(q.DpiX(), 150);
  EXPECT_EQ(q.DpiY(), 300);

  TLXBitmap empty;
  TLXMemoryStream s;
  bool abort = false;
  TLXProgressRecord pr = TLXProgressRecord::Silent(abort);
  // An empty bitmap makes the writer set abort and leave the stream empty.
  WriteJpegStream(s, empty, p, pr);
  EXPECT_TRUE(abort);
  EXPECT_EQ(s.Size(), 0);
}

TEST(JpegWrite, IccProfileInChunks) {
  TIOParams p;
  std::vector<uint8_t> profile(70000);
  for (size_t i = 0; i < profile.size(); ++i) profile[i] = uint8_t(i * 7 + i / 256);
  p.InputICCProfile().LoadFromBuffer(profile.data(), int64_t(profile.size()));
  BuildIccMarkers(p);
  // 70000 bytes split into chunks of at most 32000 give three APP2 markers: 32000 + 32000 + 6000.
  ASSERT_EQ(p.JpegMarkers.Count(), 3);
  const int sizes[] = {32000, 32000, 6000};
  for (int i = 0; i < 3; ++i) {
    const auto& m = p.JpegMarkers.MarkerData(i);
    EXPECT_EQ(p.JpegMarkers.MarkerCode(i), 0xE2);
    // Each marker holds its chunk plus a 14-byte header: the 12-byte ICC_PROFILE signature, a
    // 1-based sequence number at byte 12 and the chunk count at byte 13.
    EXPECT_EQ(int(m.size()), sizes[i] + 14);
    EXPECT_EQ(m[12], i + 1);
    EXPECT_EQ(m[13], 3);
  }
  TLXBitmap img;
  MakeImage(img, 8, 8);
  // The built markers are dropped before saving, so the APP2 chunks in the file come from the
  // profile in p itself. They must reassemble byte for byte.
  p.JpegMarkers.Clear();
  std::vector<uint8_t> d = Save(img, p);
  TIOParams q;
  TLXMemoryStream s(d.data(), int64_t(d.size()));
  ReadJpegIccProfile(s, q);
  ASSERT_TRUE(q.HasInputICCProfile());
  EXPECT_EQ(q.InputICCProfile().Raw(), profile);
  // Reading the profile leaves the stream back at its start.
  EXPECT_EQ(s.Position(), 0);
}

TEST(JpegWrite, MarkerOrderAndApp14NotRepeated) {
  TLXBitmap img;
  MakeImage(img, 8, 8);
  TIOParams p;
  const uint8_t com[] = {'h', 'i'};
  const uint8_t other[] = {'o', 't', 'h', 'e', 'r'};
  const uint8_t exif[] = {'E', 'x', 'i', 'f', 0, 0, 'I', 'I', 42, 0, 8, 0, 0, 0, 0, 0};
  const uint8_t adobe[] = {'A', 'd', 'o', 'b', 'e', 0, 100, 0, 0, 0, 0, 1};
  // Markers are added out of order, and the plain APP1 comes before the EXIF one. A user APP14 is
  // also given while CMYK output makes the library write its own.
  p.JpegMarkers.AddMarker(0xFE, com, 2);
  p.JpegMarkers.AddMarker(0xEE, adobe, sizeof(adobe));
  p.JpegMarkers.AddMarker(0xE1, other, sizeof(other));
  p.JpegMarkers.AddMarker(0xE1, exif, sizeof(exif));
  p.JpegColorSpace = lxjCMYK;
  std::vector<uint8_t> d = Save(img, p);
  const std::vector<int> codes = MarkerCodes(d);
  EXPECT_EQ(Count(codes, 0xEE), 1);
  TIOParams q;
  Load(d, q);
  // The library's APP14 follows its APP0; then our list sorted, EXIF first among APP1.
  ASSERT_EQ(q.JpegMarkers.Count(), 4);
  EXPECT_EQ(q.JpegMarkers.MarkerCode(0), 0xEE);
  EXPECT_EQ(q.JpegMarkers.MarkerCode(1), 0xE1);
  EXPECT_EQ(q.JpegMarkers.MarkerData(1)[0], 'E');
  EXPECT_EQ(q.JpegMarkers.MarkerData(2)[0], 'o');
  EXPECT_EQ(q.JpegMarkers.MarkerCode(3), 0xFE);
}

TEST(JpegWrite, AnXmpPacketLargerThanOneMarkerFailsTheSave) {
  TLXBitmap img;
  MakeImage(img, 16, 16);
  auto save = [&](size_t packetBytes, TLXMemoryStream& s) {
    TIOParams p;
    // "<x:xmpmeta>" is 11 characters, so padding with packetBytes - 11 spaces makes the packet
    // exactly packetBytes long. packetBytes must be at least 11.
    p.SetXMP_Info("<x:xmpmeta>" + std::string(packetBytes - 11, ' '));
    bool abort = false;
    std::string why;
    TLXProgressRecord pr = TLXProgressRecord::Silent(abort);
    pr.Message = &why;
    TLXCodecArgs args;
    args.Stream = &s;
    args.Bitmap = &img;
    args.Params = &p;
    args.Progress = &pr;
    JpegSaveGlue(args);
    return why;
  };
  // The largest packet a marker takes is carried whole.
  TLXMemoryStream whole;
  EXPECT_EQ(save(kJpegMarkerDataMax - kJpegXmpSignatureSize, whole), "");
  TIOParams q;
  Load(whole.Bytes(), q);
  EXPECT_EQ(q.XMP_Info().size(), kJpegMarkerDataMax - kJpegXmpSignatureSize);
  // One byte more: nothing written, and the reason says why.
  TLXMemoryStream refused;
  // The reason reports the refused size, one byte over the largest packet a marker can carry.
  EXPECT_NE(save(kJpegMarkerDataMax - kJpegXmpSignatureSize + 1, refused).find("XMP packet takes 65505 bytes"),
            std::string::npos);
  EXPECT_EQ(refused.Size(), 0);
}

TEST(JpegWrite, GlueConvertsAndRoundTripsMetadata) {
  // A file with EXIF, ICC, IPTC and XMP: load, save through the glue, load again.
  const std::vector<uint8_t> src = ReadWholeFile(Corpus("pillow/jpeg/rgb.jpg"));
  TIOParams p;
  TLXBitmap b;
  bool abort = false;
  TLXProgressRecord pr = TLXProgressRecord::Silent(abort);
  TLXMemoryStream in(src.data(), int64_t(src.size()));
  TLXCodecArgs load;
  load.Stream = &in;
  load.Bitmap = &b;
  load.Params = &p;
  load.Progress = &pr;
  JpegLoadGlue(load);
  ASSERT_FALSE(abort);
  ASSERT_TRUE(p.EXIF_HasEXIFData);
  ASSERT_FALSE(p.XMP_Info().empty());
  ASSERT_TRUE(p.HasInputICCProfile());
  const std::vector<uint8_t> icc = p.InputICCProfile().Raw();
  auto exifBlock = [](const TIOParams& x) {
    for (const auto& m : x.JpegMarkers.Items())
      if (m.Code == 0xE1 && IsExifMarker(m.Data.data(), m.Data.size())) return m.Data;
    return std::vector<uint8_t>();
  };
  const std::vector<uint8_t> exif = exifBlock(p);
  ASSERT_FALSE(exif.empty());
  const std::string xmp = p.XMP_Info();
  const int iptcRecords = p.IPTC_Info.Count();

  // The image is changed to grey before saving. The assertion after the save shows that the glue
  // converts its own copy rather than b.
  b.SetPixelFormat(lx8g);
  TLXMemoryStream out;
  // The copy shares b, p and pr with the load arguments; only the output stream differs. A failed
  // save sets the same abort flag.
  TLXCodecArgs save = load;
  save.Stream = &out;
  JpegSaveGlue(save);
  ASSERT_FALSE(abort);
  EXPECT_EQ(b.PixelFormat(), lx8g);  // the glue encodes a copy: the caller's image is left alone

  TIOParams q;
  TLXBitmap c;
  std::vector<uint8_t> d = out.Bytes();
  TLXMemoryStream in2(d.data(), int64_t(d.size()));
  // The same argument block is reused with a new stream, bitmap and parameters. pr and its abort
  // flag, still clear, carry over.
  load.Stream = &in2;
  load.Bitmap = &c;
  load.Params = &q;
  JpegLoadGlue(load);
  ASSERT_FALSE(abort);
  EXPECT_TRUE(q.EXIF_HasEXIFData);
  // The EXIF block is built again from the parameters: the same fields.
  EXPECT_FALSE(exifBlock(q).empty());
  EXPECT_EQ(q.EXIF_Make, p.EXIF_Make);
  EXPECT_EQ(q.EXIF_Model, p.EXIF_Model);
  EXPECT_EQ(q.EXIF_DateTimeOriginal, p.EXIF_DateTimeOriginal);
  EXPECT_EQ(q.EXIF_ExposureTime, p.EXIF_ExposureTime);
  EXPECT_EQ(q.EXIF_Orientation, p.EXIF_Orientation);
  EXPECT_EQ(q.XMP_Info(), xmp);
  ASSERT_TRUE(q.HasInputICCProfile());
  EXPECT_EQ(q.InputICCProfile().Raw(), icc);
  // IPTC counts are compared only when the source file had records.
  if (iptcRecords > 0) {
    EXPECT_EQ(q.IPTC_Info.Count(), iptcRecords);
  }
  EXPECT_EQ(c.Width(), b.Width());
}
