// JPEG 2000 codec: the conformance codestreams and files against
// opj_decompress, reduced resolution, files we write against opj_decompress
// and Pillow, and broken input.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>

#include "codecs/jpeg2000/jp2_codec.h"
#include "codecs/jpeg2000/jp2_glue.h"
#include "codecs/pxm/peer_oracle.h"
#include "core/settings.h"
#include "io/lumirex_io.h"
#include "io/registry.h"

using namespace lx;
using namespace lxtest;

namespace {

const char* kOpjDecompress = "/usr/bin/opj_decompress";

std::string Base(const std::string& path) { return std::filesystem::path(path).filename().string(); }

bool IsCodestream(const std::string& path) {
  const std::string ext = std::filesystem::path(path).extension().string();
  return ext == ".j2k" || ext == ".j2c" || ext == ".jpc";
}

/// opj_decompress's decode (components upsampled to the image size) as PNM/PAM.
bool OpjDecode(const std::string& path, RefImage& ref, const std::string& options = "") {
  static int counter = 0;
  const std::string out = TempDir() + "/opj" + std::to_string(++counter) + ".pnm";
  std::string log;
  // Reduced decodes cannot upsample: they are compared on images without subsampling.
  const std::string upsample = options.empty() ? " -upsample" : "";
  if (lxtest::Run(std::string(kOpjDecompress) + upsample + " " + options + " -i " + Quote(path) + " -o " + Quote(out),
                  &log) != 0)
    return false;
  return ReadNetpbm(out, ref);
}

struct TDiff {
  int maxDiff = 0;
  double meanDiff = 0;
  std::string what;  ///< a size or channel mismatch
};

/// Differences on the 16-bit scale between our decode (native: grey or RGB,
/// 8 or 16 bits, alpha) and a reference, both scaled to 0..65535. The first
/// edge rows and columns are left out: where a subsampled component's first
/// sample lies inside the image, opj_decompress fills the pixels before it
/// with 0 and we repeat the sample.
TDiff Compare(TLXBitmap& bmp, const RefImage& ref, int edge = 0) {
  TDiff d;
  if (bmp.Width() != ref.width || bmp.Height() != ref.height) {
    d.what = "size " + std::to_string(bmp.Width()) + "x" + std::to_string(bmp.Height()) + " vs " +
             std::to_string(ref.width) + "x" + std::to_string(ref.height);
    return d;
  }
  const TLXPixelFormat f = bmp.PixelFormat();
  const bool grey = f == lx8g || f == lx16g;
  const int colour = grey ? 1 : 3;
  if (ref.channels < colour) {
    d.what = "reference has " + std::to_string(ref.channels) + " channels";
    return d;
  }
  TLXBitmap* alpha = bmp.AlphaChannelIfPresent();
  const bool refAlpha = ref.channels == colour + 1;
  double sum = 0;
  int64_t n = 0;
  for (int y = edge; y < ref.height; ++y)
    for (int x = edge; x < ref.width; ++x) {
      int ours[4];
      switch (f) {
        case lx8g: ours[0] = bmp.Pixels8(x, y) * 257; break;
        case lx16g: ours[0] = bmp.Pixels16(x, y); break;
        case lxRGB48: {
          const TRGB48 v = bmp.Pixels48(x, y);
          ours[0] = v.r; ours[1] = v.g; ours[2] = v.b;
          break;
        }
        default: {
          const TRGB v = bmp.Pixels24(x, y);
          ours[0] = v.r * 257; ours[1] = v.g * 257; ours[2] = v.b * 257;
        }
      }
      ours[colour] = alpha ? alpha->Scanline(y)[x] * 257 : 65535;
      const uint16_t* s = ref.samples.data() + (size_t(y) * ref.width + x) * ref.channels;
      for (int c = 0; c < colour + (refAlpha || alpha ? 1 : 0); ++c) {
        const int r = c < ref.channels ? int(std::lround(double(s[c]) * 65535.0 / ref.maxval)) : 65535;
        int diff = std::abs(ours[c] - r);
        if (c == colour) diff = std::abs(ours[c] / 257 - r / 257) * 257;  // alpha is 8-bit here
        d.maxDiff = std::max(d.maxDiff, diff);
        sum += diff;
        ++n;
      }
    }
  d.meanDiff = n ? sum / double(n) : 0;
  return d;
}

struct TRead {
  TLXBitmap bmp;
  TIOParams params;
  bool ok = false;
  std::string why;
};

std::unique_ptr<TRead> ReadFile(const std::string& path, bool native = true, int reduce = 0, bool infoOnly = false) {
  auto r = std::make_unique<TRead>();
  r->params.IsNativePixelFormat = native;
  r->params.J2000Reduce = reduce;
  bool aborting = false;
  TLXProgressRecord pr = TLXProgressRecord::Silent(aborting);
  pr.Message = &r->why;
  TLXFileStream f(path, TLXFileStream::OpenRead);
  ReadJ2000Stream(f, r->bmp, r->params, IsCodestream(path), infoOnly, pr);
  r->ok = !aborting;
  return r;
}

/// A test picture with an alpha channel.
void MakeRGBA(TLXBitmap& b, int w, int h) {
  MakePicture(b, w, h);
  TLXBitmap* a = b.AlphaChannel();
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) a->Scanline(y)[x] = uint8_t((x * 7 + y * 3) & 255);
}

}  // namespace

