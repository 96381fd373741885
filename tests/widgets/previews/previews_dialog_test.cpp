// The effects preview dialog: page sets, OK against a direct call of the same
// operation, Cancel, Reset, values kept between openings, the size rule of
// the Resize and Cropping pages, and the preview's life cycle.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QTabBar>
#include <QTabWidget>
#include <QTimer>

#include <cstdio>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "core/settings.h"
#include "dialogs/previews_controls.h"
#include "dialogs/previews_dialog.h"
#include "image/bitmap.h"
#include "image/render.h"
#include "proc/adjust_contrast.h"
#include "proc/adjust_histogram.h"
#include "proc/adjust_hsl.h"
#include "proc/adjust_levels.h"
#include "proc/fft.h"
#include "proc/geometry.h"
#include "proc/lumirex_proc.h"
#include "proc/previews.h"
#include "support/test_support.h"
#include "view/lumirex_view.h"

using namespace lx;

namespace {

// A picture with gradients, edges and noise, so that every effect changes it.
void MakePicture(TLXBitmap& b, int w, int h, bool alpha = false) {
  b.Allocate(w, h, lx24RGB);
  // The fixed seed makes every call with the same size and alpha flag produce identical bytes,
  // which the OK test relies on when it builds the dialog's image and the reference image
  // separately.
  std::mt19937 rng(7);
  for (int y = 0; y < h; ++y) {
    TRGB* row = reinterpret_cast<TRGB*>(b.Scanline(y));
    for (int x = 0; x < w; ++x) {
      // Red is a horizontal ramp, green a vertical ramp lifted by 60 in a checkerboard of 17 x 13
      // cells, and blue depends on the cell; noise from 0 to 23 is added. The & 255 wraps sums
      // above 255, so at x = w - 1 with noise 20 red is about 274 & 255 = 18.
      const int n = int(rng() % 24);
      const bool block = (x / 17 + y / 13) % 2 == 0;
      row[x] = TRGB{uint8_t((x * 255 / w + n) & 255), uint8_t((y * 255 / h + (block ? 60 : 0)) & 255),
                    uint8_t(block ? 200 - n : 40 + n)};
    }
  }
  // The alpha mask is opaque only strictly inside the middle half in each direction and
  // transparent elsewhere. Pictures built this way give the soft shadow an edge to work from.
  if (alpha) {
    TLXBitmap* a = b.AlphaChannel();
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) a->Pixels8(x, y) = (x > w / 4 && x < 3 * w / 4 && y > h / 4 && y < 3 * h / 4) ? 255 : 0;
    a->SetFull(false);
  }
}

// Serialises a bitmap so that two bitmaps compare equal only when the pixel format, the size, the
// pixel rows and any alpha rows all match.
std::vector<uint8_t> Bytes(TLXBitmap& b) {
  std::vector<uint8_t> v;
  v.push_back(uint8_t(b.PixelFormat()));
  // Width and then height are each written as four bytes, lowest byte first.
  for (int s : {b.Width(), b.Height()})
    for (int k = 0; k < 4; ++k) v.push_back(uint8_t(s >> (8 * k)));
  // Only the bytes that hold pixels are copied, never any padding past the end of a row. For
  // example, 120 pixels at 24 bits give (2880 + 7) / 8 = 360 bytes.
  const int64_t rowBytes = (int64_t(b.Width()) * b.BitCount() + 7) / 8;
  for (int y = 0; y < b.Height(); ++y) v.insert(v.end(), b.Scanline(y), b.Scanline(y) + rowBytes);
  // Each alpha row contributes Width() bytes, that is one byte per pixel.
  if (TLXBitmap* a = b.AlphaChannelIfPresent())
    for (int y = 0; y < a->Height(); ++y) v.insert(v.end(), a->Scanline(y), a->Scanline(y) + a->Width());
  return v;
}

// Runs DoPreviews; inside the dialog, `inside` runs once it is shown, and
// the dialog is then accepted (ok) or cancelled.
bool RunDialog(TLumirexProc& proc, TPreviewEffects pages, const std::function<void(TfPreviews&)>& inside, bool ok,
               QString* error = nullptr) {
  // The handler gets the dialog form. It is installed before DoPreviews and captures `inside` and
  // `error` by reference, so it is only valid while this call runs.
  proc.OnPreview = [&](TLumirexProc*, void* form) {
    auto* d = static_cast<TfPreviews*>(form);
    // A reported error is stored, and the dialog is then rejected from the event loop rather than
    // from inside the error callback.
    d->OnError = [d, error](const QString& why) {
      if (error) *error = why;
      QTimer::singleShot(0, d, [d] { d->reject(); });
    };
    // The zero-delay timer runs the test body only once the dialog's event loop is running.
    // `inside` is copied into this lambda.
    QTimer::singleShot(0, d, [d, inside, ok] {
      // The dialog is activated before the body touches its pages or values.
      d->Activate();
      inside(*d);
      if (ok) d->accept();
      else d->reject();
    });
  };
  // DoPreviews' result is returned: the tests expect true after an accepted dialog and false after
  // a cancel or an error.
  const bool r = proc.DoPreviews(pages);
  // The handler is removed so that its references to this call's locals are never used after they
  // are gone.
  proc.OnPreview = nullptr;
  return r;
}

