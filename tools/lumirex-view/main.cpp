// lumirex-view: shows one picture in a TLumirexView. The wheel zooms (away
// from you: in), the scroll bars scroll, a drag selects a rectangle; the
// menus open a picture, fit it, set the zoom and choose the background style;
// Edit offers the effects and colour adjustments of the preview dialog with
// undo and redo, and File › Save as writes the result.
// A picture can also be dropped on the window.
//
//   lumirex-view [FILE] [--screenshot OUT.png] [--effects-screenshot OUT.png] [--background N] [--size WxH] [--zoom P] [--select x1,y1,x2,y2]
#include <QActionGroup>
#include <QApplication>
#include <QCommandLineParser>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QMainWindow>
#include <QMenuBar>
#include <QMessageBox>
#include <QMimeData>
#include <QSaveFile>
#include <QStatusBar>
#include <QTimer>

#include <functional>

#include "core/exception.h"
#include "dialogs/open_dialog.h"
#include "dialogs/previews_dialog.h"
#include "image/bitmap.h"
#include "io/lumirex_io.h"
#include "io/params.h"
#include "io/registry.h"
#include "platform/annot_text.h"
#include "platform/metafile_player.h"
#include "proc/lumirex_proc.h"
#include "proc/previews.h"
#include "view/lumirex_view.h"

using namespace lx;

namespace {

// Indexed by TLXBackgroundStyle value, so the order must match that enumeration; the Background
// menu and the clamp of --background both rely on exactly kLXBackgroundStyleCount entries.
const char* kStyleNames[kLXBackgroundStyleCount] = {
    "Solid",    "Horizontal",  "Vertical", "Forward diagonal", "Backward diagonal", "Cross",      "Diagonal cross",
    "Chessboard", "Diagonals", "Cropped",  "Crop shadow",      "Gradient",          "Soft shadow", "Photo-like",
    "Blurred image"};

// Why a file could not be shown, in the user's terms.
QString LoadFailure(const QString& file, const TLumirexIO& io, bool somethingDecoded) {
  // The checks run from the most basic to the most specific and the first that applies wins, e.g.
  // a missing file reports "no such file" without any attempt at format detection.
  const QFileInfo fi(file);
  if (!fi.exists()) return QStringLiteral("%1: no such file").arg(file);
  if (fi.isDir()) return QStringLiteral("%1: is a directory").arg(file);
  if (!fi.isReadable()) return QStringLiteral("%1: permission denied").arg(file);
  // Only reached for an existing, readable regular file; a format that detection cannot identify
  // is reported as not a picture.
  if (FindFileFormat(file.toStdString(), lxffDetect) == lxfUnknown)
    return QStringLiteral("%1: not a picture (unknown format)").arg(file);
  // somethingDecoded comes from the caller: the load failed but the image container is not empty.
  if (somethingDecoded) return QStringLiteral("%1: truncated or damaged; showing what could be decoded").arg(file);
  // Known format, nothing decoded.
  return QStringLiteral("%1: the picture could not be read").arg(file);
}

// The main window accepts a dropped file.
class ViewerWindow : public QMainWindow {
 public:
  // Set by main to its open routine; while it is empty, drops are refused in dropEvent.
  std::function<void(const QString&)> OnDropFile;

