/*
 * Implements the effects preview dialog: the original view (view1_), the result view (view2_), one
 * tab per shown effect page and one worker thread for previews and FFT spectra. Edits go into
 * values_, a working copy of the dialog parameters; ValuesChanged refreshes the page's controls
 * and, when Lock preview is checked, restarts a 250 ms single-shot timer whose timeout calls
 * ForcePreview. ForcePreview hands the worker a job holding base_, a reduced copy of the visible
 * original, plus the values; the worker applies the page and posts the bitmap back, and the
 * counters gen_ and latest_ drop any result a newer request has made stale. OK runs ApplyFinal on
 * the full source and StoreValues copies the loaded pages back into params_.
 */
#include "dialogs/previews_dialog.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDoubleSpinBox>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QSlider>
#include <QSpinBox>
#include <QTabBar>
#include <QTabWidget>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

#include "core/settings.h"
#include "dialogs/previews_controls.h"
#include "image/bitmap.h"
#include "image/render.h"
#include "proc/adjust_histogram.h"
#include "proc/adjust_hsl.h"
#include "proc/fft.h"
#include "view/lumirex_view.h"

namespace lx {

TfPreviews::TfPreviews(TLumirexProc* proc, QWidget* parent) : QDialog(parent), proc_(proc) {
  setWindowTitle("Preview");
  setSizeGripEnabled(true);
  BuildForm();
  BuildPages();
  values_ = *params_;
  // The worker starts last, after the form, the pages and values_ exist.
  worker_ = std::thread([this] { WorkerLoop(); });
}

TfPreviews::~TfPreviews() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // latest_ and spectrumLatest_ are set to a value no job has, so a running job sees itself
    // superseded at its next progress report and aborts before join waits for it.
    stop_ = true;
    latest_ = ~uint64_t(0);
    spectrumLatest_ = ~uint64_t(0);
  }
  wake_.notify_all();
  if (worker_.joinable()) worker_.join();
}

// --- Form ---------------------------------------------------------------------------------
void TfPreviews::BuildForm() {
  auto* outer = new QHBoxLayout(this);
  auto* left = new QVBoxLayout;
  outer->addLayout(left, 1);
  auto* views = new QHBoxLayout;
  left->addLayout(views, 3);
  // Builds a captioned view with the shared zoom filter, grey background and checker settings.
  auto makeView = [&](const QString& caption, TLumirexView*& v, const char* name) {
    auto* box = new QVBoxLayout;
    box->addWidget(new QLabel(caption + ":"));
    v = new TLumirexView(this);
    v->setObjectName(name);
    v->setMinimumSize(200, 150);
    v->SetZoomFilter(TResampleFilter(LXGlobalSettings().PreviewResampleFilter));
    v->SetBackground(0xC0C0C0);
    v->SetCheckerPattern(12, Qt::SolidPattern);
    box->addWidget(v, 1);
    views->addLayout(box, 1);
  };
  makeView("Original", view1_, "Lumirex1");
  auto* copy = new QPushButton(QStringLiteral("»"), this);
  copy->setObjectName("CopyResult");
  copy->setToolTip("Copy Result to Original");
  copy->setFixedWidth(28);
  views->addWidget(copy);
  makeView("Result", view2_, "Lumirex2");
  view2_->ProcCompanion()->SetAutoUndo(false);
  // Clicks on the result view go through eventFilter, which sets the bump or lens centre or picks
  // the HSV base colour.
  view2_->installEventFilter(this);
  view1_->SetAutoShrink(true);
  view1_->SetAutoFit(true);
  view1_->SetMouseInteract({miZoom, miScroll});
  view1_->SetSelectionBase(lxsbBitmap);
  // Zooming or scrolling the original rebuilds the base from the newly visible part; loading_ and
  // applying_ keep changes made by this code (fitting, refreshing, ApplyFinal) from starting extra
  // previews.
  view1_->OnViewChange = [this](TLumirexView*, int) {
    if (activated_ && !loading_ && !applying_) {
      BuildPreviewBase();
      ForcePreview();
    }
  };
  view1_->OnSelectionChange = [this](TLumirexView* v) {
    // cropSelecting_ marks selections this code sets itself, so they are not written back into the
    // crop values.
    if (!activated_ || cropSelecting_ || CurrentPage() != ppCrop || !v->Selected() || !source_) return;
    const auto& p = v->SelectionPolygon();
    if (p.size() < 3) return;
    // Point 0 is the top-left and point 2 the bottom-right corner; a 400x300 image with selection
    // (50,40)-(350,260) gives margins left 50, top 40, right 50, bottom 40.
    values_.CropLeft = p[0].x();
    values_.CropTop = p[0].y();
    values_.CropRight = source_->Width() - p[2].x();
    values_.CropBottom = source_->Height() - p[2].y();
    ValuesChanged();
  };

  tabs_ = new QTabWidget(this);
  tabs_->setObjectName("PageControl");
  left->addWidget(tabs_, 2);
  status_ = new QLabel(this);
  status_->setObjectName("Status");
  status_->setStyleSheet("color: #a00000");
  left->addWidget(status_);

  auto* right = new QVBoxLayout;
  outer->addLayout(right);
  auto* ok = new QPushButton("OK", this);
  ok->setDefault(true);
  auto* cancel = new QPushButton("Cancel", this);
  previewButton_ = new QPushButton("Preview", this);
  resetButton_ = new QPushButton("Reset", this);
  lock_ = new QCheckBox("Lock preview", this);
  ok->setObjectName("OK");
  cancel->setObjectName("Cancel");
  previewButton_->setObjectName("Preview");
  resetButton_->setObjectName("Reset");
  lock_->setToolTip("Automatically updates your preview with the changes you have selected");
  for (QWidget* w : {static_cast<QWidget*>(ok), static_cast<QWidget*>(cancel), static_cast<QWidget*>(previewButton_),
                     static_cast<QWidget*>(resetButton_), static_cast<QWidget*>(lock_)})
    right->addWidget(w);
  right->addStretch(1);

  timer_ = new QTimer(this);
  timer_->setSingleShot(true);
  // Debounce: RequestPreview restarts the timer on every edit, so a burst of edits gives one
  // preview 250 ms after the last.
  timer_->setInterval(250);
  connect(timer_, &QTimer::timeout, this, [this] { ForcePreview(); });
  connect(ok, &QPushButton::clicked, this, &TfPreviews::accept);
  connect(cancel, &QPushButton::clicked, this, &TfPreviews::reject);
  connect(previewButton_, &QPushButton::clicked, this, [this] { ForcePreview(); });
  connect(resetButton_, &QPushButton::clicked, this, [this] { Reset(); });
  connect(copy, &QPushButton::clicked, this, [this] { CopyResultToOriginal(); });
  // With the lock on previews are automatic, so the Preview button is hidden and disabled.
  connect(lock_, &QCheckBox::toggled, this, [this](bool on) {
    previewButton_->setVisible(!on);
    previewButton_->setEnabled(!on);
    if (activated_) ForcePreview();
  });
  // Tab changes before activation are ignored; Activate adds the tabs under a signal blocker and
  // calls PageChanged itself.
  connect(tabs_, &QTabWidget::currentChanged, this, [this] {
    if (activated_) PageChanged();
  });
}

