// Entry point of the widget tests: one QApplication for the whole run.
#include <QApplication>

#include <gtest/gtest.h>

#include "platform/annot_text.h"
#include "platform/metafile_player.h"

int main(int argc, char** argv) {
  // Test discovery runs the binary without the test environment: never
  // depend on a display.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  lx::LXInstallMetafilePlayer();
  lx::LXInstallAnnotationTextPainter();
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
