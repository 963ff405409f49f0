#pragma once
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>

namespace trovix {

// The user defaults database: typed values under string keys, kept as one JSON
// object in "<XDG config>/Trovix/settings.json" and written atomically after
// every change. A read asks for a type and gets nothing when the stored value
// has another type (a string where a number is expected reads as absent).
//
// Changes take effect in memory at once; the file is written behind them by
// one process-wide writer thread (the latest state of each file, so a burst of
// changes costs one write), so a change never waits for the disk. Opening or
// reloading a file first waits for the writes still pending for it.
//
// A file that does not parse, or is larger than kMaxFileBytes, reads as empty;
// before the first write replaces it, it is kept beside it as
// "settings.json.unreadable-<UTC date and time>".
class Defaults {
 public:
  // The process-wide store (created on first use at the standard path).
  static Defaults& standard();
  // Points the standard store at another file (tests), reloading it.
  static void useFile(const QString& path);

  // Largest settings file read (and written); a larger one is unreadable.
  static constexpr qint64 kMaxFileBytes = 4 * 1024 * 1024;

  explicit Defaults(QString path);
  ~Defaults();
  Defaults(const Defaults&) = delete;
  Defaults& operator=(const Defaults&) = delete;

  bool contains(const QString& key) const;
  QJsonValue value(const QString& key) const;  // Undefined when absent

  // Integers: JSON numbers with no fractional part within the 64-bit range.
  std::optional<int64_t> integer(const QString& key) const;
  std::optional<double> number(const QString& key) const;
  std::optional<bool> boolean(const QString& key) const;
  std::optional<QString> string(const QString& key) const;
  std::optional<QJsonArray> array(const QString& key) const;
  std::optional<QJsonObject> object(const QString& key) const;
  // Arrays whose every element is a string / a number; otherwise absent.
  std::optional<QStringList> stringArray(const QString& key) const;
  std::optional<QList<double>> numberArray(const QString& key) const;
  // Objects whose every value is a string; otherwise absent.
  std::optional<QMap<QString, QString>> stringMap(const QString& key) const;

  void set(const QString& key, const QJsonValue& v);
  void set(const QString& key, int64_t v) { set(key, QJsonValue(qint64(v))); }
  void set(const QString& key, int v) { set(key, QJsonValue(v)); }
  void set(const QString& key, double v) { set(key, QJsonValue(v)); }
  void set(const QString& key, bool v) { set(key, QJsonValue(v)); }
  void set(const QString& key, const QString& v) { set(key, QJsonValue(v)); }
  void set(const QString& key, const char* v) { set(key, QJsonValue(QString::fromUtf8(v))); }
  void set(const QString& key, const QStringList& v);
  void set(const QString& key, const QMap<QString, QString>& v);
  void remove(const QString& key);

  // Removes the file and writes it no more in this run (values still change
  // in memory): once the user has removed Trovix's settings, nothing, not
  // even quitting, may bring the file back. Waits for the writes still
  // pending. False with `error` when the file could not be removed.
  bool removeFileAndStopWriting(QString* error = nullptr);

  // Re-reads the file (another process or a test changed it).
  void reload();
  QString path() const;
  // Whether the last write reached the disk (waits for the pending one).
  bool lastWriteSucceeded() const;
  // Waits until every change made so far has been written (or has failed).
  void flush() const;

  // Called on the writer thread with a sentence for the user when a write
  // fails after the previous one succeeded (so once per run of failures).
  // Cleared with an empty function; no call is running once that returns.
  void setWriteFailureHandler(std::function<void(const QString& message)> handler);
  // Called once for every unreadable file the store moved aside (it then holds
  // the defaults), with the name the file was kept under: on the writer thread
  // when the move happens, or at once here when it happened before a handler
  // was set. Cleared with an empty function, as the failure handler.
  void setResetHandler(std::function<void(const QString& keptAs)> handler);

 private:
  friend class SettingsWriter;
  void save();  // with mutex_ held: hands the current values to the writer
  // Writer thread; `keptAs` is where an unreadable file was moved, if it was.
  void writeFinished(bool ok, bool setAsideDone, const QString& message, const QString& keptAs);
  mutable std::mutex mutex_;
  QString path_;
  QJsonObject values_;
  bool lastWriteOk_ = true;
  bool unreadable_ = false;  // the file on disk must be set aside before the next write
  bool stopped_ = false;     // the file was removed: no more writes
  std::mutex handlerMutex_;
  std::function<void(const QString&)> failureHandler_;
  std::function<void(const QString&)> resetHandler_;
  std::optional<QString> untoldReset_;  // moved aside before a reset handler was set
};

}  // namespace trovix
