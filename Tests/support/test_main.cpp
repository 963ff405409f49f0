#include <QCoreApplication>
#include <gtest/gtest.h>

// Tests that need the Qt event loop (main-thread tasks, timers) find a
// QCoreApplication in place.
int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  // scripts/test exports DISPLAY for the x11 tests; without a choice of their
  // own, tests stay on the simulated backend.
  if (qEnvironmentVariableIsEmpty("TROVIX_PLATFORM")) qputenv("TROVIX_PLATFORM", "sim");
  QCoreApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