// --- Set-up and activation -----------------------------------------------------------------
void TfPreviews::SetPreviewsParams(TPRPreviewsParams p) {
  lockFlag_ = p.Has(prppDefaultLockPreview);
  showReset_ = p.Has(prppShowResetButton);
  hardReset_ = p.Has(prppHardReset);
  // The whole dialog resets unless the caller asked to reset only the selected tab.
  resetAll_ = !p.Has(prppResetSelectedTab);
}

void TfPreviews::SetPages(TPreviewEffects pages) { pages_ = pages; }

void TfPreviews::SetDialogParams(TIPDialogParams* params) {
  // A null pointer falls back to the dialog's own parameters; clearing initialised_ makes each
  // page reload from the new parameters when next shown.
  params_ = params ? params : &ownParams_;
  values_ = *params_;
  initialised_.fill(false);
}

void TfPreviews::SetSource(TLXBitmap* image) {
  source_ = image;
  // view1_ is bound to the caller's bitmap; ApplyFinal writes into that bitmap and then calls
  // view1_->Update().
  view1_->SetExternalContainer(image);
  view1_->Update();
}

void TfPreviews::Activate() {
  // Runs once; showEvent, SetCurrentPage and ApplyFinal all call it, so callers need no set order.
  if (activated_) return;
  if (!source_) {
    // Without a source the dialog makes its own 1x1 24-bit bitmap, so later code always has a
    // source_ to read.
    ownSource_ = std::make_unique<TLXBitmap>(1, 1, lx24RGB);
    SetSource(ownSource_.get());
  }
  if (strings_) strings_->clear();
  lock_->setChecked(lockFlag_);
  previewButton_->setVisible(!lockFlag_);
  previewButton_->setEnabled(!lockFlag_);
  resetButton_->setVisible(showReset_);
  // The histogram shows the result's.
  std::vector<int> shown;
  // Tab data holds the page number, which is how CurrentPage and SetCurrentPage map tabs to pages;
  // with no shown page the Contrast page is used alone.
  for (int i = 0; i < kLXPreviewPageCount; ++i)
    if (LXPreviewPageShown(pages_, i)) shown.push_back(i);
  if (shown.empty()) shown.push_back(ppContrast);
  {
    QSignalBlocker b(tabs_);
    for (int i : shown) {
      const int tab = tabs_->addTab(pagesUi_[size_t(i)].Widget, LXPreviewPageCaption(i));
      tabs_->tabBar()->setTabData(tab, i);
    }
    tabs_->setCurrentIndex(0);
  }
  // A single page without the pgAll bit gets no tab bar and its caption becomes the window title.
  if (!(pages_ & LXPreviewBit(pgAll)) && shown.size() == 1) {
    tabs_->tabBar()->hide();
    tabs_->setDocumentMode(true);
    setWindowTitle(LXPreviewPageCaption(shown[0]));
  }
  view1_->FitToClient(true);
  if (LXPreviewPageShown(pages_, ppColorCurve)) curve_->LoadImage(source_);
  activated_ = true;
  PageChanged();
}

