#include <QCoreApplication>
#ifdef TROVIX_WIDGET_TESTS
#include <QApplication>
#endif
#include <gtest/gtest.h>

// Tests that need the Qt event loop (main-thread tasks, timers) find a
// QCoreApplication in place.
int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
#ifdef TROVIX_WIDGET_TESTS
  // Widget tests need the GUI application (offscreen unless a test asks for X).
  if (qEnvironmentVariableIsSet("TROVIX_TEST_DISPLAY")) qputenv("QT_QPA_PLATFORM", "xcb");
  QApplication app(argc, argv);
#else
  QCoreApplication app(argc, argv);
#endif
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
