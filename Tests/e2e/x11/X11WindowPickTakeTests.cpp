// Picking a window with the window picker on a real X server, then recording
// it: the picker's list comes from the X11 backend, an xdotool click picks a
// partly covered window, and the take in window mode records that window's
// own pixels.
#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMouseEvent>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QWidget>

#include "Platform/capture/Platform.h"
#include "Platform/linux/LinuxPlatform.h"
#include "Platform/linux/x11/X11TestSupport.h"
#include "e2e/x11/RealTakeSupport.h"
#include "Platform/sim/SimCatalogue.h"
#include "Platform/system/Defaults.h"
#include "ScreenRecorder/core/capture_area/CaptureAreaControl.h"
#include "ScreenRecorder/core/stop/StopTestSupport.h"
#include "ScreenRecorder/overlays/GuideView.h"
#include "ScreenRecorder/overlays/OverlayWindow.h"
#include "ScreenRecorder/overlays/WindowPickView.h"
#include "support/ChildProcess.h"

namespace trovix::testing {
namespace {

using namespace x11test;

// A client window's rectangle in root coordinates (top-left origin).
QRect rootFrame(xcb_connection_t* c, uint32_t window) {
  std::unique_ptr<xcb_get_geometry_reply_t, decltype(&free)> g(
      xcb_get_geometry_reply(c, xcb_get_geometry(c, window), nullptr), &free);
  std::unique_ptr<xcb_translate_coordinates_reply_t, decltype(&free)> o(
      xcb_translate_coordinates_reply(
          c, xcb_translate_coordinates(c, window, xcb_setup_roots_iterator(xcb_get_setup(c)).data->root, 0, 0),
          nullptr),
      &free);
  if (!g || !o) return {};
  return QRect(o->dst_x, o->dst_y, g->width, g->height);
}

// The last video frame of a movie as RGB rows.
struct RGBFrame {
  int width = 0, height = 0;
  QByteArray rgb;
  QRgb at(int x, int y) const {
    const auto* p = reinterpret_cast<const uint8_t*>(rgb.constData()) + (size_t(y) * size_t(width) + size_t(x)) * 3;
    return qRgb(p[0], p[1], p[2]);
  }
};

RGBFrame lastFrame(const QString& movie, int width, int height) {
  RGBFrame f;
  // Every frame, decoded: a seek near the end finds nothing when the last
  // frame began before it (a loaded machine that captured little at the end).
  auto pixels = toolOutput("ffmpeg", {"-v", "error", "-i", movie, "-map", "0:v:0", "-vsync", "passthrough", "-pix_fmt",
                                   "rgb24", "-f", "rawvideo", "-"});
  const qsizetype size = qsizetype(width) * height * 3;
  if (!pixels || pixels->size() < size) return f;
  f.width = width;
  f.height = height;
  f.rgb = pixels->right(size);
  return f;
}

// A window of this application that counts the presses it gets.
class OwnWindow : public QWidget {
 public:
  int presses = 0;

 protected:
  void mousePressEvent(QMouseEvent*) override { ++presses; }
};

bool isBlue(QRgb c) { return qBlue(c) > 200 && qRed(c) < 48 && qGreen(c) < 48; }
bool isRed(QRgb c) { return qRed(c) > 150 && qBlue(c) < 100; }

class X11WindowPickTake : public ::testing::Test {
 protected:
  void SetUp() override {
    TROVIX_NEEDS_X11();
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
      GTEST_SKIP() << "needs the Qt windows on the X display (the test program found none)";
    if (runTool("xdotool", {"version"}).exitCode != 0) GTEST_SKIP() << "needs xdotool";
    ASSERT_TRUE(setting_.install({.screen = true, .audio = false, .cameras = false}));
  }
  void TearDown() override {
    recorder_.reset();
    control_.reset();
    pump(100);
  }

  static bool xdotool(const QStringList& args) { return runTool("xdotool", args).exitCode == 0; }

  LinuxTakeSetting setting_;
  std::shared_ptr<CallLog> log_ = std::make_shared<CallLog>();
  RecordingFeedback feedback_;
  std::shared_ptr<CaptureAreaControl> control_;
  std::unique_ptr<ScreenRecorderManager> recorder_;
};

TEST_F(X11WindowPickTake, ThePickedWindowIsRecordedEvenWhereItIsCovered) {
  // Another application's windows: a blue one with a red one over its lower
  // right part, one too small to offer and one kept above the others. The red
  // one is mapped first and raised afterwards, so only the stacking order (not
  // the order of mapping) puts it in front.
  HelperWindows helper({{"Trovix Red", 0xFF0000, 560, 380, 600, 420},
                        {"Trovix Blue", 0x0000FF, 100, 120, 800, 500},
                        {"Trovix Tiny", 0x00FF00, 1500, 80, 30, 30},
                        {"Trovix Above", 0x00FFFF, 1300, 700, 400, 200}});
  ASSERT_TRUE(helper.ready());
  const uint32_t red = helper.id(0), blue = helper.id(1), tiny = helper.id(2), above = helper.id(3);
  ASSERT_TRUE(helper.command("raise 0"));
  ASSERT_TRUE(helper.command("above 3"));
  // A window of this application, large and normal: never offered.
  OwnWindow own;
  own.setWindowTitle("Trovix own window");
  own.setGeometry(1250, 150, 300, 200);
  own.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&own, 30000));

