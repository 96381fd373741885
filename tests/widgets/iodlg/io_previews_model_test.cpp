// The format parameters dialog's model: lists, size text, the options of
// every page reaching TIOParams and the written file (read back by our
// reader and by Pillow), the encoded size, the target size search, and the
// colour reduction of the processing component.
#include <gtest/gtest.h>

#include <functional>
#include <set>

#include "dialogs/io_previews_model.h"
#include "core/stream.h"
#include "io/filetypes.h"
#include "io/registry.h"
#include "io/io_previews_link.h"
#include "io/lumirex_io.h"
#include "io/params.h"
#include "proc/color_reduce.h"
#include "proc/lumirex_proc.h"
#include "widgets/iodlg/iodlg_util.h"

using namespace lx;

// Sizes below 102400 are exact bytes with a group separator; from 100 KB on they are whole KB, so
// 5 MB + 10 bytes reads 5,120 KB. The second argument sets the separator.
TEST(IOPreviewsModel, SizeTextAndLists) {
  EXPECT_EQ(LXSizeText(30000), "30,000 bytes");
  EXPECT_EQ(LXSizeText(102399), "102,399 bytes");
  EXPECT_EQ(LXSizeText(102400), "100 KB");
  EXPECT_EQ(LXSizeText(5 * 1024 * 1024 + 10), "5,120 KB");
  EXPECT_EQ(LXSizeText(999), "999 bytes");
  EXPECT_EQ(LXSizeText(1000, '.'), "1.000 bytes");

  // Nine compression entries with LZW, eight without.
  EXPECT_EQ(LXTiffCompressionEntries(true).size(), 9u);
  EXPECT_EQ(LXTiffCompressionEntries(false).size(), 8u);
  // Values without an entry select "Uncompressed"; without LZW, 5 is Packbits.
  for (bool lzw : {true, false}) {
    const auto e = LXTiffCompressionEntries(lzw);
    // Each entry is a caption and a value; the index LXTiffCompressionEntry returns picks the
    // entry, and .second is the value that is stored.
    for (int v : {6, 10, 11}) EXPECT_EQ(e[size_t(LXTiffCompressionEntry(v, lzw))].second, 0) << v;
    EXPECT_EQ(e[size_t(LXTiffCompressionEntry(4, lzw))].first, "G4Fax");
    EXPECT_EQ(e[size_t(LXTiffCompressionEntry(5, lzw))].second, lzw ? 5 : 8);
  }
}

TEST(IOPreviewsModel, LoadRulesKeepValuesWithoutEntry) {
  TIOParams p;
  TLXIOWorkingValues w;
  w.JpegDctMethod = 1;
  w.BmpColors = 1;
  p.JpegDctMethod = 7;  // no entry: the previous value stays
  p.SamplesPerPixel = 2, p.BitsPerSample = 8;
  // Two samples match no colour entry, so BmpColors keeps its previous value.
  LXLoadWorkingValues(p, w);
  EXPECT_EQ(w.JpegDctMethod, 1);
  EXPECT_EQ(w.BmpColors, 1);
  // 3 samples of 5 bits select BMP item 3 and PNG item 2.
  p.SamplesPerPixel = 3, p.BitsPerSample = 5;
  LXLoadWorkingValues(p, w);
  EXPECT_EQ(w.BmpColors, 3);
  EXPECT_EQ(w.PngColors, 2);
  p.SamplesPerPixel = 1, p.BitsPerSample = 4;
  LXLoadWorkingValues(p, w);
  // 1 sample of 4 bits selects PCX item 1.
  EXPECT_EQ(w.PcxColors, 1);
  EXPECT_EQ(w.PngColors, 1);  // 1 sample, more than 1 bit: "256"
}

