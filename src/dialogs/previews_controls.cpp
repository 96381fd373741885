/*
 * Implements the four small widgets of the effects preview dialog. The colour button keeps one
 * 24-bit packed colour, shows it as its background and tooltip, and reports a new choice through
 * OnChange. The histogram box and the curve editor compute a histogram once (Update, LoadImage)
 * and paintEvent only draws from that cache. The ruler and the curve editor turn mouse positions
 * into 0..255 values through their own coordinate mappings and report moves through callbacks. The
 * curve editor edits a points array it does not own, bound by SetPoints, and ignores painting of
 * the curve and all mouse input until that pointer is set.
 */
#include "dialogs/previews_controls.h"

#include <QColorDialog>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

#include "image/bitmap.h"

namespace lx {

namespace {
// Unpacks red * 65536 + green * 256 + blue with full opacity, e.g. 0x102030 gives (16, 32, 48).
QColor FromPacked(uint32_t c) { return QColor(int((c >> 16) & 255), int((c >> 8) & 255), int(c & 255)); }
// Inverse of FromPacked; the alpha of c is dropped.
uint32_t ToPacked(QColor c) { return uint32_t(c.red()) << 16 | uint32_t(c.green()) << 8 | uint32_t(c.blue()); }
}  // namespace

// --- Colour button ------------------------------------------------------------------------
TPreviewColourButton::TPreviewColourButton(QWidget* parent) : QPushButton(parent) {
  setMinimumWidth(48);
  // Sets black up front so the swatch and tooltip exist before a caller sets a colour.
  SetSelectedColor(0);
  connect(this, &QPushButton::clicked, this, [this] { Choose(); });
}

void TPreviewColourButton::SetSelectedColor(uint32_t packed) {
  // Bits above the low 24 are masked off, so SelectedColor always stays in the packed range.
  colour_ = packed & 0xFFFFFF;
  setStyleSheet(QStringLiteral("background-color: %1").arg(FromPacked(colour_).name()));
  setToolTip(FromPacked(colour_).name());
}

void TPreviewColourButton::Choose() {
  const QColor c = QColorDialog::getColor(FromPacked(colour_), this);
  // A cancelled colour dialog returns an invalid colour: the old colour stays and OnChange does
  // not fire.
  if (!c.isValid()) return;
  SetSelectedColor(ToPacked(c));
  if (OnChange) OnChange(this);
}

// --- Histogram box -----------------------------------------------------------------------
THistogramBox::THistogramBox(QWidget* parent) : QWidget(parent) { setMinimumSize(200, 80); }

void THistogramBox::Update(TLXBitmap* img) {
  // A null or empty image clears the cache, and paintEvent then draws only the frame.
  if (img && !img->IsEmpty())
    hist_ = GetHistogram(*img, lxhRed | lxhGreen | lxhBlue | lxhGrey);
  else
    hist_.clear();
  update();
}

void THistogramBox::SetKinds(bool red, bool green, bool blue, bool gray) {
  red_ = red;
  green_ = green;
  blue_ = blue;
  gray_ = gray;
  update();
}

void THistogramBox::SetScale(int scale) {
  // Out-of-range scales are clamped, e.g. 5 becomes 2 (logarithmic).
  scale_ = std::clamp(scale, 0, 2);
  update();
}

void THistogramBox::paintEvent(QPaintEvent*) {
  QPainter p(this);
  // The bar area is inset by kMargin on both sides so a TRulerBox using the same margin lines up
  // under it.
  const QRect area = rect().adjusted(kMargin, 2, -kMargin, -2);
  p.fillRect(rect(), palette().base());
  p.setPen(palette().mid().color());
  p.drawRect(area.adjusted(0, 0, -1, -1));
  // All 256 entries are needed; with an empty histogram only the frame is drawn.
  if (hist_.size() < 256) return;
  struct Curve {
    bool on;
    uint32_t TLXHistogramItem::*field;
    QColor colour;
  };
  // Grey is drawn first so the translucent colour curves paint over it.
  const Curve curves[4] = {{gray_, &TLXHistogramItem::grey, QColor(90, 90, 90, 160)},
                           {red_, &TLXHistogramItem::r, QColor(220, 0, 0, 120)},
                           {green_, &TLXHistogramItem::g, QColor(0, 170, 0, 120)},
                           {blue_, &TLXHistogramItem::b, QColor(0, 0, 220, 120)}};
  for (const Curve& c : curves) {
    if (!c.on) continue;
    std::vector<double> v(256);
    for (int i = 0; i < 256; ++i) v[size_t(i)] = double(hist_[size_t(i)].*c.field);
    if (scale_ == 2)
      for (double& x : v) x = std::log1p(x);
    double top = *std::max_element(v.begin(), v.end());
    if (scale_ == 1) {
      // Clipped: the tallest few bars are cut so the rest shows.
      std::vector<double> s = v;
      // The value at index 250 of the partly sorted copy becomes the top, so the five largest bars
      // exceed it and are cut at full height by the min below; max with 1 stops a zero top.
      std::nth_element(s.begin(), s.begin() + 250, s.end());
      top = std::max(1.0, s[250]);
    }
    // A channel whose bins are all zero is skipped so nothing is divided by zero.
    if (top <= 0) continue;
    p.setPen(c.colour);
    for (int i = 0; i < 256; ++i) {
      // Each of the 256 values gets a column at i * width / 256; with a width of 256 that is one
      // pixel per value.
      const int x = area.left() + i * area.width() / 256;
      // The ratio is capped at 1 so clipped bars stay inside the area.
      const int h = int(std::min(1.0, v[size_t(i)] / top) * (area.height() - 2));
      p.drawLine(x, area.bottom() - 1, x, area.bottom() - 1 - h);
    }
  }
}

// --- Ruler ----------------------------------------------------------------------------------
TRulerBox::TRulerBox(bool gripsDown, QWidget* parent) : QWidget(parent), down_(gripsDown) {
  setMinimumHeight(16);
  setMaximumHeight(18);
}

void TRulerBox::SetGripPosition(int i, double v) {
  // i & 1 maps any index to grip 0 or 1, and the value is clamped to 0..255.
  grips_[size_t(i & 1)] = std::clamp(v, 0.0, 255.0);
  update();
}

void TRulerBox::SetGripColor(int i, QColor c) {
  colours_[size_t(i & 1)] = c;
  update();
}

double TRulerBox::ToValue(int x) const {
  const int w = std::max(1, width() - 2 * THistogramBox::kMargin);
  // Maps x across the width less both margins to a whole value; with width 267, w is 255, so x 6
  // gives 0 and x 261 gives 255.
  return std::clamp(std::round((x - THistogramBox::kMargin) * 255.0 / w), 0.0, 255.0);
}
int TRulerBox::ToX(double v) const {
  const int w = std::max(1, width() - 2 * THistogramBox::kMargin);
  // Inverse of ToValue, truncated to a pixel.
  return THistogramBox::kMargin + int(v * w / 255.0);
}

void TRulerBox::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  // With grips down the line runs along the top and the triangles hang below it; otherwise the
  // line is at the bottom.
  const int mid = down_ ? 3 : height() - 4;
  p.setPen(palette().windowText().color());
  p.drawLine(THistogramBox::kMargin, mid, width() - THistogramBox::kMargin, mid);
  for (int i = 0; i < 2; ++i) {
    const int x = ToX(grips_[size_t(i)]);
    QPainterPath tri;
    // The triangle's tip sits at the line and its 12-pixel base at the opposite edge.
    const int tip = down_ ? 2 : height() - 3, base = down_ ? height() - 2 : 1;
    tri.moveTo(x, tip);
    tri.lineTo(x - 6, base);
    tri.lineTo(x + 6, base);
    tri.closeSubpath();
    p.fillPath(tri, colours_[size_t(i)]);
    p.drawPath(tri);
  }
}

