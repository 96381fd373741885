// The demo driven as a user drives it: mouse clicks and key presses on the
// main window's widgets, the real dialogs (answered by a driver that waits
// for each modal window and clicks its buttons), on a fresh sample catalogue.
// After each journey the catalogue is checked from outside: files nobody
// asked to change keep their bytes, a changed picture is in the format its
// extension names (our detection and ImageMagick agree) with the expected
// pixels, and the table rows say what the user did.
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QCryptographicHash>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QImage>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <QWheelEvent>

#include <cmath>
#include <deque>
#include <functional>
#include <map>

#include "app/main_form.h"
#include "app/sample_catalogue.h"
#include "dialogs/io_previews.h"
#include "dialogs/previews_dialog.h"
#include "io/lumirex_io.h"
#include "io/registry.h"
#include "view/dbview.h"
#include "widgets/db/db_test_util.h"
#include "widgets/dbview/picture_util.h"

using namespace lx;

namespace {

// Answers the modal windows of the application in turn: each step handles the
// next modal window that shows up.
class ModalDriver {
 public:
  using Step = std::function<void(QWidget*)>;
  ModalDriver() {
    timer_.setInterval(20);
    QObject::connect(&timer_, &QTimer::timeout, [this] { Tick(); });
    timer_.start();
  }
  void Then(Step s) { steps_.push_back(std::move(s)); }
  bool Done() const { return steps_.empty() && !running_; }

