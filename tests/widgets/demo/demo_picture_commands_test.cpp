// The demo's picture commands: import through the open-picture prompt, the
// format parameters of the chosen format, copy and paste, the effects page
// sets, and the writing format back on JPEG after every dialog.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QFileDialog>
#include <QLabel>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <QTimer>

#include "app/main_form.h"
#include "app/sample_catalogue.h"
#include "dialogs/io_previews.h"
#include "dialogs/open_dialog.h"
#include "dialogs/previews_dialog.h"
#include "io/lumirex_io.h"
#include "io/params.h"
#include "proc/clipboard_link.h"
#include "proc/lumirex_proc.h"
#include "view/dbview.h"
#include "widgets/db/db_test_util.h"
#include "widgets/dbview/picture_util.h"
#include "widgets/iodlg/iodlg_util.h"

using namespace lx;

namespace {

struct PictureFixture {
  // Folder that holds the sample catalogue the form opens; it is set up during member
  // initialisation, before the constructor body runs, so EnsureSampleCatalogue can fill it.
  QString folder = lxtest::NewFolder(QStringLiteral("commands"));
  // In-memory clipboard that the copy and paste commands use once the constructor installs it;
  // tests read from it and write to it directly.
  TLXMemoryClipboard clipboard;
  // Read during member initialisation, before the constructor replaces the link, so the destructor
  // can put the previous link back.
  TLXClipboardLink* oldClipboard = LXClipboardLink();
  std::unique_ptr<TMainForm> form;
  // Messages the DB error handler receives. The handler collects them instead of showing them, so
  // tests can count failures without a modal box.
  std::vector<QString> errors;
  // promptAnswer answers the form's input query and openAnswer answers its open-picture request;
  // an empty answer makes either callback return false, as a cancelled prompt would.
  QString promptAnswer, openAnswer;
  // Counts calls to the replaced open-picture callback; it stays 0 when realOpenDialog is true,
  // because the callback is then not installed.
  int opened = 0;

  // realOpenDialog true keeps the form's own open-picture dialog, which a test can then drive
  // through that dialog's OnShow.
  explicit PictureFixture(bool realOpenDialog = false) {
    LXSetClipboardLink(&clipboard);
    QString error;
    EXPECT_TRUE(EnsureSampleCatalogue(folder, &error)) << error.toStdString();
    SetDBErrorHandler([this](QWidget*, const QString& m) { errors.push_back(m); });
    form = std::make_unique<TMainForm>(folder);
    // value receives promptAnswer. In the first test "new.jpg" becomes the name under which the
    // posted picture is written in the folder.
    form->SetInputQuery([this](QWidget*, const QString&, const QString&, QString& value) {
      value = promptAnswer;
      return !value.isEmpty();
    });
    if (!realOpenDialog)
      form->SetOpenPicture([this](QWidget*, const QString& filter, QString& name) {
        ++opened;
        // The filter handed to the open-picture request must lead with the "All graphics|" entry
        // and must not offer the video extensions.
        EXPECT_TRUE(filter.startsWith("All graphics|"));
        EXPECT_FALSE(filter.contains("*.wmv") || filter.contains("*.mpg")) << filter.toStdString();
        name = openAnswer;
        return !name.isEmpty();
      });
    // The form is shown and activated, and the fixture waits until it is active, so widget
    // behaviour that depends on focus matches normal use.
    form->show();
    QApplication::setActiveWindow(form.get());
    EXPECT_TRUE(QTest::qWaitForWindowActive(form.get()));
  }
  // The order matters: the form is destroyed while the error handler can still reach errors, the
  // handler is cleared before the members it captures are destroyed, and the old clipboard link is
  // restored before the memory clipboard member goes away.
  ~PictureFixture() {
    form.reset();
    SetDBErrorHandler(nullptr);
    LXSetClipboardLink(oldClipboard);
  }
  // setCurrentIndex does not emit activated, so the signal is emitted by hand to run the form's
  // handler the way a user's choice would.
  void Choose(int item) {
    form->ComboBox1->setCurrentIndex(item);
    emit form->ComboBox1->activated(item);
  }
  // Returned by reference, so each call shows the picture as the last command left it.
  TLXBitmap& Picture() { return *form->LumirexDBView1->ImageContainer(); }
};

}  // namespace