  OwnWindows x;
  const QRect blueFrame = rootFrame(x.connection(), blue), redFrame = rootFrame(x.connection(), red);
  ASSERT_EQ(blueFrame.size(), QSize(800, 500));
  const QRect covered = redFrame.intersected(blueFrame);
  ASSERT_FALSE(covered.isEmpty());
  ASSERT_TRUE(eventually([&] {
    auto px = x.rootImage(covered.center().x(), covered.center().y(), 1, 1);
    return px.size() == 4 && px[2] == 0xFF && px[0] == 0;
  })) << "the red window never came over the blue one";
  // The window manager has put the kept-above window on its own layer.
  ASSERT_TRUE(eventually([&] {
    const auto content = contentOf(Platform::screen());  // alive while its window is looked at
    const auto* w = findWindow(content, above);
    return w && w->windowLayer != 0;
  })) << "the window manager never kept the window above";

  RecorderServices services;
  control_ = std::make_shared<CaptureAreaControl>();
  services.overlays = control_;
  services.monitoring = std::make_shared<AudioMonitoring>(log_);
  services.routing = std::make_shared<RecordingRouting>(log_);
  services.shell = std::make_shared<RecordingShell>();
  recorder_ = std::make_unique<ScreenRecorderManager>(services);
  auto& r = *recorder_;
  r.setScreenEnabled(true);
  r.setScreenFrameRate(30);
  r.setSelectedMicDeviceID(QString(SimIDs::kMicrophoneUID));
  r.setSelectedMicChannelIndex(1);
  r.setFeedbackAsk(&feedback_);
  ASSERT_TRUE(pumpUntil([&] { return r.effectiveDisplay().has_value(); })) << "the recorder listed no display";

  // "Window" on the control bar opens the picker with the windows the X11
  // backend lists, front to back.
  control_->chooseCaptureMode(r, CaptureModeChoice::window);
  WindowSelectOverlay& picker = *control_->overlays().windowPicker;
  ASSERT_TRUE(picker.isOpen());
  ASSERT_TRUE(QTest::qWaitForWindowExposed(picker.window(), 30000));
  ASSERT_TRUE(pumpUntil([&] { return picker.window() && !picker.window()->windows().empty(); }));
  std::vector<uint32_t> offered;
  for (const auto& w : picker.window()->windows()) offered.push_back(w.id);
  EXPECT_EQ(offered, (std::vector<uint32_t>{red, blue})) << "tiny " << tiny << ", above " << above;
  const double screenTop = Platform::screen().screens().front().frame.height;
  for (const auto& w : picker.window()->windows()) {
    if (w.id != blue) continue;
    EXPECT_EQ(w.frame, QRectF(blueFrame.x(), screenTop - blueFrame.bottom() - 1, 800, 500));
    EXPECT_EQ(w.label(), QStringLiteral("TrovixHelper \u2014 Trovix Blue"));
  }

  // Over the application's own window the picker lets the click through and
  // stays open.
  const QPoint ownCentre = own.mapToGlobal(own.rect().center());
  ASSERT_TRUE(xdotool({"mousemove", QString::number(ownCentre.x()), QString::number(ownCentre.y())}));
  ASSERT_TRUE(pumpUntil([&] { return OverlayWindow::isTransparentForInput(*picker.window()); }, 15000))
      << "the picker kept the clicks over the application's own window";
  ASSERT_TRUE(xdotool({"click", "1"}));
  ASSERT_TRUE(pumpUntil([&] { return own.presses == 1; }, 15000)) << "the click never reached the own window";
  EXPECT_TRUE(picker.isOpen());

