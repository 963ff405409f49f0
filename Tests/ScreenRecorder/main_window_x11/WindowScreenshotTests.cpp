// Screenshots of the main window taken from a real X server, at the device
// pixel ratio the run asks for (QT_SCALE_FACTOR), kept as PNG files in the
// build tree and checked against the design tokens where the layout fixes a
// colour. Without an X server every test skips.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCursor>
#include <QDir>
#include <QFileInfo>
#include <QScreen>
#include <QTest>
#include <QWindow>

#include "ScreenRecorder/core/manager/RecorderTestSupport.h"
#include "ScreenRecorder/main_window/ContentView.h"

namespace trovix::testing {
namespace {

bool onX11() { return QGuiApplication::platformName() == QLatin1String("xcb"); }

int requestedRatio() {
  bool ok = false;
  const int r = qEnvironmentVariableIntValue("TROVIX_SCREENSHOT_RATIO", &ok);
  return ok && r > 0 ? r : 1;
}

QString hex(QRgb c) { return QColor(c).name(); }

class WindowScreenshotTest : public RecorderTest {
 protected:
  void SetUp() override {
    if (!onX11()) GTEST_SKIP() << "needs an X server: set DISPLAY (scripts/test starts Xvfb)";
    RecorderTest::SetUp();
  }
  void TearDown() override {
    view_.reset();
    if (onX11()) RecorderTest::TearDown();
  }

  ContentView& makeView() {
    auto& r = makeRecorder();
    settle();
    WindowEnvironment env;
    env.openURL = [](const QUrl&) {};
    env.feedbackAsk = &feedback_;
    env.updateNotice = &update_;
    view_ = std::make_unique<ContentView>(r, env);
    view_->setOutputFolderPath(home_.path());
    view_->setSessionName(QStringLiteral("session_2026-01-02_030405"));
    view_->move(0, 0);
    view_->show();
    // The pointer stays away from the window: no hover fills.
    QCursor::setPos(view_->screen()->geometry().bottomRight() - QPoint(2, 2));
    EXPECT_TRUE(QTest::qWaitForWindowExposed(view_.get()));
    return *view_;
  }

  // What the X server shows of the window, in device pixels; written to the
  // screenshot folder as `name`.png. A window taller than the screen (ratio 2
  // on a 1080-pixel screen) is partly off screen, where the server has no
  // pixels: then it is the window's own rendering at its pixel ratio.
  QImage shoot(const QString& name) {
    settle();  // the window's refresh after the recorder's last change
    QImage image;
    const QRect onScreen = view_->screen()->geometry();
    const bool fits = onScreen.contains(view_->frameGeometry());
    // A loaded machine may not have laid out, mapped or painted the window at
    // its new size yet: wait (up to 10 s) for two pictures in a row of the
    // window's whole size that agree.
    QImage previous;
    for (int attempt = 0; attempt < 500 && image.isNull(); ++attempt) {
      QCoreApplication::processEvents();
      QTest::qWait(20);
      const QPixmap pixmap = fits ? view_->screen()->grabWindow(view_->winId()) : view_->grab();
      const QSize whole = view_->size() * view_->devicePixelRatioF();
      if (pixmap.isNull() || pixmap.size() != whole) continue;
      QImage current = pixmap.toImage().convertToFormat(QImage::Format_RGB32);
      if (current == previous) image = current;
      previous = std::move(current);
    }
    const QString dir = QStringLiteral(TROVIX_SCREENSHOT_DIR);
    QDir().mkpath(dir);
    image.save(dir + "/" + name + "@" + QString::number(requestedRatio()) + "x.png");
    return image;
  }

  // The colour at a point given in the view's logical coordinates.
  QRgb at(const QImage& image, QPointF logical) const {
    const qreal ratio = view_->devicePixelRatioF();
    return image.pixel(int(logical.x() * ratio), int(logical.y() * ratio)) & 0xffffff;
  }
  QRectF inView(QWidget* w) const { return QRectF(w->mapTo(view_.get(), QPoint(0, 0)), QSizeF(w->size())); }
  QWidget* cardOf(QWidget* w) const {
    while (w && !qobject_cast<SectionCard*>(w)) w = w->parentWidget();
    return w;
  }

  // Checks every colour the layout fixes at a point that no text or hover covers.
  void expectTokens(const QImage& image, bool recording) {
    ASSERT_FALSE(image.isNull());
    const qreal ratio = view_->devicePixelRatioF();
    EXPECT_EQ(ratio, requestedRatio());
    EXPECT_EQ(view_->width(), 660);
    EXPECT_EQ(image.width(), 660 * requestedRatio());
    // The bottom-left corner is past the glow's reach and under its mask: plain bg.
    EXPECT_EQ(hex(at(image, {1, view_->height() - 1.0})), DesignColor::bg().name());
    // The white cards, inside their top padding.
    for (QWidget* part : {static_cast<QWidget*>(view_->folderText()), static_cast<QWidget*>(view_->tracksTag())}) {
      QWidget* card = cardOf(part);
      ASSERT_NE(card, nullptr);
      const QRectF r = inView(card);
      EXPECT_EQ(hex(at(image, {r.center().x(), r.top() + 4})), DesignColor::sectionFill().name());
    }
    // The record button's fill, left of its title: accent idle, red recording.
    const QRectF button = inView(view_->recordButton());
    EXPECT_EQ(button.width(), 604);
    EXPECT_EQ(hex(at(image, {button.left() + 6, button.center().y()})),
              (recording ? DesignColor::meterRed() : DesignColor::accent()).name());
    // Column margins: 28 points left, 660 wide, the column 604.
    EXPECT_EQ(button.left(), 28);
  }

  FeedbackAsk feedback_;
  UpdateNotice update_;
  std::unique_ptr<ContentView> view_;
};

TEST_F(WindowScreenshotTest, Idle) {
  makeView();
  const QImage image = shoot(QStringLiteral("main-idle"));
  expectTokens(image, false);
  EXPECT_TRUE(view_->visibleNotices().isEmpty());
}

TEST_F(WindowScreenshotTest, RecordingWithAWarning) {
  auto& v = makeView();
  auto& r = v.recorder();
  r.setIsRecording(true);
  r.setRecordingStartDate(QDateTime::currentDateTimeUtc());
  r.setStatusMessage(QStringLiteral("Recording"));
  r.setLastError(QStringLiteral("The microphone stopped sending sound for 2 seconds. The take goes on."));
  const QImage image = shoot(QStringLiteral("main-recording-warning"));
  expectTokens(image, true);
  EXPECT_EQ(v.visibleNotices(), QStringList{"lastError"});
  // The warning's text is drawn in the error colour.
  EXPECT_EQ(v.lastErrorText()->colour(), DesignColor::meterRed());
  r.setIsRecording(false);
}

}  // namespace
}  // namespace trovix::testing

// A real X server when DISPLAY names one that is listening, else offscreen
// (and the tests skip).
int main(int argc, char** argv) {
  const QByteArray display = qgetenv("DISPLAY");
  bool x11 = false;
  if (display.startsWith(':')) {
    const QByteArray number = display.mid(1).split('.').front();
    x11 = QFileInfo::exists(QStringLiteral("/tmp/.X11-unix/X") + QString::fromLatin1(number));
  }
  qputenv("QT_QPA_PLATFORM", x11 ? "xcb" : "offscreen");
  // The run's device pixel ratio (TROVIX_SCREENSHOT_RATIO, 1 by default).
  qputenv("QT_SCALE_FACTOR", QByteArray::number(trovix::testing::requestedRatio()));
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
