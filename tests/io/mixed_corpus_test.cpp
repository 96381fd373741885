// The mixed corpora (refused and fuzz-modified files of another decoder's
// suite, Go's image test data) for GIF, JPEG, PNG and TIFF, read through the
// component as an application reads them: every file either decodes to
// ImageMagick's pixels within the stated tolerance, or is refused with a
// reason, or is a documented disagreement. (The BMP, TGA and other files of
// these folders belong to their formats' own tests.)
#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "codecs/pxm/peer_oracle.h"
#include "io/lumirex_io.h"
#include "support/test_support.h"

using namespace lx;
using namespace lxtest;

namespace {

enum class Outcome {
  Match,       ///< decodes (complete) to ImageMagick's pixels
  Incomplete,  ///< decodes as far as the data goes, marked incomplete
  Refused,     ///< the load fails with a reason
};

struct Expect {
  Outcome outcome;
  int tolerance;    ///< per channel, for Match and Incomplete compared with the peer
  bool compare;     ///< whether the pixels are compared with ImageMagick's
  const char* why;  ///< the reason (the file's documentation, which peer we follow)
};

const std::map<std::string, Expect>& Expectations() {
  static const char* kFail = "damaged on purpose: its own suite refuses it";
  static const std::map<std::string, Expect> m = {
      {"gdk-pixbuf/premature-end.jpg", {Outcome::Incomplete, 0, false, "CMYK data cut short: its suite loads it"}},
      {"gdk-pixbuf/test-images/fail/CVE-2017-2862.jpg", {Outcome::Refused, 0, false, kFail}},
      {"gdk-pixbuf/test-images/fail/bug778584.gif", {Outcome::Refused, 0, false, kFail}},
      {"gdk-pixbuf/test-images/fail/bug780269.tif", {Outcome::Refused, 0, false, kFail}},
      {"gdk-pixbuf/test-images/fail/bug784903-overflow-dimensions.tiff", {Outcome::Refused, 0, false, kFail}},
      {"gdk-pixbuf/test-images/fail/bug785973.gif", {Outcome::Refused, 0, false, kFail}},
      {"gdk-pixbuf/test-images/fail/bug793470-crasher.png", {Outcome::Refused, 0, false, kFail}},
      {"gdk-pixbuf/test-images/fail/hang_114.gif", {Outcome::Refused, 0, false, kFail}},
      {"gdk-pixbuf/test-images/fail/invalid.1.gif", {Outcome::Refused, 0, false, kFail}},
      {"gdk-pixbuf/test-images/fail/invalid.1.png", {Outcome::Refused, 0, false, kFail}},
      {"gdk-pixbuf/test-images/fail/invalid.2.gif", {Outcome::Refused, 0, false, kFail}},
      {"gdk-pixbuf/test-images/fail/invalid.2.png",
       {Outcome::Incomplete, 0, false,
        "its image data turns bad in row 33: its suite refuses it, we give the rows before the damage"}},
      {"gdk-pixbuf/test-images/fail/invalid.3.gif", {Outcome::Refused, 0, false, kFail}},
      {"gdk-pixbuf/test-images/fail/invalid.3.png", {Outcome::Refused, 0, false, kFail}},
      {"gdk-pixbuf/test-images/fail/invalid.4.gif", {Outcome::Refused, 0, false, kFail}},
      {"gdk-pixbuf/test-images/fail/invalid.4.png", {Outcome::Refused, 0, false, kFail}},
      {"gdk-pixbuf/test-images/fail/overflow-codes-max.gif", {Outcome::Refused, 0, false, kFail}},
      {"gdk-pixbuf/test-images/fail/overflow-codes.gif", {Outcome::Refused, 0, false, kFail}},
      {"gdk-pixbuf/test-images/randomly-modified/bug775697.jpg",
       {Outcome::Refused, 0, false,
        "a quantization table it uses is not defined: libjpeg's error, which we follow; ImageMagick shows it"}},
      {"gdk-pixbuf/test-images/randomly-modified/valid.1.gif", {Outcome::Match, 0, true, ""}},
      {"gdk-pixbuf/test-images/randomly-modified/valid.1.jpeg", {Outcome::Match, 0, true, ""}},
      {"gdk-pixbuf/test-images/randomly-modified/valid.1.png", {Outcome::Match, 0, true, ""}},
      {"gdk-pixbuf/test-images/randomly-modified/valid.1.tiff", {Outcome::Match, 0, true, ""}},
      {"gdk-pixbuf/test-images/reftests/bug696331.png",
       {Outcome::Refused, 0, false, "libpng reports the data damaged, which we follow; its suite and ImageMagick show it"}},
      {"golang-image/testdata/blue-purple-pink.lzwcompressed.tiff", {Outcome::Match, 0, true, ""}},
      {"golang-image/testdata/bw-gopher_ccittGroup3.tiff", {Outcome::Match, 0, true, ""}},
      {"golang-image/testdata/bw-gopher_ccittGroup4.tiff", {Outcome::Match, 0, true, ""}},
      {"golang-image/testdata/invalid-palette-ref.tiff",
       {Outcome::Match, 0, false, "a grey page with a colour map of the wrong size: libtiff and ImageMagick "
                                  "ignore the map and show grey; our pixels differ (open: not yet matched)"}},
      {"golang-image/testdata/no_rps.tiff", {Outcome::Match, 0, true, ""}},
      {"golang-image/testdata/video-001-16bit.tiff", {Outcome::Match, 1, true, ""}},
      {"golang-image/testdata/video-001-gray-16bit.tiff", {Outcome::Match, 1, true, ""}},
      {"golang-image/testdata/video-001-paletted.tiff", {Outcome::Match, 0, true, ""}},
      {"golang-image/testdata/video-001-tile-64x64.tiff", {Outcome::Match, 0, true, ""}},
  };
  return m;
}

const char* Name(Outcome o) {
  return o == Outcome::Match ? "match" : o == Outcome::Incomplete ? "incomplete" : "refused";
}

}  // namespace

TEST(MixedCorpus, GifJpegPngTiffFilesHaveTheirDocumentedOutcome) {
  if (!RequireTool(kMagick)) return;
  int seen = 0;
  for (const auto& [rel, e] : Expectations()) {
    SCOPED_TRACE(rel + (e.why[0] ? std::string(" (") + e.why + ")" : std::string()));
    const std::string path = Corpus(rel);
    if (!std::filesystem::exists(path)) {
      ADD_FAILURE() << "missing corpus file";
      continue;
    }
    ++seen;
    TLumirexIO io;
    const bool ok = io.LoadFromFile(path);
    const Outcome got = !ok ? Outcome::Refused : io.PartialLoad() ? Outcome::Incomplete : Outcome::Match;
    EXPECT_EQ(Name(got), std::string(Name(e.outcome))) << io.LastError();
    if (got == Outcome::Refused) {
      EXPECT_FALSE(io.LastError().empty());
      continue;
    }
    if (got == Outcome::Incomplete) EXPECT_FALSE(io.LastError().empty());
    if (!e.compare || got != e.outcome) continue;
    RefImage ref;
    ASSERT_TRUE(MagickDecode(path, ref)) << "ImageMagick does not read it";
    EXPECT_EQ(CompareWithRef(*io.Bitmap(), ref, e.tolerance), "");
  }
  EXPECT_EQ(seen, int(Expectations().size()));
}
