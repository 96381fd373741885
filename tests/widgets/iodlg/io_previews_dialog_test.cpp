// The format parameters dialog on screen (offscreen platform): page sets,
// layouts, the control rules, OK / Apply / Cancel, previews off the user
// interface thread, and DoPreviews leaving the user's image untouched.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QProgressBar>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>
#include <QTabWidget>
#include <QTimer>

#include "dialogs/io_previews.h"
#include "dialogs/lx_color_button.h"
#include "image/bitmap.h"
#include "io/filetypes.h"
#include "io/lumirex_io.h"
#include "io/params.h"
#include "io/registry.h"
#include "widgets/iodlg/iodlg_util.h"

using namespace lx;

namespace {

// IO component attached to a 100x100 photo. Open builds the dialog over it, and the fixture owns
// the dialog.
struct DialogFixture {
  std::unique_ptr<TLXBitmap> picture = lxtest::PhotoPicture(100, 100);
  // Declared after picture, so the bitmap exists when io is constructed from it.
  TLumirexIO io{picture.get()};
  std::unique_ptr<TfIOPreviews> dlg;

  // The file type and previews params are set before construction so the dialog reads them. The
  // pages are resolved against the file type, and reduced selects the reduced layout.
  void Open(uint16_t pages, bool reduced, int32_t fileType = lxfJPEG) {
    io.Params().FileType = fileType;
    // Lock preview starts on and the Apply button is present, which the Apply tests depend on.
    io.SetPreviewsParams(ioppDefaultLockPreview | ioppApplyButton);
    dlg = std::make_unique<TfIOPreviews>(io, LXResolveDialogPages(pages, fileType), reduced);
    dlg->show();
    // Returns only after the first preview build, so tests start from a settled dialog.
    EXPECT_TRUE(dlg->WaitIdle());
  }
  // setCurrentIndex emits currentIndexChanged, so the dialog's rules run as they would for a
  // user's choice.
  void Pick(QComboBox* c, int i) { c->setCurrentIndex(i); }
  // setText alone does not emit editingFinished; the signal is emitted here so the dialog
  // validates the text and copies it to its working values.
  void Type(QLineEdit* e, const QString& text) {
    e->setText(text);
    emit e->editingFinished();
  }
};

}  // namespace

TEST(IOPreviewsDialog, PageSets) {
  {
    DialogFixture f;
    // ioPagesCurrent resolves to the current file type's page alone.
    f.Open(ioPagesCurrent, true, lxfJPEG);
    EXPECT_EQ(f.dlg->TabCaptions(), QStringList{"JPEG"});
    EXPECT_EQ(f.dlg->CurrentPage(), iopJPEG);
    EXPECT_EQ(f.dlg->edtJpegQuality->objectName(), "Edit16");  // reduced: quality only
    EXPECT_EQ(f.dlg->cmbJpegDct, nullptr);
    EXPECT_EQ(f.dlg->windowTitle(), "Parameter Preview");
    // 100 x 100 lx24RGB: 30,000 bytes in memory.
    EXPECT_EQ(f.dlg->lblOriginalSize[iopJPEG]->text(), QString::fromStdString(LXSizeText(30000, QLocale().groupSeparator().at(0).toLatin1())));
    EXPECT_NE(f.dlg->lblCompressedSize[iopJPEG]->text(), "---");  // the first preview is built at activation
  }
  {
    DialogFixture f;
    // All pages are shown, the current page follows the file type (PNG), and the full layout shows
    // the advanced PNG group.
    f.Open(ioPagesAll, false, lxfPNG);
    EXPECT_EQ(f.dlg->TabCaptions(), (QStringList{"JPEG", "TIFF", "GIF", "BMP", "PCX", "PNG", "TGA", "JPEG2000"}));
    EXPECT_EQ(f.dlg->CurrentPage(), iopPNG);
    EXPECT_TRUE(f.dlg->grpPngAdvanced->isVisibleTo(f.dlg.get()));
  }
  {
    DialogFixture f;
    // The reduced layout hides the advanced PNG group and the TGA name edit.
    f.Open(lxdpPNG | lxdpTGA, true, lxfBMP);  // the file type's page is not shown: the first is current
    EXPECT_EQ(f.dlg->TabCaptions(), (QStringList{"PNG", "TGA"}));
    EXPECT_EQ(f.dlg->CurrentPage(), iopPNG);
    EXPECT_FALSE(f.dlg->grpPngAdvanced->isVisibleTo(f.dlg.get()));
    EXPECT_FALSE(f.dlg->edtTgaName->isVisibleTo(f.dlg.get()));
  }
}