struct PreviewsFixture : ::testing::Test {
  // LXInstallPreviewsDialog runs before every test of this fixture.
  void SetUp() override { LXInstallPreviewsDialog(); }
};

using PreviewsDialog = PreviewsFixture;

// Builds a dialog that is never shown and returns the ids of its visible pages, in their order.
std::vector<int> Shown(TPreviewEffects set) {
  TfPreviews d;
  d.SetPages(set);
  d.Activate();
  return d.VisiblePages();
}

}  // namespace

TEST_F(PreviewsDialog, PageSetsShowExactlyThePagesAsked) {
  struct Case {
    TPreviewEffects set;
    std::vector<int> pages;
  };
  // Each case pairs a page set with the exact pages it must show, in tab order.
  const std::vector<Case> cases = {
      {kLXDemoEffectPages, {ppUserFilter, ppBumpMap, ppLens, ppWave, ppMorph, ppSoftShadow}},
      {kLXDemoAdjustPages,
       {ppContrast, ppHSL, ppRGB, ppHSV, ppEqualization, ppColorCurve, ppFFT, ppGamma, ppAutoEnhance}},
      {LXPreviewBit(pgRotate) | LXPreviewBit(pgCrop), {ppRotate, ppCrop}},
  };
  // On failure the page set is printed in hex, so that its bits can be read.
  for (const Case& c : cases) EXPECT_EQ(Shown(c.set), c.pages) << std::hex << c.set;
  // pgAll must show every page, kLXPreviewPageCount of them.
  EXPECT_EQ(Shown(LXPreviewBit(pgAll)).size(), size_t(kLXPreviewPageCount));

  // The demo's effects start on User filter; tabs carry the captions.
  TfPreviews d;
  d.SetPages(kLXDemoEffectPages);
  d.Activate();
  EXPECT_EQ(d.CurrentPage(), ppUserFilter);
  // The tab indexes follow the expected order of the demo effect pages: 0 is User filter, 1 is
  // Bump Map, 2 is Lens, 3 is Wave and 4 is Morphing.
  EXPECT_EQ(d.PageControl()->tabText(1), "Bump Map");
  EXPECT_EQ(d.PageControl()->tabText(4), "Morphing filter");
  EXPECT_TRUE(d.PageControl()->tabBar()->isVisibleTo(&d));

  // A single page: no tabs, its caption is the form's.
  TfPreviews one;
  one.SetPages(LXPreviewBit(pgResize));
  one.Activate();
  EXPECT_EQ(one.VisiblePages(), std::vector<int>{ppResize});
  EXPECT_FALSE(one.PageControl()->tabBar()->isVisibleTo(&one));
  EXPECT_EQ(one.windowTitle(), "Resize");
}

