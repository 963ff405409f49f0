#include <QCoreApplication>
#include <gtest/gtest.h>

// Programs that test windows get a widget application.
#ifdef TROVIX_WIDGET_TESTS
#include <QApplication>
using TestApplication = QApplication;
#else
using TestApplication = QCoreApplication;
#endif

// Tests that need the Qt event loop (main-thread tasks, timers) find a
// QCoreApplication in place.
int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  TestApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
