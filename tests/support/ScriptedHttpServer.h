#pragma once

// A scripted HTTP/1.1 server on 127.0.0.1 for transport and client tests. Each request is handed
// to the test's handler as an Exchange, which answers at once or later: a whole body, a head and
// then chunks flushed one by one (server-sent events), a stall, or a dropped connection. The server
// records every request and every connection it has seen, and when each connection closed.

#include "Net/HTTPTransport.h"

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUrl>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

namespace corvane::test {

/// One request as the server received it.
struct RecordedRequest {
  QByteArray method;
  /// The request target as sent: the path with its query.
  QByteArray target;
  HTTPHeaders headers;
  QByteArray body;
  /// Which connection carried it (0 for the first connection the server accepted).
  int connection = 0;

  std::optional<QByteArray> header(std::string_view name) const;
};

class ScriptedHttpServer : public QObject {
  Q_OBJECT
public:
  /// One request awaiting (or being given) its answer.
  class Exchange {
  public:
    const RecordedRequest &request() const { return request_; }

    /// Sends a complete response with a Content-Length.
    void respond(int status, const HTTPHeaders &headers = {}, const QByteArray &body = {});
    /// Sends the head of a response whose body follows in chunks (chunked transfer coding).
    void sendHead(int status, const HTTPHeaders &headers = {});
    /// Sends one chunk of the body and flushes it to the socket.
    void sendChunk(const QByteArray &bytes);
    /// Ends a chunked body; the connection stays open for the next request.
    void endChunks();
    /// Writes bytes as they are, outside any framing.
    void writeRaw(const QByteArray &bytes);
    /// Closes the connection now (a reset): bytes not yet sent are lost.
    void closeConnection();
    /// Closes the connection once everything written has been sent (an orderly close).
    void closeAfterWrites();
    /// True once the connection is gone (closed by either side).
    bool isConnectionClosed() const;
    /// Bytes written and not yet taken by the peer's socket (what flow control holds back).
    qint64 pendingBytes() const;

  private:
    friend class ScriptedHttpServer;
    QPointer<ScriptedHttpServer> server_;
    QPointer<QTcpSocket> socket_;
    RecordedRequest request_;
    int connection_ = 0;
  };

  using Handler = std::function<void(std::shared_ptr<Exchange>)>;

  /// Listens on 127.0.0.1 on `port` (0: a free port chosen by the system).
  explicit ScriptedHttpServer(quint16 port = 0, QObject *parent = nullptr);
  ~ScriptedHttpServer() override;

  bool isListening() const { return server_.isListening(); }
  quint16 port() const { return server_.serverPort(); }
  /// http://127.0.0.1:<port><pathAndQuery>
  QUrl url(const QString &pathAndQuery = QStringLiteral("/")) const;

  /// Called for every request, in arrival order. Without a handler every request gets 404.
  void setHandler(Handler handler) { handler_ = std::move(handler); }
  /// A handler that answers every request with the same complete response.
  static Handler replying(int status, HTTPHeaders headers = {}, QByteArray body = {});

  const std::vector<RecordedRequest> &requests() const { return requests_; }
  int requestCount() const { return static_cast<int>(requests_.size()); }
  int connectionCount() const { return static_cast<int>(connections_.size()); }
  /// When connection `index` closed, if it has.
  std::optional<std::chrono::steady_clock::time_point> connectionClosedAt(int index) const;
  /// Closes the listener and every connection.
  void shutdown();

private:
  struct Connection {
    QPointer<QTcpSocket> socket;
    QByteArray buffer;
    bool busy = false; // a request is being answered
    std::optional<std::chrono::steady_clock::time_point> closedAt;
  };

  void onNewConnection();
  void onReadable(int index);
  void dispatchNext(int index);
  void finishedResponse(int index);

  QTcpServer server_;
  Handler handler_;
  std::vector<RecordedRequest> requests_;
  std::vector<Connection> connections_;
};

/// Runs the event loop until `done` is true or `limit` passes; returns `done()`.
bool waitUntil(const std::function<bool()> &done, std::chrono::milliseconds limit = std::chrono::seconds(10));

/// A port on 127.0.0.1 that nothing listens on: bound once, then released.
quint16 closedPort();

} // namespace corvane::test
