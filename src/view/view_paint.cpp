// TLumirexView painting: the back buffer, RenderView, the hint box, the
// version banner, the blurred background and the animation timer.
#include <QApplication>
#include <QElapsedTimer>
#include <QPaintEvent>
#include <QPainter>
#include <QTimer>
#include <algorithm>
#include <cmath>

#include "platform/lx_qimage.h"
#include "view/lumirex_view.h"
#include "view/view_background.h"
#include "view/view_render.h"

namespace lx {

void TLumirexView::Paint() {
  // The window is repainted by the platform; this schedules it.
  if (!HasParent() && !displayOptions_.Has(lxdoPaintWhenOffScreen)) return;
  viewport()->update();
}

void TLumirexView::paintEvent(QPaintEvent* e) {
  const int cw = ClientWidth(), ch = ClientHeight();
  if ((!HasParent() || cw <= 0 || ch <= 0) && !displayOptions_.Has(lxdoPaintWhenOffScreen)) return;
  QPainter p(viewport());
  const QRect whole(0, 0, cw, ch);
  try {
    // While paint locks are held, neither the image nor the selection outline is drawn, but the
    // banner and hint still are.
    if (paintLockCount_ == 0) {
      // A full repaint, or an empty update rect, presents the whole client; otherwise only the
      // invalidated part is presented.
      QRect r = fullRepaint_ ? whole : e->rect();
      if (r.isEmpty()) r = whole;
      PresentBackBuffer(p, r);
      if (OnDrawCanvas) OnDrawCanvas(this, p, whole);
    }
    // The full-repaint flag is cleared even while locked.
    fullRepaint_ = false;
    if (paintLockCount_ == 0 && !selPolygon_.empty()) DrawSelectionOutline(p);
    if (OnPaint) OnPaint(this);
  } catch (...) {
  }
  if (drawVersion_) DrawVersionBanner(p);
  if (!hintText_.isEmpty() && enableHints_) DrawHint(p);
}

void TLumirexView::RefreshBackBuffer() {
  // The buffer is never smaller than 1x1. Reallocating it always forces a re-render.
  const int cw = std::max(ClientWidth(), 1), ch = std::max(ClientHeight(), 1);
  if (backBuffer_->Width() != cw || backBuffer_->Height() != ch || backBuffer_->PixelFormat() != lx24RGB) {
    backBuffer_->Allocate(cw, ch, lx24RGB);
    backBufferDirty_ = true;
  }
  // Scrolling and zooming set backBufferDirty_; without it the old buffer is presented as is.
  if (!backBufferDirty_) return;
  RenderView(*backBuffer_, nullptr, true, true);
  if (OnDrawBackBuffer) OnDrawBackBuffer(this);
  backBufferDirty_ = false;
}

void TLumirexView::PresentBackBuffer(QPainter& canvas, const QRect& rect) {
  RefreshBackBuffer();
  TLXImageWrap wrap(*backBuffer_, false);
  if (wrap.Image().isNull()) return;
  // Clipping to the buffer keeps an update rect larger than the buffer from reading past it.
  const QRect r = rect.intersected(wrap.Image().rect());
  canvas.drawImage(r.topLeft(), wrap.Image(), r);
}

QImage TLumirexView::GrabView() { return viewport()->grab().toImage(); }

void TLumirexView::RenderView(TLXBitmap& dest, const QRect* clip, bool drawExtras, bool drawBackground) {
  // The image size is read again from bitmap_ each pass, and the source rect and maps follow it;
  // ComputeLayout is not rerun here.
  imageOriginX_ = imageOriginY_ = 0;
  imageWidth_ = bitmap_ ? bitmap_->Width() : 0;
  imageHeight_ = bitmap_ ? bitmap_->Height() : 0;
  ComputeSourceRect();
  BuildCoordinateMaps();
  // Only a non-empty 24-bit destination is drawn into.
  if (dest.PixelFormat() != lx24RGB || dest.Width() <= 0 || dest.Height() <= 0) return;
  if (!bitmap_ || imageWidth_ <= 0 || imageHeight_ <= 0 || bitmap_->IsEmpty()) {
    if (drawBackground) DrawBackground(dest, clip);
    return;
  }
  // A mis-sized alpha plane draws nothing this pass; the next Update repairs it.
  if (TLXBitmap* a = bitmap_->AlphaChannelIfPresent())
    if (a->Width() != imageWidth_ || a->Height() != imageHeight_) return;

  if (drawBackground) DrawBackground(dest, clip);
  TResampleFilter filter = filterInUse_;
  // While the delayed-filter countdown runs, and at 100% on both axes, pixels are copied without
  // resampling.
  if (delayCountdown_ > 0 || (zoomX_ == 100 && zoomY_ == 100)) filter = rfNone;
  TLXViewDrawArgs args;
  args.Dest = &dest;
  args.Source = bitmap_;
  args.DstX = imageLeft_;
  args.DstY = imageTop_;
  args.DstWidth = dstWidth_;
  args.DstHeight = dstHeight_;
  args.SrcX = srcLeft_;
  args.SrcY = srcTop_;
  args.SrcWidth = srcWidth_;
  args.SrcHeight = srcHeight_;
  args.Filter = filter;
  args.EnableAlpha = enableAlpha_;
  args.Clip = clip;
  args.MapX = &mapXfwd_;
  args.MapY = &mapYfwd_;
  LXViewDrawImage(args);
  if (OnDrawLayer) OnDrawLayer(this, dest, 0);

  // Each pixel in the drawn part is mapped to the bitmap and tested against the selection. Its
  // channels are halved inside the selection when filled, or outside it with lxsoMarkOuter.
  if (drawExtras && !selPolygon_.empty() &&
      (selectionOptions_.Has(lxsoFilled) || selectionOptions_.Has(lxsoMarkOuter))) {
    // Filled selections are tinted; with lxsoMarkOuter the outside is darkened.
    const bool outer = selectionOptions_.Has(lxsoMarkOuter);
    const int x0 = std::max(imageLeft_, 0), y0 = std::max(imageTop_, 0);
    const int x1 = std::min(imageLeft_ + dstWidth_, dest.Width()), y1 = std::min(imageTop_ + dstHeight_, dest.Height());
    for (int y = y0; y < y1; ++y) {
      uint8_t* row = dest.Scanline(y);
      const int by = ClientToBitmapY(y);
      for (int x = x0; x < x1; ++x) {
        const bool in = IsPointInSelection(ClientToBitmapX(x), by);
        if (in == outer) continue;
        for (int c = 0; c < 3; ++c) row[x * 3 + c] = uint8_t(row[x * 3 + c] / 2);
      }
    }
  }
}

void TLumirexView::DrawBackground(TLXBitmap& dest, const QRect* clip) {
  const bool opaque = !bitmap_ || !bitmap_->HasAlphaChannel() || !enableAlpha_;
  // The background is skipped when an opaque image at the origin covers the whole destination.
  if (imageLeft_ < 1 && imageTop_ < 1 && dstWidth_ >= dest.Width() && dstHeight_ >= dest.Height() && opaque &&
      imageOriginX_ == 0 && imageOriginY_ == 0)
    return;
  const QRect area = clip ? clip->intersected(QRect(0, 0, dest.Width(), dest.Height()))
                          : QRect(0, 0, dest.Width(), dest.Height());
  // OnDrawBackground paints through a QPainter clipped to the area. Setting handled suppresses the
  // built-in styles.
  if (OnDrawBackground) {
    bool handled = false;
    TLXImageWrap wrap(dest);
    QPainter p(&wrap.Image());
    p.setClipRect(area);
    OnDrawBackground(this, dest, p, area, handled);
    if (handled) return;
  }
  // The blurred copy is rebuilt lazily, only for its own style, after an image change or when none
  // exists.
  if (backgroundStyle_ == lxbsBlurredImage && (imageChanged_ || !blurred_)) RebuildBlurred();
  TLXBackgroundParams prm;
  prm.Style = backgroundStyle_;
  prm.Background = background_;
  // Frames and shadows reach at most a few pixels past the image: an image far
  // larger than the destination is cut to what can matter.
  prm.ImageRect = QRect(imageLeft_, imageTop_, dstWidth_, dstHeight_)
                      .intersected(QRect(-16, -16, dest.Width() + 32, dest.Height() + 32));
  prm.CheckerSize = checkerSize_;
  prm.CheckerStyle = checkerStyle_;
  prm.UseSecondColor = useSecondColor_;
  prm.SecondColor = secondColor_;
  prm.Wallpaper = &wallpaper_;
  prm.WallpaperStyle = wallpaperStyle_;
  prm.Blurred = blurred_.get();
  // These system and palette colours feed the sunken frame of lxbsCropped.
  prm.ButtonFace = LXSysColorButtonFace();
  prm.ButtonShadow = LXSysColorButtonShadow();
  prm.DarkShadow = LXSysColorDarkShadow();
  prm.ButtonHighlight = LXFromQColor(QApplication::palette().color(QPalette::Light));
  prm.Light = LXFromQColor(QApplication::palette().color(QPalette::Midlight));
  LXPaintBackground(dest, &area, prm);
}

void TLumirexView::RebuildBlurred() {
  imageChanged_ = false;
  blurred_.reset();
  // The blurred copy is sized to the client area at the time of rebuilding.
  const int cw = ClientWidth(), ch = ClientHeight();
  if (!bitmap_ || cw <= 0 || ch <= 0 || bitmap_->Width() < 1 || bitmap_->Height() < 1) return;
  try {
    QImage canvas(cw, ch, QImage::Format_BGR888);
    canvas.fill(LXToQColor(background_));
    {
      // Scale the image to cover the client area (aspect kept, centred, cropped).
      QImage src;
      // A 24-bit image is copied whole. Any other format is converted pixel by pixel through
      // GetPixelRGB.
      if (bitmap_->PixelFormat() == lx24RGB) {
        TLXImageWrap wrap(*bitmap_, false);
        src = wrap.Image().copy();
      } else {
        src = QImage(bitmap_->Width(), bitmap_->Height(), QImage::Format_BGR888);
        for (int y = 0; y < src.height(); ++y) {
          TRGB* row = reinterpret_cast<TRGB*>(src.scanLine(y));
          for (int x = 0; x < src.width(); ++x) row[x] = bitmap_->GetPixelRGB(x, y);
        }
      }
      // This uses the cover scale: a client of 800x600 and an image of 400x400 give s = max(2,
      // 1.5) = 2. The result is 800x800 placed at y -100, cropped top and bottom.
      const double s = std::max(double(cw) / src.width(), double(ch) / src.height());
      const int w = int(std::ceil(src.width() * s)), h = int(std::ceil(src.height() * s));
      QPainter p(&canvas);
      p.setRenderHint(QPainter::SmoothPixmapTransform);
      // Drawing at 75% opacity lets the background colour show through the scaled image.
      p.setOpacity(0.75);
      p.drawImage(QRect((cw - w) / 2, (ch - h) / 2, w, h), src);
    }
    LXBoxBlur24(canvas, 8 / 2, 3);
    auto b = std::make_unique<TLXBitmap>();
    // If allocation fails, blurred_ stays empty and the next draw tries again.
    if (!b->Allocate(cw, ch, lx24RGB)) return;
    // Rows are copied one at a time because QImage rows may be padded. Each copy takes cw*3 bytes.
    for (int y = 0; y < ch; ++y) std::memcpy(b->Scanline(y), canvas.constScanLine(y), size_t(cw) * 3);
    blurred_ = std::move(b);
  } catch (...) {
    blurred_.reset();
  }
}

void TLumirexView::SetHint(const QString& text, const QString& templ, QPoint pos) {
  hintText_ = text;
  hintTemplate_ = templ;
  hintPos_ = pos;
  viewport()->update();
}

void TLumirexView::ClearHint() {
  // Clearing an empty hint skips the repaint.
  if (hintText_.isEmpty()) return;
  hintText_.clear();
  hintTemplate_.clear();
  viewport()->update();
}

void TLumirexView::DrawHint(QPainter& p) {
  // The box sits 6 pixels past the hint position, which is clamped to non-negative values.
  const int x = std::max(hintPos_.x(), 0), y = std::max(hintPos_.y(), 0);
  QFont f = p.font();
  f.setPixelSize(12);
  p.setFont(f);
  const QFontMetrics fm(f);
  // The box is as wide as the longer of the text and the template, plus 16. A wider template keeps
  // the box steady as the text changes.
  const int w = std::max(fm.horizontalAdvance(hintText_), fm.horizontalAdvance(hintTemplate_)) + 16;
  const int h = fm.height() + 6;
  const QRect box(x + 6, y + 6, w, h);
  p.fillRect(box, QColor(192, 192, 192, 128));
  p.setPen(LXToQColor(LXSysColorDarkShadow()));
  p.setBrush(Qt::NoBrush);
  p.drawRect(box.adjusted(0, 0, -1, -1));
  p.drawText(QRect(box.left(), y + 9, w, fm.height()), Qt::AlignHCenter | Qt::AlignTop, hintText_);
}

void TLumirexView::DrawVersionBanner(QPainter& p) {
  QFont f(QStringLiteral("Arial"));
  f.setPixelSize(13);
  p.setFont(f);
  const QFontMetrics fm(f);
  const QString text = VersionBannerText();
  const int w = fm.horizontalAdvance(text), h = fm.height();
  // The banner is anchored to the bottom-right corner and sized exactly to its text.
  const QRect box(ClientWidth() - w, ClientHeight() - h, w, h);
  p.fillRect(box, Qt::white);
  p.setPen(Qt::black);
  p.drawText(box, Qt::AlignLeft | Qt::AlignTop, text);
}

// --- Animation timer ---------------------------------------------------------

bool TLumirexView::AnimationTimerActive() const { return animTimer_ && animTimer_->isActive(); }

void TLumirexView::UpdateAnimationTimer() {
  if (!animTimer_) return;
  // The timer runs while either countdown is pending or an animated selection exists, and stops
  // otherwise.
  const bool run = delayCountdown_ > 0 || outlineCountdown_ > 0 ||
                   (!selPolygon_.empty() && selectionOptions_.Has(lxsoAnimated));
  if (run && !animTimer_->isActive())
    animTimer_->start();
  else if (!run && animTimer_->isActive())
    animTimer_->stop();
}

void TLumirexView::AnimationTick() {
  if (!selPolygon_.empty() && selectionOptions_.Has(lxsoAnimated) && !mouseDown_) {
    // The selection animation counter cycles 0..9 and pauses while the mouse button is down.
    animCounter_ = (animCounter_ + 1) % 10;
    viewport()->update();
  }
  if (outlineCountdown_ > 0) --outlineCountdown_;
  // When the delayed-filter countdown reaches zero, Update redraws with the resample filter.
  if (delayCountdown_ > 0 && --delayCountdown_ == 0) Update();
  // The timer is checked again, so it stops on the tick that finishes the last countdown.
  UpdateAnimationTimer();
}

}  // namespace lx
