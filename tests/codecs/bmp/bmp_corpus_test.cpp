// The BMP reader over the public BMP suite: good files against Pillow's
// pixels, bad and questionable files must end cleanly.
#include <gtest/gtest.h>

#include <filesystem>

#include "bmp_test_util.h"
#include "codecs/bmp/bmp_glue.h"
#include "codecs/corpus_table.h"

using namespace lx;
using namespace bmptest;

namespace {

// Keeps only the file name, for trace and failure messages.
std::string Name(const std::string& path) { return std::filesystem::path(path).filename().string(); }

/// Compares our decode with a reference RGB image. Channels of 16-bit files
/// hold the masked bits shifted into place (5-bit red reads 248 for all ones)
/// where peers scale to 255, so those get the width of the missing low bits.
void ExpectSamePixels(Decoded& d, const lxtest::RefImage& ref, int tolerance, const std::string& name) {
  // Sizes must match before any pixel is read. Each channel may differ by at most tolerance, and
  // reporting stops after five bad pixels, so a wholly wrong image gives five messages.
  ASSERT_EQ(d.bmp.Width(), ref.width) << name;
  ASSERT_EQ(d.bmp.Height(), ref.height) << name;
  int bad = 0;
  for (int y = 0; y < ref.height && bad < 5; ++y)
    for (int x = 0; x < ref.width && bad < 5; ++x) {
      // Only the first three reference channels are compared, so any reference alpha is ignored.
      const uint16_t* r = &ref.samples[(size_t(y) * ref.width + x) * ref.channels];
      TRGB c = d.bmp.GetPixelRGB(x, y);
      // The uint8_t and uint16_t values both promote to int, so the difference can be negative
      // before std::abs.
      if (std::abs(c.r - r[0]) > tolerance || std::abs(c.g - r[1]) > tolerance || std::abs(c.b - r[2]) > tolerance) {
        ADD_FAILURE() << name << " pixel (" << x << "," << y << ") is " << int(c.r) << "," << int(c.g) << ","
                      << int(c.b) << " expected " << r[0] << "," << r[1] << "," << r[2];
        ++bad;
      }
    }
}

/// 1-bit files load as black and white: a pixel is white when its file
/// colour is the palette entry that shows as white (entry 1, or entry 0 of a
/// white-black palette, whose bits are inverted).
void ExpectSameBilevel(Decoded& d, const lxtest::RefImage& ref, const std::string& name) {
  // The decode must be 1-bit with a two-entry palette. White is entry 0's colour for a white-black
  // palette and entry 1's otherwise; e.g. palette {red, blue} makes blue the white colour. A
  // reference pixel counts as white only if it equals that colour exactly, and it must match the
  // decoded bit.
  ASSERT_EQ(d.bmp.PixelFormat(), lx1g) << name;
  ASSERT_EQ(d.params.ColorMapCount, 2) << name;
  const bool inverted = d.params.ColorMap[0] == TRGB{255, 255, 255} && d.params.ColorMap[1] == TRGB{0, 0, 0};
  const TRGB white = d.params.ColorMap[inverted ? 0 : 1];
  int bad = 0;
  for (int y = 0; y < ref.height && bad < 5; ++y)
    for (int x = 0; x < ref.width && bad < 5; ++x) {
      const uint16_t* r = &ref.samples[(size_t(y) * ref.width + x) * ref.channels];
      bool refWhite = r[0] == white.r && r[1] == white.g && r[2] == white.b;
      if (d.bmp.Pixels1(x, y) != refWhite) {
        ADD_FAILURE() << name << " pixel (" << x << "," << y << ")";
        ++bad;
      }
    }
}

}  // namespace

