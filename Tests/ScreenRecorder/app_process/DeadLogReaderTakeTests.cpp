// The application on the real services (an X server of the test's own, the
// sound server scripts/test starts) with its standard error on a pipe whose
// reader goes away in the middle of a take, as with `trovix 2>&1 | tee log`
// when tee ends or the terminal closes. The take is made through the window
// as a user makes it; the files it leaves are read back.
#include <gtest/gtest.h>

#include <QDirIterator>
#include <QFileInfo>
#include <QImage>
#include <QRegularExpression>
#include <QStandardPaths>
#include <csignal>
#include <cstdlib>
#include <optional>

#include "ScreenRecorder/app_process/AppHome.h"
#include "ScreenRecorder/core/capture/MovieReadBack.h"
#include "ScreenRecorder/core/take/WavReadBack.h"
#include "pulse/PulseTestSupport.h"
#include "support/ChildProcess.h"
#include "support/OwnDisplay.h"

namespace trovix::testing {
namespace {

// The main window on the test's display, seen and clicked as a user does:
// found by its title with xdotool, its picture taken with ImageMagick's
// import, clicks placed by xdotool relative to the window.
class MainWindowOnDisplay {
 public:
  explicit MainWindowOnDisplay(QString display) : display_(std::move(display)) {}

  bool find() {
    id_ = QString::fromUtf8(tool({QStringLiteral("xdotool"), QStringLiteral("search"), QStringLiteral("--name"),
                                  QStringLiteral("^TROVIX Recorder$")})
                                .split('\n')
                                .value(0));
    return !id_.isEmpty();
  }
  QImage picture() const {
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("window.png"));
    tool({QStringLiteral("import"), QStringLiteral("-window"), id_, file});
    return QImage(file).convertToFormat(QImage::Format_RGB32);
  }
  void click(QPoint at) const {
    tool({QStringLiteral("xdotool"), QStringLiteral("mousemove"), QStringLiteral("--window"), id_,
          QString::number(at.x()), QString::number(at.y()), QStringLiteral("click"), QStringLiteral("1")});
  }

 private:
  QByteArray tool(const QStringList& words) const {
    const auto out = toolOutput(QStringLiteral("env"), QStringList{QStringLiteral("DISPLAY=") + display_} + words, 60000);
    return out ? out->trimmed() : QByteArray();
  }

  QString display_;
  QString id_;
};

int difference(QRgb a, QRgb b) {
  return std::abs(qRed(a) - qRed(b)) + std::abs(qGreen(a) - qGreen(b)) + std::abs(qBlue(a) - qBlue(b));
}

// The centre of the lowest run of rows, `minRows` to `maxRows` long, for which
// `matches` holds; nothing when there is none.
std::optional<int> lowestRun(const QImage& image, int minRows, int maxRows, const std::function<bool(int)>& matches) {
  std::optional<int> found;
  int runStart = -1;
  for (int y = 0; y <= image.height(); ++y) {
    const bool in = y < image.height() && matches(y);
    if (in && runStart < 0) runStart = y;
    if (!in && runStart >= 0) {
      const int rows = y - runStart;
      if (rows >= minRows && rows <= maxRows) found = (runStart + y - 1) / 2;
      runStart = -1;
    }
  }
  return found;
}

// The window's column is 660 pixels wide with every row's check box at its
// right end (an 18-pixel square, 44 to 62 pixels from the window's right
// edge). The lowest box not ticked (its outline around the card's fill) is
// "Computer audio"'s while it is not ticked: no row below it has one.
std::optional<QPoint> lowestUntickedCheckbox(const QImage& w) {
  const int right = w.width();
  const int centre = right - 53;
  const auto row = lowestRun(w, 8, 17, [&](int y) {
    const QRgb fill = w.pixel(right - 70, y);
    if (difference(w.pixel(centre, y), fill) > 12) return false;
    auto edge = [&](int from, int to) {
      for (int x = from; x <= to; ++x)
        if (difference(w.pixel(x, y), fill) > 40) return true;
      return false;
    };
    return edge(right - 63, right - 59) && edge(right - 48, right - 44);
  });
  if (!row) return std::nullopt;
  return QPoint(centre, *row);
}

// "Start Recording": the lowest band of one blue across the column (the
// primary button's fill), at least 20 rows high.
std::optional<QPoint> startButton(const QImage& w) {
  const auto row = lowestRun(w, 20, 200, [&](int y) {
    const QRgb left = w.pixel(40, y);
    const bool blue = qBlue(left) > qRed(left) + 40 && qBlue(left) > 120;
    return blue && difference(w.pixel(w.width() / 2, y), left) < 12 && difference(w.pixel(w.width() - 40, y), left) < 12;
  });
  if (!row) return std::nullopt;
  return QPoint(w.width() / 2, *row);
}

// Every file of the take under `folder`, by name pattern.
QStringList filesUnder(const QString& folder, const QString& pattern) {
  QStringList found;
  QDirIterator it(folder, {pattern}, QDir::Files, QDirIterator::Subdirectories);
  while (it.hasNext()) found << it.next();
  return found;
}

// Puts the sound server's default output back as it was, however the test ends.
class DefaultSinkKept {
 public:
  explicit DefaultSinkKept(std::string sink) : sink_(std::move(sink)) {}
  ~DefaultSinkKept() {
    if (defaultSink() != sink_) pactl({QStringLiteral("set-default-sink"), QString::fromStdString(sink_)});
  }

