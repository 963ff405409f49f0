#pragma once
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <mutex>
#include <optional>

namespace trovix {

// The user defaults database: typed values under string keys, kept as one JSON
// object in "<XDG config>/Trovix/settings.json" and written atomically on every
// change. A read asks for a type and gets nothing when the stored value has
// another type (a string where a number is expected reads as absent).
class Defaults {
 public:
  // The process-wide store (created on first use at the standard path).
  static Defaults& standard();
  // Points the standard store at another file (tests), reloading it.
  static void useFile(const QString& path);

  explicit Defaults(QString path);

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

  // Re-reads the file (another process or a test changed it).
  void reload();
  QString path() const;
  // Whether the last write reached the disk.
  bool lastWriteSucceeded() const;

 private:
  void save();  // with mutex_ held
  mutable std::mutex mutex_;
  QString path_;
  QJsonObject values_;
  bool lastWriteOk_ = true;
};

}  // namespace trovix
