// Rectangular selection by simulated mouse drags and programmatic calls.
#include <QMouseEvent>

#include "view_fixture.h"

using namespace lx;
using lxtest::ShownView;
using lxtest::ShowImage;

namespace {

// Builds one synchronous mouse event on the viewport: a move reports no changed button but the
// left button still held, a release reports the left button changed with none held, so the view
// sees a press, held moves and a release exactly as a real drag would.
void Send(TLumirexView& v, QEvent::Type type, QPoint p, Qt::KeyboardModifiers mods) {
  const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
  const Qt::MouseButtons buttons = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
  QMouseEvent e(type, QPointF(p), QPointF(v.viewport()->mapToGlobal(p)), button, buttons, mods);
  // sendEvent delivers at once, so the view's state is already updated when the caller reads it
  // back on the next line.
  QApplication::sendEvent(v.viewport(), &e);
}

// Press, a move to the midpoint, a move to the end, then release; the two moves let the view raise
// at least one changing notification before the final change.
void Drag(TLumirexView& v, QPoint from, QPoint to, Qt::KeyboardModifiers mods = Qt::NoModifier) {
  Send(v, QEvent::MouseButtonPress, from, mods);
  Send(v, QEvent::MouseMove, (from + to) / 2, mods);
  Send(v, QEvent::MouseMove, to, mods);
  Send(v, QEvent::MouseButtonRelease, to, mods);
}

void Click(TLumirexView& v, QPoint p) {
  Send(v, QEvent::MouseButtonPress, p, Qt::NoModifier);
  Send(v, QEvent::MouseButtonRelease, p, Qt::NoModifier);
}

// Visits every image pixel and adds the boolean result, so the count is the exact selected area in
// bitmap pixels, e.g. a 20 x 10 rectangle gives 200.
int CountSelected(TLumirexView& v) {
  int n = 0;
  for (int y = 0; y < v.ImageHeight(); ++y)
    for (int x = 0; x < v.ImageWidth(); ++x) n += v.IsPointInSelection(x, y);
  return n;
}

// A 200 x 200 view showing a 100 x 100 image at 100%, placed at (50, 50).
struct SelView : ShownView {
  // Counters the handlers bump: changes counts finished selection changes, changing counts the
  // in-progress notifications raised while dragging.
  int changes = 0, changing = 0;
  SelView() : ShownView(200, 200) {
    ShowImage(*view, 100, 100, lxtest::kRed);
    view->SetMouseInteract({miSelect});
    view->OnSelectionChange = [this](TLumirexView*) { ++changes; };
    view->OnSelectionChanging = [this](TLumirexView*) { ++changing; };
  }
};

}  // namespace

// At 100% with the image at (50, 50), client (60, 60)-(80, 70) maps to bitmap (10, 10)-(30, 20):
// 20 x 10 = 200 pixels.
TEST(ViewSelection, DragReplacesAddsAndSubtracts) {
  SelView s;
  TLumirexView& v = *s.view;
  ASSERT_EQ(v.ImageLeft(), 50);
  Drag(v, QPoint(60, 60), QPoint(80, 70));
  ASSERT_TRUE(v.Selected());
  EXPECT_EQ(v.SelectionPolygon()[0], QPoint(10, 10));
  EXPECT_EQ(v.SelectionPolygon()[2], QPoint(30, 20));
  EXPECT_EQ(CountSelected(v), 20 * 10);
  EXPECT_EQ(s.changes, 1);
  EXPECT_GE(s.changing, 3);
  // A new drag without modifiers replaces the selection.
  Drag(v, QPoint(100, 100), QPoint(110, 110));
  // Client (100, 100)-(110, 110) is bitmap (50, 50)-(60, 60), 100 pixels, and the earlier
  // rectangle is gone.
  EXPECT_EQ(CountSelected(v), 100);
  EXPECT_FALSE(v.IsPointInSelection(15, 15));
  // Shift adds, control subtracts.
  Drag(v, QPoint(60, 60), QPoint(70, 70), Qt::ShiftModifier);
  // Shift adds bitmap (10, 10)-(20, 20), disjoint from the 100 already selected, giving 200.
  EXPECT_EQ(CountSelected(v), 200);
  EXPECT_TRUE(v.IsPointInSelection(15, 15));
  // Control removes bitmap (5, 5)-(15, 15); only its overlap (10..15 by 10..15, 25 pixels) was
  // selected, so (12, 12) goes and (17, 17) stays.
  Drag(v, QPoint(55, 55), QPoint(65, 65), Qt::ControlModifier);
  EXPECT_FALSE(v.IsPointInSelection(12, 12));
  EXPECT_TRUE(v.IsPointInSelection(17, 17));
  EXPECT_EQ(CountSelected(v), 200 - 25);
  // The outline of the combined selection is traced from the mask.
  v.GrabView();
}