 private:
  void Tick() {
    QWidget* w = QApplication::activeModalWidget();
    if (running_ || !w || !w->isVisible() || w == last_) return;
    if (steps_.empty()) {
      // A message nobody expected fails the test instead of blocking it.
      if (auto* box = qobject_cast<QMessageBox*>(w)) {
        last_ = w;
        ADD_FAILURE() << "unexpected message: " << box->text().toStdString();
        box->reject();
      }
      return;
    }
    last_ = w;
    Step s = std::move(steps_.front());
    steps_.pop_front();
    running_ = true;
    s(w);
    running_ = false;
  }
  QTimer timer_;
  std::deque<Step> steps_;
  QPointer<QWidget> last_;
  bool running_ = false;
};

void Click(QWidget* w) {
  ASSERT_NE(w, nullptr);
  ASSERT_TRUE(w->isEnabled()) << w->objectName().toStdString();
  QTest::mouseClick(w, Qt::LeftButton, {}, w->rect().center());
}

QPushButton* ButtonByText(QWidget* dialog, const QString& text) {
  for (QPushButton* b : dialog->findChildren<QPushButton*>())
    if (b->text().remove(QLatin1Char('&')) == text && b->isVisible()) return b;
  return nullptr;
}

QPushButton* BoxButton(QWidget* dialog, QDialogButtonBox::StandardButton which) {
  for (QDialogButtonBox* box : dialog->findChildren<QDialogButtonBox*>())
    if (QPushButton* b = box->button(which)) return b;
  return nullptr;
}

QString Sha256(const QString& path) {
  return QString::fromLatin1(QCryptographicHash::hash(lxtest::ReadFile(path), QCryptographicHash::Sha256).toHex());
}

// What ImageMagick calls the format of a file ("PNG", "JPEG", "BMP3" ...).
std::string MagickFormat(const QString& path) {
  std::string out;
  lxtest::Run("/usr/bin/identify -format '%m\\n' '" + path.toStdString() + "[0]' 2>&1", &out);
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

// The name ImageMagick gives each format our extensions name.
std::string MagickName(TDataFieldImageFormat f) {
  switch (f) {
    case ifBitmap: return "BMP";
    case ifJpeg: return "JPEG";
    case ifGIF: return "GIF";
    case ifPCX: return "PCX";
    case ifTIFF: case ifTIFFwAnnot: return "TIFF";
    case ifPNG: return "PNG";
    case ifTGA: return "TGA";
    case ifPXM: return "PPM";
    case ifICO: return "ICO";
    default: return "?";
  }
}

std::unique_ptr<TLXBitmap> Decode(const QString& path) {
  auto bmp = std::make_unique<TLXBitmap>();
  TLumirexIO io(bmp.get());
  if (!io.LoadFromFile(path.toStdString()) || io.Aborting()) return nullptr;
  bmp->EnsurePixelFormat({lx24RGB}, true);
  return bmp;
}

// Peak signal-to-noise ratio of two 24-bit pictures of one size (99 when equal).
double Psnr(TLXBitmap& a, TLXBitmap& b) {
  if (a.Width() != b.Width() || a.Height() != b.Height()) return 0;
  double se = 0;
  for (int y = 0; y < a.Height(); ++y)
    for (int x = 0; x < a.Width(); ++x) {
      const TRGB p = a.GetPixelRGB(x, y), q = b.GetPixelRGB(x, y);
      se += double(p.r - q.r) * (p.r - q.r) + double(p.g - q.g) * (p.g - q.g) + double(p.b - q.b) * (p.b - q.b);
    }
  if (se == 0) return 99;
  return 10 * std::log10(255.0 * 255.0 / (se / (3.0 * a.Width() * a.Height())));
}

std::unique_ptr<TLXBitmap> Copy24(TLXBitmap& src) {
  auto out = std::make_unique<TLXBitmap>();
  out->Assign(src);
  out->EnsurePixelFormat({lx24RGB}, true);
  return out;
}

using Rows = std::vector<std::vector<QString>>;

struct Journey {
  QString folder = lxtest::NewFolder(QStringLiteral("journey"));
  std::unique_ptr<TMainForm> form;
  ModalDriver driver;
  std::map<QString, QString> before;  // file name -> sha256, before the journey
  Rows rowsBefore;
  QStringList messages;                // texts of the message boxes seen

  Journey() {
    QString error;
    EXPECT_TRUE(EnsureSampleCatalogue(folder, &error)) << error.toStdString();
    Start();
    before = Hashes();
    rowsBefore = RowsNow();
  }
  ~Journey() { form.reset(); }

  TMainForm& M() { return *form; }
  void Start() {
    form = std::make_unique<TMainForm>(folder);
    form->show();
    QApplication::setActiveWindow(form.get());
    // A virtual X server without a window manager may not activate it at once.
    EXPECT_TRUE(QTest::qWaitForWindowExposed(form.get()));
    QTest::qWaitForWindowActive(form.get(), 1000);
    if (!form->Table1.Active()) form->FormActivate();
    ASSERT_TRUE(form->Table1.Active());
  }
  /// Closes the program and starts it again on the same catalogue.
  void Restart() {
    form.reset();
    Start();
  }

  QString Path(const QString& name) const { return folder + "/" + name; }
  std::map<QString, QString> Hashes() const {
    std::map<QString, QString> out;
    for (const QString& n : QDir(folder).entryList(QDir::Files | QDir::Hidden))
      if (!n.startsWith(QLatin1String("titles.db"))) out[n] = Sha256(Path(n));
    return out;
  }
  Rows RowsNow() const { return lxtest::SqlRows(Path("titles.db"), "SELECT Title, ImagePath FROM titles ORDER BY rowid"); }
  QString ImagePath() { return M().Table1.FieldByName("ImagePath")->AsString(); }
  TLXBitmap& Picture() { return *M().LumirexDBView1->ImageContainer(); }

  /// Every file but those named keeps its bytes; no other file appeared.
  void ExpectUntouchedBut(const QStringList& changed) {
    const auto now = Hashes();
    for (const auto& [name, hash] : before) {
      if (changed.contains(name)) continue;
      auto it = now.find(name);
      ASSERT_NE(it, now.end()) << name.toStdString() << " disappeared";
      EXPECT_EQ(it->second, hash) << name.toStdString() << " changed";
    }
    for (const auto& [name, hash] : now)
      if (!before.count(name)) {
        EXPECT_TRUE(changed.contains(name)) << name.toStdString() << " appeared";
      }
  }
  /// The file is in the format its extension names, for us and for ImageMagick.
  void ExpectFormatOfName(const QString& name) {
    const TDataFieldImageFormat f = FormatOfName(name);
    ASSERT_NE(f, ifUnknown) << name.toStdString();
    EXPECT_EQ(FormatToFileType(f), FindFileFormat(Path(name).toStdString())) << name.toStdString();
    const std::string magick = MagickFormat(Path(name));
    EXPECT_EQ(magick.rfind(MagickName(f), 0), 0u) << name.toStdString() << ": " << magick;
  }

  /// Goes to the record whose picture has this name by clicking through the grid.
  void GoTo(const QString& name) {
    TDBCtrlGrid* g = M().DBCtrlGrid1;
    g->setFocus();
    QTest::keyClick(g, Qt::Key_Home);
    for (int i = 0; i < M().Table1.RecordCount() && ImagePath() != name; ++i) QTest::keyClick(g, Qt::Key_Right);
    ASSERT_EQ(ImagePath(), name);
  }
  /// Chooses a "Put as" item as a user does: opens the list and picks it.
  void PutAs(const QString& caption) {
    QComboBox* c = M().ComboBox1;
    const int item = c->findText(caption);
    ASSERT_GE(item, 0) << caption.toStdString();
    Click(c);
    QAbstractItemView* v = c->view();
    ASSERT_TRUE(QTest::qWaitFor([&] { return v->isVisible(); }, 2000));
    QTest::keyClick(v, Qt::Key_Home);
    for (int i = 0; i < item; ++i) QTest::keyClick(v, Qt::Key_Down);
    QTest::keyClick(v, Qt::Key_Return);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !v->isVisible(); }, 2000));
    EXPECT_EQ(c->currentText(), caption);
  }
  /// Clicks a button that opens modal windows and waits until the driver
  /// answered every one of them.
  void ClickThrough(QWidget* button) {
    Click(button);
    EXPECT_TRUE(QTest::qWaitFor([&] { return driver.Done(); }, 20000)) << "a dialog did not open";
  }

  // --- Answers to the dialogs ------------------------------------------------------
  void AnswerNameBox(const QString& text) {  // empty: cancel
    driver.Then([text](QWidget* w) {
      auto* box = qobject_cast<QInputDialog*>(w);
      ASSERT_NE(box, nullptr);
      EXPECT_EQ(box->windowTitle(), "New image");
      if (text.isEmpty()) return Click(BoxButton(box, QDialogButtonBox::Cancel));
      QLineEdit* edit = box->findChild<QLineEdit*>();
      ASSERT_NE(edit, nullptr);
      edit->selectAll();
      QTest::keyClicks(edit, text);
      Click(BoxButton(box, QDialogButtonBox::Ok));
    });
  }
  void AnswerMessage() {
    driver.Then([this](QWidget* w) {
      auto* box = qobject_cast<QMessageBox*>(w);
      ASSERT_NE(box, nullptr);
      messages << box->text();
      Click(BoxButton(box, QDialogButtonBox::Ok));
    });
  }
  void AnswerOpen(const QString& path) {
    driver.Then([path](QWidget* w) {
      auto* fd = qobject_cast<QFileDialog*>(w);
      ASSERT_NE(fd, nullptr);
      // Only formats this build reads are offered.
      for (const QString& f : fd->nameFilters()) {
        EXPECT_FALSE(f.contains("*.mpg") || f.contains("*.wmv")) << f.toStdString();
      }
      fd->setDirectory(QFileInfo(path).absolutePath());
      QLineEdit* edit = fd->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
      ASSERT_NE(edit, nullptr);
      edit->setText(QFileInfo(path).fileName());
      Click(BoxButton(fd, QDialogButtonBox::Open));
    });
  }
  void AnswerCancel() {
    driver.Then([](QWidget* w) { Click(ButtonByText(w, "Cancel")); });
  }
  /// The effects dialog: on page, sets a field (a spin box or a list item),
  /// waits for the preview, keeps what it shows in shown, and clicks button.
  void AnswerPreviews(const QString& page, std::function<void(TfPreviews*)> set, const QString& button,
                      std::unique_ptr<TLXBitmap>* shown = nullptr) {
    driver.Then([=](QWidget* w) {
      auto* d = dynamic_cast<TfPreviews*>(w);
      ASSERT_NE(d, nullptr);
      QTabWidget* tabs = d->PageControl();
      int index = -1;
      for (int i = 0; i < tabs->count(); ++i)
        if (tabs->tabText(i) == page) index = i;
      ASSERT_GE(index, 0) << page.toStdString();
      QTest::mouseClick(tabs->tabBar(), Qt::LeftButton, {}, tabs->tabBar()->tabRect(index).center());
      ASSERT_EQ(tabs->currentIndex(), index);
      // Large enough for the preview to work on the whole picture at full size.
      d->resize(1600, 1100);
      QTest::qWait(30);
      if (set) set(d);
      ASSERT_TRUE(d->WaitPreview(20000));
      if (shown) *shown = Copy24(*d->Lumirex2()->ImageContainer());
      Click(ButtonByText(d, button));
    });
  }
};

