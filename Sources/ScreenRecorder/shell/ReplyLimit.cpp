#include "ScreenRecorder/shell/ReplyLimit.h"

#include <QNetworkReply>

namespace trovix {

void limitReplySize(QNetworkReply* reply, qint64 maxBytes) {
  // The network thread stops reading once the reply holds one byte past the
  // limit.
  reply->setReadBufferSize(maxBytes + 1);
  // Looked at with every piece that arrives: the reply's progress signal is
  // held back to a few a second, and a fast server can pour tens of megabytes
  // in between.
  QObject::connect(reply, &QNetworkReply::readyRead, reply, [reply, maxBytes] {
    if (reply->bytesAvailable() > maxBytes) reply->abort();
  });
  QObject::connect(reply, &QNetworkReply::downloadProgress, reply, [reply, maxBytes](qint64 received, qint64) {
    if (received > maxBytes) reply->abort();
  });
}

}  // namespace trovix
