#include "ScreenRecorder/app/QuitGuard.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

#include "Platform/system/Defaults.h"
#include "ScreenRecorder/core/manager/ScreenRecorderManager.h"

namespace trovix {

namespace {
int signalPipe[2] = {-1, -1};

void onSignal(int) {
  const char c = 1;
  // Only async-signal-safe work here: one byte into the pipe.
  [[maybe_unused]] const auto n = ::write(signalPipe[1], &c, 1);
}

QCoro::Task<> stopThen(ScreenRecorderManager& recorder, QPointer<QuitGuard> guard, std::function<void()> next) {
  co_await recorder.stopRecording();
  if (guard) next();
}
}  // namespace

QuitGuard::QuitGuard(QObject* parent) : QObject(parent) {
  quit_ = [] { QCoreApplication::quit(); };
}

QuitGuard::~QuitGuard() = default;

void QuitGuard::setRecorder(ScreenRecorderManager* recorder) { recorder_ = recorder; }

void QuitGuard::watchTerminationSignals() {
  if (signalPipe[0] >= 0) return;
  if (::socketpair(AF_UNIX, SOCK_STREAM, 0, signalPipe) != 0) return;
  auto* notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, this);
  connect(notifier, &QSocketNotifier::activated, this, [this] {
    char c;
    [[maybe_unused]] const auto n = ::read(signalPipe[0], &c, 1);
    requestQuit();
  });
  struct sigaction sa {};
  sa.sa_handler = onSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGINT, &sa, nullptr);
}

void QuitGuard::requestQuit() {
  if (finishing_ || quitted_) return;
  if (recorder_ && (recorder_->isRecording() || recorder_->isBusy())) {
    finishing_ = true;
    emit finishingStarted();
  }
  proceed();
}

void QuitGuard::proceed() {
  if (!recorder_) {
    terminate();
    return;
  }
  ScreenRecorderManager& r = *recorder_;
  if (r.isBusy()) {
    // A start or stop is running: look again when it is done.
    auto* once = new QObject(this);
    connect(&r, &ScreenRecorderManager::isBusyChanged, once, [this, once] {
      if (recorder_ && recorder_->isBusy()) return;
      once->deleteLater();
      proceed();
    });
    return;
  }
  if (r.isRecording()) {
    QPointer<QuitGuard> self(this);
    stopThen(r, self, [this] { proceed(); });
    return;
  }
  terminate();
}

void QuitGuard::terminate() {
  if (quitted_) return;
  quitted_ = true;
  if (recorder_) recorder_->services().routing->stopSystemAudioRelay(*recorder_);
  Defaults::standard().set(QStringLiteral("trovixWasRunning"), false);
  if (quit_) quit_();
}

}  // namespace trovix
