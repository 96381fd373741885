// Zoom, fit, scroll limits, scroll codes, the wheel and the coordinate maps.
#include <QWheelEvent>
#include <cmath>
#include <vector>

#include "view_fixture.h"

using namespace lx;
using lxtest::ShownView;
using lxtest::ShowImage;

namespace {

// Builds a wheel event carrying a vertical angle delta at a viewport point; 120 is one notch. It
// is sent synchronously to the viewport, so the zoom or scroll it causes can be checked as soon as
// Wheel returns.
void Wheel(TLumirexView& v, int delta, QPoint pos = QPoint(10, 10)) {
  QWheelEvent e(QPointF(pos), QPointF(v.viewport()->mapToGlobal(pos)), QPoint(), QPoint(0, delta), Qt::NoButton,
                Qt::NoModifier, Qt::NoScrollPhase, false);
  QApplication::sendEvent(v.viewport(), &e);
}

}  // namespace

// The zoom is the smaller of the two edge-reduced ratios, and here the height ratio wins, pinned
// at about 40.33%. That gives 400 x 0.4033 = 161 and 300 x 0.4033 = 121 pixels, centred at offsets
// (174 - 161) / 2 = 6 and (125 - 121) / 2 = 2.
TEST(ViewGeometry, CroppedAutoFitOf400x300In174x125IsLimitedByHeightAndCentred) {
  ShownView s(174, 125);
  TLumirexView& v = *s.view;
  v.SetBackgroundStyle(lxbsCropped);
  v.SetAutoFit(true);
  ShowImage(v, 400, 300, lxtest::kRed);
  const double e = kLXEdgeSize;
  EXPECT_NEAR(v.Zoom(), std::min((174 - 2 * e) / 4, (125 - 2 * e) / 3), 1e-9);
  EXPECT_NEAR(v.Zoom(), 40.333333, 1e-5);
  EXPECT_EQ(v.ZoomedWidth(), 161);
  EXPECT_EQ(v.ZoomedHeight(), 121);
  EXPECT_EQ(v.ImageLeft(), (174 - 161) / 2);
  EXPECT_EQ(v.ImageTop(), (125 - 121) / 2);
  EXPECT_FALSE(v.horizontalScrollBar()->isVisible());
}

// Each case gets a fresh 200 x 80 view. For fitting 50 x 40, the ratios are 200 / 50 = 4 and 80 /
// 40 = 2, so the zoom is 200%. For shrinking 400 x 100, the ratios are 200 / 400 = 0.5 and 80 /
// 100 = 0.8, so the zoom is 50%.
TEST(ViewGeometry, AutomaticZoomModes) {
  struct Case {
    bool fit, shrink, stretch;
    int w, h;
    double zoom;
  } cases[] = {
      {true, false, false, 50, 40, 200.0},    // AutoFit enlarges a small image (limited by 80 / 40)
      {false, true, false, 50, 40, 100.0},    // AutoShrink alone keeps a small image at 100%
      {false, false, true, 400, 100, 100.0},  // AutoStretch alone keeps a large image at 100%
      {false, true, false, 400, 100, 50.0},   // AutoShrink reduces a large one (200 / 400)
  };
  for (const Case& c : cases) {
    ShownView s(200, 80);
    TLumirexView& v = *s.view;
    v.SetAutoFit(c.fit);
    v.SetAutoShrink(c.shrink);
    v.SetAutoStretch(c.stretch);
    ShowImage(v, c.w, c.h, lxtest::kRed);
    EXPECT_DOUBLE_EQ(v.Zoom(), c.zoom) << c.fit << c.shrink << c.stretch << " " << c.w;
  }
  // AutoStretch leaving a large image at 100% shows the scroll bars.
  ShownView s(200, 80);
  // With AutoStretch alone, the 400 x 300 image stays at 100%. It then overflows the 200 x 80
  // client in both directions, so both bars must appear.
  s.view->SetAutoStretch(true);
  ShowImage(*s.view, 400, 300, lxtest::kRed);
  EXPECT_TRUE(s.view->horizontalScrollBar()->isVisible());
  EXPECT_TRUE(s.view->verticalScrollBar()->isVisible());
}

// A true fit would be 60 / 100000, which is 0.06%. The expected result is the 1% floor.
TEST(ViewGeometry, AutomaticZoomNeverGoesBelowOnePercent) {
  ShownView s(60, 60);
  s.view->SetAutoFit(true);
  ShowImage(*s.view, 100000, 4, lxtest::kRed);
  EXPECT_DOUBLE_EQ(s.view->Zoom(), 1.0);
}