void TfPreviews::showEvent(QShowEvent* e) {
  QDialog::showEvent(e);
  Activate();
}

void TfPreviews::resizeEvent(QResizeEvent* e) {
  QDialog::resizeEvent(e);
  if (activated_) {
    // A new size changes the visible region, so the base is rebuilt; fitted pages are refitted
    // first.
    if (FittedPage(CurrentPage())) view1_->FitToClient(true);
    BuildPreviewBase();
    ForcePreview();
  }
}

int TfPreviews::CurrentPage() const {
  const int tab = tabs_->currentIndex();
  // -1 when there is no tab.
  return tab < 0 ? -1 : tabs_->tabBar()->tabData(tab).toInt();
}

bool TfPreviews::SetCurrentPage(int page) {
  Activate();
  for (int t = 0; t < tabs_->count(); ++t)
    if (tabs_->tabBar()->tabData(t).toInt() == page) {
      tabs_->setCurrentIndex(t);
      return true;
    }
  return false;
}

std::vector<int> TfPreviews::VisiblePages() const {
  std::vector<int> v;
  for (int t = 0; t < tabs_->count(); ++t) v.push_back(tabs_->tabBar()->tabData(t).toInt());
  return v;
}

bool TfPreviews::LockPreview() const { return lock_->isChecked(); }
void TfPreviews::SetLockPreview(bool on) { lock_->setChecked(on); }

// These pages show the whole image in the original view with mouse zooming and scrolling off (see
// PageChanged).
bool TfPreviews::FittedPage(int page) const {
  switch (page) {
    case ppBumpMap: case ppLens: case ppWave: case ppRotate: case ppFFT: case ppResize: case ppSoftShadow:
    case ppCrop:
      return true;
    default: return false;
  }
}

void TfPreviews::LoadPage(int page) {
  if (page < 0 || page >= kLXPreviewPageCount) return;
  // Copies this page's fields from params_ into values_, dropping edits made to it since it was
  // last loaded.
  values_.CopyPage(page, *params_);
  const int W = source_ ? source_->Width() : 0, H = source_ ? source_->Height() : 0;
  // The place-at-image flag centres the effect with size half the longer side: 800x600 gives left
  // 400, top 300, width and height 400; the flag is then cleared so it applies once.
  if (page == ppBumpMap && values_.BumpPlaceAtImage) {
    values_.BumpLeft = W / 2;
    values_.BumpTop = H / 2;
    values_.BumpWidth = values_.BumpHeight = std::max(W, H) / 2;
    values_.BumpPlaceAtImage = false;
  }
  if (page == ppLens && values_.LensPlaceAtImage) {
    values_.LensLeft = W / 2;
    values_.LensTop = H / 2;
    values_.LensWidth = values_.LensHeight = std::max(W, H) / 2;
    values_.LensPlaceAtImage = false;
  }
  if (page == ppSoftShadow) {
    // An offset of 0 becomes 3 with a glow; an unset (negative) position becomes bottom right.
    if (values_.ShadowOffset == 0) {
      values_.ShadowOffset = 3;
      values_.ShadowPosition = lxspGlow;
    } else if (values_.ShadowPosition < 0) {
      values_.ShadowPosition = lxspBottomRight;
    }
  }
  if (page == ppContrast && source_) {
    // The means go into every Context; if GetMeanValues fails, 128 is used for each channel.
    if (!GetMeanValues(*source_, meanR_, meanG_, meanB_)) meanR_ = meanG_ = meanB_ = 128;
  }
  if (page == ppFFT) UpdateSpectrum();
  // Marked so PageChanged does not reload it and StoreValues writes it back.
  initialised_[size_t(page)] = true;
  RefreshPage(page);
}

