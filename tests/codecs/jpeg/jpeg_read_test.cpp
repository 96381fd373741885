// JPEG reader: pixels against djpeg, scaling, colour spaces, markers,
// resolution and broken input.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <memory>

#include "codecs/jpeg/jpeg_codec.h"
#include "codecs/tiff/exif_params.h"
#include "core/stream.h"
#include "image/bitmap.h"
#include "io/params.h"
#include "support/test_support.h"

using namespace lx;
using lxtest::Corpus;

namespace {

// Holds what one decode yields: the bitmap, the params used as both input settings and output
// information, the abort flag the progress record sets, and the row count returned.
struct TLoad {
  TLXBitmap bmp;
  TIOParams params;
  bool abort = false;
  int rows = 0;
};

// The setup callback edits params before decoding; the stream reads straight from data's buffer,
// and -1 is passed as the row limit, which in the other tests gives the full height.
template <class Setup>
std::unique_ptr<TLoad> LoadBytes(const std::vector<uint8_t>& data, Setup setup, bool infoOnly = false) {
  auto r = std::make_unique<TLoad>();
  setup(r->params);
  TLXMemoryStream s(data.data(), int64_t(data.size()));
  TLXProgressRecord pr = TLXProgressRecord::Silent(r->abort);
  r->rows = ReadJpegStream(s, nullptr, &r->bmp, r->params.IsNativePixelFormat, -1, true, true, false, true, false,
                           infoOnly, pr, r->params);
  return r;
}

// With native set, grey and CMYK files keep their stored layout instead of being converted to RGB.
std::unique_ptr<TLoad> LoadFile(const std::string& path, bool native = false) {
  return LoadBytes(ReadWholeFile(path), [native](TIOParams& p) { p.IsNativePixelFormat = native; });
}

// Largest channel difference between the bitmap (lx24RGB or lx8g) and djpeg's decode.
int DiffToDjpeg(TLXBitmap& b, const std::string& path, const std::string& extra = "") {
  // Every call writes the same file, so each comparison must finish before the next decode.
  const std::string out = lxtest::TempDir() + "/djpeg.pnm";
  // -dct int picks djpeg's integer transform; extra carries options such as -scale so both decodes
  // use the same size.
  EXPECT_EQ(lxtest::Run("/usr/bin/djpeg -dct int " + extra + " -pnm '" + path + "' > " + out), 0);
  lxtest::RefImage ref;
  // 1000 lies above any 8-bit difference (255 at most), so a failed read or a size mismatch fails
  // every tolerance check.
  if (!lxtest::ReadNetpbm(out, ref)) return 1000;
  if (ref.width != b.Width() || ref.height != b.Height()) return 1000;
  int worst = 0;
  for (int y = 0; y < b.Height(); ++y)
    for (int x = 0; x < b.Width(); ++x) {
      // Samples are stored row by row with channels interleaved, e.g. x=3, y=2, width 227 and 3
      // channels start at (2*227+3)*3 = 1371.
      const uint16_t* r = &ref.samples[(size_t(y) * ref.width + x) * ref.channels];
      if (b.PixelFormat() == lx8g) {
        worst = std::max(worst, std::abs(int(b.Pixels8(x, y)) - r[0]));
        continue;
      }
      const TRGB p = b.Pixels24(x, y);
      // A one-channel reference is compared against all three RGB channels.
      const int rr = r[0], gg = ref.channels == 3 ? r[1] : r[0], bb = ref.channels == 3 ? r[2] : r[0];
      worst = std::max({worst, std::abs(p.r - rr), std::abs(p.g - gg), std::abs(p.b - bb)});
    }
  return worst;
}

}  // namespace

