// TfPreviews: the effects preview dialog. The user tries colour adjustments,
// filters and effects on a copy of the image, watches the result beside the
// source and applies it. The values live in a model (TIPDialogParams,
// proc/previews.h) apart from the widgets, so tests set values and read
// results without clicking. The preview is computed at display size on a
// worker thread; a newer change supersedes an older computation, which stops
// at its next progress report and is never shown.
#pragma once

#include <QDialog>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "proc/lumirex_proc.h"
#include "proc/previews.h"

class QCheckBox;
class QComboBox;
class QGridLayout;
class QLabel;
class QProgressBar;
class QPushButton;
class QTabWidget;
class QTimer;

namespace lx {

class TLumirexView;
class THistogramBox;
class TRulerBox;
class TLXColorCurveBox;
class TPreviewColourButton;
class TLXFtImage;

class TfPreviews : public QDialog {
 public:
  explicit TfPreviews(TLumirexProc* proc = nullptr, QWidget* parent = nullptr);
  ~TfPreviews() override;

  // --- Set up before showing (DoPreviews does this) ---------------------------------------
  void SetPreviewsParams(TPRPreviewsParams p);
  void SetPages(TPreviewEffects pages);
  /// The stored values (kept between openings); the dialog edits a copy and
  /// writes it back on OK. nullptr: the dialog's own.
  void SetDialogParams(TIPDialogParams* params);
  void SetStrings(std::vector<std::string>* strings) { strings_ = strings; }
  /// The working image shown in the source view (borrowed; on OK it holds the result).
  void SetSource(TLXBitmap* image);
  /// Shows the pages of the set and the first page; runs once (also on the first show).
  void Activate();

  // --- State ----------------------------------------------------------------------------------
  /// The current values of the pages.
  TIPDialogParams& Values() { return values_; }
  int CurrentPage() const;
  bool SetCurrentPage(int page);
  /// Page indexes shown, in tab order.
  std::vector<int> VisiblePages() const;
  QTabWidget* PageControl() const { return tabs_; }
  TLumirexView* Lumirex1() const { return view1_; }
  TLumirexView* Lumirex2() const { return view2_; }
  bool LockPreview() const;
  void SetLockPreview(bool on);
  /// A page value changed (in Values()): refreshes the page's controls and
  /// requests a preview (after 250 ms with Lock preview on; with it off, at
  /// the next "Preview").
  void ValuesChanged();
  /// Restores the result view from the unchanged preview and applies the
  /// current page's effect (off the user-interface thread).
  void ForcePreview();
  /// Waits (processing events) until no preview is pending; false on timeout.
  bool WaitPreview(int timeoutMs = 20000);
  bool PreviewPending() const { return pending_ || spectrumPending_; }
  /// Milliseconds from the last forced update to its result on screen.
  double LastPreviewMs() const { return lastPreviewMs_; }
  /// "Reset": hard or soft, the current page or all of them (PreviewsParams).
  void Reset();
  /// "Copy Result to Original": applies the page to the source and goes on from there.
  void CopyResultToOriginal();
  /// Names of the pages applied, joined by ", " (the undo caption).
  std::string AppliedCaption() const { return caption_; }
  std::string LastDescription() const { return lastDescription_; }
  /// The reason of the last refusal (shown to the user through OnError).
  QString LastError() const { return lastError_; }
  /// How a refusal is shown; by default a message box.
  std::function<void(const QString&)> OnError;

  void accept() override;

 protected:
  void showEvent(QShowEvent* e) override;
  void resizeEvent(QResizeEvent* e) override;
  bool eventFilter(QObject* o, QEvent* e) override;

 private:
  struct TPage {
    QWidget* Widget = nullptr;
    QGridLayout* Grid = nullptr;
    int Row = 0;
    std::vector<std::function<void()>> Refresh;
  };
  struct TJob {
    uint64_t Gen = 0;
    int Page = 0;
    std::shared_ptr<TLXBitmap> Base;
    TIPDialogParams Values;
    TLXPreviewContext Ctx;
  };

  struct TSpectrumJob {
    uint64_t Gen = 0;
    std::shared_ptr<TLXBitmap> Small;
    bool Gray = true;
  };

