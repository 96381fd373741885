#include "app/main_form.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QEvent>
#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QResizeEvent>
#include <QWindow>

#include <algorithm>

#include "dialogs/io_previews.h"
#include "dialogs/open_dialog.h"
#include "dialogs/previews_dialog.h"
#include "io/lumirex_io.h"
#include "io/registry.h"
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

QString TMainForm::OpenFilter() {
  QStringList all, entries;
  for (int i = 0; i < FileFormatCount(); ++i) {
    const TLXFileFormatInfo* info = FileFormatAt(i);
    if (!info || !TLumirexIO::HasLoader(info->FileType) || info->Extensions.empty()) continue;
    QStringList masks;
    for (const QString& e : QString::fromStdString(info->Extensions).split(QLatin1Char(';'), Qt::SkipEmptyParts))
      masks << QStringLiteral("*.") + e.toLower();
    const QString list = masks.join(QLatin1Char(';'));
    all << masks;
    entries << QStringLiteral("%1 (%2)|%2").arg(QString::fromStdString(info->FullName), list);
  }
  all.removeDuplicates();
  return QStringLiteral("All graphics|") + all.join(QLatin1Char(';')) + QLatin1Char('|') + entries.join(QLatin1Char('|'));
}

TMainForm::TMainForm(const QString& folder, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinMaxButtonsHint |
                          Qt::WindowCloseButtonHint),
      inputQuery_(LXInputQuery) {
  // The desktop services the picture commands use.
  LXInstallQtClipboard();
  LXInstallIOPreviewsDialog();
  LXInstallPreviewsDialog();
  previewsDialog_ = [](TLumirexProc* proc, uint32_t pages) { return proc->DoPreviews(pages, true, -1, -1, -1, -1); };
  OpenLumirexDialog1 = new TOpenLumirexDialog();
  // Only what this build reads is offered.
  OpenLumirexDialog1->SetAutoSetFilter(false);
  OpenLumirexDialog1->SetFilter(OpenFilter().toStdString());
  openPicture_ = [this](QWidget* parent, const QString&, QString& fileName) {
    if (!OpenLumirexDialog1->Execute(parent)) return false;
    fileName = QString::fromStdString(OpenLumirexDialog1->FileName());
    return true;
  };
  folder_ = folder.isEmpty() ? QCoreApplication::applicationDirPath() : folder;
  folder_ = QDir::fromNativeSeparators(folder_);
  if (!folder_.endsWith(QLatin1Char('/'))) folder_ += QLatin1Char('/');

  setObjectName(QStringLiteral("MainForm"));
  setWindowTitle(QStringLiteral("Lumirex DB Demo"));
  QFont f;
  f.setFamilies({QStringLiteral("Tahoma"), QStringLiteral("DejaVu Sans Condensed")});
  f.setPixelSize(11);
  setFont(f);
  // A desktop window: it starts at its designed size, never gets smaller,
  // and grows with the grid and its pictures.
  setMinimumSize(638, 418);
  resize(638, 418);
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
  // Only formats this build writes are offered; each item carries its format.
  const std::pair<const char*, TDataFieldImageFormat> formats[] = {
      {"Bmp", ifBitmap}, {"Jpeg", ifJpeg}, {"Gif", ifGIF}, {"Pcx", ifPCX}, {"Tiff", ifTIFF},
      {"Tiff with Annot", ifTIFFwAnnot}, {"Png", ifPNG}, {"Tga", ifTGA}, {"Pxm", ifPXM}, {"Ico", ifICO}};
  for (const auto& [caption, format] : formats)
    if (CanWriteFormat(format)) ComboBox1->addItem(QString::fromLatin1(caption), int(format));
  Button8 = MakeButton(Panel3, QStringLiteral("..."), 144, 38, 19, 19);
  Label3 = MakeLabel(Panel3, QStringLiteral("Stored format:"), 8, 64);
  // The stored format follows its caption, whatever the font makes of it.
  Label4 = MakeLabel(Panel3, QStringLiteral("--"), Label3->x() + Label3->width() + 4, 64);
  Label4->resize(std::max(Label4->fontMetrics().horizontalAdvance(QStringLiteral("Tiff with Annot")) + 4, 178 - Label4->x()),
                 Label4->height());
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
  LumirexDBView1->OnRecordShown = [this](TLumirexDBView*) {
    if (Table1.Active()) FollowRecordFormat();
  };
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
  Relayout();
}

void TMainForm::resizeEvent(QResizeEvent* e) {
  QWidget::resizeEvent(e);
  Relayout();
}

void TMainForm::Relayout() {
  if (!Panel1 || !DBCtrlGrid1) return;
  const int w = width(), h = height();
  Panel2->setGeometry(0, h - 41, w, 41);
  Panel1->setGeometry(0, 0, w, h - 41);
  Panel3->setGeometry(0, Panel1->height() - 98, w, 98);
  DBCtrlGrid1->setGeometry(0, 0, w, Panel1->height() - 98);
  // Two by two panels share the grid (the designed 310 x 139 at the designed
  // size); the picture takes what the panel gains.
  const int pw = std::max(310, 310 + (w - 638) / 2), ph = std::max(139, 139 + (DBCtrlGrid1->height() - 279) / 2);
  DBCtrlGrid1->SetGridSize(2, 2, pw, ph);
  LumirexDBView1->setGeometry(128, 6, pw - 136, ph - 14);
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
    // The prefix is set once: setting it again would reload the record and
    // drop a picture the user just changed through a dialog.
    if (LumirexDBView1->PathPrefix() != folder_) LumirexDBView1->SetPathPrefix(folder_);
    Table1.SetDatabaseName(folder_);
    Table1.Open();
    FollowRecordFormat();
  });
}

