#include "ScreenRecorder/shell/ServiceAddress.h"

#include <QHostAddress>

namespace trovix {

bool isAllowedServiceAddress(const QUrl& url, bool allowLoopback) {
  if (!url.isValid() || url.host().isEmpty()) return false;
  const QString scheme = url.scheme().toLower();
  if (scheme == QStringLiteral("https")) return true;
  if (!allowLoopback || scheme != QStringLiteral("http")) return false;
  if (url.host() == QStringLiteral("localhost")) return true;
  const QHostAddress host(url.host());
  return !host.isNull() && host.isLoopback();
}

}  // namespace trovix
