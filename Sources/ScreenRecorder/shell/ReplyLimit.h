#pragma once
#include <QtGlobal>

class QNetworkReply;

namespace trovix {

// Aborts `reply` once more than `maxBytes` of its body have arrived, so that
// no server can make the program read (and hold) an answer without end: the
// reply never buffers more than that, however fast the server sends. The
// status of an aborted reply stays readable.
void limitReplySize(QNetworkReply* reply, qint64 maxBytes);

}  // namespace trovix