void TfPreviews::RefreshPage(int page) {
  if (page < 0 || page >= kLXPreviewPageCount) return;
  // Refresh callbacks set control values; loading_ keeps those changes from counting as edits, and
  // the old value is restored so nested calls keep the outer state.
  const bool was = loading_;
  loading_ = true;
  for (auto& f : pagesUi_[size_t(page)].Refresh) f();
  loading_ = was;
}

void TfPreviews::PageChanged() {
  const int page = CurrentPage();
  if (page < 0) return;
  if (!initialised_[size_t(page)]) LoadPage(page);
  const bool fitted = FittedPage(page);
  // Fitted pages take no mouse interaction or wheel zoom; the others zoom and scroll.
  view1_->SetMouseInteract(fitted ? TLXMouseInteract{} : TLXMouseInteract{miZoom, miScroll});
  view1_->MouseWheelParams().Action = fitted ? lxmwNone : lxmwZoom;
  if (page == ppCrop) {
    view1_->SetMouseInteract({miSelect});
  } else if (view1_->Selected()) {
    cropSelecting_ = true;
    view1_->ClearSelection();
    cropSelecting_ = false;
  }
  // loading_ stops OnViewChange from building a preview here; it is built once below.
  loading_ = true;
  if (fitted) view1_->FitToClient(true);
  loading_ = false;
  UpdateCropSelection();
  BuildPreviewBase();
  ForcePreview();
}

void TfPreviews::UpdateCropSelection() {
  if (!activated_ || CurrentPage() != ppCrop || !source_) return;
  const int W = source_->Width(), H = source_->Height();
  // The margins are clamped to a non-empty rectangle: with W 100, CropLeft 120 and CropRight 0, x1
  // is 99 and x2 is 100.
  const int x1 = std::clamp(values_.CropLeft, 0, W - 1), y1 = std::clamp(values_.CropTop, 0, H - 1);
  const int x2 = std::clamp(W - values_.CropRight, x1 + 1, W), y2 = std::clamp(H - values_.CropBottom, y1 + 1, H);
  cropSelecting_ = true;
  view1_->SelectRect(x1, y1, x2, y2);
  cropSelecting_ = false;
}

void TfPreviews::UpdateSpectrum() {
  if (!source_ || source_->IsEmpty()) return;
  // A reduced copy: longer side max(side div 3, 128).
  const int W = source_->Width(), H = source_->Height();
  // target = min(longer, max(longer div 3, 128)): 900x600 gives 300 and a 300x200 copy, 200x100
  // gives 128x64, and 100x50 stays 100x50.
  const int longer = std::max(W, H), target = std::min(longer, std::max(longer / 3, 128));
  const double f = double(target) / longer;
  const int w = std::max(1, int(std::lround(W * f))), h = std::max(1, int(std::lround(H * f)));
  auto job = std::make_shared<TLXBitmap>(w, h, lx24RGB);
  if (job->IsEmpty()) return;
  RenderRect(source_, job.get(), 0, 0, w, h, 0, 0, W, H, false, 255,
             TResampleFilter(LXGlobalSettings().DefaultResampleFilter));
  // The transform runs on the worker; the page stays responsive meanwhile.
  fourier_.reset();
  // fourier_ is cleared so the old transform is not used, and spectrumPending_ keeps WaitPreview
  // waiting until OnSpectrum.
  spectrumPending_ = true;
  fftProgress_->setValue(0);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // A new generation replaces a spectrum job the worker has not taken yet, and spectrumLatest_
    // makes a running one abort.
    spectrumJob_ = TSpectrumJob{++spectrumGen_, std::move(job), values_.FftGray};
    spectrumLatest_ = spectrumGen_;
  }
  wake_.notify_one();
}

void TfPreviews::RunSpectrum(TSpectrumJob job) {
  auto ft = std::make_shared<TLXFtImage>();
  auto spectrum = std::make_shared<TLXBitmap>();
  bool abortFlag = false;
  TLXProgressRecord rec = TLXProgressRecord::Silent(abortFlag);
  int shown = -1;
  // Runs on the worker: sets the abort flag once a newer spectrum job exists, and posts progress
  // only when pct crosses a 5% step, so pct 0..4 causes one update.
  rec.Progress = [this, &abortFlag, &shown, gen = job.Gen](void*, int pct) {
    if (spectrumLatest_.load() != gen) abortFlag = true;
    if (pct / 5 == shown) return;
    shown = pct / 5;
    QMetaObject::invokeMethod(this, [this, pct] { fftProgress_->setValue(pct); }, Qt::QueuedConnection);
  };
  bool ok = false;
  try {
    // Both the transform and the drawing must succeed; an exception counts as failure.
    ok = ft->Forward(*job.Small, job.Gray ? TLXFtImage::lxftGrey : TLXFtImage::lxftColour, &rec) &&
         ft->DrawSpectrum(*spectrum);
  } catch (const std::exception&) {
    ok = false;
  }
  // A superseded transform is dropped here; OnSpectrum checks again because a newer request can
  // arrive while the call is queued.
  if (spectrumLatest_.load() != job.Gen) return;
  QMetaObject::invokeMethod(
      this, [this, gen = job.Gen, ft, spectrum, ok] { OnSpectrum(gen, ok ? ft : nullptr, spectrum); },
      Qt::QueuedConnection);
}

