// TLumirexView geometry: zoom and fit, scroll limits and scroll bars, the
// layout of the image in the client area, the visible source rectangle and
// the coordinate maps between client and bitmap pixels.
#include <QApplication>
#include <QScrollBar>
#include <QTimer>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>

#include "core/rounding.h"
#include "view/lumirex_view.h"

namespace lx {

namespace {
// Integer results of the geometry saturate far inside the int range, so that
// extreme zooms or positions never overflow the sums made with them.
constexpr double kGeomLimit = 1 << 30;
// NaN becomes 0, and any other value is clamped to ±2^30 and then truncated toward zero. For
// example, 1e12 gives 1073741824 and -2.7 gives -2.
int Trunc(double v) { return std::isnan(v) ? 0 : int(std::trunc(std::clamp(v, -kGeomLimit, kGeomLimit))); }
// This works like Trunc, but it rounds with Round from core/rounding.h instead of truncating,
// after the same NaN check and ±2^30 clamp.
int RoundI(double v) { return std::isnan(v) ? 0 : int(Round(std::clamp(v, -kGeomLimit, kGeomLimit))); }
}  // namespace

// With lxdoPaintWhenOffScreen the whole widget width counts. Otherwise the viewport width is used
// only once the widget has a parent and its native window exists. Before that, 50 is returned.
int TLumirexView::ClientWidth() const {
  if (displayOptions_.Has(lxdoPaintWhenOffScreen)) return width();
  if (HasParent() && testAttribute(Qt::WA_WState_Created)) return viewport()->width();
  return 50;
}

// Follows the same three cases as ClientWidth, for the height.
int TLumirexView::ClientHeight() const {
  if (displayOptions_.Has(lxdoPaintWhenOffScreen)) return height();
  if (HasParent() && testAttribute(Qt::WA_WState_Created)) return viewport()->height();
  return 50;
}

// --- Scroll limits and bars -------------------------------------------------------

void TLumirexView::ComputeMaxScroll(int& maxX, int& maxY) {
  // The limits are the truncated zoomed image size minus the client size, in client pixels.
  const int cw = ClientWidth(), ch = ClientHeight();
  int zw = Trunc(imageWidth_ * scaleX_), zh = Trunc(imageHeight_ * scaleY_);
  // A few pixels past the client area are reached by scrolling to the edge;
  // further away, one more bitmap pixel is counted so the last one shows whole.
  const bool widen = zoomX_ != zoomY_ || scrollBars_ != ssNone;
  // Example: imageWidth_ 1000, scaleX_ 1.5 and client width 800 give zw 1500. That passes the
  // client by more than 10, so zw becomes Trunc(1001*1.5)=1501 and maxX is 701.
  if (widen && zw - cw > 10) zw = Trunc((imageWidth_ + 1) * scaleX_);
  if (widen && zh - ch > 10) zh = Trunc((imageHeight_ + 1) * scaleY_);
  // An empty image, or one whose zoomed size truncates to nothing, cannot scroll.
  if (zw <= 0 || zh <= 0) {
    maxX = maxY = 0;
    return;
  }
  maxX = zw - cw;
  maxY = zh - ch;
  // A remainder smaller than one bitmap pixel is dropped. At zoom 400, invScaleX_ is 0.25, so maxX
  // 3 gives 0.75, which truncates to 0.
  if (maxX < 0 || Trunc(maxX * invScaleX_) == 0) maxX = 0;
  if (maxY < 0 || Trunc(maxY * invScaleY_) == 0) maxY = 0;
  // This compares against the full widget size rather than the client size: an image that fits
  // inside the widget gets no scrolling.
  if (zw <= width()) maxX = 0;
  if (zh <= height()) maxY = 0;
}

void TLumirexView::SetScrollBarsState() {
  // A bar shows only when scrollBars_ allows that axis and at least one pixel can be scrolled. A
  // hidden bar leaves its scale at the previous value.
  auto setBar = [this](QScrollBar* bar, bool allowed, int max, int client, int pos, double& scale, bool vertical) {
    const bool show = allowed && max >= 1;
    if (vertical)
      setVerticalScrollBarPolicy(show ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
    else
      setHorizontalScrollBarPolicy(show ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
    if (!show) return;
    // The bar always runs over 0..65535; one unit may stand for several pixels.
    scale = double(client + max) / 65536.0;
    // Blocking signals keeps setRange and setValue from emitting valueChanged and re-entering the
    // scroll code while the bar is rebuilt.
    const QSignalBlocker block(bar);
    bar->setRange(0, 65535);
    bar->setPageStep(Trunc(client / scale));
    bar->setValue(Trunc(pos / scale));
    bar->setEnabled(true);
  };
  const bool h = scrollBars_ == ssBoth || scrollBars_ == ssHorizontal;
  const bool v = scrollBars_ == ssBoth || scrollBars_ == ssVertical;
  setBar(horizontalScrollBar(), h, maxX_, ClientWidth(), scrollX_, sbScaleX_, false);
  setBar(verticalScrollBar(), v, maxY_, ClientHeight(), scrollY_, sbScaleY_, true);
}

void TLumirexView::DoScrollCode(bool vertical, TLXScrollCode code, int thumb) {
  const TLXScrollBarParams& prm = vertical ? vsbParams_ : hsbParams_;
  const double zoom = vertical ? zoomY_ : zoomX_;
  // One unit is one zoomed bitmap pixel, never less than 1; zoom 350 gives 3. A LineStep of -1
  // means one unit, and a PageStep of -1 means one client extent.
  const int unit = std::max(1, Trunc(zoom / 100));
  const int line = prm.LineStep != -1 ? unit * prm.LineStep : unit;
  const int page = prm.PageStep == -1 ? (vertical ? ClientHeight() : ClientWidth()) : unit * prm.PageStep;
  const double scale = vertical ? sbScaleY_ : sbScaleX_;
  int pos = vertical ? scrollY_ : scrollX_;
  switch (code) {
    case lxscLineUp: pos -= line; break;
    case lxscLineDown: pos += line; break;
    case lxscPageUp: pos -= page; break;
    case lxscPageDown: pos += page; break;
    // Tracking drags are ignored unless tracking is on. Otherwise they are handled like a release.
    // The bar value times scale gives pixels, so 15291 times 1500/65536 rounds back to 350.
    case lxscThumbTrack:
      if (!prm.Tracking) return;
      [[fallthrough]];
    case lxscThumbPosition: pos = RoundI(thumb * scale); break;
    case lxscTop: pos = 0; break;
    // The bottom limit is computed afresh, so it reflects the current zoom even when maxX_/maxY_
    // are stale.
    case lxscBottom: {
      int mx = 0, my = 0;
      ComputeMaxScroll(mx, my);
      pos = vertical ? my : mx;
      break;
    }
    // Any other code leaves the position unchanged.
    default: return;
  }
  // SetScrollPosition clamps to 0..max, so line and page steps past either end stop at the edge.
  if (vertical)
    SetScrollPosition(scrollX_, pos);
  else
    SetScrollPosition(pos, scrollY_);
}

// --- Layout -------------------------------------------------------------------

void TLumirexView::ComputeLayout() {
  // The zoomed size is rounded here, while ComputeMaxScroll truncates. The two can differ by one
  // pixel.
  const int cw = ClientWidth(), ch = ClientHeight();
  zoomedWidth_ = RoundI(imageWidth_ * scaleX_);
  zoomedHeight_ = RoundI(imageHeight_ * scaleY_);
  visibleWidth_ = std::min(zoomedWidth_, cw);
  visibleHeight_ = std::min(zoomedHeight_, ch);
  // For align 1, an image narrower than the client is centred: client 800 and visible 500 give 150
  // minus the origin. For align 2 it is pushed to the far edge: 800-500 gives 300. Any other
  // align, or an image filling the client, starts at 0; only centring subtracts the origin then.
  auto place = [](int align, int visible, int client, int zoomed, int origin) {
    switch (align) {
      case 1: return visible < client ? (client - visible) / 2 - origin : -origin;
      case 2: return visible < client ? client - zoomed : 0;
      default: return 0;
    }
  };
  imageLeft_ = place(hAlign_, visibleWidth_, cw, zoomedWidth_, imageOriginX_);
  imageTop_ = place(vAlign_, visibleHeight_, ch, zoomedHeight_, imageOriginY_);
}

void TLumirexView::ComputeSourceRect() {
  // Per axis, this turns the scroll position and visible size into a bitmap span (src, srcSize)
  // and the destination length dst that the span fills.
  auto axis = [](int imageSize, int zoomed, int scroll, int visible, double zoom, double scale, int& src, int& srcSize,
                 int& dst) {
    // A degenerate axis describes nothing, so drawing and the maps see zero sizes.
    if (zoomed <= 0 || imageSize <= 0 || visible <= 0) {
      src = srcSize = dst = 0;
      return;
    }
    // f is the number of bitmap pixels per zoomed pixel. Example: image 1000 zoomed to 1500,
    // scroll 300 and visible 800 give src 200 and srcSize RoundI(533.3)=533.
    const double f = double(imageSize) / zoomed;
    src = RoundI(scroll * f);
    srcSize = RoundI(f * visible);
    // Rounding can push the span one pixel past the image end; this takes that pixel back.
    if (src + srcSize > imageSize) --srcSize;
    // Never describe pixels outside the image, whatever the scroll position.
    src = std::clamp(src, 0, imageSize - 1);
    srcSize = std::clamp(srcSize, 0, imageSize - src);
    // When enlarging, dst is built from whole source pixels. In the example, 533 pixels give dst
    // 799, which is under 800, so srcSize becomes 534 and dst 801. The partly shown last pixel is
    // included and may overrun the visible size. When shrinking, the span fills the visible size
    // exactly.
    if (zoom > 100) {
      dst = Trunc(srcSize * scale);
      if (dst < visible && src + srcSize < imageSize) {
        ++srcSize;
        dst = Trunc(srcSize * scale);
      }
    } else {
      dst = visible;
    }
  };
  axis(imageWidth_, zoomedWidth_, scrollX_, visibleWidth_, zoomX_, scaleX_, srcLeft_, srcWidth_, dstWidth_);
  axis(imageHeight_, zoomedHeight_, scrollY_, visibleHeight_, zoomY_, scaleY_, srcTop_, srcHeight_, dstHeight_);
}

void TLumirexView::BuildCoordinateMaps() {
  // The maps hold offsets relative to srcLeft_/srcTop_, so scrolling alone does not rebuild them;
  // only a change of zoom, drawn size or image size does.
  if (mapZoomX_ == zoomX_ && mapZoomY_ == zoomY_ && mapDstW_ == dstWidth_ && mapDstH_ == dstHeight_ &&
      mapImgW_ == imageWidth_ && mapImgH_ == imageHeight_)
    return;
  // fwd[j] is the source offset drawn at destination column j. rev[k] is the destination column of
  // source offset k.
  auto build = [](std::vector<int>& fwd, std::vector<int>& rev, int dst, int imageSize, double zoom) {
    fwd.assign(size_t(std::max(dst, 0)), 0);
    rev.assign(size_t(std::max(imageSize, 0)), 0);
    if (dst <= 0 || imageSize <= 0) return;
    // Walking j downward leaves rev[k] at the first screen column of each bitmap pixel. At zoom
    // 300, j 0..2 map to k 0 and j 3..5 to k 1, so rev[0]=0 and rev[1]=3.
    if (zoom > 100) {
      for (int j = dst - 1; j >= 0; --j) {
        const int k = std::min(Trunc(j * 100.0 / zoom), imageSize - 1);
        fwd[size_t(j)] = k;
        rev[size_t(k)] = j;
      }
    } else {
      // Each screen column shows the lowest bitmap column that falls on it.
      for (int k = imageSize - 1; k >= 0; --k) {
        // At zoom 50, k 0 and 1 both land on j 0, and k 2 and 3 on j 1. Columns past the clipped
        // dst are kept only in rev.
        const int j = Trunc(k * zoom / 100.0);
        rev[size_t(k)] = j;
        if (j < dst) fwd[size_t(j)] = k;
      }
    }
  };
  // Only columns and rows that can be drawn need entries: the drawn size may
  // pass the client area by one zoomed pixel, which is huge at huge zooms.
  const int limX = std::max(ClientWidth(), backBuffer_ ? backBuffer_->Width() : 0) + 1;
  const int limY = std::max(ClientHeight(), backBuffer_ ? backBuffer_->Height() : 0) + 1;
  build(mapXfwd_, mapXrev_, std::min(dstWidth_, limX), imageWidth_, zoomX_);
  build(mapYfwd_, mapYrev_, std::min(dstHeight_, limY), imageHeight_, zoomY_);
  // The cache key stores the unclipped dstWidth_/dstHeight_, not the clipped lengths the tables
  // were built with.
  mapZoomX_ = zoomX_;
  mapZoomY_ = zoomY_;
  mapDstW_ = dstWidth_;
  mapDstH_ = dstHeight_;
  mapImgW_ = imageWidth_;
  mapImgH_ = imageHeight_;
}

int TLumirexView::ClientToBitmapX(int x) const {
  // Inside the drawn part the table gives the exact column. Elsewhere a linear estimate truncates
  // toward zero: at zoom 200 with srcLeft_ 10, xx -5 gives Trunc(7.5)=7.
  const int xx = x - imageLeft_;
  if (xx >= 0 && xx < visibleWidth_ && size_t(xx) < mapXfwd_.size()) return mapXfwd_[size_t(xx)] + srcLeft_;
  return Trunc(xx * 100.0 / zoomX_ + srcLeft_);
}

int TLumirexView::ClientToBitmapY(int y) const {
  // Does the same as ClientToBitmapX, for rows.
  const int yy = y - imageTop_;
  if (yy >= 0 && yy < visibleHeight_ && size_t(yy) < mapYfwd_.size()) return mapYfwd_[size_t(yy)] + srcTop_;
  return Trunc(yy * 100.0 / zoomY_ + srcTop_);
}

int TLumirexView::BitmapToClientX(int x) const {
  // Outside the visible span, the scroll is converted to bitmap pixels and the offset scaled back.
  // At zoom 200 with scrollX_ 40 that is 20, so x 10 maps to -20 plus imageLeft_.
  const int k = x - srcLeft_;
  if (k >= 0 && k < srcWidth_ && size_t(k) < mapXrev_.size()) return mapXrev_[size_t(k)] + imageLeft_;
  return RoundI((x - Round(scrollX_ * 100.0 / zoomX_)) * zoomX_ / 100.0 + imageLeft_);
}

int TLumirexView::BitmapToClientY(int y) const {
  // Does the same as BitmapToClientX, for rows.
  const int k = y - srcTop_;
  if (k >= 0 && k < srcHeight_ && size_t(k) < mapYrev_.size()) return mapYrev_[size_t(k)] + imageTop_;
  return RoundI((y - Round(scrollY_ * 100.0 / zoomY_)) * zoomY_ / 100.0 + imageTop_);
}

// --- Zoom ---------------------------------------------------------------------

void TLumirexView::StartViewChange() {
  // While delayCountdown_ is above zero, RenderView draws without the resample filter. After four
  // animation ticks, AnimationTick calls Update to redraw filtered. The timer is started here so
  // those ticks happen.
  if (delayZoomFilter_ && zoomFilter_ != rfNone && (zoomX_ != 100 || zoomY_ != 100)) delayCountdown_ = 4;
  outlineCountdown_ = 2;
  UpdateAnimationTimer();
}

void TLumirexView::DoZoom(double zx, double zy, bool hAxis, bool vAxis) {
  StopSmoothScroll();
  // ViewChanging is told of the new zoom before the request is checked, so it also hears of
  // rejected and unchanged zooms.
  ViewChanging(2, hAxis ? zx : zy);
  // A zero or negative zoom on a changing axis is refused, and an unchanged zoom is a no-op.
  if ((hAxis && zx <= 0) || (vAxis && zy <= 0)) return;
  if ((!hAxis || zx == zoomX_) && (!vAxis || zy == zoomY_)) return;
  if (displayOptions_.Has(lxdoDisableAutoFitWhenZoom)) autoFit_ = autoShrink_ = autoStretch_ = false;
  StartViewChange();
  BeginPaintBlock();
  // Keep the bitmap point under the client centre where it is.
  const int halfW = ClientWidth() / 2, halfH = ClientHeight() / 2;
  // Example: halfW 400, scroll 200, imageLeft_ 0 and zoom 100 put bitmap column 600 at the centre.
  // At zoom 200 the scroll becomes 1200-400=800, clamped to the new limit.
  const int cx = RoundI((halfW + scrollX_ - imageLeft_) * 100.0 / zoomX_);
  const int cy = RoundI((halfH + scrollY_ - imageTop_) * 100.0 / zoomY_);
  if (hAxis) {
    zoomX_ = zx;
    scaleX_ = zx / 100.0;
    invScaleX_ = 100.0 / zx;
  }
  if (vAxis) {
    zoomY_ = zy;
    scaleY_ = zy / 100.0;
    invScaleY_ = 100.0 / zy;
  }
  int mx = 0, my = 0;
  // The limits are taken after the scales change, so the clamp uses the new zoomed size.
  ComputeMaxScroll(mx, my);
  if (hAxis) scrollX_ = std::clamp(Trunc(cx * zx / 100.0 - halfW), 0, mx);
  if (vAxis) scrollY_ = std::clamp(Trunc(cy * zy / 100.0 - halfH), 0, my);
  Update(2);
  Update(2);
  // The order matters: ComputeSourceRect reads the zoomed and visible sizes set by ComputeLayout,
  // and BuildCoordinateMaps reads its dst sizes.
  ComputeLayout();
  ComputeSourceRect();
  BuildCoordinateMaps();
  EndPaintBlockQuiet();
  backBufferDirty_ = fullRepaint_ = true;
  Paint();
  ViewChange(1);
}

void TLumirexView::SetZoom(double z) { DoZoom(z, z, true, true); }
// A one-axis setter passes the other axis's current zoom, which DoZoom ignores for that axis.
void TLumirexView::SetZoomHorizontal(double z) { DoZoom(z, zoomY_, true, false); }
void TLumirexView::SetZoomVertical(double z) { DoZoom(zoomX_, z, false, true); }

void TLumirexView::ZoomAt(int x, int y, double z, bool centerPoint) {
  // The bitmap point under (x,y) is read before zooming, while the maps still match the old zoom.
  const int bx = ClientToBitmapX(x), by = ClientToBitmapY(y);
  SetZoom(z);
  // SetZoom refused a zero or negative zoom, so the old scroll stands. The scale is taken from the
  // applied zoom.
  if (z <= 0) return;
  const double s = zoomX_ / 100.0, t = zoomY_ / 100.0;
  // Otherwise the point stays under the cursor: bx 500, x 300 and zoom 200 give a scroll of
  // 1000-300+2=702.
  if (centerPoint)
    SetScrollPosition(Trunc(bx * s - ClientWidth() / 2), Trunc(by * t - ClientHeight() / 2));
  else
    SetScrollPosition(Trunc(bx * s - x + s), Trunc(by * t - y + t));
}

void TLumirexView::FitMargins(int& mx, int& my, bool forAutoZoom) {
  // The frame and shadow styles reserve their own extent on every side. Other styles use the
  // widget frame width for auto zoom and BorderWidth otherwise.
  switch (backgroundStyle_) {
    case lxbsCropped: mx = my = kLXEdgeSize; break;
    case lxbsCropShadow: mx = my = 5; break;
    case lxbsSoftShadow: mx = my = 9; break;
    default:
      if (forAutoZoom) {
        mx = (width() - ClientWidth()) / 2;
        my = (height() - ClientHeight()) / 2;
      } else {
        mx = my = BorderWidth();
      }
  }
}

double TLumirexView::GetFitZoom() {
  // An empty image yields 0, which DoZoom refuses.
  if (imageWidth_ <= 0 || imageHeight_ <= 0) return 0;
  int mx = 0, my = 0;
  FitMargins(mx, my, false);
  // Example: a widget 800x600 with no margins and an image 1600x900 give fx 50 and fy 66.7. The
  // smaller value, 50, fits both axes.
  const double fx = (width() - 2 * mx) / (imageWidth_ / 100.0);
  const double fy = (height() - 2 * my) / (imageHeight_ / 100.0);
  return std::min(fx, fy);
}

void TLumirexView::FitToClient(bool allowEnlarging) {
  // Images under two pixels on either axis are left at their zoom.
  if (imageWidth_ < 2 || imageHeight_ < 2) return;
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  double z = GetFitZoom();
  // Without enlarging, a fit above 100 is capped at actual size.
  if (!allowEnlarging && z > 100) z = 100;
  SetZoom(z);
}

double TLumirexView::AutoZoom(bool allowEnlarge, bool allowShrink) {
  int mx = 0, my = 0;
  FitMargins(mx, my, true);
  const int aw = ClientWidth() - 2 * mx, ah = ClientHeight() - 2 * my;
  // A degenerate area or image yields 100.
  if (aw <= 0 || ah <= 0 || imageWidth_ <= 1 || imageHeight_ <= 1) return 100;
  // The axis with the larger image-to-area ratio limits the fit. With an area of 800x600 and an
  // image of 400x500, 0.83 ≥ 0.5 makes it vertical. Since 500 < 600 the image is not larger, so it
  // gets the fit zoom only if enlarging is allowed.
  const bool vertical = double(imageHeight_) / ah >= double(imageWidth_) / aw;
  const bool larger = vertical ? imageHeight_ > ah : imageWidth_ > aw;
  if (larger) return allowShrink ? GetFitZoom() : 100;
  return allowEnlarge ? GetFitZoom() : 100;
}

// --- Scrolling ------------------------------------------------------------------

void TLumirexView::SetScrollPosition(int x, int y) {
  // Both axes are reported to ViewChanging even when nothing then moves.
  ViewChanging(0, x);
  ViewChanging(1, y);
  if (x == scrollX_ && y == scrollY_) return;
  int mx = 0, my = 0;
  ComputeMaxScroll(mx, my);
  // maxX_/maxY_ are read by SetScrollBarsState and MouseWheelAction.
  maxX_ = mx;
  maxY_ = my;
  x = std::clamp(x, 0, mx);
  y = std::clamp(y, 0, my);
  // After clamping, a push past an edge while already at that edge does nothing.
  if (x == scrollX_ && y == scrollY_) return;
  StartViewChange();
  scrollX_ = x;
  scrollY_ = y;
  ComputeSourceRect();
  BuildCoordinateMaps();
  backBufferDirty_ = fullRepaint_ = true;
  Paint();
  ViewChange(0);
  // The bars follow without signals. A scale of 0, before any bar was set up, skips the division.
  const QSignalBlocker bh(horizontalScrollBar()), bv(verticalScrollBar());
  if (sbScaleX_ > 0) horizontalScrollBar()->setValue(Trunc(scrollX_ / sbScaleX_));
  if (sbScaleY_ > 0) verticalScrollBar()->setValue(Trunc(scrollY_ / sbScaleY_));
}

void TLumirexView::SmoothScrollTo(int x, int y) {
  // A divisor of zero or less jumps straight to the target.
  if (smoothDivisor_ <= 0) {
    SetScrollPosition(x, y);
    return;
  }
  smoothTargetX_ = x;
  smoothTargetY_ = y;
  // Calling again while moving only changes the target; the single timer ticks every 30 ms.
  if (!smoothTimer_) {
    smoothTimer_ = new QTimer(this);
    smoothTimer_->setInterval(30);
    connect(smoothTimer_, &QTimer::timeout, this, [this]() { SmoothScrollTick(); });
    smoothTimer_->start();
  }
}

void TLumirexView::SmoothScrollTick() {
  const int a = scrollX_, b = scrollY_;
  const double d = smoothDivisor_;
  // Each tick covers 1/d of the remaining distance. From 0 toward 100 with d 4 the steps go 25,
  // then RoundI(43.75)=44, and so on.
  SetScrollPosition(RoundI(a - (a - smoothTargetX_) / d), RoundI(b - (b - smoothTargetY_) / d));
  // The timer stops once a tick moves nothing, either at the target or against a limit.
  if (scrollX_ == a && scrollY_ == b) StopSmoothScroll();
}

// deleteLater is needed because this runs from the timer's own timeout slot via SmoothScrollTick.
// OnFinishSmoothTask fires on every call, even with no timer, including each DoZoom.
void TLumirexView::StopSmoothScroll() {
  if (smoothTimer_) {
    smoothTimer_->stop();
    smoothTimer_->deleteLater();
    smoothTimer_ = nullptr;
  }
  if (OnFinishSmoothTask) OnFinishSmoothTask(this);
}

// --- Wheel --------------------------------------------------------------------

void TLumirexView::wheelEvent(QWheelEvent* e) {
  // The vertical wheel delta wins, and the horizontal one is used only when the vertical delta is
  // zero.
  const int delta = e->angleDelta().y() != 0 ? e->angleDelta().y() : e->angleDelta().x();
  MouseWheelAction(delta, e->position().toPoint(), e->modifiers());
  e->accept();
}

void TLumirexView::MouseWheelAction(int delta, QPoint pos, Qt::KeyboardModifiers mods) {
  const TLXMouseWheelParams& w = wheelParams_;
  // Rolling the wheel forward (a positive delta) gives -1, which scrolls up or zooms out unless
  // the direction is inverted.
  int d = delta > 0 ? -1 : 1;
  if (w.InvertDirection) d = -d;
  switch (w.Action) {
    case lxmwNone: return;
    case lxmwVScroll: {
      // The wheel scrolls horizontally with Ctrl held, or when only the horizontal axis has room.
      const bool horizontal = (mods & Qt::ControlModifier) || (maxY_ < 1 && maxX_ >= 1);
      const double scale = horizontal ? scaleX_ : scaleY_;
      const int client = horizontal ? ClientWidth() : ClientHeight();
      // An absolute step is Value times the whole zoom factor, never less than 1 per unit. A
      // relative step is Value percent of the client extent: 10 of 600 gives 60.
      const int step = w.Variation == lxmwAbsolute ? w.Value * std::max(1, Trunc(scale))
                                                   : std::max(1, RoundI(client * double(w.Value) / 100.0));
      if (horizontal)
        SetScrollPosition(scrollX_ + d * step, scrollY_);
      else
        SetScrollPosition(scrollX_, scrollY_ + d * step);
      return;
    }
    case lxmwZoom:
    case lxmwZoomView: {
      // The relative zoom step is Value percent of the current horizontal zoom, at least 1: from
      // 200 with Value 10 the result is 180 or 220. Both axes follow zoomX_.
      double z = w.Variation == lxmwAbsolute ? zoomX_ + d * w.Value
                                             : zoomX_ + d * std::max<int64_t>(1, Round(w.Value * zoomX_ / 100.0));
      // The callbacks get the proposed zoom before it is applied.
      if (z > zoomX_ && OnZoomIn) OnZoomIn(this, z);
      if (z < zoomX_ && OnZoomOut) OnZoomOut(this, z);
      if (w.ZoomPosition == lxmwMouse)
        ZoomAt(pos.x(), pos.y(), z);
      else
        SetZoom(z);
      return;
    }
    case lxmwNavigate:
      // Frames of multi-image files are reached through the input/output companion.
      return;
  }
}

}  // namespace lx
