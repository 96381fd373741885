/*
 * The open dialog's preview pane: it builds the zoom, preview and play controls, a stack holding
 * the single picture view and the thumbnail list, and the info labels. It drives a background
 * loader and gets its answers on the user interface thread through HandleEvent. PreviewFile clears
 * the pane and sends a box-sized request. The answers fill info_, show one picture (reduced_ marks
 * a preview below full size) or collect frames_ for thumbnails and playing. Zooming or enlarging a
 * reduced picture sends a full-size request tagged with its purpose. Finish ends each wait that
 * waiting_ marks and emits PreviewDone.
 */
#include "dialogs/open_preview_pane.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QStackedWidget>
#include <QStyle>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "image/bitmap.h"
#include "io/params.h"
#include "io/registry.h"
#include "platform/lx_qimage.h"
#include "view/lumirex_view.h"

namespace lx {

namespace {

// Each value is stored as the zoom combo item's data, which ApplyZoom reads. 0 is the "Fit" entry
// and means auto-fit, not a zoom of zero.
constexpr int kZoomValues[] = {0, 25, 50, 75, 100, 125, 150, 175, 200, 300, 400};
// Thumbnail cell size at 96 dpi. The icon is the cell less a border on each side: 175 - 8 = 167 by
// 189 - 8 = 181 before scaling.
constexpr int kThumbWidth = 175, kThumbHeight = 189, kThumbBorder = 4;

/// Pixels at 96 dots per inch scaled to the screen, truncated.
int Scaled(int px) {
  // With no primary screen the 96 dpi default leaves px unchanged. At 120 dpi, 100 becomes 125 and
  // 6 becomes 7 (7.5 truncated).
  const QScreen* s = QGuiApplication::primaryScreen();
  const double dpi = s ? s->logicalDotsPerInchX() : 96.0;
  return int(px * dpi / 96.0);
}

/// A copy of the picture's colours as a Qt image (for the thumbnails).
QImage ToQImage(TLXBitmap& bitmap) {
  // QImage::copy() gives an image that owns its pixels, so the result does not depend on the wrap
  // that ends with this scope.
  if (bitmap.PixelFormat() == lx24RGB) {
    TLXImageWrap wrap(bitmap, false);
    return wrap.Image().copy();
  }
  // Other formats are converted on a copy, so the caller's bitmap keeps its own pixel format.
  TLXBitmap copy;
  copy.Assign(bitmap);
  copy.SetPixelFormat(lx24RGB);
  TLXImageWrap wrap(copy, false);
  return wrap.Image().copy();
}

}  // namespace

// For example, 640, 480, 3 gives "640 x 480 pixels, 3 frames". A single frame adds no suffix.
QString LXPreviewDimensionsText(int width, int height, int frames) {
  QString s = QStringLiteral("%1 x %2 pixels").arg(width).arg(height);
  if (frames > 1) s += QStringLiteral(", %1 frames").arg(frames);
  return s;
}

// 16 bits times 3 samples is the only case named "48 bit". Otherwise the bits are clamped to
// 1..24: 8 x 1 gives "256 Colors", 16 x 1 gives "65536 Colors", 0 bits gives "2 Colors" and 8 x 4
// gives "16M Colors".
QString LXPreviewColoursText(int bitsPerSample, int samplesPerPixel) {
  if (bitsPerSample == 16 && samplesPerPixel == 3) return QStringLiteral("48 bit");
  // Alpha adds no colours: four 8-bit samples count as 16M.
  const int bits = std::clamp(bitsPerSample * std::min(samplesPerPixel, 3), 1, 24);
  if (bits == 24) return QStringLiteral("16M Colors");
  return QStringLiteral("%1 Colors").arg(qint64(1) << bits);
}

// Estimates an in-memory size from rows padded to 32 bits. Only a 1-bit single-sample picture
// counts as 1 bit per pixel; everything else counts as 24. A 100 x 10 8-bit grey picture takes
// (2400 + 31) / 32 * 4 = 300 bytes per row, 3000 in all. Negative sides count as 0.
int64_t LXPreviewMemorySize(int width, int height, int bitsPerSample, int samplesPerPixel) {
  const int64_t b = bitsPerSample * samplesPerPixel == 1 ? 1 : 24;
  return int64_t(std::max(height, 0)) * ((int64_t(std::max(width, 0)) * b + 31) / 32) * 4;
}

// Kilobytes are truncated: 1023 gives "1023 bytes (File)" and 1536 gives "1 KB (File)".
QString LXPreviewSizeText(int64_t bytes, const QString& word) {
  if (bytes < 1024) return QStringLiteral("%1 bytes (%2)").arg(bytes).arg(word);
  return QStringLiteral("%1 KB (%2)").arg(bytes / 1024).arg(word);
}

// The name comes from the format registry, with three video types known only here. An unknown type
// returns an empty string, so the format labels stay blank. Compression is appended as it stands,
// e.g. "... (AVI)" followed by its text.
QString LXPreviewFormatText(const TLXPreviewInfo& info) {
  QString name, ext;
  if (const TLXFileFormatInfo* f = FindFormatInfo(info.FileType)) {
    name = QString::fromStdString(f->FullName);
    ext = QString::fromStdString(f->SuggestedExtension);
  } else if (info.FileType == lxfAVI) {
    name = QStringLiteral("Windows Video"), ext = QStringLiteral("avi");
  } else if (info.FileType == lxfMPEG) {
    name = QStringLiteral("MPEG Video"), ext = QStringLiteral("mpeg");
  } else if (info.FileType == lxfWMV) {
    name = QStringLiteral("Windows Media Video"), ext = QStringLiteral("wmv");
  }
  if (name.isEmpty()) return {};
  QString s = name;
  if (!ext.isEmpty()) s += QStringLiteral(" (%1)").arg(ext.toUpper());
  return s + QString::fromStdString(info.Compression);
}

// The loader calls this on its worker thread. The event is copied into the queued lambda, so
// HandleEvent runs on this object's thread with its own copy.
TLXOpenPreviewPane::TLXOpenPreviewPane(QWidget* parent)
    : QWidget(parent), loader_([this](TLXPreviewLoadEvent&& e) {
        QMetaObject::invokeMethod(this, [this, e]() { HandleEvent(e); }, Qt::QueuedConnection);
      }) {
  setObjectName(QStringLiteral("PicturePanel"));
  setAutoFillBackground(true);
  setBackgroundRole(QPalette::Button);
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(Scaled(6), Scaled(6), Scaled(6), Scaled(6));

  auto* top = new QHBoxLayout;
  zoomCombo_ = new QComboBox(this);
  zoomCombo_->setObjectName(QStringLiteral("ZoomCombo"));
  zoomCombo_->setToolTip(QStringLiteral("Zoom"));
  zoomCombo_->setFixedWidth(Scaled(70));
  for (int v : kZoomValues) zoomCombo_->addItem(v == 0 ? QStringLiteral("Fit") : QStringLiteral("%1%").arg(v), v);
  previewButton_ = new QToolButton(this);
  previewButton_->setObjectName(QStringLiteral("PreviewButton"));
  previewButton_->setAutoRaise(true);
  previewButton_->setIcon(style()->standardIcon(QStyle::SP_FileDialogContentsView));
  previewButton_->setToolTip(QStringLiteral("Preview"));
  previewButton_->setEnabled(false);
  playButton_ = new QToolButton(this);
  playButton_->setObjectName(QStringLiteral("PlayButton"));
  playButton_->setAutoRaise(true);
  playButton_->setCheckable(true);
  playButton_->setIcon(style()->standardIcon(QStyle::SP_MediaPlay));
  playButton_->setToolTip(QStringLiteral("Play"));
  playButton_->setEnabled(false);
  previewCheck_ = new QCheckBox(QStringLiteral("Preview"), this);
  previewCheck_->setObjectName(QStringLiteral("PreviewCheck"));
  previewCheck_->setChecked(true);
  previewCheck_->setVisible(false);
  advancedButton_ = new QPushButton(QStringLiteral("Advanced"), this);
  advancedButton_->setObjectName(QStringLiteral("AdvancedButton"));
  advancedButton_->setVisible(false);
  top->addWidget(zoomCombo_);
  top->addWidget(previewButton_);
  top->addWidget(playButton_);
  top->addStretch(1);
  top->addWidget(previewCheck_);
  top->addWidget(advancedButton_);
  outer->addLayout(top);

  // view_ shows the single picture or plays frames; mview_ shows thumbnails. HandleEvent and
  // SetPlaying switch between them.
  stack_ = new QStackedWidget(this);
  view_ = new TLumirexView(stack_);
  view_->setObjectName(QStringLiteral("LumirexView"));
  ConfigureView();
  // The filter on both the view and its viewport turns a double-click anywhere on the picture into
  // ShowLargePreview.
  view_->installEventFilter(this);
  view_->viewport()->installEventFilter(this);
  mview_ = new QListWidget(stack_);
  mview_->setObjectName(QStringLiteral("LumirexMView"));
  mview_->setViewMode(QListView::IconMode);
  mview_->setFlow(QListView::LeftToRight);
  mview_->setWrapping(false);
  mview_->setMovement(QListView::Static);
  mview_->setFrameShape(QFrame::NoFrame);
  mview_->setIconSize(QSize(Scaled(kThumbWidth - 2 * kThumbBorder), Scaled(kThumbHeight - 2 * kThumbBorder)));
  mview_->setSpacing(Scaled(kThumbBorder));
  mview_->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  mview_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  stack_->addWidget(view_);
  stack_->addWidget(mview_);
  outer->addWidget(stack_, 1);
  // The bar is a child of the stack but sits in no layout. HandleEvent places it along the bottom
  // with setGeometry and raises it above the current page.
  progress_ = new QProgressBar(stack_);
  progress_->setObjectName(QStringLiteral("ProgressBar"));
  progress_->setRange(0, 100);
  progress_->setVisible(false);

  // These three labels follow SetExtended's visibility; the info panel labels below do not.
  for (int i = 0; i < 3; ++i) {
    picLabel_[i] = new QLabel(this);
    picLabel_[i]->setObjectName(QStringLiteral("PicLabel%1").arg(i + 1));
    picLabel_[i]->setWordWrap(true);
    picLabel_[i]->setTextInteractionFlags(Qt::TextSelectableByMouse);
    outer->addWidget(picLabel_[i]);
  }

  // The information panel: the dialog places it below the file list.
  infoPanel_ = new QWidget;
  // The panel is created without a parent. The destructor deletes it only while it still exists
  // and no widget has taken it as a child.
  infoPanel_->setObjectName(QStringLiteral("InfoPanel"));
  auto* info = new QVBoxLayout(infoPanel_);
  info->setContentsMargins(Scaled(6), 0, Scaled(6), 0);
  for (int i = 0; i < 2; ++i) {
    infoLabel_[i] = new QLabel(infoPanel_);
    infoLabel_[i]->setObjectName(QStringLiteral("InfoLabel%1").arg(i + 1));
    info->addWidget(infoLabel_[i]);
  }

  // Single-shot because PlayNext restarts the timer with each frame's own delay, so frames may
  // last different times.
  playTimer_ = new QTimer(this);
  playTimer_->setSingleShot(true);
  connect(playTimer_, &QTimer::timeout, this, [this] { PlayNext(); });
  connect(zoomCombo_, qOverload<int>(&QComboBox::activated), this, [this](int) { ApplyZoom(); });
  connect(previewButton_, &QToolButton::clicked, this, [this] { ShowLargePreview(); });
  connect(playButton_, &QToolButton::toggled, this, [this](bool on) { SetPlaying(on); });
  // Turning the check back on reloads the file remembered in currentFile_; turning it off empties
  // the pane and cancels any load.
  connect(previewCheck_, &QCheckBox::toggled, this, [this](bool on) {
    if (on) PreviewFile(currentFile_);
    else ClearPreview();
  });
  connect(mview_, &QListWidget::currentRowChanged, this, [this](int row) { ShowFrameInfo(row); });
  connect(mview_, &QListWidget::itemDoubleClicked, this, [this] { ShowLargePreview(); });
  // At 96 dpi this gives a 233 x 217 stack and a 245-pixel minimum pane width.
  SetPreviewSize(lxspDefault);
}

// The loader is cancelled before the widgets go away. A panel that the dialog reparented is left
// to its new parent.
TLXOpenPreviewPane::~TLXOpenPreviewPane() {
  loader_.Cancel();
  if (infoPanel_ && !infoPanel_->parent()) delete infoPanel_.data();
}

void TLXOpenPreviewPane::ConfigureView() {
  view_->SetCenter(true);
  view_->SetDelayZoomFilter(false);
  view_->SetEnableAlphaChannel(true);
  view_->SetCheckerPattern(12, Qt::SolidPattern);
  view_->SetMouseInteract(TLXMouseInteract{miScroll});
  view_->SetAutoFit(true);
  SetBorderStyle(borderStyle_);
}

void TLXOpenPreviewPane::SetZoomFilter(TResampleFilter f) { view_->SetZoomFilter(f); }

// Styles past the fourth use the last entry. Only lxpsDefault gets a box frame around the view.
void TLXOpenPreviewPane::SetBorderStyle(TLXDBorderStyle s) {
  borderStyle_ = s;
  static const TLXBackgroundStyle kStyles[] = {lxbsSolid, lxbsCropped, lxbsCropShadow, lxbsSoftShadow};
  view_->SetBackground(LXFromQColor(palette().color(QPalette::Button)));
  view_->SetBackgroundStyle(kStyles[std::min<int>(s, 3)]);
  view_->setFrameShape(s == lxpsDefault ? QFrame::Box : QFrame::NoFrame);
}

// Large gives 383 x 317, Default 233 x 217, and any other size 233 x 317. The 12 extra pixels of
// pane width match the outer layout's two 6-pixel margins.
void TLXOpenPreviewPane::SetPreviewSize(TLXPreviewSize s) {
  previewSize_ = s;
  const int w = s == lxspLarge ? 383 : 233, h = s == lxspDefault ? 217 : 317;
  stack_->setMinimumSize(Scaled(w), Scaled(h));
  setMinimumWidth(Scaled(w + 12));
}

void TLXOpenPreviewPane::SetExtended(bool v) {
  for (QLabel* l : picLabel_) l->setVisible(v);
  zoomCombo_->setVisible(v);
}

void TLXOpenPreviewPane::SetAlwaysAnimate(bool v) {
  alwaysAnimate_ = v;
  playButton_->setVisible(!v);
}

// Before the first layout the stack can be smaller than its minimum, so the minimum is used as a
// floor. At 96 dpi the default box is 229 x 213, and never below 16 x 16.
QSize TLXOpenPreviewPane::BoxSize() const {
  const QSize s = stack_->size().expandedTo(stack_->minimumSize());
  return {std::max(s.width() - 4, 16), std::max(s.height() - 4, 16)};
}

void TLXOpenPreviewPane::EmptyView() {
  // Clearing keeps the container's size: make it the empty 1 x 1 first.
  if (TLXBitmap* b = view_->ImageContainer()) b->Allocate(1, 1, lx24RGB);
  view_->ClearImage();
}

void TLXOpenPreviewPane::ClearInfo() {
  for (QLabel* l : picLabel_) l->clear();
  for (QLabel* l : infoLabel_) l->clear();
  error_.clear();
}

void TLXOpenPreviewPane::ClearPreview() {
  loader_.Cancel();
  waiting_ = false;
  SetPlaying(false);
  EmptyView();
  mview_->clear();
  frames_.clear();
  framesMode_ = false;
  reduced_ = false;
  info_ = TLXPreviewInfo{};
  ClearInfo();
  stack_->setCurrentWidget(view_);
  zoomCombo_->setCurrentIndex(0);
  zoomCombo_->setEnabled(false);
  previewButton_->setEnabled(false);
  playButton_->setEnabled(false);
  progress_->setVisible(false);
  unsetCursor();
}

// Finish runs only when a request was still awaited, so PreviewDone is not emitted a second time.
void TLXOpenPreviewPane::Stop() {
  loader_.Cancel();
  SetPlaying(false);
  if (waiting_) Finish();
}

// The name is kept before clearing so the preview check can reload it later. An empty name or an
// unchecked box leaves the pane empty without emitting PreviewDone.
void TLXOpenPreviewPane::PreviewFile(const QString& fileName) {
  currentFile_ = fileName;
  ClearPreview();
  if (!previewCheck_->isChecked() || fileName.isEmpty()) return;
  // This path never sets frames mode, so a multi-frame file shows in the single view. ImageCount
  // is kept at least 1 for the dimensions text.
  if (PreviewOverride) {
    // The application loads the picture itself, here and now.
    TIOParams params;
    const bool ok = PreviewOverride(fileName, view_, params);
    if (!ok) {
      emit PreviewDone();
      return;
    }
    info_.FileType = params.FileType;
    info_.Width = params.Width;
    info_.Height = params.Height;
    info_.BitsPerSample = params.BitsPerSample;
    info_.SamplesPerPixel = params.SamplesPerPixel;
    info_.ImageCount = std::max(params.ImageCount(), 1);
    info_.FileSize = QFileInfo(fileName).size();
    ShowInfo(info_);
    previewButton_->setEnabled(!view_->IsEmpty());
    zoomCombo_->setEnabled(true);
    view_->Fit();
    emit PreviewDone();
    return;
  }
  // The request is sized to the current box. The answer arrives through HandleEvent, and waiting_
  // stays set until Finish.
  TLXPreviewRequest r;
  r.FileName = fileName.toStdString();
  const QSize box = BoxSize();
  r.Width = box.width();
  r.Height = box.height();
  r.ShowAllFrames = showAllFrames_;
  r.GetExifThumbnail = getExifThumbnail_;
  r.AutoAdjustDPI = autoAdjustDPI_;
  r.FilteredAdjustDPI = filteredAdjustDPI_;
  waiting_ = true;
  setCursor(Qt::BusyCursor);
  loader_.Request(r);
}

// A full-size request has no box. The frame is the selected thumbnail, with no selection (-1)
// taken as 0. The progress bar is shown here because HandleEvent ignores Info for non-preview
// purposes, and that Info event is where preview requests show it.
void TLXOpenPreviewPane::RequestFullSize(TLXPreviewPurpose purpose) {
  TLXPreviewRequest r;
  r.FileName = currentFile_.toStdString();
  r.FullSize = true;
  r.FrameIndex = framesMode_ ? std::max(mview_->currentRow(), 0) : 0;
  r.AutoAdjustDPI = autoAdjustDPI_;
  r.FilteredAdjustDPI = filteredAdjustDPI_;
  r.Purpose = purpose;
  waiting_ = true;
  setCursor(Qt::BusyCursor);
  progress_->setValue(0);
  progress_->setVisible(true);
  loader_.Request(r);
}

void TLXOpenPreviewPane::Finish() {
  waiting_ = false;
  progress_->setVisible(false);
  unsetCursor();
  emit PreviewDone();
}

void TLXOpenPreviewPane::HandleEvent(const TLXPreviewLoadEvent& e) {
  // The loader's generation belongs to its newest request, so events of cancelled requests still
  // in the queue are dropped.
  if (e.Generation != loader_.Generation()) return;  // a newer selection made it stale
  switch (e.Kind) {
    case TLXPreviewLoadEvent::NotImage:
      // Not a picture: the preview stays empty and cannot be enlarged.
      previewButton_->setEnabled(false);
      break;
    case TLXPreviewLoadEvent::Info:
      // Full-size answers for zoom or the large window also carry Info. Ignoring them keeps frames
      // mode, labels and buttons as the preview set them.
      if (e.Purpose != lxppPreview) break;
      info_ = e.File;
      framesMode_ = e.Frames;
      ShowInfo(info_);
      previewButton_->setEnabled(true);
      zoomCombo_->setEnabled(!framesMode_);
      playButton_->setEnabled(false);
      stack_->setCurrentWidget(framesMode_ ? static_cast<QWidget*>(mview_) : view_);
      // A strip 19 pixels tall (scaled), 4 pixels above the stack's bottom: a 217-pixel stack puts
      // it at y = 194 at 96 dpi.
      progress_->setGeometry(0, std::max(stack_->height() - Scaled(19) - 4, 0), stack_->width(), Scaled(19));
      progress_->setValue(0);
      progress_->setVisible(true);
      progress_->raise();
      break;
    case TLXPreviewLoadEvent::Progress:
      progress_->setValue(e.Percent);
      break;
    case TLXPreviewLoadEvent::Picture:
      // Finish runs first because a modal window's exec blocks until closed, which would otherwise
      // leave the busy cursor and progress bar showing.
      if (e.Purpose == lxppLargePreview) {
        Finish();
        OpenLargeWindow(*e.Bitmap);
        return;
      }
      if (e.Purpose == lxppZoom && framesMode_) break;
      view_->SetAutoFit(zoomCombo_->currentData().toInt() == 0);
      ShowPicture(*e.Bitmap);
      // A full-size zoom answer arrives with Reduced false, so the ApplyZoom below zooms instead
      // of asking for the full picture again.
      reduced_ = e.Reduced;
      ApplyZoom();
      break;
    case TLXPreviewLoadEvent::Frame:
      AddFrame(e);
      break;
    case TLXPreviewLoadEvent::Failed:
      // A failed zoom or large-preview load only ends the wait; the shown preview stays.
      if (e.Purpose != lxppPreview) {
        Finish();
        return;
      }
      EmptyView();
      mview_->clear();
      frames_.clear();
      previewButton_->setEnabled(false);
      playButton_->setEnabled(false);
      zoomCombo_->setEnabled(false);
      stack_->setCurrentWidget(view_);
      ShowError(QString::fromStdString(e.Reason));
      break;
    case TLXPreviewLoadEvent::Finished:
      // The loader's reason wins. Otherwise a shortened walk is explained, e.g. 64 of 100 frames
      // gives "The first 64 of 100 frames".
      if (framesMode_ && !e.Reason.empty()) mview_->setToolTip(QString::fromStdString(e.Reason));
      if (framesMode_ && FramesLoaded() < info_.ImageCount && e.Reason.empty())
        mview_->setToolTip(QStringLiteral("The first %1 of %2 frames").arg(FramesLoaded()).arg(info_.ImageCount));
      Finish();
      break;
  }
}

void TLXOpenPreviewPane::ShowInfo(const TLXPreviewInfo& info) {
  const QString format = LXPreviewFormatText(info);
  const QString sizes = LXPreviewSizeText(info.FileSize, QStringLiteral("File")) + QStringLiteral(", ") +
                        LXPreviewSizeText(LXPreviewMemorySize(info.Width, info.Height, info.BitsPerSample,
                                                              info.SamplesPerPixel),
                                          QStringLiteral("Mem"));
  picLabel_[0]->setText(format);
  picLabel_[1]->setText(LXPreviewDimensionsText(info.Width, info.Height, info.ImageCount) + QStringLiteral(", ") +
                        LXPreviewColoursText(info.BitsPerSample, info.SamplesPerPixel));
  picLabel_[2]->setText(sizes);
  infoLabel_[0]->setText(format);
  infoLabel_[1]->setText(sizes);
}

void TLXOpenPreviewPane::ShowError(const QString& why) {
  ClearInfo();
  error_ = why;
  const QString text = QStringLiteral("cannot read: %1").arg(why);
  picLabel_[0]->setText(text);
  infoLabel_[0]->setText(text);
}

void TLXOpenPreviewPane::ShowPicture(const TLXBitmap& bitmap) {
  view_->AssignFrom(&bitmap);
  view_->Update();
}

void TLXOpenPreviewPane::ApplyZoom() {
  const int value = zoomCombo_->currentData().toInt();
  if (value == 0) {
    view_->SetAutoFit(true);
    view_->Fit();
    return;
  }
  // All listed percentages are above 9, so any zoom of a reduced single picture first fetches it
  // at full size. The Picture answer then calls back here with reduced_ false.
  if (reduced_ && value > 9 && !framesMode_) {
    // A reduced preview is replaced by the full picture before zooming.
    RequestFullSize(lxppZoom);
    return;
  }
  view_->SetAutoFit(false);
  view_->SetZoom(value);
}

void TLXOpenPreviewPane::SetZoomPercent(int percent) {
  // Only listed values apply: 33 finds no item and changes nothing.
  const int i = zoomCombo_->findData(percent);
  if (i < 0) return;
  zoomCombo_->setCurrentIndex(i);
  ApplyZoom();
}

void TLXOpenPreviewPane::AddFrame(const TLXPreviewLoadEvent& e) {
  // A frame's delay is at least 20 ms, so a delay of 0 plays as 20.
  frames_.push_back({e.Bitmap, e.File, std::max(e.Delay, 20)});
  const QSize icon = mview_->iconSize();
  const QImage img = ToQImage(*e.Bitmap);
  const QPixmap thumb = QPixmap::fromImage(img.scaled(icon, Qt::KeepAspectRatio, Qt::SmoothTransformation));
  // The label is 1-based: frame Index 0 shows as "1".
  auto* item = new QListWidgetItem(QIcon(thumb), QString::number(e.Index + 1));
  item->setSizeHint(QSize(Scaled(kThumbWidth), Scaled(kThumbHeight)));
  mview_->addItem(item);
  // Selecting the first row fires currentRowChanged, which shows that frame's info.
  if (frames_.size() == 1) mview_->setCurrentRow(0);
  if (frames_.size() == 2) {
    playButton_->setEnabled(true);
    // Animations start as soon as there is something to play.
    if (alwaysAnimate_ && (info_.FileType == lxfGIF || info_.FileType == lxfAVI)) SetPlaying(true);
  }
}

void TLXOpenPreviewPane::ShowFrameInfo(int index) {
  if (index < 0 || index >= int(frames_.size())) return;
  // The frame's own parameters are shown, but with the file's frame count, so the dimensions text
  // names every frame.
  TLXPreviewInfo info = frames_[size_t(index)].Info;
  info.ImageCount = info_.ImageCount;
  ShowInfo(info);
}

void TLXOpenPreviewPane::SetPlaying(bool v) {
  // Playing needs at least two frames, so a request to play with fewer becomes a stop.
  if (v && frames_.size() < 2) v = false;
  // setChecked below emits toggled, which calls this again. With playing_ already equal it returns
  // here, so there is no loop.
  if (playing_ == v) {
    if (playButton_->isChecked() != v) playButton_->setChecked(v);
    return;
  }
  playing_ = v;
  playButton_->setChecked(v);
  if (v) {
    // The frames play in the single view, fitted.
    previewButton_->setEnabled(false);
    stack_->setCurrentWidget(view_);
    view_->SetAutoFit(true);
    playIndex_ = std::max(mview_->currentRow(), 0);
    PlayNext();
  } else {
    playTimer_->stop();
    if (framesMode_) {
      stack_->setCurrentWidget(mview_);
      previewButton_->setEnabled(!frames_.empty());
    }
  }
}

void TLXOpenPreviewPane::PlayNext() {
  if (!playing_ || frames_.empty()) return;
  // The modulo wraps past the last frame back to 0. It also covers frames_ growing while the
  // animation plays.
  playIndex_ %= int(frames_.size());
  const TFrame& f = frames_[size_t(playIndex_)];
  ShowPicture(*f.Bitmap);
  view_->Fit();
  ++playIndex_;
  playTimer_->start(f.Delay);
}

void TLXOpenPreviewPane::ShowLargePreview() {
  if (playing_ || currentFile_.isEmpty()) return;
  if (framesMode_) {
    const int row = std::max(mview_->currentRow(), 0);
    if (row >= int(frames_.size())) return;
    // A frame decoded narrower than its own width is a preview-size thumbnail, so the full frame
    // is fetched first.
    if (frames_[size_t(row)].Bitmap->Width() < frames_[size_t(row)].Info.Width) {
      RequestFullSize(lxppLargePreview);
      return;
    }
    OpenLargeWindow(*frames_[size_t(row)].Bitmap);
    return;
  }
  if (view_->IsEmpty()) return;
  if (reduced_) {
    RequestFullSize(lxppLargePreview);
    return;
  }
  OpenLargeWindow(*view_->ImageContainer());
}

void TLXOpenPreviewPane::OpenLargeWindow(const TLXBitmap& bitmap) {
  // The window deletes itself on close. Only the newest one is kept in large_, and a previous one
  // is closed.
  if (large_) large_->close();
  auto* w = new QDialog(window(), Qt::Tool);
  w->setObjectName(QStringLiteral("PreviewForm"));
  w->setAttribute(Qt::WA_DeleteOnClose);
  w->setWindowTitle(currentFile_);
  auto* lay = new QVBoxLayout(w);
  lay->setContentsMargins(0, 0, 0, 0);
  auto* v = new TLumirexView(w);
  v->setObjectName(QStringLiteral("PreviewView"));
  v->SetMouseInteract(TLXMouseInteract{miZoom, miScroll});
  v->SetScrollBars(ssBoth);
  v->SetCenter(true);
  v->SetEnableAlphaChannel(true);
  v->SetBackground(view_->Background());
  v->SetBackgroundStyle(view_->BackgroundStyle());
  v->AssignFrom(&bitmap);
  lay->addWidget(v);
  // The picture's own size, kept between 200 pixels and the screen (80% of
  // the screen for a picture as large as the screen).
  const QScreen* screen = QGuiApplication::primaryScreen();
  const QSize avail = screen ? screen->availableGeometry().size() : QSize(1024, 768);
  // A 3000-pixel side on a 1920-pixel screen gives 1536, an 800-pixel side stays 800, and a
  // 150-pixel side grows to 200.
  auto side = [](int image, int screenSide) {
    if (image >= screenSide) return screenSide * 8 / 10;
    return std::max(image, 200);
  };
  w->resize(side(bitmap.Width(), avail.width()), side(bitmap.Height(), avail.height()));
  large_ = w;
  // exec blocks here until the modal window closes; show returns at once.
  if (largeModal_) {
    w->exec();
  } else {
    w->show();
  }
}

bool TLXOpenPreviewPane::eventFilter(QObject* watched, QEvent* event) {
  // The double-click is consumed, so the view does not handle it as well.
  if ((watched == view_ || watched == view_->viewport()) && event->type() == QEvent::MouseButtonDblClick) {
    ShowLargePreview();
    return true;
  }
  return QWidget::eventFilter(watched, event);
}

}  // namespace lx