// For every page, OK writes the same bytes as a direct call of the operation
// with the same values on the full image.
TEST_F(PreviewsDialog, OkAppliesTheSameOperationAsADirectCall) {
  // The picture is 120 x 90. The Resize, FFT and Crop cases derive their direct arguments from
  // this size.
  const int W = 120, H = 90;
  struct Case {
    int page;
    bool alpha;
    std::function<void(TIPDialogParams&)> set;
    std::function<void(TLXBitmap&, TLumirexProc&)> direct;
  };
  // Each case sets the page's values in the dialog and runs the matching direct call. Worked
  // numbers: Resize at 150% and 70% of 120 x 90 gives 180 x 63; a top-right soft shadow with
  // offset 5 becomes the offsets 5 and -5; the FFT side of 128 matches the transform of a 120 x 90
  // image. Auto enhance appears twice, once through its enhance fields and once through its tone
  // fields.
  const std::vector<Case> cases = {
      {ppContrast, false, [](auto& p) { p.Contrast = 40; p.Brightness = -12; },
       [](TLXBitmap& b, TLumirexProc&) {
         double r, g, bl;
         // The means are taken before anything changes, because ContrastAdjust needs them.
         // Brightness is then applied as an equal offset on all three channels, after the
         // contrast.
         ASSERT_TRUE(GetMeanValues(b, r, g, bl));
         ContrastAdjust(b, 0, 0, b.Width(), b.Height(), 40, r, g, bl);
         ChannelOffset(b, 0, 0, b.Width(), b.Height(), -12, -12, -12);
       }},
      {ppHSL, false, [](auto& p) { p.HslHue = 50; p.HslSaturation = -20; p.HslLightness = 10; },
       [](TLXBitmap& b, TLumirexProc&) { HSLAdjust(b, 0, 0, b.Width(), b.Height(), 50, -20, 10); }},
      {ppRGB, false, [](auto& p) { p.RgbRed = 30; p.RgbGreen = -40; p.RgbBlue = 255; },
       [](TLXBitmap& b, TLumirexProc&) { ChannelOffset(b, 0, 0, b.Width(), b.Height(), 30, -40, 255); }},
      {ppUserFilter, false, [](auto& p) { p.UserFilter = FilterPresets()[3].Matrix; },
       [](TLXBitmap&, TLumirexProc& q) { q.ApplyUserFilter(FilterPresets()[3].Matrix); }},
      {ppHSV, false, [](auto& p) { p.HsvHue = -90; p.HsvSaturation = 15; p.HsvValue = -5; },
       [](TLXBitmap& b, TLumirexProc&) { HSVAdjust(b, 0, 0, b.Width(), b.Height(), -90, 15, -5); }},
      {ppEqualization, false,
       [](auto& p) {
         p.ThresholdLow = 0x101010; p.ThresholdHigh = 0xF0E0D0; p.EqualizationLow = 0x080808;
         p.EqualizationHigh = 0xF0F0F0; p.Equalize = true;
       },
       [](TLXBitmap& b, TLumirexProc&) {
         // The direct equivalent of the Equalization page is a threshold over the full 0 to
         // 0xFFFFFF range, then a levels stretch, then an auto equalization, because Equalize is
         // set.
         ThresholdLevels(b, 0, 0, b.Width(), b.Height(), 0x101010, 0xF0E0D0, 0, 0xFFFFFF);
         LevelsStretch(b, 0, 0, b.Width(), b.Height(), 0x080808, 0xF0F0F0);
         AutoEqualize(b, 0, 0, b.Width(), b.Height());
       }},
      {ppColorCurve, false, [](auto& p) { p.CurvePoints[0] = {{0, 0}, {100, 160}, {255, 255}}; p.CurvePoints[2] = {{0, 30}, {255, 200}}; },
       [](TLXBitmap& b, TLumirexProc&) {
         TLXColorCurve c;
         // The curve at index 0 drives the table for all channels and the curve at index 2 drives
         // the green table.
         LXCurveTable({{0, 0}, {100, 160}, {255, 255}}, c.rgb);
         LXCurveTable({{0, 30}, {255, 200}}, c.green);
         ApplyColorCurve(b, 0, 0, b.Width(), b.Height(), c);
       }},
      {ppBumpMap, false,
       [](auto& p) { p.BumpLeft = 30; p.BumpTop = 20; p.BumpWidth = 60; p.BumpHeight = 50; p.BumpColour = 0xFFE0C0; p.BumpQuantity = 40; },
       [](TLXBitmap&, TLumirexProc& q) { q.BumpMap(30, 20, 60, 50, 0xFFE0C0, 40); }},
      {ppLens, false, [](auto& p) { p.LensLeft = 60; p.LensTop = 45; p.LensWidth = 70; p.LensHeight = 50; p.LensRefraction = 2.5; },
       [](TLXBitmap&, TLumirexProc& q) { q.Lens(60, 45, 70, 50, 2.5); }},
      {ppWave, false, [](auto& p) { p.WaveAmplitude = 6; p.WaveLength = 9; p.WavePhase = 40; p.WaveReflective = true; },
       [](TLXBitmap&, TLumirexProc& q) { q.Wave(6, 9, 40, true); }},
      {ppMorph, false, [](auto& p) { p.MorphKind = 2; p.MorphWindow = 2; },
       [](TLXBitmap&, TLumirexProc& q) { q.MorphFilter(2, 2); }},
      {ppRotate, false, [](auto& p) { p.RotateAngle = 33.5; p.FlipHorizontal = true; p.CropColour = 0x0000FF; },
       [](TLXBitmap&, TLumirexProc& q) {
         // The horizontal flip happens before the rotation, matching FlipHorizontal being applied
         // ahead of RotateAngle.
         q.Flip(0);
         q.Rotate(2, 0x0000FF, 33.5);
       }},
      {ppFFT, false, [](auto& p) { p.FftGray = false; p.FftSelection = TLXSpectrumRect{70, 60, 80, 70}; p.FftSelectionSide = 128; },
       [](TLXBitmap& b, TLumirexProc& q) {
         TLXFtImage ft;
         ASSERT_TRUE(ft.Forward(b, TLXFtImage::lxftColour));
         // The 120 x 90 image yields a transform 128 wide, the same as FftSelectionSide, so the
         // selected rectangle applies without rescaling.
         ASSERT_EQ(ft.N(), 128);
         ft.SetFrequencyRect(70, 60, 80, 70, 0, 0);
         q.FourierInverse(ft);
       }},
      {ppGamma, false, [](auto& p) { p.Gamma = 2.2; p.GammaGreen = false; },
       [](TLXBitmap&, TLumirexProc& q) { q.GammaAdjust(1 | 4, 2.2); }},
      {ppSharpen, false, [](auto& p) { p.SharpenAmount = 12; p.SharpenWindow = 5; },
       [](TLXBitmap&, TLumirexProc& q) { q.Sharpen(12, 5); }},
      {ppResize, false, [](auto& p) { p.ResizeWidthPercent = 150; p.ResizeHeightPercent = 70; p.ResizeKeepAspect = false; },
       [](TLXBitmap&, TLumirexProc& q) { q.ResizeImage(180, 63, false, TResampleFilter(LXGlobalSettings().DefaultResampleFilter)); }},
      {ppSoftShadow, true,
       [](auto& p) { p.ShadowRadius = 4; p.ShadowOffset = 5; p.ShadowPosition = lxspTopRight; p.ShadowColour = 0x203040; },
       [](TLXBitmap&, TLumirexProc& q) { q.SoftShadow(5, -5, 100, 0x203040, true, 4); }},
      {ppAutoEnhance, false, [](auto& p) { p.EnhanceSlope = 25; p.EnhanceRange = 30; p.EnhanceQuality = 5; },
       [](TLXBitmap&, TLumirexProc& q) { q.AutoEnhanceLocal(64, 25, 2, 30); }},
      {ppAutoEnhance, false, [](auto& p) { p.ToneGamma = 0.35; p.ToneSaturation = 80; },
       [](TLXBitmap&, TLumirexProc& q) { q.ToneMap(80, 0.35); }},
      {ppCrop, false, [](auto& p) { p.CropLeft = 10; p.CropTop = -6; p.CropRight = 20; p.CropBottom = 4; p.CropColour = 0x00FF00; },
       [](TLXBitmap& b, TLumirexProc& q) {
         // The crop colour becomes the background that ExtendCanvas fills with.
         q.SetBackground(0x00FF00);
         // For 120 x 90 this is Crop(10, 0, 85, 99): the right margin of 20 gives 120 - 20 - 1 and
         // the bottom margin of 4 gives 90 - 4 - 1. The negative top margin of -6 cuts nothing and
         // is handled on the next line.
         q.Crop(10, 0, b.Height() - 4 - 1, b.Width() - 20 - 1);
         // The top margin of -6 becomes 6 rows added above the picture.
         q.ExtendCanvas(0, 6, 255, 0, 0);
       }},
  };
  for (const Case& c : cases) {
    // Failures are labelled with the page caption, because pages repeat and the loop alone gives
    // no name.
    SCOPED_TRACE(LXPreviewPageCaption(c.page));
    TLXBitmap img, expected;
    MakePicture(img, W, H, c.alpha);
    MakePicture(expected, W, H, c.alpha);
    // The reference processor has automatic undo turned off, so that building the expected image
    // records nothing.
    TLumirexProc direct(&expected, false);
    direct.SetAutoUndo(false);
    c.direct(expected, direct);

    TLumirexProc proc(&img);
    // The dialog opens with every page, switches to the case's page, writes the values and signals
    // the change before OK is pressed.
    ASSERT_TRUE(RunDialog(proc, LXPreviewBit(pgAll), [&](TfPreviews& d) {
      ASSERT_TRUE(d.SetCurrentPage(c.page));
      c.set(d.Values());
      d.ValuesChanged();
    }, true));
    EXPECT_EQ(Bytes(img), Bytes(expected));
    // OK must leave exactly one undo step, captioned with the page's name, and one dialog string
    // equal to the page's description of the values that were kept.
    ASSERT_EQ(proc.UndoCount(), 1);
    EXPECT_EQ(proc.UndoCaptions(0), LXPreviewPageCaption(c.page));
    ASSERT_EQ(proc.DialogStrings().size(), 1u);
    EXPECT_EQ(proc.DialogStrings()[0], LXPreviewDescription(c.page, proc.DialogParams(), false));
  }
}

