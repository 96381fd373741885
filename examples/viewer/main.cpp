// viewer [FILE] [--smoke]: a window with an image view; File > Open shows the
// open-picture dialog with its preview. --smoke opens the dialog, closes it
// after a moment and quits (for scripts, with QT_QPA_PLATFORM=offscreen).
#include <lumirex/dialogs/open_dialog.h>
#include <lumirex/io/lumirex_io.h>
#include <lumirex/view/lumirex_view.h>

#include <QApplication>
#include <QMainWindow>
#include <QMenuBar>
#include <QStatusBar>
#include <QTimer>

#include <cstdio>

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QStringList args = app.arguments();
  args.removeFirst();
  const bool smoke = args.removeAll(QStringLiteral("--smoke")) > 0;

  QMainWindow win;
  auto* view = new lx::TLumirexView(&win);
  win.setCentralWidget(view);
  win.resize(800, 600);

  auto open = [&](const QString& file) {
    lx::TLumirexIO* io = view->IOCompanion();
    if (!io->LoadFromFile(file.toStdString())) {
      win.statusBar()->showMessage(QStringLiteral("%1: %2").arg(file, QString::fromStdString(io->LastError())));
      return false;
    }
    view->Fit();
    win.statusBar()->showMessage(QStringLiteral("%1: %2 x %3")
                                     .arg(file)
                                     .arg(view->ImageContainer()->Width())
                                     .arg(view->ImageContainer()->Height()));
    return true;
  };

  lx::TOpenLumirexDialog dialog;
  dialog.SetTitle("Open picture");
  auto chooseAndOpen = [&]() {
    if (dialog.Execute(&win)) open(QString::fromStdString(dialog.FileName()));
  };
  QMenu* fileMenu = win.menuBar()->addMenu("&File");
  fileMenu->addAction("&Open...", QKeySequence::Open, chooseAndOpen);
  fileMenu->addAction("&Quit", QKeySequence::Quit, &app, &QApplication::quit);

  bool loaded = true;
  if (!args.isEmpty()) loaded = open(args.first());
  win.show();

  if (smoke) {
    QTimer::singleShot(0, [&]() {
      // Closes the dialog once its event loop runs.
      QTimer::singleShot(300, [&]() {
        if (QWidget* modal = QApplication::activeModalWidget()) modal->close();
      });
      chooseAndOpen();
      std::printf("%s\n", win.statusBar()->currentMessage().toUtf8().constData());
      app.exit(loaded ? 0 : 1);
    });
  }
  return app.exec();
}
