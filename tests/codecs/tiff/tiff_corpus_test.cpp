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
                          "commons-imaging/tiff", "golang-image", "gdk-pixbuf"}) {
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
  static const char* kOldJpeg = "old-style JPEG: libtiff replicates the chroma, our JPEG reader interpolates it";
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
      {"pillow/tiff/tiff_overflow_rows_per_strip.tif",
       {false, "strips much shorter than the page: we give the rows that are there (an incomplete page)"}},
      // The TIFF 6.0 document makes an extra sample of kind 0 unspecified
      // data; libtiff's RGBA reader takes it as associated alpha when there
      // are more than 3 samples (a workaround of its own). We follow the
      // format's document.
      {"image-tiff-tests/extra_bits_rgb_8b.tiff", {false, "extra sample 0 is not alpha here; libtiff premultiplies"}},
      {"golang-image/testdata/invalid-palette-ref.tiff",
       {false, "a grey page with a colour map of the wrong size: libtiff ignores the map; ours differs (open)"}},
      {"pillow/tiff/tiff_wrong_bits_per_sample_2.tiff", {true, "bits per sample values differ"}},
      {"commons-imaging/tiff/14/TestJpegArgb.tiff", {true, "JPEG pages with 4 samples of RGBA"}},
      {"libtiff-pics/text.tif",
       {false, "ThunderScan rows whose last run reaches the row's end: libtiff drops the run and leaves "
               "the previous strip's pixels there (its buffer is not cleared); we leave the tail 0"}},
      {"libtiff-test-images/webp_lossless_rgba_alpha_fully_opaque.tif", {true, "WebP compression"}},
      {"pillow/tiff/hopper_webp.tif", {true, "WebP compression"}},
      {"pillow/tiff/hopper_lzma.tif", {true, "LZMA compression"}},
      {"libtiff-pics/off_l16.tif", {true, "LogL"}},
      {"libtiff-pics/off_luv24.tif", {true, "LogLuv"}},
      {"libtiff-pics/off_luv32.tif", {true, "LogLuv"}},
      {"image-tiff-tests/logluv-3c-16b.tiff", {true, "LogLuv"}},
      {"libtiff-test-images/logluv-3c-16b.tiff", {true, "LogLuv"}},
      {"libtiff-pics/smallliz.tif", {false, kOldJpeg}},
      {"libtiff-pics/zackthecat.tif", {false, kOldJpeg}},
      {"libtiff-test-images/ojpeg_chewey_subsamp21_multi_strip.tiff", {false, kOldJpeg}},
      {"libtiff-test-images/ojpeg_single_strip_no_rowsperstrip.tiff", {false, kOldJpeg}},
      {"libtiff-test-images/ojpeg_zackthecat_subsamp22_single_strip.tiff", {false, kOldJpeg}},
      {"pillow/tiff/old-style-jpeg-compression.tif", {false, kOldJpeg}},
      {"pillow/tiff/old-style-jpeg-compression-no-samplesperpixel.tif", {false, kOldJpeg}},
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
  std::vector<std::string> dirs;
  for (size_t i = 0; i < files.size(); ++i) dirs.push_back(tmp + "/" + std::to_string(i));
  const std::vector<int> counts = TiffRgbaPages(files, dirs);
  for (size_t i = 0; i < files.size(); ++i) {
    const std::string& f = files[i];
    const std::string name = Rel(f);
    const std::string& dir = dirs[i];
    const int pages = counts[i];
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
      d.allowIncomplete = true;  // libtiff gives the rows that are there too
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
        if (k == KnownDifferences().end()) {
          ADD_FAILURE() << line;
        } else if (k->second.refused) {
          EXPECT_TRUE(d.aborted) << name << ": " << k->second.why;
        }
      }
    }
  }
  std::cout << "compared " << compared << " pages, libtiff refused " << refused << " files\n" << report;
}

