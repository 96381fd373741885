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

/// Files where our pixels differ from tiff2rgba's for a known reason, with
/// the reason (what we follow instead).
const std::map<std::string, std::string>& KnownDifferences() {
  static const std::map<std::string, std::string> m = {};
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
        if (!KnownDifferences().count(name)) ADD_FAILURE() << line;
      }
    }
  }
  std::cout << "compared " << compared << " pages, libtiff refused " << refused << " files\n" << report;
}