// A new view holds a 1 x 1 container and reports itself empty. AutoFit does not enlarge it, so the
// zoom stays at 100%.
TEST(ViewGeometry, FreshViewIsEmptyAndShowsOnlyTheBackground) {
  ShownView s(80, 60);
  TLumirexView& v = *s.view;
  EXPECT_EQ(v.ImageContainer()->Width(), 1);
  EXPECT_TRUE(v.IsEmpty());
  v.SetBackground(0x00FF00);  // green
  v.SetAutoFit(true);
  v.Update();
  EXPECT_DOUBLE_EQ(v.Zoom(), 100.0);
  v.ImageContainer()->Pixels24(0, 0) = lxtest::kRed;
  v.ImageContainer()->Pixels24(0, 0) = lxtest::kRed;
  v.Update();
  // The single pixel sits in the centre; every corner shows the background.
  for (QPoint p : {QPoint(0, 0), QPoint(79, 0), QPoint(0, 59), QPoint(79, 59)})
    EXPECT_EQ(lxtest::BackPixel(v, p.x(), p.y()), lxtest::kGreen);
  // Clearing fills the picture with the background colour (red in the low byte).
  v.SetBackground(0x0000FF);
  v.ClearImage();
  EXPECT_EQ(v.ImageContainer()->Pixels24(0, 0), lxtest::kRed);
}

TEST(ViewGeometry, TenPixelsBeyondTheClientScrollToTheEdgeElevenOneFurther) {
  // Each pair is the image's extra width beyond the 200-pixel client and the expected scroll
  // maximum. 10 extra gives 10, but 11 extra gives 12. An equal width gives 0 and no horizontal
  // bar. The 40 rows fit in 100, so vertical scrolling stays at 0.
  for (auto [extra, expectMax] : std::vector<std::pair<int, int>>{{10, 10}, {11, 12}, {0, 0}}) {
    ShownView s(200, 100);
    TLumirexView& v = *s.view;
    ShowImage(v, 200 + extra, 40, lxtest::kRed);
    EXPECT_EQ(v.MaxScrollX(), expectMax) << extra;
    v.SetScrollPosition(100000, 100000);
    EXPECT_EQ(v.ScrollX(), expectMax) << extra;
    EXPECT_EQ(v.ScrollY(), 0);
    EXPECT_EQ(v.horizontalScrollBar()->isVisible(), expectMax >= 1) << extra;
  }
}

// The 100000-row image needs more positions than the bar's 0..65535 range. Positions are therefore
// mapped through scale = (client + max) / 65536 pixels per thumb unit. Page step and bar value are
// pixel amounts divided by that scale.
TEST(ViewGeometry, ScrollCodesAndThumbMapping) {
  ShownView s(200, 100);
  TLumirexView& v = *s.view;
  ShowImage(v, 150, 100000, lxtest::kRed);
  const int client = v.ClientHeight();
  const int max = v.MaxScrollY();
  ASSERT_GT(max, 65536);  // one thumb unit covers more than one pixel
  EXPECT_EQ(v.verticalScrollBar()->maximum(), 65535);
  const double scale = double(client + max) / 65536.0;
  EXPECT_EQ(v.verticalScrollBar()->pageStep(), int(client / scale));

  // At 100% a line step moves one pixel and a page step moves one client height. That is why the
  // two steps sum to 1 + client.
  v.DoScrollCode(true, lxscLineDown);
  EXPECT_EQ(v.ScrollY(), 1);
  v.DoScrollCode(true, lxscPageDown);
  EXPECT_EQ(v.ScrollY(), 1 + client);
  v.DoScrollCode(true, lxscPageUp);
  v.DoScrollCode(true, lxscLineUp);
  EXPECT_EQ(v.ScrollY(), 0);
  v.DoScrollCode(true, lxscBottom);
  EXPECT_EQ(v.ScrollY(), max);
  EXPECT_EQ(v.verticalScrollBar()->value(), int(max / scale));
  v.DoScrollCode(true, lxscTop);
  EXPECT_EQ(v.ScrollY(), 0);
  // ThumbTrack moves the view only while Tracking is on. With Tracking off, the position waits for
  // ThumbPosition, and EndScroll leaves it unchanged.
  v.DoScrollCode(true, lxscThumbTrack, 1000);
  EXPECT_EQ(v.ScrollY(), int(std::nearbyint(1000 * scale)));
  v.VScrollBarParams().Tracking = false;
  v.DoScrollCode(true, lxscThumbTrack, 2000);
  EXPECT_EQ(v.ScrollY(), int(std::nearbyint(1000 * scale)));
  v.DoScrollCode(true, lxscThumbPosition, 2000);
  EXPECT_EQ(v.ScrollY(), int(std::nearbyint(2000 * scale)));
  v.DoScrollCode(true, lxscEndScroll);
  EXPECT_EQ(v.ScrollY(), int(std::nearbyint(2000 * scale)));
  // Axis parameters: steps of n units, a unit being trunc(zoom / 100) pixels.
  v.SetZoom(300);
  v.SetScrollPosition(0, 0);
  v.VScrollBarParams().LineStep = 5;
  v.VScrollBarParams().PageStep = 7;
  v.DoScrollCode(true, lxscLineDown);
  EXPECT_EQ(v.ScrollY(), 15);
  v.DoScrollCode(true, lxscPageDown);
  EXPECT_EQ(v.ScrollY(), 36);
}

