// The recorder's capture-area control on a real X server with the X11 screen
// backend: the colour panel over the region selection, and picking a window
// that does not name its process.
#include <gtest/gtest.h>

#include <QColorDialog>
#include <QDir>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QWidget>
#include <QWindow>
#include <unistd.h>

#include "Platform/capture/Platform.h"
#include "Platform/linux/LinuxPlatform.h"
#include "Platform/linux/x11/X11TestSupport.h"
#include "Platform/system/Defaults.h"
#include "ScreenRecorder/core/capture_area/CaptureAreaControl.h"
#include "ScreenRecorder/core/manager/RecorderTestSupport.h"
#include "ScreenRecorder/overlays/ControlBar.h"
#include "ScreenRecorder/overlays/OverlayWindow.h"
#include "ScreenRecorder/overlays/RegionSelectView.h"
#include "ScreenRecorder/overlays/WindowPickView.h"
#include "support/ChildProcess.h"
#include "x11/RecorderOnX11.h"

namespace trovix::testing {
namespace {

using namespace x11test;

constexpr int kTimeoutMs = 15000;

void saveShot(const QString& name) {
  QDir().mkpath(TROVIX_SHOT_DIR);
  runTool("import", {"-window", "root", QString(TROVIX_SHOT_DIR) + "/" + name});
}

// The child of the root window that holds `w` (its frame, or itself).
xcb_window_t topLevelOf(xcb_connection_t* c, xcb_window_t w) {
  for (;;) {
    auto* tree = xcb_query_tree_reply(c, xcb_query_tree(c, w), nullptr);
    if (!tree) return XCB_NONE;
    const xcb_window_t parent = tree->parent, root = tree->root;
    free(tree);
    if (parent == root || parent == XCB_NONE) return w;
    w = parent;
  }
}

// Window `upper` is stacked above window `lower` (both top-level or inside
// top-level frames).
bool stackedAbove(xcb_connection_t* c, xcb_window_t upper, xcb_window_t lower) {
  upper = topLevelOf(c, upper);
  lower = topLevelOf(c, lower);
  const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
  auto* tree = xcb_query_tree_reply(c, xcb_query_tree(c, root), nullptr);
  if (!tree) return false;
  // Children come bottom to top.
  const xcb_window_t* kids = xcb_query_tree_children(tree);
  int upperAt = -1, lowerAt = -1;
  for (int i = 0; i < xcb_query_tree_children_length(tree); ++i) {
    if (kids[i] == upper) upperAt = i;
    if (kids[i] == lower) lowerAt = i;
  }
  free(tree);
  return upperAt >= 0 && lowerAt >= 0 && upperAt > lowerAt;
}

using CaptureAreaOnX11 = RecorderOnX11;

// The colour swatch of the region selection's bar opens the colour panel,
// which comes above the selection and takes the click on a colour; the
// selection stays open behind it.
TEST_F(CaptureAreaOnX11, TheColourPanelFloatsAboveTheSelectionAndTakesTheClick) {
  auto& r = makeRecorder();
  r.setShowMouseClicks(true);
  control_->chooseCaptureMode(r, CaptureModeChoice::region);
  RegionSelectOverlay& selection = *control_->overlays().regionOverlay;
  ASSERT_TRUE(selection.isOpen());
  RegionSelectView& view = *selection.window();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&view, kTimeoutMs));
  QPointF swatch;
  for (const auto& b : ControlBar::layout(view.bounds(), view.barState())) {
    if (b.action.kind == BarAction::Kind::clickColour) swatch = b.rect.center();
  }
  ASSERT_FALSE(swatch.isNull()) << "no colour swatch on the bar";
  clickAt(view.mapToGlobal(QPoint(int(swatch.x()), int(view.height() - swatch.y()))));
  ASSERT_TRUE(pumpUntil([&] { return control_->colourPanel() && control_->colourPanel()->isVisible(); }))
      << "the swatch opened no colour panel";
  QColorDialog& panel = *control_->colourPanel();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel, kTimeoutMs));

  // The panel's colour field, somewhere away from the current colour.
  QWidget* field = nullptr;
  for (QWidget* w : panel.findChildren<QWidget*>()) {
    if (QByteArray(w->metaObject()->className()).endsWith("QColorPicker") && w->isVisible()) field = w;
  }
  ASSERT_TRUE(field) << "no colour field in the panel";
  const QPoint target = field->mapToGlobal(QPoint(field->width() * 3 / 4, field->height() / 3));
  const Color before = r.clickRippleColor();
  // The window manager shows the panel in its own time; then the selection
  // goes below it.
  OwnWindows x;
  ASSERT_TRUE(pumpUntil([&] { return stackedAbove(x.connection(), uint32_t(panel.winId()), uint32_t(view.winId())); }))
      << "the colour panel stays below the selection";
  // Shaped to what it draws (no compositor), the selection lets go of the
  // pointer over the panel as the pointer gets there.
  xdotool({"mousemove", "--sync", QString::number(target.x()), QString::number(target.y())});
  ASSERT_TRUE(pumpUntil([&] { return !OverlayWindow::isPointerGrabbed(view); }))
      << "the selection keeps the pointer over the panel";
  xdotool({"click", "1"});
  const bool changed = pumpUntil([&] { return !(r.clickRippleColor() == before); });
  saveShot("colour-panel-over-selection.png");
  EXPECT_TRUE(changed) << "a click on the colour field left the colour as it was";
  EXPECT_TRUE(selection.isOpen());
  EXPECT_LT(view.selection().width(), 8) << "the click drew an area on the selection";
}