void SetSpin(TfPreviews* d, const char* name, int value) {
  auto* sb = d->findChild<QSpinBox*>(QString::fromLatin1(name));
  ASSERT_NE(sb, nullptr) << name;
  sb->setFocus();
  sb->selectAll();
  QTest::keyClicks(sb, QString::number(value));
  QTest::keyClick(sb, Qt::Key_Tab);
  ASSERT_EQ(sb->value(), value);
}

}  // namespace

// (a) Modify, Put as another format, "...", Cancel, Post: the list is back on
// the stored format after the dialog, and nothing is written.
TEST(DemoJourneys, ParametersDialogCancelledWritesNothing) {
  Journey j;
  for (const auto& [name, other] : {std::pair<QString, QString>{"bubbles.png", "Png"}, {"waves.bmp", "Png"}}) {
    j.GoTo(name);
    const QString stored = j.M().Label4->text();
    Click(j.M().Button4);
    j.PutAs(other);
    j.AnswerCancel();
    j.ClickThrough(j.M().Button8);
    EXPECT_EQ(j.M().ComboBox1->currentText(), stored) << name.toStdString();
    EXPECT_FALSE(j.M().LumirexDBView1->PictureModified());
    Click(j.M().Button1);
    EXPECT_EQ(j.M().Table1.State(), TDBState::Browse);
    EXPECT_EQ(j.M().Label4->text(), stored);
  }
  j.ExpectUntouchedBut({});
  EXPECT_EQ(j.RowsNow(), j.rowsBefore);
}

