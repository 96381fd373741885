// TLumirexView: construction, properties, the update protocol, companions
// and the events posted by worker threads.
#include "view/lumirex_view.h"

#include <QResizeEvent>
#include <QScrollBar>
#include <QTimer>

#include "core/rounding.h"
#include "io/lumirex_io.h"
#include "io/params.h"
#include "platform/lx_qimage.h"
#include "platform/qt_clipboard.h"

namespace lx {

TLumirexView::TLumirexView(QWidget* parent) : TLXView(parent) {
  LXInstallQtClipboard();  // the processing companions reach the desktop clipboard
  // The view starts with one update lock held, so nothing in the constructor runs Update on a
  // half-built view; EndUpdateBlock at the end drops it to zero and runs the first Update.
  updateLockCount_ = 1;
  ownBitmap_ = std::make_unique<TLXBitmap>();
  // A 1 x 1 own container means bitmap_ is never null once the view is constructed.
  ownBitmap_->Allocate(1, 1, lx24RGB);
  bitmap_ = ownBitmap_.get();
  secondColor_ = LXSysColorButtonShadow();
  selectionOptions_ = {lxsoAnimated, lxsoSizeable, lxsoMoveable, lxsoCanScroll, lxsoAllowMoveByKeyboard,
                       lxsoCircleSizeable};
  displayOptions_ = {lxdoMaintainAROnZoomSelect};
  backBuffer_ = std::make_unique<TLXBitmap>();
  backBuffer_->Allocate(10, 10, lx24RGB);
  resize(105, 105);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  viewport()->setMouseTracking(true);
  setFocusPolicy(Qt::StrongFocus);

  // Scroll-bar actions become scroll codes; the bars' own scrolling is not used.
  auto connectBar = [this](QScrollBar* bar, bool vertical) {
    // Each bar action is turned into one DoScrollCode call; the thumb is read first, before
    // DoScrollCode moves the view and the thumb with it.
    connect(bar, &QAbstractSlider::actionTriggered, this, [this, bar, vertical](int action) {
      const int thumb = bar->sliderPosition();
      switch (action) {
        case QAbstractSlider::SliderSingleStepSub: DoScrollCode(vertical, lxscLineUp); break;
        case QAbstractSlider::SliderSingleStepAdd: DoScrollCode(vertical, lxscLineDown); break;
        case QAbstractSlider::SliderPageStepSub: DoScrollCode(vertical, lxscPageUp); break;
        case QAbstractSlider::SliderPageStepAdd: DoScrollCode(vertical, lxscPageDown); break;
        case QAbstractSlider::SliderToMinimum: DoScrollCode(vertical, lxscTop); break;
        case QAbstractSlider::SliderToMaximum: DoScrollCode(vertical, lxscBottom); break;
        case QAbstractSlider::SliderMove: DoScrollCode(vertical, lxscThumbTrack, thumb); break;
        default: break;
      }
      // Keep the thumb where the view put it.
      const double scale = vertical ? sbScaleY_ : sbScaleX_;
      const int pos = vertical ? scrollY_ : scrollX_;
      if (action != QAbstractSlider::SliderMove || (vertical ? vsbParams_ : hsbParams_).Tracking)
        bar->setSliderPosition(scale > 0 ? int(pos / scale) : 0);
    });
    // Releasing the thumb sends its final position as lxscThumbPosition.
    connect(bar, &QAbstractSlider::sliderReleased, this,
            [this, bar, vertical]() { DoScrollCode(vertical, lxscThumbPosition, bar->sliderPosition()); });
  };
  connectBar(horizontalScrollBar(), false);
  connectBar(verticalScrollBar(), true);

  // The animation timer is only made for a view with a parent; without one animTimer_ stays null.
  if (parent) {
    animTimer_ = new QTimer(this);
    animTimer_->setInterval(210);
    connect(animTimer_, &QTimer::timeout, this, [this]() { AnimationTick(); });
  }
  EndUpdateBlock();
}

TLumirexView::~TLumirexView() {
  // With hasContainer_ false and the lock held, any Update reached during teardown returns at
  // once.
  hasContainer_ = false;
  updateLockCount_ = 1;  // nothing recomputes while the view goes away
  StopSmoothScroll();    // its timer must not fire into the companions freed below
  // The companions go before the containers they are attached to.
  delete proc_;
  proc_ = nullptr;
  delete io_;
  io_ = nullptr;
  delete animTimer_;
  animTimer_ = nullptr;
  backBuffer_.reset();
  blurred_.reset();
  // bitmap_ is cleared before the own container is freed, so it never points at freed memory.
  bitmap_ = nullptr;
  ownBitmap_.reset();
  NotifyDestroyed();
}

// --- Container ------------------------------------------------------------------

TLXBitmap* TLumirexView::AlphaChannel() { return bitmap_ ? bitmap_->AlphaChannel() : nullptr; }

bool TLumirexView::HasAlphaChannel() { return bitmap_ && bitmap_->HasAlphaChannel(); }

void TLumirexView::RemoveAlphaChannel(bool merge) {
  if (!bitmap_ || !bitmap_->HasAlphaChannel()) return;
  const TRGB bg = ColorToRGB(background_);
  // Merging blends the image onto the background colour.
  bitmap_->RemoveAlphaChannel(merge, PackRGB(bg));
  Update();
}

void TLumirexView::SetExternalContainer(TLXBitmap* bitmap) {
  // Showing the container already shown does nothing. A nullptr always makes a fresh own 1 x 1
  // container, even when the own one is already shown.
  if (bitmap && bitmap == bitmap_) return;
  if (bitmap) {
    bitmap_ = bitmap;
    ownBitmap_.reset();
  } else {
    ownBitmap_ = std::make_unique<TLXBitmap>();
    ownBitmap_->Allocate(1, 1, lx24RGB);
    bitmap_ = ownBitmap_.get();
  }
  // The selection mask belongs to the old image's size, so the selection is dropped; imageChanged_
  // makes the next Update rebuild the blurred background.
  ClearSelection();
  imageChanged_ = true;
  NotifyObservers();
  Update();
}

void TLumirexView::ClearImage() {
  if (!bitmap_) return;
  // An empty container gets one pixel so Fill has something to fill.
  if (bitmap_->IsEmpty()) bitmap_->Allocate(1, 1, lx24RGB);
  bitmap_->Fill(double(background_ & 0xFFFFFF));  // a platform colour, as Fill takes it
  bitmap_->RemoveAlphaChannel(false);
  Update();
  ImageChange();
  // ImageChange marked the container modified; clearing the flag afterwards is what lets IsBlank
  // see the cleared view as blank.
  bitmap_->SetModified(false);
}

void TLumirexView::AssignFrom(TLumirexView* source) {
  // A null source, or a source view without a container, clears this view instead.
  if (!source || !source->bitmap_) {
    ClearImage();
    return;
  }
  background_ = source->background_;
  // The background is copied in every case, but the pixels only when the containers differ, so
  // copying a view that shares this container copies nothing.
  if (bitmap_ && source->bitmap_ != bitmap_) bitmap_->Assign(*source->bitmap_);
  Update();
  ImageChange();
}

void TLumirexView::AssignFrom(const TLXBitmap* source) {
  if (!source) {
    ClearImage();
    return;
  }
  if (bitmap_ && source != bitmap_) bitmap_->Assign(*source);
  Update();
  ImageChange();
}

void TLumirexView::SetLegacyBitmap(bool v) {
  if (v == legacyBitmap_) return;
  legacyBitmap_ = v;
  // Switching the mirror off drops its image.
  if (!v) legacyImage_ = QImage();
  NotifyObservers();
  Update();
}

QImage* TLumirexView::LegacyImageBitmap() {
  SetLegacyBitmap(true);
  if (bitmap_) {
    TLXImageWrap wrap(*bitmap_, false);
    // copy() detaches the mirror from the wrap, which goes out of scope at the end of the block.
    legacyImage_ = wrap.Image().copy();
  }
  return &legacyImage_;
}

// Both sides must be under 2: a 1 x 1 container is empty, a 1 x 100 one is not.
bool TLumirexView::IsEmpty() const { return !bitmap_ || (bitmap_->Width() < 2 && bitmap_->Height() < 2); }

bool TLumirexView::IsBlank() {
  // With the control's exact size and no change since the last clear, the view is blank when the
  // top-left pixel equals the background; any other size, or a modified container, is not blank.
  if (!bitmap_ || bitmap_->Width() <= 1 || bitmap_->Height() <= 1) return true;
  if (bitmap_->Width() == width() && bitmap_->Height() == height() && !bitmap_->Modified()) {
    return PackRGB(bitmap_->GetPixelRGB(0, 0)) == PackRGB(ColorToRGB(background_));
  }
  return false;
}

// --- Update protocol ------------------------------------------------------------

void TLumirexView::EndUpdateBlock() {
  // The count never goes below zero, and Update runs whenever it ends at zero, also when it was
  // zero already.
  if (updateLockCount_ > 0) --updateLockCount_;
  if (updateLockCount_ == 0) Update();
}

int TLumirexView::BeginPaintBlock() { return ++paintLockCount_; }

int TLumirexView::EndPaintBlock() {
  // Same as EndUpdateBlock for the paint lock; EndPaintBlockQuiet below drops a level without
  // repainting.
  if (paintLockCount_ > 0) --paintLockCount_;
  if (paintLockCount_ == 0) Update();
  return paintLockCount_;
}

int TLumirexView::EndPaintBlockQuiet() {
  if (paintLockCount_ > 0) --paintLockCount_;
  return paintLockCount_;
}

void TLumirexView::Update() {
  // Skipped while locked, when called from inside itself (the bars and layout below can call back
  // in), or once the destructor has run.
  if (updateLockCount_ > 0 || insideUpdate_ || !hasContainer_) return;
  insideUpdate_ = true;
  // Any exception is swallowed so that insideUpdate_ and updateReason_ are always reset below.
  try {
    // 1. The blurred background follows the image.
    if (imageChanged_ && backgroundStyle_ == lxbsBlurredImage) RebuildBlurred();
    // A second pass runs only when the first changed the viewport size (a scroll bar appeared or
    // went), since that changes the layout.
    for (int pass = 0; pass < 2; ++pass) {
      // 3. Bounds of what is displayed.
      imageOriginX_ = imageOriginY_ = 0;
      imageWidth_ = bitmap_ ? bitmap_->Width() : 0;
      imageHeight_ = bitmap_ ? bitmap_->Height() : 0;
      // 4. Automatic zoom.
      if ((autoFit_ || autoShrink_ || autoStretch_) && imageWidth_ > 0 && imageHeight_ > 0) {
        ViewChanging(2, zoomX_);
        double z = AutoZoom(autoStretch_ || autoFit_, autoShrink_ || autoFit_);
        // The automatic zoom never goes below 1 (zoom is in percent: 100 is actual size).
        if (z < 1.0) z = 1.0;
        DoZoom(z, z, true, true);
        ComputeSourceRect();
        BuildCoordinateMaps();
        ViewChange(1);
        delayCountdown_ = outlineCountdown_ = 0;
      }
      // 5. Size changes: selection mask and alpha plane follow the image.
      if (bitmap_ && (bitmap_->Width() != lastImgW_ || bitmap_->Height() != lastImgH_)) {
        lastImgW_ = bitmap_->Width();
        lastImgH_ = bitmap_->Height();
        ResizeSelectionMask();
      }
      if (bitmap_ && bitmap_->HasAlphaChannel()) {
        TLXBitmap* a = bitmap_->AlphaChannelIfPresent();
        // An alpha plane of the wrong size or format is replaced by a fully opaque one (255) of
        // the image's size.
        if (a->Width() != bitmap_->Width() || a->Height() != bitmap_->Height() || a->PixelFormat() != lx8g) {
          a->Allocate(bitmap_->Width(), bitmap_->Height(), lx8g);
          a->Fill(255);
          a->SetFull(true);
        }
      }
      // 6. Scroll limits and scroll bars.
      bool again = false;
      // Scroll limits need a created window with a parent.
      if (testAttribute(Qt::WA_WState_Created) && HasParent()) {
        const QSize before = viewport()->size();
        int mx = 0, my = 0;
        ComputeMaxScroll(mx, my);
        maxX_ = mx;
        maxY_ = my;
        // The scroll position is clamped to the new limits; OnViewChanging gets the new value
        // before it is stored, OnViewChange after.
        const int nx = std::clamp(scrollX_, 0, maxX_), ny = std::clamp(scrollY_, 0, maxY_);
        if (nx != scrollX_) ViewChanging(0, nx);
        if (ny != scrollY_) ViewChanging(1, ny);
        const bool moved = nx != scrollX_ || ny != scrollY_;
        scrollX_ = nx;
        scrollY_ = ny;
        if (moved) ViewChange(0);
        SetScrollBarsState();
        // A size change on the second pass does not start a third.
        again = viewport()->size() != before && pass == 0;
      }
      // 7. Layout (and the mapping it implies).
      ComputeLayout();
      ComputeSourceRect();
      BuildCoordinateMaps();
      if (!again) break;
    }
    // 8. Repaint.
    backBufferDirty_ = true;
    fullRepaint_ = true;
    if (HasParent()) viewport()->update();
  } catch (...) {
  }
  updateReason_ = 0;
  insideUpdate_ = false;
}

void TLumirexView::ImageChange() {
  imageChanged_ = true;
  if (OnImageChange) OnImageChange(this);
  // Reason 4 signals the change without marking the container modified; SetBackground uses it, so
  // a new background keeps a cleared view blank.
  if (updateReason_ != 4 && bitmap_) bitmap_->SetModified(true);
}

// --- Properties -----------------------------------------------------------------

void TLumirexView::SetCenter(bool v) {
  // Center reads true only while both alignments are 1.
  hAlign_ = vAlign_ = v ? 1 : 0;
  Update(1);
}

void TLumirexView::SetHorizontalAlignment(int a) {
  hAlign_ = std::clamp(a, 0, 2);
  Update(1);
}

void TLumirexView::SetVerticalAlignment(int a) {
  vAlign_ = std::clamp(a, 0, 2);
  Update(1);
}

void TLumirexView::SetZoomFilter(TResampleFilter f) {
  // Setting the filter also resets the filter in use to it.
  if (f == zoomFilter_) return;
  zoomFilter_ = f;
  filterInUse_ = f;
  Update();
}

void TLumirexView::SetScrollBars(TScrollStyle s) {
  scrollBars_ = s;
  // Bars are only switched off here; a style that allows a bar sets no policy for it.
  if (s == ssNone || s == ssVertical) setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  if (s == ssNone || s == ssHorizontal) setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  Update(4);
}

void TLumirexView::SetBackground(TColor c) {
  TLXView::SetBackground(c);
  Update(4);
  // The reason is set only around ImageChange and reset after, so only this call skips marking the
  // container modified.
  updateReason_ = 4;
  ImageChange();
  updateReason_ = 0;
}

void TLumirexView::SetBackgroundStyle(TLXBackgroundStyle s) {
  backgroundStyle_ = s;
  Update(4);
  // The explicit repaint covers a view whose Update returned early.
  viewport()->update();
}

void TLumirexView::SetWallpaper(const QImage& img) {
  wallpaper_ = img;
  Update(4);
}

void TLumirexView::SetWallpaperStyle(TLXWallpaperStyle s) {
  wallpaperStyle_ = s;
  Update(4);
}

void TLumirexView::SetEnableAlphaChannel(bool v) {
  if (v == enableAlpha_) return;
  enableAlpha_ = v;
  Update();
}

void TLumirexView::SetSelectionOptions(TLXSelectionOptions o) {
  selectionOptions_ = o;
  Update(3);
}

void TLumirexView::SetCursor(int c) {
  cursor_ = c;
  // Only the value 1785, the default of cursor_, shows a cross; every other value shows an arrow.
  viewport()->setCursor(c == 1785 ? Qt::CrossCursor : Qt::ArrowCursor);
}

void TLumirexView::SetDrawVersion(bool v) {
  drawVersion_ = v;
  viewport()->update();
}

void TLumirexView::SetDisplayGridKind(TLXDisplayGridKind k) {
  displayGridKind_ = k;
  Update(4);
}

void TLumirexView::SetSecondColor(TColor c) {
  secondColor_ = c;
  Update(4);
}

void TLumirexView::SetCheckerPattern(int size, Qt::BrushStyle style, TColor secondColor, TColor background) {
  checkerSize_ = size;
  checkerStyle_ = style;
  // kLXKeepColor leaves a colour as it is; the background is stored directly, without
  // SetBackground's ImageChange.
  if (secondColor != kLXKeepColor) {
    secondColor_ = secondColor;
    useSecondColor_ = true;
  }
  if (background != kLXKeepColor) background_ = background;
  Update(4);
}

QString TLumirexView::LumirexVersion() { return QStringLiteral(LUMIREX_VERSION); }

QString TLumirexView::VersionBannerText() {
  // The build date as day/month/year.
  static const char* months = "JanFebMarAprMayJunJulAugSepOctNovDec";
  const char* d = __DATE__;  // "Mmm dd yyyy"
  // The month is the index of its three letters in the table, divided by 3, plus 1: "Mar" is found
  // at 6, giving 3.
  int month = int((std::string_view(months).find(std::string_view(d, 3))) / 3) + 1;
  // __DATE__ pads a one-digit day with a space, which counts as tens digit 0.
  int day = (d[4] == ' ' ? 0 : d[4] - '0') * 10 + (d[5] - '0');
  QString year = QString::fromLatin1(d + 7, 4);
  return QStringLiteral("Lumirex Version ") + LumirexVersion() + QStringLiteral(" - ") +
         QStringLiteral("%1/%2/%3").arg(day, 2, 10, QChar('0')).arg(month, 2, 10, QChar('0')).arg(year);
}

void TLumirexView::ViewChange(int kind) {
  if (OnViewChange) OnViewChange(this, kind);
}

void TLumirexView::ViewChanging(int kind, double newValue) {
  if (OnViewChanging) OnViewChanging(this, kind, newValue);
}

// --- Companions ---------------------------------------------------------------

TLumirexIO* TLumirexView::IOCompanion() {
  // Created on first call; the forwarders read OnProgress and OnFinishWork each time they fire, so
  // handlers set later are still reached.
  if (!io_) {
    io_ = new TLumirexIO();
    io_->SetAttachedLumirex(this);
    // Progress and the end of work reach the view's own handlers.
    io_->OnProgress = [this](TLumirexIO* sender, int percent) {
      if (OnProgress) OnProgress(sender, percent);
    };
    io_->OnFinishWork = [this](TLumirexIO* sender) {
      if (OnFinishWork) OnFinishWork(sender);
    };
  }
  return io_;
}

TLumirexProc* TLumirexView::ProcCompanion() {
  if (!proc_) {
    proc_ = new TLumirexProc(true);
    proc_->SetAttachedLumirex(this);
    proc_->OnProgress = [this](TLumirexProc* sender, int percent) {
      if (OnProgress) OnProgress(sender, percent);
    };
    proc_->OnFinishWork = [this](TLumirexProc* sender) {
      if (OnFinishWork) OnFinishWork(sender);
    };
    proc_->OnSaveUndo = [this](TLumirexProc* sender, TLXUndoSource source) {
      if (OnSaveUndo) OnSaveUndo(sender, source);
    };
    proc_->OnUndoRedo = [this](TLumirexProc* sender, bool isUndo, TLXUndoSource source, TLXUndoObject* obj,
                               int index, bool& handled) {
      if (OnUndoRedo) OnUndoRedo(sender, isUndo, source, obj, index, handled);
    };
  }
  return proc_;
}

void TLumirexView::Resolution(int& dpiX, int& dpiY) {
  // A view without an input/output companion answers 300 x 300 and does not create one.
  dpiX = dpiY = 300;
  if (io_) {
    dpiX = io_->Params().DpiX();
    dpiY = io_->Params().DpiY();
  }
}

// --- Events ---------------------------------------------------------------------

bool TLumirexView::event(QEvent* e) {
  switch (int(e->type())) {
    // Posted from worker threads: the update uses the loaded reason, then the change is signalled
    // on the view's thread.
    case kLXViewEventUpdate:
      Update(kLXUpdateReasonLoaded);
      ImageChange();
      return true;
    case kLXViewEventProgress:
      if (OnProgress) OnProgress(this, static_cast<TLXViewEvent*>(e)->Param);
      return true;
    case kLXViewEventFinishWork:
      if (OnFinishWork) OnFinishWork(this);
      return true;
    default:
      return TLXView::event(e);
  }
}

void TLumirexView::resizeEvent(QResizeEvent* e) {
  TLXView::resizeEvent(e);
  // The blurred background depends on the client size, so a resize marks it for rebuilding.
  if (backgroundStyle_ == lxbsBlurredImage) imageChanged_ = true;
  // A resize caused by Update itself (scroll bars) does not start a nested Update.
  if (!insideUpdate_) Update();
}

// Left empty so the scroll area never shifts the viewport's pixels itself.
void TLumirexView::scrollContentsBy(int, int) {
  // Scrolling is driven by the view's own position (see DoScrollCode).
}

}  // namespace lx