void TRulerBox::mousePressEvent(QMouseEvent* e) {
  const double v = ToValue(int(e->position().x()));
  // A press picks the nearer grip (a tie goes to grip 0) and then moves it straight to the click.
  dragging_ = std::abs(v - grips_[0]) <= std::abs(v - grips_[1]) ? 0 : 1;
  mouseMoveEvent(e);
}

void TRulerBox::mouseMoveEvent(QMouseEvent* e) {
  // Only moves while a grip is chosen and the left button is held, so a right press picks a grip
  // but moves nothing.
  if (dragging_ < 0 || !(e->buttons() & Qt::LeftButton)) return;
  SetGripPosition(dragging_, ToValue(int(e->position().x())));
  if (OnRulerPosChange) OnRulerPosChange(this, dragging_);
}

// --- Colour curve ---------------------------------------------------------------------------
TLXColorCurveBox::TLXColorCurveBox(QWidget* parent) : QWidget(parent) { setMinimumSize(160, 160); }

void TLXColorCurveBox::SetChannel(int c) {
  // Channels outside 0..3 are clamped.
  channel_ = std::clamp(c, 0, 3);
  update();
}

void TLXColorCurveBox::SetPoints(std::array<std::vector<TLXCurvePoint>, 4>* points) {
  // The array belongs to the caller and must outlive this box; Current() dereferences it.
  points_ = points;
  update();
}

void TLXColorCurveBox::LoadImage(TLXBitmap* img) {
  // A null or empty image keeps the previous histogram.
  if (img && !img->IsEmpty()) hist_ = GetHistogram(*img, lxhGrey);
  update();
}