// A window that does not name its process (no _NET_WM_PID) is offered and
// can be picked; a window of ours without one is told by its id and is not.
TEST_F(CaptureAreaOnX11, AWindowWithoutItsProcessCanBePickedAndOursIsLeftOut) {
  constexpr uint32_t kColour = 0x3060C0;
  HelperWindows helper({{"Trovix Without Process", kColour, 300, 200, 700, 450, false}});
  ASSERT_TRUE(helper.ready());
  const uint32_t other = helper.id(0);
  QWidget own;
  own.setWindowTitle("Trovix own window");
  own.setGeometry(1200, 200, 400, 300);
  own.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&own, kTimeoutMs));
  const uint32_t ownID = uint32_t(own.winId());
  OwnWindows x;
  {
    const char name[] = "_NET_WM_PID";
    auto* a = xcb_intern_atom_reply(x.connection(), xcb_intern_atom(x.connection(), 0, sizeof name - 1, name), nullptr);
    ASSERT_TRUE(a);
    xcb_delete_property(x.connection(), ownID, a->atom);
    free(a);
    free(xcb_get_input_focus_reply(x.connection(), xcb_get_input_focus(x.connection()), nullptr));
  }
  ASSERT_TRUE(eventually([&] {
    const auto content = contentOf(Platform::screen());
    const auto* mine = findWindow(content, ownID);
    const auto* theirs = findWindow(content, other);
    return mine && theirs && !(mine->owningApplication && mine->owningApplication->processID > 0) &&
           !(theirs->owningApplication && theirs->owningApplication->processID > 0);
  })) << "the windows are not listed without their process";

  auto& r = makeRecorder();
  control_->chooseCaptureMode(r, CaptureModeChoice::window);
  WindowSelectOverlay& picker = *control_->overlays().windowPicker;
  ASSERT_TRUE(picker.isOpen());
  ASSERT_TRUE(QTest::qWaitForWindowExposed(picker.window(), kTimeoutMs));
  ASSERT_TRUE(pumpUntil([&] { return picker.window() && !picker.window()->windows().empty(); }))
      << "the picker offers no window";
  std::vector<uint32_t> offered;
  for (const auto& w : picker.window()->windows()) offered.push_back(w.id);
  EXPECT_NE(std::find(offered.begin(), offered.end(), other), offered.end()) << "the window is not offered";
  EXPECT_EQ(std::find(offered.begin(), offered.end(), ownID), offered.end()) << "our own window is offered";

  // As a user does, the click comes once the picker shows the window under
  // the pointer: by then it has followed the pointer there (and, shaped on a
  // plain desktop, taken the pointer to get the click).
  xdotool({"mousemove", "500", "400"});
  ASSERT_TRUE(pumpUntil([&] { return picker.window()->hovered && picker.window()->hovered->id == other; }))
      << "the picker does not show the window under the pointer";
  xdotool({"click", "1"});
  ASSERT_TRUE(pumpUntil([&] { return !picker.isOpen(); })) << "the click did not pick";
  ASSERT_EQ(r.selectedWindowID(), std::optional<uint32_t>(other));
  EXPECT_EQ(r.selectedWindowTitle(), QStringLiteral("TrovixHelper \u2014 Trovix Without Process"));
  // The guide frames it.
  const auto region = control_->selectedWindowRegion(r);
  ASSERT_TRUE(region);
  EXPECT_EQ(region->rect.size(), QSizeF(700, 450));
}

}  // namespace
}  // namespace trovix::testing
