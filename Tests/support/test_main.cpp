#include <QCoreApplication>
#include <gtest/gtest.h>

// Programs that test windows get a widget application.
#ifdef TROVIX_WIDGET_TESTS
#include <QApplication>
using TestApplication = QApplication;
#else
using TestApplication = QCoreApplication;
#endif

// Tests that need the Qt event loop (main-thread tasks, timers) find an
// application object in place. Windows go to the offscreen platform unless a
// test run asks for the X display (TROVIX_TEST_DISPLAY).
int main(int argc, char** argv) {
  if (qEnvironmentVariableIsSet("TROVIX_TEST_DISPLAY")) {
    // Without a display the tests that need one skip on the offscreen
    // platform rather than the program failing to start.
    qputenv("QT_QPA_PLATFORM", qEnvironmentVariableIsEmpty("DISPLAY") ? "offscreen" : "xcb");
  } else if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
  }
  // scripts/test exports DISPLAY for the x11 tests; without a choice of their
  // own, tests stay on the simulated backend.
  if (qEnvironmentVariableIsEmpty("TROVIX_PLATFORM")) qputenv("TROVIX_PLATFORM", "sim");
  TestApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
