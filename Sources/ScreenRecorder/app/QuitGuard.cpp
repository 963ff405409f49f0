#include "ScreenRecorder/app/QuitGuard.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QSocketNotifier>
#include <QThread>
#include <QWidget>
#include <csignal>
#include <thread>
#include <sys/socket.h>
#include <unistd.h>

#include "Platform/system/Defaults.h"
#include "Platform/system/Log.h"
#include "ScreenRecorder/app/ToolkitMessages.h"
#include "ScreenRecorder/core/manager/ScreenRecorderManager.h"

namespace trovix {

namespace {
int signalPipe[2] = {-1, -1};

void onSignal(int) {
  const char c = 1;
  // Only async-signal-safe work here: one byte into the pipe.
  [[maybe_unused]] const auto n = ::write(signalPipe[1], &c, 1);
}

// The toolkit's last words before it exits on a broken X connection (both
// its own event path and the Xlib one say this).
constexpr QLatin1StringView kDisplayLost("The X11 connection broke");
// How long the shut-down may take once the display is gone.
constexpr std::chrono::seconds kDisplayLossBound(60);

QuitGuard* displayGuard = nullptr;  // plain: messages may come during exit
QtMessageHandler previousMessageHandler = nullptr;
bool displayWatched = false;

void onToolkitMessage(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  if (previousMessageHandler) {
    previousMessageHandler(type, context, message);
  } else {
    ToolkitMessages::write(type, context, message);
  }
  if (type != QtWarningMsg || !message.startsWith(kDisplayLost)) return;
  QCoreApplication* app = QCoreApplication::instance();
  if (!app || QThread::currentThread() != app->thread() || !displayGuard) return;
  Log("app").notice("the X server went away: finishing before the toolkit exits");
  if (!displayGuard->finishBeforeExit(kDisplayLossBound)) Log("app").error("the shut-down did not finish in time");
}

QCoro::Task<> stopThen(ScreenRecorderManager& recorder, QPointer<QuitGuard> guard, std::function<void()> next) {
  co_await recorder.stopRecording();
  if (guard) next();
}
}  // namespace

QuitGuard::QuitGuard(QObject* parent) : QObject(parent) {
  quit_ = [] { QCoreApplication::quit(); };
}

QuitGuard::~QuitGuard() {
  if (displayGuard == this) displayGuard = nullptr;
}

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
  for (int signal : {SIGTERM, SIGINT, SIGHUP, SIGQUIT}) sigaction(signal, &sa, nullptr);
}

void QuitGuard::watchDisplayLoss() {
  displayGuard = this;
  if (displayWatched) return;
  displayWatched = true;
  previousMessageHandler = qInstallMessageHandler(onToolkitMessage);
}

bool QuitGuard::finishBeforeExit(std::chrono::milliseconds bound) {
  if (quitted_ || finishingBeforeExit_) return quitted_;
  finishingBeforeExit_ = true;
  // The event loop will not turn again: whatever ends it now is moot, and
  // nothing can be shown any more.
  quit_ = nullptr;
  for (QWidget* w : QApplication::topLevelWidgets()) w->setUpdatesEnabled(false);
  requestQuit();
  // The take's stop and its writers hand their steps back through posted
  // deliveries (never the toolkit's timers or its display connection), so
  // delivering those is enough to carry the quit through.
  QElapsedTimer clock;
  clock.start();
  while (!quitted_ && clock.elapsed() < bound.count()) {
    QCoreApplication::sendPostedEvents();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return quitted_;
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
  Defaults& defaults = Defaults::standard();
  defaults.set(QStringLiteral("trovixWasRunning"), false);
  // The store is written behind and never torn down: what the quit changed
  // (the flag, the output put back) reaches the disk before the process ends.
  defaults.flush();
  if (quit_) quit_();
}

}  // namespace trovix
