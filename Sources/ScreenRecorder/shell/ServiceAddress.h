#pragma once
#include <QUrl>

namespace trovix {

// Whether the program may talk to `url`: HTTPS always; plain HTTP only when
// `allowLoopback` and the host is this machine (test servers).
bool isAllowedServiceAddress(const QUrl& url, bool allowLoopback);

}  // namespace trovix
