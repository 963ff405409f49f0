#pragma once
#include <QObject>
#include <QPointer>
#include <functional>

namespace trovix {

class ScreenRecorderManager;

// The one way the application ends. A quit request (the menu, the window
// manager closing the window, SIGTERM, SIGINT) during a take or while a start
// or stop runs first finishes the take, so its files are complete, and then
// quits; a second request while finishing does not cut that short. On the way
// out the computer-audio relay is stopped (restoring the default output) when
// the main window was shown, and the clean-exit flag is cleared.
class QuitGuard : public QObject {
  Q_OBJECT
 public:
  explicit QuitGuard(QObject* parent = nullptr);
  ~QuitGuard() override;

  // The recorder, known once the main window has been shown (held weakly).
  void setRecorder(ScreenRecorderManager* recorder);
  // What ends the event loop; QCoreApplication::quit by default.
  void setQuit(std::function<void()> quit) { quit_ = std::move(quit); }
  // Routes SIGTERM and SIGINT to requestQuit (once per process).
  void watchTerminationSignals();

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
};

}  // namespace trovix