TEST(IOPreviewsDialog, JpegQualityEdits) {
  DialogFixture f;
  f.io.Params().JpegQuality = 70;
  f.Open(lxdpJPEG, false);
  TfIOPreviews& d = *f.dlg;
  // Text that is not a number falls back to 50, which is written back into the edit.
  f.Type(d.edtJpegQuality, "abc");
  EXPECT_EQ(d.W.JpegQuality, 50);
  EXPECT_EQ(d.edtJpegQuality->text(), "50");
  // 150 is clamped to 100 in the slider and in the edit.
  f.Type(d.edtJpegQuality, "150");
  EXPECT_EQ(d.trkJpegQuality->value(), 100);
  EXPECT_EQ(d.edtJpegQuality->text(), "100");
  f.Pick(d.cmbJpegDct, 2);
  d.chkJpegProgressive->setChecked(true);
  // Edits live only in the working values W until OK or Apply writes them.
  EXPECT_EQ(f.io.Params().JpegQuality, 70);  // nothing written before OK
  d.btnOK->click();
  EXPECT_EQ(d.result(), QDialog::Accepted);
  EXPECT_EQ(f.io.Params().JpegQuality, 100);
  EXPECT_EQ(f.io.Params().JpegDctMethod, 2);
  EXPECT_TRUE(f.io.Params().JpegProgressive);
  EXPECT_EQ(f.io.Params().FileType, lxfJPEG);
}

TEST(IOPreviewsDialog, Jpeg2000Rate) {
  DialogFixture f;
  f.io.Params().J2000Rate = 0.07;
  f.Open(lxdpJPEG2000, false);
  TfIOPreviews& d = *f.dlg;
  // The rate is shown in thousandths: 0.07 gives "70", and "120" typed later is stored as 0.12.
  EXPECT_EQ(d.edtJ2kRate->text(), "70");
  f.Pick(d.cmbJ2kPhotometric, 2);
  f.Type(d.edtJ2kRate, "120");
  EXPECT_EQ(d.trkJ2kRate->value(), 120);
  d.btnOK->click();
  const TIOParams& p = f.io.Params();
  // Photometric item 2 gives colour space 2 with 3 samples of 8 bits.
  EXPECT_EQ(p.BitsPerSample, 8);
  EXPECT_EQ(p.SamplesPerPixel, 3);
  EXPECT_EQ(p.J2000ColorSpace, 2);
  EXPECT_DOUBLE_EQ(p.J2000Rate, 0.12);
  EXPECT_EQ(p.FileType, lxfJ2K);
}

