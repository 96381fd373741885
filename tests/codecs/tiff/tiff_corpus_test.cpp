// The TIFF reader over the public TIFF sets: every page libtiff's tiff2rgba
// reads must decode to its pixels (apart from the listed files where the two
// readers legitimately differ), and hostile files must end with the abort
// flag and never crash.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "tiff_test_util.h"

using namespace lx;
using namespace tifftest;

namespace {

namespace fs = std::filesystem;

std::vector<std::string> CorpusTiffs() {
  std::vector<std::string> out;
  for (const char* dir : {"libtiff-pics", "libtiff-test-images", "image-tiff-tests", "pillow/tiff",
                          "commons-imaging/tiff"}) {
    const fs::path root = lxtest::Corpus(dir);
    if (!fs::exists(root)) continue;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
      if (!e.is_regular_file()) continue;
      std::string ext = e.path().extension().string();
      for (auto& ch : ext) ch = char(std::tolower(static_cast<unsigned char>(ch)));
      const std::string p = e.path().string();
      if ((ext == ".tif" || ext == ".tiff") && p.find("fuzz-crashers") == std::string::npos) out.push_back(p);
    }
  }
  std::sort(out.begin(), out.end());
  return out;
}

std::string Rel(const std::string& p) {
  const std::string root = lxtest::Corpus("");
  return p.rfind(root, 0) == 0 ? p.substr(root.size()) : p;
}

/// Files where our result differs from tiff2rgba's for a known reason. With
/// `refused` set, we must end with the abort flag (a compression or colour
/// space this reader does not decode, or damaged data).
struct Known {
  bool refused;
  const char* why;
};
const std::map<std::string, Known>& KnownDifferences() {
  static const char* kLab = "CIELab to RGB is our own conversion (up to 74 levels from libtiff's)";
  static const char* kOrient = "libtiff applies the orientation tag; we do so only when asked";
  static const std::map<std::string, Known> m = {
      {"pillow/tiff/hopper.Lab.tif", {false, kLab}},
      {"pillow/tiff/lab.tif", {false, kLab}},
      {"pillow/tiff/lab-green.tif", {false, kLab}},
      {"pillow/tiff/lab-red.tif", {false, kLab}},
      {"pillow/tiff/g4_orientation_2.tif", {false, kOrient}},
      {"pillow/tiff/g4_orientation_3.tif", {false, kOrient}},
      {"pillow/tiff/g4_orientation_4.tif", {false, kOrient}},
      {"pillow/tiff/g4_orientation_6.tif", {false, kOrient}},
      {"pillow/tiff/g4_orientation_7.tif", {false, kOrient}},
      {"pillow/tiff/g4_orientation_8.tif", {false, kOrient}},
      {"image-tiff-tests/cmyk-4c-8b.tiff", {false, "libtiff drops the alpha sample of CMYK pages; we keep it"}},
      {"image-tiff-tests/extra_bits_gray_8b.tiff", {false, "a second 8-bit grey sample is alpha for us"}},
      {"libtiff-test-images/testfax3_bug_513.tiff", {false, "libtiff gives up on the strip; we decode it"}},
      {"libtiff-test-images/testfax3_bug54_1dnoEOL.tif", {false, "libtiff stops at premature EOLs; we decode the rows"}},
      {"pillow/tiff/separate_planar_extra_samples.tiff", {true, "the extra sample's plane is missing"}},
      {"pillow/tiff/tiff_overflow_rows_per_strip.tif", {true, "strips much shorter than the page"}},
      {"pillow/tiff/tiff_wrong_bits_per_sample_2.tiff", {true, "bits per sample values differ"}},
      {"libtiff-pics/ycbcr-cat.tif", {true, "uncompressed YCbCr 2x2 is not decoded"}},
      {"commons-imaging/tiff/14/TestJpegArgb.tiff", {true, "JPEG pages with 4 samples of RGBA"}},
      {"libtiff-pics/text.tif", {true, "ThunderScan compression"}},
      {"image-tiff-tests/int16_zstd.tif", {true, "ZSTD compression"}},
      {"libtiff-test-images/webp_lossless_rgba_alpha_fully_opaque.tif", {true, "WebP compression"}},
      {"pillow/tiff/hopper_webp.tif", {true, "WebP compression"}},
      {"pillow/tiff/hopper_lzma.tif", {true, "LZMA compression"}},
      {"libtiff-pics/off_l16.tif", {true, "LogL"}},
      {"libtiff-pics/off_luv24.tif", {true, "LogLuv"}},
      {"libtiff-pics/off_luv32.tif", {true, "LogLuv"}},
      {"image-tiff-tests/logluv-3c-16b.tiff", {true, "LogLuv"}},
      {"libtiff-test-images/logluv-3c-16b.tiff", {true, "LogLuv"}},
      {"libtiff-pics/smallliz.tif", {true, "old-style JPEG"}},
      {"libtiff-pics/zackthecat.tif", {true, "old-style JPEG"}},
      {"libtiff-test-images/ojpeg_chewey_subsamp21_multi_strip.tiff", {true, "old-style JPEG"}},
      {"libtiff-test-images/ojpeg_single_strip_no_rowsperstrip.tiff", {true, "old-style JPEG"}},
      {"libtiff-test-images/ojpeg_zackthecat_subsamp22_single_strip.tiff", {true, "old-style JPEG"}},
      {"pillow/tiff/old-style-jpeg-compression.tif", {true, "old-style JPEG"}},
      {"pillow/tiff/old-style-jpeg-compression-no-samplesperpixel.tif", {true, "old-style JPEG"}},
  };
  return m;
}

}  // namespace

TEST(TiffCorpus, PagesDecodeToLibtiffPixels) {
  const auto files = CorpusTiffs();
  ASSERT_GE(files.size(), 100u);
  const std::string tmp = lxtest::TempDir() + "/tiffref";
  int compared = 0, refused = 0;
  std::string report;
  for (const auto& f : files) {
    const std::string name = Rel(f);
    const std::string dir = tmp + "/" + std::to_string(compared + refused);
    const int pages = TiffRgbaPages(f, dir);
    if (pages == 0) {
      // libtiff refuses it: we must end cleanly (any outcome but a crash).
      Decoded d;
      DecodeFile(f, d);
      ++refused;
      report += name + ": libtiff refuses; ours " + (d.aborted ? "fails: " + d.why : "reads") + "\n";
      continue;
    }
    for (int pg = 0; pg < pages; ++pg) {
      Decoded d;
      DecodeFile(f, d, pg);
      lxtest::RefImage ref;
      ASSERT_TRUE(lxtest::ReadNetpbm(dir + "/page" + std::to_string(pg) + ".pam", ref));
      const Diff df = Compare(d, ref, 2);
      const bool same = !d.aborted && !df.sizeMismatch && df.bad == 0;
      ++compared;
      if (!same) {
        std::string line = name + " page " + std::to_string(pg) + ": " +
                           (d.aborted ? "aborted (" + d.why + ") " : "") +
                           (df.sizeMismatch ? "size differs" : "max " + std::to_string(df.max) + " over " +
                                                                   std::to_string(df.bad));
        report += line + "\n";
        auto k = KnownDifferences().find(name);
        if (k == KnownDifferences().end()) ADD_FAILURE() << line;
        else if (k->second.refused) EXPECT_TRUE(d.aborted) << name << ": " << k->second.why;
      }
    }
  }
  std::cout << "compared " << compared << " pages, libtiff refused " << refused << " files\n" << report;
}
