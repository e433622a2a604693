#pragma once

// The loopback MCP server: JSON-RPC 2.0 in HTTP POST bodies on 127.0.0.1 only, admitted by a
// loopback Host, a loopback Origin (when sent) and the bearer token; it keeps client sessions,
// lists and calls the tools of a registry, and answers bodies forwarded by the relay tunnel.

#include "MCP/LoopbackHTTP.h"
#include "MCP/MCPToolRegistry.h"
#include "Models/JSONValue.h"
#include "Platform/Cancellation.h"
#include "Platform/Clock.h"

#include <QByteArray>
#include <QObject>
#include <QTcpServer>
#include <QUrl>
#include <QCoro/QCoroTask>

#include <chrono>
#include <cstdint>
#include <deque>
#include <exception>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace corvane {

class MCPHTTPConnection;

class LoopbackMCPServerError : public std::exception {
public:
  enum class Kind { listenerFailed, alreadyRunning, invalidToken, invalidConfiguration };
  explicit LoopbackMCPServerError(Kind kind, std::string text = {}) : kind_(kind), text_(std::move(text)) {}
  Kind kind() const { return kind_; }
  /// `listenerFailed`: what went wrong.
  const std::string &text() const { return text_; }
  const char *what() const noexcept override;
  bool operator==(const LoopbackMCPServerError &other) const {
    return kind_ == other.kind_ && (kind_ != Kind::listenerFailed || text_ == other.text_);
  }

private:
  Kind kind_;
  std::string text_;
};

/// The values the application passes; tests shorten the times.
struct LoopbackMCPServerOptions {
  /// None: a fresh token of 32 random bytes.
  std::optional<std::string> bearerToken;
  /// 0: any free port.
  quint16 port = 0;
  std::string serverName = "corvane-mcp";
  std::string serverVersion = "1.0.0";
  /// Seconds a request may take to arrive once begun (and a new connection to send its first byte).
  double readTimeout = 10;
  /// Seconds a kept-open connection may stay silent between requests.
  double idleTimeout = 60;
  int maxSessions = 64;
  /// How long a closing connection waits for the client to close after the final answer.
  Duration linger = std::chrono::seconds(2);
  /// Source of time for deadlines; the system clock when none.
  std::shared_ptr<Clock> clock;
};

class LoopbackMCPServer final : public QObject {
  Q_OBJECT
public:
  using Options = LoopbackMCPServerOptions;


  /// At most this many connections are served at once; more are closed unanswered.
  static constexpr std::size_t maxConnections = 64;
  /// The largest request body admitted.
  static constexpr std::int64_t maxBodyBytes = 1'048'576;

  /// Throws LoopbackMCPServerError (`invalidToken`, `invalidConfiguration`) or
  /// MCPBearerToken::Error when no token is given and the random source fails.
  explicit LoopbackMCPServer(std::shared_ptr<MCPToolRegistry> tools, Options options = {});
  ~LoopbackMCPServer() override;

  const std::string &bearerToken() const { return bearerToken_; }
  const std::shared_ptr<MCPToolRegistry> &tools() const { return tools_; }
  /// The bound port while started.
  std::optional<quint16> boundPort() const { return boundPort_; }

  /// Listens on 127.0.0.1 and returns http://127.0.0.1:<port>/mcp. Throws LoopbackMCPServerError.
  QCoro::Task<QUrl> start();
  /// Stops listening, closes every connection, cancels every running tool call and forgets every
  /// session. Never fails; the server may be started again.
  QCoro::Task<void> stop();

  /// Answers a JSON-RPC body forwarded by the relay, whether or not the server is started: the
  /// encoded answer, or empty bytes when nothing is to be sent. Only remote-allowed tools run.
  /// `token` cancels the call (the tunnel closed).
  QCoro::Task<QByteArray> serveRelayed(QByteArray body, CancelToken token = {});

  /// Checks a request head before its body is read; a refusal to send, or none to go on.
  std::optional<LoopbackHTTP::Response> preflight(const LoopbackHTTP::Head &head) const;
  /// Answers one request body; `token` is cancelled when the connection dies.
  QCoro::Task<LoopbackHTTP::Response> handle(QByteArray body, std::optional<std::string> sessionID,
                                             CancelToken token = {});

  /// Live connections (tests).
  std::size_t connectionCount() const { return connections_.size(); }
  /// Tool calls now running (tests).
  std::size_t inFlightCount() const { return inFlight_.size(); }

private:
  friend class MCPHTTPConnection;

  struct InFlightCall {
    std::uint64_t key;
    std::string session;
    JSONValue requestID;
    std::shared_ptr<CancelSource> cancel;
  };

  void accept(QTcpSocket *socket);
  void removeConnection(std::uint64_t id);
  void stopNow();
  void registerSession(const std::string &session);
  JSONValue serverInfoResult() const;
  static JSONValue toolsListResult(const std::vector<MCPToolDefinition> &definitions);
  LoopbackHTTP::Response initialize(JSONValue id);
  QCoro::Task<JSONValue> callTool(JSONValue id, std::string session, std::optional<JSONValue> params,
                                  CancelToken token);
  QCoro::Task<JSONValue> invoke(MCPToolHandler handler, JSONValue id, std::string session,
                                JSONValue arguments, CancelToken token);
  void cancelCalls(const std::string &session, const std::optional<JSONValue> &params);
  QCoro::Task<QByteArray> handleRelayed(QByteArray body, std::string session, CancelToken token);

  std::string bearerToken_;
  std::shared_ptr<MCPToolRegistry> tools_;
  std::string serverName_;
  std::string serverVersion_;
  quint16 requestedPort_;
  Duration readTimeout_;
  Duration idleTimeout_;
  std::size_t maxSessions_;
  Duration linger_;
  std::shared_ptr<Clock> clock_;

  std::unique_ptr<QTcpServer> listener_;
  std::optional<quint16> boundPort_;
  std::map<std::uint64_t, std::shared_ptr<MCPHTTPConnection>> connections_;
  std::uint64_t nextConnectionID_ = 1;
  std::set<std::string> sessions_;
  std::deque<std::string> sessionOrder_;
  std::optional<std::string> relaySession_;
  std::vector<InFlightCall> inFlight_;
  std::uint64_t nextCallKey_ = 1;
};

} // namespace corvane
