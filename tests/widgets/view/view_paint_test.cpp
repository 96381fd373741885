// Painting: every background style sampled at known pixels, unfiltered
// drawing at 100%, alpha planes and degenerate images.
#include <QPainter>
#include <cmath>

#include "view/view_background.h"
#include "view_fixture.h"

using namespace lx;
using lxtest::BackPixel;
using lxtest::ShownView;
using lxtest::ShowImage;

namespace {

constexpr TColor kBg = 0x336699;  // R 0x99, G 0x66, B 0x33
const TRGB kBgRGB = ColorToRGB(kBg);
// Hatched, chessboard and diagonal styles are expected to draw only this complement and the
// background itself. That lets the tests classify every sampled pixel as one or the other.
const TRGB kCompRGB = ColorToRGB(LXComplement(kBg));

// A 100 x 80 view showing a 20 x 10 red image centred at (40, 35)-(60, 45).
struct StyledView : ShownView {
  // A 20 x 10 image at 100% in a 100 x 80 client is centred at (100 - 20) / 2 = 40 and (80 - 10) /
  // 2 = 35.
  StyledView(TLXBackgroundStyle style) : ShownView(100, 80) {
    view->SetBackground(kBg);
    view->SetBackgroundStyle(style);
    ShowImage(*view, 20, 10, lxtest::kRed);
  }
  // Each sample refreshes the back buffer first. A style, colour or wallpaper change made between
  // samples is therefore already painted when it is read.
  TRGB At(int x, int y) { return BackPixel(*view, x, y); }
};

// Multiplies each channel by f and truncates toward zero. The braced initialiser takes the
// channels in b, g, r order, as kRed {0, 0, 255} shows.
TRGB Scaled(TRGB c, double f) { return TRGB{uint8_t(c.b * f), uint8_t(c.g * f), uint8_t(c.r * f)}; }

}  // namespace

// The image covers columns 40..59 and rows 35..44. Column 60 and row 45 lie one past it and show
// the background.
TEST(ViewPaint, ImageGeometryOfTheStyleFixture) {
  StyledView s(lxbsSolid);
  EXPECT_EQ(s.view->ImageLeft(), 40);
  EXPECT_EQ(s.view->ImageTop(), 35);
  EXPECT_EQ(s.At(0, 0), kBgRGB);
  EXPECT_EQ(s.At(40, 35), lxtest::kRed);
  EXPECT_EQ(s.At(59, 44), lxtest::kRed);
  EXPECT_EQ(s.At(60, 44), kBgRGB);
  EXPECT_EQ(s.At(59, 45), kBgRGB);
}

// Only the 16 x 16 top-left corner is sampled, where no image is drawn. Every pixel must be the
// background or its complement, and the complement must outnumber the background, so the lines are
// the thin part. Uniform rows or columns reveal the line direction.
TEST(ViewPaint, HatchStylesDrawBackgroundLinesOverItsComplement) {
  // Horizontal lines: rows are uniform; vertical lines: columns are uniform.
  struct Case {
    TLXBackgroundStyle style;
    bool rowsUniform, colsUniform;
  } cases[] = {{lxbsHorizontal, true, false}, {lxbsVertical, false, true}, {lxbsFDiagonal, false, false},
               {lxbsBDiagonal, false, false}, {lxbsCross, false, false},   {lxbsDiagCross, false, false}};
  for (const Case& c : cases) {
    StyledView s(c.style);
    int bg = 0, comp = 0;
    bool rowsUniform = true, colsUniform = true;
    for (int y = 0; y < 16; ++y)
      for (int x = 0; x < 16; ++x) {
        const TRGB p = s.At(x, y);
        ASSERT_TRUE(p == kBgRGB || p == kCompRGB) << int(c.style) << " at " << x << "," << y;
        (p == kBgRGB ? bg : comp)++;
        if (p != s.At(0, y)) rowsUniform = false;
        if (p != s.At(x, 0)) colsUniform = false;
      }
    EXPECT_GT(bg, 0) << int(c.style);
    EXPECT_GT(comp, bg) << int(c.style);
    EXPECT_EQ(rowsUniform, c.rowsUniform) << int(c.style);
    EXPECT_EQ(colsUniform, c.colsUniform) << int(c.style);
  }
  // Forward and backward diagonals run in opposite directions.
  StyledView f(lxbsFDiagonal), b(lxbsBDiagonal);
  // The forward diagonal must stay the same colour going down-right from (10, 10) for seven steps.
  // The backward diagonal must do so going up-right.
  bool fDown = true, bUp = true;
  for (int i = 0; i < 7; ++i) {
    fDown = fDown && f.At(10 + i, 10 + i) == f.At(10, 10);
    bUp = bUp && b.At(10 + i, 10 - i) == b.At(10, 10);
  }
  EXPECT_TRUE(fDown);
  EXPECT_TRUE(bUp);
}