// Every conformance codestream and file decodes like opj_decompress.
// Lossless and lossy data decode through the same library, so the pixels are
// the same; colour conversions (sYCC, subsampled chroma) are ours and may
// differ by rounding (1/255 of the range at most).
TEST(Jp2Read, ConformanceMatchesOpjDecompress) {
  if (!RequireTool(kOpjDecompress)) return;
  std::vector<std::string> files = ListFiles(Corpus("openjpeg-conformance"));
  for (const std::string& f : ListFiles(Corpus("pillow/jpeg2000"))) files.push_back(f);
  int compared = 0;
  for (const std::string& path : files) {
    const std::string ext = std::filesystem::path(path).extension().string();
    if (ext != ".j2k" && ext != ".j2c" && ext != ".jp2" && ext != ".jpf") continue;
    SCOPED_TRACE(Base(path));
    auto r = ReadFile(path);
    RefImage ref;
    if (!OpjDecode(path, ref)) {
      // The reference decoder refuses it: ours fails cleanly or decodes something.
      if (r->ok) EXPECT_FALSE(r->bmp.IsEmpty());
      else EXPECT_FALSE(r->why.empty());
      continue;
    }
    // A file with a colour profile is converted by opj_decompress; we keep the
    // samples and hand the profile on.
    if (r->ok && r->params.HasInputICCProfile()) {
      EXPECT_TRUE(r->params.InputICCProfile().IsValid());
      continue;
    }
    ASSERT_TRUE(r->ok) << r->why;
    const TDiff d = Compare(r->bmp, ref, 5);
    EXPECT_EQ(d.what, "");
    EXPECT_LE(d.maxDiff, 257) << "max " << d.maxDiff << " mean " << d.meanDiff;
    EXPECT_LE(d.meanDiff, 128.0);
    ++compared;
  }
  EXPECT_GT(compared, 50);
}

// Discarding resolution levels gives opj_decompress's reduced image; the
// parameters keep the file's own size.
TEST(Jp2Read, ReducedResolution) {
  if (!RequireTool(kOpjDecompress)) return;
  const std::string path = Corpus("openjpeg-conformance/file1.jp2");
  auto full = ReadFile(path, true, 0, true);
  ASSERT_TRUE(full->ok);
  for (int reduce : {1, 2}) {
    SCOPED_TRACE(reduce);
    auto r = ReadFile(path, true, reduce);
    ASSERT_TRUE(r->ok) << r->why;
    EXPECT_EQ(r->params.FileWidth, full->params.Width);
    EXPECT_EQ(r->params.Width, (full->params.Width + (1 << reduce) - 1) >> reduce);
    EXPECT_EQ(r->bmp.Width(), r->params.Width);
    RefImage ref;
    ASSERT_TRUE(OpjDecode(path, ref, "-r " + std::to_string(reduce)));
    const TDiff d = Compare(r->bmp, ref);
    EXPECT_EQ(d.what, "");
    EXPECT_LE(d.maxDiff, 257);
  }
  // More levels than the file holds: the smallest one.
  auto r = ReadFile(path, true, 99);
  ASSERT_TRUE(r->ok) << r->why;
  EXPECT_EQ(r->bmp.Width(), (full->params.Width + (1 << (full->params.J2000Resolutions - 1)) - 1) >>
                                (full->params.J2000Resolutions - 1));
}