  void BuildForm();
  void BuildPages();
  QWidget* IntField(TPage& pg, const QString& label, int* v, int lo, int hi, int step = 1, int sliderMax = 0);
  QCheckBox* CheckField(TPage& pg, const QString& label, bool* v);
  QComboBox* ComboField(TPage& pg, const QString& label, int* v, const QStringList& items);
  TPreviewColourButton* ColourField(TPage& pg, const QString& label, uint32_t* packed, bool redLow);
  void BuildUserFilter(TPage& pg);
  void BuildEqualization(TPage& pg);
  void BuildColorCurve(TPage& pg);
  void BuildFFT(TPage& pg);
  void BuildGamma(TPage& pg);
  void BuildResize(TPage& pg);
  void BuildSoftShadow(TPage& pg);
  void BuildAutoEnhance(TPage& pg);
  void BuildHSV(TPage& pg);
  void BuildRotate(TPage& pg);
  void BuildLens(TPage& pg);

  void LoadPage(int page);
  void RefreshPage(int page);
  void PageChanged();
  void BuildPreviewBase();
  TLXPreviewContext Context(bool preview) const;
  void RequestPreview();
  void Submit(TJob job);
  void WorkerLoop();
  void OnResult(uint64_t gen, std::shared_ptr<TLXBitmap> img, bool ok, QString why);
  bool ApplyFinal();
  void ShowError(const QString& why);
  void UpdateSpectrum();
  void RunSpectrum(TSpectrumJob job);
  void OnSpectrum(uint64_t gen, std::shared_ptr<TLXFtImage> ft, std::shared_ptr<TLXBitmap> spectrum);
  void UpdateCropSelection();
  void StoreValues();
  bool FittedPage(int page) const;
  void UpdateStatus(const QString& text);

  TLumirexProc* proc_;
  TLXBitmap* source_ = nullptr;
  std::unique_ptr<TLXBitmap> ownSource_;
  TIPDialogParams ownParams_;
  TIPDialogParams* params_ = &ownParams_;
  TIPDialogParams values_;
  std::vector<std::string>* strings_ = nullptr;
  TPreviewEffects pages_ = LXPreviewBit(pgAll);
  bool lockFlag_ = false, showReset_ = true, hardReset_ = true, resetAll_ = true;
  bool activated_ = false;
  bool loading_ = false;
  bool applying_ = false;
  std::array<bool, kLXPreviewPageCount> initialised_{};
  std::array<TPage, kLXPreviewPageCount> pagesUi_;
  double meanR_ = 128, meanG_ = 128, meanB_ = 128;
  std::string caption_, lastDescription_;
  QString lastError_;

  // Widgets
  TLumirexView* view1_ = nullptr;
  TLumirexView* view2_ = nullptr;
  QTabWidget* tabs_ = nullptr;
  QCheckBox* lock_ = nullptr;
  QPushButton* previewButton_ = nullptr;
  QPushButton* resetButton_ = nullptr;
  QLabel* status_ = nullptr;
  QTimer* timer_ = nullptr;
  THistogramBox* histogram_ = nullptr;
  TRulerBox* thresholdRuler_ = nullptr;
  TRulerBox* equalRuler_ = nullptr;
  QLabel* thresholdLabel_ = nullptr;
  std::array<QCheckBox*, 4> histChannels_{};
  TLXColorCurveBox* curve_ = nullptr;
  TLumirexView* spectrum_ = nullptr;
  QProgressBar* fftProgress_ = nullptr;
  std::shared_ptr<TLXFtImage> fourier_;
  uint64_t spectrumGen_ = 0;
  bool spectrumPending_ = false;
  QLabel* gammaCurve_ = nullptr;
  QLabel* resizeCurrent_ = nullptr;
  std::function<void()> refreshResize_;
  bool cropSelecting_ = false;

  // Preview
  std::shared_ptr<TLXBitmap> base_;
  double baseScale_ = 1.0;
  int baseX_ = 0, baseY_ = 0;
  uint64_t gen_ = 0;
  bool pending_ = false;
  std::chrono::steady_clock::time_point forcedAt_;
  double lastPreviewMs_ = 0;

  // Worker
  std::thread worker_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::optional<TJob> job_;
  bool stop_ = false;
  std::atomic<uint64_t> latest_{0};
  std::optional<TSpectrumJob> spectrumJob_;
  std::atomic<uint64_t> spectrumLatest_{0};
};

/// Installs the dialog as the processing component's preview dialog
/// (TLumirexProc::DoPreviews) for the whole program.
void LXInstallPreviewsDialog();

}  // namespace lx
