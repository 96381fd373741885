// TLumirexView rectangular selection: mouse drags with miSelect, SelectRect,
// ClearSelection, the selection mask and the animated dashed outline.
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QTimer>
#include <algorithm>

#include "view/lumirex_view.h"

namespace lx {

namespace {

// Sets or clears the bits [x1, x2) of row y of a one-bit mask.
void MaskRun(TLXMask& m, int y, int x1, int x2, bool on) {
  // An empty or reversed run changes nothing.
  if (x1 >= x2) return;
  if (on) {
    m.SetPixel(x1, y, 255);  // keeps the mask's bounds up to date
    m.SetPixel(x2 - 1, y, 255);
  }
  uint8_t* row = m.Scanline(y);
  for (int x = x1; x < x2; ++x) {
    // Whole bytes are written at once when x sits on a byte boundary and eight bits remain in the
    // run; x += 7 plus the loop's ++x moves on by eight. For [3, 20), bits 3 to 7 are set one at a
    // time, byte 1 (x 8 to 15) at once, and 16 to 19 singly again because 16 + 8 > 20. Bits are
    // most significant first: x & 7 == 0 is 0x80.
    if ((x & 7) == 0 && x + 8 <= x2) {
      row[x >> 3] = on ? 0xFF : 0x00;
      x += 7;
      continue;
    }
    if (on)
      row[x >> 3] |= uint8_t(0x80 >> (x & 7));
    else
      row[x >> 3] &= uint8_t(~(0x80 >> (x & 7)));
  }
}

}  // namespace

QRect TLumirexView::ImageScreenRect() const {
  // The whole zoomed image in client coordinates (it may reach past the client area).
  return QRect(imageLeft_ - scrollX_, imageTop_ - scrollY_, zoomedWidth_, zoomedHeight_);
}

// An empty polygon means nothing is selected, whatever bits the mask still holds; points outside
// the mask are never inside.
bool TLumirexView::IsPointInSelection(int bx, int by) const {
  if (selPolygon_.empty() || bx < 0 || by < 0 || bx >= selMask_.Width() || by >= selMask_.Height()) return false;
  return selMask_.GetPixel(bx, by) != 0;
}

// Keeps the overlapping top-left part of a live selection when the bitmap size changes; without a
// selection, or with no previous mask, the mask is simply allocated at the new size.
void TLumirexView::ResizeSelectionMask() {
  const int w = bitmap_ ? bitmap_->Width() : 0, h = bitmap_ ? bitmap_->Height() : 0;
  if (selMask_.Width() == w && selMask_.Height() == h) return;
  if (selPolygon_.empty() || selMask_.Width() == 0) {
    selMask_.Allocate(w, h, 1);
    return;
  }
  TLXMask old = selMask_;
  selMask_.Allocate(w, h, 1);
  const int cw = std::min(w, old.Width()), ch = std::min(h, old.Height());
  for (int y = 0; y < ch; ++y)
    for (int x = 0; x < cw; ++x)
      if (old.GetPixel(x, y)) selMask_.SetPixel(x, y, 255);
}

// Corners are ordered, then clamped so the rectangle is half-open [x1, x2) x [y1, y2) inside the
// bitmap. With a 100-pixel width, (120, -5, 30, 40) becomes x 30 to 100, y 0 to 40. The polygon is
// stored top-left, top-right, bottom-right, bottom-left; other code reads entries 0 and 2 as the
// opposite corners.
void TLumirexView::SetSelectionRect(int x1, int y1, int x2, int y2, bool fromClient) {
  if (!bitmap_ || bitmap_->Width() <= 0 || bitmap_->Height() <= 0) return;
  if (fromClient) {
    x1 = ClientToBitmapX(x1);
    y1 = ClientToBitmapY(y1);
    x2 = ClientToBitmapX(x2);
    y2 = ClientToBitmapY(y2);
  }
  if (x1 > x2) std::swap(x1, x2);
  if (y1 > y2) std::swap(y1, y2);
  const int w = bitmap_->Width(), h = bitmap_->Height();
  x1 = std::clamp(x1, 0, w - 1);
  y1 = std::clamp(y1, 0, h - 1);
  x2 = std::clamp(x2, 0, w);
  y2 = std::clamp(y2, 0, h);
  selPolygon_ = {QPoint(x1, y1), QPoint(x2, y1), QPoint(x2, y2), QPoint(x1, y2)};
}

// op 0 replaces the selection (the mask is reallocated before painting), op 1 adds the rectangle
// and op 2 clears its bits. Any op other than 0 marks the selection as composite, which switches
// the outline to mask tracing.
void TLumirexView::EndSelection(int op) {
  if (selMask_.Width() != (bitmap_ ? bitmap_->Width() : 0) || selMask_.Height() != (bitmap_ ? bitmap_->Height() : 0))
    selMask_.Allocate(bitmap_ ? bitmap_->Width() : 0, bitmap_ ? bitmap_->Height() : 0, 1);
  if (op == 0) selMask_.Allocate(selMask_.Width(), selMask_.Height(), 1);
  if (selPolygon_.size() == 4) {
    const int x1 = selPolygon_[0].x(), y1 = selPolygon_[0].y(), x2 = selPolygon_[2].x(), y2 = selPolygon_[2].y();
    for (int y = std::max(y1, 0); y < std::min(y2, selMask_.Height()); ++y)
      MaskRun(selMask_, y, std::max(x1, 0), std::min(x2, selMask_.Width()), op != 2);
  }
  selComposite_ = op != 0;
  // A subtraction may leave nothing selected.
  bool any = false;
  for (int y = 0; y < selMask_.Height() && !any; ++y) {
    const uint8_t* row = selMask_.Scanline(y);
    for (int64_t i = 0; i < selMask_.RowLen() && !any; ++i) any = row[i] != 0;
  }
  // The polygon doubles as the "has a selection" flag, so an all-clear mask must empty it.
  if (!any) selPolygon_.clear();
}

// Order matters: listeners hear of the change before the rectangle is set, the rectangle is read
// in client coordinates only when the selection base is the client area, and the mask is composed
// before repainting and before the change event.
void TLumirexView::SelectRect(int x1, int y1, int x2, int y2, int op) {
  if (OnBeforeSelectionChange) OnBeforeSelectionChange(this);
  if (op == 0) selComposite_ = false;
  SetSelectionRect(x1, y1, x2, y2, selectionBase_ == lxsbClientArea);
  EndSelection(op);
  Update(3);
  UpdateAnimationTimer();
  if (OnSelectionChange) OnSelectionChange(this);
}

void TLumirexView::ClearSelection() {
  const bool had = !selPolygon_.empty();
  selPolygon_.clear();
  selComposite_ = false;
  selMask_.Allocate(selMask_.Width(), selMask_.Height(), 1);
  if (paintLockCount_ == 0) viewport()->update();
  Update(3);
  UpdateAnimationTimer();
  // The change event fires only if there was a selection to clear.
  if (had && OnSelectionChange) OnSelectionChange(this);
}

// --- Mouse -------------------------------------------------------------------

int TLumirexView::GripAt(QPoint p) const {
  // Grips are numbered clockwise from the top-left corner: 0 corner, 1 top middle, 2 top-right, 3
  // right middle, 4 bottom-right, 5 bottom middle, 6 bottom-left, 7 left middle. DragTo relies on
  // this numbering. A grip is hit within 3 pixels each way.
  if (selPolygon_.size() != 4) return -1;
  const QRect r(QPoint(BitmapToClientX(selPolygon_[0].x()), BitmapToClientY(selPolygon_[0].y())),
                QPoint(BitmapToClientX(selPolygon_[2].x()), BitmapToClientY(selPolygon_[2].y())));
  const QPoint g[8] = {r.topLeft(),    QPoint(r.center().x(), r.top()),    r.topRight(),
                       QPoint(r.right(), r.center().y()), r.bottomRight(), QPoint(r.center().x(), r.bottom()),
                       r.bottomLeft(), QPoint(r.left(), r.center().y())};
  for (int i = 0; i < 8; ++i)
    if (std::abs(p.x() - g[i].x()) <= 3 && std::abs(p.y() - g[i].y()) <= 3) return i;
  return -1;
}

void TLumirexView::mousePressEvent(QMouseEvent* e) {
  StopSmoothScroll();
  if (e->button() != Qt::LeftButton || mouseDown_) return;
  if (window()->isVisible()) setFocus();
  mouseDown_ = true;
  mouseMoved_ = false;
  if (delayZoomFilter_) filterInUse_ = rfNone;
  if (!mouseInteract_.Has(miSelect)) return;
  const QRect img = ImageScreenRect();
  const QPoint pos = e->position().toPoint();
  // The press point is clamped to the zoomed image on screen, one pixel past its right and bottom
  // edges included, so a drag begun outside the image starts at its border.
  pressPoint_ = QPoint(std::clamp(pos.x(), img.left(), img.left() + img.width()),
                       std::clamp(pos.y(), img.top(), img.top() + img.height()));
  lastMouse_ = pos;
  // The scroll position at the press lets DragTo keep the press point over the same bitmap pixel
  // while the view scrolls.
  pressScrollX_ = scrollX_;
  pressScrollY_ = scrollY_;
  // dragMode_: 0 none yet, 1 new rectangle, 2 resizing by a grip, 3 moving the whole rectangle, -1
  // a press that must do nothing. A grip wins over a move, and a composite selection cannot be
  // moved.
  dragMode_ = 0;
  if (!selPolygon_.empty() && selPolygon_.size() == 4) {
    const int grip = selectionOptions_.Has(lxsoSizeable) ? GripAt(pos) : -1;
    if (grip >= 0) {
      dragMode_ = 2;
      dragGrip_ = grip;
    } else if (selectionOptions_.Has(lxsoMoveable) && IsPointInSelection(ClientToBitmapX(pos.x()), ClientToBitmapY(pos.y())) &&
               !selComposite_) {
      dragMode_ = 3;
    }
    dragStartPolygon_ = selPolygon_;
  }
  if (dragMode_ == 0) {
    if (selectionOptions_.Has(lxsoDisableNewSelection) && !selPolygon_.empty()) {
      // A negative mode makes the release skip selection handling entirely.
      dragMode_ = -1;
      return;
    }
    dragMode_ = 1;
    selOp_ = 0;
    if (OnSelectionChanging) OnSelectionChanging(this);
  }
  selecting_ = true;
}

void TLumirexView::mouseMoveEvent(QMouseEvent* e) {
  if (!mouseDown_ || !selecting_) return;
  const QPoint pos = e->position().toPoint();
  // mouseMoved_ stays set once true, so a press released without movement is treated as a click
  // (deselect) rather than a drag.
  if (pos != lastMouse_) mouseMoved_ = true;
  lastMouse_ = pos;
  lastMods_ = e->modifiers();
  if (!mouseMoved_) return;
  DragTo(pos, e->modifiers());
}

void TLumirexView::DragTo(QPoint pos, Qt::KeyboardModifiers mods) {
  // Only new rectangles, and resizes that allow scrolling, scroll the view at the edge. The 50 ms
  // timer replays DragTo with the last position so scrolling continues without mouse events, and
  // it stops once a step no longer scrolls or the button is up.
  if (dragMode_ == 1 || (dragMode_ == 2 && selectionOptions_.Has(lxsoCanScroll))) {
    // Outside the visible image the view scrolls, and keeps scrolling while
    // the mouse stays there and the position still changes.
    const int sx = scrollX_, sy = scrollY_;
    DragAutoScroll(pos);
    if (scrollX_ != sx || scrollY_ != sy) {
      if (!dragTimer_) {
        dragTimer_ = new QTimer(this);
        dragTimer_->setInterval(50);
        connect(dragTimer_, &QTimer::timeout, this, [this]() {
          if (mouseDown_ && selecting_) DragTo(lastMouse_, lastMods_); else dragTimer_->stop();
        });
      }
      if (!dragTimer_->isActive()) dragTimer_->start();
    } else if (dragTimer_) {
      dragTimer_->stop();
    }
  }
  const QRect img = ImageScreenRect();
  auto clampPt = [&img](QPoint p) {
    return QPoint(std::clamp(p.x(), img.left(), img.left() + img.width()),
                  std::clamp(p.y(), img.top(), img.top() + img.height()));
  };
  const QPoint cur = clampPt(pos);
  if (dragMode_ == 1) {
    // The press point moves with the image while the view scrolls.
    const QPoint press = clampPt(pressPoint_ - QPoint(scrollX_ - pressScrollX_, scrollY_ - pressScrollY_));
    int x1 = ClientToBitmapX(press.x()), y1 = ClientToBitmapY(press.y());
    int x2 = ClientToBitmapX(cur.x()), y2 = ClientToBitmapY(cur.y());
    // Shift adds, Control subtracts, otherwise the selection is replaced; Shift wins when both are
    // held. Alt forces a square in bitmap pixels; a negative width gives a negative height, which
    // SetSelectionRect swaps back.
    selOp_ = (mods & Qt::ShiftModifier) ? 1 : (mods & Qt::ControlModifier) ? 2 : 0;
    if (mods & Qt::AltModifier) y2 = y1 + (x2 - x1);
    SetSelectionRect(x1, y1, x2, y2, false);
  } else if (dragMode_ == 2 || dragMode_ == 3) {
    // The drag offset in bitmap pixels, measured from the press point, applies to the rectangle as
    // it was at the press, not to the current one, so repeated moves do not accumulate.
    const int dx = ClientToBitmapX(cur.x()) - ClientToBitmapX(clampPt(pressPoint_).x());
    const int dy = ClientToBitmapY(cur.y()) - ClientToBitmapY(clampPt(pressPoint_).y());
    int x1 = dragStartPolygon_[0].x(), y1 = dragStartPolygon_[0].y();
    int x2 = dragStartPolygon_[2].x(), y2 = dragStartPolygon_[2].y();
    if (dragMode_ == 3) {
      // Moved whole, kept inside the image.
      const int w = x2 - x1, h = y2 - y1;
      // The size is kept and the origin clamped: with a 100-pixel image and a 40-pixel rectangle,
      // x1 stays within 0 to 60.
      x1 = std::clamp(x1 + dx, 0, std::max(imageWidth_ - w, 0));
      y1 = std::clamp(y1 + dy, 0, std::max(imageHeight_ - h, 0));
      x2 = x1 + w;
      y2 = y1 + h;
    } else {
      const int g = dragGrip_;
      // Each grip moves only the edges it touches, following GripAt's numbering; SetSelectionRect
      // reorders the corners if an edge is dragged past its opposite.
      if (g == 0 || g == 6 || g == 7) x1 += dx;
      if (g == 2 || g == 3 || g == 4) x2 += dx;
      if (g == 0 || g == 1 || g == 2) y1 += dy;
      if (g == 4 || g == 5 || g == 6) y2 += dy;
    }
    SetSelectionRect(x1, y1, x2, y2, false);
  }
  if (OnSelectionChanging) OnSelectionChanging(this);
  viewport()->update();
}

// The distance past the visible image area becomes the scroll step: a mouse 12 pixels right of the
// area scrolls 12 pixels right. The source rectangle and coordinate maps are rebuilt at once so
// the following client-to-bitmap conversions use the new scroll position.
void TLumirexView::DragAutoScroll(QPoint& mouse) {
  const QRect vis(imageLeft_, imageTop_, visibleWidth_, visibleHeight_);
  int dx = 0, dy = 0;
  if (mouse.x() < vis.left()) dx = mouse.x() - vis.left();
  if (mouse.x() > vis.right()) dx = mouse.x() - vis.right();
  if (mouse.y() < vis.top()) dy = mouse.y() - vis.top();
  if (mouse.y() > vis.bottom()) dy = mouse.y() - vis.bottom();
  if (dx == 0 && dy == 0) return;
  SetScrollPosition(scrollX_ + dx, scrollY_ + dy);
  ComputeSourceRect();
  BuildCoordinateMaps();
}

void TLumirexView::mouseReleaseEvent(QMouseEvent* e) {
  if (e->button() != Qt::LeftButton || !mouseDown_) return;
  mouseDown_ = false;
  if (dragTimer_) dragTimer_->stop();
  const bool wasSelecting = selecting_;
  selecting_ = false;
  ClearHint();
  if (wasSelecting && dragMode_ > 0) {
    if (mouseMoved_) {
      // Moves and resizes replace the selection with the new rectangle, so they also end any
      // composite state.
      const int op = dragMode_ == 1 ? selOp_ : 0;
      if (dragMode_ != 1) selComposite_ = false;
      EndSelection(op);
      Update(3);
      if (OnSelectionChange) OnSelectionChange(this);
    } else if (!selPolygon_.empty() && !selectionOptions_.Has(lxsoDisableOneClickDeselect)) {
      ClearSelection();
    }
    UpdateAnimationTimer();
  }
  dragMode_ = 0;
  // A filter held off during the drag (set to none at the press) is restored and the view redrawn
  // with it.
  if (delayZoomFilter_ && filterInUse_ != zoomFilter_) {
    filterInUse_ = zoomFilter_;
    Update();
  }
}

void TLumirexView::keyPressEvent(QKeyEvent* e) {
  StopSmoothScroll();
  TLXView::keyPressEvent(e);
}

bool TLumirexView::viewportEvent(QEvent* e) {
  // Wheel events are the view's own (the base would scroll the bars).
  if (e->type() == QEvent::Wheel) {
    // Wheel events are handled here and reported as consumed, so the base class never sees them.
    wheelEvent(static_cast<QWheelEvent*>(e));
    return true;
  }
  return TLXView::viewportEvent(e);
}

// --- Outline -------------------------------------------------------------------

void TLumirexView::DrawSelectionOutline(QPainter& p) {
  if (selPolygon_.empty()) return;
  const QColor c1 = SelColor1, c2 = SelColor2;
  // Mask tracing is used only when no drag is in progress; while dragging, the rectangle outline
  // is drawn instead.
  if (selComposite_ && !mouseDown_) {
    // Several rectangles: trace the mask's border on screen.
    if (outlineCountdown_ > 0) return;
    QElapsedTimer clock;
    clock.start();
    const int x0 = std::max(imageLeft_, 0), y0 = std::max(imageTop_, 0);
    const int x1 = std::min(imageLeft_ + dstWidth_, ClientWidth()), y1 = std::min(imageTop_ + dstHeight_, ClientHeight());
    if (x1 <= x0 || y1 <= y0) return;
    QImage marks(x1 - x0, y1 - y0, QImage::Format_ARGB32);
    marks.fill(Qt::transparent);
    // bxs caches the bitmap column of each client column from x0 - 1 to x1, shifted by one, so the
    // left and right neighbours of column x are bxs[x - x0] and bxs[x - x0 + 2].
    std::vector<int> bxs(size_t(x1 - x0 + 2));
    for (int x = x0 - 1; x <= x1; ++x) bxs[size_t(x - x0 + 1)] = ClientToBitmapX(x);
    auto in = [this](int bx, int by) { return IsPointInSelection(bx, by); };
    for (int y = y0; y < y1; ++y) {
      const int by = ClientToBitmapY(y), byU = ClientToBitmapY(y - 1), byD = ClientToBitmapY(y + 1);
      QRgb* out = reinterpret_cast<QRgb*>(marks.scanLine(y - y0));
      for (int x = x0; x < x1; ++x) {
        const int bx = bxs[size_t(x - x0 + 1)];
        if (!in(bx, by)) continue;
        // A selected pixel is an edge if a neighbouring screen pixel maps to an unselected bitmap
        // pixel, or if it lies on the border of the drawn area.
        const bool edge = !in(bxs[size_t(x - x0)], by) || !in(bxs[size_t(x - x0 + 2)], by) || !in(bx, byU) ||
                          !in(bx, byD) || x == x0 || y == y0 || x == x1 - 1 || y == y1 - 1;
        // Diagonal stripes repeat every 7 pixels, 4 in the first colour and 3 in the second;
        // advancing animCounter_ makes them march.
        if (edge) out[x - x0] = ((x + y + animCounter_) % 7 < 4 ? c1 : c2).rgba();
      }
    }
    p.drawImage(x0, y0, marks);
    // Tracing may take at most a fifth of the animation's time.
    if (animTimer_) animTimer_->setInterval(std::max<int>(210, int(clock.elapsed() * 100 / 20)));
    return;
  }
  const QRect r(QPoint(BitmapToClientX(selPolygon_[0].x()), BitmapToClientY(selPolygon_[0].y())),
                QPoint(BitmapToClientX(selPolygon_[2].x()) - 1, BitmapToClientY(selPolygon_[2].y()) - 1));
  p.setBrush(Qt::NoBrush);
  // A solid line in the second colour lies under dashes of the first, 4 on and 3 off, offset by
  // animCounter_ so they march.
  p.setPen(QPen(c2, 1));
  p.drawRect(r);
  QPen dash(c1, 1);
  dash.setDashPattern({4, 3});
  dash.setDashOffset(animCounter_);
  p.setPen(dash);
  p.drawRect(r);
  if (selectionOptions_.Has(lxsoSizeable)) {
    const QPoint g[8] = {r.topLeft(),    QPoint(r.center().x(), r.top()),    r.topRight(),
                         QPoint(r.right(), r.center().y()), r.bottomRight(), QPoint(r.center().x(), r.bottom()),
                         r.bottomLeft(), QPoint(r.left(), r.center().y())};
    p.setPen(QPen(c1, 1));
    p.setBrush(c2);
    // Each handle is a small square centred near its grip point, in the grip order that GripAt
    // hit-tests.
    for (const QPoint& q : g) p.drawRect(QRect(q.x() - 2, q.y() - 2, 4, 4));
  }
}

}  // namespace lx
