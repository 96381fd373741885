// TfIOPreviews: the format parameters dialog. One page per format shows the
// options of writing the image in that format; beside the original, the
// result as it will look once written and the difference between the two;
// the size in memory and the encoded size. OK and Apply write the options
// into the component's TIOParams and set its FileType.
//
// The previews are built on worker threads from a private copy of the image
// (the user's image is never converted or changed); a newer request cancels
// an older one, and only the newest result is shown.
#pragma once

#include <QDialog>

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "dialogs/io_previews_model.h"
#include "io/io_previews_link.h"

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QSlider;
class QSpinBox;
class QTabWidget;
class QTimer;

namespace lx {

class TLumirexIO;
class TLumirexView;
class TLXBitmap;
class TLXColorButton;
class TIOParams;

class TfIOPreviews : public QDialog {
 public:
  /// The dialog for io's image and parameters with a resolved page set
  /// (1: every page, or lxdp* bits), reduced or full layout.
  TfIOPreviews(TLumirexIO& io, uint16_t pages, bool reduced, QWidget* parent = nullptr);
  ~TfIOPreviews() override;

  // --- State ----------------------------------------------------------------------------
  TLXIOWorkingValues W;
  bool Reduced() const { return reduced_; }
  /// The current page (-1 when no page is shown).
  int CurrentPage() const;
  void SetCurrentPage(TLXIOPage p);
  /// Whether a page is among the shown tabs.
  bool PageShown(TLXIOPage p) const { return tabOf_[p] >= 0; }
  /// Captions of the shown tabs, in order.
  QStringList TabCaptions() const;
  int BilevelMode() const { return bilevel_; }
  void SetBilevelMode(int m) { bilevel_ = m; }

  // --- Actions --------------------------------------------------------------------------------
  /// Writes the current page's working values into the parameters (OK and Apply).
  void WriteParams();
  /// Asks for a preview (coalesced by the timer while "Lock preview" is on).
  void RequestPreview();
  /// Starts building the preview now (cancelling one still running).
  void BuildPreview();
  /// Waits (running events) until no preview or size search is running; false on timeout.
  bool WaitIdle(int timeoutMs = 30000);
  /// Starts the target size search of the current JPEG or JPEG 2000 page (kB in the page's edit).
  void FindTargetSize();
  /// The last preview's result (Image null before the first or after an error).
  const TLXIOPreviewResult& LastResult() const { return last_; }
  int64_t LastEncodedSize() const { return last_.Ok ? last_.EncodedSize : -1; }
  const TLXTargetSizeResult& LastTargetSize() const { return lastTarget_; }
  /// Palette offered by the colour buttons (the result's colour map).
  std::vector<TRGB> PreviewPalette(bool gif);
  /// Stored between dialogs: the last client size.
  static int ParamsDialogWidth, ParamsDialogHeight;

