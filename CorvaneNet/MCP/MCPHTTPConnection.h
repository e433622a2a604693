#pragma once

// One accepted TCP connection of the loopback MCP server: cuts request heads and bodies out of
// the received bytes under size caps and read/idle deadlines, asks the server to check and answer
// each request, writes the answers in order, and closes gracefully (half-close, short linger).

#include "MCP/LoopbackHTTP.h"
#include "Platform/Cancellation.h"
#include "Platform/Clock.h"
#include "Platform/OneShot.h"

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QTcpSocket>
#include <QCoro/QCoroTask>

#include <cstdint>
#include <memory>
#include <optional>
#include <variant>

namespace corvane {

class LoopbackMCPServer;

class MCPHTTPConnection final : public QObject, public std::enable_shared_from_this<MCPHTTPConnection> {
  Q_OBJECT
public:
  /// Bytes buffered at most before the connection is dropped: the largest body, the largest head
  /// and one read.
  static constexpr qsizetype maxBufferedBytes = 1'048'576 + 16'384 + 65'536;
  static constexpr qint64 readChunkBytes = 65'536;
  /// Answers written and not yet taken by the client, at most, before the next request is read:
  /// a client that sends without reading is held back by the socket instead of growing the server.
  static constexpr qint64 maxUnsentBytes = 1'048'576;

  struct Timing {
    Duration readTimeout;
    Duration idleTimeout;
    Duration linger;
    std::shared_ptr<Clock> clock;
  };

  /// Takes ownership of `socket`.
  MCPHTTPConnection(std::uint64_t id, QTcpSocket *socket, LoopbackMCPServer *server, Timing timing);
  ~MCPHTTPConnection() override;

  /// Serves the connection until it ends, then leaves the server's table. Called once.
  QCoro::Task<void> run();
  /// Ends the connection at once, without an answer. Safe to call more than once.
  void shutdown();
  /// Whether a request of this connection has passed the Host, Origin and token checks.
  bool isAdmitted() const { return admitted_; }

private:
  enum class DeadlineKind { idle, read, drain };
  struct Reject {
    LoopbackHTTP::Response response;
  };
  struct End {};
  using HeadStep = std::variant<LoopbackHTTP::Head, Reject, End>;

  QCoro::Task<void> serve();
  QCoro::Task<HeadStep> nextHead();
  QCoro::Task<std::optional<QByteArray>> nextBody(qsizetype length);
  QCoro::Task<void> finish(LoopbackHTTP::Response response);
  QCoro::Task<void> lingerClose();
  QCoro::Task<void> waitForWake();
  QCoro::Task<bool> drainAnswers();
  bool send(const QByteArray &bytes);
  void onReadable();
  void markDead();
  void wake();
  void armDeadline(Duration duration, DeadlineKind kind);
  void disarmDeadline();
  void deadlineElapsed(std::uint64_t token);
  static QCoro::Task<void> runDeadline(std::weak_ptr<MCPHTTPConnection> connection,
                                       std::shared_ptr<Clock> clock, Duration duration,
                                       CancelToken cancel, std::uint64_t token);

  struct SocketDeleter {
    void operator()(QTcpSocket *socket) const;
  };

  std::uint64_t id_;
  std::unique_ptr<QTcpSocket, SocketDeleter> socket_;
  QPointer<LoopbackMCPServer> server_;
  Timing timing_;
  QByteArray buffer_;
  bool isDead_ = false;
  bool draining_ = false;
  bool admitted_ = false;
  bool holdingReads_ = false;
  std::optional<OneShot<void>> waiter_;
  std::optional<CancelSource> activeWork_;
  std::optional<CancelSource> deadlineCancel_;
  std::optional<std::uint64_t> deadlineToken_;
  std::optional<DeadlineKind> deadlineKind_;
  std::uint64_t nextDeadlineToken_ = 1;
};

} // namespace corvane