TEST(ViewSelection, AltMakesASquareAndDragsStayInsideTheImage) {
  SelView s;
  TLumirexView& v = *s.view;
  // A 30 x 10 drag with Alt becomes a 30 x 30 square from bitmap (10, 10), so its far corner is
  // (40, 40).
  Drag(v, QPoint(60, 60), QPoint(90, 70), Qt::AltModifier);
  EXPECT_EQ(v.SelectionPolygon()[2], QPoint(40, 40));
  // Started outside the image: the rectangle starts at the nearest edge and
  // never extends past the image.
  Drag(v, QPoint(10, 10), QPoint(195, 195));
  EXPECT_EQ(v.SelectionPolygon()[0], QPoint(0, 0));
  EXPECT_EQ(v.SelectionPolygon()[2], QPoint(100, 100));
  EXPECT_EQ(CountSelected(v), 100 * 100);
}

TEST(ViewSelection, ClickDeselectsUnlessDisabled) {
  SelView s;
  TLumirexView& v = *s.view;
  Drag(v, QPoint(60, 60), QPoint(80, 70));
  ASSERT_TRUE(v.Selected());
  TLXSelectionOptions o = v.SelectionOptions();
  v.SetSelectionOptions(o.Include(lxsoDisableOneClickDeselect));
  // Client (120, 120) is inside the image but outside the selection, so this is a plain click on
  // the image.
  Click(v, QPoint(120, 120));
  EXPECT_TRUE(v.Selected());
  v.SetSelectionOptions(o.Exclude(lxsoDisableOneClickDeselect));
  Click(v, QPoint(120, 120));
  EXPECT_FALSE(v.Selected());
  EXPECT_EQ(CountSelected(v), 0);
}

// Starts from bitmap (10, 10)-(30, 20); a press inside it moves the rectangle instead of starting
// a new one.
TEST(ViewSelection, DraggingInsideMovesAndGripsResize) {
  SelView s;
  TLumirexView& v = *s.view;
  Drag(v, QPoint(60, 60), QPoint(80, 70));
  Drag(v, QPoint(70, 65), QPoint(75, 75));  // inside: moved by (5, 10)
  EXPECT_EQ(v.SelectionPolygon()[0], QPoint(15, 20));
  EXPECT_EQ(v.SelectionPolygon()[2], QPoint(35, 30));
  // Client (85, 80) is bitmap (35, 30), the moved rectangle's bottom-right corner; dragging it by
  // (10, 5) resizes to (15, 20)-(45, 35), 30 x 15 pixels.
  Drag(v, QPoint(85, 80), QPoint(95, 85));  // bottom-right grip
  EXPECT_EQ(v.SelectionPolygon()[0], QPoint(15, 20));
  EXPECT_EQ(v.SelectionPolygon()[2], QPoint(45, 35));
  EXPECT_EQ(CountSelected(v), 30 * 15);
  // Moving is kept inside the image.
  Drag(v, QPoint(80, 80), QPoint(199, 199));
  EXPECT_EQ(v.SelectionPolygon()[2], QPoint(100, 100));
}