 protected:
  // Accepting here is what lets the drop arrive; only the first URL is checked, and it must name a
  // local file.
  void dragEnterEvent(QDragEnterEvent* e) override {
    if (e->mimeData()->hasUrls() && e->mimeData()->urls().first().isLocalFile()) e->acceptProposedAction();
  }
  void dropEvent(QDropEvent* e) override {
    const QList<QUrl> urls = e->mimeData()->urls();
    // The first local-file URL is opened and any further URLs are ignored.
    if (!urls.isEmpty() && urls.first().isLocalFile() && OnDropFile) {
      e->acceptProposedAction();
      OnDropFile(urls.first().toLocalFile());
    }
  }
};

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  lx::LXInstallMetafilePlayer();
  lx::LXInstallAnnotationTextPainter();
  lx::LXInstallPreviewsDialog();
  QApplication::setApplicationName("lumirex-view");
  QCommandLineParser cli;
  cli.setApplicationDescription("Shows a picture with zoom, scrolling, selection and background styles.");
  cli.addHelpOption();
  cli.addPositionalArgument("file", "The picture to show.", "[file]");
  QCommandLineOption shot("screenshot", "Save a screenshot of the window to <png> and quit.", "png");
  // The default 10 selects "Crop shadow" in kStyleNames.
  QCommandLineOption style("background", "Background style (0-14).", "n", "10");
  QCommandLineOption size("size", "Window size.", "WxH", "900x640");
  QCommandLineOption zoom("zoom", "Zoom in percent (default: fit when larger than the window).", "percent");
  QCommandLineOption select("select", "Select the bitmap rectangle x1,y1,x2,y2 (and show it).", "rect");
  QCommandLineOption effectsShot("effects-screenshot", "Save a screenshot of the Adjust dialog to <png> and quit.",
                                 "png");
  QCommandLineOption bare("no-annotations", "Show a TIFF page without the marks annotated on it.");
  cli.addOptions({shot, style, size, zoom, select, effectsShot, bare});
  cli.process(app);
  // showHelp prints the usage and ends the process with exit code 2, so more than one file is a
  // usage error.
  if (cli.positionalArguments().size() > 1) cli.showHelp(2);
  // value(0) is an empty string when no file is given, which the rest of main treats as "no
  // picture".
  QString file = cli.positionalArguments().value(0);

  ViewerWindow win;
  win.setAcceptDrops(true);
  // Parented to the window, which owns and deletes it.
  auto* view = new TLumirexView(&win);
  win.setCentralWidget(view);
  view->SetBackground(0x505050);
  // Out-of-range values are clamped, e.g. 99 gives 14; a non-number reads as 0 and gives the solid
  // style.
  view->SetBackgroundStyle(TLXBackgroundStyle(std::clamp(cli.value(style).toInt(), 0, kLXBackgroundStyleCount - 1)));
  view->SetZoomFilter(rfFastLinear);
  view->SetDelayZoomFilter(true);
  view->SetAutoShrink(true);
  view->SetMouseInteract({miSelect});
  view->MouseWheelParams().Action = lxmwZoom;
  view->MouseWheelParams().ZoomPosition = lxmwMouse;
  // Turning the wheel away from you zooms in, as in other viewers.
  view->MouseWheelParams().InvertDirection = true;
  // Any explicit zoom ends the automatic fit, so the wheel works from the start.
  view->OnZoomIn = [](TLumirexView* v, double&) { v->SetAutoShrink(false); };
  // The zoom factor passed by reference is left as it is; only the automatic fit is switched off.
  view->OnZoomOut = [](TLumirexView* v, double&) { v->SetAutoShrink(false); };

  // A permanent label: menu hints do not wipe it.
  auto* statusLabel = new QLabel(&win);
  // Stretch factor 1 lets the label take the width of the status bar.
  win.statusBar()->addWidget(statusLabel, 1);
  // Captures by reference, so it always shows the current file, image and zoom; it is called after
  // every action that can change them.
  auto status = [&]() {
    const TLXBitmap* b = view->ImageContainer();
    // For example "photo.png   640 x 480   75.0%": file name, pixel size and zoom with one
    // decimal.
    QString text = file.isEmpty() ? QStringLiteral("No picture: File › Open or drop one here")
                                  : QStringLiteral("%1   %2 x %3   %4%")
                                        .arg(QFileInfo(file).fileName())
                                        .arg(b->Width())
                                        .arg(b->Height())
                                        .arg(view->Zoom(), 0, 'f', 1);
    if (view->Selected()) {
      const auto& p = view->SelectionPolygon();
      // Points 0 and 2 are opposite corners of the rectangle, shown in bitmap coordinates.
      text += QStringLiteral("   selection %1,%2 - %3,%4").arg(p[0].x()).arg(p[0].y()).arg(p[2].x()).arg(p[2].y());
    }
    statusLabel->setText(text);
  };
  // Any zoom or scroll change refreshes the status line; the int argument is not used.
  view->OnViewChange = [&](TLumirexView*, int) { status(); };
  view->OnSelectionChange = [&](TLumirexView*) { status(); };