// Truncated copies of good files end with the abort flag and keep the rows
// decoded before the cut; the fuzz crashers of Pillow's set end cleanly.
TEST(TiffCorpus, TruncatedAndHostileFilesEndCleanly) {
  const char* good[] = {"libtiff-pics/jello.tif",          "libtiff-pics/quad-lzw.tif",
                        "libtiff-pics/cramps-tile.tif",    "libtiff-pics/fax2d.tif",
                        "libtiff-pics/g3test.tif",         "image-tiff-tests/rgb-3c-16b.tiff",
                        "image-tiff-tests/planar-rgb-u8.tif", "image-tiff-tests/tiled-jpeg-ycbcr.tif",
                        "pillow/tiff/hopper_g4.tif",       "pillow/tiff/tiff_adobe_deflate.tif",
                        "libtiff-test-images/ojpeg_chewey_subsamp21_multi_strip.tiff"};
  for (const char* g : good) {
    const std::string path = lxtest::Corpus(g);
    if (!fs::exists(path)) {
      ADD_FAILURE() << "missing corpus file " << g;
      continue;
    }
    lx::TLXFileStream f(path, lx::TLXFileStream::OpenRead);
    std::vector<uint8_t> all(size_t(f.Size()));
    f.ReadExact(all.data(), int64_t(all.size()));
    Decoded whole;
    DecodeBytes(all, whole);
    ASSERT_FALSE(whole.aborted) << g << ": " << whole.why;
    for (double cut : {0.05, 0.5, 0.9}) {
      SCOPED_TRACE(std::string(g) + " cut at " + std::to_string(cut));
      std::vector<uint8_t> part(all.begin(), all.begin() + long(double(all.size()) * cut));
      Decoded d;
      DecodeBytes(part, d);
      if (!d.aborted) {
        // The cut only removed data after the pixels (metadata blocks).
        ASSERT_EQ(d.bmp.Width(), whole.bmp.Width());
        ASSERT_EQ(d.bmp.Height(), whole.bmp.Height());
        for (int y = 0; y < d.bmp.Height(); y += 7)
          for (int x = 0; x < d.bmp.Width(); x += 5) ASSERT_EQ(d.bmp.GetPixelRGB(x, y), whole.bmp.GetPixelRGB(x, y));
        continue;
      }
      EXPECT_FALSE(d.why.empty());
      // What was decoded before the cut is the file's top rows (a planar
      // page needs every plane of a strip before any of its rows shows).
      if (!d.bmp.IsEmpty() && d.bmp.Width() == whole.bmp.Width() && d.params.TiffPlanarConfig == 1 && cut > 0.4) {
        EXPECT_EQ(d.bmp.GetPixelRGB(0, 0), whole.bmp.GetPixelRGB(0, 0));
      }
    }
  }
  int crashers = 0;
  for (const auto& f : lxtest::ListFiles(lxtest::Corpus("pillow/tiff/fuzz-crashers"))) {
    for (int page = 0; page < 2; ++page) {
      Decoded d;
      DecodeFile(f, d, page);
      if (d.aborted) {
        EXPECT_FALSE(d.why.empty()) << f;
      }
    }
    ++crashers;
  }
  EXPECT_GE(crashers, 10);
}

// Old-style JPEG pages (strips put together from the interchange block and
// the first strip's start of scan, tiles from the per-component tables, a
// whole datastream in the block, strips that are datastreams of their own)
// read as libtiff reads them, apart from the chroma interpolation: every
// band of 16 rows stays within a few levels on average.
TEST(TiffCorpus, OldJpegPagesMatchLibtiff) {
  const char* files[] = {"libtiff-pics/zackthecat.tif", "libtiff-pics/smallliz.tif",
                         "libtiff-test-images/ojpeg_chewey_subsamp21_multi_strip.tiff",
                         "libtiff-test-images/ojpeg_single_strip_no_rowsperstrip.tiff",
                         "libtiff-test-images/ojpeg_zackthecat_subsamp22_single_strip.tiff",
                         "pillow/tiff/old-style-jpeg-compression.tif",
                         "pillow/tiff/old-style-jpeg-compression-no-samplesperpixel.tif"};
  std::vector<std::string> paths, dirs;
  for (const char* f : files) {
    paths.push_back(lxtest::Corpus(f));
    dirs.push_back(lxtest::TempDir() + "/ojpeg" + std::to_string(dirs.size()));
  }
  const std::vector<int> pages = TiffRgbaPages(paths, dirs);
  for (size_t i = 0; i < paths.size(); ++i) {
    SCOPED_TRACE(files[i]);
    ASSERT_EQ(pages[i], 1);
    Decoded d;
    DecodeFile(paths[i], d);
    ASSERT_FALSE(d.aborted) << d.why;
    EXPECT_EQ(d.params.TiffCompression, 6);
    lxtest::RefImage ref;
    ASSERT_TRUE(lxtest::ReadNetpbm(dirs[i] + "/page0.pam", ref));
    ASSERT_EQ(d.bmp.Width(), ref.width);
    ASSERT_EQ(d.bmp.Height(), ref.height);
    for (int y0 = 0; y0 < ref.height; y0 += 16) {
      double sum[3] = {};
      int n = 0;
      for (int y = y0; y < std::min(ref.height, y0 + 16); ++y)
        for (int x = 0; x < ref.width; ++x, ++n) {
          const uint16_t* q = &ref.samples[(size_t(y) * ref.width + x) * ref.channels];
          const TRGB c = d.bmp.GetPixelRGB(x, y);
          sum[0] += std::abs(c.r - q[0]);
          sum[1] += std::abs(c.g - q[1]);
          sum[2] += std::abs(c.b - q[2]);
        }
      for (double v : sum) EXPECT_LT(v / n, 4.0) << "rows from " << y0;
    }
  }
}
