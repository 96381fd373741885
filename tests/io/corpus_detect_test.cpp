// Detection over the public corpora: every file of a format we know is
// detected as that format. The expected type comes from the extension.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>

#include "io/detect.h"
#include "io/registry.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;
using namespace lx;

// Folders of files that are meant to be rejected (damaged on purpose).
bool IsRejectSet(const std::string& rel) {
  static const char* kBad[] = {"pngsuite/png/x", "bmpsuite/b/", "pillow/tiff/fuzz-crashers", "image-rs/bad-and-regression",
                               "libemf2svg-emf/emf-corrupted", "gdk-pixbuf/test-images/fail/"};
  for (const char* b : kBad)
    if (rel.find(b) != std::string::npos) return true;
  return false;
}

int32_t ExpectedType(const std::string& path) {
  std::string ext = LXExtractFileExt(path);
  // Extensions outside the writer rules that still name a known format.
  static const std::map<std::string, int32_t> kExtra = {{".pnm", lxfPXM}, {".mpo", lxfJPEG}, {".jpf", lxfJP2}};
  if (auto it = kExtra.find(ext); it != kExtra.end()) return it->second;
  return FileTypeFromExtension(path, true);
}

/// Files whose content is not what the extension says, or that carry no
/// signature at all; each with the type detection rightly answers.
const std::map<std::string, int32_t>& KnownExceptions() {
  static const std::map<std::string, int32_t> m = {
      {"giflib/pic/sample.ico", lxfUnknown},              // giflib's text icon description
      {"pillow/ico-cur/no_cursors.cur", lxfUnknown},      // a directory with no entries
      {"pillow/pnm/courB08.pbm", lxfPNG},                 // a PNG under a PBM name
      {"pillow/pnm/negative_size.ppm", lxfUnknown},       // the magic runs into the width ("P632")
      {"pillow/tiff/seek_too_large.tif", lxfUnknown},     // first directory past the end
      {"bmpsuite/x/ba-bm.bmp", lxfUnknown},               // an OS/2 bitmap array ("BA")
      {"pillow/jpeg2000/crash-4fb027452e6988530aa5dabee76eecacb3b79f8a.j2k", lxfJP2},  // JP2 boxes
      {"pillow/jpeg2000/crash-ccca68ff40171fdae983d924e127a721cab2bd50.j2k", lxfJP2},
      {"pillow/jpeg2000/crash-7d4c83eb92150fb8f1653a697703ae06ae7c4998.j2k", lxfJP2},
      {"gdk-pixbuf/test-images/randomly-modified/bad-header.ico", lxfUnknown},  // a directory cut after 6 bytes
      {"gdk-pixbuf/test-images/randomly-modified/bug776040.ico", lxfUnknown},   // its one entry is cut short
      {"gdk-pixbuf/test-images/randomly-modified/bug775232.pnm", lxfUnknown},   // 2222222222 rows in 2 KB
  };
  return m;
}

TEST(CorpusDetectTest, EveryFileOfAKnownFormatIsDetected) {
  const std::string root = lxtest::Corpus("");
  ASSERT_TRUE(fs::is_directory(root)) << root;
  int checked = 0;
  std::map<int32_t, int> perType;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    if (!e.is_regular_file()) continue;
    const std::string path = e.path().string();
    const std::string rel = path.substr(root.size());
    if (IsRejectSet(rel)) continue;
    const int32_t expected = ExpectedType(path);
    if (expected == lxfUnknown) continue;
    int32_t want = expected;
    if (auto it = KnownExceptions().find(rel); it != KnownExceptions().end()) want = it->second;
    const int32_t got = FindFileFormat(path, lxffDetect);
    if (got != want) ADD_FAILURE() << rel << ": detected " << got << ", expected " << want;
    ++perType[expected];
    ++checked;
  }
  EXPECT_GT(checked, 1000);
  for (int32_t t : {lxfBMP, lxfPNG, lxfTIFF, lxfGIF, lxfJPEG, lxfTGA, lxfPCX, lxfDCX, lxfPXM, lxfICO, lxfCUR, lxfWMF,
                    lxfEMF, lxfJP2, lxfJ2K, lxfAVI})
    EXPECT_GT(perType[t], 0) << "no corpus file of type " << t;
}

}  // namespace