int TMainForm::FormatItem(TDataFieldImageFormat f) const { return ComboBox1->findData(int(f)); }

TDataFieldImageFormat TMainForm::ItemFormat(int index) const {
  const QVariant v = ComboBox1->itemData(index);
  return v.isValid() ? TDataFieldImageFormat(v.toInt()) : ifUnknown;
}

void TMainForm::FollowRecordFormat() {
  // The writing format is the one the record's picture is stored in (for a
  // name without a file yet, the one its extension names), so that nothing
  // is written in a format the user did not choose.
  const TDataFieldImageFormat f = LumirexDBView1->RecordFormat();
  if (CanWriteFormat(f)) LumirexDBView1->SetDataFieldImageFormat(f);
  ComboBox1->setCurrentIndex(FormatItem(LumirexDBView1->DataFieldImageFormat()));
  ShowStoredFormat();
}

bool TMainForm::StartEditing() {
  if (Table1.Editing()) return true;
  return DBGuard(this, [this] { Table1.Edit(); }) && Table1.Editing();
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
  // A picture that cannot be stored is never dropped: the post is refused
  // with the reason, the record stays in edit mode with its picture, and the
  // user is asked for a name that can take it.
  const QString problem = LumirexDBView1->WriteProblem();
  if (!problem.isEmpty()) {
    DBShowError(this, problem);
    // A format this build cannot write is the user's to change; a name is asked for.
    if (!CanWriteFormat(LumirexDBView1->DataFieldImageFormat())) return;
    QString name = Table1.FieldByName(QStringLiteral("ImagePath"))->AsString();
    const bool confirmed = RunModal([&] {
      return inputQuery_ && inputQuery_(this, QStringLiteral("New image"), QStringLiteral("Insert file name"), name);
    });
    if (confirmed) DBGuard(this, [&] { LumirexDBView1->RenamePicture(name); });
    return;
  }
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
  // Another format than the stored one is a change of the record: the post
  // writes the picture in it, under the name's stem with its extension.
  DBGuard(this, [&] { LumirexDBView1->ChooseDataFieldImageFormat(ItemFormat(index)); });
}

void TMainForm::Table1AfterScroll() { ShowStoredFormat(); }

void TMainForm::ShowStoredFormat() {
  // The item of the detected format; a format the list does not offer has
  // no text (TIFF with annotations reads back as TIFF).
  const int item = FormatItem(LumirexDBView1->DetectStoredFormat());
  Label4->setText(item >= 0 ? ComboBox1->itemText(item) : QString());
}

// --- Picture commands ------------------------------------------------------------------

void TMainForm::SetPreviewsDialog(TPreviewsDialog d) {
  previewsDialog_ = std::move(d);
  for (QPushButton* b : {Button3, Button7}) b->setEnabled(bool(previewsDialog_));
}

void TMainForm::Button2Click() {
  QString name;
  const bool chosen = RunModal([&] { return openPicture_ && openPicture_(this, OpenFilter(), name); });
  if (!chosen || name.isEmpty() || !StartEditing()) return;
  // A file that cannot be read leaves the view as the failed load left it.
  DBGuard(this, [&] { LumirexIO1->LoadFromFileByExtension(name.toStdString(), true); });
}

void TMainForm::Button3Click() {
  RunPreviews(kEffectsPages);
}

void TMainForm::Button7Click() { RunPreviews(kColorAdjustPages); }

void TMainForm::RunPreviews(uint32_t pages) {
  if (!previewsDialog_) return;
  // The dialog works on the record being edited; one it started editing for
  // and that was cancelled leaves the record as it was.
  const bool wasEditing = Table1.Editing();
  if (!StartEditing()) return;
  bool ok = false;
  DBGuard(this, [&] { ok = RunModal([&] { return previewsDialog_(LumirexProc1, pages); }); });
  if (!ok && !wasEditing && !LumirexDBView1->PictureModified() && !Table1.Modified()) DBGuard(this, [this] { Table1.Cancel(); });
}

void TMainForm::Button5Click() {
  DBGuard(this, [this] { LumirexProc1->CopyToClipboard(true); });
}

void TMainForm::Button6Click() {
  if (!StartEditing()) return;
  DBGuard(this, [this] { LumirexProc1->PasteFromClipboard(0, true, true, true); });
}

void TMainForm::Button8Click() {
  // Nothing for "Pxm" and "Ico": no dialog, so no return to the form either.
  if (LumirexDBView1->DataFieldImageFormat() >= ifPXM) return;
  DBGuard(this, [this] { RunModal([this] { return LumirexDBView1->ShowFormatParameters(); }); });
}

}  // namespace lx