// Each page's options written by OK reach TIOParams and the file saved with
// them: our reader and Pillow see them, and the encoded size the preview
// counts is the size of that file.
TEST(IOPreviewsModel, PageOptionsReachParamsAndFile) {
  // Each case has a page, a file extension, a change to the working values, checks on what our
  // reader loads back, the Pillow keys to query and the expected prefix of Pillow's report.
  struct Case {
    TLXIOPage page;
    const char* ext;
    std::function<void(TLXIOWorkingValues&)> set;
    std::function<void(const TIOParams&, TLXBitmap&)> ours;
    const char* pillowKeys;
    std::string pillow;  // expected prefix of Pillow's report
  };
  const Case cases[] = {
      {iopJPEG, "jpg", [](TLXIOWorkingValues& w) { w.JpegQuality = 35, w.JpegProgressive = true, w.JpegColorSpace = 1; },
       [](const TIOParams& p, TLXBitmap&) {
         EXPECT_TRUE(p.JpegProgressive);
         EXPECT_EQ(p.SamplesPerPixel, 1);
       },
       "progressive", "JPEG L 96x64 progressive=1"},
      {iopGIF, "gif", [](TLXIOWorkingValues& w) { w.GifBits = 4, w.GifInterlaced = true, w.GifDelayTime = 25; },
       [](const TIOParams& p, TLXBitmap& b) {
         EXPECT_LE(p.BitsPerSample, 4);
         EXPECT_TRUE(p.GifInterlaced);
         EXPECT_EQ(p.GifDelayTime, 25);
         (void)b;
       },
       "duration", "GIF P 96x64 duration=250"},
      {iopBMP, "bmp", [](TLXIOWorkingValues& w) { w.BmpColors = 2, w.BmpCompression = 1; },
       [](const TIOParams& p, TLXBitmap& b) {
         EXPECT_EQ(p.BitsPerSample, 8);
         EXPECT_EQ(p.BmpCompression, 1);
         (void)b;
       },
       "compression", "BMP P 96x64 compression=1"},
      {iopPCX, "pcx", [](TLXIOWorkingValues& w) { w.PcxColors = 0, w.PcxCompression = false; },
       [](const TIOParams& p, TLXBitmap& b) {
         EXPECT_EQ(p.BitsPerSample, 1);
         EXPECT_EQ(b.PixelFormat(), lx1g);
       },
       "", ""},
      {iopPNG, "png", [](TLXIOWorkingValues& w) { w.PngColors = 1, w.PngInterlaced = true, w.PngCompression = 9; },
       [](const TIOParams& p, TLXBitmap&) {
         EXPECT_TRUE(p.PngInterlaced);
         EXPECT_EQ(p.BitsPerSample, 8);
         EXPECT_EQ(p.SamplesPerPixel, 1);
       },
       "interlace", "PNG P 96x64 interlace=1"},
      {iopTGA, "tga", [](TLXIOWorkingValues& w) { w.TgaColors = 2, w.TgaCompressed = true, w.TgaDescription = "sky"; },
       [](const TIOParams& p, TLXBitmap&) {
         EXPECT_TRUE(p.TgaCompressed);
         EXPECT_EQ(p.TgaDescription, "sky");
       },
       "compression id_section", "TGA RGB 96x64 compression=tga_rle id_section=b'sky"},
      {iopJ2000, "j2k", [](TLXIOWorkingValues& w) { w.J2000ColorSpace = 2, w.J2000Rate = 0.1; },
       [](const TIOParams& p, TLXBitmap& b) {
         EXPECT_EQ(p.SamplesPerPixel, 3);
         EXPECT_EQ(b.PixelFormat(), lx24RGB);
       },
       "", "JPEG2000 RGB 96x64"},
      {iopTIFF, "tif", [](TLXIOWorkingValues& w) { w.TiffCompression = 8, w.TiffPhotometric = 2, w.TiffDocumentName = "scan"; },
       [](const TIOParams& p, TLXBitmap&) {
         EXPECT_EQ(p.TiffCompression, 8);
         EXPECT_EQ(p.TiffDocumentName, "scan");
       },
       "compression", "TIFF RGB 96x64 compression=packbits"},
  };
  auto picture = lxtest::PhotoPicture(96, 64);
  // One preview base is built and shared by all cases.
  auto base = LXPreviewSourceCopy(*picture);
  ASSERT_TRUE(base);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ext);
    // A fresh IO per case, so params do not carry over from one case to the next.
    TLumirexIO io(picture.get());
    TLXIOWorkingValues w;
    // Load, change, write: the order the dialog uses, so fields a case leaves untouched keep the
    // params' values.
    LXLoadWorkingValues(io.Params(), w);
    c.set(w);
    LXWriteWorkingValues(c.page, w, io.Params());
    EXPECT_EQ(io.Params().FileType, LXIOPageFileType(c.page));
    // The preview is built from the same W and params before saving, so its encoded size can be
    // compared with the file.
    const TLXIOPreviewResult r = LXBuildIOPreview(*base, c.page, w, 1, &io.Params());
    const std::string path = lxtest::TempDir() + "/options." + c.ext;
    io.SaveToFile(path, io.Params().FileType);
    // The TIFF writer may refuse these options; then the preview must fail as well, with an error.
    if (c.page == iopTIFF && io.Aborting()) {
      // The preview shows the same refusal the writer gives.
      EXPECT_FALSE(r.Ok);
      EXPECT_FALSE(r.Error.empty());
      continue;
    }
    ASSERT_FALSE(io.Aborting()) << io.LastError();
    ASSERT_TRUE(r.Ok) << r.Error;
    EXPECT_EQ(r.EncodedSize, lxtest::FileSize(path));
    TLXBitmap back;
    TLumirexIO in(&back);
    ASSERT_TRUE(in.LoadFromFile(path)) << in.LastError();
    c.ours(in.Params(), back);
    if (c.page == iopPCX) {
      // Pillow reads run-length PCX only: the header's encoding byte and ImageMagick.
      const QByteArray bytes = lxtest::ReadBytes(path);
      ASSERT_GT(bytes.size(), 128);
      // A zero encoding byte in the PCX header marks an uncompressed file.
      EXPECT_EQ(bytes[2], 0) << "encoding byte";
      std::string out;
      // ImageMagick's identify reads it instead and must report a 96x64 bilevel PCX.
      lxtest::Run("/usr/bin/identify -format '%m %wx%h %[type]' '" + path + "' 2>&1", &out);
      EXPECT_EQ(out, "PCX 96x64 Bilevel");
      continue;
    }
    const std::string peer = lxtest::Pillow(path, c.pillowKeys);
    EXPECT_EQ(peer.substr(0, std::string(c.pillow).size()), c.pillow) << peer;
  }
}

