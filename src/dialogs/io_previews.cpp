/*
 * Builds the save-parameter dialog: one tab of controls for each image format in the page set,
 * plus original, result and difference views of a preview encoded with the current values.
 * Controls write into the working values W through ControlChanged. The handlers_ flag keeps
 * programmatic control updates from feeding back, and OK and Apply copy W into the component's
 * parameters through WriteParams. Preview encodings and target-size searches run on worker threads
 * started by StartJob. Each worker gets copies of W, the bitmap and the parameters and posts its
 * result back to the user-interface thread, where generation counters drop results overtaken by
 * newer requests. The destructor cancels and joins every worker.
 */
#include "dialogs/io_previews.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QSlider>
#include <QSpinBox>
#include <QTabWidget>
#include <QTimer>
#include <QVBoxLayout>

#include <cmath>

#include "core/rounding.h"
#include "dialogs/lx_color_button.h"
#include "image/bitmap.h"
#include "io/lumirex_io.h"
#include "io/params.h"
#include "view/lumirex_view.h"

namespace lx {

// Size of the last dialog, shared by all instances: resizeEvent records it, and the constructor
// uses it where it is larger than the scaled minimum.
int TfIOPreviews::ParamsDialogWidth = 0;
int TfIOPreviews::ParamsDialogHeight = 0;

// State of one worker. Cancel is handed to the encoder as its stop flag, and the thread sets Done
// when its work returns, so ReapJobs(false) joins only finished threads.
struct TfIOPreviews::TJob {
  std::atomic<bool> Cancel{false};
  std::atomic<bool> Done{false};
  std::thread Thread;
};

namespace {

// Read-only combo boxes; the item index is what the page code stores in W and compares with it.
QComboBox* MakeList(QWidget* parent, const std::vector<std::string>& items) {
  auto* c = new QComboBox(parent);
  c->setEditable(false);
  for (const std::string& s : items) c->addItem(QString::fromStdString(s));
  return c;
}

// The same, built from Latin-1 literals.
QComboBox* MakeList(QWidget* parent, std::initializer_list<const char*> items) {
  auto* c = new QComboBox(parent);
  c->setEditable(false);
  for (const char* s : items) c->addItem(QString::fromLatin1(s));
  return c;
}

/// The number in an edit, or def for text that is no number.
int EditNumber(const QLineEdit* e, int def) {
  // Surrounding spaces are ignored; text such as 12a, or an empty edit, gives def.
  bool ok = false;
  const int v = e->text().trimmed().toInt(&ok);
  return ok ? v : def;
}

/// The decimal number in an edit, or def for text that is no number.
double EditDecimal(const QLineEdit* e, double def) {
  bool ok = false;
  // A parsed infinity or NaN also gives def.
  const double v = e->text().trimmed().toDouble(&ok);
  return ok && std::isfinite(v) ? v : def;
}

QString SizeText(int64_t bytes) {
  // The locale's group separator is used when its first character is Latin-1. No separator, or one
  // outside Latin-1 (for which toLatin1 gives 0), falls back to a comma.
  const QString sep = QLocale().groupSeparator();
  return QString::fromStdString(LXSizeText(bytes, sep.isEmpty() ? ',' : char(sep.at(0).toLatin1() ? sep.at(0).toLatin1() : ',')));
}

int Scale(int v, QWidget* w) {
  // Scales a size given for 96 dpi to the widget's screen: at 144 dpi, 540 becomes 810. Without a
  // screen the value is unchanged.
  const qreal dpi = w->screen() ? w->screen()->logicalDotsPerInch() : 96.0;
  return int(v / 96.0 * dpi);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Construction

TfIOPreviews::TfIOPreviews(TLumirexIO& io, uint16_t pages, bool reduced, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint),
      io_(io),
      pages_(pages),
      reduced_(reduced) {
  // tabOf_ maps each page to its tab index, and -1 means the page has no tab; CurrentPage,
  // SetCurrentPage and Activate rely on that marker.
  setObjectName(QStringLiteral("TfIOPreviews"));
  setWindowTitle(QStringLiteral("Parameter Preview"));
  tabOf_.fill(-1);
  // lzw_ decides which TIFF compression entries exist, both when the list is built and when combo
  // indexes are mapped back to codes.
  lzw_ = LXTiffLzwAvailable();
  bilevel_ = io.BilevelMethod();
  // W starts as the component's parameters; PageChanged reloads it on every tab change.
  LXLoadWorkingValues(io.Params(), W);

  // The private copy every preview is built from.
  if (TLXBitmap* b = io.Bitmap()) base_ = std::shared_ptr<TLXBitmap>(LXPreviewSourceCopy(*b).release());

  auto* root = new QHBoxLayout(this);
  auto* left = new QVBoxLayout();
  root->addLayout(left, 1);

  // The views: original, result, difference.
  auto* views = new QHBoxLayout();
  // Adds one caption-and-view column and stores the new view in the member passed by reference.
  auto makeView = [&](const QString& caption, TLumirexView*& view) {
    auto* col = new QVBoxLayout();
    col->addWidget(new QLabel(caption, this));
    view = new TLumirexView(this);
    view->setMinimumSize(140, 100);
    view->SetZoomFilter(TResampleFilter(LXGlobalSettings().PreviewResampleFilter));
    view->SetCheckerPattern(12, Qt::SolidPattern);
    view->SetBackground(0xC0C0C0);
    col->addWidget(view, 1);
    views->addLayout(col, 1);
  };
  makeView(QStringLiteral("Original:"), lxnSource);
  makeView(QStringLiteral("Result:"), lxnPreview);
  makeView(QStringLiteral("Difference (x8):"), lxnDifference);
  // Only the source view takes zoom and scroll from the mouse; the result and difference views
  // copy its zoom and scroll in resizeEvent and ShowResult.
  TLXMouseInteract mi;
  mi.Include(miZoom);
  mi.Include(miScroll);
  lxnSource->SetMouseInteract(mi);
  left->addLayout(views, 1);
  // The source view shows the component's own bitmap rather than base_; the destructor detaches it
  // again.
  if (TLXBitmap* b = io.Bitmap()) lxnSource->SetExternalContainer(b);
  // When the attached view is a TLumirexView, its wheel settings carry over to the source and
  // result views.
  if (auto* v = dynamic_cast<TLumirexView*>(io.AttachedLumirex())) {
    lxnSource->MouseWheelParams() = v->MouseWheelParams();
    lxnPreview->MouseWheelParams() = v->MouseWheelParams();
  }

  // Hidden until BuildPreview starts a job; ShowProgress fills it and ShowResult hides it again.
  pbrPreview = new QProgressBar(this);
  pbrPreview->setFixedHeight(10);
  pbrPreview->setTextVisible(false);
  pbrPreview->setRange(0, 100);
  pbrPreview->hide();
  left->addWidget(pbrPreview);
  // Shows a missing bitmap copy or encoder failures; a successful result hides it.
  lblStatus = new QLabel(this);
  lblStatus->setWordWrap(true);
  lblStatus->setStyleSheet(QStringLiteral("color: #a00000"));
  lblStatus->hide();
  left->addWidget(lblStatus);

  PageControl1 = new QTabWidget(this);
  left->addWidget(PageControl1);
  chkLockPreview = new QCheckBox(QStringLiteral("Lock preview"), this);
  chkLockPreview->setToolTip(QStringLiteral("Automatically updates your preview with the changes you have selected"));
  left->addWidget(chkLockPreview);

  auto* right = new QVBoxLayout();
  root->addLayout(right);
  auto makeButton = [&](const QString& caption) {
    auto* b = new QPushButton(caption, this);
    b->setFixedSize(87, 25);
    right->addWidget(b);
    return b;
  };
  btnOK = makeButton(QStringLiteral("OK"));
  btnOK->setDefault(true);
  btnCancel = makeButton(QStringLiteral("Cancel"));
  btnPreview = makeButton(QStringLiteral("Preview"));
  btnApply = makeButton(QStringLiteral("Apply"));
  right->addStretch(1);
  // Apply stays disabled until a control is handled, and it is shown only when the component's
  // preview flags ask for it.
  btnApply->setEnabled(false);
  btnApply->setVisible(io.PreviewsParams() & ioppApplyButton);
  chkLockPreview->setChecked(io.PreviewsParams() & ioppDefaultLockPreview);

  // Debounce for locked previews: RequestPreview restarts the timer on each change, so one preview
  // is built 750 ms after the last change.
  tmrApplyAct = new QTimer(this);
  tmrApplyAct->setInterval(750);
  tmrApplyAct->setSingleShot(true);

  // Pages, in tab order; only those of the page set.
  using Builder = QWidget* (TfIOPreviews::*)();
  // Page builders indexed by page; the BMP and PCX pages come from BuildBmpPcxPage with a flag
  // instead of from this table.
  const Builder builders[kLXIOPageCount] = {&TfIOPreviews::BuildJpegPage, &TfIOPreviews::BuildTiffPage,
                                            &TfIOPreviews::BuildGifPage,  nullptr,
                                            nullptr,                      &TfIOPreviews::BuildPngPage,
                                            &TfIOPreviews::BuildTgaPage,  &TfIOPreviews::BuildJ2000Page};
  for (int i = 0; i < kLXIOPageCount; ++i) {
    const auto p = TLXIOPage(i);
    // A page gets a tab when the page set holds ioPagesAll or that page's bit; a skipped page
    // keeps tabOf_ at -1.
    if (!(pages_ & ioPagesAll) && !(pages_ & LXIOPageBit(p))) continue;
    QWidget* page = i == iopBMP ? BuildBmpPcxPage(false) : i == iopPCX ? BuildBmpPcxPage(true) : (this->*builders[i])();
    pageWidget_[size_t(i)] = page;
    tabOf_[size_t(i)] = PageControl1->addTab(page, QString::fromLatin1(LXIOPageCaption(p)));
  }

  // OK writes W into the parameters before accepting; Cancel closes without writing, and Apply
  // writes and then stays disabled until the next change.
  connect(btnOK, &QPushButton::clicked, this, [this] {
    WriteParams();
    accept();
  });
  connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
  connect(btnApply, &QPushButton::clicked, this, [this] {
    WriteParams();
    btnApply->setEnabled(false);
  });
  connect(btnPreview, &QPushButton::clicked, this, [this] { BuildPreview(); });
  // Locking hides the Preview button and builds a preview at once, but only after the first show
  // has activated the dialog.
  connect(chkLockPreview, &QCheckBox::toggled, this, [this](bool on) {
    UpdateButtons();
    if (on && activated_) BuildPreview();
  });
  connect(tmrApplyAct, &QTimer::timeout, this, [this] { BuildPreview(); });
  // A tab change reloads W from the parameters, so values changed but not applied on the previous
  // tab are dropped.
  connect(PageControl1, &QTabWidget::currentChanged, this, [this] { PageChanged(); });
  UpdateButtons();

  // Layout: the minimum size, and the size of the last dialog when larger.
  const int minW = Scale(540, this), minH = Scale(reduced_ ? 390 : 470, this);
  // The reduced dialog has a lower minimum height. The remembered size applies only where it is
  // larger: a remembered 900 by 400 at 96 dpi gives 900 by 470 for the full dialog.
  setMinimumSize(minW, minH);
  resize(std::max(minW, ParamsDialogWidth), std::max(minH, ParamsDialogHeight));
}

TfIOPreviews::~TfIOPreviews() {
  // Every worker captured this and posts back to it, so all of them are cancelled and joined
  // before any member goes away.
  ReapJobs(true);
  lxnSource->SetExternalContainer(nullptr);
}

// Builds the two size labels under a page; LoadPage fills in the original size and ShowResult the
// encoded size, both indexed by page.
QWidget* TfIOPreviews::SizeRow(TLXIOPage p) {
  auto* w = new QWidget();
  auto* g = new QFormLayout(w);
  g->setContentsMargins(0, 0, 0, 0);
  lblOriginalSize[p] = new QLabel(QStringLiteral("---"), w);
  lblCompressedSize[p] = new QLabel(QStringLiteral("---"), w);
  g->addRow(QStringLiteral("Original size:"), lblOriginalSize[p]);
  g->addRow(QStringLiteral("Compressed size:"), lblCompressedSize[p]);
  return w;
}

QWidget* TfIOPreviews::BuildJpegPage() {
  auto* page = new QWidget();
  auto* v = new QVBoxLayout(page);
  auto* f = new QFormLayout();
  v->addLayout(f);
  auto* q = new QWidget(page);
  auto* qh = new QHBoxLayout(q);
  qh->setContentsMargins(0, 0, 0, 0);
  edtJpegQuality = new QLineEdit(q);
  edtJpegQuality->setObjectName(reduced_ ? QStringLiteral("Edit16") : QStringLiteral("Edit22"));
  edtJpegQuality->setMaximumWidth(50);
  trkJpegQuality = new QSlider(Qt::Horizontal, q);
  trkJpegQuality->setObjectName(reduced_ ? QStringLiteral("TrackBar2") : QStringLiteral("TrackBar13"));
  // The slider holds the quality: ControlChanged clamps typed values onto it and rewrites the edit
  // from it.
  trkJpegQuality->setRange(0, 100);
  trkJpegQuality->setTickInterval(5);
  trkJpegQuality->setTickPosition(QSlider::TicksBelow);
  qh->addWidget(edtJpegQuality);
  qh->addWidget(trkJpegQuality, 1);
  f->addRow(QStringLiteral("Quality:"), q);
  auto* t = new QWidget(page);
  auto* th = new QHBoxLayout(t);
  th->setContentsMargins(0, 0, 0, 0);
  edtJpegTarget = new QLineEdit(t);
  edtJpegTarget->setMaximumWidth(60);
  btnJpegTarget = new QPushButton(QStringLiteral("Find quality"), t);
  lblJpegTarget = new QLabel(t);
  th->addWidget(edtJpegTarget);
  th->addWidget(new QLabel(QStringLiteral("kB"), t));
  th->addWidget(btnJpegTarget);
  th->addWidget(lblJpegTarget, 1);
  f->addRow(QStringLiteral("Target file size:"), t);
  // The advanced controls exist only in the full dialog; LoadPage and ControlChanged test reduced_
  // before they touch them.
  if (!reduced_) {
    auto* g = new QGroupBox(QStringLiteral(" Advanced "), page);
    auto* gf = new QFormLayout(g);
    cmbJpegDct = MakeList(g, {"ISlow", "IFast", "Float"});
    spnJpegSmoothing = new QSpinBox(g);
    spnJpegSmoothing->setObjectName(QStringLiteral("Edit23"));
    spnJpegSmoothing->setRange(0, 100);
    cmbJpegPhotometric = MakeList(g, {"RGB", "GrayScale", "YCbCr", "CMYK", "YCbCrK"});
    chkJpegHuffman = new QCheckBox(QStringLiteral("Optimal Huffman"), g);
    chkJpegProgressive = new QCheckBox(QStringLiteral("Progressive"), g);
    gf->addRow(QStringLiteral("DCT method:"), cmbJpegDct);
    gf->addRow(QStringLiteral("Smoothing factor:"), spnJpegSmoothing);
    gf->addRow(QStringLiteral("Photometric:"), cmbJpegPhotometric);
    gf->addRow(chkJpegHuffman);
    gf->addRow(chkJpegProgressive);
    v->addWidget(g);
    for (QComboBox* c : {cmbJpegDct, cmbJpegPhotometric})
      connect(c, &QComboBox::currentIndexChanged, this, [this, c] { ControlChanged(c); });
    for (QCheckBox* c : {chkJpegHuffman, chkJpegProgressive})
      connect(c, &QCheckBox::toggled, this, [this, c] { ControlChanged(c); });
    connect(spnJpegSmoothing, &QSpinBox::valueChanged, this, [this] { ControlChanged(spnJpegSmoothing); });
  }
  v->addWidget(SizeRow(iopJPEG));
  v->addStretch(1);
  // editingFinished fires on Enter or when the edit loses focus, so typing alone changes nothing.
  connect(edtJpegQuality, &QLineEdit::editingFinished, this, [this] { ControlChanged(edtJpegQuality); });
  connect(trkJpegQuality, &QSlider::valueChanged, this, [this] { ControlChanged(trkJpegQuality); });
  connect(btnJpegTarget, &QPushButton::clicked, this, [this] { FindTargetSize(); });
  return page;
}

QWidget* TfIOPreviews::BuildTiffPage() {
  auto* page = new QWidget();
  auto* v = new QVBoxLayout(page);
  auto* f = new QFormLayout();
  v->addLayout(f);
  cmbTiffCompression = new QComboBox(page);
  cmbTiffCompression->setObjectName(reduced_ ? QStringLiteral("ComboBox16") : QStringLiteral("ComboBox2"));
  // Entries are pairs of caption and compression code. A combo index maps back to its code through
  // the same list, so both uses must pass the same lzw_.
  for (const auto& e : LXTiffCompressionEntries(lzw_)) cmbTiffCompression->addItem(QString::fromStdString(e.first));
  f->addRow(QStringLiteral("Compression:"), cmbTiffCompression);
  cmbTiffColors = MakeList(page, reduced_ ? LXTiffColorsReduced() : LXTiffColorsFull());
  // The image index and photometric controls exist only in the full dialog, where ControlChanged
  // keeps photometric and colors consistent with each other.
  if (!reduced_) {
    spnTiffIndex = new QSpinBox(page);
    spnTiffIndex->setRange(0, 1000);
    f->addRow(QStringLiteral("Image index:"), spnTiffIndex);
    cmbTiffPhotometric = MakeList(page, {"WhiteIsZero/Gray", "BlackIsZero/Gray", "RGB", "RGBPalette", "TransPMask",
                                         "CMYK", "YCbCr", "CIELab"});
    f->addRow(QStringLiteral("Photometric:"), cmbTiffPhotometric);
  }
  f->addRow(QStringLiteral("Colors:"), cmbTiffColors);
  if (!reduced_) {
    auto* g = new QGroupBox(QStringLiteral(" Scanned document info "), page);
    auto* gf = new QFormLayout(g);
    edtTiffDocName = new QLineEdit(g);
    edtTiffDescription = new QLineEdit(g);
    edtTiffPageName = new QLineEdit(g);
    auto* pn = new QWidget(g);
    auto* ph = new QHBoxLayout(pn);
    ph->setContentsMargins(0, 0, 0, 0);
    edtTiffPageNumber = new QLineEdit(pn);
    edtTiffPageCount = new QLineEdit(pn);
    ph->addWidget(edtTiffPageNumber);
    ph->addWidget(new QLabel(QStringLiteral("of"), pn));
    ph->addWidget(edtTiffPageCount);
    edtTiffXPos = new QLineEdit(g);
    edtTiffYPos = new QLineEdit(g);
    gf->addRow(QStringLiteral("Name:"), edtTiffDocName);
    gf->addRow(QStringLiteral("Description:"), edtTiffDescription);
    gf->addRow(QStringLiteral("Page name:"), edtTiffPageName);
    gf->addRow(QStringLiteral("Page number:"), pn);
    gf->addRow(QStringLiteral("Horz. Position (inch):"), edtTiffXPos);
    gf->addRow(QStringLiteral("Vert. Position (inch):"), edtTiffYPos);
    v->addWidget(g);
    // The document fields update W on each change but never request a preview, because
    // ControlChanged compares only compression, photometric, samples and bits.
    for (QLineEdit* e : {edtTiffDocName, edtTiffDescription, edtTiffPageName, edtTiffPageNumber, edtTiffPageCount,
                         edtTiffXPos, edtTiffYPos})
      connect(e, &QLineEdit::editingFinished, this, [this, e] { ControlChanged(e); });
    connect(spnTiffIndex, &QSpinBox::valueChanged, this, [this] { ControlChanged(spnTiffIndex); });
    connect(cmbTiffPhotometric, &QComboBox::currentIndexChanged, this, [this] { ControlChanged(cmbTiffPhotometric); });
  }
  v->addWidget(SizeRow(iopTIFF));
  v->addStretch(1);
  connect(cmbTiffCompression, &QComboBox::currentIndexChanged, this, [this] { ControlChanged(cmbTiffCompression); });
  connect(cmbTiffColors, &QComboBox::currentIndexChanged, this, [this] { ControlChanged(cmbTiffColors); });
  return page;
}

QWidget* TfIOPreviews::BuildGifPage() {
  auto* page = new QWidget();
  auto* v = new QVBoxLayout(page);
  auto* f = new QFormLayout();
  v->addLayout(f);
  cmbGifColors = MakeList(page, LXGifColors());
  f->addRow(QStringLiteral("Colors:"), cmbGifColors);
  connect(cmbGifColors, &QComboBox::currentIndexChanged, this, [this] { ControlChanged(cmbGifColors); });
  if (!reduced_) {
    spnGifIndex = new QSpinBox(page);
    spnGifIndex->setRange(0, 1000);
    f->addRow(QStringLiteral("Image index:"), spnGifIndex);
    chkGifTransparent = new QCheckBox(QStringLiteral("Transparent:"), page);
    lblGifTransparentColor = new QLabel(QStringLiteral("Transparent color:"), page);
    btnGIFTransparentColor = new TLXColorButton(page);
    btnGIFTransparentColor->setFixedSize(50, 25);
    auto* tr = new QWidget(page);
    auto* th = new QHBoxLayout(tr);
    th->setContentsMargins(0, 0, 0, 0);
    th->addWidget(chkGifTransparent);
    th->addWidget(lblGifTransparentColor);
    th->addWidget(btnGIFTransparentColor);
    th->addStretch(1);
    f->addRow(tr);
    chkGifInterlaced = new QCheckBox(QStringLiteral("Interlaced:"), page);
    f->addRow(chkGifInterlaced);
    btnGIFBackground = new TLXColorButton(page);
    btnGIFBackground->setFixedSize(50, 25);
    f->addRow(QStringLiteral("Background:"), btnGIFBackground);
    auto* g = new QGroupBox(QStringLiteral(" Advanced "), page);
    auto* gf = new QFormLayout(g);
    edtGifXPos = new QLineEdit(g);
    edtGifYPos = new QLineEdit(g);
    edtGifDelay = new QLineEdit(g);
    auto* d = new QWidget(g);
    auto* dh = new QHBoxLayout(d);
    dh->setContentsMargins(0, 0, 0, 0);
    dh->addWidget(edtGifDelay);
    dh->addWidget(new QLabel(QStringLiteral("1/100 s"), d));
    gf->addRow(QStringLiteral("Horz. Position:"), edtGifXPos);
    gf->addRow(QStringLiteral("Vert. Position:"), edtGifYPos);
    gf->addRow(QStringLiteral("Delay time:"), d);
    v->addWidget(g);
    for (QLineEdit* e : {edtGifXPos, edtGifYPos, edtGifDelay})
      connect(e, &QLineEdit::editingFinished, this, [this, e] { ControlChanged(e); });
    connect(spnGifIndex, &QSpinBox::valueChanged, this, [this] { ControlChanged(spnGifIndex); });
    for (QCheckBox* c : {chkGifTransparent, chkGifInterlaced})
      connect(c, &QCheckBox::toggled, this, [this, c] { ControlChanged(c); });
    // The colour buttons write W directly and enable Apply without requesting a preview; while
    // LoadPage runs, handlers_ is false and the callbacks do nothing.
    btnGIFTransparentColor->OnChange = [this](TLXColorButton* b) {
      if (!handlers_) return;
      W.GifTransparentColor = b->SelectedRGB();
      btnApply->setEnabled(true);
    };
    btnGIFBackground->OnChange = [this](TLXColorButton* b) {
      if (!handlers_) return;
      W.GifBackground = b->SelectedRGB();
      btnApply->setEnabled(true);
    };
    // Both GIF buttons offer the colour map of the last preview, and PreviewPalette builds one
    // first when none exists.
    btnGIFTransparentColor->OnGetPalette = btnGIFBackground->OnGetPalette = [this](TLXColorButton*,
                                                                                   std::vector<TRGB>& pal) {
      pal = PreviewPalette(true);
    };
  }
  v->addWidget(SizeRow(iopGIF));
  v->addStretch(1);
  return page;
}

QWidget* TfIOPreviews::BuildBmpPcxPage(bool pcx) {
  auto* page = new QWidget();
  auto* v = new QVBoxLayout(page);
  auto* f = new QFormLayout();
  v->addLayout(f);
  // One builder serves both BMP and PCX; the pcx flag picks which member pointers and which size
  // row receive the controls.
  QComboBox* comp = MakeList(page, {"Uncompressed", "RLE"});
  QComboBox* colors = MakeList(page, pcx ? LXPcxColors() : LXBmpColors());
  f->addRow(QStringLiteral("Compression:"), comp);
  f->addRow(QStringLiteral("Colors:"), colors);
  (pcx ? cmbPcxCompression : cmbBmpCompression) = comp;
  (pcx ? cmbPcxColors : cmbBmpColors) = colors;
  for (QComboBox* c : {comp, colors}) connect(c, &QComboBox::currentIndexChanged, this, [this, c] { ControlChanged(c); });
  v->addWidget(SizeRow(pcx ? iopPCX : iopBMP));
  v->addStretch(1);
  return page;
}

QWidget* TfIOPreviews::BuildPngPage() {
  auto* page = new QWidget();
  auto* v = new QVBoxLayout(page);
  auto* f = new QFormLayout();
  v->addLayout(f);
  cmbPngColors = MakeList(page, LXPngTgaColors());
  f->addRow(QStringLiteral("Colors:"), cmbPngColors);
  lblPngBackground = new QLabel(QStringLiteral("Background:"), page);
  btnPNGBackground = new TLXColorButton(page);
  btnPNGBackground->setFixedSize(50, 25);
  f->addRow(lblPngBackground, btnPNGBackground);
  grpPngAdvanced = new QGroupBox(QStringLiteral(" Advanced "), page);
  auto* gf = new QFormLayout(grpPngAdvanced);
  cmbPngFilter = MakeList(grpPngAdvanced, {"None", "Sub", "Paeth"});
  cmbPngCompression = MakeList(grpPngAdvanced, {"None", "1", "2", "3", "4", "5", "6", "7", "8", "Max"});
  chkPngInterlaced = new QCheckBox(QStringLiteral("Interlaced"), grpPngAdvanced);
  gf->addRow(QStringLiteral("Filter:"), cmbPngFilter);
  gf->addRow(QStringLiteral("Compression:"), cmbPngCompression);
  gf->addRow(chkPngInterlaced);
  v->addWidget(grpPngAdvanced);
  // In the reduced dialog the background and advanced controls are still created, only hidden, so
  // ControlChanged can read them.
  if (reduced_) {
    lblPngBackground->hide();
    btnPNGBackground->hide();
    grpPngAdvanced->hide();
  }
  for (QComboBox* c : {cmbPngColors, cmbPngFilter, cmbPngCompression})
    connect(c, &QComboBox::currentIndexChanged, this, [this, c] { ControlChanged(c); });
  connect(chkPngInterlaced, &QCheckBox::toggled, this, [this] { ControlChanged(chkPngInterlaced); });
  btnPNGBackground->OnChange = [this](TLXColorButton* b) {
    if (!handlers_) return;
    W.PngBackground = b->SelectedRGB();
    btnApply->setEnabled(true);
  };
  // PNG and TGA ask for the palette without forcing a preview, and get an empty palette unless the
  // last preview succeeded.
  btnPNGBackground->OnGetPalette = [this](TLXColorButton*, std::vector<TRGB>& pal) { pal = PreviewPalette(false); };
  v->addWidget(SizeRow(iopPNG));
  v->addStretch(1);
  return page;
}

QWidget* TfIOPreviews::BuildTgaPage() {
  auto* page = new QWidget();
  auto* v = new QVBoxLayout(page);
  auto* f = new QFormLayout();
  v->addLayout(f);
  cmbTgaColors = MakeList(page, LXPngTgaColors());
  f->addRow(QStringLiteral("Colors:"), cmbTgaColors);
  lblTgaBackground = new QLabel(QStringLiteral("Background:"), page);
  btnTGABackground = new TLXColorButton(page);
  btnTGABackground->setFixedSize(50, 25);
  f->addRow(lblTgaBackground, btnTGABackground);
  chkTgaCompressed = new QCheckBox(QStringLiteral("Compression:"), page);
  f->addRow(chkTgaCompressed);
  lblTgaName = new QLabel(QStringLiteral("Name:"), page);
  edtTgaName = new QLineEdit(page);
  lblTgaDescription = new QLabel(QStringLiteral("Description:"), page);
  edtTgaDescription = new QLineEdit(page);
  f->addRow(lblTgaName, edtTgaName);
  f->addRow(lblTgaDescription, edtTgaDescription);
  // The hidden name and description edits still feed ControlChanged, which reads them whether or
  // not reduced_ is set.
  if (reduced_)
    for (QWidget* w : std::initializer_list<QWidget*>{lblTgaBackground, btnTGABackground, lblTgaName, edtTgaName,
                                                      lblTgaDescription, edtTgaDescription})
      w->hide();
  connect(cmbTgaColors, &QComboBox::currentIndexChanged, this, [this] { ControlChanged(cmbTgaColors); });
  connect(chkTgaCompressed, &QCheckBox::toggled, this, [this] { ControlChanged(chkTgaCompressed); });
  for (QLineEdit* e : {edtTgaName, edtTgaDescription})
    connect(e, &QLineEdit::editingFinished, this, [this, e] { ControlChanged(e); });
  btnTGABackground->OnChange = [this](TLXColorButton* b) {
    if (!handlers_) return;
    W.TgaKeyColor = b->SelectedRGB();
    btnApply->setEnabled(true);
  };
  btnTGABackground->OnGetPalette = [this](TLXColorButton*, std::vector<TRGB>& pal) { pal = PreviewPalette(false); };
  v->addWidget(SizeRow(iopTGA));
  v->addStretch(1);
  return page;
}

// The slider holds the rate times 1000, so a rate of 0.25 sits at 250, and the range 0 to 1000
// covers rates 0 to 1.
QWidget* TfIOPreviews::BuildJ2000Page() {
  auto* page = new QWidget();
  auto* v = new QVBoxLayout(page);
  auto* f = new QFormLayout();
  v->addLayout(f);
  auto* r = new QWidget(page);
  auto* rh = new QHBoxLayout(r);
  rh->setContentsMargins(0, 0, 0, 0);
  edtJ2kRate = new QLineEdit(r);
  edtJ2kRate->setObjectName(QStringLiteral("Edit15"));
  edtJ2kRate->setMaximumWidth(50);
  trkJ2kRate = new QSlider(Qt::Horizontal, r);
  trkJ2kRate->setObjectName(QStringLiteral("TrackBar1"));
  trkJ2kRate->setRange(0, 1000);
  trkJ2kRate->setTickInterval(20);
  trkJ2kRate->setTickPosition(QSlider::TicksBelow);
  rh->addWidget(edtJ2kRate);
  rh->addWidget(trkJ2kRate, 1);
  f->addRow(QStringLiteral("Rate:"), r);
  lblJ2kPhotometric = new QLabel(QStringLiteral("Photometric:"), page);
  cmbJ2kPhotometric = MakeList(page, {"GrayScale", "RGB", "YCbCr"});
  f->addRow(lblJ2kPhotometric, cmbJ2kPhotometric);
  auto* t = new QWidget(page);
  auto* th = new QHBoxLayout(t);
  th->setContentsMargins(0, 0, 0, 0);
  edtJ2kTarget = new QLineEdit(t);
  edtJ2kTarget->setMaximumWidth(60);
  btnJ2kTarget = new QPushButton(QStringLiteral("Find rate"), t);
  lblJ2kTarget = new QLabel(t);
  th->addWidget(edtJ2kTarget);
  th->addWidget(new QLabel(QStringLiteral("kB"), t));
  th->addWidget(btnJ2kTarget);
  th->addWidget(lblJ2kTarget, 1);
  f->addRow(QStringLiteral("Target file size:"), t);
  if (reduced_) {
    lblJ2kPhotometric->hide();
    cmbJ2kPhotometric->hide();
  }
  connect(edtJ2kRate, &QLineEdit::editingFinished, this, [this] { ControlChanged(edtJ2kRate); });
  connect(trkJ2kRate, &QSlider::valueChanged, this, [this] { ControlChanged(trkJ2kRate); });
  connect(cmbJ2kPhotometric, &QComboBox::currentIndexChanged, this, [this] { ControlChanged(cmbJ2kPhotometric); });
  connect(btnJ2kTarget, &QPushButton::clicked, this, [this] { FindTargetSize(); });
  v->addWidget(SizeRow(iopJ2000));
  v->addStretch(1);
  return page;
}

// ---------------------------------------------------------------------------------------------
// Pages and values

int TfIOPreviews::CurrentPage() const {
  // Maps the current tab back to its page by searching tabOf_; with no tabs, currentIndex is -1
  // and the answer is -1.
  const int tab = PageControl1->currentIndex();
  for (int i = 0; i < kLXIOPageCount; ++i)
    if (tabOf_[size_t(i)] == tab && tab >= 0) return i;
  return -1;
}

void TfIOPreviews::SetCurrentPage(TLXIOPage p) {
  // A page without a tab is ignored.
  if (tabOf_[p] >= 0) PageControl1->setCurrentIndex(tabOf_[p]);
}

QStringList TfIOPreviews::TabCaptions() const {
  QStringList l;
  for (int i = 0; i < PageControl1->count(); ++i) l << PageControl1->tabText(i);
  return l;
}

void TfIOPreviews::UpdateButtons() {
  // With the preview locked, previews come from the debounce timer, so the manual button is
  // hidden.
  btnPreview->setVisible(!chkLockPreview->isChecked());
  btnPreview->setEnabled(!chkLockPreview->isChecked());
}

void TfIOPreviews::showEvent(QShowEvent* e) {
  QDialog::showEvent(e);
  // Activation runs once, on the first show; until then previewEnabled_ is false and no preview is
  // built.
  if (!activated_) Activate();
}

void TfIOPreviews::resizeEvent(QResizeEvent* e) {
  QDialog::resizeEvent(e);
  // The size is kept for the next dialog, and the result and difference views take the zoom that
  // fits the source view.
  ParamsDialogWidth = width();
  ParamsDialogHeight = height();
  lxnSource->FitToClient(true);
  lxnPreview->SetZoom(lxnSource->Zoom());
  lxnDifference->SetZoom(lxnSource->Zoom());
}

void TfIOPreviews::Activate() {
  // activated_ is set first, so a tab change below already reaches PageChanged, while
  // previewEnabled_ still blocks previews until the single BuildPreview at the end.
  activated_ = true;
  handlers_ = false;
  // The page of the parameters' file type is current when it is shown.
  const int page = LXIOPageOfFileType(io_.Params().FileType);
  // The tab for the parameters' file type is chosen when it exists; otherwise the first tab is.
  if (page >= 0 && tabOf_[size_t(page)] >= 0) SetCurrentPage(TLXIOPage(page));
  else if (PageControl1->count() > 0) PageControl1->setCurrentIndex(0);
  lxnSource->Update();
  lxnSource->FitToClient(true);
  PageChanged();
  previewEnabled_ = true;
  BuildPreview();
}

void TfIOPreviews::PageChanged() {
  // Before activation, the tab changes caused by construction are ignored.
  if (!activated_) return;
  handlers_ = false;
  // Reloading W from the parameters discards unapplied changes.
  LXLoadWorkingValues(io_.Params(), W);
  LoadPage();
  if (chkLockPreview->isChecked() && previewEnabled_) BuildPreview();
  // Apply is disabled after the reload, because W again matches the parameters.
  btnApply->setEnabled(false);
}

void TfIOPreviews::LoadPage() {
  // handlers_ stays false while controls are set, so their change signals do not run
  // ControlChanged; when there is no current page, it remains false.
  handlers_ = false;
  const int page = CurrentPage();
  if (page < 0) return;
  TLXBitmap* b = io_.Bitmap();
  // Original size is row length times height: 3000-byte rows by 800 rows give 2400000 bytes.
  lblOriginalSize[size_t(page)]->setText(SizeText(b ? b->RowLen() * b->Height() : 0));
  switch (page) {
    case iopJPEG:
      edtJpegQuality->setText(QString::number(W.JpegQuality));
      trkJpegQuality->setValue(W.JpegQuality);
      if (!reduced_) {
        cmbJpegDct->setCurrentIndex(W.JpegDctMethod);
        spnJpegSmoothing->setValue(W.JpegSmoothing);
        // Colour-space values above 4 show as entry 2.
        cmbJpegPhotometric->setCurrentIndex(W.JpegColorSpace <= 4 ? W.JpegColorSpace : 2);
        chkJpegHuffman->setChecked(W.JpegOptimalHuffman);
        chkJpegProgressive->setChecked(W.JpegProgressive);
      }
      break;
    case iopJ2000: {
      // A rate of 0.35 shows as 350 in both edit and slider.
      const int r = int(Round(W.J2000Rate * 1000));
      edtJ2kRate->setText(QString::number(r));
      trkJ2kRate->setValue(r);
      cmbJ2kPhotometric->setCurrentIndex(std::min<int>(W.J2000ColorSpace, 2));
      break;
    }
    case iopTIFF: {
      // A value without an entry shows (and so writes) the entry chosen for it.
      cmbTiffCompression->setCurrentIndex(LXTiffCompressionEntry(W.TiffCompression, lzw_));
      // W takes the code of the entry shown, so a code without an entry is replaced by the chosen
      // entry's code and written that way later.
      W.TiffCompression = uint8_t(LXTiffCompressionEntries(lzw_)[size_t(cmbTiffCompression->currentIndex())].second);
      // The full dialog maps its colors list from these values, captured before the reduced
      // adjustments below.
      const int s = W.SamplesPerPixel, bits = W.BitsPerSample;
      if (reduced_) {
        // In the reduced dialog, codes 1 to 4 force one 1-bit sample and code 7 forces three 8-bit
        // samples; sample and bit combinations not matched below leave the colors list as it was.
        if (W.TiffCompression >= 1 && W.TiffCompression <= 4) W.SamplesPerPixel = 1, W.BitsPerSample = 1;
        else if (W.TiffCompression == 7) W.SamplesPerPixel = 3, W.BitsPerSample = 8;
        const int rs = W.SamplesPerPixel, rb = W.BitsPerSample;
        if (rs == 1 && rb == 1) cmbTiffColors->setCurrentIndex(0);
        else if (rs == 1 && rb >= 2 && rb <= 4) cmbTiffColors->setCurrentIndex(1);
        else if (rs == 1 && rb >= 5 && rb <= 8) cmbTiffColors->setCurrentIndex(2);
        else if (rs == 3 && rb == 8) cmbTiffColors->setCurrentIndex(3);
        break;
      }
      spnTiffIndex->setValue(std::clamp(W.TiffImageIndex, 0, 1000));
      edtTiffDocName->setText(QString::fromStdString(W.TiffDocumentName));
      edtTiffDescription->setText(QString::fromStdString(W.TiffImageDescription));
      edtTiffPageName->setText(QString::fromStdString(W.TiffPageName));
      edtTiffPageNumber->setText(QString::number(W.TiffPageNumber));
      edtTiffPageCount->setText(QString::number(W.TiffPageCount));
      edtTiffXPos->setText(QString::number(W.TiffXPos));
      edtTiffYPos->setText(QString::number(W.TiffYPos));
      // Samples and bits pick the colors entry; for example, one 6-bit sample picks entry 2, and a
      // combination not listed keeps the current index.
      if (s == 1 && bits == 1) cmbTiffColors->setCurrentIndex(0);
      else if (s == 1 && bits >= 2 && bits <= 4) cmbTiffColors->setCurrentIndex(1);
      else if (s == 1 && bits >= 5 && bits <= 8) cmbTiffColors->setCurrentIndex(2);
      else if (s == 1 && bits == 16) cmbTiffColors->setCurrentIndex(3);
      else if (s == 3 && bits == 8) cmbTiffColors->setCurrentIndex(4);
      // Photometric values above 7 show as the last entry. The photometric then overrides the
      // colors chosen above: 5 and up force entry 4, 2 to 4 turn entry 0 into 4, and 0 or 1 pick 0
      // for 1 bit and 2 otherwise. So 16 bits with photometric 1 ends on entry 2, not 3.
      const int ph = std::min<int>(W.TiffPhotometric, 7);
      cmbTiffPhotometric->setCurrentIndex(ph);
      if (ph >= 5) cmbTiffColors->setCurrentIndex(4);
      else if (ph > 1 && cmbTiffColors->currentIndex() == 0) cmbTiffColors->setCurrentIndex(4);
      else if (ph <= 1) cmbTiffColors->setCurrentIndex(bits == 1 ? 0 : 2);
      break;
    }
    case iopGIF:
      // Bit depth clamps to 1 to 8 and maps to index bits minus one; for example, 8 bits shows
      // entry 7.
      cmbGifColors->setCurrentIndex(std::clamp(W.GifBits, 1, 8) - 1);
      if (!reduced_) {
        spnGifIndex->setValue(std::clamp(W.GifImageIndex, 0, 1000));
        edtGifXPos->setText(QString::number(W.GifXPos));
        edtGifYPos->setText(QString::number(W.GifYPos));
        edtGifDelay->setText(QString::number(W.GifDelayTime));
        chkGifTransparent->setChecked(W.GifTransparent);
        lblGifTransparentColor->setEnabled(W.GifTransparent);
        btnGIFTransparentColor->setEnabled(W.GifTransparent);
        chkGifInterlaced->setChecked(W.GifInterlaced);
        btnGIFTransparentColor->SetSelectedRGB(W.GifTransparentColor);
        btnGIFBackground->SetSelectedRGB(W.GifBackground);
      }
      break;
    case iopBMP:
      // Any nonzero compression shows as RLE.
      cmbBmpCompression->setCurrentIndex(W.BmpCompression ? 1 : 0);
      cmbBmpColors->setCurrentIndex(W.BmpColors);
      break;
    case iopPCX:
      cmbPcxCompression->setCurrentIndex(W.PcxCompression ? 1 : 0);
      cmbPcxColors->setCurrentIndex(W.PcxColors);
      break;
    case iopPNG:
      cmbPngColors->setCurrentIndex(W.PngColors);
      btnPNGBackground->SetSelectedRGB(W.PngBackground);
      cmbPngFilter->setCurrentIndex(W.PngFilter);
      cmbPngCompression->setCurrentIndex(W.PngCompression);
      chkPngInterlaced->setChecked(W.PngInterlaced);
      break;
    case iopTGA:
      cmbTgaColors->setCurrentIndex(W.TgaColors);
      btnTGABackground->SetSelectedRGB(W.TgaKeyColor);
      chkTgaCompressed->setChecked(W.TgaCompressed);
      edtTgaName->setText(QString::fromStdString(W.TgaJobName));
      edtTgaDescription->setText(QString::fromStdString(W.TgaDescription));
      break;
    default:
      break;
  }
  handlers_ = true;
}

// Reads the current page's controls into W and requests a preview only when a value that changes
// the encoded image differs. Names, positions, delays and image indexes update W without a
// request.
void TfIOPreviews::ControlChanged(QObject* sender) {
  if (!handlers_) return;
  handlers_ = false;  // the handlers below move other controls
  // Any handled change enables Apply, even one that leaves W as it was.
  btnApply->setEnabled(true);
  bool request = false;
  switch (CurrentPage()) {
    case iopJPEG: {
      // Typed quality is clamped to 0 to 100, and invalid text becomes 50. The slider's own signal
      // does not re-enter while handlers_ is false, and the edit is then rewritten from the
      // slider, so typing 140 leaves 100 in both.
      if (sender == edtJpegQuality) {
        const int q = std::clamp(EditNumber(edtJpegQuality, 50), 0, 100);
        trkJpegQuality->setValue(q);
      }
      const int q = trkJpegQuality->value();
      // The copy is compared with W field by field before it replaces W.
      TLXIOWorkingValues n = W;
      n.JpegQuality = q;
      if (!reduced_) {
        n.JpegDctMethod = uint8_t(std::max(0, cmbJpegDct->currentIndex()));
        n.JpegColorSpace = uint8_t(std::max(0, cmbJpegPhotometric->currentIndex()));
        n.JpegOptimalHuffman = chkJpegHuffman->isChecked();
        n.JpegProgressive = chkJpegProgressive->isChecked();
        n.JpegSmoothing = spnJpegSmoothing->value();
      }
      edtJpegQuality->setText(QString::number(q));
      request = n.JpegQuality != W.JpegQuality || n.JpegDctMethod != W.JpegDctMethod ||
                n.JpegColorSpace != W.JpegColorSpace || n.JpegOptimalHuffman != W.JpegOptimalHuffman ||
                n.JpegProgressive != W.JpegProgressive || n.JpegSmoothing != W.JpegSmoothing;
      W = n;
      break;
    }
    case iopJ2000: {
      if (sender == edtJ2kRate) {
        // Invalid text becomes 1000, that is rate 1; typing 2500 puts the slider at its limit of
        // 1000.
        const double x = EditNumber(edtJ2kRate, 1000) / 1000.0;
        if (x != W.J2000Rate) trkJ2kRate->setValue(std::clamp(int(x * 1000), 0, 1000));
      }
      const int pos = trkJ2kRate->value();
      const int cs = std::max(0, cmbJ2kPhotometric->currentIndex());
      // With slider and colour space unchanged, only the edit is normalised (0250 goes back to
      // 250), and no preview is requested.
      if (pos == int(Round(W.J2000Rate * 1000)) && cs == W.J2000ColorSpace) {
        edtJ2kRate->setText(QString::number(pos));
        break;
      }
      W.J2000Rate = pos / 1000.0;
      W.J2000ColorSpace = uint8_t(cs);
      edtJ2kRate->setText(QString::number(int(Round(W.J2000Rate * 1000))));
      request = true;
      break;
    }
    case iopTIFF: {
      const auto entries = LXTiffCompressionEntries(lzw_);
      const int ci = std::max(0, cmbTiffCompression->currentIndex());
      // comp is the code behind the selected entry, not the combo index.
      int comp = entries[size_t(ci)].second;
      int s = W.SamplesPerPixel, b = W.BitsPerSample, ph = W.TiffPhotometric;
      if (reduced_) {
        // Reduced dialog: a compression choice forces the colors, so code 7 selects entry 3 with
        // three 8-bit samples and photometric 6. A colors choice resets compression to code 0 when
        // more than 1 bit meets a code up to 4, or when code 7 meets neither 8 bits nor 3 samples.
        if (sender == cmbTiffCompression) {
          if (comp >= 1 && comp <= 4) cmbTiffColors->setCurrentIndex(0), s = 1, b = 1, ph = 1;
          else if (comp == 7) cmbTiffColors->setCurrentIndex(3), s = 3, b = 8, ph = 6;
        } else if (sender == cmbTiffColors) {
          LXTiffColorsReducedBits(cmbTiffColors->currentIndex(), s, b);
          if (b > 1 && comp <= 4) comp = 0;
          if (comp == 7 && b != 8 && s != 3) comp = 0;
          cmbTiffCompression->setCurrentIndex(LXTiffCompressionEntry(comp, lzw_));
        }
      } else {
        // Full dialog: the photometric and colors entries pull each other into line, so choosing
        // colors entry 1 sets photometric 3. Samples and bits then come from the colors entry,
        // except that photometric 5 gives four 8-bit samples.
        if (sender == cmbTiffPhotometric) {
          const int p = cmbTiffPhotometric->currentIndex();
          if (p <= 1 && cmbTiffColors->currentIndex() != 0) cmbTiffColors->setCurrentIndex(2);
          else if (p == 2 || p >= 5) cmbTiffColors->setCurrentIndex(4);
          else if (p == 3) cmbTiffColors->setCurrentIndex(2);
        } else if (sender == cmbTiffColors) {
          const int c = cmbTiffColors->currentIndex();
          const int p = cmbTiffPhotometric->currentIndex();
          if (c == 0 && p > 1) cmbTiffPhotometric->setCurrentIndex(1);
          else if (c == 1) cmbTiffPhotometric->setCurrentIndex(3);
          else if (c == 2 && (p == 2 || p > 3)) cmbTiffPhotometric->setCurrentIndex(3);
        }
        ph = cmbTiffPhotometric->currentIndex();
        if (ph == 5) s = 4, b = 8;
        else LXTiffColorsFullBits(cmbTiffColors->currentIndex(), s, b);
      }
      // Only compression, photometric, samples and bits request a preview.
      request = comp != W.TiffCompression || ph != W.TiffPhotometric || s != W.SamplesPerPixel || b != W.BitsPerSample;
      W.TiffCompression = uint8_t(comp);
      W.TiffPhotometric = uint8_t(ph);
      W.SamplesPerPixel = s;
      W.BitsPerSample = b;
      if (!reduced_) {
        W.TiffImageIndex = spnTiffIndex->value();
        W.TiffXPos = EditDecimal(edtTiffXPos, 0);
        W.TiffYPos = EditDecimal(edtTiffYPos, 0);
        W.TiffPageNumber = EditNumber(edtTiffPageNumber, 0);
        W.TiffPageCount = EditNumber(edtTiffPageCount, 0);
        W.TiffDocumentName = edtTiffDocName->text().toStdString();
        W.TiffImageDescription = edtTiffDescription->text().toStdString();
        W.TiffPageName = edtTiffPageName->text().toStdString();
      }
      break;
    }
    case iopGIF: {
      const int bits = cmbGifColors->currentIndex() + 1;
      // The reduced dialog keeps the stored interlace flag.
      const bool inter = reduced_ ? W.GifInterlaced : chkGifInterlaced->isChecked();
      request = bits != W.GifBits || inter != W.GifInterlaced;
      W.GifBits = bits;
      W.GifInterlaced = inter;
      if (!reduced_) {
        W.GifImageIndex = spnGifIndex->value();
        W.GifXPos = EditNumber(edtGifXPos, 0);
        W.GifYPos = EditNumber(edtGifYPos, 0);
        W.GifDelayTime = EditNumber(edtGifDelay, 0);
        W.GifTransparent = chkGifTransparent->isChecked();
        lblGifTransparentColor->setEnabled(W.GifTransparent);
        btnGIFTransparentColor->setEnabled(W.GifTransparent);
      }
      break;
    }
    case iopBMP: {
      const int c = cmbBmpColors->currentIndex();
      const uint8_t comp = cmbBmpCompression->currentIndex() != 0 ? 1 : 0;
      request = c != W.BmpColors || comp != W.BmpCompression;
      W.BmpColors = c;
      W.BmpCompression = comp;
      break;
    }
    case iopPCX: {
      const int c = cmbPcxColors->currentIndex();
      const bool comp = cmbPcxCompression->currentIndex() != 0;
      request = c != W.PcxColors || comp != W.PcxCompression;
      W.PcxColors = c;
      W.PcxCompression = comp;
      break;
    }
    case iopPNG: {
      const int c = cmbPngColors->currentIndex();
      const bool inter = chkPngInterlaced->isChecked();
      const auto filter = uint8_t(std::max(0, cmbPngFilter->currentIndex()));
      const int comp = std::max(0, cmbPngCompression->currentIndex());
      request = c != W.PngColors || inter != W.PngInterlaced || filter != W.PngFilter || comp != W.PngCompression;
      W.PngColors = c;
      W.PngInterlaced = inter;
      W.PngFilter = filter;
      W.PngCompression = comp;
      break;
    }
    case iopTGA: {
      const int c = cmbTgaColors->currentIndex();
      const bool comp = chkTgaCompressed->isChecked();
      request = c != W.TgaColors || comp != W.TgaCompressed;
      W.TgaColors = c;
      W.TgaCompressed = comp;
      W.TgaJobName = edtTgaName->text().toStdString();
      W.TgaDescription = edtTgaDescription->text().toStdString();
      break;
    }
    default:
      break;
  }
  handlers_ = true;
  if (request) RequestPreview();
}

// Only the current page's fields of W are written to the parameters.
void TfIOPreviews::WriteParams() {
  const int page = CurrentPage();
  if (page >= 0) LXWriteWorkingValues(TLXIOPage(page), W, io_.Params());
}

std::vector<TRGB> TfIOPreviews::PreviewPalette(bool gif) {
  // For GIF, when no preview result exists yet, a preview is built and waited for, so the colour
  // buttons can offer the palette the encoder chose.
  if (gif && last_.ColorMap.empty() && !last_.Ok) {
    BuildPreview();
    WaitIdle();
  }
  // An unsuccessful last preview gives an empty palette.
  return last_.Ok ? last_.ColorMap : std::vector<TRGB>();
}

// ---------------------------------------------------------------------------------------------
// Previews off the user-interface thread

std::shared_ptr<const TIOParams> TfIOPreviews::ParamsSnapshot() {
  // Workers read this copy, so the user-interface thread may change the component's parameters
  // while they run.
  auto p = std::make_shared<TIOParams>();
  p->Assign(io_.Params());
  return p;
}

void TfIOPreviews::RequestPreview() {
  // Unlocked previews wait for the Preview button.
  if (!chkLockPreview->isChecked()) return;
  tmrApplyAct->start();
}

void TfIOPreviews::StartJob(std::function<void(TJob&)> work) {
  // Finished jobs are joined and dropped first, so jobs_ holds only running or not yet reaped
  // threads.
  ReapJobs(false);
  auto job = std::make_shared<TJob>();
  // running_ counts jobs whose result has not yet been handled on the user-interface thread;
  // ShowResult and ShowTargetSize count it down, and WaitIdle waits for zero.
  ++running_;
  // The thread gets the raw job, while jobs_ owns it until ReapJobs has joined the thread, so the
  // pointer outlives the work.
  TJob* raw = job.get();
  job->Thread = std::thread([raw, work = std::move(work)] {
    work(*raw);
    raw->Done = true;
  });
  jobs_.push_back(job);
  // Callers read lastStarted_ right after this call to remember their own job.
  lastStarted_ = job;
}

void TfIOPreviews::ReapJobs(bool all) {
  for (auto it = jobs_.begin(); it != jobs_.end();) {
    // With all set, every job is told to cancel and is then joined, which blocks until its work
    // returns.
    if (all) (*it)->Cancel = true;
    if (all || (*it)->Done) {
      if ((*it)->Thread.joinable()) (*it)->Thread.join();
      it = jobs_.erase(it);
    } else {
      ++it;
    }
  }
}

void TfIOPreviews::BuildPreview() {
  if (!previewEnabled_) return;
  // Stopping the timer keeps a pending debounced request from building the same preview again.
  tmrApplyAct->stop();
  const int page = CurrentPage();
  if (page < 0) return;
  if (previewJob_) previewJob_->Cancel = true;  // a newer request wins
  // Without base_, no preview can be built, and the status line says so.
  if (!base_) {
    lblStatus->setText(QStringLiteral("The image cannot be copied for the preview (not enough memory)"));
    lblStatus->show();
    return;
  }
  // Each request gets a new generation; ShowProgress and ShowResult ignore posts from older ones.
  const uint64_t gen = ++generation_;
  // The worker gets copies of everything it reads and never touches the controls or W.
  const TLXIOWorkingValues w = W;
  const int bilevel = bilevel_;
  std::shared_ptr<const TLXBitmap> base = base_;
  std::shared_ptr<const TIOParams> params = ParamsSnapshot();
  pbrPreview->setValue(0);
  pbrPreview->show();
  StartJob([this, gen, w, bilevel, base, params, page](TJob& job) {
    int lastPct = -1;
    auto r = std::make_shared<TLXIOPreviewResult>(
        LXBuildIOPreview(*base, TLXIOPage(page), w, bilevel, params.get(), &job.Cancel, [&](int pct) {
          // Progress is posted only when the percentage changes, through a queued call, so the
          // widgets are touched only on the user-interface thread.
          if (pct == lastPct) return;
          lastPct = pct;
          QMetaObject::invokeMethod(this, [this, gen, pct] { ShowProgress(gen, pct); }, Qt::QueuedConnection);
        }));
    // The result is posted even when cancelled, so ShowResult counts running_ down once for every
    // job.
    QMetaObject::invokeMethod(this, [this, gen, r] { ShowResult(gen, r); }, Qt::QueuedConnection);
  });
  // previewJob_ lets the next request cancel this one.
  previewJob_ = lastStarted_;
}

void TfIOPreviews::ShowProgress(uint64_t gen, int pct) {
  if (gen != generation_) return;
  pbrPreview->setValue(std::clamp(pct, 0, 100));
  pbrPreview->show();
}

void TfIOPreviews::ShowResult(uint64_t gen, std::shared_ptr<TLXIOPreviewResult> r) {
  // The count drops before the generation test, so overtaken results are counted too.
  --running_;
  if (gen != generation_) return;  // an older request, overtaken
  pbrPreview->setValue(0);
  pbrPreview->hide();
  const int page = CurrentPage();
  // A cancelled result leaves the views and last_ as they were.
  if (r->Cancelled) return;
  if (!r->Ok) {
    // last_ keeps only the error, so PreviewPalette sees no successful result.
    last_ = TLXIOPreviewResult();
    last_.Error = r->Error;
    lblStatus->setText(QStringLiteral("The image cannot be written with these options: %1")
                           .arg(QString::fromStdString(r->Error)));
    lblStatus->show();
    if (page >= 0) lblCompressedSize[size_t(page)]->setText(QStringLiteral("---"));
    return;
  }
  lblStatus->hide();
  // Resets any title left by an earlier failure to show a result.
  setWindowTitle(QStringLiteral("Parameter Preview"));
  if (page >= 0) lblCompressedSize[size_t(page)]->setText(SizeText(r->EncodedSize));
  lxnPreview->BeginPaintBlock();
  lxnDifference->BeginPaintBlock();
  // A failure to show the images only changes the title; the views still follow the source's zoom
  // and scroll below.
  try {
    lxnPreview->AssignFrom(r->Image.get());
    if (r->Difference) lxnDifference->AssignFrom(r->Difference.get());
  } catch (...) {
    setWindowTitle(QStringLiteral("Result cannot be shown but parameters may be entered"));
  }
  for (TLumirexView* v : {lxnPreview, lxnDifference}) {
    v->SetZoom(lxnSource->Zoom());
    v->SetScrollPosition(lxnSource->ScrollX(), lxnSource->ScrollY());
  }
  lxnDifference->EndPaintBlock();
  lxnPreview->EndPaintBlock();
  // last_ takes the result at the end, for later palette requests.
  last_ = std::move(*r);
}

void TfIOPreviews::FindTargetSize() {
  const int page = CurrentPage();
  if (page != iopJPEG && page != iopJ2000) return;
  QLineEdit* edit = page == iopJPEG ? edtJpegTarget : edtJ2kTarget;
  QLabel* label = page == iopJPEG ? lblJpegTarget : lblJ2kTarget;
  bool ok = false;
  // The locale's number format is tried first, then the C format, so 1,5 in a comma-decimal locale
  // and 1.5 both work. Zero, negative or unparsed sizes ask for a number instead.
  const double kb = QLocale().toDouble(edit->text().trimmed(), &ok);
  const double kb2 = ok ? kb : edit->text().trimmed().toDouble(&ok);
  if (!ok || !(kb2 > 0) || !base_) {
    label->setText(QStringLiteral("Type a size in kB"));
    return;
  }
  // Searches have their own job and generation, so a preview and a search can run together without
  // discarding each other's results.
  if (targetJob_) targetJob_->Cancel = true;
  // A kilobyte is 1024 bytes: 1.5 kB gives a target of 1536 bytes.
  const int64_t target = int64_t(std::llround(kb2 * 1024));
  const uint64_t gen = ++targetGeneration_;
  const TLXIOWorkingValues w = W;
  std::shared_ptr<const TLXBitmap> base = base_;
  std::shared_ptr<const TIOParams> params = ParamsSnapshot();
  label->setText(QStringLiteral("Searching..."));
  StartJob([this, gen, w, base, params, page, target](TJob& job) {
    TLXTargetSizeResult r = LXFindTargetSize(*base, TLXIOPage(page), w, target, params.get(), &job.Cancel);
    QMetaObject::invokeMethod(this, [this, gen, page, r] { ShowTargetSize(gen, TLXIOPage(page), r); },
                              Qt::QueuedConnection);
  });
  targetJob_ = lastStarted_;
}

void TfIOPreviews::ShowTargetSize(uint64_t gen, TLXIOPage page, TLXTargetSizeResult r) {
  // Counted down before the generation test, as in ShowResult.
  --running_;
  if (gen != targetGeneration_) return;
  lastTarget_ = r;
  QLabel* label = page == iopJPEG ? lblJpegTarget : lblJ2kTarget;
  if (!r.Ok) {
    // A failed search shows its error text, or clears the label when there is none.
    label->setText(r.Error.empty() ? QString() : QString::fromStdString(r.Error));
    return;
  }
  // Rates show times 1000, so rate 0.125 appears as 125; a result outside the tolerance is
  // labelled closest.
  const QString what = page == iopJPEG ? QStringLiteral("quality %1").arg(r.Quality)
                                       : QStringLiteral("rate %1").arg(int(Round(r.Rate * 1000)));
  label->setText(r.WithinTolerance ? QStringLiteral("%1: %2").arg(what, SizeText(r.Size))
                                   : QStringLiteral("closest: %1 gives %2").arg(what, SizeText(r.Size)));
  // The value found is adopted only while its page is still current.
  if (CurrentPage() != page) return;
  // The value found becomes the page's value, as if the user had chosen it.
  if (page == iopJPEG) {
    // With handlers_ on, the slider signal runs ControlChanged, which updates W and enables Apply.
    trkJpegQuality->setValue(r.Quality);
  } else {
    // For J2000, W is set directly and handlers_ is off while the slider and edit move, so
    // ControlChanged does not round the rate to the slider's steps.
    W.J2000Rate = r.Rate;
    handlers_ = false;
    trkJ2kRate->setValue(int(Round(r.Rate * 1000)));
    edtJ2kRate->setText(QString::number(int(Round(r.Rate * 1000))));
    handlers_ = true;
    btnApply->setEnabled(true);
  }
  // A preview of the adopted value is built even when the preview is not locked.
  BuildPreview();
}

bool TfIOPreviews::WaitIdle(int timeoutMs) {
  // Pumps events until no job result is outstanding and no debounced request is pending, or
  // answers false after timeoutMs. A timer firing inside the loop starts a preview, which the loop
  // then waits for too.
  QElapsedTimer t;
  t.start();
  while (running_ > 0 || tmrApplyAct->isActive()) {
    if (t.elapsed() > timeoutMs) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    // A short sleep while workers run keeps the loop from spinning between event batches.
    if (running_ > 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  // A final pass handles events posted during the last iteration.
  QCoreApplication::processEvents();
  return true;
}

// ---------------------------------------------------------------------------------------------
// The component's dialog link

bool TLXQtIOPreviewsLink::Execute(TLumirexIO& io, uint16_t pages) {
  // The dialog uses the reduced layout when the component asks for simplified dialogs. Both hooks
  // can adjust it before it runs, and true means OK, which has already written the parameters.
  TfIOPreviews dlg(io, pages, io.SimplifiedParamsDialogs(), QApplication::activeWindow());
  dlg.SetBilevelMode(io.BilevelMethod());
  if (io.OnIOPreview) io.OnIOPreview(&io, &dlg);
  if (auto* v = dynamic_cast<TLXView*>(io.AttachedLumirex()))
    if (v->OnShowDialog) v->OnShowDialog(v);
  return dlg.exec() == QDialog::Accepted;
}

void LXInstallIOPreviewsDialog() {
  static TLXQtIOPreviewsLink link;
  // An existing link is kept, so a second install changes nothing.
  if (!LXIOPreviewsLink()) LXSetIOPreviewsLink(&link);
}

}  // namespace lx
