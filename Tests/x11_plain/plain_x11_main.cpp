// Tests of the overlays on an X desktop without a compositor: this program
// starts its own headless X server (Xvfb) with a window manager (openbox) and
// no compositing manager, with a French (AZERTY) keyboard layout, and stops
// them by their process ids at the end. Without Xvfb every test skips.
#include <gtest/gtest.h>

#include <QApplication>
#include <memory>

#include "support/OwnDisplay.h"

using trovix::testing::OwnDisplay;
using trovix::testing::runTool;

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (GTEST_FLAG_GET(list_tests)) return RUN_ALL_TESTS();
  auto display = std::make_unique<OwnDisplay>();
  if (display->start(QSize(1280, 800), true)) {
    qputenv("DISPLAY", display->name().toUtf8());
    qputenv("QT_QPA_PLATFORM", "xcb");
    if (runTool("setxkbmap", {"-layout", "fr"}).ok()) qputenv("TROVIX_TEST_LAYOUT", "fr");
  } else {
    qunsetenv("DISPLAY");
    qputenv("QT_QPA_PLATFORM", "offscreen");
  }
  int result = 0;
  {
    QApplication app(argc, argv);
    result = RUN_ALL_TESTS();
  }
  display.reset();
  return result;
}