TEST(IOPreviewsDialog, TiffRules) {
  {
    DialogFixture f;
    f.Open(lxdpTIFF, true, lxfTIFF);
    TfIOPreviews& d = *f.dlg;
    EXPECT_EQ(d.cmbTiffCompression->objectName(), "ComboBox16");
    // G4Fax forces the colours to "2". Apply writes 1 sample of 1 bit with photometric 1 and
    // disables Apply until the next edit.
    f.Pick(d.cmbTiffCompression, 4);  // G4Fax
    EXPECT_EQ(d.cmbTiffColors->currentText(), "2");
    d.btnApply->click();
    EXPECT_EQ(f.io.Params().TiffCompression, 4);
    EXPECT_EQ(f.io.Params().SamplesPerPixel, 1);
    EXPECT_EQ(f.io.Params().BitsPerSample, 1);
    EXPECT_EQ(f.io.Params().TiffPhotometric, 1);
    EXPECT_FALSE(d.btnApply->isEnabled());
    // Choosing 256 colours moves the compression back to Uncompressed.
    f.Pick(d.cmbTiffColors, 2);  // "256": CCITT cannot hold it
    EXPECT_EQ(d.cmbTiffCompression->currentText(), "Uncompressed");
  }
  {
    DialogFixture f;
    f.Open(lxdpTIFF, false, lxfTIFF);
    TfIOPreviews& d = *f.dlg;
    // CMYK forces "16M". OK then writes 4 samples of 8 bits and photometric 5.
    f.Pick(d.cmbTiffPhotometric, 5);  // CMYK
    EXPECT_EQ(d.cmbTiffColors->currentText(), "16M");
    d.btnOK->click();
    EXPECT_EQ(f.io.Params().SamplesPerPixel, 4);
    EXPECT_EQ(f.io.Params().BitsPerSample, 8);
    EXPECT_EQ(f.io.Params().TiffPhotometric, 5);
  }
  {
    DialogFixture f;
    // A stored value with no entry shows as Uncompressed and is written back as 0. The entry count
    // depends on whether LZW is available (9 or 8).
    f.io.Params().TiffCompression = 10;  // Deflate: no entry
    f.Open(lxdpTIFF, false, lxfTIFF);
    EXPECT_EQ(f.dlg->cmbTiffCompression->currentText(), "Uncompressed");
    EXPECT_EQ(f.dlg->cmbTiffCompression->count(), LXTiffLzwAvailable() ? 9 : 8);
    f.dlg->btnOK->click();
    EXPECT_EQ(f.io.Params().TiffCompression, 0);
  }
}

TEST(IOPreviewsDialog, GifBilevelPaletteAndColourButtons) {
  DialogFixture f;
  f.Open(lxdpGIF, false, lxfGIF);
  TfIOPreviews& d = *f.dlg;
  f.Pick(d.cmbGifColors, 0);  // "B/W"
  // A colour choice rebuilds the preview in the background, so the test waits for it before
  // reading the result.
  ASSERT_TRUE(d.WaitIdle());
  ASSERT_TRUE(d.LastResult().Ok) << d.LastResult().Error;
  EXPECT_EQ(d.LastResult().Image->PixelFormat(), lx1g);
  const std::vector<TRGB> pal = d.PreviewPalette(true);
  ASSERT_EQ(pal.size(), 2u);
  std::vector<TRGB> offered;
  // The background button offers the preview's palette, here the two bilevel entries.
  d.btnGIFBackground->OnGetPalette(d.btnGIFBackground, offered);
  EXPECT_EQ(offered, pal);
  // Picking the white entry stores it.
  TLumirexPaletteDialog chooser(offered.data(), int(offered.size()));
  // EntryAt maps a point in the chooser to a palette index, or to -1 where there is no entry.
  EXPECT_EQ(chooser.EntryAt(17 + 3, 5), 1);
  EXPECT_EQ(chooser.EntryAt(40, 5), -1);
  // Selecting the second (white) entry and firing OnChange stores it in W; OK then writes it along
  // with 1 bit per sample.
  d.btnGIFBackground->SetSelectedRGB(offered[1]);
  d.btnGIFBackground->OnChange(d.btnGIFBackground);
  d.btnOK->click();
  EXPECT_EQ(f.io.Params().GifBackground, (TRGB{255, 255, 255}));
  EXPECT_EQ(f.io.Params().BitsPerSample, 1);
  // A chooser with no palette throws.
  EXPECT_THROW(TLumirexPaletteDialog(nullptr, 0), std::exception);
}

