/*
 * Accepts loopback connections, buffers each socket's bytes, and parses one request at a time from
 * its head and Content-Length. Each parsed request is recorded and handed to the handler as a
 * shared Exchange. A connection is busy from dispatch until its Exchange finishes a response
 * through respond or endChunks; that finish queues the next dispatch, so pipelined requests on one
 * connection are answered in order. Connection entries are never removed, so an index stays valid
 * as a request's connection number and for closedAt lookups.
 */
#include "ScriptedHttpServer.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QHostAddress>
#include <QTimer>

#include <charconv>

namespace corvane::test {

namespace {

// Codes not listed get the generic reason "Status": 418 gives "HTTP/1.1 418 Status\r\n".
QByteArray statusLine(int status) {
  QByteArray reason;
  switch (status) {
  case 200: reason = "OK"; break;
  case 204: reason = "No Content"; break;
  case 301: reason = "Moved Permanently"; break;
  case 302: reason = "Found"; break;
  case 400: reason = "Bad Request"; break;
  case 401: reason = "Unauthorized"; break;
  case 404: reason = "Not Found"; break;
  case 429: reason = "Too Many Requests"; break;
  case 500: reason = "Internal Server Error"; break;
  case 503: reason = "Service Unavailable"; break;
  default: reason = "Status"; break;
  }
  return "HTTP/1.1 " + QByteArray::number(status) + ' ' + reason + "\r\n";
}

// Headers go out in the given order as "name: value\r\n" with no closing blank line, so callers
// add the framing header and the terminator.
QByteArray headerBlock(const HTTPHeaders &headers) {
  QByteArray block;
  for (const auto &[name, value] : headers) block += name + ": " + value + "\r\n";
  return block;
}

} // namespace

// Names are compared through headerNameEquals; a repeated header yields only its first value, and
// an absent one gives nullopt.
std::optional<QByteArray> RecordedRequest::header(std::string_view name) const {
  for (const auto &[field, value] : headers) {
    if (headerNameEquals(std::string_view(field.constData(), static_cast<std::size_t>(field.size())), name)) {
      return value;
    }
  }
  return std::nullopt;
}

void ScriptedHttpServer::Exchange::respond(int status, const HTTPHeaders &headers, const QByteArray &body) {
  // Content-Length comes from the body's size: a 5-byte body gives "Content-Length: 5".
  writeRaw(statusLine(status) + headerBlock(headers) + "Content-Length: " + QByteArray::number(body.size()) +
           "\r\n\r\n" + body);
  // This clears the connection's busy flag; without it, later pipelined requests on this
  // connection would never be dispatched.
  if (server_) server_->finishedResponse(connection_);
}

void ScriptedHttpServer::Exchange::sendHead(int status, const HTTPHeaders &headers) {
  writeRaw(statusLine(status) + headerBlock(headers) + "Transfer-Encoding: chunked\r\n\r\n");
}

void ScriptedHttpServer::Exchange::sendChunk(const QByteArray &bytes) {
  if (bytes.isEmpty()) return; // an empty chunk would end the body
  // The chunk size is written in hex: a 26-byte chunk is prefixed "1a\r\n".
  writeRaw(QByteArray::number(bytes.size(), 16) + "\r\n" + bytes + "\r\n");
}

void ScriptedHttpServer::Exchange::endChunks() {
  // A zero-size chunk with an empty trailer ends the body, and the connection is freed just as
  // respond frees it.
  writeRaw("0\r\n\r\n");
  if (server_) server_->finishedResponse(connection_);
}

void ScriptedHttpServer::Exchange::writeRaw(const QByteArray &bytes) {
  // The QPointer is null once the socket is deleted (for example by shutdown), so writes then do
  // nothing; flush hands the bytes to the socket now instead of waiting for the event loop.
  if (!socket_) return;
  socket_->write(bytes);
  socket_->flush();
}

void ScriptedHttpServer::Exchange::closeConnection() {
  if (socket_) socket_->abort();
}

void ScriptedHttpServer::Exchange::closeAfterWrites() {
  if (socket_) socket_->disconnectFromHost();
}

bool ScriptedHttpServer::Exchange::isConnectionClosed() const {
  // A null socket counts as closed, so an Exchange that outlives shutdown reports closed.
  return !socket_ || socket_->state() != QAbstractSocket::ConnectedState;
}

qint64 ScriptedHttpServer::Exchange::pendingBytes() const { return socket_ ? socket_->bytesToWrite() : 0; }

ScriptedHttpServer::ScriptedHttpServer(quint16 port, QObject *parent) : QObject(parent) {
  connect(&server_, &QTcpServer::newConnection, this, &ScriptedHttpServer::onNewConnection);
  // A failure to listen is not reported here; isListening() tells.
  server_.listen(QHostAddress::LocalHost, port);
}

ScriptedHttpServer::~ScriptedHttpServer() { shutdown(); }

QUrl ScriptedHttpServer::url(const QString &pathAndQuery) const {
  return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(port()).arg(pathAndQuery));
}

