#pragma once
#include <QObject>
#include <QString>
#include <chrono>
#include <optional>
#include <sys/types.h>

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
  // When that folder is refused there is no lock: claim() lets this copy run
  // and refusal() says why no other copy can be kept out.
  explicit SingleInstance(QString folder = {}, QObject* parent = nullptr);
  struct Folder;
  explicit SingleInstance(Folder folder, QObject* parent = nullptr);
  ~SingleInstance() override;

  // True when this is the only copy: it holds the lock and answers later
  // launches from now on (through the event loop). False when another copy
  // runs: it has been asked to show itself, or did not answer within `bound`.
  // Without a folder (refused), true at once.
  bool claim(std::chrono::milliseconds bound = std::chrono::seconds(10));

  // Where the lock and the socket live: $XDG_RUNTIME_DIR when it names a
  // folder, else "trovix-<uid>" in `temporary` (by default the system's
  // temporary folder), made private to this user by privateFolder().
  struct Folder {
    QString path;     // empty when refused
    QString refusal;  // the sentence for the user when refused
  };
  static Folder runtimeFolder(const QString& temporary = {});
  // Makes `path` a folder that only `owner` can use, or says why it is not
  // used. Another local user can make it first in a shared temporary folder,
  // so it is trusted only when it is a real folder (not a link to one) owned
  // by `owner`; its mode is narrowed to 0700 when it is open to others.
  // Nothing when it can be used, else the sentence for the user.
  static std::optional<QString> privateFolder(const QString& path, uid_t owner);

  // Why this copy can keep no other copy out: its folder was refused (empty
  // when it has a folder).
  const QString& refusal() const { return refusal_; }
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
  QString refusal_;
  int lockFd_ = -1;
  QLocalServer* server_ = nullptr;
};

}  // namespace trovix
