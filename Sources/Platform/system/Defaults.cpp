#include "Platform/system/Defaults.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QSaveFile>
#include <QStandardPaths>
#include <QVariant>
#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <thread>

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

struct ReadResult {
  QJsonObject values;
  bool unreadable = false;  // a file is there but gave no settings
};

ReadResult readFile(const QString& path) {
  const QFileInfo info(path);
  if (!info.exists() && !info.isSymLink()) return {};
  if (!info.isFile()) {
    log().error("ignoring settings path %s: not a regular file", qPrintable(path));
    return {{}, true};
  }
  if (info.size() > Defaults::kMaxFileBytes) {
    log().error("ignoring settings file %s: %lld bytes, more than settings can take", qPrintable(path),
                static_cast<long long>(info.size()));
    return {{}, true};
  }
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) {
    log().error("cannot read %s: %s", qPrintable(path), qPrintable(f.errorString()));
    return {{}, true};
  }
  QJsonParseError err{};
  const QJsonDocument doc = QJsonDocument::fromJson(f.read(Defaults::kMaxFileBytes + 1), &err);
  if (err.error != QJsonParseError::NoError || !doc.isObject()) {
    log().error("ignoring unreadable settings file %s: %s", qPrintable(path), qPrintable(err.errorString()));
    return {{}, true};
  }
  return {doc.object(), false};
}

// Moves an unreadable settings file out of the way under a name no other file
// has, so that writing new settings does not destroy it. `keptAs` gets the new
// name (left empty when there was no file to move).
bool setAside(const QString& path, QString& error, QString& keptAs) {
  const QFileInfo info(path);
  if (!info.exists() && !info.isSymLink()) return true;
  const QString stem = path + QStringLiteral(".unreadable-") +
                       QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd-HHmmss"));
  QString target = stem;
  for (int n = 2; QFileInfo::exists(target) || QFileInfo(target).isSymLink(); ++n)
    target = stem + QStringLiteral("-%1").arg(n);
  if (::rename(QFile::encodeName(path).constData(), QFile::encodeName(target).constData()) != 0) {
    error = QString::fromLocal8Bit(std::strerror(errno));
    log().error("cannot set aside unreadable settings file %s: %s", qPrintable(path), qPrintable(error));
    return false;
  }
  log().notice("kept the unreadable settings file as %s", qPrintable(target));
  keptAs = target;
  return true;
}

QString failureSentence(const QString& path, const QString& reason) {
  return QStringLiteral("Trovix can't save its settings in %1 (%2). Changes made now will be lost when Trovix quits.")
      .arg(QDir::toNativeSeparators(QFileInfo(path).absolutePath()), reason);
}

std::mutex& standardMutex() {
  static std::mutex m;
  return m;
}

}  // namespace

// The one thread that writes settings files. Each file has at most one write
// waiting: a newer state replaces the waiting one.
class SettingsWriter {
 public:
  static SettingsWriter& instance() {
    static SettingsWriter writer;
    return writer;
  }

  void submit(Defaults* owner, const QString& path, const QJsonObject& values, bool setAsideFirst) {
    std::lock_guard lock(mutex_);
    auto it = pending_.find(path);
    if (it == pending_.end()) {
      pending_.emplace(path, Job{owner, values, setAsideFirst});
      order_.push_back(path);
    } else {
      it->second.owner = owner;
      it->second.values = values;
      it->second.setAsideFirst = it->second.setAsideFirst || setAsideFirst;
    }
    if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
    wake_.notify_one();
  }

  void waitFor(const QString& path) {
    std::unique_lock lock(mutex_);
    done_.wait(lock, [&] { return !pending_.contains(path) && inFlightPath_ != path; });
  }

  void waitForOwner(const Defaults* owner) {
    std::unique_lock lock(mutex_);
    done_.wait(lock, [&] {
      if (inFlightOwner_ == owner) return false;
      for (const auto& [path, job] : pending_)
        if (job.owner == owner) return false;
      return true;
    });
  }

 private:
  struct Job {
    Defaults* owner;
    QJsonObject values;
    bool setAsideFirst;
  };

