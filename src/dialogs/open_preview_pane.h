// The preview pane of the open-picture dialog: the picture (or the frames of a
// multi-frame file as thumbnails), its size, colours, file and memory size and
// format, the zoom list, the large preview window and the animation player.
// All file work happens on the pane's background loader; the pane only shows
// what the loader posts and drops what a newer selection made stale.
#pragma once

#include <QDialog>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>
#include <memory>
#include <vector>

#include "dialogs/open_preview_loader.h"
#include "image/resample.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QListWidget;
class QProgressBar;
class QPushButton;
class QStackedWidget;
class QTimer;
class QToolButton;

namespace lx {

class TIOParams;
class TLXBitmap;
class TLumirexView;

/// Background of the preview.
enum TLXDBorderStyle : uint8_t { lxpsDefault, lxpsCropped, lxpsCropShadow, lxpsSoftShadow };
/// Size of the preview pane: lxspLarge selects the wider template.
enum TLXPreviewSize : uint8_t { lxspDefault, lxspTall, lxspLarge };

/// Texts of the information labels (the English message table).
QString LXPreviewDimensionsText(int width, int height, int frames);
QString LXPreviewColoursText(int bitsPerSample, int samplesPerPixel);
/// Bytes of the displayed picture: height x ((width x b + 31) div 32) x 4,
/// b = 1 for one-bit pictures and 24 otherwise.
int64_t LXPreviewMemorySize(int width, int height, int bitsPerSample, int samplesPerPixel);
/// "12 KB (File)", "900 bytes (Mem)".
QString LXPreviewSizeText(int64_t bytes, const QString& word);
/// The registry's description, the default extension in parentheses and the compression.
QString LXPreviewFormatText(const TLXPreviewInfo& info);

class TLXOpenPreviewPane : public QWidget {
  Q_OBJECT

 public:
  /// Replaces the built-in loading: fills the viewer and the parameters
  /// (shown as the information) for the file; answers success.
  using TPreviewFunc = std::function<bool(const QString& fileName, TLumirexView* viewer, TIOParams& params)>;

  explicit TLXOpenPreviewPane(QWidget* parent = nullptr);
  ~TLXOpenPreviewPane() override;

  // Options (set by the dialog before it opens)
  void SetShowAllFrames(bool v) { showAllFrames_ = v; }
  void SetAlwaysAnimate(bool v);
  void SetGetExifThumbnail(bool v) { getExifThumbnail_ = v; }
  void SetAdjustDPI(bool autoAdjust, bool filtered) { autoAdjustDPI_ = autoAdjust, filteredAdjustDPI_ = filtered; }
  void SetZoomFilter(TResampleFilter f);
  void SetBorderStyle(TLXDBorderStyle s);
  void SetPreviewSize(TLXPreviewSize s);
  /// Without the extended dialog the picture labels and the zoom list are hidden.
  void SetExtended(bool v);
  TPreviewFunc PreviewOverride;

  /// Previews a file (while PreviewCheck is checked): the pane is cleared and
  /// the loader starts; an empty name only clears.
  void PreviewFile(const QString& fileName);
  /// Clears the viewers, the information and the zoom; cancels loading.
  void ClearPreview();
  /// Stops loading and playing (the dialog is closing).
  void Stop();

  // Controls
  QWidget* PicturePanel() { return this; }
  QComboBox* ZoomCombo() const { return zoomCombo_; }
  QToolButton* PreviewButton() const { return previewButton_; }
  QToolButton* PlayButton() const { return playButton_; }
  TLumirexView* LumirexView() const { return view_; }
  QListWidget* LumirexMView() const { return mview_; }
  QProgressBar* ProgressBar() const { return progress_; }
  QLabel* PicLabel1() const { return picLabel_[0]; }
  QLabel* PicLabel2() const { return picLabel_[1]; }
  QLabel* PicLabel3() const { return picLabel_[2]; }
  /// Owned by the pane while no dialog holds it.
  QWidget* InfoPanel() const { return infoPanel_; }
  QLabel* InfoLabel1() const { return infoLabel_[0]; }
  QLabel* InfoLabel2() const { return infoLabel_[1]; }
  QPushButton* AdvancedButton() const { return advancedButton_; }
  QCheckBox* PreviewCheck() const { return previewCheck_; }

