#include <QCoreApplication>
#include <gtest/gtest.h>
#ifdef TROVIX_TEST_WIDGETS
#include <QApplication>
#endif

// Tests that need the Qt event loop (main-thread tasks, timers) find a
// QCoreApplication in place.
int main(int argc, char** argv) {
  // Offscreen unless a run asks for a real display (tests that need one skip
  // without it).
  if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
#ifdef TROVIX_TEST_WIDGETS
  // Test programs with windows need the widget application.
  QApplication app(argc, argv);
#else
  QCoreApplication app(argc, argv);
#endif
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
