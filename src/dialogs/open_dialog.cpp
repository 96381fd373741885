/*
 * Runs the open-picture dialog as a non-native Qt file dialog with the preview pane set into its
 * layout. Execute rebuilds the filter when AutoSetFilter is on, sets the dialog up from the stored
 * properties and picks the starting filter entry. It then attaches the pane, connects the
 * selection, folder and filter signals to the pane and the events, and runs the dialog modally.
 * When a file is accepted it stores the chosen files and filter index; either way it then stops,
 * clears and detaches the pane, which pane_ keeps across runs. The hooked subclass adds the
 * first-show callback and the close veto.
 */
#include "dialogs/open_dialog.h"

#include <QCheckBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QAbstractItemView>
#include <QGridLayout>
#include <QItemSelectionModel>
#include <QShowEvent>
#include <QTimer>

#include "io/registry.h"

namespace lx {

namespace {

/// The file dialog with the hooks of the open dialog: the initialisation when
/// it is first shown and the question before it closes with a file.
class TLXHookedFileDialog : public QFileDialog {
 public:
  using QFileDialog::QFileDialog;
  std::function<void()> OnFirstShow;
  std::function<bool()> CanClose;

  void accept() override {
    // A false answer from CanClose keeps the dialog open; with no CanClose set, acceptance goes
    // ahead as usual.
    if (CanClose && !CanClose()) return;
    QFileDialog::accept();
  }

 protected:
  void showEvent(QShowEvent* e) override {
    QFileDialog::showEvent(e);
    // shown_ is set only once a callback exists, so OnFirstShow fires at most once per dialog
    // object; a show with no callback set leaves the next show free to try.
    if (shown_ || !OnFirstShow) return;
    shown_ = true;
    // After the first layout, so that the pane knows its size.
    QTimer::singleShot(0, this, [this] {
      if (OnFirstShow) OnFirstShow();
    });
  }

