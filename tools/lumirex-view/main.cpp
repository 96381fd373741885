// lumirex-view: shows one picture in a TLumirexView. The wheel zooms, the
// scroll bars scroll, a drag selects a rectangle; the menus fit the picture,
// set the zoom and choose the background style.
//
//   lumirex-view FILE [--screenshot OUT.png] [--background N] [--size WxH]
#include <QActionGroup>
#include <QApplication>
#include <QCommandLineParser>
#include <QFileInfo>
#include <QMainWindow>
#include <QMenuBar>
#include <QMessageBox>
#include <QSaveFile>
#include <QStatusBar>
#include <QTimer>

#include "io/lumirex_io.h"
#include "view/lumirex_view.h"

using namespace lx;

namespace {

const char* kStyleNames[kLXBackgroundStyleCount] = {
    "Solid",    "Horizontal",  "Vertical", "Forward diagonal", "Backward diagonal", "Cross",      "Diagonal cross",
    "Chessboard", "Diagonals", "Cropped",  "Crop shadow",      "Gradient",          "Soft shadow", "Photo-like",
    "Blurred image"};

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setApplicationName("lumirex-view");
  QCommandLineParser cli;
  cli.setApplicationDescription("Shows a picture with zoom, scrolling, selection and background styles.");
  cli.addHelpOption();
  cli.addPositionalArgument("file", "The picture to show.");
  QCommandLineOption shot("screenshot", "Save a screenshot of the window to <png> and quit.", "png");
  QCommandLineOption style("background", "Background style (0-14).", "n", "10");
  QCommandLineOption size("size", "Window size.", "WxH", "900x640");
  QCommandLineOption zoom("zoom", "Zoom in percent (default: fit when larger than the window).", "percent");
  QCommandLineOption select("select", "Select the bitmap rectangle x1,y1,x2,y2.", "rect");
  cli.addOptions({shot, style, size, zoom, select});
  cli.process(app);
  if (cli.positionalArguments().size() != 1) cli.showHelp(2);
  const QString file = cli.positionalArguments().first();

  QMainWindow win;
  auto* view = new TLumirexView(&win);
  win.setCentralWidget(view);
  view->SetBackground(0x505050);
  view->SetBackgroundStyle(TLXBackgroundStyle(std::clamp(cli.value(style).toInt(), 0, kLXBackgroundStyleCount - 1)));
  view->SetZoomFilter(rfFastLinear);
  view->SetDelayZoomFilter(true);
  view->SetAutoShrink(true);
  view->SetMouseInteract({miSelect});
  view->MouseWheelParams().ZoomPosition = lxmwMouse;

  auto status = [&win, view, file]() {
    const TLXBitmap* b = view->ImageContainer();
    QString text = QStringLiteral("%1   %2 x %3   %4%")
                       .arg(QFileInfo(file).fileName())
                       .arg(b->Width())
                       .arg(b->Height())
                       .arg(view->Zoom(), 0, 'f', 1);
    if (view->Selected()) {
      const auto& p = view->SelectionPolygon();
      text += QStringLiteral("   selection %1,%2 - %3,%4").arg(p[0].x()).arg(p[0].y()).arg(p[2].x()).arg(p[2].y());
    }
    win.statusBar()->showMessage(text);
  };
  view->OnViewChange = [&](TLumirexView*, int) { status(); };
  view->OnSelectionChange = [&](TLumirexView*) { status(); };

  QMenu* viewMenu = win.menuBar()->addMenu("&View");
  viewMenu->addAction("&Fit", QKeySequence("F"), [view]() { view->FitToClient(true); });
  viewMenu->addAction("&Actual size", QKeySequence("1"), [view]() {
    view->SetAutoShrink(false);
    view->SetZoom(100);
  });
  viewMenu->addAction("Zoom &in", QKeySequence::ZoomIn, [view]() { view->SetZoom(view->Zoom() * 1.25); });
  viewMenu->addAction("Zoom &out", QKeySequence::ZoomOut, [view]() { view->SetZoom(view->Zoom() / 1.25); });
  viewMenu->addAction("&Clear selection", QKeySequence("Esc"), [view]() { view->ClearSelection(); });
  viewMenu->addSeparator();
  viewMenu->addAction("&Quit", QKeySequence::Quit, &app, &QApplication::quit);
  QMenu* bgMenu = win.menuBar()->addMenu("&Background");
  auto* group = new QActionGroup(&win);
  for (int i = 0; i < kLXBackgroundStyleCount; ++i) {
    QAction* a = bgMenu->addAction(kStyleNames[i], [view, i]() { view->SetBackgroundStyle(TLXBackgroundStyle(i)); });
    a->setCheckable(true);
    a->setChecked(i == int(view->BackgroundStyle()));
    group->addAction(a);
  }

  const QStringList wh = cli.value(size).split('x');
  win.resize(wh.value(0).toInt() > 0 ? wh.value(0).toInt() : 900, wh.value(1).toInt() > 0 ? wh.value(1).toInt() : 640);
  win.setWindowTitle(QStringLiteral("lumirex-view - %1").arg(QFileInfo(file).fileName()));
  win.show();

  TLumirexIO* io = view->IOCompanion();
  if (!io->LoadFromFile(file.toStdString())) {
    if (cli.isSet(shot)) {
      fprintf(stderr, "lumirex-view: cannot load %s\n", qPrintable(file));
      return 1;
    }
    QMessageBox::warning(&win, "lumirex-view", QStringLiteral("Cannot load %1").arg(file));
  }
  if (cli.isSet(zoom)) {
    view->SetAutoShrink(false);
    view->SetZoom(cli.value(zoom).toDouble());
  }
  if (cli.isSet(select)) {
    const QStringList r = cli.value(select).split(',');
    if (r.size() == 4) {
      view->SetSelectionBase(lxsbBitmap);
      view->SelectRect(r[0].toInt(), r[1].toInt(), r[2].toInt(), r[3].toInt());
    }
  }
  status();

  if (cli.isSet(shot)) {
    const QString out = cli.value(shot);
    QTimer::singleShot(300, &win, [&win, &app, out]() {
      QSaveFile file(out);
      const QByteArray suffix = QFileInfo(out).suffix().toLatin1();
      const bool ok = file.open(QIODevice::WriteOnly) &&
                      win.grab().save(&file, suffix.isEmpty() ? "PNG" : suffix.constData()) && file.commit();
      app.exit(ok ? 0 : 1);
    });
  }
  return app.exec();
}