// Out-of-range positions, including the int32 extremes, are clamped into 0..max instead of being
// refused. The 300 x 300 image at 100% in a 100-pixel client leaves a positive horizontal maximum.
TEST(ViewGeometry, ScrollPositionsAreClampedNeverRejected) {
  ShownView s(100, 100);
  TLumirexView& v = *s.view;
  ShowImage(v, 300, 300, lxtest::kRed);
  v.SetScrollPosition(-50, -7);
  EXPECT_EQ(v.ScrollX(), 0);
  EXPECT_EQ(v.ScrollY(), 0);
  v.SetScrollPosition(INT32_MAX, INT32_MIN);
  EXPECT_EQ(v.ScrollX(), v.MaxScrollX());
  EXPECT_EQ(v.ScrollY(), 0);
  EXPECT_GT(v.MaxScrollX(), 0);
  // Rendering at the far edge stays inside the image and the buffer.
  v.RefreshBackBuffer();
  // After rendering at the far edge, the source rectangle must end inside the image's 300 columns.
  const QRect src = v.VisibleSourceRect();
  EXPECT_LE(src.x() + src.width(), 300);
}

// A notch away from the user (positive delta) zooms out by 8%, so 100 becomes 92. A notch towards
// the user zooms in, so 100 becomes 108.
TEST(ViewGeometry, WheelNotchZoomsByEightPercent) {
  ShownView s(200, 200);
  TLumirexView& v = *s.view;
  ShowImage(v, 100, 100, lxtest::kRed);
  Wheel(v, 120);  // away from the user
  EXPECT_DOUBLE_EQ(v.Zoom(), 92.0);
  v.SetZoom(100);
  Wheel(v, -120);
  EXPECT_DOUBLE_EQ(v.Zoom(), 108.0);
  // At least one percentage point per notch.
  v.SetZoom(5);
  // 8% of 5 is only 0.4 points. The one-point minimum applies instead, so 5 becomes 4.
  Wheel(v, 120);
  EXPECT_DOUBLE_EQ(v.Zoom(), 4.0);
  // Zoom-in/out handlers may change the value.
  v.OnZoomIn = [](TLumirexView*, double& z) { z = 250; };
  Wheel(v, -120);
  EXPECT_DOUBLE_EQ(v.Zoom(), 250.0);
  // With inversion, a notch towards the user zooms out. With absolute variation the step is 8
  // points rather than 8%, so 250 becomes 242.
  v.MouseWheelParams().InvertDirection = true;
  v.MouseWheelParams().Variation = lxmwAbsolute;
  v.OnZoomIn = nullptr;
  Wheel(v, -120);  // inverted: towards the user zooms out
  EXPECT_DOUBLE_EQ(v.Zoom(), 242.0);
  // Vertical scrolling by a percentage of the client height.
  v.MouseWheelParams() = TLXMouseWheelParams{};
  v.MouseWheelParams().Action = lxmwVScroll;
  v.SetZoom(400);
  v.SetScrollPosition(0, 0);
  Wheel(v, -120);
  EXPECT_EQ(v.ScrollY(), int(std::nearbyint(v.ClientHeight() * 8 / 100.0)));
}

// Setting the zoom it already has should fire OnViewChanging once with kind 2 and
// OnFinishSmoothTask once. It should not fire OnViewChange, and the scroll position should stay
// put.
TEST(ViewGeometry, ZoomingToTheSameValueChangesNothing) {
  ShownView s(100, 100);
  TLumirexView& v = *s.view;
  ShowImage(v, 300, 300, lxtest::kRed);
  v.SetZoom(150);
  v.SetScrollPosition(40, 30);
  int finish = 0, changing = 0, changed = 0;
  v.OnFinishSmoothTask = [&](TLumirexView*) { ++finish; };
  v.OnViewChanging = [&](TLumirexView*, int kind, double) { ++changing; EXPECT_EQ(kind, 2); };
  v.OnViewChange = [&](TLumirexView*, int) { ++changed; };
  v.SetZoom(150);
  EXPECT_EQ(finish, 1);
  EXPECT_EQ(changing, 1);
  EXPECT_EQ(changed, 0);
  EXPECT_EQ(v.ScrollX(), 40);
  EXPECT_EQ(v.ScrollY(), 30);
  // Zero and negative zooms are ignored.
  v.SetZoom(0);
  v.SetZoom(-20);
  v.SetZoomHorizontal(-1);
  EXPECT_DOUBLE_EQ(v.Zoom(), 150.0);
  EXPECT_EQ(changed, 0);
}