void TLXColorCurveBox::ResetChannel(int c) {
  if (!points_) return;
  (*points_)[size_t(std::clamp(c, 0, 3))] = TIPDialogParams::DefaultCurves()[0];
  update();
  if (OnChange) OnChange(this);
}

void TLXColorCurveBox::ResetAll() {
  if (!points_) return;
  *points_ = TIPDialogParams::DefaultCurves();
  update();
  if (OnChange) OnChange(this);
}

QPointF TLXColorCurveBox::ToScreen(int x, int y) const {
  // A 4-pixel border on each side, with y flipped so 0 is at the bottom; with height 263, y 255
  // maps to 4.
  return QPointF(4 + x * (width() - 8) / 255.0, height() - 4 - y * (height() - 8) / 255.0);
}
TLXCurvePoint TLXColorCurveBox::FromScreen(QPointF p) const {
  // Inverse of ToScreen, rounded and clamped so a drag outside the widget still yields 0..255.
  const int x = int(std::lround((p.x() - 4) * 255.0 / std::max(1, width() - 8)));
  const int y = int(std::lround((height() - 4 - p.y()) * 255.0 / std::max(1, height() - 8)));
  return {std::clamp(x, 0, 255), std::clamp(y, 0, 255)};
}

void TLXColorCurveBox::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), palette().base());
  if (hist_.size() >= 256) {
    // Bars are scaled to the tallest grey bin; top starts at 1 so an all-zero histogram does not
    // divide by zero.
    uint32_t top = 1;
    for (int i = 0; i < 256; ++i) top = std::max(top, hist_[size_t(i)].grey);
    p.setPen(QColor(200, 200, 200));
    for (int i = 0; i < 256; ++i) {
      const QPointF a = ToScreen(i, 0);
      p.drawLine(a, QPointF(a.x(), a.y() - double(hist_[size_t(i)].grey) / top * (height() - 8)));
    }
  }
  p.setPen(palette().mid().color());
  // The diagonal marks the identity curve the edited curve is compared with.
  p.drawLine(ToScreen(0, 0), ToScreen(255, 255));
  if (!points_) return;
  static const QColor kColours[4] = {Qt::black, Qt::red, Qt::darkGreen, Qt::blue};
  uint8_t t[256];
  // The curve is drawn from the 256-entry table LXCurveTable builds from the points, not from the
  // points themselves.
  LXCurveTable(Current(), t);
  p.setRenderHint(QPainter::Antialiasing);
  QPainterPath path(ToScreen(0, t[0]));
  for (int i = 1; i < 256; ++i) path.lineTo(ToScreen(i, t[i]));
  p.setPen(QPen(kColours[channel_], 1.5));
  p.drawPath(path);
  for (const auto& q : Current()) p.drawRect(QRectF(ToScreen(q.X, q.Y) - QPointF(3, 3), QSizeF(6, 6)));
}

void TLXColorCurveBox::mousePressEvent(QMouseEvent* e) {
  if (!points_) return;
  auto& pts = Current();
  const QPointF pos = e->position();
  int hit = -1;
  // The hit box is 5 pixels each way; the loop keeps the last match, so of overlapping points the
  // later one is taken.
  for (size_t i = 0; i < pts.size(); ++i) {
    const QPointF s = ToScreen(pts[i].X, pts[i].Y);
    if (std::abs(s.x() - pos.x()) <= 5 && std::abs(s.y() - pos.y()) <= 5) hit = int(i);
  }
  if (e->button() == Qt::RightButton) {
    // A right click removes the hit point only while more than two remain.
    if (hit >= 0 && pts.size() > 2) {
      pts.erase(pts.begin() + hit);
      update();
      if (OnChange) OnChange(this);
    }
    return;
  }
  if (hit < 0) {
    // A click on empty space adds a point unless kMaxPoints (32) are present, and the new point is
    // dragged at once.
    if (pts.size() >= kMaxPoints) return;
    pts.push_back(FromScreen(pos));
    hit = int(pts.size()) - 1;
    if (OnChange) OnChange(this);
  }
  dragging_ = hit;
  update();
}

void TLXColorCurveBox::mouseMoveEvent(QMouseEvent* e) {
  // The size check guards against a drag whose point was removed or whose channel changed
  // meanwhile.
  if (!points_ || dragging_ < 0 || size_t(dragging_) >= Current().size()) return;
  Current()[size_t(dragging_)] = FromScreen(e->position());
  update();
  if (OnChange) OnChange(this);
}

// Releasing any button ends the drag.
void TLXColorCurveBox::mouseReleaseEvent(QMouseEvent*) { dragging_ = -1; }

}  // namespace lx
