#pragma once
#include <QObject>
#include <QString>
#include <chrono>

class QLocalServer;

namespace trovix {

// One running copy per user. The first launch holds a lock on a file in the
// user's runtime folder for its whole run (the system drops it when the
// process ends, however it ends) and listens on a local socket beside it. A
// later launch finds the lock held, asks the running copy over the socket to
// bring its window forward, and ends: it must not touch the output device,
// the settings or anything else the running copy owns.
class SingleInstance : public QObject {
  Q_OBJECT
 public:
  // `folder`: where the lock and the socket live; by default runtimeFolder().
  explicit SingleInstance(QString folder = {}, QObject* parent = nullptr);
  ~SingleInstance() override;

  // True when this is the only copy: it holds the lock and answers later
  // launches from now on (through the event loop). False when another copy
  // runs: it has been asked to show itself, or did not answer within `bound`.
  bool claim(std::chrono::milliseconds bound = std::chrono::seconds(10));

  // $XDG_RUNTIME_DIR, else a private folder of the user's in the temporary
  // folder.
  static QString runtimeFolder();
  QString lockPath() const;
  QString socketPath() const;

 signals:
  // A later launch asked for the main window.
  void showRequested();

 private:
  bool tryLock();
  bool askRunningCopy();
  void listen();

  QString folder_;
  int lockFd_ = -1;
  QLocalServer* server_ = nullptr;
};

}  // namespace trovix
