// Metafile import in the core: the raster size rules, the headers of the
// corpus files and what happens without the record player.
#include <gtest/gtest.h>

#include <string>

#include "codecs/metafile/metafile_format.h"
#include "codecs/metafile/metafile_glue.h"
#include "core/settings.h"
#include "core/stream.h"
#include "image/bitmap.h"
#include "io/filetypes.h"
#include "io/lumirex_io.h"
#include "io/params.h"
#include "support/test_support.h"

using namespace lx;
using namespace lxtest;

TEST(MetafileSize, RequestedSizesAspectAndCap) {
  struct Row {
    int64_t w0, h0;
    int w, h;
    int64_t cap, wantW, wantH;
  };
  const Row rows[] = {
      {200, 100, -1, -1, 8000, 200, 100},       // natural
      {200, 100, 400, -1, 8000, 400, 200},      // height from the aspect ratio
      {200, 100, -1, 50, 8000, 100, 50},        // width from the aspect ratio
      {200, 100, 30, 70, 8000, 30, 70},         // both given
      {20000, 5000, -1, -1, 8000, 8000, 2000},  // the longer side is capped
      {5000, 20000, -1, -1, 8000, 2000, 8000},
      {200, 100, 400, -1, 0, 400, 200},          // no cap
      {100000, 1, -1, -1, 8000, 8000, 1},        // never below one pixel
      {3000000000LL, 3, 2147483647, -1, 8000, 8000, 1},  // 64-bit products
  };
  for (const Row& r : rows) {
    int64_t W = 0, H = 0;
    ASSERT_TRUE(LXMetafileRasterSize(r.w0, r.h0, r.w, r.h, r.cap, W, H));
    EXPECT_EQ(W, r.wantW) << r.w0 << "x" << r.h0 << " asked " << r.w << "x" << r.h;
    EXPECT_EQ(H, r.wantH) << r.w0 << "x" << r.h0 << " asked " << r.w << "x" << r.h;
  }
  int64_t W, H;
  EXPECT_FALSE(LXMetafileRasterSize(0, 100, -1, -1, 8000, W, H));
  EXPECT_EQ(LXGlobalSettings().MetafileMaxSize, 8000);
}

namespace {

bool ReadInfo(const std::string& path, TLXMetafileInfo& info, std::string* why = nullptr) {
  TLXFileStream f(path, TLXFileStream::OpenRead);
  std::vector<uint8_t> d(static_cast<size_t>(f.Size()));
  if (!f.ReadExact(d.data(), int64_t(d.size()))) return false;
  return LXReadMetafileInfo(d.data(), d.size(), info, why);
}

}  // namespace

TEST(MetafileHeader, KindsAndNaturalSizesOfCorpusFiles) {
  struct Row {
    const char* file;
    int type;
    int64_t w, h;
  };
  const Row rows[] = {
      {"libwmf-examples/Eg.wmf", lxmtWmfPlaceable, 600, 300},        // 9000 x 4493 at 1440 per inch
      {"libwmf-examples/p0000001.wmf", lxmtWmf, 320, 119},           // window 4800 x 1792 at 1440 per inch
      // Small windows of plain files are in pixels (ImageMagick: 404 x 171,
      // the bounding box of what is drawn inside this 443 x 182 window).
      {"apache-poi/test-data/document/testException2.doc-2.wmf", lxmtWmf, 443, 182},
      {"apache-poi/test-data/slideshow/61338.wmf", lxmtWmf, 102, 67},
      {"libemf2svg-emf/emf/test-156.emf", lxmtEmf, 12047, 15591},  // a frame of 3.19 m x 4.13 m
      // A description right after the 88 fixed bytes: no micrometre sizes to
      // read (its bytes are text); the frame lies at negative coordinates.
      {"apache-poi/test-data/slideshow/wrench.emf", lxmtEmf, 224, 136},
      {"libuemf-reference/test_libuemf_p_ref.emf", lxmtEmfPlusDual, 0, 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.file);
    TLXMetafileInfo info;
    std::string why;
    ASSERT_TRUE(ReadInfo(Corpus(r.file), info, &why)) << why;
    EXPECT_EQ(info.Type, r.type);
    if (r.w) {
      EXPECT_EQ(info.Width, r.w);
      EXPECT_EQ(info.Height, r.h);
    }
  }
  for (const char* bad : {"bad_corrupted_2014-12-02-215338.emf", "bad_corrupted_2014-12-02-215400.emf",
                          "bad_corrupted_2014-12-14-080539.emf"}) {
    TLXMetafileInfo info;
    std::string why;
    EXPECT_FALSE(ReadInfo(Corpus(std::string("libemf2svg-emf/emf-corrupted/") + bad), info, &why)) << bad;
    EXPECT_FALSE(why.empty());
  }
}

TEST(MetafileImport, WithoutThePlayerLoadsFailCleanly) {
  const TLXMetafilePlayFunc keep = LXGlobalSettings().MetafilePlayer;
  LXGlobalSettings().MetafilePlayer = nullptr;
  TLXFileStream f(Corpus("libwmf-examples/Eg.wmf"), TLXFileStream::OpenRead);
  TLXBitmap bmp;
  TIOParams params;
  bool aborting = false;
  std::string message;
  TLXProgressRecord pr = TLXProgressRecord::Silent(aborting);
  pr.Message = &message;
  LXImportMetafile(f, -1, -1, true, false, bmp, params, 0, pr);
  EXPECT_TRUE(aborting);
  EXPECT_NE(message.find("no metafile player"), std::string::npos) << message;
  EXPECT_EQ(params.Width, 600);  // the header was read

  // The component reports the failure; the parameters-only read needs no player.
  TLumirexIO io;
  EXPECT_FALSE(io.LoadFromFile(Corpus("libwmf-examples/Eg.wmf")));
  EXPECT_TRUE(io.Aborting());
  EXPECT_TRUE(io.ParamsFromFile(Corpus("libuemf-reference/test_libuemf_ref.emf")));
  EXPECT_EQ(io.Params().FileType, lxfEMF);
  EXPECT_GT(io.Params().Width, 0);
  LXGlobalSettings().MetafilePlayer = keep;
}

TEST(MetafileImport, ZeroRequestedSideAndSizeLimitFail) {
  std::vector<uint8_t> data;
  {
    TLXFileStream f(Corpus("libwmf-examples/Eg.wmf"), TLXFileStream::OpenRead);
    data.resize(static_cast<size_t>(f.Size()));
    ASSERT_TRUE(f.ReadExact(data.data(), int64_t(data.size())));
  }
  TLXBitmap bmp;
  bmp.Allocate(3, 3, lx24RGB);
  TLumirexIO io(&bmp);
  TLXMemoryStream s(data.data(), int64_t(data.size()));
  EXPECT_FALSE(io.ImportMetafile(s, 0, 100, true));
  EXPECT_TRUE(io.Aborting());
  EXPECT_EQ(bmp.Width(), 3) << "the container is untouched";

  const int64_t keep = LXGlobalSettings().MaxImagePixels;
  LXGlobalSettings().MaxImagePixels = 1000;
  TIOParams params;
  bool aborting = false;
  std::string message;
  TLXProgressRecord pr = TLXProgressRecord::Silent(aborting);
  pr.Message = &message;
  TLXMemoryStream s2(data.data(), int64_t(data.size()));
  LXImportMetafile(s2, -1, -1, true, false, bmp, params, 0, pr);
  LXGlobalSettings().MaxImagePixels = keep;
  EXPECT_TRUE(aborting);
  EXPECT_NE(message.find("too large"), std::string::npos) << message;
}