// (b) Modify, Color adjust, Brightness, OK, Post: the picture is what the
// preview showed, stored in its own format under its own name.
TEST(DemoJourneys, ColourAdjustOkStoresThePreview) {
  Journey j;
  j.GoTo("waves.bmp");
  Click(j.M().Button4);
  std::unique_ptr<TLXBitmap> shown;
  j.AnswerPreviews("Contrast", [](TfPreviews* d) { SetSpin(d, "Brightness", 40); }, "OK", &shown);
  j.ClickThrough(j.M().Button7);
  ASSERT_TRUE(shown);
  EXPECT_EQ(j.M().ComboBox1->currentText(), "Bmp");
  EXPECT_TRUE(j.M().LumirexDBView1->PictureModified());
  EXPECT_EQ(Psnr(*Copy24(j.Picture()), *shown), 99) << "the picture is not what the preview showed";
  Click(j.M().Button1);
  EXPECT_EQ(j.M().Table1.State(), TDBState::Browse);
  EXPECT_EQ(j.M().Label4->text(), "Bmp");
  j.ExpectUntouchedBut({"waves.bmp"});
  j.ExpectFormatOfName("waves.bmp");
  auto stored = Decode(j.Path("waves.bmp"));
  ASSERT_TRUE(stored);
  EXPECT_EQ(Psnr(*stored, *shown), 99);
  EXPECT_EQ(j.RowsNow(), j.rowsBefore);
}