// Each file must decode exactly like djpeg (tolerance 0), report the expected colour space and
// progressive flag, and return as many rows as the bitmap has, meaning nothing was cut short.
TEST(JpegRead, CorpusMatchesDjpeg) {
  if (!lxtest::RequireTool("/usr/bin/djpeg")) return;
  struct Case { const char* file; int colorSpace; bool progressive; int tolerance; };
  const Case cases[] = {
      {"jpeg-generated/baseline_noexif.jpg", lxjYCbCr, false, 0},
      {"jpeg-generated/ycc444.jpg", lxjYCbCr, false, 0},
      {"jpeg-generated/ycc422.jpg", lxjYCbCr, false, 0},
      {"jpeg-generated/ycc411.jpg", lxjYCbCr, false, 0},
      {"jpeg-generated/progressive.jpg", lxjYCbCr, true, 0},
      {"jpeg-generated/gray_progressive.jpg", lxjGrayScale, true, 0},
      {"jpeg-generated/restart_markers.jpg", lxjYCbCr, false, 0},
      {"jpeg-generated/arithmetic.jpg", lxjYCbCr, false, 0},
      {"jpeg-generated/optimized_huffman.jpg", lxjYCbCr, false, 0},
      {"jpeg-generated/rgb_colorspace_no_ycc.jpg", lxjRGB, false, 0},
      {"jpeg-generated/cmyk_adobe_transform0.jpg", lxjCMYK, false, 0},
      {"jpeg-generated/cmyk_adobe_transform0_progressive.jpg", lxjCMYK, true, 0},
      {"jpeg-generated/ycck_adobe_transform2.jpg", lxjYCbCrK, false, 0},
      {"libjpeg-turbo-testimages/testorig.jpg", lxjYCbCr, false, 0},
      {"libjpeg-turbo-testimages/testimgari.jpg", lxjYCbCr, false, 0},
      {"pillow/jpeg/pil_sample_cmyk.jpg", lxjYCbCrK, false, 0},
      {"exif-orientation/Landscape_1.jpg", lxjYCbCr, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    auto r = LoadFile(Corpus(c.file));
    ASSERT_FALSE(r->abort);
    // Without native mode even grey and CMYK sources come out as 24-bit RGB.
    EXPECT_EQ(r->bmp.PixelFormat(), lx24RGB);
    EXPECT_EQ(r->params.JpegColorSpace, c.colorSpace);
    EXPECT_EQ(r->params.JpegProgressive, c.progressive);
    EXPECT_EQ(r->rows, r->bmp.Height());
    EXPECT_LE(DiffToDjpeg(r->bmp, Corpus(c.file)), c.tolerance);
  }
}

TEST(JpegRead, NativeKeepsGreyAndCmykBytes) {
  auto grey = LoadFile(Corpus("jpeg-generated/gray_progressive.jpg"), true);
  ASSERT_FALSE(grey->abort);
  EXPECT_EQ(grey->bmp.PixelFormat(), lx8g);
  EXPECT_EQ(grey->params.SamplesPerPixel, 1);
  EXPECT_EQ(DiffToDjpeg(grey->bmp, Corpus("jpeg-generated/gray_progressive.jpg")), 0);

  auto cmyk = LoadFile(Corpus("jpeg-generated/cmyk_adobe_transform0.jpg"), true);
  auto rgb = LoadFile(Corpus("jpeg-generated/cmyk_adobe_transform0.jpg"), false);
  ASSERT_FALSE(cmyk->abort);
  EXPECT_EQ(cmyk->bmp.PixelFormat(), lxCMYK);
  EXPECT_EQ(cmyk->params.SamplesPerPixel, 4);
  // The stored bytes convert to the RGB decode by the Adobe rule.
  for (int y = 0; y < cmyk->bmp.Height(); y += 7)
    for (int x = 0; x < cmyk->bmp.Width(); x += 5) {
      const uint8_t* p = cmyk->bmp.Scanline(y) + 4 * x;
      const TRGB q = rgb->bmp.Pixels24(x, y);
      // Red is cyan times black over 255, rounded; e.g. 200 and 128 give (25600+127)/255 = 100.
      // Green is not checked.
      ASSERT_EQ(q.r, (p[0] * p[3] + 127) / 255);
      ASSERT_EQ(q.b, (p[2] * p[3] + 127) / 255);
    }
}

TEST(JpegRead, ScaleSelection) {
  if (!lxtest::RequireTool("/usr/bin/djpeg")) return;
  const std::string file = Corpus("libjpeg-turbo-testimages/testorig.jpg");  // 227 x 149
  struct Case { int scale, w, h, used; };
  // As the table shows, scale 2, 3 and 4 use 1/2, 1/4 and 1/8, and 9 gives full size; with scale
  // 0, a requested size picks the smallest result that still covers it.
  const Case cases[] = {
      {0, 100, 70, 2},   // 113 x 74 still covers 100 x 70
      {0, 20, 10, 8},    // the smallest scale that covers the request
      {0, 0, 0, 1},      // no request: full size
      {0, 300, 300, 1},  // larger than the image: full size
      {2, 0, 0, 2}, {3, 0, 0, 4}, {4, 0, 0, 8}, {9, 0, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.scale << " " << c.w << "x" << c.h);
    auto r = LoadBytes(ReadWholeFile(file), [&](TIOParams& p) {
      p.JpegScale = uint8_t(c.scale);
      p.Width = c.w;
      p.Height = c.h;
    });
    ASSERT_FALSE(r->abort);
    EXPECT_EQ(r->params.JpegScaleUsed, c.used);
    EXPECT_EQ(r->params.FileWidth, 227);
    // The scaled width is rounded up, e.g. 1/8 gives (227+7)/8 = 29.
    EXPECT_EQ(r->bmp.Width(), (227 + c.used - 1) / c.used);
    // Width is overwritten with the size actually decoded, while FileWidth keeps the stored 227.
    EXPECT_EQ(r->params.Width, r->bmp.Width());
    EXPECT_EQ(DiffToDjpeg(r->bmp, file, "-scale 1/" + std::to_string(c.used)), 0);
  }
}

TEST(JpegRead, StartSearchWindow) {
  std::vector<uint8_t> jpg = ReadWholeFile(Corpus("jpeg-generated/baseline_noexif.jpg"));
  // Junk bytes come before a valid file: up to 149 of them are skipped, while 150 makes the read
  // abort with no rows.
  for (int junk : {0, 20, 149, 150}) {
    std::vector<uint8_t> data(size_t(junk), 0x11);
    data.insert(data.end(), jpg.begin(), jpg.end());
    auto r = LoadBytes(data, [](TIOParams&) {});
    EXPECT_EQ(r->abort, junk >= 150) << junk;
    EXPECT_EQ(r->rows, junk >= 150 ? 0 : 149) << junk;
    TLXMemoryStream s(data.data(), int64_t(data.size()));
    // The search reports the offset of the start and leaves the stream where it was; without the
    // search flag only offset 0 is accepted.
    EXPECT_EQ(FindJpegStart(s, true), junk >= 150 ? -1 : junk);
    EXPECT_EQ(s.Position(), 0);
    EXPECT_EQ(FindJpegStart(s, false), junk == 0 ? 0 : -1);
  }
}

// Reading only the header leaves the bitmap empty but still fills size, sample layout, the
// progressive flag and an image count of 1.
TEST(JpegRead, InfoOnlyFillsParameters) {
  auto r = LoadBytes(ReadWholeFile(Corpus("jpeg-generated/progressive.jpg")), [](TIOParams&) {}, true);
  EXPECT_FALSE(r->abort);
  EXPECT_TRUE(r->bmp.IsEmpty());
  EXPECT_EQ(r->params.Width, 227);
  EXPECT_EQ(r->params.Height, 149);
  EXPECT_EQ(r->params.FileWidth, 227);
  EXPECT_EQ(r->params.BitsPerSample, 8);
  EXPECT_EQ(r->params.SamplesPerPixel, 3);
  EXPECT_TRUE(r->params.JpegProgressive);
  EXPECT_EQ(r->params.ImageCount(), 1);
}

TEST(JpegRead, BrokenInputEndsWithAbortFlag) {
  const std::vector<uint8_t> good = ReadWholeFile(Corpus("jpeg-generated/baseline_noexif.jpg"));
  const std::vector<uint8_t> prog = ReadWholeFile(Corpus("jpeg-generated/progressive.jpg"));
  struct Case { const char* name; std::vector<uint8_t> data; };
  std::vector<Case> cases = {
      {"empty", {}},
      {"soi only", {0xFF, 0xD8, 0xFF}},
      {"cut in the header", std::vector<uint8_t>(good.begin(), good.begin() + 300)},
      {"cut in the scan", std::vector<uint8_t>(good.begin(), good.begin() + long(good.size() / 2))},
      {"progressive cut", std::vector<uint8_t>(prog.begin(), prog.begin() + long(prog.size() / 2))},
      {"not a jpeg", std::vector<uint8_t>(500, 0x42)},
  };
  // Finds the first FF C0 frame header; bytes 5 and 6 after the marker hold the image height, and
  // stopping 8 bytes before the end keeps both inside the buffer.
  std::vector<uint8_t> badSof = good;
  for (size_t i = 0; i + 8 < badSof.size(); ++i)
    if (badSof[i] == 0xFF && badSof[i + 1] == 0xC0) {
      badSof[i + 5] = badSof[i + 6] = 0;  // height 0
      break;
    }
  cases.push_back({"zero height", badSof});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = LoadBytes(c.data, [](TIOParams&) {});
    EXPECT_TRUE(r->abort);
  }
  // A scan cut in the middle keeps its decoded top rows.
  auto cut = LoadBytes(cases[3].data, [](TIOParams&) {});
  auto full = LoadBytes(good, [](TIOParams&) {});
  ASSERT_EQ(cut->bmp.Height(), 149);
  // 227 * 3 is one full row of RGB bytes, so the top row must match the full decode byte for byte.
  EXPECT_EQ(std::memcmp(cut->bmp.Scanline(0), full->bmp.Scanline(0), 227 * 3), 0);
  EXPECT_GT(cut->params.JpegWarningCount, 0);
}