void TfPreviews::OnSpectrum(uint64_t gen, std::shared_ptr<TLXFtImage> ft, std::shared_ptr<TLXBitmap> spectrum) {
  if (gen != spectrumGen_) return;
  spectrumPending_ = false;
  fftProgress_->setValue(100);
  if (!ft) {
    UpdateStatus("The spectrum could not be computed");
    return;
  }
  fourier_ = std::move(ft);
  const bool was = loading_;
  // loading_ keeps callbacks fired by the spectrum view's changes from acting as edits.
  loading_ = true;
  spectrum_->AssignFrom(spectrum.get());
  spectrum_->FitToClient(true);
  if (values_.FftSelectionSide > 0 && values_.FftSelection.Left >= 0) {
    // A stored selection is rescaled to the new transform size: side 128 and N 256 give s = 2, so
    // (10,10,20,20) becomes (20,20,40,40).
    const double s = double(fourier_->N()) / values_.FftSelectionSide;
    values_.FftSelection = TLXSpectrumRect{int(values_.FftSelection.Left * s), int(values_.FftSelection.Top * s),
                                           int(values_.FftSelection.Right * s), int(values_.FftSelection.Bottom * s)};
    values_.FftSelectionSide = fourier_->N();
    spectrum_->SelectRect(values_.FftSelection.Left, values_.FftSelection.Top, values_.FftSelection.Right,
                          values_.FftSelection.Bottom);
  } else {
    spectrum_->ClearSelection();
  }
  loading_ = was;
}

// --- Preview ---------------------------------------------------------------------------------
void TfPreviews::BuildPreviewBase() {
  if (!source_ || source_->IsEmpty()) return;
  const int W = source_->Width(), H = source_->Height();
  // Normally the base is the part of the original now visible, at its on-screen size.
  QRect r = view1_->VisibleSourceRect();
  QSize d = view1_->VisibleDestSize();
  if (CurrentPage() == ppCrop || r.width() <= 0 || r.height() <= 0 || d.width() <= 0 || d.height() <= 0) {
    // The whole image, fitted into the result view.
    r = QRect(0, 0, W, H);
    // The whole image fitted into the result view (taken as at least 64x48), never enlarged:
    // 1000x500 in a 300x200 view gives f = min(1, 0.3, 0.4) = 0.3 and 300x150.
    const int cw = std::max(64, view2_->width()), ch = std::max(48, view2_->height());
    const double f = std::min(1.0, std::min(double(cw) / W, double(ch) / H));
    d = QSize(std::max(1, int(W * f)), std::max(1, int(H * f)));
  }
  // Never larger than the source rectangle: the preview works at display size or below.
  if (d.width() > r.width() || d.height() > r.height()) d = r.size();
  auto b = std::make_shared<TLXBitmap>(d.width(), d.height(), lx24RGB);
  if (b->IsEmpty()) return;
  RenderRect(source_, b.get(), 0, 0, d.width(), d.height(), r.x(), r.y(), r.width(), r.height(), false, 255,
             TResampleFilter(LXGlobalSettings().PreviewResampleFilter));
  // The alpha channel is rendered with the same rectangle and size so it stays aligned with the
  // colours.
  if (TLXBitmap* a = source_->AlphaChannelIfPresent()) {
    TLXBitmap* ba = b->AlphaChannel();
    RenderRect(a, ba, 0, 0, d.width(), d.height(), r.x(), r.y(), r.width(), r.height(), false, 255,
               TResampleFilter(LXGlobalSettings().PreviewResampleFilter));
    ba->SetFull(a->Full());
  }
  base_ = std::move(b);
  // Source x = baseX_ + base x / baseScale_, used by eventFilter and Context; a 400-pixel
  // rectangle shown at 200 gives 0.5.
  baseScale_ = double(d.width()) / r.width();
  baseX_ = r.x();
  baseY_ = r.y();
  // The result view shows the unprocessed base until a result arrives.
  view2_->AssignFrom(base_.get());
}