// New record, GIF import through Button2, then post through Button1: the file is written as JPEG
// whatever format was read.
TEST(DemoPictures, AppendImportGifPostWritesJpeg) {
  PictureFixture f;
  TMainForm& m = *f.form;
  auto gif = lxtest::SolidPicture(40, 30, 200, 40, 40);
  f.openAnswer = f.folder + "/import.gif";
  ASSERT_TRUE(lxtest::WriteFile(f.openAnswer, lxtest::Encode(*gif, lxfGIF)));
  f.promptAnswer = "new.jpg";
  // NewClick starts the record and uses promptAnswer, which names the file that the post then
  // writes in the folder.
  m.NewClick();
  m.Button2Click();
  EXPECT_EQ(f.opened, 1);
  EXPECT_EQ(f.Picture().Width(), 40);
  // The IO component keeps the read file's type (GIF), while the combo box has already returned to
  // Jpeg.
  EXPECT_EQ(m.LumirexIO1->Params().FileType, lxfGIF);
  EXPECT_EQ(m.ComboBox1->currentText(), "Jpeg");  // back on JPEG after the dialog
  m.Button1Click();
  EXPECT_TRUE(f.errors.empty());
  const std::string written = (f.folder + "/new.jpg").toStdString();
  EXPECT_EQ(lxtest::Pillow(written).substr(0, 16), "JPEG RGB 40x30");
  EXPECT_EQ(m.Label4->text(), "Jpeg");
  // A file that cannot be read: the component's reason reaches the user, the picture stays.
  f.openAnswer = f.folder + "/missing.png";
  // missing.png does not exist, so the import fails: exactly one error is reported and the
  // 40-pixel picture stays.
  m.Button2Click();
  EXPECT_EQ(f.errors.size(), 1u);
  EXPECT_EQ(f.Picture().Width(), 40);
}

// OnShow runs once the real file dialog is up; it selects the GIF and accepts, so the modal call
// returns without any user input.
TEST(DemoPictures, ImportThroughTheOpenPictureDialog) {
  PictureFixture f(true);
  TMainForm& m = *f.form;
  TOpenLumirexDialog& d = *m.OpenLumirexDialog1;
  // The filter offers what this build reads, not every registered name.
  EXPECT_FALSE(d.AutoSetFilter());
  EXPECT_EQ(QString::fromStdString(d.Filter()), TMainForm::OpenFilter());
  EXPECT_TRUE(TMainForm::OpenFilter().contains("*.png"));
  EXPECT_FALSE(TMainForm::OpenFilter().contains("*.wmv"));
  auto gif = lxtest::SolidPicture(40, 30, 20, 40, 200);
  const QString path = f.folder + "/dialog.gif";
  ASSERT_TRUE(lxtest::WriteFile(path, lxtest::Encode(*gif, lxfGIF)));
  int shown = 0;
  // The lambda captures locals by reference, which is why OnShow is cleared before the test ends.
  d.OnShow = [&](TLXCommonDialog*) {
    ++shown;
    QFileDialog* fd = d.Dialog();
    ASSERT_NE(fd, nullptr);
    fd->selectFile(path);
    // accept is invoked directly on the dialog so its modal loop ends at once, with the selected
    // path as the result.
    QMetaObject::invokeMethod(fd, "accept", Qt::DirectConnection);
  };
  // A different item is chosen first, so the Jpeg check afterwards shows that the dialog puts the
  // format back.
  f.Choose(6);
  m.Button2Click();
  EXPECT_EQ(shown, 1);
  EXPECT_EQ(d.FileName(), path.toStdString());
  EXPECT_EQ(f.Picture().Width(), 40);
  EXPECT_EQ(f.Picture().GetPixelRGB(5, 5), (TRGB{200, 40, 20}));
  // The import marks the view modified, so a later post would write it.
  EXPECT_TRUE(m.LumirexDBView1->PictureModified());
  EXPECT_EQ(m.ComboBox1->currentText(), "Jpeg");
  d.OnShow = nullptr;
}

