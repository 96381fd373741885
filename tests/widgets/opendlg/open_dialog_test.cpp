// The open-picture dialog: the filter built from the registry, the preview of
// each readable format (files written by Pillow and ImageMagick), frame
// thumbnails, unreadable files, cancelling, zoom, the large preview and the
// dialog run end to end.
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QListWidget>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "dialogs/open_dialog.h"
#include "dialogs/open_filter.h"
#include "dialogs/open_preview_pane.h"
#include "image/bitmap.h"
#include "io/filetypes.h"
#include "io/params.h"
#include "support/test_support.h"
#include "view/lumirex_view.h"

namespace {

using namespace lx;

/// The fixtures, written once by the peer tools into the test's folder.
const std::string& Fixtures() {
  // Builds the fixture folder once per test process, since a function-local static is initialised
  // on first call only. Every test then shares the same files, and the Python script runs again
  // only in a new process.
  static const std::string dir = [] {
    const std::string d = lxtest::TempDir() + "/opendlg";
    const std::string script = R"PY(
import sys, os
from PIL import Image
d = sys.argv[1]
os.makedirs(d, exist_ok=True)
def halves(w, h, mode='RGB'):
    im = Image.new('RGB', (w, h), (220, 30, 30))
    im.paste((30, 30, 220), (w // 2, 0, w, h))
    return im.convert(mode) if mode != 'RGB' else im
im = halves(64, 48)
im.save(d + '/p.png'); im.save(d + '/p.bmp'); im.save(d + '/p.jpg', quality=95)
im.save(d + '/p.tif'); im.save(d + '/p_lzw.tif', compression='tiff_lzw')
im.save(d + '/p.tga'); im.save(d + '/p.pcx'); im.save(d + '/p.ppm')
im.convert('P').save(d + '/p.gif')
im.convert('L').save(d + '/p.pgm')
im.convert('1').save(d + '/p.pbm')
im.save(d + '/p.ico', sizes=[(48, 48)])
im.convert('RGBA').save(d + '/p_rgba.png')
try:
    im.save(d + '/p.jp2')
except Exception:
    pass
cols = [(255, 0, 0), (0, 255, 0), (0, 0, 255)]
frames = [Image.new('RGB', (40, 30), c) for c in cols]
frames[0].save(d + '/anim.gif', save_all=True, append_images=frames[1:], duration=[50, 70, 90], loop=0)
frames[0].save(d + '/pages.tif', save_all=True, append_images=frames[1:])
many = [Image.new('P', (20, 20), i % 200) for i in range(80)]
many[0].save(d + '/long.gif', save_all=True, append_images=many[1:], duration=20, loop=0)
Image.new('RGB', (64, 64), (0, 128, 0)).save(d + '/multi.ico', sizes=[(16, 16), (32, 32), (64, 64)])
import random
random.seed(1)
big = Image.frombytes('RGB', (4000, 3000), random.randbytes(4000 * 3000 * 3))
big.save(d + '/big.png', compress_level=1)
halves(4000, 3000).save(d + '/big.jpg', quality=90)
data = open(d + '/p.png', 'rb').read()
open(d + '/cut.png', 'wb').write(data[:len(data) // 2])
open(d + '/notes.txt', 'w').write('not a picture\n')
)PY";
    // The script is written next to the fixture folder as "<dir>.py" and run with the folder as
    // its argument. If the file cannot be opened, nothing is written, and the run below fails and
    // is reported.
    const std::string py = d + ".py";
    if (FILE* f = std::fopen(py.c_str(), "w")) {
      std::fputs(script.c_str(), f);
      std::fclose(f);
    }
    std::string out;
    // A failed script is recorded as a test failure, but the folder path is still returned. Later
    // tests then meet missing files one by one; the format table, for example, reports "fixture
    // missing" and goes on. The p.jp2 save is wrapped in try/except, so it may be absent even when
    // the script succeeds.
    if (lxtest::Run("/usr/bin/python3 " + py + " " + d, &out) != 0) ADD_FAILURE() << "Pillow fixtures: " << out;
    return d;
  }();
  return dir;
}

// Joins a fixture name onto the shared folder. Calling Fixtures() here makes any test that names a
// fixture create the folder first.
QString Fixture(const char* name) { return QString::fromStdString(Fixtures() + "/" + name); }

// Polls the pane until Loading() turns false, processing Qt events meanwhile so the load can
// finish. It returns false if the 20-second default runs out, which the callers turn into a fatal
// assertion.
bool WaitDone(TLXOpenPreviewPane& pane, int ms = 20000) {
  return QTest::qWaitFor([&] { return !pane.Loading(); }, ms);
}

// Reads a pixel as RGB from the view's image container. The callers pick coordinates inside the
// loaded picture's width and height.
TRGB PixelAt(TLumirexView* view, int x, int y) { return view->ImageContainer()->GetPixelRGB(x, y); }

// Per-channel check with an inclusive tolerance. With tol 24, a JPEG pixel of (240, 30, 30) still
// matches red (220, 30, 30), since 240 - 220 = 20 <= 24; with tol 0 it must match exactly.
bool Near(TRGB c, int r, int g, int b, int tol) {
  return std::abs(c.r - r) <= tol && std::abs(c.g - g) <= tol && std::abs(c.b - b) <= tol;
}

// Each test gets a new shown pane of 260 x 330. SetUp creates the fixtures before the pane
// previews anything, so no test has to ask for them first.
class OpenPreview : public ::testing::Test {
 protected:
  void SetUp() override {
    Fixtures();
    pane.resize(260, 330);
    pane.show();
  }
  TLXOpenPreviewPane pane;
};

// --- The filter -------------------------------------------------------------------------------

TEST(OpenFilter, BuiltFromTheRegistryInItsOrder) {
  // The filter has the form "Description|patterns|Description|patterns|...". The first pair
  // collects every pattern, and the last pair is the catch-all.
  const std::string f = LXBuildOpenFilter(lxsfImagesAndVideos).Filter;
  EXPECT_EQ(f.rfind("All Graphics Files (*.tif;*.tiff;", 0), 0u) << f.substr(0, 80);
  // Compares the last 20 characters, which is exactly the length of "|All Files (*.*)|*.*". The
  // size guard keeps compare() from taking a start position before the string begins.
  EXPECT_TRUE(f.size() > 20 && f.compare(f.size() - 20, 20, "|All Files (*.*)|*.*") == 0);
  const size_t tiff = f.find("|TIFF Image (*.tif;"), jpeg = f.find("|JPEG Image (*.jpg;*.jpeg;*.jpe;*.jif)|*.jpg;*.jpeg;*.jpe;*.jif|");
  const size_t png = f.find("|Portable Network Graphics (*.png)|*.png|");
  ASSERT_NE(tiff, std::string::npos);
  ASSERT_NE(jpeg, std::string::npos);
  ASSERT_NE(png, std::string::npos);
  EXPECT_LT(tiff, jpeg);
  EXPECT_LT(jpeg, png);
  // The video entries come after the registry's; formats this build cannot read are left out.
  EXPECT_GT(f.find("|Windows Video (*.avi)|*.avi|"), png);
  EXPECT_NE(f.find("|MPEG Video (*.mpeg;*.mpg)|*.mpeg;*.mpg|"), std::string::npos);
  EXPECT_EQ(f.find("PostScript"), std::string::npos);
  EXPECT_EQ(f.find("Wireless Bitmap"), std::string::npos);
  // The collected patterns include every entry's.
  const std::string all = f.substr(0, f.find('|', f.find('|') + 1));
  EXPECT_NE(all.find("*.png"), std::string::npos);
  EXPECT_NE(all.find("*.avi"), std::string::npos);
}

TEST(OpenFilter, ShowFormatsChoosesTheEntries) {
  const std::string images = LXBuildOpenFilter(lxsfImagesOnly).Filter;
  EXPECT_EQ(images.find("Windows Video"), std::string::npos);
  EXPECT_NE(images.find("JPEG Image"), std::string::npos);
  const std::string videos = LXBuildOpenFilter(lxsfVideosOnly).Filter;
  EXPECT_EQ(videos.find("JPEG Image"), std::string::npos);
  EXPECT_NE(videos.find("Windows Media Video (*.wmv)|*.wmv"), std::string::npos);
  const std::string allOnly = LXBuildOpenFilter(lxsfAllOnly).Filter;
  EXPECT_EQ(allOnly.find("All Graphics Files"), std::string::npos);
  EXPECT_EQ(allOnly.rfind("TIFF Image (", 0), 0u);
}

TEST(OpenFilter, ApplicationEntriesPreselectionAndQtForm) {
  // Passes one application entry and the PNG type to preselect. The returned PreselectIndex is
  // one-based, which is why the lookup below subtracts 1.
  const TLXBuiltFilter b = LXBuildOpenFilter(lxsfImagesAndVideos, {{"Sketches", "*.skt"}}, lxfPNG);
  const auto pairs = LXSplitFilter(b.Filter);
  ASSERT_GE(pairs.size(), 4u);
  EXPECT_EQ(pairs[size_t(b.PreselectIndex - 1)].Description, "Portable Network Graphics (*.png)");
  // Application entries land second to last, just before the catch-all "All Files" pair.
  EXPECT_EQ(pairs[pairs.size() - 2].Description, "Sketches (*.skt)");
  EXPECT_EQ(LXFilterIndexOfType(lxsfImagesAndVideos, lxfPNG), b.PreselectIndex);
  // A type the registry does not know gives index 0, not an error.
  EXPECT_EQ(LXFilterIndexOfType(lxsfImagesAndVideos, 9999), 0);
  // Qt's form of a pair keeps the description and replaces semicolons with spaces. "*.*" becomes
  // "*", as the next check shows.
  EXPECT_EQ(LXQtNameFilter({"JPEG Image (*.jpg;*.jpeg)", "*.jpg;*.jpeg"}), "JPEG Image (*.jpg *.jpeg)");
  EXPECT_EQ(LXQtNameFilter({"All Files (*.*)", "*.*"}), "All Files (*)");
}

// --- Information texts ---------------------------------------------------------------------------

TEST(OpenPreviewTexts, ColoursSizesAndDimensions) {
  struct Case {
    int bps, spp;
    const char* text;
  } cases[] = {{8, 3, "16M Colors"}, {8, 4, "16M Colors"}, {16, 3, "48 bit"}, {1, 1, "2 Colors"},
               {4, 1, "16 Colors"},  {8, 1, "256 Colors"},  {16, 1, "65536 Colors"}};
  // Three or four samples of 8 bits both read as 16M colours, while 16 bits of three samples is
  // given in bits. Single-sample pictures count 2 to the power of bps: 1 gives 2, 4 gives 16, 16
  // gives 65536.
  for (const Case& c : cases) EXPECT_EQ(LXPreviewColoursText(c.bps, c.spp).toStdString(), c.text) << c.bps << "x" << c.spp;
  // 100 one-bit pixels need 100 bits, padded to 4 words of 32 bits, so 16 bytes a row. Ten rows
  // make 160 bytes.
  EXPECT_EQ(LXPreviewMemorySize(100, 10, 1, 1), 10 * 4 * 4);       // one bit a pixel, rows of 32-bit words
  // 100 pixels at 24 bits are 300 bytes, which is exactly 75 words, so ten rows take 3000 bytes.
  EXPECT_EQ(LXPreviewMemorySize(100, 10, 8, 1), 10 * 75 * 4);      // 24 bits otherwise
  EXPECT_EQ(LXPreviewSizeText(1023, "File").toStdString(), "1023 bytes (File)");
  // 2548 bytes are about 2.49 KB and print as whole kilobytes, "2 KB". 1023 on the line above is
  // still shown in bytes.
  EXPECT_EQ(LXPreviewSizeText(2048 + 500, "Mem").toStdString(), "2 KB (Mem)");
  EXPECT_EQ(LXPreviewDimensionsText(640, 480, 1).toStdString(), "640 x 480 pixels");
  EXPECT_EQ(LXPreviewDimensionsText(40, 30, 3).toStdString(), "40 x 30 pixels, 3 frames");
}

// --- The preview ----------------------------------------------------------------------------------

TEST_F(OpenPreview, EachReadableFormatShowsItsPicture) {
  struct Case {
    const char* file;
    const char* format;
    // Lossless formats must match exactly. JPEG, GIF and JPEG2000 get room for compression or
    // palette error.
    int tolerance;  // colour error allowed (lossy and reduced formats)
  } cases[] = {
      {"p.png", "Portable Network Graphics (PNG)", 0}, {"p.bmp", "Windows Bitmap (BMP)", 0},
      {"p.jpg", "JPEG Image (JPEG)", 24},               {"p.tif", "TIFF Image (TIFF) Uncompressed", 0},
      {"p_lzw.tif", "TIFF Image (TIFF) LZW", 0},         {"p.tga", "Targa Image (TARGA)", 0},
      {"p.pcx", "PaintBrush (PCX)", 0},                  {"p.ppm", "Portable Pixmap, Graymap, Bitmap (PXM)", 0},
      {"p.gif", "GIF Image (GIF)", 40},                  {"p.ico", "Windows Icon (ICO)", 0},
      {"p.jp2", "JPEG2000 (JP2)", 8},                    {"p_rgba.png", "Portable Network Graphics (PNG)", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const QString path = Fixture(c.file);
    if (!QFileInfo::exists(path)) {
      ADD_FAILURE() << "fixture missing: " << c.file;
      continue;
    }
    // Reuses the same pane for every case, so each preview must fully replace the one before it.
    // ASSERT on the wait stops the test at the first load that hangs.
    pane.PreviewFile(path);
    ASSERT_TRUE(WaitDone(pane));
    EXPECT_TRUE(pane.ErrorText().isEmpty()) << pane.ErrorText().toStdString();
    EXPECT_FALSE(pane.ShowingFrames());
    EXPECT_TRUE(pane.PicLabel1()->text().startsWith(c.format)) << pane.PicLabel1()->text().toStdString();
    EXPECT_TRUE(pane.PreviewButton()->isEnabled());
    EXPECT_TRUE(pane.ZoomCombo()->isEnabled());
    TLumirexView* v = pane.LumirexView();
    ASSERT_FALSE(v->IsEmpty());
    const int w = v->ImageContainer()->Width(), h = v->ImageContainer()->Height();
    // The icon fixture was saved at a 48-pixel size, and the test expects 48 x 36, which is the 64
    // x 48 picture scaled by 3/4. Every other case keeps 64 x 48.
    const QString dims = std::string(c.file) == "p.ico" ? "48 x 36 pixels, " : "64 x 48 pixels, ";
    EXPECT_TRUE(pane.PicLabel2()->text().startsWith(dims)) << pane.PicLabel2()->text().toStdString();
    // The third picture label holds the file size and the memory size, and the info label repeats
    // that same text.
    EXPECT_TRUE(pane.PicLabel3()->text().contains(" (File), ") && pane.PicLabel3()->text().endsWith(" (Mem)"));
    EXPECT_EQ(pane.InfoLabel2()->text(), pane.PicLabel3()->text());
    // Red on the left, blue on the right.
    EXPECT_TRUE(Near(PixelAt(v, w / 4, h / 2), 220, 30, 30, c.tolerance));
    EXPECT_TRUE(Near(PixelAt(v, 3 * w / 4, h / 2), 30, 30, 220, c.tolerance));
  }
}

TEST_F(OpenPreview, GreyAndBilevelPicturesShowTheirColours) {
  pane.PreviewFile(Fixture("p.pgm"));
  ASSERT_TRUE(WaitDone(pane));
  EXPECT_TRUE(pane.PicLabel2()->text().endsWith("256 Colors")) << pane.PicLabel2()->text().toStdString();
  pane.PreviewFile(Fixture("p.pbm"));
  ASSERT_TRUE(WaitDone(pane));
  EXPECT_TRUE(pane.PicLabel2()->text().endsWith("2 Colors")) << pane.PicLabel2()->text().toStdString();
  // 64 one-bit pixels fill 2 words, so 8 bytes a row, and 48 rows make 384 bytes. This matches the
  // word-padded rule tested above.
  EXPECT_TRUE(pane.PicLabel3()->text().endsWith("384 bytes (Mem)")) << pane.PicLabel3()->text().toStdString();
}

TEST_F(OpenPreview, AnimatedGifShowsComposedFramesAsThumbnails) {
  pane.PreviewFile(Fixture("anim.gif"));
  ASSERT_TRUE(WaitDone(pane));
  ASSERT_TRUE(pane.ShowingFrames());
  EXPECT_EQ(pane.FrameCount(), 3);
  // With three frames, every frame is decoded, so the loaded count equals FrameCount.
  EXPECT_EQ(pane.FramesLoaded(), 3);
  EXPECT_EQ(pane.LumirexMView()->count(), 3);
  EXPECT_TRUE(pane.PlayButton()->isEnabled());
  // Zoom is turned off while thumbnails are shown; only the single-picture view offers it.
  EXPECT_FALSE(pane.ZoomCombo()->isEnabled());
  EXPECT_TRUE(pane.PicLabel2()->text().startsWith("40 x 30 pixels, 3 frames"));
  // Playing shows each frame in turn in the single view.
  pane.SetPlaying(true);
  ASSERT_TRUE(pane.Playing());
  EXPECT_FALSE(pane.PreviewButton()->isEnabled());
  // The frames are solid red, green and blue at 40 x 30, so the centre pixel (20, 15) shows which
  // frame is on screen. The two waits run in turn, so green must appear and then blue, each within
  // 3 seconds.
  bool sawGreen = QTest::qWaitFor([&] { return Near(PixelAt(pane.LumirexView(), 20, 15), 0, 255, 0, 0); }, 3000);
  bool sawBlue = QTest::qWaitFor([&] { return Near(PixelAt(pane.LumirexView(), 20, 15), 0, 0, 255, 0); }, 3000);
  EXPECT_TRUE(sawGreen && sawBlue);
  pane.SetPlaying(false);
  EXPECT_TRUE(pane.PreviewButton()->isEnabled());

  // AlwaysAnimate plays at once and hides the play button.
  pane.SetAlwaysAnimate(true);
  pane.PreviewFile(Fixture("anim.gif"));
  ASSERT_TRUE(WaitDone(pane));
  EXPECT_TRUE(pane.Playing());
  EXPECT_TRUE(pane.PlayButton()->isHidden());
}

TEST_F(OpenPreview, MultiPageTiffAndIconShowFrames) {
  pane.PreviewFile(Fixture("pages.tif"));
  ASSERT_TRUE(WaitDone(pane));
  EXPECT_TRUE(pane.ShowingFrames());
  EXPECT_EQ(pane.FramesLoaded(), 3);
  EXPECT_EQ(pane.LumirexMView()->count(), 3);
  // Selecting a thumbnail shows that frame's information.
  pane.LumirexMView()->setCurrentRow(2);
  EXPECT_TRUE(pane.PicLabel2()->text().startsWith("40 x 30 pixels, 3 frames"));

  pane.PreviewFile(Fixture("multi.ico"));
  ASSERT_TRUE(WaitDone(pane));
  EXPECT_TRUE(pane.ShowingFrames());
  EXPECT_EQ(pane.FramesLoaded(), 3);
  pane.LumirexMView()->setCurrentRow(0);
  const QString first = pane.PicLabel2()->text();
  // The icon's frames are 16, 32 and 64 pixels wide, so choosing another thumbnail must change the
  // dimension text.
  pane.LumirexMView()->setCurrentRow(2);
  EXPECT_NE(first, pane.PicLabel2()->text());
}

TEST_F(OpenPreview, VideoShowsItsFrames) {
  // Video files go through the same pane. This corpus file has five frames of 160 x 120, so all
  // five are loaded.
  pane.PreviewFile(QString::fromStdString(lxtest::Corpus("avi-generated/uncompressed_bgr24_160x120_5f.avi")));
  ASSERT_TRUE(WaitDone(pane));
  EXPECT_TRUE(pane.ErrorText().isEmpty()) << pane.ErrorText().toStdString();
  EXPECT_TRUE(pane.ShowingFrames());
  EXPECT_EQ(pane.FramesLoaded(), 5);
  EXPECT_TRUE(pane.PicLabel1()->text().startsWith("Windows Video (AVI)"));
  EXPECT_TRUE(pane.PicLabel2()->text().startsWith("160 x 120 pixels, 5 frames"));
}

TEST_F(OpenPreview, SingleFrameGifAndShowAllFramesOffUseTheImageView) {
  pane.PreviewFile(Fixture("p.gif"));
  ASSERT_TRUE(WaitDone(pane));
  EXPECT_FALSE(pane.ShowingFrames());
  // With ShowAllFrames off, a many-frame file uses the single view. The dimension text still
  // counts every frame of the file.
  pane.SetShowAllFrames(false);
  pane.PreviewFile(Fixture("anim.gif"));
  ASSERT_TRUE(WaitDone(pane));
  EXPECT_FALSE(pane.ShowingFrames());
  EXPECT_FALSE(pane.LumirexView()->IsEmpty());
  EXPECT_TRUE(pane.PicLabel2()->text().contains("3 frames"));
}

TEST_F(OpenPreview, LongAnimationDecodesAtMostTheCap) {
  pane.PreviewFile(Fixture("long.gif"));
  ASSERT_TRUE(WaitDone(pane));
  EXPECT_EQ(pane.FrameCount(), 80);
  // FrameCount reports all 80 frames, but only up to kLXMaxPreviewFrames are decoded for
  // thumbnails.
  EXPECT_EQ(pane.FramesLoaded(), kLXMaxPreviewFrames);
  EXPECT_TRUE(pane.PicLabel2()->text().contains("80 frames"));
}

TEST_F(OpenPreview, UnreadableAndNonPictureFiles) {
  // cut.png holds the first half of p.png's bytes. That is a readable PNG start with missing data,
  // and it gives an error text.
  pane.PreviewFile(Fixture("cut.png"));
  ASSERT_TRUE(WaitDone(pane));
  EXPECT_FALSE(pane.ErrorText().isEmpty());
  EXPECT_TRUE(pane.PicLabel1()->text().startsWith("cannot read: ")) << pane.PicLabel1()->text().toStdString();
  EXPECT_FALSE(pane.PreviewButton()->isEnabled());
  EXPECT_TRUE(pane.LumirexView()->IsEmpty());

  // A file that is no picture at all gives no error text and empty labels. This is unlike the
  // truncated PNG above.
  pane.PreviewFile(Fixture("notes.txt"));
  ASSERT_TRUE(WaitDone(pane));
  EXPECT_TRUE(pane.ErrorText().isEmpty());
  EXPECT_TRUE(pane.PicLabel1()->text().isEmpty());
  EXPECT_FALSE(pane.PreviewButton()->isEnabled());
  EXPECT_TRUE(pane.LumirexView()->IsEmpty());

  // A missing file only needs to end loading and leave the preview button off.
  pane.PreviewFile(Fixture("no-such-file.png"));
  ASSERT_TRUE(WaitDone(pane));
  EXPECT_FALSE(pane.PreviewButton()->isEnabled());

  // The corpus's files meant to be rejected: none crashes the pane.
  int shown = 0;
  for (const std::string& dir : {"pngsuite/png", "pillow/tiff/fuzz-crashers", "pillow/gif", "image-rs/bad-and-regression"})
    for (const std::string& f : lxtest::ListFiles(lxtest::Corpus(dir))) {
      // Only pngsuite paths containing "/x" are kept from that folder; its other files are
      // skipped. The other three folders are taken whole.
      if (dir == "pngsuite/png" && f.find("/x") == std::string::npos) continue;
      pane.PreviewFile(QString::fromStdString(f));
      ASSERT_TRUE(WaitDone(pane)) << f;
      shown += pane.LumirexView()->IsEmpty() ? 0 : 1;
    }
  // The count is only reported. The test fails only if a load never ends or the pane crashes.
  SUCCEED() << shown;
}

TEST_F(OpenPreview, ANewSelectionCancelsTheRunningLoad) {
  pane.PreviewFile(Fixture("big.png"));
  // Waits until the noisy 4000 x 3000 PNG is actually loading, then lets it run 30 ms more, so the
  // next selection has to cancel a load under way.
  ASSERT_TRUE(QTest::qWaitFor([&] { return pane.Loading(); }, 1000));
  QTest::qWait(30);
  pane.PreviewFile(Fixture("p.png"));
  ASSERT_TRUE(WaitDone(pane));
  // Cancelling is counted. The pane must end on the second file with its 64-pixel width, not the
  // big picture's.
  EXPECT_GE(pane.CancelledLoads(), 1);
  EXPECT_EQ(pane.CurrentFile(), Fixture("p.png"));
  ASSERT_FALSE(pane.LumirexView()->IsEmpty());
  EXPECT_EQ(pane.LumirexView()->ImageContainer()->Width(), 64);
  EXPECT_TRUE(pane.PicLabel2()->text().startsWith("64 x 48 pixels"));
  // Nothing of the cancelled file arrives later.
  QTest::qWait(300);
  EXPECT_EQ(pane.LumirexView()->ImageContainer()->Width(), 64);
}

TEST_F(OpenPreview, LargeJpegIsReducedAndZoomLoadsTheFullPicture) {
  pane.PreviewFile(Fixture("big.jpg"));
  ASSERT_TRUE(WaitDone(pane));
  // The large JPEG is shown reduced: the view holds at most 1000 columns, while Info() and the
  // label keep the file's 4000 x 3000.
  EXPECT_TRUE(pane.Reduced());
  EXPECT_EQ(pane.Info().Width, 4000);
  EXPECT_TRUE(pane.PicLabel2()->text().startsWith("4000 x 3000 pixels"));
  EXPECT_LE(pane.LumirexView()->ImageContainer()->Width(), 1000);
  // Asking for 100% zoom starts a new full-size load, so the test waits again before checking the
  // 4000-pixel width.
  pane.SetZoomPercent(100);
  ASSERT_TRUE(WaitDone(pane));
  EXPECT_FALSE(pane.Reduced());
  EXPECT_EQ(pane.LumirexView()->ImageContainer()->Width(), 4000);
  EXPECT_DOUBLE_EQ(pane.LumirexView()->Zoom(), 100.0);
}

TEST_F(OpenPreview, UncheckedPreviewLoadsNothing) {
  pane.PreviewFile(Fixture("p.png"));
  ASSERT_TRUE(WaitDone(pane));
  // Unchecking clears the view, the labels and the controls at once, without waiting.
  pane.PreviewCheck()->setChecked(false);
  EXPECT_TRUE(pane.LumirexView()->IsEmpty());
  EXPECT_TRUE(pane.PicLabel1()->text().isEmpty());
  EXPECT_FALSE(pane.PreviewButton()->isEnabled());
  EXPECT_FALSE(pane.ZoomCombo()->isEnabled());
  pane.PreviewFile(Fixture("p.bmp"));
  // While preview is off, a new selection starts no load and keeps the view empty.
  EXPECT_FALSE(pane.Loading());
  EXPECT_TRUE(pane.LumirexView()->IsEmpty());
  // Checking it again previews the selection.
  pane.PreviewCheck()->setChecked(true);
  ASSERT_TRUE(WaitDone(pane));
  EXPECT_FALSE(pane.LumirexView()->IsEmpty());
  EXPECT_TRUE(pane.PicLabel1()->text().startsWith("Windows Bitmap"));
}

TEST_F(OpenPreview, LargePreviewWindow) {
  // Non-modal, so ShowLargePreview returns and the test can inspect the window it opened.
  pane.SetLargePreviewModal(false);
  pane.PreviewFile(Fixture("p.png"));
  ASSERT_TRUE(WaitDone(pane));
  pane.ShowLargePreview();
  QDialog* w = pane.LargePreviewWindow();
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->objectName(), "PreviewForm");
  EXPECT_EQ(w->windowTitle(), Fixture("p.png"));
  // A 64 x 48 picture is smaller than the minimum, so the window gets 200 x 200.
  EXPECT_EQ(w->size(), QSize(200, 200));  // a small picture gets the 200-pixel minimum
  auto* v = w->findChild<TLumirexView*>();
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(v->ImageContainer()->Width(), 64);
  w->close();

  // A reduced preview is loaded at full size first.
  pane.PreviewFile(Fixture("big.jpg"));
  ASSERT_TRUE(WaitDone(pane));
  // For a reduced preview, ShowLargePreview first loads the full picture, so the pane reports
  // Loading again. The window is only checked after that load ends.
  pane.ShowLargePreview();
  ASSERT_TRUE(WaitDone(pane));
  w = pane.LargePreviewWindow();
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->findChild<TLumirexView*>()->ImageContainer()->Width(), 4000);
  w->close();
}

TEST_F(OpenPreview, ApplicationLoadsThePreviewItself) {
  int calls = 0;
  // The override handles the preview itself when it returns true. It fills the view and the
  // parameters, and the labels are built from params Width and Height.
  pane.PreviewOverride = [&](const QString&, TLumirexView* viewer, TIOParams& params) {
    ++calls;
    TLXBitmap b(10, 20, lx24RGB);
    viewer->AssignFrom(&b);
    params.Width = 10;
    params.Height = 20;
    return true;
  };
  pane.PreviewFile(Fixture("p.png"));
  // No background load is started: the override runs at once, exactly once, and the labels show
  // its 10 x 20.
  EXPECT_FALSE(pane.Loading());
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(pane.LumirexView()->ImageContainer()->Height(), 20);
  EXPECT_TRUE(pane.PicLabel2()->text().startsWith("10 x 20 pixels"));
}

// --- The dialog -------------------------------------------------------------------------------------

TEST(OpenDialog, DefaultsAndTemplates) {
  // Checks the defaults of a dialog that was never executed. The filter is already built by the
  // constructor.
  TOpenLumirexDialog d;
  EXPECT_TRUE(d.AutoSetFilter());
  EXPECT_EQ(d.FilterIndex(), 1);
  EXPECT_EQ(d.FilterDefault(), -1);
  EXPECT_TRUE(d.Options().Has(ofHideReadOnly));
  EXPECT_EQ(d.ShowFormats(), lxsfImagesAndVideos);
  EXPECT_TRUE(d.ShowAllFrames());
  EXPECT_FALSE(d.AlwaysAnimate());
  EXPECT_EQ(d.ZoomFilter(), rfFastLinear);
  EXPECT_TRUE(d.ShowPlacesBar());
  EXPECT_TRUE(d.ExtendedDialog());
  EXPECT_EQ(d.Filter().rfind("All Graphics Files", 0), 0u);  // built by the constructor
  EXPECT_STREQ(d.TemplateName(), "IDD_LXTEMPLATE");
  // A large preview size switches the template name and its width of 543.
  d.SetPreviewSize(lxspLarge);
  EXPECT_STREQ(d.TemplateName(), "IDD_LXTEMPLATE2");
  EXPECT_EQ(d.TemplateWidth(), 543);
  // The pane is hidden outside Execute; the OnShow check below finds it visible once the file
  // dialog is up.
  EXPECT_FALSE(d.Pane().PreviewCheck()->isVisible());
}

TEST(OpenDialog, ExecutePreviewsTheSelectionAndReturnsTheName) {
  const QString file = Fixture("anim.gif");
  TOpenLumirexDialog d;
  // The application filter is replaced, because AutoSetFilter defaults to true. The checks after
  // Execute show the registry's entries instead.
  d.SetFilter("Mine (*.mine)|*.mine");
  d.SetInitialDir(Fixtures());
  std::vector<std::string> order;
  d.OnCreateCustomControls = [&](TOpenLumirexDialog*) { order.push_back("create"); };
  d.OnDestroyCustomControls = [&](TOpenLumirexDialog*) { order.push_back("destroy"); };
  d.OnClose = [&](TLXCommonDialog*) { order.push_back("close"); };
  int selections = 0;
  d.OnSelectionChange = [&](TOpenLumirexDialog*) { ++selections; };
  bool previewed = false;
  QStringList filters;
  d.OnShow = [&](TLXCommonDialog*) {
    order.push_back("show");
    QFileDialog* fd = d.Dialog();
    ASSERT_NE(fd, nullptr);
    filters = fd->nameFilters();
    EXPECT_TRUE(d.Pane().PreviewCheck()->isVisible());
    EXPECT_EQ(d.Pane().window(), fd);
    // Selecting a file while events keep running in qWaitFor lets the selection reach the pane and
    // starts its preview of anim.gif.
    fd->selectFile(file);
    previewed = QTest::qWaitFor([&] { return d.Pane().CurrentFile() == file && !d.Pane().Loading(); }, 20000);
    EXPECT_TRUE(d.Pane().ShowingFrames());
    EXPECT_EQ(d.Pane().FramesLoaded(), 3);
    // DirectConnection makes accept() run inside OnShow, after the preview checks and before
    // control returns to Execute.
    QMetaObject::invokeMethod(fd, "accept", Qt::DirectConnection);
  };
  ASSERT_TRUE(d.Execute());
  EXPECT_TRUE(previewed);
  EXPECT_GE(selections, 1);
  EXPECT_EQ(d.FileName(), file.toStdString());
  // The application's filter was replaced by the registry's.
  ASSERT_FALSE(filters.isEmpty());
  EXPECT_TRUE(filters.first().startsWith("All Graphics Files ("));
  EXPECT_EQ(filters.last(), "All Files (*)");
  EXPECT_EQ(d.Filter().rfind("All Graphics Files", 0), 0u);
  // The callbacks fire in this order: controls are created before showing and destroyed after
  // closing.
  EXPECT_EQ(order, (std::vector<std::string>{"create", "show", "close", "destroy"}));
  // The pane is detached again and emptied.
  EXPECT_EQ(d.Pane().parent(), nullptr);
  EXPECT_TRUE(d.Pane().LumirexView()->IsEmpty());
  EXPECT_EQ(d.Dialog(), nullptr);
}

TEST(OpenDialog, CancelAndCanCloseKeepTheName) {
  TOpenLumirexDialog d;
  // Starting with a PNG name makes the dialog preselect the PNG filter entry, as checked in
  // OnShow.
  d.SetFileName((Fixtures() + "/p.png"));
  int asked = 0;
  // Every close request is refused here, so accepting leaves the dialog open and only reject()
  // ends it.
  d.OnCanClose = [&](TOpenLumirexDialog*, bool& can) {
    ++asked;
    can = false;
  };
  d.OnShow = [&](TLXCommonDialog*) {
    QFileDialog* fd = d.Dialog();
    // The current file's type selects its filter entry.
    EXPECT_TRUE(fd->selectedNameFilter().startsWith("Portable Network Graphics")) << fd->selectedNameFilter().toStdString();
    fd->selectFile(Fixture("p.bmp"));
    QMetaObject::invokeMethod(fd, "accept", Qt::DirectConnection);  // refused by OnCanClose
    EXPECT_TRUE(fd->isVisible());
    fd->reject();
  };
  // A refused accept followed by reject makes Execute return false. OnCanClose is asked only for
  // the accept, and the starting name is kept.
  EXPECT_FALSE(d.Execute());
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(d.FileName(), Fixtures() + "/p.png");
}

}  // namespace

namespace {

// The picture of the dialog in the README: LUMIREX_SCREENSHOT_DIR names the
// folder it is written to (the test checks the grab either way).
TEST(OpenDialog, ScreenshotShowsThePane) {
  // Uses a corpus folder of JPEG test pictures, and previews one of them for the picture.
  const std::string dir = lxtest::Corpus("libjpeg-turbo-testimages");
  TOpenLumirexDialog d;
  d.SetInitialDir(dir);
  d.SetTitle("Open picture");
  QImage shot;
  d.OnShow = [&](TLXCommonDialog*) {
    QFileDialog* fd = d.Dialog();
    fd->resize(980, 520);
    fd->selectFile(QString::fromStdString(dir + "/testorig.jpg"));
    // Waits until the pane has taken a file and finished loading it. The result is ignored, so a
    // slow load still gives a grab.
    QTest::qWaitFor([&] { return !d.Pane().CurrentFile().isEmpty() && !d.Pane().Loading(); }, 20000);
    // Another 100 ms of event processing before grabbing the window.
    QTest::qWait(100);
    shot = fd->grab().toImage();
    fd->reject();
  };
  // The dialog is rejected in OnShow, so Execute's result is not checked; only the grabbed picture
  // is.
  d.Execute();
  ASSERT_FALSE(shot.isNull());
  EXPECT_GE(shot.width(), 900);
  // The grab is always checked for size. It is saved only when the environment variable names a
  // folder, and saving must then succeed.
  const QByteArray out = qgetenv("LUMIREX_SCREENSHOT_DIR");
  if (!out.isEmpty()) EXPECT_TRUE(shot.save(QString::fromLocal8Bit(out) + "/open-dialog.png"));
}

}  // namespace