TEST(IOPreviewsDialog, PngPaletteOfferedOnlyUpTo256Colours) {
  DialogFixture f;
  f.Open(lxdpPNG, false, lxfPNG);
  TfIOPreviews& d = *f.dlg;
  f.Pick(d.cmbPngColors, 2);  // "16M"
  ASSERT_TRUE(d.WaitIdle());
  std::vector<TRGB> pal;
  d.btnPNGBackground->OnGetPalette(d.btnPNGBackground, pal);
  // At "16M" the button offers no palette; at "256" it offers the reduced preview's colours, more
  // than 16 and at most 256.
  EXPECT_TRUE(pal.empty());  // the colour dialog opens instead
  f.Pick(d.cmbPngColors, 1);  // "256"
  ASSERT_TRUE(d.WaitIdle());
  d.btnPNGBackground->OnGetPalette(d.btnPNGBackground, pal);
  EXPECT_GT(pal.size(), 16u);
  EXPECT_LE(pal.size(), 256u);
}

TEST(IOPreviewsDialog, LockPreviewPageChangeApplyCancel) {
  DialogFixture f;
  f.io.Params().PcxCompression = true;
  f.Open(ioPagesAll, false, lxfBMP);
  TfIOPreviews& d = *f.dlg;
  EXPECT_TRUE(d.chkLockPreview->isChecked());
  // The Preview button is hidden while Lock preview is checked and appears once it is unchecked.
  EXPECT_FALSE(d.btnPreview->isVisibleTo(&d));
  // Without Lock preview, changes wait for "Preview".
  d.chkLockPreview->setChecked(false);
  EXPECT_TRUE(d.btnPreview->isVisibleTo(&d));
  // With the lock off, a colour change does not rebuild the preview and the size stays the same;
  // clicking Preview rebuilds it, and the fewer colours give a smaller size.
  const int64_t before = d.LastEncodedSize();
  f.Pick(d.cmbBmpColors, 0);
  ASSERT_TRUE(d.WaitIdle());
  EXPECT_EQ(d.LastEncodedSize(), before);
  d.btnPreview->click();
  ASSERT_TRUE(d.WaitIdle());
  EXPECT_LT(d.LastEncodedSize(), before);
  // Page change drops edits that were not applied.
  d.SetCurrentPage(iopPCX);
  f.Pick(d.cmbPcxCompression, 0);
  EXPECT_FALSE(d.W.PcxCompression);
  d.SetCurrentPage(iopPNG);
  d.SetCurrentPage(iopPCX);
  EXPECT_TRUE(d.W.PcxCompression);
  EXPECT_EQ(d.cmbPcxCompression->currentIndex(), 1);
  // Apply, then Cancel: the applied values stay.
  f.Pick(d.cmbPcxColors, 1);
  d.btnApply->click();
  d.btnCancel->click();
  EXPECT_EQ(d.result(), QDialog::Rejected);
  EXPECT_EQ(f.io.Params().BitsPerSample, 4);
  EXPECT_EQ(f.io.Params().FileType, lxfPCX);
}

TEST(IOPreviewsDialog, NewerRequestWinsAndSizeMatchesTheFile) {
  DialogFixture f;
  f.Open(lxdpPNG, false, lxfPNG);
  TfIOPreviews& d = *f.dlg;
  d.chkLockPreview->setChecked(false);
  // With the lock off, each BuildPreview cancels the one before it; only the last request (item 1)
  // may report.
  for (int c : {0, 1, 2, 1}) {
    d.cmbPngColors->setCurrentIndex(c);
    d.BuildPreview();  // each cancels the one before
  }
  ASSERT_TRUE(d.WaitIdle());
  ASSERT_TRUE(d.LastResult().Ok);
  d.btnOK->click();
  const std::string path = lxtest::TempDir() + "/newer.png";
  // The file saved with the params OK wrote must match the preview's encoded size byte for byte,
  // and the label shows that size.
  f.io.SaveToFile(path, f.io.Params().FileType);
  ASSERT_FALSE(f.io.Aborting());
  EXPECT_EQ(d.LastEncodedSize(), lxtest::FileSize(path));
  EXPECT_EQ(d.lblCompressedSize[iopPNG]->text().toStdString(),
            LXSizeText(lxtest::FileSize(path), QLocale().groupSeparator().at(0).toLatin1()));
  // Pillow reports palette mode P, matching the "256" item last chosen.
  EXPECT_EQ(lxtest::Pillow(path).substr(0, 5), "PNG P");
}

