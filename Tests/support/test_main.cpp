#include <QApplication>
#include <gtest/gtest.h>

// Tests that need the Qt event loop (main-thread tasks, timers) or widgets
// find an application object in place; windows go to the offscreen platform
// unless a test run chooses a display.
int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