// Default squares are 16 pixels wide. (0, 0) and (16, 16) show the background, while (16, 0) and
// (0, 16) show the complement. An 8-pixel checker with a second colour turns the alternate squares
// green and sets UseSecondColor.
TEST(ViewPaint, ChessboardAlternatesWithTheComplementOrTheSecondColour) {
  StyledView s(lxbsChessboard);
  EXPECT_EQ(s.At(0, 0), kBgRGB);
  EXPECT_EQ(s.At(15, 15), kBgRGB);
  EXPECT_EQ(s.At(16, 0), kCompRGB);
  EXPECT_EQ(s.At(0, 16), kCompRGB);
  EXPECT_EQ(s.At(16, 16), kBgRGB);
  s.view->SetCheckerPattern(8, Qt::SolidPattern, 0x00FF00);
  EXPECT_TRUE(s.view->UseSecondColor());
  EXPECT_EQ(s.At(8, 0), lxtest::kGreen);
  EXPECT_EQ(s.At(8, 8), kBgRGB);
  // A hatched checker brush still lays the squares out from the top-left.
  s.view->SetCheckerPattern(8, Qt::CrossPattern);
  EXPECT_EQ(s.At(1, 1), kBgRGB);
}

// All four corners lie on one of the two diagonals and show the complement. (5, 0) lies on
// neither.
TEST(ViewPaint, DiagonalsCrossTheWholeArea) {
  StyledView s(lxbsDiagonals);
  EXPECT_EQ(s.At(0, 0), kCompRGB);
  EXPECT_EQ(s.At(99, 79), kCompRGB);
  EXPECT_EQ(s.At(99, 0), kCompRGB);
  EXPECT_EQ(s.At(0, 79), kCompRGB);
  EXPECT_EQ(s.At(5, 0), kBgRGB);
}

// The cropped style ignores kBg and fills with the button-face colour. At row 40 left of the
// image, column 38 is the outer shadow ring, 39 the inner dark ring, and 37 plain face. On the
// right, 61 is not face and 62 is face again.
TEST(ViewPaint, CroppedIsButtonFaceWithASunkenEdgeWhateverTheBackground) {
  StyledView s(lxbsCropped);
  const TRGB face = ColorToRGB(LXSysColorButtonFace());
  EXPECT_EQ(s.At(0, 0), face);
  EXPECT_EQ(s.At(99, 79), face);
  // Outer ring two pixels out (shadow at top-left), inner ring one pixel out.
  EXPECT_EQ(s.At(38, 40), ColorToRGB(LXSysColorButtonShadow()));
  EXPECT_EQ(s.At(39, 40), ColorToRGB(LXSysColorDarkShadow()));
  EXPECT_EQ(s.At(40, 40), lxtest::kRed);
  EXPECT_EQ(s.At(37, 40), face);
  EXPECT_NE(s.At(61, 40), face);  // bottom-right highlight
  EXPECT_EQ(s.At(62, 40), face);
}

// The right strip starts six rows below the image top (row 41) at column 60 and runs to 65. The
// bottom strip lies on row 45 starting at column 50. LXCropShadowFactor(0) = exp(-1.6), about
// 0.202, so red 0x99 = 153 becomes 30.
TEST(ViewPaint, CropShadowDarkensTwoStripsDarkestNextToTheImage) {
  StyledView s(lxbsCropShadow);
  EXPECT_EQ(s.At(60, 36), kBgRGB);  // above the strip's start (6 below the top)
  EXPECT_EQ(s.At(60, 41), Scaled(kBgRGB, LXCropShadowFactor(0)));
  EXPECT_EQ(s.At(65, 41), Scaled(kBgRGB, LXCropShadowFactor(5)));
  EXPECT_EQ(s.At(66, 41), kBgRGB);
  EXPECT_EQ(s.At(50, 45), Scaled(kBgRGB, LXCropShadowFactor(0)));
  EXPECT_EQ(s.At(45, 45), kBgRGB);  // left of the bottom strip's start
  EXPECT_LT(LXCropShadowFactor(0), LXCropShadowFactor(5));
  EXPECT_NEAR(LXCropShadowFactor(0), std::exp(-0.1 - 1.5), 1e-12);
}