// Every good file must decode without abort and match ImageMagick whenever ImageMagick reads it;
// Pillow is compared too, except on RLE4 files. 5-bit files get a tolerance of 7 per channel, and
// all others must be exact.
TEST(BmpCorpus, GoodFilesDecodeToPeerPixels) {
  auto files = lxtest::ListFiles(lxtest::Corpus("bmpsuite/g"), ".bmp");
  // At least 20 files are required, so an absent corpus fails instead of passing empty.
  ASSERT_GE(files.size(), 20u);
  int pillowChecked = 0;
  for (const auto& f : files) {
    SCOPED_TRACE(Name(f));
    Decoded d;
    DecodeFile(f, d);
    EXPECT_FALSE(d.aborted);
    // 1-bit results take the bilevel check, all others the RGB one.
    auto compare = [&](const lxtest::RefImage& ref) {
      if (d.bmp.PixelFormat() == lx1g) ExpectSameBilevel(d, ref, Name(f));
      else ExpectSamePixels(d, ref, d.params.BitsPerSample == 5 ? 7 : 0, Name(f));
    };
    lxtest::RefImage ref;
    if (bmptest::MagickDecode(f, ref)) compare(ref);
    // Pillow refuses a few bit-field layouts and (in 9.x) repeats the wrong
    // nibble in RLE4 runs; it checks every other file.
    bool rle4 = d.params.BitsPerSample == 4 && d.params.BmpCompression == 1;
    if (!rle4 && bmptest::PillowDecode(f, ref, false, true)) {
      compare(ref);
      ++pillowChecked;
    }
  }
  // At least 19 files must have been checked against Pillow.
  EXPECT_GE(pillowChecked, 19);
}

// Decoded in the native pixel format, these files must show exactly ImageMagick's colours through
// GetPixelRGB; a file ImageMagick cannot read is skipped.
TEST(BmpCorpus, GoodFilesDecodeToImageMagickPixels) {
  // Native palette decoding must show the same colours as the expanded one.
  for (const char* name : {"pal4.bmp", "pal4rle.bmp", "pal8.bmp", "pal8rle.bmp", "pal8os2.bmp", "pal8topdown.bmp",
                           "rgb24.bmp", "rgb32bf.bmp"}) {
    SCOPED_TRACE(name);
    std::string f = lxtest::Corpus(std::string("bmpsuite/g/") + name);
    Decoded d;
    d.params.IsNativePixelFormat = true;
    DecodeFile(f, d);
    EXPECT_FALSE(d.aborted);
    lxtest::RefImage ref;
    if (!bmptest::MagickDecode(f, ref)) continue;
    ExpectSamePixels(d, ref, 0, name);
  }
}

// Each bad file, read both natively and expanded, must abort, yield a bitmap, or report a zero
// width or height; the pixels themselves are not checked.
TEST(BmpCorpus, BadFilesEndCleanly) {
  auto files = lxtest::ListFiles(lxtest::Corpus("bmpsuite/b"), ".bmp");
  ASSERT_GE(files.size(), 15u);
  for (const auto& f : files) {
    SCOPED_TRACE(Name(f));
    for (bool native : {false, true}) {
      Decoded d;
      d.params.IsNativePixelFormat = native;
      DecodeFile(f, d, true);
      EXPECT_TRUE(d.aborted || !d.bmp.IsEmpty() || d.params.Width == 0 || d.params.Height == 0);
    }
  }
  // Files whose data cannot be what the headers promise must report failure.
  for (const char* name : {"shortfile.bmp", "reallybig.bmp", "badwidth.bmp"}) {
    SCOPED_TRACE(name);
    Decoded d;
    DecodeFile(lxtest::Corpus(std::string("bmpsuite/b/") + name), d);
    EXPECT_TRUE(d.aborted);
  }
}

// Each questionable file, in both pixel modes, must report exactly one image; at least 30 files
// must be present.
TEST(BmpCorpus, QuestionableFilesDecodeWithoutCrashing) {
  auto files = lxtest::ListFiles(lxtest::Corpus("bmpsuite/q"), ".bmp");
  ASSERT_GE(files.size(), 30u);
  for (const auto& f : files) {
    SCOPED_TRACE(Name(f));
    for (bool native : {false, true}) {
      Decoded d;
      d.params.IsNativePixelFormat = native;
      DecodeFile(f, d, true);
      EXPECT_EQ(d.params.ImageCount(), 1);
    }
  }
}