  // --- Controls (public for the owner and tests) --------------------------------------------
  TLumirexView* lxnSource = nullptr;
  TLumirexView* lxnPreview = nullptr;
  TLumirexView* lxnDifference = nullptr;
  QProgressBar* pbrPreview = nullptr;
  QLabel* lblStatus = nullptr;
  QTabWidget* PageControl1 = nullptr;
  QPushButton* btnOK = nullptr;
  QPushButton* btnCancel = nullptr;
  QPushButton* btnPreview = nullptr;
  QPushButton* btnApply = nullptr;
  QCheckBox* chkLockPreview = nullptr;
  QTimer* tmrApplyAct = nullptr;
  std::array<QLabel*, kLXIOPageCount> lblOriginalSize{};
  std::array<QLabel*, kLXIOPageCount> lblCompressedSize{};
  // JPEG (the full page's or, reduced, Edit16 and TrackBar2 in Edit22/TrackBar13's place)
  QLineEdit* edtJpegQuality = nullptr;
  QSlider* trkJpegQuality = nullptr;
  QComboBox* cmbJpegDct = nullptr;
  QSpinBox* spnJpegSmoothing = nullptr;
  QComboBox* cmbJpegPhotometric = nullptr;
  QCheckBox* chkJpegHuffman = nullptr;
  QCheckBox* chkJpegProgressive = nullptr;
  QLineEdit* edtJpegTarget = nullptr;
  QPushButton* btnJpegTarget = nullptr;
  QLabel* lblJpegTarget = nullptr;
  // TIFF
  QComboBox* cmbTiffCompression = nullptr;
  QSpinBox* spnTiffIndex = nullptr;
  QComboBox* cmbTiffPhotometric = nullptr;
  QComboBox* cmbTiffColors = nullptr;
  QLineEdit* edtTiffDocName = nullptr;
  QLineEdit* edtTiffDescription = nullptr;
  QLineEdit* edtTiffPageName = nullptr;
  QLineEdit* edtTiffPageNumber = nullptr;
  QLineEdit* edtTiffPageCount = nullptr;
  QLineEdit* edtTiffXPos = nullptr;
  QLineEdit* edtTiffYPos = nullptr;
  // GIF
  QComboBox* cmbGifColors = nullptr;
  QSpinBox* spnGifIndex = nullptr;
  QCheckBox* chkGifTransparent = nullptr;
  QLabel* lblGifTransparentColor = nullptr;
  TLXColorButton* btnGIFTransparentColor = nullptr;
  QCheckBox* chkGifInterlaced = nullptr;
  TLXColorButton* btnGIFBackground = nullptr;
  QLineEdit* edtGifXPos = nullptr;
  QLineEdit* edtGifYPos = nullptr;
  QLineEdit* edtGifDelay = nullptr;
  // BMP, PCX
  QComboBox* cmbBmpCompression = nullptr;
  QComboBox* cmbBmpColors = nullptr;
  QComboBox* cmbPcxCompression = nullptr;
  QComboBox* cmbPcxColors = nullptr;
  // PNG
  QComboBox* cmbPngColors = nullptr;
  QLabel* lblPngBackground = nullptr;
  TLXColorButton* btnPNGBackground = nullptr;
  QGroupBox* grpPngAdvanced = nullptr;
  QComboBox* cmbPngFilter = nullptr;
  QComboBox* cmbPngCompression = nullptr;
  QCheckBox* chkPngInterlaced = nullptr;
  // TGA
  QComboBox* cmbTgaColors = nullptr;
  QLabel* lblTgaBackground = nullptr;
  TLXColorButton* btnTGABackground = nullptr;
  QCheckBox* chkTgaCompressed = nullptr;
  QLabel* lblTgaName = nullptr;
  QLabel* lblTgaDescription = nullptr;
  QLineEdit* edtTgaName = nullptr;
  QLineEdit* edtTgaDescription = nullptr;
  // JPEG 2000
  QLineEdit* edtJ2kRate = nullptr;
  QSlider* trkJ2kRate = nullptr;
  QLabel* lblJ2kPhotometric = nullptr;
  QComboBox* cmbJ2kPhotometric = nullptr;
  QLineEdit* edtJ2kTarget = nullptr;
  QPushButton* btnJ2kTarget = nullptr;
  QLabel* lblJ2kTarget = nullptr;

 protected:
  void showEvent(QShowEvent* e) override;
  void resizeEvent(QResizeEvent* e) override;

 private:
  struct TJob;
  QWidget* BuildJpegPage();
  QWidget* BuildTiffPage();
  QWidget* BuildGifPage();
  QWidget* BuildBmpPcxPage(bool pcx);
  QWidget* BuildPngPage();
  QWidget* BuildTgaPage();
  QWidget* BuildJ2000Page();
  QWidget* SizeRow(TLXIOPage p);
  void Activate();
  void PageChanged();
  /// Fills the current page's controls from W (handlers off meanwhile).
  void LoadPage();
  /// A control changed: reads the page's controls into W by the page's rules.
  void ControlChanged(QObject* sender);
  void ShowResult(uint64_t generation, std::shared_ptr<TLXIOPreviewResult> r);
  void ShowProgress(uint64_t generation, int percent);
  void ShowTargetSize(uint64_t generation, TLXIOPage page, TLXTargetSizeResult r);
  void StartJob(std::function<void(TJob&)> work);
  void ReapJobs(bool all);
  void UpdateButtons();
  /// A copy of the component's parameters for a worker.
  std::shared_ptr<const TIOParams> ParamsSnapshot();

  TLumirexIO& io_;
  uint16_t pages_;
  bool reduced_;
  int bilevel_ = 1;
  bool activated_ = false;
  bool handlers_ = false;
  bool previewEnabled_ = false;
  bool lzw_ = false;
  std::array<int, kLXIOPageCount> tabOf_{};
  std::array<QWidget*, kLXIOPageCount> pageWidget_{};
  std::shared_ptr<TLXBitmap> base_;
  TLXIOPreviewResult last_;
  TLXTargetSizeResult lastTarget_;
  uint64_t generation_ = 0;
  uint64_t targetGeneration_ = 0;
  int running_ = 0;
  std::vector<std::shared_ptr<TJob>> jobs_;
  std::shared_ptr<TJob> previewJob_, targetJob_, lastStarted_;
};

/// Shows TfIOPreviews for DoPreviews of the input/output component.
class TLXQtIOPreviewsLink : public TLXIOPreviewsLink {
 public:
  bool Execute(TLumirexIO& io, uint16_t pages) override;
};

/// Installs the dialog as the component's DoPreviews link unless one is
/// installed already. Safe to call more than once.
void LXInstallIOPreviewsDialog();

}  // namespace lx