TEST(IOPreviewsModel, ResultShowsTheColoursTheOptionsAllow) {
  auto picture = lxtest::PhotoPicture(64, 48);
  auto base = LXPreviewSourceCopy(*picture);
  TLXIOWorkingValues w;
  // GIF "B/W": a one-bit result with the palette black, white.
  w.GifBits = 1;
  TLXIOPreviewResult r = LXBuildIOPreview(*base, iopGIF, w, 1);
  ASSERT_TRUE(r.Ok) << r.Error;
  EXPECT_EQ(r.Image->PixelFormat(), lx1g);
  ASSERT_EQ(r.ColorMap.size(), 2u);
  EXPECT_EQ(r.ColorMap[0], (TRGB{0, 0, 0}));
  EXPECT_EQ(r.ColorMap[1], (TRGB{255, 255, 255}));
  ASSERT_TRUE(r.Difference);
  // PNG "16M": no palette; "256": the reduced result's colours.
  w.PngColors = 2;
  r = LXBuildIOPreview(*base, iopPNG, w, 1);
  ASSERT_TRUE(r.Ok);
  EXPECT_TRUE(r.ColorMap.empty());
  w.PngColors = 1;
  r = LXBuildIOPreview(*base, iopPNG, w, 1);
  ASSERT_TRUE(r.Ok);
  EXPECT_GT(r.ColorMap.size(), 16u);
  EXPECT_LE(r.ColorMap.size(), 256u);
  // BMP "16" with RLE: a 4-bit run-length file, the result in 16 colours.
  w.BmpColors = 1, w.BmpCompression = 1;
  r = LXBuildIOPreview(*base, iopBMP, w, 1);
  ASSERT_TRUE(r.Ok);
  std::set<uint32_t> colours;
  for (int y = 0; y < r.Image->Height(); ++y)
    for (int x = 0; x < r.Image->Width(); ++x) {
      const TRGB c = r.Image->GetPixelRGB(x, y);
      // Each colour is packed into one 24-bit key so the set counts distinct colours.
      colours.insert(c.r << 16 | c.g << 8 | c.b);
    }
  EXPECT_LE(colours.size(), 16u);
  EXPECT_GT(colours.size(), 4u);
  TLumirexIO io(picture.get());
  io.Params().BitsPerSample = 4, io.Params().SamplesPerPixel = 1, io.Params().BmpCompression = 1;
  TLXMemoryStream m;
  io.SaveToStream(m, lxfBMP);
  EXPECT_EQ(r.EncodedSize, m.Size());
  // JPEG: really decoded back, close to but not equal to the original.
  w.JpegQuality = 20;
  r = LXBuildIOPreview(*base, iopJPEG, w, 1);
  ASSERT_TRUE(r.Ok);
  EXPECT_EQ(r.Image->Width(), 64);
  EXPECT_FALSE(r.Image->GetPixelRGB(10, 10) == base->GetPixelRGB(10, 10) &&
               r.Image->GetPixelRGB(40, 30) == base->GetPixelRGB(40, 30) &&
               r.Image->GetPixelRGB(5, 40) == base->GetPixelRGB(5, 40));
}

