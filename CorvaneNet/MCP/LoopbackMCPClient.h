#pragma once

// An MCP client (JSON-RPC 2.0 over HTTP POST) for servers on this computer: initialise a session,
// list the tools, call a tool, and tell the server when a call is cancelled. It talks only to
// plain-HTTP loopback endpoints and never follows redirects.

#include "Models/JSONValue.h"
#include "Net/HTTPTransport.h"
#include "Net/SSEParser.h"
#include "Platform/Cancellation.h"

#include <QByteArray>
#include <QUrl>
#include <QCoro/QCoroTask>

#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace corvane {

class LoopbackMCPClient {
public:
  class ClientError : public std::exception {
  public:
    enum class Kind { httpStatus, rpcError, invalidResponse, notInitialized, missingSessionHeader, insecureEndpoint };

    static ClientError httpStatus(std::int64_t status) { return ClientError(Kind::httpStatus, status, {}); }
    static ClientError rpcError(std::int64_t code, std::string message) {
      return ClientError(Kind::rpcError, code, std::move(message));
    }
    static ClientError invalidResponse(std::string text) { return ClientError(Kind::invalidResponse, 0, std::move(text)); }
    static ClientError notInitialized() { return ClientError(Kind::notInitialized, 0, {}); }
    static ClientError missingSessionHeader() { return ClientError(Kind::missingSessionHeader, 0, {}); }
    static ClientError insecureEndpoint() { return ClientError(Kind::insecureEndpoint, 0, {}); }

    Kind kind() const { return kind_; }
    /// `httpStatus`: the status; `rpcError`: the code.
    std::int64_t number() const { return number_; }
    /// `rpcError`: the message; `invalidResponse`: what was wrong.
    const std::string &text() const { return text_; }
    const char *what() const noexcept override;
    bool operator==(const ClientError &other) const {
      return kind_ == other.kind_ && number_ == other.number_ && text_ == other.text_;
    }

  private:
    ClientError(Kind kind, std::int64_t number, std::string text) : kind_(kind), number_(number), text_(std::move(text)) {}
    Kind kind_;
    std::int64_t number_;
    std::string text_;
  };

  struct ServerInfo {
    std::string name;
    std::string version;
    std::string protocolVersion;
    bool operator==(const ServerInfo &) const = default;
  };
  struct ToolDescriptor {
    std::string name;
    std::string description;
    JSONValue inputSchema;
    bool operator==(const ToolDescriptor &) const = default;
  };
  struct ToolCallResult {
    std::string text;
    bool isError = false;
    bool operator==(const ToolCallResult &) const = default;
  };

  /// Without a transport the client makes its own (no redirects, cookies or cache). An endpoint
  /// that is not http on 127.0.0.1 or localhost makes every operation fail with
  /// `insecureEndpoint` before anything is sent.
  LoopbackMCPClient(QUrl endpoint, std::string bearerToken, std::shared_ptr<HTTPTransport> transport = nullptr);

  /// The MCP handshake; keeps the session the server gives (a server may give none).
  QCoro::Task<ServerInfo> initialize(CancelToken token = {});
  QCoro::Task<std::vector<ToolDescriptor>> listTools(CancelToken token = {});
  /// A tool's answer; a tool that reports an error is a result with `isError`, not a failure.
  /// Cancelling `token` sends the server a cancellation notice in the background and throws
  /// CancelledError at once.
  QCoro::Task<ToolCallResult> callTool(std::string name, JSONValue arguments, CancelToken token = {});

  /// The session the server gave at the last successful initialize, if any.
  const std::optional<std::string> &sessionID() const { return sessionID_; }

  /// The "result" of the JSON-RPC answer to request `id` in `body`. Throws ClientError.
  static JSONValue parseResult(const QByteArray &body, std::int64_t id);
  /// Whether an event's data is the JSON-RPC answer to request `id` (notifications and the
  /// server's own requests are not).
  static bool isAnswerEvent(const QByteArray &data, std::int64_t id);
  /// The answer to request `id` in a whole event-stream body: the first event that carries it.
  /// Throws ClientError `invalidResponse` "missing result" when none does.
  static QByteArray answerInEventStream(const QByteArray &body, std::int64_t id);

private:
  struct Exchange {
    HTTPResponseHead head;
    QByteArray body; // the JSON-RPC answer (requests only)
  };

  QCoro::Task<JSONValue> request(std::string method, JSONValue params, CancelToken token);
  QCoro::Task<void> notify(std::string method, std::optional<JSONValue> params, CancelToken token);
  QCoro::Task<Exchange> post(JSONValue message, bool requireSession, std::int64_t expectedStatus,
                             std::optional<std::int64_t> id, CancelToken token);
  static QCoro::Task<Exchange> readAnswer(HTTPResponse response, std::int64_t expectedStatus,
                                          std::optional<std::int64_t> id);
  HTTPRequest buildRequest(const JSONValue &message) const;
  void sendCancellation(std::int64_t requestID) const;

  QUrl endpoint_;
  std::string bearerToken_;
  std::shared_ptr<HTTPTransport> transport_;
  std::optional<ClientError> endpointRefusal_;
  bool initialized_ = false;
  std::optional<std::string> sessionID_;
  std::int64_t nextRequestID_ = 0;
};

} // namespace corvane
