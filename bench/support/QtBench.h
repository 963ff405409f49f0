// Pieces the Qt benchmark programs share: running the event loop until
// something holds, and a main() for Google Benchmark programs that need a
// widget application.
#pragma once

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <functional>

namespace trovix::bench {

// Runs the application's event loop until `done` holds (checked every 5 ms)
// or `limitMs` have passed; true when `done` held.
inline bool runLoopUntil(const std::function<bool()>& done, int limitMs) {
  QEventLoop loop;
  QElapsedTimer clock;
  clock.start();
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, [&] {
    if (done() || clock.elapsed() >= limitMs) loop.quit();
  });
  poll.start(5);
  if (!done()) loop.exec();
  return done();
}

// Runs the registered benchmarks inside a widget application (offscreen
// unless QT_QPA_PLATFORM says otherwise).
inline int runWidgetBenchmarks(int argc, char** argv) {
  if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

}  // namespace trovix::bench
