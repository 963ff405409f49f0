// Tests of the overlays on an X desktop without a compositor: this program
// starts its own headless X server (Xvfb) with a window manager (openbox) and
// no compositing manager, with a French (AZERTY) keyboard layout, and stops
// them by their process ids at the end. Without Xvfb every test skips.
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QThread>
#include <memory>
#include <xcb/xcb.h>

#include "support/ChildProcess.h"

using trovix::testing::ChildProcess;
using trovix::testing::runTool;

namespace {

// The display number Xvfb chose and wrote to its standard output.
QByteArray startServer(ChildProcess& server) {
  if (!server.start("Xvfb", {"-screen", "0", "1280x800x24", "-nolisten", "tcp", "-noreset", "-displayfd", "1"},
                    ChildProcess::Output::Capture))
    return {};
  QElapsedTimer clock;
  clock.start();
  while (!server.out.contains('\n') && clock.elapsed() < 30000) {
    if (server.waitForFinished(100)) return {};  // it ended
  }
  return server.out.trimmed();
}

// The window manager has taken over: the root window names its check window.
bool managerReady() {
  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  bool ready = false;
  if (!xcb_connection_has_error(c)) {
    const char name[] = "_NET_SUPPORTING_WM_CHECK";
    auto* atom = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, sizeof name - 1, name), nullptr);
    if (atom) {
      const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
      auto* p = xcb_get_property_reply(c, xcb_get_property(c, 0, root, atom->atom, XCB_ATOM_WINDOW, 0, 1), nullptr);
      ready = p && xcb_get_property_value_length(p) == 4;
      free(p);
      free(atom);
    }
  }
  xcb_disconnect(c);
  return ready;
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (GTEST_FLAG_GET(list_tests)) return RUN_ALL_TESTS();
  auto server = std::make_unique<ChildProcess>();
  auto manager = std::make_unique<ChildProcess>();
  const QByteArray number = startServer(*server);
  if (number.isEmpty()) {
    qunsetenv("DISPLAY");
    qputenv("QT_QPA_PLATFORM", "offscreen");
  } else {
    qputenv("DISPLAY", ":" + number);
    qputenv("QT_QPA_PLATFORM", "xcb");
    manager->start("openbox", {"--sm-disable"}, ChildProcess::Output::Discard);
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 30000 && !managerReady()) QThread::msleep(50);
    if (runTool("setxkbmap", {"-layout", "fr"}).ok()) qputenv("TROVIX_TEST_LAYOUT", "fr");
  }
  int result = 0;
  {
    QApplication app(argc, argv);
    result = RUN_ALL_TESTS();
  }
  manager.reset();
  server.reset();
  return result;
}
