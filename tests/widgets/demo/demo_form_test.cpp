/*
 * Tests the demo's main form over a fresh sample catalogue. FormFixture creates the catalogue,
 * collects database errors through SetDBErrorHandler, answers the Append prompt from the prompts
 * queue, and shows and activates the form. Tests press buttons through the form's click methods
 * and pick formats with Choose. They then check the table state, Label4's stored-format text, the
 * picture files on disk and the collected errors. PillowIdentify uses Python's Pillow as an
 * independent reader, and one test starts a copy of the demo executable offscreen.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QInputDialog>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include "app/main_form.h"
#include "app/sample_catalogue.h"
#include "view/dbview.h"
#include "widgets/db/db_test_util.h"
#include "widgets/dbview/picture_util.h"

using namespace lx;

namespace {

// A fresh sample catalogue and the main form over it, shown and active.
struct FormFixture {
  QString folder = lxtest::NewFolder(QStringLiteral("demo"));
  std::unique_ptr<TMainForm> form;
  std::vector<QString> errors;
  std::vector<QString> prompts;  // answers of the "Append" prompt, in order (empty: cancel)

  FormFixture() {
    QString error;
    EXPECT_TRUE(EnsureSampleCatalogue(folder, &error)) << error.toStdString();
    // The handler is cleared in the destructor, so errors from later code never reach a destroyed
    // fixture.
    SetDBErrorHandler([this](QWidget*, const QString& m) { errors.push_back(m); });
    form = std::make_unique<TMainForm>(folder);
    // Checks the prompt's texts, then takes the front answer. An empty queue or an empty answer
    // returns false, which the form treats as a cancelled prompt.
    form->SetInputQuery([this](QWidget*, const QString& caption, const QString& prompt, QString& value) {
      EXPECT_EQ(caption, "New image");
      EXPECT_EQ(prompt, "Insert file name");
      if (prompts.empty() || prompts.front().isEmpty()) return false;
      value = prompts.front();
      prompts.erase(prompts.begin());
      return true;
    });
    form->show();
    // The form is made active before any test step, so activation handling has already run when a
    // test begins.
    QApplication::setActiveWindow(form.get());
    EXPECT_TRUE(QTest::qWaitForWindowActive(form.get()));
  }
  ~FormFixture() { SetDBErrorHandler(nullptr); }

  QString Path(const QString& name) const { return folder + "/" + name; }
  QString ImagePath() { return form->Table1.FieldByName("ImagePath")->AsString(); }
  void Choose(int item) {
    // setCurrentIndex alone does not emit activated, which Qt sends only for user choices, so
    // Choose emits it to act like a user pick.
    form->ComboBox1->setCurrentIndex(item);
    emit form->ComboBox1->activated(item);
  }
  /// Moves to the record whose picture has the extension ext; false when none.
  bool GoTo(const QString& ext) {
    // Stops at the first record whose name has the extension; when none matches, the table is left
    // on the last record.
    for (int i = 0; i < form->Table1.RecordCount(); ++i) {
      form->Table1.SetRecordIndex(i);
      if (ImagePath().endsWith("." + ext)) return true;
    }
    return false;
  }
};

bool IsCleared(TLumirexDBView& v) {
  TLXBitmap* b = v.ImageContainer();
  const TRGB bg = ColorToRGB(v.Background());
  for (int y = 0; y < b->Height(); ++y)
    for (int x = 0; x < b->Width(); ++x)
      if (!(b->GetPixelRGB(x, y) == bg)) return false;
  return true;
}

// What Pillow makes of a file: "FORMAT WxH", or the error.
std::string PillowIdentify(const QString& path) {
  // im.load() makes Pillow decode the whole picture, not just the header, and the path goes in
  // single quotes. A good file prints a line such as "PNG 240x170", and trailing line ends are
  // stripped.
  std::string out;
  lxtest::Run("/usr/bin/python3 -c \"import sys; from PIL import Image; im = Image.open(sys.argv[1]); im.load(); "
              "print(im.format, '%dx%d' % im.size)\" '" + path.toStdString() + "'",
              &out);
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

}  // namespace

TEST(DemoForm, LayoutCaptionsAndPictureButtons) {
  FormFixture f;
  TMainForm& m = *f.form;
  EXPECT_EQ(m.windowTitle(), "Lumirex DB Demo");
  EXPECT_EQ(m.size(), QSize(638, 418));
  const struct {
    QPushButton* button;
    const char* caption;
    QRect rect;
    bool enabled;
  } buttons[] = {
      {m.New, "Append", {16, 8, 89, 25}, true},          {m.Button4, "Modify", {112, 8, 89, 25}, true},
      {m.Button1, "Post", {240, 8, 89, 25}, true},       {m.Del, "Delete/Cancel", {336, 8, 89, 25}, true},
      {m.Button2, "Import...", {8, 6, 71, 19}, true},    {m.Button8, "...", {144, 38, 19, 19}, true},
      {m.Button6, "Paste", {200, 41, 71, 19}, true},     {m.Button5, "Copy", {200, 62, 71, 19}, true},
      {m.Button7, "Color adjust...", {304, 41, 71, 19}, true}, {m.Button3, "Effects...", {304, 62, 71, 19}, true},
  };
  // Every button is checked for caption, geometry and enabled state against the designed form.
  for (const auto& b : buttons) {
    EXPECT_EQ(b.button->text(), b.caption);
    EXPECT_EQ(b.button->geometry(), b.rect) << b.caption;
    EXPECT_EQ(b.button->isEnabled(), b.enabled) << b.caption;
  }
  EXPECT_EQ(m.Panel2->geometry(), QRect(0, 377, 638, 41));
  EXPECT_EQ(m.Panel3->geometry(), QRect(0, 279, 638, 98));
  EXPECT_EQ(m.DBCtrlGrid1->geometry(), QRect(0, 0, 638, 279));
  EXPECT_EQ(m.DBCtrlGrid1->PanelSize(), QSize(310, 139));
  EXPECT_EQ(m.LumirexDBView1->geometry(), QRect(128, 6, 174, 125));
  EXPECT_EQ(m.DBEdit1->geometry(), QRect(41, 6, 80, 21));
  EXPECT_EQ(m.ComboBox1->geometry(), QRect(48, 37, 89, 21));
  QStringList items;
  for (int i = 0; i < m.ComboBox1->count(); ++i) items << m.ComboBox1->itemText(i);
  // The formats this build writes, in the designed order; never "Unknown".
  QStringList writable;
  // The combo lists only the formats this build can write, in this order, so the expected list is
  // built with the same CanWriteFormat check.
  const std::pair<const char*, TDataFieldImageFormat> all[] = {
      {"Bmp", ifBitmap}, {"Jpeg", ifJpeg}, {"Gif", ifGIF}, {"Pcx", ifPCX}, {"Tiff", ifTIFF},
      {"Tiff with Annot", ifTIFFwAnnot}, {"Png", ifPNG}, {"Tga", ifTGA}, {"Pxm", ifPXM}, {"Ico", ifICO}};
  for (const auto& [caption, format] : all)
    if (CanWriteFormat(format)) writable << caption;
  EXPECT_EQ(items, writable);
  EXPECT_TRUE(items.contains("Png") && items.contains("Jpeg") && items.contains("Bmp"));
  EXPECT_EQ(m.Label3->text(), "Stored format:");
  EXPECT_EQ(m.Label1->text(), "Name");
}

TEST(DemoForm, StartUpShowsFourRecordsInJpeg) {
  FormFixture f;
  TMainForm& m = *f.form;
  ASSERT_TRUE(m.Table1.Active());
  // Both the table's database name and the view's prefix are the folder with a trailing slash.
  EXPECT_EQ(m.Table1.DatabaseName(), f.folder + "/");
  EXPECT_EQ(m.LumirexDBView1->PathPrefix(), f.folder + "/");
  EXPECT_EQ(m.LumirexDBView1->DataFieldImageFormat(), ifJpeg);
  EXPECT_EQ(m.ComboBox1->currentText(), "Jpeg");
  EXPECT_GE(m.Table1.RecordCount(), 4);
  EXPECT_EQ(m.DBEdit1->text(), m.Table1.FieldByName("Title")->AsString());
  // The label names the first picture's stored format.
  const int stored = m.FormatItem(m.LumirexDBView1->DetectStoredFormat());
  ASSERT_GE(stored, 0);
  EXPECT_EQ(m.Label4->text(), m.ComboBox1->itemText(stored));
  // Every panel shows a picture: its middle differs from the background.
  QTest::qWait(50);
  const QImage shot = m.DBCtrlGrid1->grab().toImage();
  const QColor bg = m.palette().color(QPalette::Button);
  for (int i = 0; i < 4; ++i) {
    const QRect r = m.DBCtrlGrid1->PanelRect(i);
    // 128 + 87 and 6 + 62 are the middle of the 174 x 125 view, which sits at (128, 6) in each
    // panel.
    const QPoint mid(r.left() + 128 + 87, r.top() + 6 + 62);
    EXPECT_NE(shot.pixelColor(mid), bg) << "panel " << i;
  }
  // The sample pictures are 240 x 170, as the Pillow checks below expect.
  EXPECT_EQ(m.LumirexDBView1->ImageContainer()->Width(), 240);
  EXPECT_TRUE(f.errors.empty());
}

TEST(DemoForm, ModifyPngPostRewritesUnderTheStemWithItsExtension) {
  if (!lxtest::CanWrite(lxfPNG) || !lxtest::CanWrite(lxfJPEG)) GTEST_SKIP() << "PNG or JPEG codec not available";
  FormFixture f;
  TMainForm& m = *f.form;
  ASSERT_TRUE(f.GoTo("jpg"));
  const QString name = f.ImagePath();
  const QByteArray before = lxtest::ReadFile(f.Path(name));
  EXPECT_EQ(m.Label4->text(), "Jpeg");

  // Chosen before "Modify": forgotten when editing starts.
  f.Choose(m.FormatItem(ifPNG));
  m.Button4Click();
  m.Button1Click();
  EXPECT_EQ(lxtest::ReadFile(f.Path(name)), before);
  EXPECT_EQ(m.Label4->text(), "Jpeg");

  m.Button4Click();
  f.Choose(m.FormatItem(ifPNG));
  m.Button1Click();
  EXPECT_EQ(m.Table1.State(), TDBState::Browse);
  // The stem is kept and the extension changes; a name x.jpg becomes x.png.
  const QString png = QFileInfo(name).completeBaseName() + ".png";
  EXPECT_EQ(f.ImagePath(), png);
  EXPECT_FALSE(QFile::exists(f.Path(name)));
  EXPECT_EQ(m.Label4->text(), "Png");
  EXPECT_EQ(PillowIdentify(f.Path(png)), "PNG 240x170");
  EXPECT_TRUE(f.errors.empty());
}

TEST(DemoForm, PuttingAnUnreadablePictureAsBmpKeepsTheFile) {
  FormFixture f;
  TMainForm& m = *f.form;
  ASSERT_TRUE(f.GoTo("png"));
  const QString name = f.ImagePath();
  const QByteArray garbage("this picture was damaged on the way and no reader takes it");
  ASSERT_TRUE(lxtest::WriteFile(f.Path(name), garbage));
  // Leaving the record and coming back makes the view reload the now unreadable file.
  m.Table1.First();
  ASSERT_TRUE(f.GoTo("png"));
  EXPECT_TRUE(IsCleared(*m.LumirexDBView1));
  m.Button4Click();
  f.Choose(0);  // "Put as" Bmp
  m.Button1Click();
  EXPECT_EQ(m.Table1.State(), TDBState::Browse);
  // The blank placeholder was not written, so the damaged bytes stay as they were.
  EXPECT_EQ(lxtest::ReadFile(f.Path(name)), garbage);
  // Choosing the format that is already set again.
  m.Button4Click();
  // Choosing the format that is already set, while editing again, must not write the file either.
  f.Choose(0);
  m.Button1Click();
  EXPECT_EQ(lxtest::ReadFile(f.Path(name)), garbage);
  EXPECT_TRUE(f.errors.empty());
}

TEST(DemoForm, FirstStartNeverOverwritesFilesBesideTheExecutable) {
  const QString folder = lxtest::NewFolder(QStringLiteral("first-start"));
  const QByteArray mine("my own picture, not a sample");
  // Files already sit under names the catalogue might use, and the catalogue must leave every one
  // of them alone.
  for (const char* name : {"sunset.jpg", "bubbles.png", "waves.bmp", "waves-2.bmp"})
    ASSERT_TRUE(lxtest::WriteFile(folder + "/" + name, mine));
  QString error;
  ASSERT_TRUE(EnsureSampleCatalogue(folder, &error)) << error.toStdString();
  for (const char* name : {"sunset.jpg", "bubbles.png", "waves.bmp", "waves-2.bmp"})
    EXPECT_EQ(lxtest::ReadFile(folder + "/" + name), mine) << name;
  const auto rows = lxtest::SqlRows(folder + "/titles.db", "SELECT Title, ImagePath FROM titles");
  EXPECT_GE(rows.size(), 4u);
  for (const auto& r : rows) {
    // Every catalogue row names a sample picture, not one of the files that were already there.
    EXPECT_NE(lxtest::ReadFile(folder + "/" + r[1]), mine) << r[1].toStdString();
    const std::string id = PillowIdentify(folder + "/" + r[1]);
    EXPECT_NE(id.find("240x170"), std::string::npos) << r[1].toStdString() << ": " << id;
  }
  // No temporary file is left behind.
  for (const QString& n : QDir(folder).entryList(QDir::Files | QDir::Hidden))
    EXPECT_FALSE(n.startsWith(QLatin1Char('.'))) << n.toStdString();
}

TEST(DemoForm, MissingFileShowsBackgroundAndEmptyLabel) {
  FormFixture f;
  TMainForm& m = *f.form;
  int unable = 0;
  m.LumirexDBView1->OnUnableToLoadImage = [&](TLumirexDBView*, TDBField*) { ++unable; };
  f.prompts = {"nothere.jpg"};
  const int count = m.Table1.RecordCount();
  // Append inserts a record with the prompted name, and the view's load of the missing file fails.
  m.NewClick();
  EXPECT_EQ(m.Table1.State(), TDBState::Insert);
  EXPECT_EQ(f.ImagePath(), "nothere.jpg");
  EXPECT_GE(unable, 1);
  EXPECT_TRUE(IsCleared(*m.LumirexDBView1));
  m.Button1Click();
  EXPECT_EQ(m.Table1.RecordCount(), count + 1);
  // The label stays empty because no stored format can be detected for the missing file.
  EXPECT_EQ(m.Label4->text(), "");
  m.Table1.First();
  EXPECT_NE(m.Label4->text(), "");
  m.Table1.Last();  // scrolling to it
  EXPECT_EQ(m.Label4->text(), "");
  EXPECT_TRUE(IsCleared(*m.LumirexDBView1));
  EXPECT_FALSE(QFile::exists(f.Path("nothere.jpg")));
  EXPECT_TRUE(f.errors.empty());
}

TEST(DemoForm, PostWhileBrowsingAndDeleteCancelInEveryState) {
  FormFixture f;
  TMainForm& m = *f.form;
  const int count = m.Table1.RecordCount();
  const QString first = f.ImagePath();
  const QDateTime stamp = QFileInfo(f.Path(first)).lastModified();

  // A Post while browsing does nothing, so the file's modification time is unchanged.
  m.Button1Click();  // browsing: nothing
  EXPECT_EQ(m.Table1.State(), TDBState::Browse);
  EXPECT_EQ(QFileInfo(f.Path(first)).lastModified(), stamp);

  // Modify, then Delete/Cancel while editing, cancels the edit and deletes nothing.
  m.Button4Click();  // editing: cancel
  EXPECT_EQ(m.Table1.State(), TDBState::Edit);
  m.DelClick();
  EXPECT_EQ(m.Table1.State(), TDBState::Browse);
  EXPECT_EQ(m.Table1.RecordCount(), count);

  f.prompts = {""};  // inserting with the prompt cancelled: empty name, then cancel
  m.NewClick();
  EXPECT_EQ(m.Table1.State(), TDBState::Insert);
  EXPECT_EQ(f.ImagePath(), "");
  m.DelClick();
  EXPECT_EQ(m.Table1.State(), TDBState::Browse);
  EXPECT_EQ(m.Table1.RecordCount(), count);

  m.Table1.First();
  m.DelClick();  // browsing: deletes without a question, keeps the file
  EXPECT_EQ(m.Table1.RecordCount(), count - 1);
  EXPECT_NE(f.ImagePath(), first);
  EXPECT_TRUE(QFile::exists(f.Path(first)));
  const auto rows = lxtest::SqlRows(f.Path("titles.db"), "SELECT ImagePath FROM titles");
  EXPECT_EQ(int(rows.size()), count - 1);

  while (!m.Table1.IsEmpty()) m.DelClick();
  EXPECT_TRUE(f.errors.empty());
  m.DelClick();  // an empty table: the engine's message, the form goes on
  ASSERT_EQ(f.errors.size(), 1u);
  EXPECT_EQ(f.errors[0], "Cannot perform this operation on an empty dataset");
}

TEST(DemoForm, ListFollowsTheNewNameAfterTheInputBoxCloses) {
  FormFixture f;
  TMainForm& m = *f.form;
  // The real modal prompt replaces the fixture's queued answers for this test.
  m.SetInputQuery(LXInputQuery);  // the real modal prompt
  // Item 6 is expected to be Png in this build.
  f.Choose(6);
  EXPECT_EQ(m.LumirexDBView1->DataFieldImageFormat(), ifPNG);
  // The timer fires while the modal prompt runs, fills in a GIF name and accepts it.
  QTimer::singleShot(50, [] {
    auto* box = qobject_cast<QInputDialog*>(QApplication::activeModalWidget());
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->windowTitle(), "New image");
    box->setTextValue("fresh.gif");
    box->accept();
  });
  m.NewClick();
  // The combo follows the new name's extension, Gif, once the box has closed; up to two seconds
  // are allowed.
  EXPECT_TRUE(QTest::qWaitFor([&] { return m.ComboBox1->currentText() == "Gif"; }, 2000));
  EXPECT_EQ(m.LumirexDBView1->DataFieldImageFormat(), ifGIF);
  EXPECT_EQ(m.Table1.State(), TDBState::Insert);
  EXPECT_EQ(f.ImagePath(), "fresh.gif");
}

TEST(DemoForm, PostErrorsReachTheUserAndKeepEditing) {
  FormFixture f;
  TMainForm& m = *f.form;
  // A picture name that is a folder: the picture cannot be written.
  QDir().mkpath(f.Path("taken.bmp"));
  f.prompts = {"taken.bmp"};
  m.NewClick();
  // A picture put in (an unreadable record's placeholder would not be written).
  auto pic = lxtest::SolidPicture(8, 8, 1, 2, 3);
  ASSERT_TRUE(lxtest::WriteFile(f.Path("put-in.bmp"), lxtest::Encode(*pic, lxfBMP)));
  // A picture is put in, so there is a real change for Post to write.
  ASSERT_TRUE(m.LumirexDBView1->IOCompanion()->LoadFromFile(f.Path("put-in.bmp").toStdString()));
  f.Choose(0);  // a picture change to write
  m.Button1Click();
  // The failure reaches the error handler once, and the form stays in Insert.
  ASSERT_EQ(f.errors.size(), 1u);
  EXPECT_EQ(m.Table1.State(), TDBState::Insert);
  m.DelClick();
  EXPECT_EQ(m.Table1.State(), TDBState::Browse);

  // The engine refuses the record.
  TMainForm& form = m;
  // Every later insert is refused by the engine with its own message.
  lxtest::SqlExec(f.Path("titles.db"), "CREATE TRIGGER no_more BEFORE INSERT ON titles "
                                       "BEGIN SELECT RAISE(ABORT, 'catalogue is full'); END");
  f.prompts = {"extra.bmp"};
  form.NewClick();
  form.Button1Click();
  ASSERT_EQ(f.errors.size(), 2u);
  EXPECT_TRUE(f.errors[1].contains("catalogue is full")) << f.errors[1].toStdString();
  EXPECT_EQ(form.Table1.State(), TDBState::Insert);
}

TEST(DemoForm, PathsLeavingTheFolderAreRefused) {
  FormFixture f;
  TMainForm& m = *f.form;
  const QString outside = lxtest::NewFolder(QStringLiteral("demo-outside"));
  auto pic = lxtest::SolidPicture(8, 8, 1, 2, 3);
  const QByteArray bytes = lxtest::Encode(*pic, lxfBMP);
  lxtest::WriteFile(outside + "/secret.bmp", bytes);
  int unable = 0;
  m.LumirexDBView1->OnUnableToLoadImage = [&](TLumirexDBView*, TDBField*) { ++unable; };
  // Once as an absolute path and once climbing out with "..".
  for (const QString& name : {outside + "/secret.bmp", "../" + QFileInfo(outside).fileName() + "/secret.bmp"}) {
    unable = 0;
    f.prompts = {name};
    m.NewClick();
    EXPECT_GE(unable, 1);
    EXPECT_TRUE(IsCleared(*m.LumirexDBView1));
    f.Choose(0);
    // Post stores the record but writes no picture outside, and the label stays empty.
    m.Button1Click();
    EXPECT_EQ(m.Table1.State(), TDBState::Browse);
    EXPECT_EQ(m.Label4->text(), "");
  }
  EXPECT_EQ(lxtest::ReadFile(outside + "/secret.bmp"), bytes);
  EXPECT_TRUE(f.errors.empty());
}

TEST(DemoApp, ScreenshotOfAFreshCatalogue) {
#ifndef LUMIREX_DEMO_PATH
  GTEST_SKIP() << "the demo is not built";
#else
  // A copy of the executable in an empty folder: it creates its catalogue there.
  const QString folder = lxtest::NewFolder(QStringLiteral("demo-app"));
  const QString exe = folder + "/lumirex-demo";
  // The copy sits in an empty folder, so it creates its catalogue and samples there.
  ASSERT_TRUE(QFile::copy(LUMIREX_DEMO_PATH, exe));
  QProcess p;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  // The offscreen platform lets the demo run without a display.
  env.insert("QT_QPA_PLATFORM", "offscreen");
  p.setProcessEnvironment(env);
  p.start(exe, {"--screenshot", folder + "/shot.png"});
  ASSERT_TRUE(p.waitForFinished(60000));
  EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
  EXPECT_TRUE(QFile::exists(folder + "/titles.db"));
  const QImage shot(folder + "/shot.png");
  EXPECT_EQ(shot.size(), QSize(638, 418));  // the designed size at start
  const auto rows = lxtest::SqlRows(folder + "/titles.db", "SELECT Title, ImagePath FROM titles");
  EXPECT_GE(rows.size(), 4u);
  for (const auto& r : rows) {
    // Every sample picture opens in an independent reader.
    const std::string id = PillowIdentify(folder + "/" + r[1]);
    EXPECT_NE(id.find("240x170"), std::string::npos) << r[1].toStdString() << ": " << id;
  }
#endif
}

// Activations set the writing format again; an unchanged picture must never
// be rewritten by a post because of them.
TEST(DemoForm, ActivationsNeverRewriteAnUnchangedPicture) {
  FormFixture f;
  TMainForm& m = *f.form;
  // Moves the focus to another window and back, so the form runs its activation handling again.
  auto bounce = [&] {  // another top-level window takes the focus, then the form again
    QWidget other;
    other.resize(100, 80);
    other.show();
    QApplication::setActiveWindow(&other);
    EXPECT_TRUE(QTest::qWaitForWindowActive(&other));
    other.hide();
    QApplication::setActiveWindow(m.window());
    EXPECT_TRUE(QTest::qWaitForWindowActive(m.window()));
  };
  ASSERT_TRUE(f.GoTo("jpg"));
  const QString jpg = f.ImagePath();
  const QByteArray jpgBefore = lxtest::ReadFile(f.Path(jpg));
  m.Button4Click();
  // Only the title changes; the picture stays as it is.
  m.Table1.FieldByName("Title")->SetAsString("renamed");
  bounce();
  m.Button1Click();
  EXPECT_EQ(lxtest::ReadFile(f.Path(jpg)), jpgBefore);
  EXPECT_EQ(m.Table1.FieldByName("Title")->AsString(), "renamed");

  // Append naming an existing PNG: the box is confirmed, a title typed, posted.
  ASSERT_TRUE(f.GoTo("png"));
  const QString png = f.ImagePath();
  const QByteArray pngBefore = lxtest::ReadFile(f.Path(png));
  // The new record names an existing PNG, and Post must not rewrite that file.
  f.prompts = {png};
  m.NewClick();
  m.Table1.FieldByName("Title")->SetAsString("same picture");
  bounce();
  m.Button1Click();
  EXPECT_EQ(lxtest::ReadFile(f.Path(png)), pngBefore);
  EXPECT_EQ(m.Label4->text(), "Png");
  EXPECT_TRUE(f.errors.empty());
}
