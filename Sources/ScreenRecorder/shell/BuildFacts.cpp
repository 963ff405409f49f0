#include "ScreenRecorder/shell/BuildFacts.h"

#include <QFile>
#include <QMap>
#include <QUrlQuery>

#include <sys/utsname.h>

#ifndef TROVIX_VERSION
#define TROVIX_VERSION ""
#endif
#ifndef TROVIX_BUILD_NUMBER
#define TROVIX_BUILD_NUMBER ""
#endif
#ifndef TROVIX_BUG_REPORT_FORM_URL
#define TROVIX_BUG_REPORT_FORM_URL "https://REPLACE_WITH_BUG_REPORT_FORM"
#endif
#ifndef TROVIX_SHOW_BETA_BADGE
#define TROVIX_SHOW_BETA_BADGE 1
#endif

namespace trovix {
namespace {

QString orUnknown(const char* value) {
  const QString v = QString::fromUtf8(value);
  return v.isEmpty() ? QStringLiteral("?") : v;
}

std::optional<QByteArray> readSmallFile(const QString& path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return std::nullopt;
  return f.read(4096);
}

// One os-release value: KEY=value, KEY="value" or KEY='value'.
QMap<QString, QString> osReleaseFields(const QString& text) {
  QMap<QString, QString> fields;
  for (const QString& raw : text.split(QLatin1Char('\n'))) {
    const QString line = raw.trimmed();
    const qsizetype eq = line.indexOf(QLatin1Char('='));
    if (line.startsWith(QLatin1Char('#')) || eq <= 0) continue;
    QString value = line.mid(eq + 1).trimmed();
    if (value.size() >= 2 && (value.front() == QLatin1Char('"') || value.front() == QLatin1Char('\'')) &&
        value.back() == value.front()) {
      value = value.mid(1, value.size() - 2);
    }
    fields.insert(line.left(eq), value);
  }
  return fields;
}

}  // namespace

QString BuildFacts::osVersionFrom(const QString& osRelease, const QString& kernelRelease) {
  const auto fields = osReleaseFields(osRelease);
  const QString name = fields.value(QStringLiteral("NAME"));
  const QString version = fields.value(QStringLiteral("VERSION_ID"));
  if (!name.isEmpty() && !version.isEmpty()) return name + QLatin1Char(' ') + version;
  if (const QString pretty = fields.value(QStringLiteral("PRETTY_NAME")); !pretty.isEmpty()) return pretty;
  if (!name.isEmpty()) return name;
  return kernelRelease.isEmpty() ? QStringLiteral("unknown") : QStringLiteral("Linux ") + kernelRelease;
}

QString BuildFacts::hardwareModelFrom(const std::optional<QByteArray>& productName) {
  if (!productName) return QStringLiteral("unknown");
  QByteArray bytes = *productName;
  if (const qsizetype zero = bytes.indexOf('\0'); zero >= 0) bytes.truncate(zero);
  const QString model = QString::fromUtf8(bytes).trimmed();
  return model.isEmpty() ? QStringLiteral("unknown") : model;
}

const BuildFacts& BuildFacts::current() {
  static const BuildFacts facts = [] {
    BuildFacts f;
    f.appVersion = orUnknown(TROVIX_VERSION);
    f.buildVersion = orUnknown(TROVIX_BUILD_NUMBER);
    QString osRelease;
    if (auto text = readSmallFile(QStringLiteral("/etc/os-release"))) {
      osRelease = QString::fromUtf8(*text);
    } else if (auto lib = readSmallFile(QStringLiteral("/usr/lib/os-release"))) {
      osRelease = QString::fromUtf8(*lib);
    }
    struct utsname u {};
    const QString kernel = ::uname(&u) == 0 ? QString::fromUtf8(u.release) : QString();
    f.osVersion = osVersionFrom(osRelease, kernel);
    f.hardwareModel = hardwareModelFrom(readSmallFile(QStringLiteral("/sys/class/dmi/id/product_name")));
    return f;
  }();
  return facts;
}

namespace BetaFeedback {

QString routeText(Route route) {
  switch (route) {
    case Route::button: return QStringLiteral("button");
    case Route::crash: return QStringLiteral("crash");
    case Route::afterTake: return QStringLiteral("after-take");
  }
  return {};
}

QString formURL() { return QString::fromUtf8(TROVIX_BUG_REPORT_FORM_URL); }

std::optional<QUrl> reportURL(Route route) { return reportURL(route, formURL(), BuildFacts::current()); }

std::optional<QUrl> reportURL(Route route, const QString& formAddress, const BuildFacts& facts) {
  if (formAddress.contains(QStringLiteral("REPLACE_WITH"))) return std::nullopt;
  QUrl url(formAddress, QUrl::StrictMode);
  if (!url.isValid() || url.scheme().isEmpty()) return std::nullopt;
  // A "+" is escaped too: form readers take a bare one for a space.
  auto value = [](QString v) { return v.replace(QLatin1Char('+'), QStringLiteral("%2B")); };
  QUrlQuery query;
  query.addQueryItem(QStringLiteral("build"), value(facts.buildString()));
  query.addQueryItem(QStringLiteral("os"), value(facts.osVersion));
  query.addQueryItem(QStringLiteral("mac"), value(facts.hardwareModel));
  query.addQueryItem(QStringLiteral("from"), routeText(route));
  url.setQuery(query);
  if (!url.isValid()) return std::nullopt;
  return url;
}

bool showsBetaBadge() { return TROVIX_SHOW_BETA_BADGE != 0; }

}  // namespace BetaFeedback
}  // namespace trovix