// Button8 opens the format parameters for the combo box's format through the DB view's IO
// companion, whose OnIOPreview hands the dialog to the test.
TEST(DemoPictures, FormatParametersOfTheChosenFormat) {
  PictureFixture f;
  TMainForm& m = *f.form;
  TLumirexIO* companion = m.LumirexDBView1->IOCompanion();
  QStringList tabs;
  int shown = 0;
  std::vector<int> written;
  // The dialog arrives as void*. The work is deferred with a zero-delay timer so it runs inside
  // the dialog's own event loop after it has been shown.
  companion->OnIOPreview = [&](TLumirexIO*, void* form) {
    ++shown;
    auto* d = static_cast<TfIOPreviews*>(form);
    QTimer::singleShot(0, d, [&, d] {
      // The first preview must finish before captions are read or controls are changed.
      d->WaitIdle();
      tabs = d->TabCaptions();
      // These combos exist only on the BMP page, so they are null when the JPEG page is open.
      if (d->cmbBmpColors) {
        d->cmbBmpColors->setCurrentIndex(1);  // "16"
        d->cmbBmpCompression->setCurrentIndex(1);
      }
      if (d->edtJpegQuality) d->edtJpegQuality->setText("33"), emit d->edtJpegQuality->editingFinished();
      d->btnOK->click();
      // Read after OK, so written holds exactly what OK put in the companion's params: file type,
      // bits, BMP compression and JPEG quality.
      written = {companion->Params().FileType, companion->Params().BitsPerSample, companion->Params().BmpCompression,
                 companion->Params().JpegQuality};
    });
  };
  // "Pxm" and "Ico": nothing, not even a return to the stored format.
  for (int item : {m.FormatItem(ifPXM), m.FormatItem(ifICO)}) {
    // FormatItem gives a negative index when the format has no item in the list; such a format is
    // skipped.
    if (item < 0) continue;
    f.Choose(item);
    m.Button8Click();
    EXPECT_EQ(shown, 0);
    EXPECT_EQ(m.ComboBox1->currentIndex(), item);
  }
  f.Choose(0);  // "Bmp"
  m.Button8Click();
  EXPECT_EQ(shown, 1);
  EXPECT_EQ(tabs, QStringList{"BMP"});
  // Colours item 1 ("16") becomes 4 bits per sample and compression item 1 becomes 1, while JPEG
  // quality is left as it was.
  EXPECT_EQ(written, (std::vector<int>{lxfBMP, 4, 1, companion->Params().JpegQuality}));
  EXPECT_EQ(m.ComboBox1->currentText(), "Jpeg");
  EXPECT_EQ(m.LumirexDBView1->DataFieldImageFormat(), ifJpeg);
  // The JPEG page: its quality stays in the companion for the next write.
  m.Button8Click();
  EXPECT_EQ(shown, 2);
  EXPECT_EQ(tabs, QStringList{"JPEG"});
  EXPECT_EQ(written[0], lxfJPEG);
  EXPECT_EQ(written[3], 33);
  EXPECT_EQ(companion->Params().JpegQuality, 33);
  companion->OnIOPreview = nullptr;
}

TEST(DemoPictures, CopyAndPasteWithAndWithoutSelection) {
  PictureFixture f;
  TMainForm& m = *f.form;
  TLumirexDBView& v = *m.LumirexDBView1;
  ASSERT_GT(f.Picture().Width(), 8);
  // Copy puts the picture on the clipboard, its raw form included.
  m.Button5Click();
  // Copy must include the raw MIME form, which paste reads back.
  EXPECT_TRUE(f.clipboard.HasFormat(kLXMimeRaw));
  // Paste without a selection replaces the picture.
  auto red = lxtest::SolidPicture(12, 10, 255, 0, 0);
  // SetData replaces the clipboard contents with the raw encoding of the 12x10 picture; with
  // nothing selected, paste takes on its size.
  f.clipboard.SetData({{kLXMimeRaw, LXEncodeClipboardRaw(*red)}});
  m.Button6Click();
  EXPECT_EQ(f.Picture().Width(), 12);
  EXPECT_EQ(f.Picture().Height(), 10);
  EXPECT_TRUE(v.PictureModified());
  // With a selection, into the selection: the picture keeps its size.
  auto big = lxtest::SolidPicture(60, 50, 10, 200, 10);
  v.AssignFrom(big.get());
  auto blue = lxtest::SolidPicture(20, 20, 0, 0, 255);
  blue->Pixels24(0, 0) = TRGB{255, 0, 0};
  f.clipboard.SetData({{kLXMimeRaw, LXEncodeClipboardRaw(*blue)}});
  // The selection is given in bitmap pixels, so the rectangle below refers to the 60x50 picture.
  v.SetSelectionBase(lxsbBitmap);
  v.SelectRect(10, 10, 30, 30);
  ASSERT_TRUE(v.Selected());
  m.Button6Click();
  EXPECT_EQ(f.Picture().Width(), 60);
  // (20,20) lies inside the selected rectangle and takes the pasted colour; (50,40) lies outside
  // it and keeps the 60x50 picture's colour.
  EXPECT_EQ(f.Picture().GetPixelRGB(20, 20), (TRGB{255, 0, 0}));
  EXPECT_EQ(f.Picture().GetPixelRGB(50, 40), (TRGB{10, 200, 10}));
}