TEST_F(PreviewsDialog, CancelChangesNothing) {
  TLXBitmap img;
  MakePicture(img, 80, 60);
  const auto before = Bytes(img);
  TLumirexProc proc(&img);
  // The stored value of 7 must survive an edit to 100 that is then cancelled.
  proc.DialogParams().RgbRed = 7;
  const TIPDialogParams stored = proc.DialogParams();
  EXPECT_FALSE(RunDialog(proc, LXPreviewBit(pgAll), [](TfPreviews& d) {
    d.SetCurrentPage(ppRGB);
    d.Values().RgbRed = 100;
    d.ValuesChanged();
    // The applied step changes only the dialog's working image, not the image of proc.
    d.CopyResultToOriginal();  // even an applied step stays inside the dialog
  }, false));
  EXPECT_EQ(Bytes(img), before);
  EXPECT_EQ(proc.UndoCount(), 0);
  TIPDialogParams now = proc.DialogParams();
  // The dialog's size fields are copied over from the stored values so that they take no part in
  // the comparison.
  now.DialogWidth = stored.DialogWidth;
  now.DialogHeight = stored.DialogHeight;
  EXPECT_EQ(now, stored);
}

TEST_F(PreviewsDialog, ValuesAreKeptBetweenOpenings) {
  TLXBitmap img;
  MakePicture(img, 80, 60);
  TLumirexProc proc(&img);
  // The first opening is accepted with contrast 25 and a 700 x 520 window. Both are written back
  // to proc's parameters.
  ASSERT_TRUE(RunDialog(proc, kLXDemoAdjustPages, [](TfPreviews& d) {
    d.Values().Contrast = 25;
    d.ValuesChanged();
    d.resize(700, 520);
  }, true));
  EXPECT_EQ(proc.DialogParams().Contrast, 25);
  EXPECT_EQ(proc.DialogParams().DialogWidth, 700);
  int seen = -1, width = 0;
  // The second opening is cancelled, but it still reads the values and width kept from the first
  // opening.
  EXPECT_FALSE(RunDialog(proc, kLXDemoAdjustPages, [&](TfPreviews& d) {
    seen = d.Values().Contrast;
    width = d.width();
  }, false));
  EXPECT_EQ(seen, 25);
  EXPECT_EQ(width, 700);
  // Lock preview's last state is kept in the component.
  proc.SetPreviewsParams({prppShowResetButton});
  // prppDefaultLockPreview is absent from the flags set just above. It must be present after a
  // dialog that was accepted with Lock preview on.
  ASSERT_TRUE(RunDialog(proc, kLXDemoAdjustPages, [](TfPreviews& d) { d.SetLockPreview(true); }, true));
  EXPECT_TRUE(proc.PreviewsParams().Has(prppDefaultLockPreview));
}