TEST(IOPreviewsModel, CancelledBuildReportsCancelled) {
  auto picture = lxtest::PhotoPicture(64, 48);
  auto base = LXPreviewSourceCopy(*picture);
  // The flag is set before the build starts, so the build stops with Cancelled set and Ok false.
  std::atomic<bool> cancel{true};
  TLXIOWorkingValues w;
  const TLXIOPreviewResult r = LXBuildIOPreview(*base, iopJPEG, w, 1, nullptr, &cancel);
  EXPECT_FALSE(r.Ok);
  EXPECT_TRUE(r.Cancelled);
}

TEST(IOPreviewsModel, TargetSizeWithinFivePercentOrClosest) {
  auto picture = lxtest::PhotoPicture(320, 240);
  auto base = LXPreviewSourceCopy(*picture);
  TLXIOWorkingValues w;
  for (TLXIOPage page : {iopJPEG, iopJ2000}) {
    SCOPED_TRACE(LXIOPageCaption(page));
    // A size between the extremes is met within 5%.
    TLXIOWorkingValues lo = w, hi = w;
    lo.JpegQuality = 10, hi.JpegQuality = 95;
    lo.J2000Rate = 0.01, hi.J2000Rate = 0.5;
    const int64_t a = LXEncodedSize(*base, page, lo, 1), b = LXEncodedSize(*base, page, hi, 1);
    ASSERT_GT(a, 0);
    ASSERT_GT(b, a);
    const int64_t target = (a + b) / 2;
    TLXTargetSizeResult r = LXFindTargetSize(*base, page, w, target);
    ASSERT_TRUE(r.Ok) << r.Error;
    EXPECT_LE(r.Encodes, 8);
    EXPECT_TRUE(r.WithinTolerance) << r.Size << " for " << target;
    // 5% tolerance: |size - target| * 20 <= target.
    EXPECT_LE(std::llabs(r.Size - target) * 20, target);
    // The size found is the size that quality gives.
    TLXIOWorkingValues f = w;
    f.JpegQuality = r.Quality, f.J2000Rate = r.Rate;
    EXPECT_EQ(LXEncodedSize(*base, page, f, 1), r.Size);
    // An unreachable size reports the closest quality, not a match.
    r = LXFindTargetSize(*base, page, w, 20);
    ASSERT_TRUE(r.Ok);
    EXPECT_FALSE(r.WithinTolerance);
    EXPECT_LE(r.Encodes, 8);
    if (page == iopJPEG) EXPECT_EQ(r.Quality, 1);
  }
  // PNG has no quality to search, so the search is not Ok.
  EXPECT_FALSE(LXFindTargetSize(*base, iopPNG, w, 1000).Ok);
}