// The gradient runs vertically: the top row is all background, the bottom row is the second
// colour. A mid row's red lies strictly between 0x99 and 255.
TEST(ViewPaint, GradientRunsFromBackgroundToTheSecondColour) {
  StyledView s(lxbsGradient);
  s.view->SetSecondColor(0xFFFFFF);
  EXPECT_EQ(s.At(0, 0), kBgRGB);
  EXPECT_EQ(s.At(99, 0), kBgRGB);
  EXPECT_EQ(s.At(0, 79), lxtest::kWhite);
  const TRGB mid = s.At(0, 40);
  EXPECT_GT(mid.r, kBgRGB.r);
  EXPECT_LT(mid.r, 255);
}

// The pixels right of the image at (61, 41) and below it at (50, 46) are darker than the
// background. (63, 41) is lighter than (61, 41), (70, 41) is untouched, and the left side at (38,
// 40) stays brighter than the right.
TEST(ViewPaint, SoftShadowFallsBelowAndRightOnly) {
  StyledView s(lxbsSoftShadow);
  EXPECT_EQ(s.At(0, 0), kBgRGB);
  const TRGB right = s.At(61, 41), below = s.At(50, 46), left = s.At(38, 40), far = s.At(70, 41);
  EXPECT_LT(right.r, kBgRGB.r);
  EXPECT_LT(below.r, kBgRGB.r);
  EXPECT_LT(right.r, s.At(63, 41).r);  // fades with the distance
  EXPECT_EQ(far, kBgRGB);
  EXPECT_GT(left.r, right.r);
}

// The style paints a grey 0xB0 ground and a black line one pixel outside the image, at columns 39
// and 60 and rows 34 and 45.
TEST(ViewPaint, PhotoLikeFramesTheImageAndShowsTheChessboardThroughAlpha) {
  StyledView s(lxbsPhotoLike);
  EXPECT_EQ(s.At(0, 0), (TRGB{0xB0, 0xB0, 0xB0}));
  EXPECT_EQ(s.At(39, 34), lxtest::kBlack);
  EXPECT_EQ(s.At(60, 45), lxtest::kBlack);
  EXPECT_EQ(s.At(50, 34), lxtest::kBlack);
  EXPECT_EQ(s.At(40, 35), lxtest::kRed);
  // Fully transparent image: the chessboard from the image's corner shows.
  s.view->ImageContainer()->AlphaChannel()->Fill(0);
  s.view->ImageContainer()->AlphaChannel()->SetFull(false);
  s.view->Update();
  EXPECT_EQ(s.At(40, 35), kBgRGB);
  EXPECT_EQ(s.At(56, 35), kCompRGB);  // second square: 16 pixels in
}

TEST(ViewPaint, BlurredImageMixesTheImageIntoTheBackground) {
  StyledView s(lxbsBlurredImage);
  // Both ImageChange and Update follow the new background. At (2, 2) the expected mix is about
  // 0.75 x 255 = 191 red and 0.25 x 255 = 64 blue.
  s.view->SetBackground(0xFF0000);  // blue
  s.view->ImageChange();
  s.view->Update();
  const TRGB p = s.At(2, 2);
  // 75% red over blue, blurred: still the same mix away from the edges.
  EXPECT_NEAR(p.r, 191, 3);
  EXPECT_NEAR(p.b, 64, 3);
  EXPECT_EQ(s.At(45, 40), lxtest::kRed);
}