TEST_F(PreviewsDialog, ResetRules) {
  TLXBitmap img;
  MakePicture(img, 64, 48);
  struct Case {
    TPRPreviewsParams flags;
    int contrastAfter, hslAfter, storedContrast;
  };
  // Stored values: contrast 30, HSL hue 0. Edited: contrast 50 and HSL hue 20.
  const std::vector<Case> cases = {
      {{prppShowResetButton, prppHardReset}, 0, 0, 0},                         // hard, every page
      {{prppShowResetButton, prppHardReset, prppResetSelectedTab}, 0, 20, 0},  // hard, current page
      {{prppShowResetButton}, 30, 0, 30},                                      // soft, every page
      {{prppShowResetButton, prppResetSelectedTab}, 30, 20, 30},               // soft, current page
  };
  for (const Case& c : cases) {
    TIPDialogParams stored;
    stored.Contrast = 30;
    TfPreviews d;
    d.SetSource(&img);
    d.SetPreviewsParams(c.flags);
    d.SetDialogParams(&stored);
    d.SetPages(kLXDemoAdjustPages);
    d.Activate();
    d.SetCurrentPage(ppHSL);
    d.Values().HslHue = 20;
    d.SetCurrentPage(ppContrast);
    // Switching to the page loads the stored contrast of 30 into the dialog's values.
    EXPECT_EQ(d.Values().Contrast, 30);
    d.Values().Contrast = 50;
    d.Reset();
    EXPECT_EQ(d.Values().Contrast, c.contrastAfter);
    d.SetCurrentPage(ppHSL);
    EXPECT_EQ(d.Values().HslHue, c.hslAfter);
    EXPECT_EQ(stored.Contrast, c.storedContrast);
  }
  // The Reset button shows only with prppShowResetButton.
  TfPreviews hidden;
  hidden.SetPreviewsParams({});
  hidden.Activate();
  // The button is found by its object name, "Reset".
  EXPECT_TRUE(hidden.findChild<QPushButton*>("Reset")->isHidden());
}