// (c) Modify, Effects, a filter, OK, Post writes the filtered picture; the same
// with Cancel writes nothing and leaves the record unmodified.
TEST(DemoJourneys, EffectsOkStoresTheFilterAndCancelNothing) {
  Journey j;
  j.GoTo("sunset.jpg");
  auto presets = [](TfPreviews* d) {
    auto* c = d->findChild<QComboBox*>(QStringLiteral("Presets"));
    ASSERT_NE(c, nullptr);
    ASSERT_GT(c->count(), 2);
    c->setFocus();
    QTest::keyClick(c, Qt::Key_Down);
    QTest::keyClick(c, Qt::Key_Down);
  };
  Click(j.M().Button4);
  j.AnswerPreviews("User filter", presets, "Cancel");
  j.ClickThrough(j.M().Button3);
  EXPECT_FALSE(j.M().LumirexDBView1->PictureModified());
  Click(j.M().Button1);
  j.ExpectUntouchedBut({});

  auto original = Decode(j.Path("sunset.jpg"));
  Click(j.M().Button4);
  std::unique_ptr<TLXBitmap> shown;
  j.AnswerPreviews("User filter", presets, "OK", &shown);
  j.ClickThrough(j.M().Button3);
  ASSERT_TRUE(shown && original);
  EXPECT_LT(Psnr(*shown, *original), 40) << "the filter changed nothing to see";
  EXPECT_EQ(Psnr(*Copy24(j.Picture()), *shown), 99);
  EXPECT_EQ(j.M().ComboBox1->currentText(), "Jpeg");
  Click(j.M().Button1);
  j.ExpectUntouchedBut({"sunset.jpg"});
  j.ExpectFormatOfName("sunset.jpg");
  auto stored = Decode(j.Path("sunset.jpg"));
  ASSERT_TRUE(stored);
  EXPECT_GT(Psnr(*stored, *shown), 30);
  EXPECT_EQ(j.RowsNow(), j.rowsBefore);
}

// (d) Append new.png, Import a PNG through the open dialog, Post: new.png is a
// PNG of the imported pixels, and the new row names it.
TEST(DemoJourneys, AppendImportPostWritesTheNamedFormat) {
  Journey j;
  const QString elsewhere = lxtest::NewFolder(QStringLiteral("journey-import"));
  auto pic = lxtest::SolidPicture(50, 40, 30, 160, 220);
  pic->Pixels24(10, 10) = TRGB{1, 2, 3};
  ASSERT_TRUE(lxtest::WriteFile(elsewhere + "/source.png", lxtest::Encode(*pic, lxfPNG)));
  j.AnswerNameBox("new.png");
  j.ClickThrough(j.M().New);
  EXPECT_EQ(j.M().Table1.State(), TDBState::Insert);
  EXPECT_EQ(j.M().ComboBox1->currentText(), "Png");
  j.AnswerOpen(elsewhere + "/source.png");
  j.ClickThrough(j.M().Button2);
  EXPECT_EQ(j.Picture().Width(), 50);
  EXPECT_EQ(j.M().ComboBox1->currentText(), "Png");
  Click(j.M().Button1);
  EXPECT_EQ(j.M().Table1.State(), TDBState::Browse);
  EXPECT_TRUE(j.messages.isEmpty()) << j.messages.join(" / ").toStdString();
  j.ExpectUntouchedBut({"new.png"});
  j.ExpectFormatOfName("new.png");
  auto stored = Decode(j.Path("new.png"));
  ASSERT_TRUE(stored);
  EXPECT_EQ(Psnr(*stored, *pic), 99);
  Rows expected = j.rowsBefore;
  expected.push_back({"", "new.png"});
  EXPECT_EQ(j.RowsNow(), expected);
  EXPECT_EQ(j.M().Label4->text(), "Png");
}