// The parameters-only read, 16-bit and alpha files, the 8-bit route, the ICC
// profile of a JP2 file.
TEST(Jp2Read, ParametersDepthAlphaAndProfile) {
  auto p = ReadFile(Corpus("pillow/jpeg2000/16bit.cropped.jp2"), true, 0, true);
  ASSERT_TRUE(p->ok);
  EXPECT_TRUE(p->bmp.IsEmpty());
  EXPECT_EQ(p->params.BitsPerSample, 16);
  auto deep = ReadFile(Corpus("pillow/jpeg2000/16bit.cropped.jp2"));
  ASSERT_TRUE(deep->ok);
  EXPECT_TRUE(deep->bmp.PixelFormat() == lx16g || deep->bmp.PixelFormat() == lxRGB48);
  auto shallow = ReadFile(Corpus("pillow/jpeg2000/16bit.cropped.jp2"), false);
  ASSERT_TRUE(shallow->ok);
  EXPECT_EQ(shallow->bmp.PixelFormat(), lx24RGB);
  auto la = ReadFile(Corpus("pillow/jpeg2000/00r1_graya_la.jp2"));
  ASSERT_TRUE(la->ok);
  EXPECT_EQ(la->bmp.PixelFormat(), lx8g);
  EXPECT_TRUE(la->bmp.HasAlphaChannel());
  auto icc = ReadFile(Corpus("openjpeg-conformance/file5.jp2"));
  ASSERT_TRUE(icc->ok) << icc->why;
  EXPECT_TRUE(icc->params.HasInputICCProfile());
  EXPECT_GT(icc->params.InputICCProfile().Raw().size(), 128u);
}

// Broken and hostile files fail with a reason and never reach stderr; an
// image beyond the pixel limit is refused before decoding.
TEST(Jp2Read, BadInputFailsQuietly) {
  for (const char* name : {"crash-4fb027452e6988530aa5dabee76eecacb3b79f8a.j2k",
                           "crash-7d4c83eb92150fb8f1653a697703ae06ae7c4998.j2k",
                           "crash-ccca68ff40171fdae983d924e127a721cab2bd50.j2k",
                           "crash-d2c93af851d3ab9a19e34503626368b2ecde9c03.j2k", "not_enough_data.jp2",
                           "invalid_header_length.jp2", "zero_height.j2k", "unknown_mode.j2k"}) {
    SCOPED_TRACE(name);
    auto r = ReadFile(Corpus(std::string("pillow/jpeg2000/") + name));
    if (!r->ok) EXPECT_FALSE(r->why.empty());
  }
  // A truncated codestream.
  {
    std::ifstream in(Corpus("openjpeg-conformance/p0_01.j2k"), std::ios::binary);
    std::vector<uint8_t> bytes(std::istreambuf_iterator<char>(in), {});
    bytes.resize(bytes.size() / 3);
    TLXBitmap b;
    TIOParams p;
    EXPECT_FALSE(LoadBytes(J2kLoadGlue, bytes, b, p));
  }
  // The pixel limit.
  {
    TLXLumirexGlobalSettings& s = LXGlobalSettings();
    const int64_t saved = s.MaxImagePixels;
    s.MaxImagePixels = 1000;
    auto r = ReadFile(Corpus("openjpeg-conformance/file1.jp2"));
    s.MaxImagePixels = saved;
    EXPECT_FALSE(r->ok);
    EXPECT_NE(r->why.find("limit"), std::string::npos) << r->why;
    EXPECT_TRUE(r->bmp.IsEmpty());
  }
  // The library's messages stay off the terminal.
  const std::string cli = LUMIREX_CLI_PATH;
  if (!cli.empty()) {
    std::string log;
    lxtest::Run(cli + " info " + Quote(Corpus("pillow/jpeg2000/not_enough_data.jp2")) + " " +
                    Quote(Corpus("pillow/jpeg2000/crash-4fb027452e6988530aa5dabee76eecacb3b79f8a.j2k")),
                &log);
    EXPECT_EQ(log.find("[ERROR]"), std::string::npos) << log;
    EXPECT_EQ(log.find("[WARNING]"), std::string::npos) << log;
  }
}