TLXPreviewContext TfPreviews::Context(bool preview) const {
  TLXPreviewContext c;
  c.Preview = preview;
  // A preview works on the base with its scale and origin; the final apply works on the full
  // source at scale 1 from the origin.
  c.Scale = preview ? baseScale_ : 1.0;
  c.OriginX = preview ? baseX_ : 0;
  c.OriginY = preview ? baseY_ : 0;
  c.SourceWidth = source_ ? source_->Width() : 0;
  c.SourceHeight = source_ ? source_->Height() : 0;
  c.MeanRed = meanR_;
  c.MeanGreen = meanG_;
  c.MeanBlue = meanB_;
  c.AlphaShown = view1_->EnableAlphaChannel();
  c.PreviewFilter = LXGlobalSettings().PreviewResampleFilter;
  c.FinalFilter = LXGlobalSettings().DefaultResampleFilter;
  return c;
}

void TfPreviews::ValuesChanged() {
  RefreshPage(CurrentPage());
  RequestPreview();
}

void TfPreviews::RequestPreview() {
  timer_->stop();
  // Without the lock nothing is scheduled; the Preview button starts it.
  if (lock_->isChecked()) timer_->start();
}

void TfPreviews::ForcePreview() {
  timer_->stop();
  if (!activated_ || !base_) return;
  const int page = CurrentPage();
  if (page < 0) return;
  std::string why;
  // A refused combination still bumps the generation, so an earlier result in flight is dropped,
  // and the reason is shown instead.
  if (!LXPreviewResultAllowed(page, values_, source_->Width(), source_->Height(), &why)) {
    ++gen_;
    latest_ = gen_;
    pending_ = false;
    UpdateStatus(QString::fromStdString(why));
    return;
  }
  UpdateStatus(QString());
  TJob job;
  // gen_ belongs to the GUI thread; Submit publishes the same number in latest_, which the worker
  // reads.
  job.Gen = ++gen_;
  job.Page = page;
  job.Base = base_;
  job.Values = values_;
  job.Ctx = Context(true);
  pending_ = true;
  forcedAt_ = std::chrono::steady_clock::now();
  Submit(std::move(job));
}

// job_ holds one job: a job the worker has not taken yet is replaced, so only the newest runs.
void TfPreviews::Submit(TJob job) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    latest_ = job.Gen;
    job_ = std::move(job);
  }
  wake_.notify_one();
}

void TfPreviews::WorkerLoop() {
  for (;;) {
    TJob job;
    std::optional<TSpectrumJob> spectrum;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      // When both kinds wait, the spectrum job is taken first; the preview job waits for the next
      // pass.
      wake_.wait(lock, [this] { return stop_ || job_.has_value() || spectrumJob_.has_value(); });
      if (stop_) return;
      if (spectrumJob_) {
        spectrum = std::move(spectrumJob_);
        spectrumJob_.reset();
      } else {
        job = std::move(*job_);
        job_.reset();
      }
    }
    if (spectrum) {
      RunSpectrum(std::move(*spectrum));
      continue;
    }
    auto out = std::make_shared<TLXBitmap>();
    bool ok = false;
    std::string why;
    try {
      // The effect runs on out, assigned from the job's base, so base_ itself is not the bitmap
      // passed to LXApplyPreviewPage.
      out->Assign(*job.Base);
      // A newer request stops this one at its next progress report.
      bool abortFlag = false;
      TLXProgressRecord rec = TLXProgressRecord::Silent(abortFlag);
      const uint64_t gen = job.Gen;
      rec.Progress = [this, gen, &abortFlag](void*, int) {
        if (latest_.load() != gen) abortFlag = true;
      };
      job.Ctx.Progress = &rec;
      ok = LXApplyPreviewPage(*out, job.Page, job.Values, job.Ctx, &why);
    } catch (const std::exception& e) {
      why = e.what();
    }
    // OnResult checks again on the GUI thread, because a newer request can come while this call is
    // queued.
    if (latest_.load() != job.Gen) continue;  // superseded: never shown
    QMetaObject::invokeMethod(
        this, [this, gen = job.Gen, out, ok, w = QString::fromStdString(why)] { OnResult(gen, out, ok, w); },
        Qt::QueuedConnection);
  }
}

void TfPreviews::OnResult(uint64_t gen, std::shared_ptr<TLXBitmap> img, bool ok, QString why) {
  // Results of any request but the newest are ignored.
  if (gen != gen_) return;
  pending_ = false;
  if (!ok) {
    UpdateStatus(why);
    return;
  }
  view2_->AssignFrom(img.get());
  // The resize page shows its result at 100% with auto-shrink off; other pages fit it into the
  // view.
  if (CurrentPage() == ppResize) {
    view2_->SetAutoShrink(false);
    view2_->SetZoom(100);
  } else {
    view2_->SetAutoShrink(true);
    view2_->FitToClient(true);
  }
  if (CurrentPage() == ppEqualization) histogram_->Update(view2_->ImageContainer());
  // Time from the ForcePreview request to this display, in milliseconds.
  lastPreviewMs_ = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - forcedAt_).count();
}

