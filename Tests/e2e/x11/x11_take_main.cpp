#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <QApplication>

// Whole takes against a real X server. The application's own windows (the
// overlays) go to that server when DISPLAY answers, else offscreen, where the
// tests that need the display skip. Without a choice of their own, tests stay
// on the simulated backend.
int main(int argc, char** argv) {
  bool display = false;
  if (!qEnvironmentVariableIsEmpty("DISPLAY")) {
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    display = c && !xcb_connection_has_error(c);
    if (c) xcb_disconnect(c);
  }
  qputenv("QT_QPA_PLATFORM", display ? "xcb" : "offscreen");
  if (qEnvironmentVariableIsEmpty("TROVIX_PLATFORM")) qputenv("TROVIX_PLATFORM", "sim");
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