// Lossless files we write (JP2 and J2K; RGB with alpha, grey, 16-bit grey)
// decode to the same pixels in opj_decompress, in Pillow and in our reader.
// The pictures are tall enough for rows to be split into bands on both sides
// (odd heights, so the last band is longer).
TEST(Jp2Write, LosslessOpensInPeers) {
  if (!RequireTool(kOpjDecompress) || !RequireTool(kPython)) return;
  // Row passes on several threads even for these small pictures.
  struct TThreadsFromOnePixel {
    int64_t kept = LXGlobalSettings().ThreadingMinPixels;
    int keptMax = LXGlobalSettings().MaxResampleThreads;
    TThreadsFromOnePixel() {
      LXGlobalSettings().ThreadingMinPixels = 1;
      LXGlobalSettings().MaxResampleThreads = 4;
    }
    ~TThreadsFromOnePixel() {
      LXGlobalSettings().ThreadingMinPixels = kept;
      LXGlobalSettings().MaxResampleThreads = keptMax;
    }
  } threads;
  struct TCase {
    const char* name;
    TLXPixelFormat format;
    bool alpha;
    bool codestream;
  };
  for (const TCase& c : {TCase{"rgba.jp2", lx24RGB, true, false}, TCase{"rgb.j2k", lx24RGB, false, true},
                         TCase{"grey.jp2", lx8g, false, false}, TCase{"grey16.j2k", lx16g, false, true}}) {
    SCOPED_TRACE(c.name);
    TLXBitmap src;
    constexpr int W = 61, H = 203;
    if (c.alpha) MakeRGBA(src, W, H);
    else MakePicture(src, W, H);
    if (c.format == lx8g) src.SetPixelFormat(lx8g);
    if (c.format == lx16g) {
      src.SetPixelFormat(lx16g);
      for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) src.Pixels16(x, y) = uint16_t(x * 1000 + y * 37);
    }
    TIOParams p;
    p.J2000Lossless = true;
    p.BitsPerSample = c.format == lx16g ? 16 : 8;
    bool ok = false;
    const std::vector<uint8_t> bytes = SaveBytes(c.codestream ? J2kSaveGlue : Jp2SaveGlue, src, p, &ok);
    ASSERT_TRUE(ok);
    const std::string path = WriteTemp(c.name, bytes);
    RefImage opj;
    ASSERT_TRUE(OpjDecode(path, opj));
    TDiff d = Compare(src, opj);
    EXPECT_EQ(d.what, "");
    EXPECT_EQ(d.maxDiff, 0) << "opj_decompress";
    auto back = ReadFile(path);
    ASSERT_TRUE(back->ok) << back->why;
    EXPECT_EQ(back->bmp.PixelFormat(), c.format);
    d = Compare(back->bmp, opj);
    EXPECT_EQ(d.what, "");
    EXPECT_EQ(d.maxDiff, 0) << "our reader";
    if (c.format != lx16g) {
      RefImage pil;
      ASSERT_TRUE(PillowDecode(path, pil));
      EXPECT_EQ(CompareWithRef(src, pil, 0, c.alpha), "") << "Pillow";
    }
  }
}

