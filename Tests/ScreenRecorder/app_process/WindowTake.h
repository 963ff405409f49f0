// A take made through the application's main window as a user makes it, on
// the real services (an X server of the test's own, the sound server
// scripts/test starts): the window found and clicked with xdotool, its picture
// taken with ImageMagick's import, computer audio routed, and the files the
// take leaves read back.
#pragma once
#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QImage>
#include <QJsonValue>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <csignal>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>

#include "ScreenRecorder/app_process/AppHome.h"
#include "ScreenRecorder/core/capture/MovieReadBack.h"
#include "ScreenRecorder/core/take/WavReadBack.h"
#include "pulse/PulseTestSupport.h"
#include "support/ChildProcess.h"
#include "support/OwnDisplay.h"

namespace trovix::testing {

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

inline int difference(QRgb a, QRgb b) {
  return std::abs(qRed(a) - qRed(b)) + std::abs(qGreen(a) - qGreen(b)) + std::abs(qBlue(a) - qBlue(b));
}

// The centre of the lowest run of rows, `minRows` to `maxRows` long, for which
// `matches` holds; nothing when there is none.
inline std::optional<int> lowestRun(const QImage& image, int minRows, int maxRows, const std::function<bool(int)>& matches) {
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
inline std::optional<QPoint> lowestUntickedCheckbox(const QImage& w) {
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

// The footer button: the lowest band of one colour across the column, at
// least 20 rows high, whose colour `fill` accepts.
inline std::optional<QPoint> footerButton(const QImage& w, const std::function<bool(QRgb)>& fill) {
  const auto row = lowestRun(w, 20, 200, [&](int y) {
    const QRgb left = w.pixel(40, y);
    return fill(left) && difference(w.pixel(w.width() / 2, y), left) < 12 &&
           difference(w.pixel(w.width() - 40, y), left) < 12;
  });
  if (!row) return std::nullopt;
  return QPoint(w.width() / 2, *row);
}

// "Start Recording": the primary button's blue.
inline std::optional<QPoint> startButton(const QImage& w) {
  return footerButton(w, [](QRgb c) { return qBlue(c) > qRed(c) + 40 && qBlue(c) > 120; });
}

// "Stop Recording": the destructive button's red, shown once the take runs.
inline std::optional<QPoint> stopButton(const QImage& w) {
  return footerButton(w, [](QRgb c) { return qRed(c) > qBlue(c) + 40 && qRed(c) > 120; });
}

// Every file of the take under `folder`, by name pattern.
inline QStringList filesUnder(const QString& folder, const QString& pattern) {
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

// Whether the computer-audio relay runs on the sound server: both its I/O
// procs are there, each with a playback stream of its own (the companion's
// plays silence into it); the second starts last, right before the routing
// counts as held.
inline bool relayPlaying() {
  const auto inputs = pactl({QStringLiteral("list"), QStringLiteral("sink-inputs")});
  if (!inputs) return false;
  int streams = 0;
  for (size_t at = inputs->find("Trovix relay output"); at != std::string::npos;
       at = inputs->find("Trovix relay output", at + 1))
    ++streams;
  return streams >= 2;
}

// What a take through the window needs besides the sound server; empty when
// everything is there.
inline std::string missingForWindowTake() {
  if (!OwnDisplay::available()) return "needs Xvfb";
  for (const char* tool : {"ffprobe", "xdotool", "import"})
    if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty()) return std::string("needs ") + tool;
  return {};
}

// Makes a sink other than Trovix Audio the default output, where a take that
// did not put the output back would leave it; `listening` gets its name.
inline void listenOnAnotherSink(std::string& listening) {
  const auto sinks = pactl({QStringLiteral("list"), QStringLiteral("short"), QStringLiteral("sinks")});
  ASSERT_TRUE(sinks);
  for (const QString& line : QString::fromStdString(*sinks).split('\n')) {
    const QString name = line.section('\t', 1, 1);
    if (!name.isEmpty() && name != QStringLiteral("TrovixAudioDevice")) listening = name.toStdString();
  }
  ASSERT_FALSE(listening.empty()) << *sinks;
  ASSERT_TRUE(pactl({QStringLiteral("set-default-sink"), QString::fromStdString(listening)}));
  ASSERT_EQ(defaultSink(), listening);
}

// What a take through the window stands on: the sound server's default output
// kept and another sink listened on, a display of the test's own (tall enough
// that the window, grown by the computer-audio rows, stays clear of the
// capture-area bar at the foot of the screen) and a home of its own.
struct WindowTakeStage {
  std::optional<DefaultSinkKept> kept;
  std::string listening;
  OwnDisplay display;
  AppHome home;

  // Fails the test when a part cannot be had.
  void prepare() {
    const auto original = defaultSink();
    ASSERT_TRUE(original);
    kept.emplace(*original);
    ASSERT_NO_FATAL_FAILURE(listenOnAnotherSink(listening));
    ASSERT_TRUE(display.start(QSize(1920, 1440), true));
    ASSERT_TRUE(home.valid());
  }
};

// A second of a take's computer audio: stereo, 24-bit.
constexpr qint64 kWavSecond = 48000 * 2 * 3;

// The size of the take's first WAV under `takes`, 0 before there is one.
inline qint64 wavBytes(const QString& takes) {
  const QStringList wavs = filesUnder(takes, QStringLiteral("*.wav"));
  return wavs.isEmpty() ? qint64(0) : QFileInfo(wavs.first()).size();
}

// Waits for the main window, ticks "Computer audio" (the default output
// moves to Trovix Audio) and clicks Start Recording; returns once the window
// shows Stop Recording, the take's first WAV has grown by more than a
// second since, and `underWay` holds.
inline void startTakeWithComputerAudio(ChildProcess& app, MainWindowOnDisplay& window, const QString& takes,
                                       const std::function<bool()>& underWay) {
  ASSERT_TRUE(waitWhileRunning(app, [&] { return window.find() || app.finished(); }, 180000)) << "no window";
  ASSERT_FALSE(app.finished()) << app.err.toStdString();
  std::optional<QPoint> box;
  ASSERT_TRUE(waitWhileRunning(app, [&] { return (box = lowestUntickedCheckbox(window.picture())).has_value(); },
                               60000))
      << "no check box found in the window";
  window.click(*box);
  ASSERT_TRUE(waitWhileRunning(app, [&] { return defaultSink() == "TrovixAudioDevice" || app.finished(); }, 60000))
      << "ticking Computer audio (the check box at " << box->x() << ", " << box->y() << ") did not route it\n"
      << app.err.toStdString();

  // The default output moves before the routing is held, which comes with
  // the relay's start; only then does the window show the listening
  // device's rows, which push Start Recording down. The button is clicked
  // where the settled window shows it: the relay playing, and the button
  // found at the same place in two pictures in a row of a window of the same
  // size.
  ASSERT_TRUE(waitWhileRunning(app, [&] { return relayPlaying() || app.finished(); }, 60000))
      << "the relay did not start after the default output moved\n"
      << app.err.toStdString();
  std::optional<QPoint> start;
  std::optional<QPoint> seen;
  QSize seenSize;
  ASSERT_TRUE(waitWhileRunning(
      app,
      [&] {
        const QImage picture = window.picture();
        const auto found = startButton(picture);
        const bool settled = found && seen == found && picture.size() == seenSize;
        seen = found;
        seenSize = picture.size();
        if (settled) start = found;
        return settled;
      },
      60000))
      << "no Start Recording button found at one place in two pictures in a row";
  window.click(*start);
  // Under way as the window says it (Stop Recording shown: the screen's
  // capture has started), and a second more of it in the computer audio's
  // file, so that the take has its first pictures before it is ended.
  qint64 bytesWhenShown = -1;
  const bool going = waitWhileRunning(
      app,
      [&] {
        if (app.finished()) return true;
        if (bytesWhenShown < 0 && stopButton(window.picture())) bytesWhenShown = wavBytes(takes);
        return bytesWhenShown >= 0 && wavBytes(takes) > bytesWhenShown + kWavSecond && underWay();
      },
      120000);
  if (!going) {
    // What the window and the take's folder show, for the failure's reader.
    const QString shot = QDir::temp().filePath(QStringLiteral("trovix-no-take-%1.png").arg(::getpid()));
    window.picture().save(shot);
    QString files;
    for (const QString& f : filesUnder(takes, QStringLiteral("*")))
      files += QStringLiteral("  %1: %2 bytes\n").arg(f).arg(QFileInfo(f).size());
    ADD_FAILURE() << "no take under way after Start Recording (clicked at " << start->x() << ", " << start->y()
                  << (bytesWhenShown < 0 ? "; Stop Recording never shown" : "; Stop Recording shown")
                  << "); the window is in " << shot.toStdString() << "; the take's files:\n"
                  << files.toStdString() << app.err.toStdString();
    return;
  }
  ASSERT_FALSE(app.finished()) << app.err.toStdString();
}

// The take under `takes` is whole: one playable movie with at least one
// frame, and WAVs whose headers cover their files, each longer than
// `minSeconds`.
inline void expectTakeSaved(const QString& takes, int minSeconds) {
  const QStringList movies = filesUnder(takes, QStringLiteral("*.mov"));
  ASSERT_EQ(movies.size(), 1) << movies.join(", ").toStdString();
  const auto movie = captest::readVideoStream(movies.first());
  ASSERT_TRUE(movie.ok) << "the movie is playable\n"
                        << runTool(QStringLiteral("ffprobe"), {movies.first()}).err.toStdString();
  EXPECT_GE(movie.pts.size(), 1u);
  const QStringList wavs = filesUnder(takes, QStringLiteral("*.wav"));
  ASSERT_FALSE(wavs.isEmpty());
  for (const QString& wav : wavs) {
    const WavReadBack read = readWav(wav);
    EXPECT_TRUE(read.headerCoversFile()) << wav.toStdString() << ": RIFF size " << read.riffSize << ", data to "
                                         << read.dataEnd << ", file " << read.fileSize;
    EXPECT_GT(read.frames(), size_t(48000 * minSeconds)) << wav.toStdString();
  }
}

// Ends the running program with `signal` as a user's session would, and
// checks that it finished the take first: a clean exit, the default output
// put back on `stage.listening`, the clean-exit flag cleared and the take's
// files whole (at least `minSeconds` long).
inline void endTakeWithSignal(ChildProcess& app, int signal, WindowTakeStage& stage, const QString& takes,
                              int minSeconds) {
  ::kill(app.pid(), signal);
  ASSERT_TRUE(app.waitForFinished(180000)) << "the take's end took too long";
  EXPECT_EQ(app.endingSignal(), 0);
  EXPECT_EQ(app.exitCode(), 0);

  EXPECT_EQ(defaultSink(), stage.listening) << "the default output is put back";
  EXPECT_EQ(stage.home.settings().value("trovixWasRunning"), QJsonValue(false));
  expectTakeSaved(takes, minSeconds);
}

}  // namespace trovix::testing