TEST_F(PreviewsDialog, OversizedResultsAreRefusedWithAMessage) {
  TLXBitmap img;
  MakePicture(img, 400, 300);
  const auto before = Bytes(img);
  struct Case {
    int page;
    std::function<void(TIPDialogParams&)> set;
  };
  // The cases on 400 x 300: 10000% with the aspect kept would give 40000 x 30000; 5000% by 10000%
  // would give 20000 x 30000; margins of -32767 grow every side; left 250 plus right 150 removes
  // all 400 columns.
  const std::vector<Case> cases = {
      {ppResize, [](auto& p) { p.ResizeWidthPercent = 10000; p.ResizeKeepAspect = true; }},
      {ppResize, [](auto& p) { p.ResizeWidthPercent = 5000; p.ResizeHeightPercent = 10000; p.ResizeKeepAspect = false; }},
      {ppCrop, [](auto& p) { p.CropLeft = p.CropTop = p.CropRight = p.CropBottom = -32767; }},
      {ppCrop, [](auto& p) { p.CropLeft = 250; p.CropRight = 150; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(LXPreviewPageCaption(c.page));
    TLumirexProc proc(&img);
    QString error, status;
    // The body ends by accepting, yet DoPreviews must still report false. The error arrives
    // through OnError and the status label shows a message.
    EXPECT_FALSE(RunDialog(proc, LXPreviewBit(pgAll), [&](TfPreviews& d) {
      d.SetCurrentPage(c.page);
      c.set(d.Values());
      d.ForcePreview();
      status = d.findChild<QLabel*>("Status")->text();
    }, true, &error));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_FALSE(status.isEmpty());
    EXPECT_EQ(Bytes(img), before);
    EXPECT_EQ(proc.UndoCount(), 0);
  }
  // The rule itself, without a dialog.
  TIPDialogParams p;
  p.ResizeWidthPercent = 10000;
  std::string why;
  // 10000% of 4000 x 3000 is refused with a message containing "too large", while 200%, giving
  // 8000 x 6000, is allowed.
  EXPECT_FALSE(LXPreviewResultAllowed(ppResize, p, 4000, 3000, &why));
  EXPECT_NE(why.find("too large"), std::string::npos) << why;
  p.ResizeWidthPercent = 200;
  EXPECT_TRUE(LXPreviewResultAllowed(ppResize, p, 4000, 3000, &why));
}

TEST_F(PreviewsDialog, LockPreviewOffWaitsForThePreviewButton) {
  TLXBitmap img;
  MakePicture(img, 300, 200);
  TIPDialogParams stored;
  TfPreviews d;
  d.SetSource(&img);
  d.SetDialogParams(&stored);
  d.SetPreviewsParams({prppShowResetButton});
  d.SetPages(LXPreviewBit(pgRGB));
  d.resize(600, 480);
  d.show();
  ASSERT_TRUE(d.WaitPreview());
  // The first preview is saved so the test can tell whether a later change was drawn.
  const auto first = Bytes(*d.Lumirex2()->ImageContainer());
  // The preview is computed at display size, not on the full image.
  EXPECT_LE(d.Lumirex2()->ImageContainer()->Width(), d.Lumirex1()->width());
  d.Values().RgbRed = 120;
  d.ValuesChanged();
  // Events are pumped for 400 ms. With Lock preview off the change must not redraw the preview in
  // that time.
  QElapsedTimer t;
  t.start();
  while (t.elapsed() < 400) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  EXPECT_EQ(Bytes(*d.Lumirex2()->ImageContainer()), first);
  // Only ForcePreview brings the change into the preview.
  d.ForcePreview();
  ASSERT_TRUE(d.WaitPreview());
  EXPECT_NE(Bytes(*d.Lumirex2()->ImageContainer()), first);
  // With Lock preview on, a change shows by itself.
  d.SetLockPreview(true);
  ASSERT_TRUE(d.WaitPreview());
  const auto second = Bytes(*d.Lumirex2()->ImageContainer());
  d.Values().RgbRed = -120;
  d.ValuesChanged();
  ASSERT_TRUE(d.WaitPreview());
  EXPECT_NE(Bytes(*d.Lumirex2()->ImageContainer()), second);
}

TEST_F(PreviewsDialog, ANewerChangeSupersedesAnOlderComputation) {
  TLXBitmap img;
  // A large image makes each sharpen computation take time, so the four requests below overlap.
  MakePicture(img, 1600, 1200);
  TfPreviews d;
  d.SetSource(&img);
  d.SetPages(LXPreviewBit(pgSharpen));
  d.resize(900, 700);
  d.show();
  ASSERT_TRUE(d.WaitPreview());
  // Several changes in a row: only the last one's result is shown.
  for (int amount : {5, 20, 35, 50}) {
    d.Values().SharpenAmount = amount;
    d.ForcePreview();
  }
  ASSERT_TRUE(d.WaitPreview());
  // The expected result: the last values applied to the unchanged preview.
  TLXBitmap* shown = d.Lumirex2()->ImageContainer();
  // The expected result is rebuilt the way the preview appears to be made: the visible source
  // rectangle is rendered at the shown size with the preview resample filter, and the sharpen is
  // then applied.
  TLXBitmap base(shown->Width(), shown->Height(), lx24RGB);
  const QRect r = d.Lumirex1()->VisibleSourceRect();
  RenderRect(&img, &base, 0, 0, base.Width(), base.Height(), r.x(), r.y(), r.width(), r.height(), false, 255,
             TResampleFilter(LXGlobalSettings().PreviewResampleFilter));
  // Only the amount differs from a default-constructed parameter set. The comparison relies on the
  // dialog's other sharpen values matching those defaults, since this dialog was given no stored
  // parameters.
  TIPDialogParams p;
  p.SharpenAmount = 50;
  ASSERT_TRUE(LXApplyPreviewPage(base, ppSharpen, p, TLXPreviewContext{.Preview = true}));
  EXPECT_EQ(Bytes(*shown), Bytes(base));
}

TEST_F(PreviewsDialog, CopyResultToOriginalJoinsThePageNames) {
  TLXBitmap img, expected;
  MakePicture(img, 90, 70);
  MakePicture(expected, 90, 70);
  // The reference applies the same steps in the same order: red offset first, then the HSL hue.
  ChannelOffset(expected, 0, 0, 90, 70, 20, 0, 0);
  HSLAdjust(expected, 0, 0, 90, 70, 30, 0, 0);
  TLumirexProc proc(&img);
  ASSERT_TRUE(RunDialog(proc, kLXDemoAdjustPages, [](TfPreviews& d) {
    d.SetCurrentPage(ppRGB);
    d.Values().RgbRed = 20;
    // The RGB step is applied inside the dialog. The HSL edit is then applied on OK on top of it.
    d.CopyResultToOriginal();
    d.SetCurrentPage(ppHSL);
    d.Values().HslHue = 30;
  }, true));
  // Both steps form a single undo entry whose caption joins the page names in the order they were
  // applied. Each step adds its own dialog string.
  EXPECT_EQ(proc.UndoCaptions(0), "RGB, HSL");
  EXPECT_EQ(Bytes(img), Bytes(expected));
  EXPECT_EQ(proc.DialogStrings().size(), 2u);
}

TEST_F(PreviewsDialog, SelectionOfTheViewLimitsTheResult) {
  TLumirexView view;
  view.resize(300, 200);
  TLXBitmap src;
  MakePicture(src, 100, 80);
  view.AssignFrom(&src);
  view.SetSelectionBase(lxsbBitmap);
  // The selection is in bitmap coordinates, 10,10 to 40,30 of the 100 x 80 picture.
  view.SelectRect(10, 10, 40, 30);
  TLumirexProc* proc = view.ProcCompanion();
  // A blue offset of -255 brings blue to 0 wherever it is applied.
  ASSERT_TRUE(RunDialog(*proc, LXPreviewBit(pgRGB), [](TfPreviews& d) { d.Values().RgbBlue = -255; }, true));
  TLXBitmap* out = view.ImageContainer();
  EXPECT_EQ(out->Width(), 100);
  // (20,20) lies inside the selection, so its blue is 0. (60,60) lies outside and keeps src's
  // blue, and the size does not change.
  EXPECT_EQ(out->GetPixelRGB(20, 20).b, 0);
  EXPECT_EQ(out->GetPixelRGB(60, 60).b, src.GetPixelRGB(60, 60).b);
  ASSERT_TRUE(proc->Undo());
  // After undo the view matches src again. src is compared here as the untouched original.
  EXPECT_EQ(Bytes(*view.ImageContainer()), Bytes(src));
}

TEST(PreviewsModel, FilterFilesAndCurves) {
  const std::string dir = lxtest::TempDir();
  const std::string path = dir + "/preview.flt";
  TFilterMatrix m;
  m.Weights = {1, -2, 3, -4, 5, -6, 7, -8, 9};
  m.Divisor = -3;
  // 43 bytes are expected: 3 header bytes, then the 9 weights and the divisor as 4 bytes each (3 +
  // 40).
  ASSERT_TRUE(LXSavePreviewFilter(path, m));
  {
    FILE* f = std::fopen(path.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    uint8_t b[64];
    const size_t n = std::fread(b, 1, sizeof b, f);
    std::fclose(f);
    ASSERT_EQ(n, 43u);
    EXPECT_EQ(b[0], 1);
    EXPECT_EQ(b[1], 3);
    EXPECT_EQ(b[2], 3);
    // Byte 3 + 4 is the lowest byte of the second weight (-2). Byte 3 + 39 is the highest byte of
    // the divisor (-3), which is 0xFF for a negative value.
    EXPECT_EQ(b[3 + 4], 0xFE);  // -2 little-endian
    EXPECT_EQ(b[3 + 39], 0xFF);
  }
  TFilterMatrix back;
  ASSERT_TRUE(LXLoadPreviewFilter(path, back));
  EXPECT_EQ(back, m);
  // A file whose first byte is not 1 keeps the current filter; so does a short one.
  for (const std::vector<uint8_t>& bad : {std::vector<uint8_t>(43, 2), std::vector<uint8_t>{1, 3, 3, 0, 0}}) {
    FILE* f = std::fopen(path.c_str(), "wb");
    std::fwrite(bad.data(), 1, bad.size(), f);
    std::fclose(f);
    TFilterMatrix keep = m;
    std::string why;
    // A failed load leaves the destination equal to m and gives a reason.
    EXPECT_FALSE(LXLoadPreviewFilter(path, keep, &why));
    EXPECT_EQ(keep, m);
    EXPECT_FALSE(why.empty());
  }
  // Curves: identity by default, through the points, limited to 0..255.
  uint8_t t[256];
  // The default curve maps every value to itself.
  LXCurveTable(TIPDialogParams::DefaultCurves()[0], t);
  for (int i = 0; i < 256; ++i) ASSERT_EQ(t[i], i);
  // The table passes exactly through each given point, even one that drops from 200 to 10.
  LXCurveTable({{0, 0}, {64, 200}, {128, 10}, {255, 255}}, t);
  EXPECT_EQ(t[0], 0);
  EXPECT_EQ(t[64], 200);
  EXPECT_EQ(t[128], 10);
  EXPECT_EQ(t[255], 255);
  LXCurveTable({{40, 250}, {60, 255}, {255, 0}}, t);
  // Values before the first point at 40 take that point's output, 250.
  EXPECT_EQ(t[0], 250);  // flat before the first point
  for (int i = 0; i < 256; ++i) ASSERT_LE(t[i], 255);
}

// The controls write the values they show, with the pages' own rules.
TEST_F(PreviewsDialog, ControlsEditTheValues) {
  TLXBitmap img;
  MakePicture(img, 200, 100, true);
  TIPDialogParams stored;
  // A stored offset of 0 makes the Soft shadow page start as a glow with offset 3, as checked
  // further down.
  stored.ShadowOffset = 0;  // starts as a glow with offset 3
  TfPreviews d;
  d.SetSource(&img);
  d.SetDialogParams(&stored);
  d.SetPages(LXPreviewBit(pgAll));
  d.Activate();
  // Switches to the page, then looks up the spin box by object name on that page only, since
  // several pages may use the same names.
  auto spin = [&](int page, const char* name) {
    d.SetCurrentPage(page);
    return d.PageControl()->currentWidget()->findChild<QSpinBox*>(name);
  };
  struct Case {
    int page;
    const char* control;
    int value;
    std::function<bool(const TIPDialogParams&)> check;
  };
  // The Lens Refraction control shows trunc(r x 10 - 10), so 15 stands for (15 + 10) / 10 = 2.5.
  // On the 200 x 100 image a New width of 300 gives 150%. With the aspect kept, a Height % of 40
  // also sets the width to 40%.
  const std::vector<Case> cases = {
      {ppContrast, "Brightness", -35, [](auto& v) { return v.Brightness == -35; }},
      {ppHSL, "Luminosity", 12, [](auto& v) { return v.HslLightness == 12; }},
      {ppRGB, "Blue", 255, [](auto& v) { return v.RgbBlue == 255; }},
      {ppUserFilter, "Divisor", 9, [](auto& v) { return v.UserFilter.Divisor == 9; }},
      {ppUserFilter, "Weight4", -7, [](auto& v) { return v.UserFilter.Weights[4] == -7; }},
      {ppLens, "Refraction", 15, [](auto& v) { return v.LensRefraction == 2.5; }},  // shown as trunc(r x 10 - 10)
      {ppWave, "Phase", 359, [](auto& v) { return v.WavePhase == 359; }},
      {ppSharpen, "Window Size", 64, [](auto& v) { return v.SharpenWindow == 64; }},
      {ppCrop, "Bottom", -20, [](auto& v) { return v.CropBottom == -20; }},
      // Resize: a size sets its percentage; with the aspect kept the other side follows.
      {ppResize, "New width", 300, [](auto& v) { return v.ResizeWidthPercent == 150; }},
      {ppResize, "Height %", 40, [](auto& v) { return v.ResizeWidthPercent == 40 && v.ResizeHeightPercent == 40; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.control);
    QSpinBox* s = spin(c.page, c.control);
    ASSERT_NE(s, nullptr);
    s->setValue(c.value);
    EXPECT_TRUE(c.check(d.Values()));
  }
  // 40% of the 100-pixel height gives a New height of 40.
  EXPECT_EQ(spin(ppResize, "New height")->value(), 40);
  // Lens and bump map start at the image's centre; the soft shadow as a glow.
  d.SetCurrentPage(ppLens);
  // On the 200 x 100 image the lens starts at the centre (100, 50), with a width of 100.
  EXPECT_EQ(d.Values().LensLeft, 100);
  EXPECT_EQ(d.Values().LensTop, 50);
  EXPECT_EQ(d.Values().LensWidth, 100);
  d.SetCurrentPage(ppSoftShadow);
  EXPECT_EQ(d.Values().ShadowOffset, 3);
  EXPECT_EQ(d.Values().ShadowPosition, lxspGlow);
  // A threshold grip with Gray chosen moves all three channels.
  d.SetCurrentPage(ppEqualization);
  auto* ruler = d.PageControl()->currentWidget()->findChild<TRulerBox*>("Threshold");
  ASSERT_NE(ruler, nullptr);
  // Grip 0 is moved to 40, and the change handler is then called directly.
  ruler->SetGripPosition(0, 40);
  ruler->OnRulerPosChange(ruler, 0);
  // With Gray chosen, 40 (0x28) is written to all three channels, giving 0x282828.
  EXPECT_EQ(d.Values().ThresholdLow, 0x282828u);
}

// The FFT page's spectrum arrives from the worker and its selection is kept
// with the spectrum's side; the crop margins follow the source view's selection.
TEST_F(PreviewsDialog, SpectrumAndCropSelections) {
  TLXBitmap img;
  MakePicture(img, 600, 400);
  TfPreviews d;
  d.SetSource(&img);
  d.SetPages(LXPreviewBit(pgFFT) | LXPreviewBit(pgCrop));
  d.resize(700, 540);
  d.show();
  ASSERT_TRUE(d.WaitPreview());
  auto* spectrum = d.findChild<TLumirexView*>("Spectrum");
  ASSERT_NE(spectrum, nullptr);
  // Longer side max(600 div 3, 128) = 200: a 256 x 256 transform.
  EXPECT_EQ(spectrum->ImageContainer()->Width(), 256);
  spectrum->SetSelectionBase(lxsbBitmap);
  // The selection is stored together with the side of 256, so that it stays meaningful for another
  // transform size.
  spectrum->SelectRect(100, 110, 140, 150);
  EXPECT_EQ(d.Values().FftSelectionSide, 256);
  EXPECT_EQ(d.Values().FftSelection.Left, 100);
  EXPECT_EQ(d.Values().FftSelection.Top, 110);

  d.SetCurrentPage(ppCrop);
  ASSERT_TRUE(d.WaitPreview());
  // The crop margins are derived from the source view's selection. The right and bottom margins
  // are measured from the polygon's third vertex to the image's 600 x 400 edges.
  d.Lumirex1()->SelectRect(30, 20, 500, 350);
  const auto& p = d.Lumirex1()->SelectionPolygon();
  ASSERT_GE(p.size(), 3u);
  EXPECT_EQ(d.Values().CropLeft, 30);
  EXPECT_EQ(d.Values().CropTop, 20);
  EXPECT_EQ(d.Values().CropRight, 600 - p[2].x());
  EXPECT_EQ(d.Values().CropBottom, 400 - p[2].y());
  d.ForcePreview();  // Lock preview is off
  ASSERT_TRUE(d.WaitPreview());
  // The crop preview shows the whole picture cut by the margins.
  const TLXBitmap* shown = d.Lumirex2()->ImageContainer();
  // The preview keeps the proportions of the selected region, within 0.05.
  EXPECT_NEAR(double(shown->Width()) / shown->Height(), double(p[2].x() - 30) / (p[2].y() - 20), 0.05);
}
