#pragma once
#include <QString>
#include <QUrl>
#include <optional>

namespace trovix {

// What a bug report or a feedback answer says about this copy of Trovix and
// the computer it runs on.
struct BuildFacts {
  QString appVersion;     // "1.2", or "?" when the build did not say
  QString buildVersion;   // "45", or "?"
  QString osVersion;      // "Debian GNU/Linux 12", else the kernel release
  QString hardwareModel;  // the machine's product name, or "unknown"

  // "1.2 (45)"
  QString buildString() const { return appVersion + QStringLiteral(" (") + buildVersion + QStringLiteral(")"); }

  // This program on this machine (read once, then kept).
  static const BuildFacts& current();

  // The system's name and version from an os-release text (NAME and
  // VERSION_ID, or PRETTY_NAME), else `kernelRelease`.
  static QString osVersionFrom(const QString& osRelease, const QString& kernelRelease);
  // The product name read from a DMI text, trimmed; "unknown" when empty.
  static QString hardwareModelFrom(const std::optional<QByteArray>& productName);
};

// The bug-report form and the other small services bug reports need.
namespace BetaFeedback {

// Where a bug report was started.
enum class Route { button, crash, afterTake };
QString routeText(Route route);  // "button", "crash", "after-take"

// The form's configured address; it counts as not set up while it still holds
// the placeholder marker "REPLACE_WITH".
QString formURL();

// The form link pre-filled with build, os, mac and from (in that order), or
// nothing when the form is not set up or the address does not parse.
std::optional<QUrl> reportURL(Route route);
std::optional<QUrl> reportURL(Route route, const QString& formAddress, const BuildFacts& facts);

// Whether the main window shows the "BETA" label (a build setting; on unless
// the build turns it off).
bool showsBetaBadge();

}  // namespace BetaFeedback

}  // namespace trovix
