#pragma once
#include <QObject>
#include <QPointer>
#include <chrono>
#include <functional>

namespace trovix {

class ScreenRecorderManager;

// The one way the application ends. A quit request (the menu, the window
// manager closing the window, SIGTERM, SIGINT, SIGHUP, SIGQUIT) during a take
// or while a start or stop runs first finishes the take, so its files are
// complete, and then quits; a second request while finishing does not cut that
// short. On the way out the computer-audio relay is stopped (restoring the
// default output) when the main window was shown, and the clean-exit flag is
// cleared.
//
// A lost X server ends the process from inside the toolkit, which gives no
// way back to the event loop: the same shut-down then runs at once, before the
// toolkit exits (see finishBeforeExit).
class QuitGuard : public QObject {
  Q_OBJECT
 public:
  explicit QuitGuard(QObject* parent = nullptr);
  ~QuitGuard() override;

  // The recorder, known once the main window has been shown (held weakly).
  void setRecorder(ScreenRecorderManager* recorder);
  // What ends the event loop; QCoreApplication::quit by default.
  void setQuit(std::function<void()> quit) { quit_ = std::move(quit); }
  // Routes SIGTERM, SIGINT, SIGHUP (a closed terminal, an ending session) and
  // SIGQUIT to requestQuit (once per process).
  void watchTerminationSignals();
  // Runs finishBeforeExit when the toolkit reports that the connection to the
  // X server broke, just before it exits the process. Once per process; the
  // guard must outlive the event loop.
  void watchDisplayLoss();

  // The quit path without the event loop's own turn: a quit request, then
  // deliveries to the main thread's objects until the take is finished, the
  // relay stopped and the flag cleared, for at most `bound`. Main thread. The
  // toolkit's exit follows; windows are no longer drawn.
  bool finishBeforeExit(std::chrono::milliseconds bound);

  bool isFinishing() const { return finishing_; }
  bool hasQuit() const { return quitted_; }

 public slots:
  void requestQuit();

 signals:
  void finishingStarted();

 private:
  void proceed();
  void terminate();

  QPointer<ScreenRecorderManager> recorder_;
  std::function<void()> quit_;
  bool finishing_ = false;
  bool quitted_ = false;
  bool finishingBeforeExit_ = false;
};

}  // namespace trovix
