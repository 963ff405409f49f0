#pragma once
#include <QElapsedTimer>
#include <QMap>
#include <QTcpServer>
#include <QTcpSocket>
#include <QCoreApplication>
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
    QByteArray reply = "HTTP/1.1 " + QByteArray::number(status) + " X\r\nContent-Length: " +
                       QByteArray::number(responseBody.size()) + "\r\nConnection: close\r\n\r\n" + responseBody;
    socket->write(reply);
    socket->disconnectFromHost();
  }

  QTcpServer server_;
  QMap<QTcpSocket*, QByteArray> buffers_;
};

}  // namespace trovix::testing
