// TOpenLumirexDialog: the open-picture dialog, a standard file dialog with a
// preview pane beside its file list (the picture or the frames of the
// selected file, its size, colours, file and memory size and format, zoom,
// the large preview and the animation player) and the file-type filter built
// from the format registry.
#pragma once

#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "dialogs/common_dialog.h"
#include "dialogs/open_filter.h"
#include "dialogs/open_preview_pane.h"
#include "image/resample.h"
#include "view/lx_view.h"

class QFileDialog;

namespace lx {

class TIOParams;
class TLumirexView;

/// Options of the platform's open dialog (those marked are honoured; the
/// others are kept for forms that store them).
enum TOpenOption : uint8_t {
  ofReadOnly, ofOverwritePrompt, ofHideReadOnly, ofNoChangeDir, ofShowHelp, ofNoValidate,
  ofAllowMultiSelect,  ///< several files; the preview shows the first
  ofExtensionDifferent, ofPathMustExist, ofFileMustExist, ofCreatePrompt, ofShareAware, ofNoReadOnlyReturn,
  ofNoTestFileCreate, ofNoNetworkButton, ofNoLongNames, ofOldStyleDialog, ofNoDereferenceLinks,
  ofEnableIncludeNotify, ofEnableSizing, ofDontAddToRecent,
  ofForceShowHidden,  ///< hidden files are listed too
};
using TOpenOptions = TLXSet<TOpenOption>;

class TOpenLumirexDialog : public TLXCommonDialog {
 public:
  using TDialogEvent = std::function<void(TOpenLumirexDialog* sender)>;
  using TCanCloseEvent = std::function<void(TOpenLumirexDialog* sender, bool& canClose)>;
  /// Loads the preview instead of the built-in loading: fills the viewer and
  /// the parameters (shown as the information); answers success.
  using TPreviewFileEvent =
      std::function<bool(TOpenLumirexDialog* sender, TLumirexView* viewer, TIOParams& params, const std::string& fileName)>;

  /// Creates the preview controls and builds the filter once.
  TOpenLumirexDialog();
  ~TOpenLumirexDialog() override;

  // Published properties
  std::string FileName() const { return fileName_; }
  void SetFileName(const std::string& v) { fileName_ = v; }
  /// With ofAllowMultiSelect, every confirmed name (FileName is the first).
  const std::vector<std::string>& Files() const { return files_; }
  /// Pairs of description and pattern list separated by "|".
  std::string Filter() const { return filter_; }
  void SetFilter(const std::string& v) { filter_ = v; }
  int FilterIndex() const { return filterIndex_; }
  void SetFilterIndex(int v) { filterIndex_ = v; }
  int32_t FilterDefault() const { return filterDefault_; }
  void SetFilterDefault(int32_t v) { filterDefault_ = v; }
  std::string DefaultExt() const { return defaultExt_; }
  void SetDefaultExt(const std::string& v) { defaultExt_ = v; }
  std::string InitialDir() const { return initialDir_; }
  void SetInitialDir(const std::string& v) { initialDir_ = v; }
  std::string Title() const { return title_; }
  void SetTitle(const std::string& v) { title_ = v; }
  TOpenOptions Options() const { return options_; }
  void SetOptions(TOpenOptions v) { options_ = v; }
  bool AutoSetFilter() const { return autoSetFilter_; }
  void SetAutoSetFilter(bool v) { autoSetFilter_ = v; }
  int32_t AutoSetFilterFileType() const { return autoSetFilterFileType_; }
  void SetAutoSetFilterFileType(int32_t v) { autoSetFilterFileType_ = v; }
  TLXShowFormats ShowFormats() const { return showFormats_; }
  void SetShowFormats(TLXShowFormats v) { showFormats_ = v; }
  bool ShowAllFrames() const { return showAllFrames_; }
  void SetShowAllFrames(bool v) { showAllFrames_ = v; }
  bool AlwaysAnimate() const { return alwaysAnimate_; }
  void SetAlwaysAnimate(bool v) { alwaysAnimate_ = v; }
  TLXDBorderStyle PreviewBorderStyle() const { return borderStyle_; }
  void SetPreviewBorderStyle(TLXDBorderStyle v) { borderStyle_ = v; }
  TLXPreviewSize PreviewSize() const { return previewSize_; }
  void SetPreviewSize(TLXPreviewSize v) { previewSize_ = v; }
  TResampleFilter ZoomFilter() const { return zoomFilter_; }
  void SetZoomFilter(TResampleFilter v) { zoomFilter_ = v; }
  bool AutoAdjustDPI() const { return autoAdjustDPI_; }
  void SetAutoAdjustDPI(bool v) { autoAdjustDPI_ = v; }
  bool FilteredAdjustDPI() const { return filteredAdjustDPI_; }
  void SetFilteredAdjustDPI(bool v) { filteredAdjustDPI_ = v; }
  bool GetExifThumbnail() const { return getExifThumbnail_; }
  void SetGetExifThumbnail(bool v) { getExifThumbnail_ = v; }
  /// Stored by older versions; accepted and ignored.
  void SetFileEditStyle(int) {}

  /// Entries the application adds after the registry's (kept between runs).
  void AddFilterEntry(const std::string& description, const std::string& patterns);

  // Events
  TCanCloseEvent OnCanClose;
  TDialogEvent OnFolderChange, OnSelectionChange, OnTypeChange;
  TDialogEvent OnCreateCustomControls, OnDestroyCustomControls;
  TPreviewFileEvent OnPreviewFile;

  bool Execute(QWidget* parent = nullptr) override;

  /// The running file dialog (null outside Execute).
  QFileDialog* Dialog() const { return dialog_; }
  /// The dialog template of the run: "IDD_LXTEMPLATE2" (543 dialog units wide)
  /// with lxspLarge, else "IDD_LXTEMPLATE" (443).
  const char* TemplateName() const;
  int TemplateWidth() const { return previewSize_ == lxspLarge ? 543 : 443; }
  /// The preview pane and its controls.
  TLXOpenPreviewPane& Pane() { return *pane_; }
  /// The Qt name filters of the current Filter.
  QStringList QtNameFilters() const;

 private:
  /// Builds the filter from the registry (the constructor and Execute).
  void BuildFilter();
  int InitialFilterIndex() const;
  void Attach(QFileDialog& dialog);
  void Detach(QFileDialog& dialog);

  std::string fileName_;
  std::vector<std::string> files_;
  std::string filter_;
  int filterIndex_ = 1;
  int32_t filterDefault_ = -1;
  std::string defaultExt_, initialDir_, title_;
  TOpenOptions options_{ofHideReadOnly};
  bool autoSetFilter_ = true;
  int32_t autoSetFilterFileType_ = -1;
  TLXShowFormats showFormats_ = lxsfImagesAndVideos;
  bool showAllFrames_ = true;
  bool alwaysAnimate_ = false;
  TLXDBorderStyle borderStyle_ = lxpsDefault;
  TLXPreviewSize previewSize_ = lxspDefault;
  TResampleFilter zoomFilter_ = rfFastLinear;
  bool autoAdjustDPI_ = false, filteredAdjustDPI_ = false, getExifThumbnail_ = false;
  std::vector<TLXFilterEntry> extraEntries_;
  int builtPreselect_ = 0;
  QFileDialog* dialog_ = nullptr;
  std::unique_ptr<TLXOpenPreviewPane> pane_;
};

}  // namespace lx
