#pragma once
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QMap>
#include <QTcpServer>
#include <QTcpSocket>
#include <algorithm>
#include <functional>

namespace trovix::testing {

// A one-request-at-a-time HTTP server on the loopback interface that records
// what it was sent and answers with a chosen status and body (or not at all).
class LocalHttpServer : public QObject {
 public:
  struct Request {
    QByteArray method;
    QByteArray path;
    QMap<QByteArray, QByteArray> headers;  // names in lower case
    QByteArray body;
  };

  LocalHttpServer() {
    server_.listen(QHostAddress::LocalHost, 0);
    QObject::connect(&server_, &QTcpServer::newConnection, this, [this] {
      while (auto* socket = server_.nextPendingConnection()) {
        QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket] { onData(socket); });
      }
    });
  }

  QString url(const QString& path = QStringLiteral("/")) const {
    return QStringLiteral("http://127.0.0.1:%1%2").arg(server_.serverPort()).arg(path);
  }

  int status = 200;
  QByteArray responseBody;
  bool answer = true;  // false: never answers (time-outs)
  std::vector<Request> requests;
  // When set, the answer's body is this many bytes, made as the client reads
  // them; the server stops early when the client goes away.
  qint64 streamedBodyBytes = 0;
  qint64 bodyBytesSent = 0;
  bool streamEnded = false;

  // Runs the event loop until `done` holds; generous real-time bound.
  static bool waitFor(const std::function<bool()>& done, int timeoutMs = 30000) {
    QElapsedTimer t;
    t.start();
    while (!done()) {
      if (t.elapsed() > timeoutMs) return false;
      QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
  }

 private:
  void onData(QTcpSocket* socket) {
    QByteArray& buffer = buffers_[socket];
    buffer += socket->readAll();
    const qsizetype headerEnd = buffer.indexOf("\r\n\r\n");
    if (headerEnd < 0) return;
    Request r;
    const QList<QByteArray> lines = buffer.left(headerEnd).split('\n');
    const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
    r.method = first.value(0);
    r.path = first.value(1);
    for (qsizetype i = 1; i < lines.size(); ++i) {
      const qsizetype colon = lines[i].indexOf(':');
      if (colon > 0) r.headers[lines[i].left(colon).trimmed().toLower()] = lines[i].mid(colon + 1).trimmed();
    }
    const qsizetype length = r.headers.value("content-length", "0").toLongLong();
    if (buffer.size() - headerEnd - 4 < length) return;
    r.body = buffer.mid(headerEnd + 4, length);
    buffers_.remove(socket);
    requests.push_back(r);
    if (!answer) return;
    if (streamedBodyBytes > 0) {
      stream(socket);
      return;
    }
    QByteArray reply = "HTTP/1.1 " + QByteArray::number(status) + " X\r\nContent-Length: " +
                       QByteArray::number(responseBody.size()) + "\r\nConnection: close\r\n\r\n" + responseBody;
    socket->write(reply);
    socket->disconnectFromHost();
  }

  // Headers, then the body a chunk at a time while the client keeps reading.
  void stream(QTcpSocket* socket) {
    socket->write("HTTP/1.1 " + QByteArray::number(status) +
                  " X\r\nContent-Length: " + QByteArray::number(streamedBodyBytes) + "\r\nConnection: close\r\n\r\n");
    auto more = [this, socket] {
      static const QByteArray chunk(64 * 1024, 'x');
      while (!streamEnded && socket->bytesToWrite() < 4 * chunk.size()) {
        if (socket->state() != QAbstractSocket::ConnectedState || bodyBytesSent >= streamedBodyBytes) {
          streamEnded = true;
          socket->disconnectFromHost();
          return;
        }
        const QByteArray piece = chunk.left(std::min<qint64>(chunk.size(), streamedBodyBytes - bodyBytesSent));
        socket->write(piece);
        bodyBytesSent += piece.size();
      }
    };
    QObject::connect(socket, &QTcpSocket::bytesWritten, socket, more);
    QObject::connect(socket, &QTcpSocket::disconnected, socket, [this] { streamEnded = true; });
    QObject::connect(socket, &QTcpSocket::errorOccurred, socket, [this] { streamEnded = true; });
    more();
  }

  QTcpServer server_;
  QMap<QTcpSocket*, QByteArray> buffers_;
};

}  // namespace trovix::testing