bool TfPreviews::WaitPreview(int timeoutMs) {
  QElapsedTimer t;
  t.start();
  // Busy while a preview or spectrum is outstanding or the debounce timer runs; events are pumped
  // in 5 ms slices so the queued OnResult and OnSpectrum can run, and the answer is true when idle
  // before the timeout.
  auto busy = [this] { return pending_ || spectrumPending_ || timer_->isActive(); };
  while (busy() && t.elapsed() < timeoutMs) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  return !busy();
}

void TfPreviews::UpdateStatus(const QString& text) { status_->setText(text); }

bool TfPreviews::eventFilter(QObject* o, QEvent* e) {
  if (o == view2_ && e->type() == QEvent::MouseButtonPress && activated_) {
    auto* me = static_cast<QMouseEvent*>(e);
    if (me->button() == Qt::LeftButton) {
      const int px = view2_->ClientToBitmapX(int(me->position().x()));
      const int py = view2_->ClientToBitmapY(int(me->position().y()));
      const int page = CurrentPage();
      // Maps the click to source pixels: baseX_ 100, scale 0.5 and px 40 give ix 180; the 1e-9
      // floor keeps a zero scale from dividing by zero.
      const int ix = baseX_ + int(px / std::max(1e-9, baseScale_)), iy = baseY_ + int(py / std::max(1e-9, baseScale_));
      if (page == ppBumpMap || page == ppLens) {
        (page == ppBumpMap ? values_.BumpLeft : values_.LensLeft) = ix;
        (page == ppBumpMap ? values_.BumpTop : values_.LensTop) = iy;
        ValuesChanged();
      } else if (page == ppHSV && base_ && px >= 0 && py >= 0 && px < base_->Width() && py < base_->Height()) {
        // The clicked pixel of the result is packed and set on the page's "Base color" button,
        // then OnChange fires as if the user had chosen it.
        if (auto* base = pagesUi_[ppHSV].Widget->findChild<TPreviewColourButton*>("Base color")) {
          const TRGB c = view2_->ImageContainer()->GetPixelRGB(px, py);
          base->SetSelectedColor(uint32_t(c.r) << 16 | uint32_t(c.g) << 8 | c.b);
          if (base->OnChange) base->OnChange(base);
        }
      }
    }
  }
  return QDialog::eventFilter(o, e);
}

// --- Applying ------------------------------------------------------------------------------
void TfPreviews::ShowError(const QString& why) {
  lastError_ = why;
  UpdateStatus(why);
  // An OnError handler takes the place of the message box.
  if (OnError) OnError(why);
  else QMessageBox::warning(this, windowTitle(), why);
}

// Applies the current page to the whole source_ at scale 1, reporting progress through proc_ when
// there is one and using rotation antialias 2.
bool TfPreviews::ApplyFinal() {
  Activate();
  const int page = CurrentPage();
  if (page < 0 || !source_) return false;
  TLXPreviewContext ctx = Context(false);
  bool abortFlag = false;
  TLXProgressRecord rec = TLXProgressRecord::Silent(abortFlag);
  if (proc_) rec.Progress = [this](void*, int pct) { proc_->DoProgress(pct); };
  ctx.Progress = &rec;
  ctx.RotateAntialias = 2;
  std::string why;
  QApplication::setOverrideCursor(Qt::WaitCursor);
  const bool ok = LXApplyPreviewPage(*source_, page, values_, ctx, &why);
  QApplication::restoreOverrideCursor();
  if (!ok) {
    ShowError(QString::fromStdString(why));
    return false;
  }
  lastDescription_ = LXPreviewDescription(page, values_, false);
  // applying_ keeps the view refresh from rebuilding the preview through OnViewChange.
  applying_ = true;
  view1_->Update();
  applying_ = false;
  return true;
}

void TfPreviews::StoreValues() {
  // Only pages that were loaded are written back, so pages never opened keep their values in
  // params_.
  for (int i = 0; i < kLXPreviewPageCount; ++i)
    if (initialised_[size_t(i)]) params_->CopyPage(i, values_);
}

void TfPreviews::accept() {
  // On failure the dialog stays open; on success page captions accumulate, e.g. "Contrast, Blur".
  if (!ApplyFinal()) return;
  const std::string name = LXPreviewPageCaption(CurrentPage());
  caption_ = caption_.empty() ? name : caption_ + ", " + name;
  StoreValues();
  if (strings_) strings_->push_back(lastDescription_);
  QDialog::accept();
}