 private:
  std::string sink_;
};

// The reader of the program's standard error exits while a take runs with
// computer audio routed. The program goes on logging (its screen beat says
// how it fares every second) and recording; SIGHUP (the terminal's hang-up)
// then ends it as a quit does: the movie has its index, every WAV its header,
// the default output is back where it was and the clean-exit flag is cleared.
TEST(DeadLogReaderTest, ATakeOutlivesItsLogReaderAndSighupStillFinishesIt) {
  TROVIX_REQUIRE_PULSE();
  if (!OwnDisplay::available()) GTEST_SKIP() << "needs Xvfb";
  for (const char* tool : {"ffprobe", "xdotool", "import"})
    if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty()) GTEST_SKIP() << "needs " << tool;
  const auto original = defaultSink();
  ASSERT_TRUE(original);
  DefaultSinkKept kept(*original);
  // The output listened on: a sink other than Trovix Audio, where a take that
  // did not put the output back would leave it.
  const auto sinks = pactl({QStringLiteral("list"), QStringLiteral("short"), QStringLiteral("sinks")});
  ASSERT_TRUE(sinks);
  std::string listening;
  for (const QString& line : QString::fromStdString(*sinks).split('\n')) {
    const QString name = line.section('\t', 1, 1);
    if (!name.isEmpty() && name != QStringLiteral("TrovixAudioDevice")) listening = name.toStdString();
  }
  ASSERT_FALSE(listening.empty()) << *sinks;
  ASSERT_TRUE(pactl({QStringLiteral("set-default-sink"), QString::fromStdString(listening)}));
  const auto before = defaultSink();
  ASSERT_EQ(before, listening);

  OwnDisplay display;
  // Tall enough that the window, grown by the computer-audio rows, stays
  // clear of the capture-area bar at the foot of the screen.
  ASSERT_TRUE(display.start(QSize(1920, 1440), true));
  AppHome home;
  ASSERT_TRUE(home.valid());
  ChildProcess app;
  ASSERT_TRUE(app.start(QStringLiteral("env"),
                        home.command(display.name(), QStringLiteral("env"),
                                     {QStringLiteral("TROVIX_STARTUP_PROBE=1"), QStringLiteral(TROVIX_APP)},
                                     QStringLiteral("linux")),
                        ChildProcess::Output::Capture));
  ASSERT_TRUE(waitWhileRunning(app, [&] { return app.err.contains("trovix: window painted") || app.finished(); },
                               180000));
  ASSERT_FALSE(app.finished()) << app.err.toStdString();
  MainWindowOnDisplay window(display.name());
  ASSERT_TRUE(window.find());