  // State
  QString CurrentFile() const { return currentFile_; }
  /// Whether the loader still works on the current file.
  bool Loading() const { return !loader_.Idle() || waiting_; }
  bool ShowingFrames() const { return framesMode_; }
  /// Frames decoded (at most kLXMaxPreviewFrames), and the file's count.
  int FramesLoaded() const { return int(frames_.size()); }
  int FrameCount() const { return info_.ImageCount; }
  /// Whether the shown picture is below the file's size.
  bool Reduced() const { return reduced_; }
  const TLXPreviewInfo& Info() const { return info_; }
  /// The reason shown after "cannot read" (empty when the file was read).
  QString ErrorText() const { return error_; }
  int CancelledLoads() const { return loader_.CancelledLoads(); }
  bool Playing() const { return playing_; }
  void SetPlaying(bool v);
  /// Selects a zoom entry of ZoomCombo (0 "Fit", else a percentage).
  void SetZoomPercent(int percent);

  /// Opens the large preview window (modal unless SetLargePreviewModal(false)):
  /// of the shown frame for frames, loading the full size first when needed.
  void ShowLargePreview();
  void SetLargePreviewModal(bool v) { largeModal_ = v; }
  QDialog* LargePreviewWindow() const { return large_; }

 signals:
  /// The current request is done (shown, failed or not an image).
  void PreviewDone();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void HandleEvent(const TLXPreviewLoadEvent& e);
  void ShowInfo(const TLXPreviewInfo& info);
  void ShowError(const QString& why);
  void ClearInfo();
  void EmptyView();
  void ShowPicture(const TLXBitmap& bitmap);
  void AddFrame(const TLXPreviewLoadEvent& e);
  void ApplyZoom();
  void ShowFrameInfo(int index);
  void PlayNext();
  void OpenLargeWindow(const TLXBitmap& bitmap);
  void RequestFullSize(TLXPreviewPurpose purpose);
  void Finish();
  QSize BoxSize() const;
  void ConfigureView();

  QComboBox* zoomCombo_ = nullptr;
  QToolButton* previewButton_ = nullptr;
  QToolButton* playButton_ = nullptr;
  QStackedWidget* stack_ = nullptr;
  TLumirexView* view_ = nullptr;
  QListWidget* mview_ = nullptr;
  QProgressBar* progress_ = nullptr;
  QLabel* picLabel_[3] = {};
  QPointer<QWidget> infoPanel_;
  QLabel* infoLabel_[2] = {};
  QPushButton* advancedButton_ = nullptr;
  QCheckBox* previewCheck_ = nullptr;
  QTimer* playTimer_ = nullptr;
  QPointer<QDialog> large_;

  bool showAllFrames_ = true, alwaysAnimate_ = false, getExifThumbnail_ = false;
  bool autoAdjustDPI_ = false, filteredAdjustDPI_ = false;
  bool largeModal_ = true;
  TLXDBorderStyle borderStyle_ = lxpsDefault;
  TLXPreviewSize previewSize_ = lxspDefault;

  QString currentFile_;
  TLXPreviewInfo info_;
  bool framesMode_ = false;
  bool reduced_ = false;
  bool waiting_ = false;
  bool playing_ = false;
  int playIndex_ = 0;
  QString error_;
  struct TFrame {
    std::shared_ptr<TLXBitmap> Bitmap;
    TLXPreviewInfo Info;
    int Delay = 100;
  };
  std::vector<TFrame> frames_;
  TLXPreviewLoader loader_;
};

}  // namespace lx
