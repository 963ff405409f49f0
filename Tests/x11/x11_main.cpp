#include <QApplication>
#include <gtest/gtest.h>

// Tests of windows on a real X server: the display comes from DISPLAY (the
// test script starts a headless server with a window manager and a
// compositor). Without one every test skips.
int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", qEnvironmentVariableIsEmpty("DISPLAY") ? "offscreen" : "xcb");
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