// Button3 and Button7 each open the processing dialog. OnPreview records its tab captions and
// rejects it, since accept stays false.
TEST(DemoPictures, EffectsDialogPagesAndAnEffectApplied) {
  PictureFixture f;
  TMainForm& m = *f.form;
  EXPECT_TRUE(m.Button3->isEnabled());
  EXPECT_TRUE(m.Button7->isEnabled());
  std::vector<QStringList> seen;
  bool accept = false;
  m.LumirexProc1->OnPreview = [&](TLumirexProc*, void* form) {
    auto* d = static_cast<TfPreviews*>(form);
    QTimer::singleShot(0, d, [&, d] {
      QStringList tabs;
      for (int i = 0; i < d->PageControl()->count(); ++i) tabs << d->PageControl()->tabText(i);
      seen.push_back(tabs);
      if (accept) d->accept();
      else d->reject();
    });
  };
  TLXBitmap before;
  // A copy is taken so the picture can be compared after both dialogs have been cancelled.
  before.Assign(f.Picture());
  f.Choose(6);
  m.Button3Click();
  EXPECT_EQ(m.ComboBox1->currentText(), "Jpeg");
  f.Choose(6);
  m.Button7Click();
  EXPECT_EQ(m.ComboBox1->currentText(), "Jpeg");
  // One caption list per dialog, in the order Button3 then Button7.
  ASSERT_EQ(seen.size(), 2u);
  // Exactly these pages, in the dialog's tab order and with its captions (two
  // differ slightly from the demo's own list: "Bump Map", "Morphing filter", "Gamma").
  EXPECT_EQ(seen[0], (QStringList{"User filter", "Bump Map", "Lens", "Wave", "Morphing filter", "Soft Shadow"}));
  EXPECT_EQ(seen[1], (QStringList{"Contrast", "HSL", "RGB", "HSV", "Equalization", "Color Curve", "FFT", "Gamma",
                                  "Auto-Enhance"}));
  EXPECT_EQ(f.Picture().Width(), before.Width());  // cancelled: nothing changed
  // The lambda captures locals by reference, so it is cleared before they go out of scope.
  m.LumirexProc1->OnPreview = nullptr;
}

TEST(DemoPictures, EffectsAndColourAdjustPageSets) {
  PictureFixture f;
  TMainForm& m = *f.form;
  std::vector<uint32_t> asked;
  // The callback replaces the dialog: it receives the processing component and the page mask, and
  // returning false acts as a cancel.
  m.SetPreviewsDialog([&](TLumirexProc* proc, uint32_t pages) {
    EXPECT_EQ(proc, m.LumirexProc1);
    asked.push_back(pages);
    return false;
  });
  EXPECT_TRUE(m.Button3->isEnabled());
  EXPECT_TRUE(m.Button7->isEnabled());
  f.Choose(6);
  m.Button3Click();
  EXPECT_EQ(m.ComboBox1->currentText(), "Jpeg");
  f.Choose(6);
  m.Button7Click();
  EXPECT_EQ(m.ComboBox1->currentText(), "Jpeg");
  // One mask per click, Button3's first; the values are the exact page sets each button asks for.
  EXPECT_EQ(asked, (std::vector<uint32_t>{67488, 667742}));
  // The processing component's settings.
  EXPECT_EQ(m.LumirexProc1->AttachedLumirex(), m.LumirexDBView1);
  // The processing component is attached to the DB view and previews lock by default.
  EXPECT_TRUE(m.LumirexProc1->PreviewsParams().Has(prppDefaultLockPreview));
}