void TfPreviews::CopyResultToOriginal() {
  // Applies the page to the original now; then every page is marked unloaded so it reloads from
  // params_ against the changed image, and PageChanged rebuilds the base.
  if (!ApplyFinal()) return;
  if (strings_) strings_->push_back(lastDescription_);
  const std::string name = LXPreviewPageCaption(CurrentPage());
  caption_ = caption_.empty() ? name : caption_ + ", " + name;
  if (LXPreviewPageShown(pages_, ppColorCurve)) curve_->LoadImage(source_);
  initialised_.fill(false);
  PageChanged();
}

void TfPreviews::Reset() {
  // A hard reset restores params_ itself before the page values are reloaded from it.
  if (hardReset_) params_->Reset();
  const int page = CurrentPage();
  if (!resetAll_) {
    if (page >= 0) initialised_[size_t(page)] = false;
  } else {
    initialised_.fill(false);
  }
  // The current page reloads at once; other pages reload when next shown.
  if (page >= 0 && !initialised_[size_t(page)]) LoadPage(page);
  ForcePreview();
}

// --- The link DoPreviews calls ----------------------------------------------------------------
namespace {

class TQtPreviewsLink : public TLXPreviewsLink {
 public:
  // Builds the modal dialog, copies font, size, position and view settings from proc and req, runs
  // it, and returns the caption, lock state and final size through req.
  bool Execute(TLumirexProc& proc, TLXPreviewsRequest& req) override {
    TfPreviews dlg(&proc, QApplication::activeWindow());
    if (!req.Resizable) dlg.setSizeGripEnabled(false);
    if (proc.PreviewFontEnabled() && !proc.PreviewFont().Family.empty()) {
      QFont f(QString::fromStdString(proc.PreviewFont().Family));
      if (proc.PreviewFont().PointSize > 0) f.setPointSize(proc.PreviewFont().PointSize);
      f.setBold(proc.PreviewFont().Bold);
      f.setItalic(proc.PreviewFont().Italic);
      dlg.setFont(f);
    }
    const double dpi = dlg.logicalDpiX() > 0 ? dlg.logicalDpiX() : 96;
    // Default size is 554x422 scaled by dpi / 96: at 144 dpi that gives 831x633.
    const int w = req.Width > 0 ? req.Width : int(554 * dpi / 96);
    const int h = req.Height > 0 ? req.Height : int(422 * dpi / 96);
    dlg.resize(w, h);
    if (!req.Resizable) dlg.setFixedSize(w, h);
    // Moving when either coordinate is set; a negative one becomes 0.
    if (req.Left >= 0 || req.Top >= 0) dlg.move(std::max(0, req.Left), std::max(0, req.Top));
    TPRPreviewsParams flags = proc.PreviewsParams();
    dlg.SetPreviewsParams(flags);
    // Alpha display and wheel settings are copied only from a TLumirexView; the background from
    // any attached view.
    if (TLXViewLink* v = proc.AttachedLumirex()) {
      if (auto* lv = dynamic_cast<TLumirexView*>(v)) {
        dlg.Lumirex1()->SetEnableAlphaChannel(lv->EnableAlphaChannel());
        dlg.Lumirex2()->SetEnableAlphaChannel(lv->EnableAlphaChannel());
        dlg.Lumirex1()->MouseWheelParams() = lv->MouseWheelParams();
      }
      dlg.Lumirex1()->SetBackground(v->Background());
      dlg.Lumirex2()->SetBackground(v->Background());
    } else {
      dlg.Lumirex1()->SetEnableAlphaChannel(req.Image->HasAlphaChannel());
      dlg.Lumirex2()->SetEnableAlphaChannel(req.Image->HasAlphaChannel());
    }
    dlg.SetSource(req.Image);
    dlg.SetPages(req.Pages);
    dlg.SetDialogParams(req.Params);
    dlg.SetStrings(req.Strings);
    // OnPreview can adjust the dialog before it is shown.
    if (proc.OnPreview) proc.OnPreview(&proc, &dlg);
    if (auto* lv = dynamic_cast<TLXView*>(proc.AttachedLumirex()); lv && lv->OnShowDialog) lv->OnShowDialog(lv);
    const bool ok = dlg.exec() == QDialog::Accepted;
    req.Caption = dlg.AppliedCaption();
    req.LockPreview = dlg.LockPreview();
    req.FinalWidth = dlg.width();
    req.FinalHeight = dlg.height();
    return ok;
  }
};

}  // namespace

void LXInstallPreviewsDialog() {
  // One link for the whole program, registered each time this is called.
  static TQtPreviewsLink link;
  LXSetPreviewsLink(&link);
}

}  // namespace lx