// (e) Put as each format in turn, Post: every post writes the picture under
// the same stem with that format's extension, the row follows, the old file
// goes.
TEST(DemoJourneys, PutAsEachFormatRenamesTheFile) {
  Journey j;
  j.GoTo("tiles.gif");
  auto previous = Decode(j.Path("tiles.gif"));
  ASSERT_TRUE(previous);
  QStringList captions;
  for (int i = 0; i < j.M().ComboBox1->count(); ++i) captions << j.M().ComboBox1->itemText(i);
  EXPECT_FALSE(captions.contains("Unknown"));
  EXPECT_EQ(captions.contains("Ico"), TLumirexIO::HasSaver(lxfICO));
  // The lossy format last, so that every other step can be compared exactly.
  captions.removeAll("Jpeg");
  captions << "Jpeg";
  QString name = "tiles.gif";
  const int row = j.M().Table1.RecordIndex();
  for (const QString& caption : captions) {
    SCOPED_TRACE(caption.toStdString());
    Click(j.M().Button4);
    j.PutAs(caption);
    Click(j.M().Button1);
    ASSERT_EQ(j.M().Table1.State(), TDBState::Browse) << j.messages.join(" / ").toStdString();
    const QString now = j.ImagePath();
    const TDataFieldImageFormat f = TDataFieldImageFormat(j.M().ComboBox1->currentData().toInt());
    EXPECT_EQ(QFileInfo(now).completeBaseName(), "tiles");
    EXPECT_EQ(FormatOfName(now) == ifTIFF ? ifTIFF : FormatOfName(now), f == ifTIFFwAnnot ? ifTIFF : f);
    if (now != name) {
      EXPECT_FALSE(QFile::exists(j.Path(name))) << name.toStdString() << " stayed";
    }
    j.ExpectFormatOfName(now);
    EXPECT_EQ(j.RowsNow()[size_t(row)][1], now);
    auto stored = Decode(j.Path(now));
    ASSERT_TRUE(stored);
    if (f == ifJpeg) {
      EXPECT_GT(Psnr(*stored, *previous), 25);  // sharp tile edges
    } else if (f != ifICO) {  // an icon may hold another size
      EXPECT_EQ(Psnr(*stored, *previous), 99);
    }
    previous = std::move(stored);
    name = now;
  }
  QStringList changed{"tiles.gif", name};
  j.ExpectUntouchedBut(changed);
  EXPECT_EQ(int(j.RowsNow().size()), int(j.rowsBefore.size()));
}

// (f) Append ../escape.png, Import, Post: refused with the reason, the record
// stays with its picture, nothing is written outside; a good name then stores it.
TEST(DemoJourneys, NameOutsideTheFolderIsRefusedAndCanBeMended) {
  Journey j;
  auto pic = lxtest::SolidPicture(30, 20, 200, 10, 10);
  ASSERT_TRUE(lxtest::WriteFile(j.Path("../journey-src.png"), lxtest::Encode(*pic, lxfPNG)));
  j.AnswerNameBox("../escape.png");
  j.ClickThrough(j.M().New);
  j.AnswerOpen(j.Path("../journey-src.png"));
  j.ClickThrough(j.M().Button2);
  ASSERT_EQ(j.Picture().Width(), 30);
  j.AnswerMessage();
  j.AnswerNameBox("");  // asked for a better name: cancelled
  j.ClickThrough(j.M().Button1);
  ASSERT_EQ(j.messages.size(), 1);
  EXPECT_TRUE(j.messages[0].contains("../escape.png")) << j.messages[0].toStdString();
  EXPECT_EQ(j.M().Table1.State(), TDBState::Insert);
  EXPECT_EQ(j.Picture().Width(), 30);
  EXPECT_FALSE(QFile::exists(j.Path("../escape.png")));
  EXPECT_EQ(j.RowsNow(), j.rowsBefore);

  j.AnswerMessage();
  j.AnswerNameBox("escape.png");
  j.ClickThrough(j.M().Button1);
  EXPECT_EQ(j.Picture().Width(), 30);
  Click(j.M().Button1);
  EXPECT_EQ(j.M().Table1.State(), TDBState::Browse);
  EXPECT_FALSE(QFile::exists(j.Path("../escape.png")));
  j.ExpectUntouchedBut({"escape.png"});
  j.ExpectFormatOfName("escape.png");
  auto stored = Decode(j.Path("escape.png"));
  ASSERT_TRUE(stored);
  EXPECT_EQ(Psnr(*stored, *pic), 99);
  EXPECT_EQ(j.RowsNow().back(), (std::vector<QString>{"", "escape.png"}));
}

