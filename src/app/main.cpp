// The demo application: the picture catalogue beside the executable.
//
//   lumirex-demo [--screenshot FILE]
//
// With --screenshot the main window is saved as a PNG once it shows its
// records, and the program ends.
#include <QApplication>
#include <QImage>
#include <QMessageBox>
#include <QSaveFile>
#include <QTimer>

#include <cstdio>

#include "app/main_form.h"
#include "app/sample_catalogue.h"
#include "platform/annot_text.h"
#include "platform/metafile_player.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  lx::LXInstallMetafilePlayer();
  lx::LXInstallAnnotationTextPainter();
  QApplication::setApplicationName(QStringLiteral("Lumirex DB Demo"));
  QApplication::setApplicationDisplayName(QStringLiteral("Lumirex DB Demo"));

  QString screenshot;
  const QStringList args = QApplication::arguments();
  for (int i = 1; i < args.size(); ++i) {
    if (args[i] == QLatin1String("--screenshot") && i + 1 < args.size()) {
      screenshot = args[++i];
    } else {
      std::fprintf(stderr, "usage: lumirex-demo [--screenshot FILE]\n");
      return 2;
    }
  }

  QString error;
  if (!lx::EnsureSampleCatalogue(QApplication::applicationDirPath(), &error)) {
    if (!screenshot.isEmpty()) {
      std::fprintf(stderr, "lumirex-demo: cannot create the sample catalogue: %s\n", qPrintable(error));
      return 1;
    }
    QMessageBox::critical(nullptr, QApplication::applicationDisplayName(),
                          QStringLiteral("Cannot create the sample catalogue: %1").arg(error));
  }

  lx::TMainForm form;
  form.show();
  if (!screenshot.isEmpty()) {
    QTimer::singleShot(400, &form, [&] {
      // A platform without window activation still gets the records shown.
      if (!form.Table1.Active()) form.FormActivate();
      QTimer::singleShot(200, &form, [&] {
        // Written beside the target and renamed over it once whole.
        QSaveFile file(screenshot);
        const bool ok = file.open(QIODevice::WriteOnly) && form.grab().toImage().save(&file, "PNG") && file.commit();
        if (!ok) std::fprintf(stderr, "lumirex-demo: cannot write %s\n", qPrintable(screenshot));
        QApplication::exit(ok && form.Table1.Active() ? 0 : 1);
      });
    });
  }
  return QApplication::exec();
}