TEST(ViewPaint, WallpaperIsTiledStretchedOrPlacedOverTheStyle) {
  // A 3 x 2 green wallpaper with a white top-left pixel. The default placement draws it once at
  // the corner, so (3, 0) shows the background.
  QImage wp(3, 2, QImage::Format_RGB32);
  wp.fill(Qt::green);
  wp.setPixelColor(0, 0, Qt::white);
  StyledView s(lxbsSolid);
  s.view->SetWallpaper(wp);
  EXPECT_EQ(s.At(0, 0), lxtest::kWhite);
  EXPECT_EQ(s.At(1, 0), lxtest::kGreen);
  EXPECT_EQ(s.At(3, 0), kBgRGB);
  // Tiled, the pattern repeats every 3 columns and 2 rows, so (3, 0) and (3, 2) are white. At (99,
  // 79), 99 mod 3 = 0 and 79 mod 2 = 1, so it is green.
  s.view->SetWallpaperStyle(lxwoTile);
  EXPECT_EQ(s.At(3, 0), lxtest::kWhite);
  EXPECT_EQ(s.At(3, 2), lxtest::kWhite);
  EXPECT_EQ(s.At(99, 79), lxtest::kGreen);
  // Stretched, the 3 x 2 wallpaper covers the whole area. Its green right and bottom parts reach
  // (99, 79), while its white cell stays at (0, 0).
  s.view->SetWallpaperStyle(lxwoStretch);
  EXPECT_EQ(s.At(99, 79), lxtest::kGreen);
  EXPECT_EQ(s.At(0, 0), lxtest::kWhite);
}

TEST(ViewPaint, DrawBackgroundHandlerMayReplaceTheDefault) {
  StyledView s(lxbsChessboard);
  // Setting handled after filling green suppresses the default chessboard: the complement square
  // at (16, 0) turns green. The image is still drawn over the handler's fill.
  s.view->OnDrawBackground = [](TLumirexView*, TLXBitmap&, QPainter& p, const QRect& r, bool& handled) {
    p.fillRect(r, Qt::green);
    handled = true;
  };
  s.view->Update();
  EXPECT_EQ(s.At(16, 0), lxtest::kGreen);
  EXPECT_EQ(s.At(40, 35), lxtest::kRed);
}

TEST(ViewPaint, HundredPercentIsDrawnUnfilteredEvenWithAZoomFilter) {
  ShownView s(64, 64);
  TLumirexView& v = *s.view;
  TLXBitmap& b = *v.ImageContainer();
  b.Allocate(64, 64, lx24RGB);
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 64; ++x) b.Pixels24(x, y) = ((x + y) & 1) ? lxtest::kWhite : lxtest::kBlack;
  v.SetZoomFilter(rfFastLinear);
  v.Update();
  v.RefreshBackBuffer();
  for (int y = 0; y < 64; y += 7)
    for (int x = 0; x < 64; ++x) ASSERT_EQ(v.BackBuffer().GetPixelRGB(x, y), b.GetPixelRGB(x, y)) << x << "," << y;
  // At 150% the filter smooths the pattern into greys.
  v.SetZoom(150);
  v.RefreshBackBuffer();
  int greys = 0;
  for (int x = 0; x < 64; ++x) {
    const TRGB p = v.BackBuffer().GetPixelRGB(x, 20);
    greys += p.r > 20 && p.r < 235;
  }
  EXPECT_GT(greys, 10);
  // Nearest-neighbour drawing agrees with the mouse mapping pixel for pixel.
  v.SetZoomFilter(rfNone);
  // At 37% with no filter, each drawn pixel must equal the bitmap pixel that the client-to-bitmap
  // maps pick for it.
  v.SetZoom(37);
  v.RefreshBackBuffer();
  for (int x = v.ImageLeft(); x < v.ImageLeft() + v.VisibleWidth(); ++x) {
    const int y = v.ImageTop() + 3;
    ASSERT_EQ(v.BackBuffer().GetPixelRGB(x, y), b.GetPixelRGB(v.ClientToBitmapX(x), v.ClientToBitmapY(y))) << x;
  }
}