// Results are discarded on purpose; the test passes as long as every decode returns.
TEST(JpegRead, HostileInputNeverEscapes) {
  // Every corpus JPEG, and damaged copies of a few: decoding ends (abort or
  // not) without a crash or an escaping library error.
  std::vector<std::string> files = lxtest::ListFiles(Corpus("image-rs/bad-and-regression/regression/jpg"));
  for (const auto& f : lxtest::ListFiles(Corpus("pillow/jpeg"), ".jpg")) files.push_back(f);
  for (const std::string& f : files) {
    SCOPED_TRACE(f);
    auto r = LoadBytes(ReadWholeFile(f), [](TIOParams&) {});
    (void)r;
  }
  const std::vector<uint8_t> seeds[] = {ReadWholeFile(Corpus("jpeg-generated/progressive.jpg")),
                                        ReadWholeFile(Corpus("jpeg-generated/arithmetic.jpg")),
                                        ReadWholeFile(Corpus("pillow/jpeg/exif_gps.jpg"))};
  // A fixed seed makes the damaged bytes the same on every run.
  uint32_t rng = 12345;
  for (const auto& seed : seeds) {
    for (int k = 0; k < 12; ++k) {
      std::vector<uint8_t> d = seed;
      for (int j = 0; j < 8; ++j) {
        rng = rng * 1103515245 + 12345;
        // Each copy gets eight overwritten bytes; the position comes from the middle bits of the
        // state and the value from its top byte.
        d[(rng >> 8) % d.size()] = uint8_t(rng >> 24);
      }
      // Orientation adjustment is on so that damaged EXIF data also goes through the turning code.
      auto r = LoadBytes(d, [](TIOParams& p) { p.JpegAdjustOrientation = true; });
      (void)r;
    }
  }
}

TEST(JpegRead, MaxRowsStopsEarly) {
  std::vector<uint8_t> data = ReadWholeFile(Corpus("jpeg-generated/baseline_noexif.jpg"));
  TIOParams p;
  TLXBitmap b;
  bool abort = false;
  TLXProgressRecord pr = TLXProgressRecord::Silent(abort);
  TLXMemoryStream s(data.data(), int64_t(data.size()));
  // A limit of 10 rows makes the reader return 10 without setting abort; the other flags are false
  // here, unlike in LoadBytes.
  EXPECT_EQ(ReadJpegStream(s, nullptr, &b, false, 10, false, false, false, false, false, false, pr, p), 10);
  EXPECT_FALSE(abort);
}