ScriptedHttpServer::Handler ScriptedHttpServer::replying(int status, HTTPHeaders headers, QByteArray body) {
  // Everything is captured by value, so the same handler answers every request with identical
  // copies.
  return [status, headers, body](std::shared_ptr<Exchange> exchange) { exchange->respond(status, headers, body); };
}

std::optional<std::chrono::steady_clock::time_point> ScriptedHttpServer::connectionClosedAt(int index) const {
  if (index < 0 || index >= connectionCount()) return std::nullopt;
  return connections_[static_cast<std::size_t>(index)].closedAt;
}

// Signals to this object are disconnected before abort, so the closedAt lambdas do not run for
// connections closed here. Deleting each socket nulls its QPointer, so onReadable and dispatchNext
// return early afterwards, and a second call, such as the destructor's, finds nothing to close.
void ScriptedHttpServer::shutdown() {
  server_.close();
  for (auto &connection : connections_) {
    if (connection.socket) {
      connection.socket->disconnect(this);
      connection.socket->abort();
      delete connection.socket.data();
    }
  }
}

void ScriptedHttpServer::onNewConnection() {
  // One newConnection signal may stand for several pending sockets, so the loop drains them all.
  while (QTcpSocket *socket = server_.nextPendingConnection()) {
    socket->setParent(this);
    // Scripted pieces go out as written; without this, small writes wait for the peer's ACK.
    socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    // The index equals the entry's position in connections_; the lambdas capture this index rather
    // than a reference, because the vector may reallocate.
    const int index = connectionCount();
    connections_.push_back(Connection{socket, {}, false, std::nullopt});
    connect(socket, &QTcpSocket::readyRead, this, [this, index] { onReadable(index); });
    connect(socket, &QTcpSocket::disconnected, this, [this, index] {
      auto &connection = connections_[static_cast<std::size_t>(index)];
      // Only the first close time is kept, since disconnected and an error can both report the
      // same close.
      if (!connection.closedAt) connection.closedAt = std::chrono::steady_clock::now();
    });
    connect(socket, &QAbstractSocket::errorOccurred, this, [this, index](QAbstractSocket::SocketError) {
      auto &connection = connections_[static_cast<std::size_t>(index)];
      // An error counts as a close only when the socket has already left ConnectedState.
      if (!connection.closedAt && connection.socket &&
          connection.socket->state() != QAbstractSocket::ConnectedState) {
        connection.closedAt = std::chrono::steady_clock::now();
      }
    });
    // Bytes may already be waiting when the socket is handed over; they are read now.
    if (socket->bytesAvailable() > 0) onReadable(index);
  }
}