  // Tick "Computer audio": the default output moves to Trovix Audio.
  std::optional<QPoint> box;
  ASSERT_TRUE(waitWhileRunning(app, [&] { return (box = lowestUntickedCheckbox(window.picture())).has_value(); },
                               60000))
      << "no check box found in the window";
  window.click(*box);
  ASSERT_TRUE(waitWhileRunning(app, [&] { return defaultSink() == "TrovixAudioDevice" || app.finished(); }, 60000))
      << "ticking Computer audio (the check box at " << box->x() << ", " << box->y()
      << ") did not route it\n" << app.err.toStdString();

  // Start the take, and wait for a second and more of computer audio in its
  // file and for screen frames written.
  std::optional<QPoint> start;
  ASSERT_TRUE(waitWhileRunning(app, [&] { return (start = startButton(window.picture())).has_value(); }, 60000))
      << "no Start Recording button found";
  window.click(*start);
  const QString takes = home.path(QStringLiteral("Videos"));
  const QRegularExpression framesWritten(QStringLiteral(R"(\[screen-beat\][^\n]*: \d+ arrived, [1-9]\d* written)"));
  auto wavBytes = [&] {
    const QStringList wavs = filesUnder(takes, QStringLiteral("*.wav"));
    return wavs.isEmpty() ? qint64(0) : QFileInfo(wavs.first()).size();
  };
  constexpr qint64 kSecond = 48000 * 2 * 3;  // stereo, 24-bit
  ASSERT_TRUE(waitWhileRunning(
      app,
      [&] {
        return app.finished() ||
               (wavBytes() > kSecond && framesWritten.match(QString::fromUtf8(app.err)).hasMatch());
      },
      120000))
      << "no take under way after Start Recording (clicked at " << start->x() << ", " << start->y() << ")\n"
      << app.err.toStdString();
  ASSERT_FALSE(app.finished()) << app.err.toStdString();

  // The reader goes. The program logs on (once a second at least) while the
  // take grows by three seconds more.
  app.closeErr();
  const qint64 atClose = wavBytes();
  waitWhileRunning(app, [&] { return app.finished() || wavBytes() > atClose + 3 * kSecond; }, 120000);
  ASSERT_FALSE(app.finished()) << "the program ended when its log reader went: "
                               << (app.endingSignal() ? "signal " + std::to_string(app.endingSignal())
                                                      : "exit " + std::to_string(app.exitCode()));
  ASSERT_GT(wavBytes(), atClose + 3 * kSecond) << "the take stopped growing";

  ::kill(app.pid(), SIGHUP);
  ASSERT_TRUE(app.waitForFinished(180000)) << "the take's end took too long";
  EXPECT_EQ(app.endingSignal(), 0);
  EXPECT_EQ(app.exitCode(), 0);

  EXPECT_EQ(defaultSink(), before) << "the default output is put back";
  EXPECT_EQ(home.settings().value("trovixWasRunning"), QJsonValue(false));
  const QStringList movies = filesUnder(takes, QStringLiteral("*.mov"));
  ASSERT_EQ(movies.size(), 1) << movies.join(", ").toStdString();
  const auto movie = captest::readVideoStream(movies.first());
  ASSERT_TRUE(movie.ok) << "the movie is playable\n" << runTool(QStringLiteral("ffprobe"), {movies.first()}).err.toStdString();
  EXPECT_GE(movie.pts.size(), 1u);
  const QStringList wavs = filesUnder(takes, QStringLiteral("*.wav"));
  ASSERT_FALSE(wavs.isEmpty());
  for (const QString& wav : wavs) {
    const WavReadBack read = readWav(wav);
    EXPECT_TRUE(read.headerCoversFile()) << wav.toStdString() << ": RIFF size " << read.riffSize << ", data to "
                                         << read.dataEnd << ", file " << read.fileSize;
    EXPECT_GT(read.frames(), size_t(48000 * 4)) << wav.toStdString();
  }
}

}  // namespace
}  // namespace trovix::testing
