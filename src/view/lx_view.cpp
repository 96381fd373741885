/*
 * Implements the Qt side of the base view. System colours come from the application palette and
 * are packed into TColor. The frame style and width follow the border style and Ctl3D flags.
 * Observers sit in a map keyed by handles that only grow. NotifyObservers calls them with the
 * container-replaced kind, and the destructor calls them once with the destroyed kind, after which
 * the map is empty.
 */
#include "view/lx_view.h"

#include <QApplication>
#include <QCoreApplication>
#include <QPalette>

namespace lx {

namespace {
// Packs red into the low byte, green into the next byte and blue into bits 16 to 23, dropping
// alpha; e.g. (255, 128, 0) gives 0x0080FF.
TColor ToTColor(const QColor& c) { return TColor(c.red()) | (TColor(c.green()) << 8) | (TColor(c.blue()) << 16); }
}  // namespace

TColor LXSysColorButtonFace() { return ToTColor(QApplication::palette().color(QPalette::Button)); }
TColor LXSysColorButtonShadow() { return ToTColor(QApplication::palette().color(QPalette::Dark)); }
TColor LXSysColorDarkShadow() { return ToTColor(QApplication::palette().color(QPalette::Shadow)); }

// The background starts as the palette's button colour, and ApplyFrame runs so the frame matches
// the default single, non-3-D border (a plain 1-pixel box).
TLXView::TLXView(QWidget* parent) : QAbstractScrollArea(parent), background_(LXSysColorButtonFace()) {
  // Opaque: the view paints every pixel itself, nothing is erased first.
  setAttribute(Qt::WA_OpaquePaintEvent);
  viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
  viewport()->setAttribute(Qt::WA_NoSystemBackground);
  viewport()->setAutoFillBackground(false);
  ApplyFrame();
}

TLXView::~TLXView() { NotifyDestroyed(); }

void TLXView::NotifyDestroyed() {
  // A second call returns at once, so observers hear the destroyed kind at most once.
  if (notifiedDestroyed_) return;
  notifiedDestroyed_ = true;
  // Take the list first: an observer may unregister itself while it is called.
  std::map<int, TObserver> list;
  list.swap(observers_);
  for (auto& [handle, fn] : list)
    if (fn) fn(this, kLXObserverViewDestroyed);
}

// Mirrors the line widths ApplyFrame sets, so callers get the width the frame actually draws.
int TLXView::BorderWidth() const {
  if (borderStyle_ == bsNone) return 0;
  return ctl3D_ ? kLXEdgeSize : 1;
}

void TLXView::ApplyFrame() {
  if (borderStyle_ == bsNone) {
    setFrameStyle(QFrame::NoFrame);
  } else if (ctl3D_) {
    setFrameStyle(QFrame::Panel | QFrame::Sunken);
    setLineWidth(kLXEdgeSize);
  } else {
    setFrameStyle(QFrame::Box | QFrame::Plain);
    setLineWidth(1);
  }
}

void TLXView::SetBorderStyle(TLXBorderStyle s) {
  if (s == borderStyle_) return;
  borderStyle_ = s;
  ApplyFrame();
}

void TLXView::SetCtl3D(bool v) {
  if (v == ctl3D_) return;
  ctl3D_ = v;
  ApplyFrame();
}

void TLXView::NotifyObservers() {
  // Copy: a callback may register or unregister observers.
  std::map<int, TObserver> list = observers_;
  for (auto& [handle, fn] : list)
    if (fn && observers_.count(handle)) fn(this, kLXObserverContainerReplaced);
}

void TLXView::Update(int reason) {
  updateReason_ = reason;
  Update();
  updateReason_ = 0;
}

int TLXView::RegisterObserver(TObserver observer) {
  // Handles start at 1 and only grow, so an erased handle is never reused and 0 is never returned.
  int h = nextObserver_++;
  observers_[h] = std::move(observer);
  return h;
}

void TLXView::UnregisterObserver(int handle) { observers_.erase(handle); }

bool TLXView::HasParent() const { return parentWidget() != nullptr || testAttribute(Qt::WA_WState_Created); }

// Qt takes ownership of the heap event and delivers it later through the view's event loop.
void TLXView::PostEvent(int type, int param) { QCoreApplication::postEvent(this, new TLXViewEvent(type, param)); }

void TLXView::enterEvent(QEnterEvent* e) {
  QAbstractScrollArea::enterEvent(e);
  if (OnMouseEnter) OnMouseEnter(this);
}

void TLXView::leaveEvent(QEvent* e) {
  QAbstractScrollArea::leaveEvent(e);
  if (OnMouseLeave) OnMouseLeave(this);
}

}  // namespace lx