  SettingsWriter() { log(); }  // the log outlives the writer, which may still report at exit
  ~SettingsWriter() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
      wake_.notify_one();
    }
    if (thread_.joinable()) thread_.join();
  }

  void run() {
    std::unique_lock lock(mutex_);
    for (;;) {
      wake_.wait(lock, [&] { return stopping_ || !order_.empty(); });
      if (order_.empty()) return;  // stopping, and every write is done
      const QString path = order_.front();
      order_.pop_front();
      auto node = pending_.extract(path);
      Job job = std::move(node.mapped());
      inFlightPath_ = path;
      inFlightOwner_ = job.owner;
      lock.unlock();
      QString message, keptAs;
      bool setAsideDone = !job.setAsideFirst;
      const bool ok = write(path, job, setAsideDone, message, keptAs);
      job.owner->writeFinished(ok, setAsideDone, message, keptAs);
      lock.lock();
      inFlightPath_.clear();
      inFlightOwner_ = nullptr;
      done_.notify_all();
    }
  }

  // The whole object goes to a temporary file next to the target, which then
  // replaces it in one rename: a reader (or a crash) sees the old file or the
  // new one, never a part of either.
  static bool write(const QString& path, const Job& job, bool& setAsideDone, QString& message, QString& keptAs) {
    const QString dir = QFileInfo(path).absolutePath();
    if (!QDir().mkpath(dir)) {
      log().error("cannot create settings folder %s", qPrintable(dir));
      message = failureSentence(path, QStringLiteral("the folder can't be created"));
      return false;
    }
    const QByteArray bytes = QJsonDocument(job.values).toJson(QJsonDocument::Indented);
    if (bytes.size() > Defaults::kMaxFileBytes) {
      log().error("not writing %s: %lld bytes, more than settings can take", qPrintable(path),
                  static_cast<long long>(bytes.size()));
      message = failureSentence(path, QStringLiteral("the settings have grown too large"));
      return false;
    }
    if (!setAsideDone) {
      QString error;
      if (!setAside(path, error, keptAs)) {
        message = failureSentence(path, error);
        return false;
      }
      setAsideDone = true;
    }
    QSaveFile f(path);
    bool ok = f.open(QIODevice::WriteOnly);
    if (ok) ok = f.write(bytes) == bytes.size();
    if (ok) {
      ok = f.commit();
    } else {
      f.cancelWriting();
    }
    if (!ok) {
      log().error("cannot write settings to %s: %s", qPrintable(path), qPrintable(f.errorString()));
      message = failureSentence(path, f.errorString());
    }
    return ok;
  }

  std::mutex mutex_;
  std::condition_variable wake_, done_;
  std::map<QString, Job> pending_;
  std::deque<QString> order_;
  QString inFlightPath_;
  const Defaults* inFlightOwner_ = nullptr;
  bool stopping_ = false;
  std::thread thread_;
};

Defaults& Defaults::standard() {
  std::lock_guard lock(standardMutex());
  static Defaults* d = new Defaults(standardPath());  // never destroyed: usable during exit
  return *d;
}

void Defaults::useFile(const QString& path) {
  Defaults& d = standard();
  d.flush();
  SettingsWriter::instance().waitFor(path);
  ReadResult read = readFile(path);
  std::lock_guard lock(d.mutex_);
  d.path_ = path;
  d.values_ = std::move(read.values);
  d.unreadable_ = read.unreadable;
  d.lastWriteOk_ = true;
  d.stopped_ = false;
}

Defaults::Defaults(QString path) : path_(std::move(path)) {
  SettingsWriter::instance().waitFor(path_);
  ReadResult read = readFile(path_);
  values_ = std::move(read.values);
  unreadable_ = read.unreadable;
}

Defaults::~Defaults() { flush(); }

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

bool Defaults::removeFileAndStopWriting(QString* error) {
  QString path;
  {
    std::lock_guard lock(mutex_);
    stopped_ = true;
    path = path_;
  }
  flush();  // a write handed over before the stop lands first, then goes
  QFile file(path);
  const QFileInfo info(path);
  if ((!info.exists() && !info.isSymLink()) || file.remove()) return true;
  if (error) *error = file.errorString();
  return false;
}

void Defaults::reload() {
  QString path;
  {
    std::lock_guard lock(mutex_);
    path = path_;
  }
  flush();
  SettingsWriter::instance().waitFor(path);
  ReadResult read = readFile(path);
  std::lock_guard lock(mutex_);
  if (path != path_) return;
  values_ = std::move(read.values);
  unreadable_ = read.unreadable;
}

QString Defaults::path() const {
  std::lock_guard lock(mutex_);
  return path_;
}

bool Defaults::lastWriteSucceeded() const {
  flush();
  std::lock_guard lock(mutex_);
  return lastWriteOk_;
}

void Defaults::flush() const { SettingsWriter::instance().waitForOwner(this); }

void Defaults::setWriteFailureHandler(std::function<void(const QString& message)> handler) {
  std::lock_guard lock(handlerMutex_);
  failureHandler_ = std::move(handler);
}

void Defaults::writeFinished(bool ok, bool setAsideDone, const QString& message, const QString& keptAs) {
  bool tell = false;
  {
    std::lock_guard lock(mutex_);
    tell = !ok && lastWriteOk_;
    lastWriteOk_ = ok;
    if (!setAsideDone) unreadable_ = true;
  }
  std::lock_guard lock(handlerMutex_);
  if (!keptAs.isEmpty()) {
    if (resetHandler_) {
      resetHandler_(keptAs);
    } else {
      untoldReset_ = keptAs;
    }
  }
  if (tell && failureHandler_) failureHandler_(message);
}

void Defaults::setResetHandler(std::function<void(const QString& keptAs)> handler) {
  std::lock_guard lock(handlerMutex_);
  resetHandler_ = std::move(handler);
  if (resetHandler_ && untoldReset_) {
    resetHandler_(*untoldReset_);
    untoldReset_.reset();
  }
}

void Defaults::save() {
  if (stopped_) return;
  SettingsWriter::instance().submit(this, path_, values_, unreadable_);
  unreadable_ = false;
}

}  // namespace trovix
