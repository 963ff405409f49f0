#include "Platform/system/Defaults.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QSaveFile>
#include <QStandardPaths>
#include <QVariant>
#include <cmath>

#include "Platform/system/Log.h"

namespace trovix {
namespace {

const Log& log() {
  static const Log l("Settings");
  return l;
}

QString standardPath() {
  return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + "/Trovix/settings.json";
}

QJsonObject readObject(const QString& path) {
  QFile f(path);
  if (!f.exists()) return {};
  if (!f.open(QIODevice::ReadOnly)) {
    log().error("cannot read %s: %s", qPrintable(path), qPrintable(f.errorString()));
    return {};
  }
  QJsonParseError err{};
  const QJsonDocument doc = QJsonDocument::fromJson(f.readAll(), &err);
  if (err.error != QJsonParseError::NoError || !doc.isObject()) {
    log().error("ignoring unreadable settings file %s: %s", qPrintable(path), qPrintable(err.errorString()));
    return {};
  }
  return doc.object();
}

std::mutex& standardMutex() {
  static std::mutex m;
  return m;
}

}  // namespace

Defaults& Defaults::standard() {
  std::lock_guard lock(standardMutex());
  static Defaults* d = new Defaults(standardPath());  // never destroyed: usable during exit
  return *d;
}

void Defaults::useFile(const QString& path) {
  Defaults& d = standard();
  QJsonObject values = readObject(path);
  std::lock_guard lock(d.mutex_);
  d.path_ = path;
  d.values_ = std::move(values);
  d.lastWriteOk_ = true;
}

Defaults::Defaults(QString path) : path_(std::move(path)), values_(readObject(path_)) {}

bool Defaults::contains(const QString& key) const {
  std::lock_guard lock(mutex_);
  return values_.contains(key);
}

QJsonValue Defaults::value(const QString& key) const {
  std::lock_guard lock(mutex_);
  auto it = values_.constFind(key);
  return it == values_.constEnd() ? QJsonValue(QJsonValue::Undefined) : it.value();
}

std::optional<int64_t> Defaults::integer(const QString& key) const {
  const QJsonValue v = value(key);
  if (!v.isDouble()) return std::nullopt;
  const QVariant var = v.toVariant();
  if (var.typeId() == QMetaType::LongLong || var.typeId() == QMetaType::Int) return var.toLongLong();
  const double d = v.toDouble();
  // 2^63 is exactly representable; every double below it in magnitude fits.
  constexpr double kLimit = 9223372036854775808.0;
  if (!std::isfinite(d) || d != std::trunc(d) || d < -kLimit || d >= kLimit) return std::nullopt;
  return int64_t(d);
}

std::optional<double> Defaults::number(const QString& key) const {
  const QJsonValue v = value(key);
  if (!v.isDouble()) return std::nullopt;
  return v.toDouble();
}

std::optional<bool> Defaults::boolean(const QString& key) const {
  const QJsonValue v = value(key);
  if (!v.isBool()) return std::nullopt;
  return v.toBool();
}

std::optional<QString> Defaults::string(const QString& key) const {
  const QJsonValue v = value(key);
  if (!v.isString()) return std::nullopt;
  return v.toString();
}

std::optional<QJsonArray> Defaults::array(const QString& key) const {
  const QJsonValue v = value(key);
  if (!v.isArray()) return std::nullopt;
  return v.toArray();
}

std::optional<QJsonObject> Defaults::object(const QString& key) const {
  const QJsonValue v = value(key);
  if (!v.isObject()) return std::nullopt;
  return v.toObject();
}

std::optional<QStringList> Defaults::stringArray(const QString& key) const {
  const auto a = array(key);
  if (!a) return std::nullopt;
  QStringList out;
  out.reserve(a->size());
  for (const QJsonValue& e : *a) {
    if (!e.isString()) return std::nullopt;
    out.push_back(e.toString());
  }
  return out;
}

std::optional<QList<double>> Defaults::numberArray(const QString& key) const {
  const auto a = array(key);
  if (!a) return std::nullopt;
  QList<double> out;
  out.reserve(a->size());
  for (const QJsonValue& e : *a) {
    if (!e.isDouble()) return std::nullopt;
    out.push_back(e.toDouble());
  }
  return out;
}

std::optional<QMap<QString, QString>> Defaults::stringMap(const QString& key) const {
  const auto o = object(key);
  if (!o) return std::nullopt;
  QMap<QString, QString> out;
  for (auto it = o->constBegin(); it != o->constEnd(); ++it) {
    if (!it.value().isString()) return std::nullopt;
    out.insert(it.key(), it.value().toString());
  }
  return out;
}

void Defaults::set(const QString& key, const QJsonValue& v) {
  if (v.isUndefined()) {
    remove(key);
    return;
  }
  std::lock_guard lock(mutex_);
  auto it = values_.constFind(key);
  if (it != values_.constEnd() && it.value() == v) return;
  values_.insert(key, v);
  save();
}

void Defaults::set(const QString& key, const QStringList& v) { set(key, QJsonValue(QJsonArray::fromStringList(v))); }

void Defaults::set(const QString& key, const QMap<QString, QString>& v) {
  QJsonObject o;
  for (auto it = v.constBegin(); it != v.constEnd(); ++it) o.insert(it.key(), it.value());
  set(key, QJsonValue(o));
}

void Defaults::remove(const QString& key) {
  std::lock_guard lock(mutex_);
  if (!values_.contains(key)) return;
  values_.remove(key);
  save();
}

void Defaults::reload() {
  QString path;
  {
    std::lock_guard lock(mutex_);
    path = path_;
  }
  QJsonObject values = readObject(path);
  std::lock_guard lock(mutex_);
  if (path == path_) values_ = std::move(values);
}

QString Defaults::path() const {
  std::lock_guard lock(mutex_);
  return path_;
}

bool Defaults::lastWriteSucceeded() const {
  std::lock_guard lock(mutex_);
  return lastWriteOk_;
}

// The whole object goes to a temporary file next to the target, which then
// replaces it in one rename: a reader (or a crash) sees the old file or the new
// one, never a part of either.
void Defaults::save() {
  const QString dir = QFileInfo(path_).absolutePath();
  if (!QDir().mkpath(dir)) {
    log().error("cannot create settings folder %s", qPrintable(dir));
    lastWriteOk_ = false;
    return;
  }
  QSaveFile f(path_);
  bool ok = f.open(QIODevice::WriteOnly);
  if (ok) {
    const QByteArray bytes = QJsonDocument(values_).toJson(QJsonDocument::Indented);
    ok = f.write(bytes) == bytes.size();
  }
  if (ok) {
    ok = f.commit();
  } else {
    f.cancelWriting();
  }
  if (!ok) log().error("cannot write settings to %s: %s", qPrintable(path_), qPrintable(f.errorString()));
  lastWriteOk_ = ok;
}

}  // namespace trovix