  // In screenshot mode no modal message box may appear, so failures are printed to stderr instead.
  const bool quiet = cli.isSet(shot);
  auto open = [&](const QString& name) -> bool {
    TLumirexIO* io = view->IOCompanion();
    // Cleared before loading so that no selection from the previous picture is carried over to the
    // new one.
    view->ClearSelection();
    const bool ok = io->LoadFromFile(name.toStdString());
    // An annotated page (a fax with its notes, lines and highlights) is shown with its marks.
    if (ok && !cli.isSet(bare) && io->Params().ImagingAnnotations().ObjectCount() > 0) {
      std::string why;
      // The marks are drawn into the view's own bitmap; a drawing failure only warns, and in
      // screenshot mode it is silently ignored.
      if (!io->Params().ImagingAnnotations().DrawToBitmap(*view->ImageContainer(), true, &why) && !quiet)
        QMessageBox::warning(&win, "lumirex-view", QString::fromStdString("Annotations: " + why));
      // The bitmap was changed behind the view's back, so it is repainted explicitly.
      view->Update();
    }
    // Set even when the load fails, so the status line names the file that was tried.
    file = name;
    // The zoom actions turn the automatic fit off; each newly opened picture starts fitted again.
    view->SetAutoShrink(true);
    view->FitToClient(true);
    // A truncated file decoded as far as it goes says so in the title.
    win.setWindowTitle(QStringLiteral("lumirex-view - %1%2")
                           .arg(QFileInfo(name).fileName(), ok && io->PartialLoad() ? QStringLiteral(" (incomplete)") : QString()));
    status();
    if (!ok) {
      // Whether the container holds any pixels tells LoadFailure if a damaged file still produced
      // something.
      const QString why = LoadFailure(name, *io, !view->ImageContainer()->IsEmpty());
      if (quiet)
        fprintf(stderr, "lumirex-view: %s\n", qPrintable(why));
      else
        QMessageBox::warning(&win, "lumirex-view", why);
    }
    return ok;
  };
  // The result of open is ignored here; a failure has already been reported to the user.
  win.OnDropFile = [&](const QString& name) { open(name); };

