#include "app/main_form.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QEvent>
#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QWindow>

#include "dialogs/io_previews.h"
#include "dialogs/open_dialog.h"
#include "dialogs/previews_dialog.h"
#include "io/lumirex_io.h"
#include "platform/qt_clipboard.h"
#include "proc/lumirex_proc.h"
#include "platform/lx_qimage.h"
#include "view/dbview.h"

namespace lx {

namespace {

QPushButton* MakeButton(QWidget* parent, const QString& caption, int x, int y, int w, int h) {
  auto* b = new QPushButton(caption, parent);
  b->setGeometry(x, y, w, h);
  return b;
}

QLabel* MakeLabel(QWidget* parent, const QString& caption, int x, int y) {
  auto* l = new QLabel(caption, parent);
  l->move(x, y);
  l->adjustSize();
  return l;
}

}  // namespace

const QString TMainForm::kOpenFilter = QStringLiteral(
    "All graphics|*.jpg;*.jpeg;*.gif;*.tif;*.tiff;*.pcx;*.png;*.bmp;*.wmf;*.emf;*.ico;*.cur;*.avi|"
    "JPEG files (*.jpg;*.jpeg)|*.jpg;*.jpeg|GIF files (*.gif)|*.gif|TIFF files (*.tif;*.tiff)|*.tif;*.tiff|"
    "PCX files (*.pcx)|*.pcx|PNG files (*.png)|*.png|BMP files (*.bmp)|*.bmp|WMF files (*.wmf)|*.wmf|"
    "EMF files (*.emf)|*.emf|ICO files (*.ico)|*.ico|CUR files (*.cur)|*.cur|AVI files (*.avi)|*.avi");

TMainForm::TMainForm(const QString& folder, QWidget* parent)
    : QWidget(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint),
      inputQuery_(LXInputQuery) {
  // The desktop services the picture commands use.
  LXInstallQtClipboard();
  LXInstallIOPreviewsDialog();
  LXInstallPreviewsDialog();
  previewsDialog_ = [](TLumirexProc* proc, uint32_t pages) { return proc->DoPreviews(pages, true, -1, -1, -1, -1); };
  OpenLumirexDialog1 = new TOpenLumirexDialog();
  OpenLumirexDialog1->SetFilter(kOpenFilter.toStdString());
  openPicture_ = [this](QWidget* parent, const QString&, QString& fileName) {
    // AutoSetFilter (on) rebuilds the filter from the registry at every run.
    if (!OpenLumirexDialog1->Execute(parent)) return false;
    fileName = QString::fromStdString(OpenLumirexDialog1->FileName());
    return true;
  };
  folder_ = folder.isEmpty() ? QCoreApplication::applicationDirPath() : folder;
  folder_ = QDir::fromNativeSeparators(folder_);
  if (!folder_.endsWith(QLatin1Char('/'))) folder_ += QLatin1Char('/');

  setObjectName(QStringLiteral("MainForm"));
  setWindowTitle(QStringLiteral("TLumirexDBView Demo 2"));
  QFont f;
  f.setFamilies({QStringLiteral("Tahoma"), QStringLiteral("DejaVu Sans Condensed")});
  f.setPixelSize(11);
  setFont(f);
  setFixedSize(638, 418);
  setAutoFillBackground(true);
  setBackgroundRole(QPalette::Button);

  // Record buttons at the bottom.
  Panel2 = new QWidget(this);
  Panel2->setGeometry(0, 377, 638, 41);
  New = MakeButton(Panel2, QStringLiteral("Append"), 16, 8, 89, 25);
  Button4 = MakeButton(Panel2, QStringLiteral("Modify"), 112, 8, 89, 25);
  Button1 = MakeButton(Panel2, QStringLiteral("Post"), 240, 8, 89, 25);
  Del = MakeButton(Panel2, QStringLiteral("Delete/Cancel"), 336, 8, 89, 25);

  Panel1 = new QWidget(this);
  Panel1->setGeometry(0, 0, 638, 377);

  // Tool panel.
  Panel3 = new QWidget(Panel1);
  Panel3->setGeometry(0, 279, 638, 98);
  Button2 = MakeButton(Panel3, QStringLiteral("Import..."), 8, 6, 71, 19);
  Label2 = MakeLabel(Panel3, QStringLiteral("Put as"), 8, 40);
  ComboBox1 = new QComboBox(Panel3);
  ComboBox1->setEditable(false);
  ComboBox1->setGeometry(48, 37, 89, 21);
  ComboBox1->addItems({QStringLiteral("Bmp"), QStringLiteral("Jpeg"), QStringLiteral("Gif"), QStringLiteral("Pcx"),
                       QStringLiteral("Tiff"), QStringLiteral("Tiff with Annot"), QStringLiteral("Png"),
                       QStringLiteral("Tga"), QStringLiteral("Pxm"), QStringLiteral("Unknown")});
  Button8 = MakeButton(Panel3, QStringLiteral("..."), 144, 38, 19, 19);
  Label3 = MakeLabel(Panel3, QStringLiteral("Stored format:"), 8, 64);
  Label4 = MakeLabel(Panel3, QStringLiteral("--"), 80, 64);
  Label4->resize(96, Label4->height());
  auto* bevel1 = new QFrame(Panel3);
  bevel1->setObjectName(QStringLiteral("Bevel1"));
  bevel1->setFrameShape(QFrame::VLine);
  bevel1->setFrameShadow(QFrame::Sunken);
  bevel1->setGeometry(182, 4, 7, 91);
  Button6 = MakeButton(Panel3, QStringLiteral("Paste"), 200, 41, 71, 19);
  Button5 = MakeButton(Panel3, QStringLiteral("Copy"), 200, 62, 71, 19);
  Button7 = MakeButton(Panel3, QStringLiteral("Color adjust..."), 304, 41, 71, 19);
  Button3 = MakeButton(Panel3, QStringLiteral("Effects..."), 304, 62, 71, 19);

  // The grid with its panel template.
  DataSource1.SetAutoEdit(false);
  DataSource1.SetDataSet(&Table1);
  DBCtrlGrid1 = new TDBCtrlGrid(Panel1);
  DBCtrlGrid1->setGeometry(0, 0, 638, 279);
  DBCtrlGrid1->SetGridSize(2, 2, 310, 139);
  DBCtrlGrid1->SetDataSource(&DataSource1);
  QWidget* panel = DBCtrlGrid1->Panel();
  Label1 = MakeLabel(panel, QStringLiteral("Name"), 8, 8);
  DBEdit1 = new TDBEdit(panel);
  DBEdit1->setGeometry(41, 6, 80, 21);
  DBEdit1->SetDataField(QStringLiteral("Title"));
  DBEdit1->SetDataSource(&DataSource1);
  LumirexDBView1 = new TLumirexDBView(panel);
  LumirexDBView1->setGeometry(128, 6, 174, 125);
  LumirexDBView1->SetBackground(LXFromQColor(palette().color(QPalette::Button)));
  LumirexDBView1->setFrameShape(QFrame::NoFrame);
  TLXMouseInteract interact;
  interact.Include(miSelect);
  LumirexDBView1->SetMouseInteract(interact);
  LumirexDBView1->SetAutoFit(true);
  LumirexDBView1->SetBackgroundStyle(lxbsCropped);
  LumirexDBView1->SetEnableInteractionHints(true);
  LumirexDBView1->SetDataField(QStringLiteral("ImagePath"));
  LumirexDBView1->SetDataSource(&DataSource1);
  LumirexDBView1->SetDataFieldImageFormat(ifPCX);
  LumirexDBView1->SetIOPreviewsParams(ioppDefaultLockPreview);
  LumirexDBView1->SetPreviewFont(f);

  Table1.SetTableName(QStringLiteral("titles.db"));
  Table1.AfterScroll = [this](TDBTable*) { Table1AfterScroll(); };

  LumirexIO1 = new TLumirexIO();
  LumirexIO1->SetAttachedLumirex(LumirexDBView1);
  LumirexIO1->SetBackground(LXFromQColor(palette().color(QPalette::Button)));

  LumirexProc1 = new TLumirexProc();
  LumirexProc1->SetAttachedLumirex(LumirexDBView1);
  LumirexProc1->SetBackground(LXFromQColor(palette().color(QPalette::Button)));
  LumirexProc1->SetPreviewsParams({prppDefaultLockPreview});
  LumirexProc1->SetPreviewFont(TLXFontDesc{"Tahoma", 8, false, false});

  connect(New, &QPushButton::clicked, this, [this] { NewClick(); });
  connect(Button4, &QPushButton::clicked, this, [this] { Button4Click(); });
  connect(Button1, &QPushButton::clicked, this, [this] { Button1Click(); });
  connect(Del, &QPushButton::clicked, this, [this] { DelClick(); });
  connect(Button2, &QPushButton::clicked, this, [this] { Button2Click(); });
  connect(Button3, &QPushButton::clicked, this, [this] { Button3Click(); });
  connect(Button7, &QPushButton::clicked, this, [this] { Button7Click(); });
  connect(Button5, &QPushButton::clicked, this, [this] { Button5Click(); });
  connect(Button6, &QPushButton::clicked, this, [this] { Button6Click(); });
  connect(Button8, &QPushButton::clicked, this, [this] { Button8Click(); });
  connect(ComboBox1, &QComboBox::activated, this, [this](int i) { ComboBox1Change(i); });
  connect(qApp, &QApplication::focusWindowChanged, this, [this](QWindow* w) {
    if (w && w != windowHandle()) otherFormHadFocus_ = true;
  });
}

TMainForm::~TMainForm() {
  Table1.AfterScroll = nullptr;
  delete OpenLumirexDialog1;
  delete LumirexProc1;
  delete LumirexIO1;
}

void TMainForm::changeEvent(QEvent* e) {
  QWidget::changeEvent(e);
  if (e->type() != QEvent::ActivationChange || !isActiveWindow()) return;
  // The form is activated at start and after another form of this
  // application (the input box, a dialog) had the focus, not when the user
  // comes back from another program.
  if (activations_ == 0 || otherFormHadFocus_) FormActivate();
  otherFormHadFocus_ = false;
}

bool TMainForm::RunModal(const std::function<bool()>& dialog) {
  const int before = activations_;
  const bool result = dialog();
  // The form becomes active again when a modal dialog closes; on a platform
  // that does not tell us, the activation runs here all the same.
  QCoreApplication::processEvents();
  if (activations_ == before) FormActivate();
  return result;
}

void TMainForm::FormActivate() {
  ++activations_;
  DBGuard(this, [this] {
    LumirexDBView1->SetPathPrefix(folder_);
    Table1.SetDatabaseName(folder_);
    Table1.Open();
    LumirexDBView1->SetDataFieldImageFormat(ifJpeg);
    ComboBox1->setCurrentIndex(1);
  });
}

void TMainForm::NewClick() {
  DBGuard(this, [this] {
    Table1.Append();
    QString name;
    const bool confirmed = RunModal([&] {
      return inputQuery_ && inputQuery_(this, QStringLiteral("New image"), QStringLiteral("Insert file name"), name);
    });
    if (confirmed) Table1.FieldByName(QStringLiteral("ImagePath"))->SetAsString(name);
  });
}

void TMainForm::Button4Click() {
  DBGuard(this, [this] { Table1.Edit(); });
}

void TMainForm::Button1Click() {
  if (!Table1.Editing()) return;
  DBGuard(this, [this] {
    Table1.Post();
    ShowStoredFormat();
  });
}

void TMainForm::DelClick() {
  DBGuard(this, [this] {
    if (Table1.Editing())
      Table1.Cancel();
    else
      Table1.Delete();
  });
}

void TMainForm::ComboBox1Change(int index) {
  if (index < 0) return;
  DBGuard(this, [&] {
    // The user's choice is a change of the picture even when it names the
    // format already set: posting then writes the picture in that format.
    LumirexDBView1->ChooseDataFieldImageFormat(TDataFieldImageFormat(index));
  });
}

void TMainForm::Table1AfterScroll() { ShowStoredFormat(); }

void TMainForm::ShowStoredFormat() {
  // Items 0 to 9 line up with the formats; later formats have no item.
  const int f = LumirexDBView1->DetectStoredFormat();
  Label4->setText(f < ComboBox1->count() ? ComboBox1->itemText(f) : QString());
  Label4->adjustSize();
}

// --- Picture commands ------------------------------------------------------------------

void TMainForm::SetPreviewsDialog(TPreviewsDialog d) {
  previewsDialog_ = std::move(d);
  for (QPushButton* b : {Button3, Button7}) b->setEnabled(bool(previewsDialog_));
}

void TMainForm::Button2Click() {
  QString name;
  const bool chosen = RunModal([&] { return openPicture_ && openPicture_(this, kOpenFilter, name); });
  if (!chosen || name.isEmpty()) return;
  // A file that cannot be read leaves the view as the failed load left it.
  DBGuard(this, [&] { LumirexIO1->LoadFromFileByExtension(name.toStdString(), true); });
}

void TMainForm::Button3Click() {
  if (!previewsDialog_) return;
  DBGuard(this, [this] { RunModal([this] { return previewsDialog_(LumirexProc1, kEffectsPages); }); });
}

void TMainForm::Button7Click() {
  if (!previewsDialog_) return;
  DBGuard(this, [this] { RunModal([this] { return previewsDialog_(LumirexProc1, kColorAdjustPages); }); });
}

void TMainForm::Button5Click() {
  DBGuard(this, [this] { LumirexProc1->CopyToClipboard(true); });
}

void TMainForm::Button6Click() {
  DBGuard(this, [this] { LumirexProc1->PasteFromClipboard(0, true, true, true); });
}

void TMainForm::Button8Click() {
  // Nothing for "Pxm" and "Unknown": no dialog, so no return to the form either.
  if (LumirexDBView1->DataFieldImageFormat() >= ifPXM) return;
  DBGuard(this, [this] { RunModal([this] { return LumirexDBView1->ShowFormatParameters(); }); });
}

}  // namespace lx