// (g) Append, cancel the name box, Import, Post: refused (no name), the
// picture stays; the name asked for then stores it.
TEST(DemoJourneys, NoNameIsRefusedAndTheNameAskedFor) {
  Journey j;
  auto pic = lxtest::SolidPicture(24, 24, 10, 200, 10);
  const QString src = lxtest::NewFolder(QStringLiteral("journey-g")) + "/pic.bmp";
  ASSERT_TRUE(lxtest::WriteFile(src, lxtest::Encode(*pic, lxfBMP)));
  j.AnswerNameBox("");
  j.ClickThrough(j.M().New);
  EXPECT_EQ(j.ImagePath(), "");
  j.AnswerOpen(src);
  j.ClickThrough(j.M().Button2);
  ASSERT_EQ(j.Picture().Width(), 24);
  j.AnswerMessage();
  j.AnswerNameBox("named.bmp");
  j.ClickThrough(j.M().Button1);
  ASSERT_EQ(j.messages.size(), 1);
  EXPECT_TRUE(j.messages[0].contains("no file name")) << j.messages[0].toStdString();
  EXPECT_EQ(j.M().Table1.State(), TDBState::Insert);
  EXPECT_EQ(j.ImagePath(), "named.bmp");
  EXPECT_EQ(j.Picture().Width(), 24);
  j.ExpectUntouchedBut({});
  Click(j.M().Button1);
  EXPECT_EQ(j.M().Table1.State(), TDBState::Browse);
  j.ExpectUntouchedBut({"named.bmp"});
  j.ExpectFormatOfName("named.bmp");
  auto stored = Decode(j.Path("named.bmp"));
  ASSERT_TRUE(stored);
  EXPECT_EQ(Psnr(*stored, *pic), 99);
  EXPECT_EQ(j.RowsNow().back(), (std::vector<QString>{"", "named.bmp"}));
}

// (h) Paste without Modify starts editing; moving to the next record stores
// the pasted picture in the record's own format instead of dropping it.
TEST(DemoJourneys, PasteStartsEditingAndMovingStoresIt) {
  Journey j;
  j.GoTo("bubbles.png");
  QImage img(36, 28, QImage::Format_RGB32);
  img.fill(QColor(250, 128, 4));
  img.setPixelColor(3, 4, QColor(9, 8, 7));
  QGuiApplication::clipboard()->setImage(img);
  Click(j.M().Button6);
  EXPECT_EQ(j.M().Table1.State(), TDBState::Edit);
  ASSERT_EQ(j.Picture().Width(), 36);
  QTest::keyClick(j.M().DBCtrlGrid1, Qt::Key_Right);
  EXPECT_EQ(j.M().Table1.State(), TDBState::Browse);
  EXPECT_NE(j.ImagePath(), "bubbles.png");
  j.ExpectUntouchedBut({"bubbles.png"});
  j.ExpectFormatOfName("bubbles.png");
  auto stored = Decode(j.Path("bubbles.png"));
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->GetPixelRGB(0, 0), (TRGB{4, 128, 250}));
  EXPECT_EQ(stored->GetPixelRGB(3, 4), (TRGB{7, 8, 9}));
  EXPECT_EQ(j.RowsNow(), j.rowsBefore);
}

// (i) After a restart the catalogue shows what was stored, and an unchanged
// record is never written again.
TEST(DemoJourneys, RestartShowsWhatWasStored) {
  Journey j;
  j.GoTo("waves.bmp");
  Click(j.M().Button4);
  j.PutAs("Png");
  Click(j.M().Button1);
  ASSERT_EQ(j.ImagePath(), "waves.png");
  const auto afterPost = j.Hashes();
  j.Restart();
  j.GoTo("waves.png");
  EXPECT_EQ(j.M().Label4->text(), "Png");
  EXPECT_EQ(j.M().ComboBox1->currentText(), "Png");
  auto stored = Decode(j.Path("waves.png"));
  ASSERT_TRUE(stored);
  EXPECT_EQ(Psnr(*Copy24(j.Picture()), *stored), 99);
  // Modify and Post again, and a dialog on the way: nothing written.
  Click(j.M().Button4);
  j.AnswerPreviews("Contrast", nullptr, "Cancel");
  j.ClickThrough(j.M().Button7);
  Click(j.M().Button1);
  j.Restart();
  EXPECT_EQ(j.Hashes(), afterPost);
  EXPECT_FALSE(QFile::exists(j.Path("waves.bmp")));
}