TEST(IOPreviewsDialog, TargetFileSize) {
  DialogFixture f;
  f.picture = lxtest::PhotoPicture(320, 240);
  // io is attached to the new 320x240 picture before Open, so the dialog works on it.
  f.io.SetAttachedBitmap(f.picture.get());
  f.Open(lxdpJPEG, true);
  TfIOPreviews& d = *f.dlg;
  // The target is in KB: 12 means 12 * 1024 bytes. The search may take up to 60 seconds.
  d.edtJpegTarget->setText("12");
  d.btnJpegTarget->click();
  ASSERT_TRUE(d.WaitIdle(60000));
  const TLXTargetSizeResult& r = d.LastTargetSize();
  ASSERT_TRUE(r.Ok) << r.Error;
  // At most 8 encodes. The quality found goes into W, and the preview shows that quality's size.
  EXPECT_LE(r.Encodes, 8);
  EXPECT_EQ(d.W.JpegQuality, r.Quality);
  EXPECT_EQ(d.LastEncodedSize(), r.Size);  // the preview shows the quality found
  // Within tolerance means within 5%: |size - 12288| * 20 <= 12288. Otherwise the label reports
  // the closest result.
  if (r.WithinTolerance) EXPECT_LE(std::llabs(r.Size - 12 * 1024) * 20, 12 * 1024);
  else EXPECT_TRUE(d.lblJpegTarget->text().startsWith("closest"));
}

TEST(IOPreviewsDialog, FailedEncodeShowsTheErrorAndChangesNothing) {
  // The TGA writer refuses a side above 65535 pixels.
  DialogFixture f;
  // 70000 pixels wide exceeds the 65535 limit, so every TGA encode fails.
  f.picture->Assign(*lxtest::PhotoPicture(70000, 2));
  f.Open(lxdpTGA, false, lxfTGA);
  TfIOPreviews& d = *f.dlg;
  std::string error;
  auto base = LXPreviewSourceCopy(*f.picture);
  // The same encode is repeated outside the dialog to get the writer's error text, which must
  // appear in the status label.
  ASSERT_LT(LXEncodedSize(*base, iopTGA, d.W, 1, &f.io.Params(), &error), 0);
  EXPECT_TRUE(d.lblStatus->isVisibleTo(&d));
  EXPECT_TRUE(d.lblStatus->text().contains(QString::fromStdString(error))) << d.lblStatus->text().toStdString();
  // The compressed size keeps "---" and the file type is unchanged.
  EXPECT_EQ(d.lblCompressedSize[iopTGA]->text(), "---");
  EXPECT_EQ(f.io.Params().FileType, lxfTGA);
}

TEST(IOPreviewsDialog, DoPreviewsLeavesTheImageAsItWas) {
  // After this call DoPreviews opens TfIOPreviews, which the test reaches through OnIOPreview.
  LXInstallIOPreviewsDialog();
  for (bool ok : {false, true}) {
    auto picture = lxtest::PhotoPicture(32, 24);
    // 48-bit pixels with a half alpha channel; both answers, Cancel and OK, must leave the format
    // and alpha as they were.
    picture->SetPixelFormat(lxRGB48);
    picture->AlphaChannel()->Fill(128);
    TLumirexIO io(picture.get());
    io.Params().FileType = lxfPNG;
    TfIOPreviews* seen = nullptr;
    io.OnIOPreview = [&](TLumirexIO*, void* form) {
      seen = static_cast<TfIOPreviews*>(form);
      QTimer::singleShot(0, seen, [&, ok] {
        seen->WaitIdle();
        (ok ? seen->btnOK : seen->btnCancel)->click();
      });
    };
    // DoPreviews returns true for OK and false for Cancel.
    EXPECT_EQ(io.DoPreviews(ioPagesCurrent), ok);
    EXPECT_NE(seen, nullptr);
    EXPECT_EQ(picture->PixelFormat(), lxRGB48);
    ASSERT_TRUE(picture->HasAlphaChannel());
    EXPECT_EQ(picture->AlphaChannel()->Scanline(3)[3], 128);
  }
}