TEST(ViewPaint, DegenerateImagesAndAlphaPlanesNeverDrawOutside) {
  ShownView s(50, 40);
  TLumirexView& v = *s.view;
  v.SetBackground(0x00FF00);
  // Zero-sized container: the background only.
  v.ImageContainer()->FreeImage();
  v.Update();
  EXPECT_EQ(BackPixel(v, 25, 20), lxtest::kGreen);
  v.SetAutoFit(true);
  // A negative zoom with AutoFit on must not break painting of an empty container. The corner
  // still shows plain background.
  v.SetZoom(-5);
  v.Update();
  EXPECT_EQ(BackPixel(v, 0, 0), lxtest::kGreen);
  // One pixel: drawn at its place, nothing else.
  ShowImage(v, 1, 1, lxtest::kRed);
  EXPECT_EQ(BackPixel(v, 24, 19), lxtest::kRed);
  EXPECT_EQ(BackPixel(v, 25, 19), lxtest::kGreen);
  EXPECT_EQ(BackPixel(v, 24, 20), lxtest::kGreen);
  // An alpha plane of the wrong size is stretched to the image's size as it
  // is attached, so painting never reads outside it.
  v.SetAutoFit(false);
  ShowImage(v, 30, 20, lxtest::kRed);
  // A 7 x 3 alpha plane of 255 is attached to a 30 x 20 image. The test expects it resized to 30 x
  // 20 in 8-bit grey, still opaque at the far corner.
  auto wrong = std::make_unique<TLXBitmap>(7, 3, lx8g);
  wrong->Fill(255);
  v.ImageContainer()->ReplaceAlphaChannel(std::move(wrong));
  EXPECT_EQ(v.ImageContainer()->AlphaChannel()->Width(), 30);
  EXPECT_EQ(v.ImageContainer()->AlphaChannel()->Height(), 20);
  EXPECT_EQ(v.ImageContainer()->AlphaChannel()->PixelFormat(), lx8g);
  EXPECT_EQ(v.ImageContainer()->AlphaChannel()->GetPixelRGB(29, 19), lxtest::kWhite);
  v.Update();
  EXPECT_EQ(BackPixel(v, 25, 20), lxtest::kRed);
  // Extreme zooms saturate instead of overflowing, and draw in bounded time.
  for (double z : {1e12, 3e5, 1e-12}) {
    // Each extreme zoom is combined with the largest scroll request and several styles. The
    // visible source rectangle must stay within the image's 30 columns.
    v.SetZoom(z);
    v.SetScrollPosition(INT32_MAX, INT32_MAX);
    for (int st : {int(lxbsSolid), int(lxbsSoftShadow), int(lxbsCropShadow), int(lxbsPhotoLike)}) {
      v.SetBackgroundStyle(TLXBackgroundStyle(st));
      v.RefreshBackBuffer();
    }
    const QRect src = v.VisibleSourceRect();
    EXPECT_GE(src.x(), 0);
    EXPECT_LE(src.x() + src.width(), 30);
  }
  v.SetBackgroundStyle(lxbsSolid);
  EXPECT_EQ(BackPixel(v, 25, 20), ColorToRGB(0x00FF00));  // 1e-12 %: nothing of the image shows
  v.SetZoom(100);
  // A destination smaller than the view is drawn without overrunning it.
  TLXBitmap tiny(3, 2, lx24RGB);
  // RenderView is drawn into 3 x 2 and 1 x 1 destinations, smaller than the view, for every style
  // in turn.
  v.RenderView(tiny, nullptr, true, true);
  TLXBitmap one(1, 1, lx24RGB);
  for (int st = 0; st < kLXBackgroundStyleCount; ++st) {
    v.SetBackgroundStyle(TLXBackgroundStyle(st));
    v.RenderView(one, nullptr, true, true);
    v.RenderView(tiny, nullptr, true, true);
    v.RefreshBackBuffer();
  }
}

TEST(ViewPaint, PaintBlockKeepsTheBackBufferAsItIs) {
  ShownView s(40, 40);
  TLumirexView& v = *s.view;
  v.SetBackground(0x00FF00);
  ShowImage(v, 10, 10, lxtest::kRed);
  v.RefreshBackBuffer();
  // Inside a paint block, a background change followed by GrabView leaves the buffer marked dirty
  // and still green. After EndPaintBlock returns 0, the next grab repaints with 0x0000FF, which is
  // red because red is the low byte.
  v.BeginPaintBlock();
  v.SetBackground(0x0000FF);
  v.GrabView();
  EXPECT_TRUE(v.BackBufferDirty());
  EXPECT_EQ(v.BackBuffer().GetPixelRGB(0, 0), lxtest::kGreen);
  EXPECT_EQ(v.EndPaintBlock(), 0);
  v.GrabView();
  EXPECT_FALSE(v.BackBufferDirty());
  EXPECT_EQ(v.BackBuffer().GetPixelRGB(0, 0), lxtest::kRed);
}