// A desktop window: resizable, the grid and its pictures grow, the captions
// fit, the wheel moves through the records.
TEST(DemoJourneys, WindowGrowsAndTheWheelScrolls) {
  Journey j;
  TMainForm& m = j.M();
  EXPECT_EQ(m.windowTitle(), "Lumirex DB Demo");
  EXPECT_NE(m.minimumSize(), m.maximumSize());
  EXPECT_TRUE(m.windowFlags() & Qt::WindowMaximizeButtonHint);
  const QSize view0 = m.LumirexDBView1->size();
  m.resize(1000, 700);
  QTest::qWait(20);
  EXPECT_EQ(m.DBCtrlGrid1->width(), 1000);
  EXPECT_GT(m.DBCtrlGrid1->height(), 279 + 250);
  EXPECT_GT(m.LumirexDBView1->width(), view0.width() + 150);
  EXPECT_GT(m.LumirexDBView1->height(), view0.height() + 100);
  EXPECT_EQ(m.Panel2->geometry().bottom(), 699);
  // "Stored format:" and its value do not overlap and are shown whole.
  EXPECT_LE(m.Label3->geometry().right(), m.Label4->geometry().left());
  EXPECT_GE(m.Label4->width(), m.Label4->fontMetrics().horizontalAdvance("Tiff with Annot"));
  // The wheel over a picture moves a row of records.
  const int first = m.Table1.RecordIndex();
  // The picture leaves the wheel to the grid (a wheel from the window system
  // goes on to the parents when a widget does not take it).
  QWidget* vp = m.LumirexDBView1->viewport();
  const QPointF at(vp->width() / 2.0, vp->height() / 2.0);
  QWheelEvent overPicture(at, vp->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                          Qt::NoScrollPhase, false);
  QApplication::sendEvent(vp, &overPicture);
  EXPECT_FALSE(overPicture.isAccepted());
  EXPECT_EQ(m.Table1.RecordIndex(), first);
  const QPointF g(m.DBCtrlGrid1->width() / 2.0, 10);
  QWheelEvent overGrid(g, m.DBCtrlGrid1->mapToGlobal(g), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                       Qt::NoScrollPhase, false);
  QApplication::sendEvent(m.DBCtrlGrid1, &overGrid);
  EXPECT_EQ(m.Table1.RecordIndex(), first + 2);
  // The name box shows its whole title.
  j.driver.Then([](QWidget* w) {
    EXPECT_GE(w->width(), w->fontMetrics().horizontalAdvance(w->windowTitle()) + 100);
    Click(BoxButton(w, QDialogButtonBox::Cancel));
  });
  j.ClickThrough(m.New);
}

// Dialogs keep opening however often they were opened and closed.
TEST(DemoJourneys, DialogsKeepOpening) {
  Journey j;
  j.GoTo("bubbles.png");
  const int rounds = 25;
  // What every round leaves behind must not grow: descriptors, threads and
  // windows are what a dialog can leak until no other one opens.
  auto count = [](const char* dir) { return int(QDir(dir).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::System).size()); };
  int fds = 0, threads = 0, windows = 0;
  for (int i = 0; i < rounds; ++i) {
    SCOPED_TRACE(i);
    if (i == 1) {
      fds = count("/proc/self/fd");
      threads = count("/proc/self/task");
      windows = int(QApplication::topLevelWidgets().size());
    }
    j.AnswerPreviews("Contrast", nullptr, "Cancel");
    j.ClickThrough(j.M().Button7);
    j.AnswerPreviews("Wave", nullptr, "Cancel");
    j.ClickThrough(j.M().Button3);
    j.AnswerCancel();
    j.ClickThrough(j.M().Button8);
    j.driver.Then([](QWidget* w) { Click(BoxButton(w, QDialogButtonBox::Cancel)); });
    j.ClickThrough(j.M().Button2);
    if (HasFailure()) break;
  }
  EXPECT_LE(count("/proc/self/fd"), fds + 4);
  EXPECT_LE(count("/proc/self/task"), threads + 2);
  EXPECT_LE(int(QApplication::topLevelWidgets().size()), windows + 2);
  EXPECT_EQ(j.M().Table1.State(), TDBState::Browse);
  j.ExpectUntouchedBut({});
}