// Every BMP of the shared corpora against ImageMagick, alpha included.
TEST(BmpCorpus, EveryFileMatchesImageMagickOrIsListed) {
  // Without the converter, the test returns with nothing checked.
  if (!lxtest::RequireTool("/usr/bin/convert")) return;
  using lxtest::TCorpusVerdict;
  // The table gets a loader, the file list, a peer decoder and the known differences, and is then
  // run; the run must report at least 100.
  lxtest::TCorpusTable t;
  t.load = BmpLoadGlue;
  for (const char* folder : {"bmpsuite", "image-rs/images/bmp", "pillow/bmp", "commons-imaging/bmp", "gdk-pixbuf",
                             "golang-image"})
    for (const std::string& f : lxtest::CorpusFilesBelow(folder, {".bmp"})) t.files.push_back(f);
  // ImageMagick first; Pillow for the files ImageMagick refuses.
  t.peer = [](const std::string& path, lxtest::RefImage& ref) {
    // Pillow is tried only when ImageMagick fails, through the short-circuit of ||.
    return lxtest::MagickDecode(path, ref) || lxtest::PillowDecode(path, ref);
  };
  // Short names for the two verdicts used most in the table below.
  const TCorpusVerdict differs = TCorpusVerdict::Differs, refused = TCorpusVerdict::Refused;
  // The Tolerance verdict allows 1 per channel: e.g. the 5-bit value 3 gives 3 * 255 / 31 = 24.7,
  // so 25 here, while repeating the high bits gives 00011000 = 24.
  const lxtest::TCorpusKnown five{TCorpusVerdict::Tolerance,
                                  "5- and 6-bit channels are v * 255 / 31 rounded here; ImageMagick repeats the high "
                                  "bits: at most 1 apart",
                                  1};
  const lxtest::TCorpusKnown shifted{differs,
                                     "bit-field channels (and alpha) of other widths than 5, 6 and 8 bits: ImageMagick "
                                     "shifts them left without scaling (15 of 4 bits is 240); we scale all ones to 255"};
  const lxtest::TCorpusKnown zeroAlpha{differs,
                                       "every alpha value is 0: we show the picture opaque (a writer that never set "
                                       "the alpha), ImageMagick shows nothing"};
  const lxtest::TCorpusKnown palette{differs,
                                     "colours used above 256 count as a full palette here; the peers refuse the file"};
  const lxtest::TCorpusKnown rle{differs,
                                 "damaged or cut RLE data: pixels the data never sets show palette entry 0 here; "
                                 "the peers refuse the file or fill differently"};
  const lxtest::TCorpusKnown os2{differs, "OS/2 header of an unusual size, read as its size field says; the peers refuse it"};
  const lxtest::TCorpusKnown two{differs, "2-bit pixels (documented for Windows CE); both peers refuse them"};
  const lxtest::TCorpusKnown abf{differs,
                                 "BI_ALPHABITFIELDS: four masks after a 40-byte header as documented; both peers refuse it"};
  // Refused files are those this reader does not decode at all.
  const lxtest::TCorpusKnown unsupported{refused, "compression or bit depth this reader does not decode"};
  // Keys are paths below the corpus root; each names the verdict and the reason that accounts for
  // that file's result.
  t.known = {
      {"bmpsuite/g/rgb16.bmp", five},
      {"bmpsuite/g/rgb16-565.bmp", five},
      {"bmpsuite/g/rgb16-565pal.bmp", five},
      {"bmpsuite/g/rgb16bfdef.bmp", five},
      {"bmpsuite/q/rgb16faketrns.bmp", five},
      {"image-rs/images/bmp/images/rgb16.bmp", five},
      {"image-rs/images/bmp/images/rgb16-565.bmp", five},
      {"image-rs/images/bmp/images/V4_R5_G6_B5.bmp", five},
      {"bmpsuite/q/rgb16-231.bmp", shifted},
      {"bmpsuite/q/rgb16-3103.bmp", shifted},
      {"bmpsuite/q/rgb32-111110.bmp", shifted},
      {"bmpsuite/q/rgb32-7187.bmp", shifted},
      {"bmpsuite/q/rgba16-1924.bmp", shifted},
      {"bmpsuite/q/rgba16-4444.bmp", shifted},
      {"bmpsuite/q/rgba16-5551.bmp", shifted},
      {"bmpsuite/q/rgba32-1010102.bmp", shifted},
      {"bmpsuite/q/rgba32-61754.bmp", shifted},
      {"bmpsuite/q/rgba32-81284.bmp", shifted},
      {"image-rs/images/bmp/images/rgb16-231.bmp", shifted},
      {"image-rs/images/bmp/images/rgb32-111110.bmp", shifted},
      {"image-rs/images/bmp/images/rgba16-1924.bmp", shifted},
      {"image-rs/images/bmp/images/rgba32-61754.bmp", shifted},
      {"image-rs/images/bmp/images/V3_A4_R4_G4_B4.bmp", shifted},
      {"image-rs/images/bmp/images/V3_A4_R4_G4_B4_Top_Down.bmp", shifted},
      {"image-rs/images/bmp/images/V3_X4_R4_G4_B4.bmp", shifted},
      {"image-rs/images/bmp/images/V3_X4_R4_G4_B4_Top_Down.bmp", shifted},
      {"image-rs/images/bmp/images/V5_A1_R5_G5_B5.bmp", shifted},
      {"image-rs/images/bmp/images/V3_A1_R5_G5_B5.bmp", zeroAlpha},
      {"image-rs/images/bmp/images/V3_A1_R5_G5_B5_Top_Down.bmp", zeroAlpha},
      {"pillow/bmp/rgb32bf-abgr.bmp", zeroAlpha},
      {"bmpsuite/q/rgb32fakealpha.bmp",
       {differs, "the fourth byte of uncompressed 32-bit pixels is reserved in the format's documentation: alpha only "
                 "with BmpHandleTransparency (as Pillow); ImageMagick reads it as alpha"}},
      {"bmpsuite/b/badpalettesize.bmp", palette},
      {"bmpsuite/q/pal8oversizepal.bmp", palette},
      {"image-rs/images/bmp/images/lenient/badpalettesize.bmp", palette},
      {"image-rs/images/bmp/images/lenient/pal8oversizepal.bmp", palette},
      {"bmpsuite/b/pal8badindex.bmp", {differs, "indexes beyond the palette show black here; ImageMagick refuses"}},
      {"image-rs/images/bmp/images/pal8badindex.bmp", {differs, "indexes beyond the palette show black here"}},
      {"bmpsuite/b/badrle.bmp", rle},
      {"bmpsuite/b/badrle4.bmp", rle},
      {"bmpsuite/b/badrle4bis.bmp", rle},
      {"bmpsuite/b/badrle4ter.bmp", rle},
      {"bmpsuite/b/badrlebis.bmp", rle},
      {"bmpsuite/b/badrleter.bmp", rle},
      {"bmpsuite/q/pal4rlecut.bmp", rle},
      {"bmpsuite/q/pal8rlecut.bmp", rle},
      {"image-rs/images/bmp/images/pal4rlecut.bmp", rle},
      {"image-rs/images/bmp/images/lenient/badrle.bmp", rle},
      {"image-rs/images/bmp/images/lenient/rle_overflow.bmp", rle},
      {"bmpsuite/q/pal8os2-hs.bmp", os2},
      {"bmpsuite/q/pal8os2-sz.bmp", os2},
      {"bmpsuite/q/pal8os2v2-40sz.bmp", os2},
      {"bmpsuite/q/pal8os2v2-sz.bmp", os2},
      {"image-rs/images/bmp/images/pal8os2-hs.bmp", os2},
      {"image-rs/images/bmp/images/pal8os2-sz.bmp", os2},
      {"bmpsuite/q/pal8os2v2.bmp",
       {differs, "64-byte OS/2 header: ImageMagick misreads the palette; Pillow shows what we show"}},
      {"bmpsuite/q/pal2.bmp", two},
      {"bmpsuite/q/pal2color.bmp", two},
      {"image-rs/images/bmp/images/pal2.bmp", two},
      {"image-rs/images/bmp/images/pal2color.bmp", two},
      {"bmpsuite/q/rgba32abf.bmp", abf},
      {"image-rs/images/bmp/images/rgba32abf.bmp", abf},
      {"pillow/bmp/mmap_error.bmp",
       {differs, "the pixel offset points into the palette: pixels are read where it says; ImageMagick refuses the "
                 "file, Pillow reads after the palette"}},
      {"bmpsuite/q/rgb24jpeg.bmp", unsupported},
      {"bmpsuite/q/rgb24png.bmp", unsupported},
      {"bmpsuite/q/rgb24rle24.bmp", unsupported},
      {"image-rs/images/bmp/images/rgb24rle24.bmp", unsupported},
      {"bmpsuite/q/pal1huffmsb.bmp", unsupported},
      {"bmpsuite/q/rgba64.bmp", unsupported},
  };
  // The count from the run must be at least 100.
  EXPECT_GE(lxtest::RunCorpusTable(t), 100);
}