  QMenu* fileMenu = win.menuBar()->addMenu("&File");
  // The open-picture dialog, kept between runs so that it remembers the folder and filter.
  TOpenLumirexDialog openDialog;
  fileMenu->addAction("&Open...", QKeySequence::Open, [&]() {
    openDialog.SetTitle("Open picture");
    // Starts the dialog at the current picture so its folder is preselected.
    if (!file.isEmpty()) openDialog.SetFileName(QFileInfo(file).absoluteFilePath().toStdString());
    if (openDialog.Execute(&win)) open(QString::fromStdString(openDialog.FileName()));
  });
  fileMenu->addAction("Save &as...", QKeySequence::SaveAs, [&]() {
    // Nothing to save while no picture is shown.
    if (view->ImageContainer()->IsEmpty()) return;
    const QString name = QFileDialog::getSaveFileName(&win, "Save picture as", file);
    // An empty name means the dialog was cancelled.
    if (name.isEmpty()) return;
    TLumirexIO* io = view->IOCompanion();
    io->SaveToFile(name.toStdString());  // written beside the target and renamed over it
    // Aborting reports a failed save; the picture name is only taken over when the save went
    // through.
    if (io->Aborting())
      QMessageBox::warning(&win, "lumirex-view",
                           QStringLiteral("%1: not saved: %2").arg(name, QString::fromStdString(io->LastError())));
    else
      file = name;
    status();
  });
  fileMenu->addSeparator();
  fileMenu->addAction("&Quit", QKeySequence::Quit, &app, &QApplication::quit);
  // Editing: the preview dialog with undo through the view's processing companion.
  TLumirexProc* proc = view->ProcCompanion();
  // At most 20 steps can be undone.
  proc->SetUndoLimit(20);
  proc->SetPreviewsParams({prppDefaultLockPreview, prppShowResetButton, prppHardReset});
  QMenu* editMenu = win.menuBar()->addMenu("&Edit");
  // Undo and redo can change the image size, so the status line is refreshed afterwards.
  QAction* undo = editMenu->addAction("&Undo", QKeySequence("Ctrl+Z"), [&]() { proc->Undo(); status(); });
  QAction* redo = editMenu->addAction("&Redo", QKeySequence("Ctrl+Y"), [&]() { proc->Redo(); status(); });
  editMenu->addSeparator();
  // pages is a bit set of preview pages to offer; a processing error is shown as a warning instead
  // of ending the program, and the status line is refreshed either way.
  auto previews = [&](uint32_t pages) {
    if (view->ImageContainer()->IsEmpty()) return;
    try {
      proc->DoPreviews(pages);
    } catch (const ELXException& e) {
      QMessageBox::warning(&win, "lumirex-view", QString::fromUtf8(e.what()));
    }
    status();
  };
  editMenu->addAction("&Effects...", QKeySequence("Ctrl+E"), [&]() { previews(kLXDemoEffectPages); });
  editMenu->addAction("&Adjust...", QKeySequence("Ctrl+J"), [&]() { previews(kLXDemoAdjustPages); });
  // LXPreviewBit turns the pgAll page into its bit for the page set.
  editMenu->addAction("All &pages...", [&]() { previews(LXPreviewBit(pgAll)); });
  // Enabled states and the undo caption are recomputed each time the menu opens, e.g. "Undo"
  // followed by the caption at index 0 of the undo list.
  QObject::connect(editMenu, &QMenu::aboutToShow, [&]() {
    undo->setEnabled(proc->CanUndo());
    redo->setEnabled(proc->CanRedo());
    undo->setText(proc->CanUndo() ? QStringLiteral("&Undo %1").arg(QString::fromStdString(proc->UndoCaptions(0)))
                                  : QStringLiteral("&Undo"));
  });
  QMenu* viewMenu = win.menuBar()->addMenu("&View");
  // Fit turns the automatic shrink back on, so later resizes of the window keep the picture
  // fitted.
  viewMenu->addAction("&Fit", QKeySequence("F"), [view]() {
    view->SetAutoShrink(true);
    view->FitToClient(true);
  });
  viewMenu->addAction("&Actual size", QKeySequence("1"), [view]() {
    view->SetAutoShrink(false);
    view->SetZoom(100);
  });
  QAction* zoomIn = viewMenu->addAction("Zoom &in", [view]() {
    view->SetAutoShrink(false);
    // Each step multiplies by 1.25: 100% becomes 125% and then 156.25%; Zoom out divides, so 100%
    // becomes 80%.
    view->SetZoom(view->Zoom() * 1.25);
  });
  zoomIn->setShortcuts({QKeySequence::ZoomIn, QKeySequence("Ctrl+=")});
  QAction* zoomOut = viewMenu->addAction("Zoom &out", [view]() {
    view->SetAutoShrink(false);
    view->SetZoom(view->Zoom() / 1.25);
  });
  zoomOut->setShortcuts({QKeySequence::ZoomOut, QKeySequence("Ctrl+-")});
  viewMenu->addAction("&Clear selection", QKeySequence("Esc"), [view]() { view->ClearSelection(); });
  QMenu* bgMenu = win.menuBar()->addMenu("&Background");
  // The group is exclusive by default in Qt, so checking one style unchecks the others.
  auto* group = new QActionGroup(&win);
  for (int i = 0; i < kLXBackgroundStyleCount; ++i) {
    QAction* a = bgMenu->addAction(kStyleNames[i], [view, i]() { view->SetBackgroundStyle(TLXBackgroundStyle(i)); });
    a->setCheckable(true);
    // The initial check follows the style already chosen from --background.
    a->setChecked(i == int(view->BackgroundStyle()));
    group->addAction(a);
  }

