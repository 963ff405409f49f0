#pragma once
#include <QObject>
#include <QPointer>
#include <memory>

namespace trovix {

class AcknowledgementsView;
class FeedUpdater;
class MainWindow;
class QuitGuard;
class ScreenRecorderManager;
class UpdateNotice;

// The application's services around the main window: the crash handler, the
// update checker behind the notice, and the About, Acknowledgements and
// Remove commands.
class AppServices : public QObject {
  Q_OBJECT
 public:
  AppServices(ScreenRecorderManager& recorder, QuitGuard& quit, UpdateNotice& notice, QObject* parent = nullptr);
  ~AppServices() override;

  // Writes a crash report into the recorder's crash-report folder when the
  // program dies of a fatal signal.
  static void installCrashHandler();

  // Fills the window's commands.
  void attach(MainWindow& window);
  void showAcknowledgements();
  void removeTrovix(QWidget* parent);

 private:
  ScreenRecorderManager& recorder_;
  QuitGuard& quit_;
  std::unique_ptr<FeedUpdater> updater_;
  QPointer<AcknowledgementsView> acknowledgements_;
};

}  // namespace trovix