TEST(ViewPaint, VersionBannerSitsInTheBottomRightCorner) {
  ShownView s(300, 60);
  TLumirexView& v = *s.view;
  v.SetBackground(0x000000);
  // On a black background the banner's text is expected to reach the bottom-right pixel in white
  // and leave the top-left black.
  v.SetDrawVersion(true);
  const QImage img = v.GrabView();
  EXPECT_EQ(img.pixelColor(299, 59), QColor(Qt::white));
  EXPECT_EQ(img.pixelColor(0, 0), QColor(Qt::black));
  EXPECT_TRUE(TLumirexView::VersionBannerText().startsWith("Lumirex Version "));
  EXPECT_TRUE(TLumirexView::VersionBannerText().contains(" - "));
}

TEST(ViewPaint, DelayedFilterDrawsUnfilteredUntilTheTimerRunsOut) {
  ShownView s(64, 64);
  TLumirexView& v = *s.view;
  TLXBitmap& b = *v.ImageContainer();
  b.Allocate(64, 64, lx24RGB);
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 64; ++x) b.Pixels24(x, y) = ((x + y) & 1) ? lxtest::kWhite : lxtest::kBlack;
  // With the delay on, the first zoom away from 100% starts the animation timer, and the test
  // waits for it to stop. The next zoom change must draw unfiltered while the timer runs again,
  // and filtered once it stops.
  v.SetZoomFilter(rfFastLinear);
  v.SetDelayZoomFilter(true);
  v.Update();
  // Counts mid-grey pixels along row 20 of the visible image. The unfiltered checkerboard gives
  // only black and white, so 0 means unfiltered and more than 10 means smoothed.
  auto greys = [&v]() {
    v.RefreshBackBuffer();
    int n = 0;
    for (int x = 0; x < v.VisibleWidth(); ++x) {
      const TRGB p = v.BackBuffer().GetPixelRGB(x, 20);
      n += p.r > 20 && p.r < 235;
    }
    return n;
  };
  v.SetZoom(150);
  for (int i = 0; i < 300 && v.AnimationTimerActive(); ++i) QTest::qWait(10);
  v.SetZoom(160);
  EXPECT_EQ(greys(), 0);  // right after a zoom away from 100%: unfiltered
  EXPECT_TRUE(v.AnimationTimerActive());
  for (int i = 0; i < 300 && v.AnimationTimerActive(); ++i) QTest::qWait(10);
  EXPECT_GT(greys(), 10);  // four ticks later: filtered
  // A pressed mouse button suspends the filter until it is released.
  QTest::mousePress(v.viewport(), Qt::LeftButton, Qt::NoModifier, QPoint(5, 5));
  EXPECT_EQ(v.FilterInUse(), rfNone);
  v.Update();
  EXPECT_EQ(greys(), 0);
  QTest::mouseRelease(v.viewport(), Qt::LeftButton, Qt::NoModifier, QPoint(5, 5));
  EXPECT_EQ(v.FilterInUse(), rfFastLinear);
  EXPECT_GT(greys(), 10);
}

TEST(ViewPaint, InteractionHintBoxIsDrawnNearTheMouse) {
  ShownView s(200, 100);
  TLumirexView& v = *s.view;
  v.SetBackground(0x000000);
  // The hint is anchored at (-30, 20). The test expects the pixel at (9, 29) inside the box to
  // differ from black and (4, 24) outside it to stay black. Disabling hints or clearing the hint
  // removes the box.
  v.SetHint("12 x 34", "0000 x 0000", QPoint(-30, 20));
  QImage img = v.GrabView();
  EXPECT_NE(img.pixelColor(6 + 3, 26 + 3), QColor(Qt::black));  // x raised to 0, box at (6, 26)
  EXPECT_EQ(img.pixelColor(4, 24), QColor(Qt::black));
  v.SetEnableInteractionHints(false);
  img = v.GrabView();
  EXPECT_EQ(img.pixelColor(6 + 3, 26 + 3), QColor(Qt::black));
  v.SetEnableInteractionHints(true);
  v.ClearHint();
  img = v.GrabView();
  EXPECT_EQ(img.pixelColor(6 + 3, 26 + 3), QColor(Qt::black));
}