void ScriptedHttpServer::onReadable(int index) {
  auto &connection = connections_[static_cast<std::size_t>(index)];
  if (!connection.socket) return;
  // Everything available is appended to the buffer, and dispatchNext parses it only once a whole
  // request is present.
  connection.buffer += connection.socket->readAll();
  dispatchNext(index);
}

void ScriptedHttpServer::dispatchNext(int index) {
  auto &connection = connections_[static_cast<std::size_t>(index)];
  // At most one request per connection is in flight; while busy, further bytes only accumulate in
  // the buffer.
  if (connection.busy || !connection.socket) return;
  const qsizetype headEnd = connection.buffer.indexOf("\r\n\r\n");
  if (headEnd < 0) return;
  // Lines are split on '\n' and trimmed, which removes the '\r' of each "\r\n".
  const QList<QByteArray> lines = connection.buffer.left(headEnd).split('\n');
  RecordedRequest request;
  request.connection = index;
  // "GET /x HTTP/1.1" gives method GET and target /x; missing parts come out empty through
  // value().
  const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
  request.method = requestLine.value(0);
  request.target = requestLine.value(1);
  std::size_t contentLength = 0;
  for (qsizetype i = 1; i < lines.size(); ++i) {
    const QByteArray line = lines[i].trimmed();
    const qsizetype colon = line.indexOf(':');
    if (colon <= 0) continue;
    QByteArray name = line.left(colon).trimmed();
    QByteArray value = line.mid(colon + 1).trimmed();
    if (name.compare("content-length", Qt::CaseInsensitive) == 0) {
      // from_chars leaves contentLength unchanged on a non-numeric value, so a bad header counts
      // as 0; a later Content-Length line overrides an earlier one.
      std::from_chars(value.constData(), value.constData() + value.size(), contentLength);
    }
    request.headers.emplace_back(std::move(name), std::move(value));
  }
  // With the head ending at index 100 and Content-Length 5, the buffer needs 109 bytes; fewer
  // means the body is incomplete, and the request is parsed again on the next read.
  const qsizetype total = headEnd + 4 + static_cast<qsizetype>(contentLength);
  if (connection.buffer.size() < total) return;
  request.body = connection.buffer.mid(headEnd + 4, static_cast<qsizetype>(contentLength));
  // The consumed bytes are dropped, so the next pipelined request starts at the front of the
  // buffer.
  connection.buffer.remove(0, total);
  connection.busy = true;
  // The request is recorded before the handler runs, so the handler already sees it in requests().
  requests_.push_back(request);

  // Shared ownership lets a handler keep the Exchange and answer later, after this function
  // returns.
  auto exchange = std::make_shared<Exchange>();
  exchange->server_ = this;
  exchange->socket_ = connection.socket;
  exchange->request_ = std::move(request);
  exchange->connection_ = index;
  if (handler_) {
    handler_(exchange);
  } else {
    // Without a handler the answer is 404, which also frees the connection.
    exchange->respond(404);
  }
}

void ScriptedHttpServer::finishedResponse(int index) {
  auto &connection = connections_[static_cast<std::size_t>(index)];
  connection.busy = false;
  // The next pipelined request, if any, is answered from a fresh turn of the event loop.
  QMetaObject::invokeMethod(this, [this, index] { dispatchNext(index); }, Qt::QueuedConnection);
}

quint16 closedPort() {
  QTcpServer server;
  // Port 0 lets the system choose a free port, and closing the server leaves that port unbound.
  server.listen(QHostAddress::LocalHost, 0);
  const quint16 port = server.serverPort();
  server.close();
  return port;
}

bool waitUntil(const std::function<bool()> &done, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  QTimer tick; // wakes the blocking wait below so the deadline is noticed
  tick.start(2);
  // done is checked before any wait, so a condition that is already true returns at once without
  // processing events.
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    // WaitForMoreEvents blocks until some event arrives, and the 2 ms timer guarantees one arrives
    // often enough to notice the deadline.
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
  }
  return true;
}

} // namespace corvane::test