// Lossy rates: the file is about the asked fraction of the raw size and
// decodes close to the source in opj_decompress; YCbCr and RGB coding both
// come back as RGB; a grey colour space writes one component.
TEST(Jp2Write, RateQualityAndColourSpace) {
  if (!RequireTool(kOpjDecompress)) return;
  TLXBitmap src(200, 150, lx24RGB);
  for (int y = 0; y < 150; ++y)
    for (int x = 0; x < 200; ++x) src.Pixels24(x, y) = TRGB{uint8_t(x + y / 2), uint8_t(y), uint8_t(x)};
  for (uint8_t cs : {lxj2RGB, lxj2YCbCr, lxj2GrayScale}) {
    SCOPED_TRACE(int(cs));
    TIOParams p;
    p.J2000Rate = 0.1;
    p.J2000ColorSpace = cs;
    bool ok = false;
    const std::vector<uint8_t> bytes = SaveBytes(J2kSaveGlue, src, p, &ok);
    ASSERT_TRUE(ok);
    const double raw = 200.0 * 150 * (cs == lxj2GrayScale ? 1 : 3);
    EXPECT_LE(double(bytes.size()), raw * 0.1 * 1.05);
    const std::string path = WriteTemp("rate.j2k", bytes);
    RefImage opj;
    ASSERT_TRUE(OpjDecode(path, opj));
    EXPECT_EQ(opj.channels, cs == lxj2GrayScale ? 1 : 3);
    if (cs != lxj2GrayScale) {
      const TDiff d = Compare(src, opj);
      EXPECT_LT(d.meanDiff, 3.0 * 257) << "mean " << d.meanDiff;
    }
  }
  // A busy picture fills about the asked fraction.
  {
    TLXBitmap busy;
    MakePicture(busy, 200, 150);
    TIOParams p;
    p.J2000Rate = 0.05;
    bool ok = false;
    const std::vector<uint8_t> bytes = SaveBytes(J2kSaveGlue, busy, p, &ok);
    ASSERT_TRUE(ok);
    EXPECT_LE(double(bytes.size()), 200.0 * 150 * 3 * 0.05 * 1.05);
    EXPECT_GE(double(bytes.size()), 200.0 * 150 * 3 * 0.05 * 0.7);
  }
  // A quality target in dB instead of a rate.
  TIOParams p;
  p.J2000Quality = 40;
  bool ok = false;
  const std::vector<uint8_t> bytes = SaveBytes(Jp2SaveGlue, src, p, &ok);
  ASSERT_TRUE(ok);
  TLXBitmap back;
  TIOParams q;
  ASSERT_TRUE(LoadBytes(Jp2LoadGlue, bytes, back, q));
  double se = 0;
  for (int y = 0; y < 150; ++y)
    for (int x = 0; x < 200; ++x) {
      const TRGB a = src.Pixels24(x, y), b = back.Pixels24(x, y);
      se += (a.r - b.r) * (a.r - b.r) + (a.g - b.g) * (a.g - b.g) + (a.b - b.b) * (a.b - b.b);
    }
  const double psnr = 10 * std::log10(255.0 * 255.0 / (se / (200.0 * 150 * 3) + 1e-9));
  EXPECT_GT(psnr, 37.0);
}

// Through the component: types 13 and 14 save and load, and detection finds them.
TEST(Jp2Write, ComponentRoundTrip) {
  TLumirexIO io;
  MakePicture(*io.Bitmap(), 40, 30);
  io.Params().J2000Lossless = true;
  for (int type : {int(lxfJP2), int(lxfJ2K)}) {
    SCOPED_TRACE(type);
    const std::string path = TempDir() + (type == lxfJP2 ? "/io.jp2" : "/io.j2k");
    io.SaveToFile(path, type);
    ASSERT_FALSE(io.Aborting());
    EXPECT_EQ(FindFileFormat(path, lxffDetect), type);
    TLumirexIO in;
    ASSERT_TRUE(in.LoadFromFile(path));
    EXPECT_EQ(in.Params().FileType, type);
    EXPECT_EQ(in.Bitmap()->GetPixelRGB(39, 29), io.Bitmap()->GetPixelRGB(39, 29));
  }
}