// SetZoom keeps the bitmap point under the client centre within one pixel. ZoomAt does the same
// for the point under the given client coordinate.
TEST(ViewGeometry, ZoomKeepsTheCentreAndZoomAtKeepsThePoint) {
  ShownView s(100, 100);
  TLumirexView& v = *s.view;
  ShowImage(v, 400, 400, lxtest::kRed);
  v.SetScrollPosition(100, 100);
  const int cx = v.ClientWidth() / 2, cy = v.ClientHeight() / 2;
  const int bx = v.ClientToBitmapX(cx), by = v.ClientToBitmapY(cy);
  v.SetZoom(200);
  EXPECT_NEAR(v.ClientToBitmapX(cx), bx, 1);
  EXPECT_NEAR(v.ClientToBitmapY(cy), by, 1);
  const int px = v.ClientToBitmapX(20), py = v.ClientToBitmapY(70);
  v.ZoomAt(20, 70, 400);
  EXPECT_NEAR(v.ClientToBitmapX(20), px, 1);
  EXPECT_NEAR(v.ClientToBitmapY(70), py, 1);
}

// The zooms include fractional factors. At each one, every visible client column must map into the
// bitmap, and BitmapToClientX must return the first client column that shows that bitmap column.
// So the two maps agree on pixel boundaries.
TEST(ViewGeometry, CoordinateMapsRoundTrip) {
  for (double zoom : {25.0, 100.0, 37.5, 300.0}) {
    ShownView s(120, 90);
    TLumirexView& v = *s.view;
    ShowImage(v, 333, 211, lxtest::kRed);
    v.SetZoom(zoom);
    v.SetScrollPosition(7, 5);
    v.RefreshBackBuffer();
    for (int x = v.ImageLeft(); x < v.ImageLeft() + v.VisibleWidth(); ++x) {
      const int b = v.ClientToBitmapX(x);
      ASSERT_GE(b, 0);
      ASSERT_LT(b, 333);
      // The first client column showing bitmap column b maps back to it.
      const int c = v.BitmapToClientX(b);
      EXPECT_LE(c, x) << zoom;
      EXPECT_EQ(v.ClientToBitmapX(c), b) << zoom;
    }
  }
}

// The plain border takes one pixel per side, leaving a 198 x 98 client, so 400 x 100 fits at 198 /
// 400 = 49.5%. For 20 x 10, FitToClient(false) does not enlarge past 100%. FitToClient(true) gives
// min(990, 980) = 980%.
TEST(ViewGeometry, FitToClientUsesTheBorderAndHidesTheBars) {
  ShownView s(200, 100, true);
  TLumirexView& v = *s.view;
  ShowImage(v, 400, 100, lxtest::kRed);
  EXPECT_TRUE(v.horizontalScrollBar()->isVisible());
  v.FitToClient(true);
  EXPECT_DOUBLE_EQ(v.Zoom(), (200 - 2.0) / 4.0);  // single plain border: 1 pixel each side
  EXPECT_FALSE(v.horizontalScrollBar()->isVisible());
  v.SetZoom(100);
  ShowImage(v, 20, 10, lxtest::kRed);
  v.FitToClient(false);  // no enlarging
  EXPECT_DOUBLE_EQ(v.Zoom(), 100.0);
  v.FitToClient(true);
  EXPECT_DOUBLE_EQ(v.Zoom(), std::min(198 / 0.2, 98 / 0.1));
}

// Smooth scrolling runs on a timer. The test waits up to 400 x 10 ms for it to end, expects
// OnFinishSmoothTask to report the end, and expects the position to land within a pixel of the
// target.
TEST(ViewGeometry, SmoothScrollReachesTheTargetAndReportsTheEnd) {
  ShownView s(100, 100);
  TLumirexView& v = *s.view;
  ShowImage(v, 1000, 1000, lxtest::kRed);
  bool finished = false;
  v.OnFinishSmoothTask = [&](TLumirexView*) { finished = true; };
  v.SetSmoothScrollDivisor(2);
  v.SmoothScrollTo(300, 200);
  EXPECT_TRUE(v.SmoothScrolling());
  for (int i = 0; i < 400 && v.SmoothScrolling(); ++i) QTest::qWait(10);
  EXPECT_TRUE(finished);
  EXPECT_NEAR(v.ScrollX(), 300, 1);
  EXPECT_NEAR(v.ScrollY(), 200, 1);
}