  const QStringList wh = cli.value(size).split('x');
  // Parts that are missing or not positive fall back to 900 and 640 separately, e.g. "1200x" gives
  // a 1200 x 640 window.
  win.resize(wh.value(0).toInt() > 0 ? wh.value(0).toInt() : 900, wh.value(1).toInt() > 0 ? wh.value(1).toInt() : 640);
  win.setWindowTitle("lumirex-view");
  win.show();

  // A failed open ends a screenshot run with exit code 1 before the event loop starts;
  // interactively the window stays open.
  if (!file.isEmpty() && !open(file) && quiet) return 1;
  // Applied after open, which would otherwise refit the picture and replace this zoom.
  if (cli.isSet(zoom)) {
    view->SetAutoShrink(false);
    view->SetZoom(cli.value(zoom).toDouble());
  }
  if (cli.isSet(select)) {
    const QStringList r = cli.value(select).split(',');
    // Anything but exactly four comma-separated numbers is silently ignored.
    if (r.size() == 4) {
      // Bitmap base makes the four numbers image pixel coordinates, independent of zoom and
      // scrolling.
      view->SetSelectionBase(lxsbBitmap);
      view->SelectRect(r[0].toInt(), r[1].toInt(), r[2].toInt(), r[3].toInt());
      // Bring the selection's centre into the middle of the window.
      const double s = view->Zoom() / 100.0;
      const double cx = (r[0].toInt() + r[2].toInt()) / 2.0, cy = (r[1].toInt() + r[3].toInt()) / 2.0;
      // The centre is scaled by the zoom and offset by half the client area, e.g. at 200% a
      // rectangle centred on (150, 150) in a 400 x 300 client area scrolls to (100, 150).
      view->SetScrollPosition(int(cx * s - view->ClientWidth() / 2.0), int(cy * s - view->ClientHeight() / 2.0));
    }
  }
  status();

  if (cli.isSet(effectsShot)) {
    // The dialog grabs itself once its first preview is shown, then closes.
    const QString out = cli.value(effectsShot);
    bool saved = false;
    // The dialog passes itself as an untyped pointer; it is cast back to the previews form.
    proc->OnPreview = [&saved, out](TLumirexProc*, void* form) {
      auto* d = static_cast<TfPreviews*>(form);
      // Deferred to the next event-loop pass, which runs inside the dialog's own loop once it is
      // showing.
      QTimer::singleShot(0, d, [d, out, &saved] {
        d->Activate();
        d->SetCurrentPage(ppHSL);
        d->Values().HslHue = 60;
        d->Values().HslSaturation = 25;
        // The values were written directly, so the dialog must be told they changed before it
        // renders a preview.
        d->ValuesChanged();
        d->ForcePreview();
        // Waits until the preview has been computed, so the grab shows the adjusted picture and
        // not a pending one.
        d->WaitPreview();
        QSaveFile f(out);
        // QSaveFile only replaces the target on commit, so a failed open, grab or save leaves no
        // partial PNG behind and saved stays false.
        saved = f.open(QIODevice::WriteOnly) && d->grab().save(&f, "PNG") && f.commit();
        // Closing the dialog returns control from DoPreviews inside previews.
        d->reject();
      });
    };
    // Runs after the event loop has started; previews does not return until the dialog is closed,
    // and only then is saved read for the exit code.
    QTimer::singleShot(100, &win, [&]() {
      previews(kLXDemoAdjustPages);
      app.exit(saved ? 0 : 1);
    });
  } else if (quiet) {
    const QString out = cli.value(shot);
    // Waits 300 ms after the loop starts so the window is laid out and painted before it is
    // grabbed.
    QTimer::singleShot(300, &win, [&win, &app, out]() {
      QSaveFile file(out);
      // The file suffix chooses the image format, e.g. "shot.jpg" gives "jpg"; a name without a
      // suffix is written as PNG.
      const QByteArray suffix = QFileInfo(out).suffix().toLatin1();
      const bool ok = file.open(QIODevice::WriteOnly) &&
                      win.grab().save(&file, suffix.isEmpty() ? "PNG" : suffix.constData()) && file.commit();
      app.exit(ok ? 0 : 1);
    });
  }
  // Returns the code passed to app.exit by the screenshot timers, or the normal quit code.
  return app.exec();
}