  // A click on the part of the blue window that shows.
  const QPoint visible = blueFrame.topLeft() + QPoint(120, 100);
  ASSERT_FALSE(redFrame.contains(visible));
  ASSERT_TRUE(xdotool({"mousemove", QString::number(visible.x()), QString::number(visible.y())}));
  // The hover follows the pointer: the blue window is cut out of the dimming.
  ASSERT_TRUE(pumpUntil([&] { return picker.window() && picker.window()->hovered && picker.window()->hovered->id == blue; },
                        15000))
      << "the picker never hovered the blue window";
  EXPECT_FALSE(OverlayWindow::isTransparentForInput(*picker.window()));
  const QString keep = qEnvironmentVariable("TROVIX_KEEP_TAKE");
  auto screenshot = [&](const QString& name) {
    if (keep.isEmpty()) return;
    pump(300);  // the compositor's next picture
    runTool("import", {"-window", "root", keep + "/" + name});
  };
  screenshot("picker_hovering_blue.png");
  ASSERT_TRUE(xdotool({"click", "1"}));
  ASSERT_TRUE(pumpUntil([&] { return !picker.isOpen(); }, 15000)) << "the click did not pick";
  ASSERT_EQ(r.selectedWindowID(), std::optional<uint32_t>(blue));
  EXPECT_EQ(r.selectedWindowTitle(), QStringLiteral("TrovixHelper \u2014 Trovix Blue"));
  EXPECT_EQ(r.screenCaptureMode(), CaptureModeChoice::window);
  EXPECT_EQ(r.effectiveCaptureMode(), CaptureModeChoice::window);
  // The guide frames the window where X has it, and follows it.
  const auto display = r.effectiveDisplay();
  ASSERT_TRUE(display);
  EXPECT_EQ(control_->selectedWindowRegion(r), (CaptureRegion{display->id, QRectF(blueFrame)}));
  EXPECT_TRUE(control_->isTrackingWindow());

  // Away from the window, so no pointer is drawn into it.
  ASSERT_TRUE(xdotool({"mousemove", "5", "5"}));
  const QString folder = setting_.filePath("take");
  QDir().mkpath(folder);
  const QString movie = folder + "/take_video.mov";
  r.startRecording(movie);
  ASSERT_TRUE(pumpUntil([&] { return r.isRecording() || r.lastError(); })) << "the take never started";
  ASSERT_TRUE(r.isRecording()) << r.lastError().value_or("").toStdString();
  ASSERT_TRUE(pumpUntil([&] { return r.take().recordingCommonStartTime.has_value(); }));
  const int64_t start = r.take().recordingCommonStartTime->nanos();
  ASSERT_TRUE(pumpUntil([&] {
    auto last = r.lastScreenFrameTime().read();
    return last && last->nanos() - start >= 1'000'000'000;
  })) << "no screen frame reached the movie";
  screenshot("recording_picked_window.png");
  r.stopRecording();
  ASSERT_TRUE(pumpUntil([&] { return !r.isBusy() && !r.isRecording(); })) << "the take never finished";
  EXPECT_TRUE(r.statusMessage().startsWith("Saved"))
      << r.statusMessage().toStdString() << ": " << r.lastError().value_or("").toStdString();

  auto probe = toolOutput("ffprobe", {"-v", "error", "-print_format", "json", "-show_streams", movie});
  ASSERT_TRUE(probe) << "ffprobe could not read the movie";
  int width = 0, height = 0;
  for (const auto& s : QJsonDocument::fromJson(*probe).object()["streams"].toArray()) {
    const auto o = s.toObject();
    if (o["codec_type"] != "video") continue;
    width = o["width"].toInt();
    height = o["height"].toInt();
  }
  EXPECT_EQ(width, 800);
  EXPECT_EQ(height, 500);
  ASSERT_GT(width, 0);

  const RGBFrame frame = lastFrame(movie, width, height);
  ASSERT_EQ(frame.width, width) << "could not read the movie's last frame";
  if (!keep.isEmpty()) {
    QImage(reinterpret_cast<const uchar*>(frame.rgb.constData()), width, height, width * 3, QImage::Format_RGB888)
        .save(keep + "/picked_window_last_frame.png");
  }
  // Blue everywhere, the part the red window covers on screen included.
  const QRect coveredInMovie = covered.translated(-blueFrame.topLeft());
  int blues = 0, reds = 0, coveredBlues = 0;
  for (int y = 0; y < height; ++y)
    for (int x0 = 0; x0 < width; ++x0) {
      const QRgb c = frame.at(x0, y);
      blues += isBlue(c);
      reds += isRed(c);
      coveredBlues += coveredInMovie.contains(x0, y) && isBlue(c);
    }
  EXPECT_EQ(reds, 0);
  EXPECT_GE(blues, int(0.99 * width * height)) << "blue pixels: " << blues << " of " << width * height;
  EXPECT_GE(coveredBlues, int(0.99 * covered.width() * covered.height()));
}