TEST(IOPreviewsModel, ColourReduction) {
  auto picture = lxtest::PhotoPicture(40, 30);
  std::vector<TRGB> pal;
  TLXBitmap img;
  img.Assign(*picture);
  // Zero colours changes nothing: the palette is empty and the image stays 24-bit.
  ASSERT_TRUE(LXReduceColorsToPalette(img, 0, 1, pal));
  EXPECT_TRUE(pal.empty());
  EXPECT_EQ(img.PixelFormat(), lx24RGB);
  // Two colours give a 1-bit image with a two-entry palette.
  ASSERT_TRUE(LXReduceColorsToPalette(img, 2, 1, pal));
  EXPECT_EQ(img.PixelFormat(), lx1g);
  EXPECT_EQ(pal.size(), 2u);
  img.Assign(*picture);
  // Eight colours keep 24-bit pixels, but every pixel must be one of the at most 8 palette
  // entries.
  ASSERT_TRUE(LXReduceColorsToPalette(img, 8, 1, pal));
  EXPECT_EQ(img.PixelFormat(), lx24RGB);
  EXPECT_LE(pal.size(), 8u);
  for (int y = 0; y < img.Height(); ++y)
    for (int x = 0; x < img.Width(); ++x)
      EXPECT_NE(std::find(pal.begin(), pal.end(), img.GetPixelRGB(x, y)), pal.end());
  img.Assign(*picture);
  // 16 colours through LXReduceColors give an 8-bit palette image.
  ASSERT_TRUE(LXReduceColors(img, 16, 2));
  EXPECT_EQ(img.PixelFormat(), lx8p);
  img.Assign(*picture);
  ASSERT_TRUE(LXConvertToGrey(img, 0, 0, img.Width(), img.Height()));
  const TRGB c = img.GetPixelRGB(7, 5), o = picture->GetPixelRGB(7, 5);
  // Grey uses integer weights of 21/71/8 percent; for example, (100, 200, 50) gives (2100 + 14200
  // + 400) / 100 = 167 in all three channels.
  EXPECT_EQ(c.r, (21 * o.r + 71 * o.g + 8 * o.b) / 100);
  EXPECT_TRUE(c.r == c.g && c.g == c.b);

  // The component's forms convert first and leave an undo entry.
  TLXBitmap work;
  work.Assign(*picture);
  work.SetPixelFormat(lxRGB48);
  // With auto undo on, each operation leaves an undo entry whose caption is read at index 0.
  // ReduceColors converts the 48-bit picture to 24-bit first.
  TLumirexProc proc(&work);
  proc.SetAutoUndo(true);
  proc.ReduceColors(4, 1);
  EXPECT_EQ(work.PixelFormat(), lx24RGB);
  EXPECT_EQ(proc.UndoCaptions(0), "Convert to 4 colors");
  proc.ConvertToGrey();
  EXPECT_EQ(proc.UndoCaptions(0), "Convert to Gray");
  proc.ReduceColorsToPalette(2, pal, 0);
  EXPECT_EQ(proc.UndoCaptions(0), "Convert to Palette");
  EXPECT_EQ(work.PixelFormat(), lx1g);
}

namespace {
// Replaces the dialog link: it counts calls, keeps the last page mask and returns answer.
struct RecordingLink : TLXIOPreviewsLink {
  int calls = 0;
  uint16_t pages = 0;
  bool answer = true;
  bool Execute(TLumirexIO&, uint16_t p) override {
    ++calls;
    pages = p;
    return answer;
  }
};
}  // namespace

TEST(IOPreviewsModel, DoPreviewsPageSets) {
  RecordingLink link;
  // The previous link is saved and restored at the end so later tests get it back.
  TLXIOPreviewsLink* before = LXIOPreviewsLink();
  LXSetIOPreviewsLink(&link);
  auto picture = lxtest::PhotoPicture(8, 8);
  TLumirexIO io(picture.get());
  io.Params().FileType = lxfJPEG;
  EXPECT_TRUE(io.DoPreviews(ioPagesCurrent));
  // The mask passed on adds the current file type's page to ioPagesCurrent.
  EXPECT_EQ(link.pages, ioPagesCurrent | lxdpJPEG);
  io.Params().FileType = lxfPXM;  // no page: no dialog
  // PXM has no page, so DoPreviews returns false without calling the link; calls stays 1.
  EXPECT_FALSE(io.DoPreviews(ioPagesCurrent));
  EXPECT_EQ(link.calls, 1);
  io.Params().FileType = lxfJP2;
  link.answer = false;
  EXPECT_FALSE(io.DoPreviews(ioPagesCurrent));
  EXPECT_EQ(link.pages, ioPagesCurrent | lxdpJPEG2000);
  // A handler that takes over.
  io.OnDoPreviews = [](TLumirexIO*, bool& handled) { handled = true; };
  EXPECT_TRUE(io.DoPreviews(ioPagesAll));
  EXPECT_EQ(link.calls, 2);
  io.OnDoPreviews = nullptr;
  LXSetIOPreviewsLink(before);
}