 private:
  bool shown_ = false;
};

}  // namespace

// The filter is built here from the default properties; Execute rebuilds it only with
// AutoSetFilter on, so with it off a filter given through SetFilter is kept.
TOpenLumirexDialog::TOpenLumirexDialog() : pane_(std::make_unique<TLXOpenPreviewPane>()) { BuildFilter(); }

TOpenLumirexDialog::~TOpenLumirexDialog() = default;

void TOpenLumirexDialog::AddFilterEntry(const std::string& description, const std::string& patterns) {
  // The entry takes effect at the next BuildFilter, that is, the next Execute with AutoSetFilter
  // on.
  extraEntries_.push_back({description, patterns});
}

void TOpenLumirexDialog::BuildFilter() {
  // builtPreselect_ is the 1-based entry of AutoSetFilterFileType in the new filter, or 0; with
  // "All Graphics Files" first, the first registry format is entry 2.
  const TLXBuiltFilter built = LXBuildOpenFilter(showFormats_, extraEntries_, autoSetFilterFileType_);
  filter_ = built.Filter;
  builtPreselect_ = built.PreselectIndex;
}

const char* TOpenLumirexDialog::TemplateName() const {
  return previewSize_ == lxspLarge ? "IDD_LXTEMPLATE2" : "IDD_LXTEMPLATE";
}

QStringList TOpenLumirexDialog::QtNameFilters() const {
  QStringList out;
  for (const TLXFilterEntry& e : LXSplitFilter(filter_)) out << QString::fromStdString(LXQtNameFilter(e));
  return out;
}

int TOpenLumirexDialog::InitialFilterIndex() const {
  // The entry of the current file's type, else of FilterDefault, else the
  // preselected type's entry, else FilterIndex.
  if (!fileName_.empty()) {
    // The type is taken from the contents first and from the extension only when the contents give
    // lxfUnknown.
    int32_t type = FindFileFormat(fileName_, lxffFallback);
    if (type == lxfUnknown) type = FileTypeFromExtension(fileName_, true);
    // An index of 0 means the type has no entry; a found entry is used only with AutoSetFilter on,
    // otherwise the later steps decide.
    if (type != lxfUnknown)
      if (int i = LXFilterIndexOfType(showFormats_, type, extraEntries_); i > 0 && autoSetFilter_) return i;
  }
  if (autoSetFilter_ && filterDefault_ != -1)
    if (int i = LXFilterIndexOfType(showFormats_, filterDefault_, extraEntries_); i > 0) return i;
  if (autoSetFilter_ && builtPreselect_ > 0) return builtPreselect_;
  return filterIndex_;
}

void TOpenLumirexDialog::Attach(QFileDialog& dialog) {
  // The pane takes the settings anew on every run, so property changes made between runs apply.
  TLXOpenPreviewPane& p = *pane_;
  p.SetShowAllFrames(showAllFrames_);
  p.SetAlwaysAnimate(alwaysAnimate_);
  p.SetGetExifThumbnail(getExifThumbnail_);
  p.SetAdjustDPI(autoAdjustDPI_, filteredAdjustDPI_);
  p.SetZoomFilter(zoomFilter_);
  p.SetBorderStyle(borderStyle_);
  p.SetPreviewSize(previewSize_);
  p.SetExtended(ExtendedDialog());
  if (OnPreviewFile) {
    // The override captures this, so it is only called while this object lives; with no
    // OnPreviewFile, the pane uses its own loading.
    p.PreviewOverride = [this](const QString& name, TLumirexView* viewer, TIOParams& params) {
      return OnPreviewFile(this, viewer, params, name.toStdString());
    };
  } else {
    p.PreviewOverride = nullptr;
  }
  // The pane to the right of the file list, the information panel below it.
  if (auto* grid = qobject_cast<QGridLayout*>(dialog.layout())) {
    // In a grid the pane becomes a new column spanning every existing row, and the info panel a
    // new row spanning those columns; any other layout just appends both.
    const int rows = grid->rowCount(), cols = grid->columnCount();
    grid->addWidget(&p, 0, cols, rows, 1);
    grid->addWidget(p.InfoPanel(), rows, 0, 1, cols);
  } else if (dialog.layout()) {
    dialog.layout()->addWidget(&p);
    dialog.layout()->addWidget(p.InfoPanel());
  }
  p.InfoPanel()->setVisible(ExtendedDialog());
  p.show();
}

void TOpenLumirexDialog::Detach(QFileDialog& dialog) {
  TLXOpenPreviewPane& p = *pane_;
  if (dialog.layout()) {
    dialog.layout()->removeWidget(&p);
    dialog.layout()->removeWidget(p.InfoPanel());
  }
  // Taking both widgets out of the dialog matters because the dialog on Execute's stack is
  // destroyed afterwards, together with its children, while pane_ still owns the pane.
  p.InfoPanel()->setParent(nullptr);
  p.setParent(nullptr);
}

bool TOpenLumirexDialog::Execute(QWidget* parent) {
  if (OnCreateCustomControls) OnCreateCustomControls(this);
  TLXOpenPreviewPane& p = *pane_;
  p.PreviewCheck()->setVisible(true);
  // Rebuilding here picks up ShowFormats, AutoSetFilterFileType and AddFilterEntry changes made
  // since construction.
  if (autoSetFilter_) BuildFilter();

  TLXHookedFileDialog dialog(parent, QString::fromStdString(title_.empty() ? "Open" : title_));
  dialog.setObjectName(QStringLiteral("OpenLumirexDialog"));
  // The pane is inserted into the dialog's own Qt layout, which only the non-native dialog has.
  dialog.setOption(QFileDialog::DontUseNativeDialog, true);
  dialog.setAcceptMode(QFileDialog::AcceptOpen);
  dialog.setFileMode(options_.Has(ofAllowMultiSelect) ? QFileDialog::ExistingFiles : QFileDialog::ExistingFile);
  if (options_.Has(ofForceShowHidden)) dialog.setFilter(dialog.filter() | QDir::Hidden);
  if (!defaultExt_.empty()) dialog.setDefaultSuffix(QString::fromStdString(defaultExt_));
  const QStringList filters = QtNameFilters();
  dialog.setNameFilters(filters);
  const int index = InitialFilterIndex();
  // Indices out of range, 0 included, leave Qt's default choice; index 3 selects filters[2].
  if (index >= 1 && index <= filters.size()) dialog.selectNameFilter(filters[index - 1]);
  if (!initialDir_.empty()) dialog.setDirectory(QString::fromStdString(initialDir_));
  if (!fileName_.empty()) {
    const QFileInfo fi(QString::fromStdString(fileName_));
    // The file's folder is used only when InitialDir is empty and the folder exists; selectFile
    // receives only the bare name.
    if (initialDir_.empty() && fi.dir().exists()) dialog.setDirectory(fi.absolutePath());
    dialog.selectFile(fi.fileName());
  }
  ApplyCommon(dialog);
  Attach(dialog);

  dialog.CanClose = [this] {
    // OnCanClose starts from true and may clear it to keep the dialog open.
    bool can = true;
    if (OnCanClose) OnCanClose(this, can);
    return can;
  };
  // Capturing p by reference is valid because pane_ outlives the dialog.
  dialog.OnFirstShow = [this, &p] {
    p.ClearPreview();
    if (OnShow) OnShow(this);
  };
  // The selection (the first selected name with multiple selection) is
  // previewed whether it changed by the mouse, the keyboard or selectFile.
  auto selectionChanged = [this, &p, &dialog] {
    const QStringList names = dialog.selectedFiles();
    const QString first = names.isEmpty() ? QString() : names.first();
    const QString path = QFileInfo(first).isFile() ? first : QString();
    // currentChanged and the views' selection models can report the same file; this check skips
    // repeats, and a folder or an empty selection gives the empty path.
    if (path == p.CurrentFile()) return;
    if (OnSelectionChange) OnSelectionChange(this);
    p.PreviewFile(path);
  };
  QObject::connect(&dialog, &QFileDialog::currentChanged, &p, selectionChanged);
  // The list and tree views are found by their object names inside the non-native dialog.
  for (QAbstractItemView* list : dialog.findChildren<QAbstractItemView*>())
    if (list->objectName() == QLatin1String("listView") || list->objectName() == QLatin1String("treeView"))
      if (list->selectionModel())
        QObject::connect(list->selectionModel(), &QItemSelectionModel::selectionChanged, &p, selectionChanged);
  QObject::connect(&dialog, &QFileDialog::directoryEntered, &p, [this] {
    if (OnFolderChange) OnFolderChange(this);
  });
  QObject::connect(&dialog, &QFileDialog::filterSelected, &p, [this] {
    if (OnTypeChange) OnTypeChange(this);
  });

  // Dialog() returns this pointer only while RunModal runs; it is reset before the stack dialog is
  // destroyed.
  dialog_ = &dialog;
  const bool ok = RunModal(dialog);
  if (ok) {
    files_.clear();
    for (const QString& f : dialog.selectedFiles()) files_.push_back(f.toStdString());
    if (!files_.empty()) fileName_ = files_.front();
    // Maps the chosen Qt filter back to its 1-based index; a name not in the list leaves
    // FilterIndex as it was.
    const int chosen = int(filters.indexOf(dialog.selectedNameFilter()));
    if (chosen >= 0) filterIndex_ = chosen + 1;
  }
  // This teardown runs whether or not a file was accepted: the pane stops and clears before the
  // custom controls go and the pane is detached.
  if (OnClose) OnClose(this);
  p.Stop();
  p.ClearPreview();
  if (OnDestroyCustomControls) OnDestroyCustomControls(this);
  Detach(dialog);
  dialog_ = nullptr;
  return ok;
}

}  // namespace lx