// Two monitors on the X screen, the primary one not at the screen's corner;
// removed again at the end.
class OffsetMonitors {
 public:
  OffsetMonitors() {
    ok_ = runTool("xrandr", {"--setmonitor", "TROVIX-TALL", "960/254x1080/286+0+0", "none"}).exitCode == 0 &&
          runTool("xrandr", {"--setmonitor", "*TROVIX-SHORT", "960/254x780/206+960+300", "none"}).exitCode == 0;
  }
  ~OffsetMonitors() {
    runTool("xrandr", {"--delmonitor", "TROVIX-SHORT"});
    runTool("xrandr", {"--delmonitor", "TROVIX-TALL"});
  }
  bool ok() const { return ok_; }

 private:
  bool ok_ = false;
};

TEST_F(X11WindowPickTake, OnAPrimaryMonitorAwayFromTheScreensCornerThePickerCoversItAndFramesTheWindow) {
  if (runTool("xrandr", {"--version"}).exitCode != 0) GTEST_SKIP() << "needs xrandr";
  OffsetMonitors monitors;
  ASSERT_TRUE(monitors.ok()) << "xrandr could not add monitors";
  const QRect shortMonitor(960, 300, 960, 780);
  ASSERT_TRUE(pumpUntil([&] {
    return QGuiApplication::primaryScreen() && QGuiApplication::primaryScreen()->geometry() == shortMonitor;
  }, 15000)) << "Qt never saw the new primary monitor";
  ASSERT_TRUE(eventually([&] {
    const auto screens = Platform::screen().screens();
    return !screens.empty() && screens.front().localizedName == "TROVIX-SHORT";
  }));
  HelperWindows helper({{"Trovix Green", 0x00C000, 1100, 450, 400, 300}});
  ASSERT_TRUE(helper.ready());
  OwnWindows x;
  const QRect greenFrame = rootFrame(x.connection(), helper.id(0));
  ASSERT_TRUE(shortMonitor.contains(greenFrame)) << "the window must lie on the primary monitor";

  RecorderServices services;
  control_ = std::make_shared<CaptureAreaControl>();
  services.overlays = control_;
  services.monitoring = std::make_shared<AudioMonitoring>(log_);
  services.routing = std::make_shared<RecordingRouting>(log_);
  services.shell = std::make_shared<RecordingShell>();
  recorder_ = std::make_unique<ScreenRecorderManager>(services);
  auto& r = *recorder_;
  r.setScreenEnabled(true);
  ASSERT_TRUE(pumpUntil([&] { return r.effectiveDisplay().has_value(); })) << "the recorder listed no display";
  const uint32_t shortID = Platform::screen().screens().front().screenNumber.value_or(0);
  ASSERT_EQ(r.effectiveDisplay()->id, shortID) << "the primary monitor is the main display";

  control_->chooseCaptureMode(r, CaptureModeChoice::window);
  WindowSelectOverlay& picker = *control_->overlays().windowPicker;
  ASSERT_TRUE(picker.isOpen());
  ASSERT_TRUE(QTest::qWaitForWindowExposed(picker.window(), 30000));
  // The picker covers the primary monitor where Qt and X have it.
  EXPECT_EQ(picker.window()->geometry(), shortMonitor);
  ASSERT_TRUE(pumpUntil([&] { return picker.window() && !picker.window()->windows().empty(); }));

  const QPoint centre = greenFrame.center();
  ASSERT_TRUE(xdotool({"mousemove", QString::number(centre.x()), QString::number(centre.y())}));
  ASSERT_TRUE(pumpUntil([&] {
    return picker.window() && picker.window()->hovered && picker.window()->hovered->id == helper.id(0);
  }, 15000)) << "the window under the pointer was not the one hovered";
  // What this test is about is where things lie on the offset monitor, not
  // the click itself (the other test holds the picker to one click): on a
  // loaded machine a click that lands while the picker is still bringing its
  // pass-through in line with the pointer is clicked again, as a person would.
  bool picked = false;
  for (int attempt = 0; attempt < 3 && !picked; ++attempt) {
    ASSERT_TRUE(xdotool({"click", "1"}));
    picked = pumpUntil([&] { return !picker.isOpen(); }, 10000);
  }
  ASSERT_TRUE(picked) << "the clicks did not pick";
  EXPECT_EQ(r.selectedWindowID(), std::optional<uint32_t>(helper.id(0)));
  // The window's area on the primary monitor, and the guide framing it there.
  EXPECT_EQ(control_->selectedWindowRegion(r),
            (CaptureRegion{shortID, QRectF(greenFrame.translated(-shortMonitor.topLeft()))}));
  GuideView* guide = control_->overlays().regionGuide->view();
  ASSERT_TRUE(guide);
  EXPECT_EQ(guide->geometry(), shortMonitor);
  if (const QString keep = qEnvironmentVariable("TROVIX_KEEP_TAKE"); !keep.isEmpty()) {
    pump(300);
    runTool("import", {"-window", "root", keep + "/offset_monitor_guide.png"});
  }
}

}  // namespace
}  // namespace trovix::testing