TEST(ViewSelection, SelectRectInClientOrBitmapCoordinates) {
  SelView s;
  TLumirexView& v = *s.view;
  // At 200% the 100 x 100 image fills the 200 x 200 view, so with scrolling at (0, 0) client
  // coordinates are twice the bitmap ones.
  v.SetZoom(200);
  v.SetScrollPosition(0, 0);
  v.SetSelectionBase(lxsbBitmap);
  v.SelectRect(30, 40, 10, 20);  // corners in any order
  EXPECT_EQ(v.SelectionPolygon()[0], QPoint(10, 20));
  EXPECT_EQ(v.SelectionPolygon()[2], QPoint(30, 40));
  EXPECT_EQ(s.changes, 1);
  // The fifth argument adds to the selection here: the earlier 20 x 20 rectangle plus this 5 x 5
  // one, which do not overlap, give 425 pixels.
  v.SelectRect(0, 0, 5, 5, 1);
  EXPECT_EQ(CountSelected(v), 400 + 25);
  v.SetSelectionBase(lxsbClientArea);
  v.SelectRect(0, 0, 20, 20);  // client (0, 0)-(20, 20) at 200% = bitmap (0, 0)-(10, 10)
  EXPECT_EQ(v.SelectionPolygon()[2], QPoint(10, 10));
  EXPECT_EQ(CountSelected(v), 100);
  // A rectangle far larger than the image is clamped to it instead of being rejected.
  v.SelectRect(-500, -500, 5000, 5000);
  EXPECT_EQ(CountSelected(v), 100 * 100);
  v.ClearSelection();
  EXPECT_FALSE(v.Selected());
  EXPECT_EQ(CountSelected(v), 0);
}

TEST(ViewSelection, TheOutlineIsAnimatedWhileASelectionIsShown) {
  SelView s;
  TLumirexView& v = *s.view;
  v.SelectRect(60, 60, 80, 80);
  EXPECT_TRUE(v.AnimationTimerActive());
  const int before = v.AnimationCounter();
  QTest::qWait(500);
  EXPECT_NE(v.AnimationCounter(), before);
  // The dashes use both selection colours.
  v.SetBackground(0x00FF00);
  const QImage img = v.GrabView();
  EXPECT_TRUE(img.pixelColor(60, 70) == QColor(Qt::black) || img.pixelColor(60, 70) == QColor(Qt::white));
  v.ClearSelection();
  EXPECT_FALSE(v.AnimationTimerActive());
}

TEST(ViewSelection, MaskFollowsTheImageSize) {
  SelView s;
  TLumirexView& v = *s.view;
  v.SelectRect(60, 60, 80, 80);
  // Reloading a different size resizes the mask; (15, 15) lay inside the rectangle before and is
  // still reported as selected afterwards.
  ShowImage(v, 300, 30, lxtest::kRed);
  EXPECT_EQ(v.SelectionMask().Width(), 300);
  EXPECT_EQ(v.SelectionMask().Height(), 30);
  EXPECT_TRUE(v.IsPointInSelection(15, 15));
  v.GrabView();
}

TEST(ViewSelection, DraggingPastTheEdgeScrollsAndKeepsScrolling) {
  ShownView s(100, 100);
  TLumirexView& v = *s.view;
  ShowImage(v, 400, 400, lxtest::kRed);
  v.SetMouseInteract({miSelect});
  Send(v, QEvent::MouseButtonPress, QPoint(40, 40), Qt::NoModifier);
  Send(v, QEvent::MouseMove, QPoint(60, 40), Qt::NoModifier);
  // Moving 20 pixels past the right edge of the client area while the button is held starts
  // auto-scrolling.
  Send(v, QEvent::MouseMove, QPoint(v.ClientWidth() + 20, 60), Qt::NoModifier);
  const int first = v.ScrollX();
  EXPECT_GT(first, 0);
  // No further events are sent during the wait, so any further scrolling comes from the view's own
  // timer.
  QTest::qWait(300);
  EXPECT_GT(v.ScrollX(), first);  // still outside: the view went on scrolling
  Send(v, QEvent::MouseButtonRelease, QPoint(v.ClientWidth() + 20, 60), Qt::NoModifier);
  const int after = v.ScrollX();
  // After the release the timer must be stopped: the scroll position no longer changes.
  QTest::qWait(150);
  EXPECT_EQ(v.ScrollX(), after);
  // The press point moved with the image: the rectangle starts where it was pressed.
  ASSERT_TRUE(v.Selected());
  // Scrolling was at 0 when the button went down at client x 40, so the start stays at bitmap x 40
  // although the image has moved under the pointer; the end follows the final scroll position.
  EXPECT_EQ(v.SelectionPolygon()[0].x(), 40);
  EXPECT_EQ(v.SelectionPolygon()[2].x(), v.ClientToBitmapX(v.ClientWidth() + 20));
}
