/*
 * Runs an MCP server on 127.0.0.1. A QTcpServer accepts sockets, and each becomes an
 * MCPHTTPConnection that is given this server. preflight checks request heads, and handle answers
 * JSON-RPC bodies with HTTP responses. serveRelayed and handleRelayed answer raw JSON-RPC bodies
 * without HTTP through one shared session, and they expose only tools marked remoteAllowed. Both
 * paths share the session set (first in, first out, capped at maxSessions_) and the inFlight_ list
 * of running tool calls, which cancelCalls and stopNow cancel. start must run first, since
 * preflight answers 503 without a bound port. stopNow, also run by the destructor, tears
 * everything down.
 */
#include "MCP/LoopbackMCPServer.h"

#include "MCP/MCPBearerToken.h"
#include "MCP/MCPHTTPConnection.h"
#include "MCP/MCPProtocol.h"
#include "Platform/OneShot.h"

#include <QHostAddress>
#include <QPointer>
#include <QTcpSocket>

#include <algorithm>
#include <cmath>

namespace corvane {

namespace {

using LoopbackHTTP::Header;
using LoopbackHTTP::Response;

// duration_cast truncates to Duration's precision. For example, 2.5 becomes two and a half
// seconds, and a value too small for one tick becomes zero.
Duration secondsDuration(double value) {
  return std::chrono::duration_cast<Duration>(std::chrono::duration<double>(value));
}

// Content-Type comes first and the extra headers follow. The Response constructor then appends
// Cache-Control.
Response jsonResponse(int status, const JSONValue &message, std::vector<Header> extra = {}) {
  std::vector<Header> headers{{"Content-Type", "application/json"}};
  for (auto &header : extra) headers.push_back(std::move(header));
  return Response(status, std::move(headers), MCPJSONRPC::encode(message));
}

// An empty 202, used to answer notifications and the client's own answers.
Response accepted() { return Response::text(202, ""); }

const JSONValue *objectMember(const JSONValue::Object &object, const char *name) {
  const auto it = object.find(name);
  return it == object.end() ? nullptr : &it->second;
}

/// "http://127.0.0.1" or "http://localhost", optionally with ":" and a port number.
bool isLoopbackOrigin(std::string_view origin) {
  for (std::string_view base : {std::string_view("http://127.0.0.1"), std::string_view("http://localhost")}) {
    if (!origin.starts_with(base)) continue;
    std::string_view rest = origin.substr(base.size());
    if (rest.empty()) return true;
    if (rest.front() != ':') continue;
    rest.remove_prefix(1);
    if (!rest.empty() && rest.size() <= 5 &&
        std::all_of(rest.begin(), rest.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      return true;
    }
  }
  return false;
}

/// What a parsed JSON-RPC message asks for.
struct Message {
  // Any JSON id is kept, so an explicit "id": null still counts as present.
  std::optional<JSONValue> id;
  // Null when "method" is missing or not a string. It points into the decoded value, so it is
  // valid only while that value lives.
  const std::string *method = nullptr;
  std::optional<JSONValue> params;
  bool isAnswer = false; // carries "result" or "error"
};

// Rejects only a non-object and a "jsonrpc" that is not exactly "2.0"; callers check the remaining
// shape.
std::optional<Message> readMessage(const JSONValue &value) {
  const auto *object = value.asObject();
  if (!object) return std::nullopt;
  const auto *version = objectMember(*object, "jsonrpc");
  if (!version || !version->asString() || *version->asString() != "2.0") return std::nullopt;
  Message message;
  if (const auto *id = objectMember(*object, "id")) message.id = *id;
  if (const auto *method = objectMember(*object, "method")) message.method = method->asString();
  if (const auto *params = objectMember(*object, "params")) message.params = *params;
  message.isAnswer = objectMember(*object, "result") || objectMember(*object, "error");
  return message;
}

QCoro::Task<void> runHandler(MCPToolHandler handler, JSONValue arguments, CancelToken token,
                             OneShot<JSONValue> outcome) {
  // Every outcome, exceptions included, goes into the one-shot, so invoke observes the handler
  // only by awaiting it. The task is started and not awaited.
  try {
    auto running = handler(std::move(arguments), token);
    JSONValue value = co_await running;
    outcome.setValue(std::move(value));
  } catch (...) {
    outcome.setException(std::current_exception());
  }
}

} // namespace

const char *LoopbackMCPServerError::what() const noexcept {
  switch (kind_) {
  case Kind::listenerFailed: return "The loopback MCP server could not listen.";
  case Kind::alreadyRunning: return "The loopback MCP server is already running.";
  case Kind::invalidToken: return "The loopback MCP server needs a bearer token.";
  case Kind::invalidConfiguration: return "The loopback MCP server's settings are invalid.";
  }
  return "Loopback MCP server error.";
}

LoopbackMCPServer::LoopbackMCPServer(std::shared_ptr<MCPToolRegistry> tools, Options options)
    : tools_(std::move(tools)), serverName_(std::move(options.serverName)),
      serverVersion_(std::move(options.serverVersion)), requestedPort_(options.port),
      linger_(options.linger), clock_(options.clock ? options.clock : SystemClock::shared()) {
  // Without a token a random one is generated. An empty token given explicitly throws
  // invalidToken.
  bearerToken_ = options.bearerToken ? std::move(*options.bearerToken) : MCPBearerToken::randomBase64URL(32);
  if (bearerToken_.empty()) throw LoopbackMCPServerError(LoopbackMCPServerError::Kind::invalidToken);
  const auto valid = [](double value) { return std::isfinite(value) && value > 0; };
  // Both timeouts must be finite and positive seconds, maxSessions at least 1, and the registry
  // non-null. linger is not checked.
  if (!valid(options.readTimeout) || !valid(options.idleTimeout) || options.maxSessions < 1 || !tools_) {
    throw LoopbackMCPServerError(LoopbackMCPServerError::Kind::invalidConfiguration);
  }
  readTimeout_ = secondsDuration(options.readTimeout);
  idleTimeout_ = secondsDuration(options.idleTimeout);
  maxSessions_ = static_cast<std::size_t>(options.maxSessions);
}

LoopbackMCPServer::~LoopbackMCPServer() { stopNow(); }

QCoro::Task<QUrl> LoopbackMCPServer::start() {
  if (listener_) throw LoopbackMCPServerError(LoopbackMCPServerError::Kind::alreadyRunning);
  auto listener = std::make_unique<QTcpServer>();
  // Port 0 lets the system choose; serverPort reads back the port actually bound. The listener is
  // stored only after both checks pass, so a failed start leaves the server stopped and start can
  // be called again.
  if (!listener->listen(QHostAddress::LocalHost, requestedPort_)) {
    throw LoopbackMCPServerError(LoopbackMCPServerError::Kind::listenerFailed,
                                 listener->errorString().toStdString());
  }
  const quint16 port = listener->serverPort();
  if (port == 0) throw LoopbackMCPServerError(LoopbackMCPServerError::Kind::listenerFailed, "no bound port");
  QTcpServer *raw = listener.get();
  // Each signal drains all pending sockets, because several may queue before the slot runs.
  connect(raw, &QTcpServer::newConnection, this, [this, raw] {
    while (QTcpSocket *socket = raw->nextPendingConnection()) accept(socket);
  });
  listener_ = std::move(listener);
  boundPort_ = port;
  QUrl url;
  url.setScheme(QStringLiteral("http"));
  url.setHost(QStringLiteral("127.0.0.1"));
  url.setPort(port);
  url.setPath(QStringLiteral("/mcp"));
  co_return url;
}

QCoro::Task<void> LoopbackMCPServer::stop() {
  stopNow();
  co_return;
}

void LoopbackMCPServer::stopNow() {
  if (listener_) {
    // The listener is disconnected first so no further accept runs. The containers are moved into
    // locals before shutdown and cancel, so callbacks that reach back into connections_ or
    // inFlight_ do not change the container being iterated. A second call finds nothing left to
    // do.
    listener_->disconnect(this);
    listener_->close();
    listener_.release()->deleteLater();
  }
  boundPort_.reset();
  auto connections = std::move(connections_);
  // A moved-from container is valid but unspecified; clear makes it empty.
  connections_.clear();
  for (auto &[id, connection] : connections) connection->shutdown();
  auto calls = std::move(inFlight_);
  inFlight_.clear();
  for (auto &call : calls) call.cancel->cancel();
  sessions_.clear();
  sessionOrder_.clear();
  relaySession_.reset();
}

void LoopbackMCPServer::accept(QTcpSocket *socket) {
  if (listener_ && connections_.size() >= maxConnections) {
    // Any local process can open connections: when the table is full, the oldest connection
    // that has not yet passed the checks makes room, so silent ones cannot lock clients out.
    const auto unchecked = std::find_if(connections_.begin(), connections_.end(),
                                        [](const auto &entry) { return !entry.second->isAdmitted(); });
    if (unchecked != connections_.end()) {
      auto evicted = unchecked->second;
      connections_.erase(unchecked);
      evicted->shutdown();
    }
  }
  // Refuses when the server is stopped, or when the table is still full because every connection
  // has been admitted.
  if (!listener_ || connections_.size() >= maxConnections) {
    socket->abort();
    socket->deleteLater();
    return;
  }
  // Ids only increase, so removeConnection erases exactly this connection.
  const std::uint64_t id = nextConnectionID_++;
  auto connection = std::make_shared<MCPHTTPConnection>(
      id, socket, this, MCPHTTPConnection::Timing{readTimeout_, idleTimeout_, linger_, clock_});
  connections_.emplace(id, connection);
  // The lambda takes the shared_ptr by value, so the coroutine keeps the connection alive until
  // run ends, even after connections_ drops its entry.
  [](std::shared_ptr<MCPHTTPConnection> connection) -> QCoro::Task<void> {
    co_await connection->run();
  }(std::move(connection));
}

void LoopbackMCPServer::removeConnection(std::uint64_t id) { connections_.erase(id); }

// Evicts in insertion order. For example, with maxSessions 2 and sessions A and B, registering C
// removes A. If A was the relay session, it is reset, so the next relayed call registers a fresh
// one.
void LoopbackMCPServer::registerSession(const std::string &session) {
  sessions_.insert(session);
  sessionOrder_.push_back(session);
  while (sessionOrder_.size() > maxSessions_) {
    const std::string oldest = sessionOrder_.front();
    sessionOrder_.pop_front();
    sessions_.erase(oldest);
    if (relaySession_ == oldest) relaySession_.reset();
  }
}

std::optional<Response> LoopbackMCPServer::preflight(const LoopbackHTTP::Head &head) const {
  // Checks run in order and the first failure answers. The token is checked before path and
  // method, so a request without a valid token gets 401 on any path.
  if (!boundPort_) return Response::text(503, "Service Unavailable");
  const std::string port = std::to_string(*boundPort_);
  const auto host = head.value("host");
  // Host must match exactly, port included. A bare "localhost", or any other port, gets 403.
  if (!host || (*host != "127.0.0.1:" + port && *host != "localhost:" + port)) {
    return Response::text(403, "Forbidden");
  }
  // A web page's request carries its origin: only pages served from loopback may call.
  if (const auto origin = head.value("origin"); origin && !isLoopbackOrigin(*origin)) {
    return Response::text(403, "Forbidden");
  }
  if (!MCPBearerToken::isAuthorized(head.value("authorization"), bearerToken_)) {
    return Response::text(401, "Unauthorized", {{"WWW-Authenticate", "Bearer"}});
  }
  if (head.path != MCPProtocol::endpointPath) return Response::text(404, "Not Found");
  if (head.method != "POST") return Response::text(405, "Method Not Allowed", {{"Allow", "POST"}});
  const auto length = head.contentLength();
  if (!length) return Response::text(411, "Length Required");
  // The declared length is checked here, before any body is read.
  if (*length > maxBodyBytes) return Response::text(413, "Payload Too Large");
  return std::nullopt;
}

QCoro::Task<Response> LoopbackMCPServer::handle(QByteArray body, std::optional<std::string> sessionID,
                                                CancelToken token) {
  JSONValue value;
  try {
    value = MCPJSONRPC::decode(body);
  } catch (...) {
    // Parse errors and invalid messages carry a null id, because no id can be trusted.
    co_return jsonResponse(400, MCPJSONRPC::failure(JSONValue(), MCPJSONRPCErrorCode::parseError, "Parse error"));
  }
  const auto message = readMessage(value);
  if (!message) {
    co_return jsonResponse(400, MCPJSONRPC::failure(JSONValue(), MCPJSONRPCErrorCode::invalidRequest, "Invalid Request"));
  }
  // A message without a method gets 400 when it has no id, and 202 when it is the client's answer
  // (it carries result or error). Any other message gets 400 that echoes its id.
  if (!message->method) {
    if (!message->id) {
      co_return jsonResponse(400, MCPJSONRPC::failure(JSONValue(), MCPJSONRPCErrorCode::invalidRequest, "Invalid Request"));
    }
    if (message->isAnswer) co_return accepted();
    co_return jsonResponse(400, MCPJSONRPC::failure(*message->id, MCPJSONRPCErrorCode::invalidRequest, "Invalid Request"));
  }
  const std::string method = *message->method;
  const JSONValue id = message->id.value_or(JSONValue());
  // initialize needs no session and registers a new one on every call. When initialize comes
  // without an id, the answer carries a null id.
  if (method == "initialize") co_return initialize(id);

  if (!sessionID || !sessions_.contains(*sessionID)) {
    // A present but unknown session (evicted, or from before a restart) is 404, so that clients
    // initialise again; a missing one is a bad request.
    co_return jsonResponse(sessionID ? 404 : 400,
                           MCPJSONRPC::failure(id, MCPJSONRPCErrorCode::invalidRequest,
                                               "Missing or invalid Mcp-Session-Id header"));
  }
  // Notifications with a valid session all get 202; only a cancellation notice acts.
  if (!message->id) {
    if (method == "notifications/cancelled") cancelCalls(*sessionID, message->params);
    co_return accepted();
  }
  if (method == "tools/list") co_return jsonResponse(200, MCPJSONRPC::result(id, toolsListResult(tools_->definitions())));
  if (method == "tools/call") {
    auto calling = callTool(id, *sessionID, message->params, std::move(token));
    JSONValue answer = co_await calling;
    co_return jsonResponse(200, answer);
  }
  if (method == "ping") co_return jsonResponse(200, MCPJSONRPC::result(id, JSONValue::Object{}));
  // Unknown methods get HTTP 200 with a JSON-RPC methodNotFound error, not an HTTP failure.
  co_return jsonResponse(200, MCPJSONRPC::failure(id, MCPJSONRPCErrorCode::methodNotFound, "Method not found: " + method));
}

// If a session cannot be generated, the answer is 500 and nothing is registered.
Response LoopbackMCPServer::initialize(JSONValue id) {
  std::string session;
  try {
    session = MCPBearerToken::randomBase64URL(16);
  } catch (...) {
    return Response::text(500, "Internal Server Error");
  }
  registerSession(session);
  return jsonResponse(200, MCPJSONRPC::result(std::move(id), serverInfoResult()),
                      {{std::string(MCPProtocol::sessionHeader), session}});
}

JSONValue LoopbackMCPServer::serverInfoResult() const {
  JSONValue::Object capabilities{{"tools", JSONValue::Object{{"listChanged", false}}}};
  JSONValue::Object info{{"name", serverName_}, {"version", serverVersion_}};
  return JSONValue::Object{{"capabilities", std::move(capabilities)},
                           {"protocolVersion", std::string(MCPProtocol::protocolVersion)},
                           {"serverInfo", std::move(info)}};
}

// Lists every definition given. The HTTP path passes all of them, while handleRelayed first drops
// those without remoteAllowed.
JSONValue LoopbackMCPServer::toolsListResult(const std::vector<MCPToolDefinition> &definitions) {
  JSONValue::Array tools;
  tools.reserve(definitions.size());
  for (const auto &definition : definitions) {
    tools.push_back(JSONValue::Object{{"description", definition.description},
                                      {"inputSchema", definition.inputSchema},
                                      {"name", definition.name}});
  }
  return JSONValue::Object{{"tools", std::move(tools)}};
}

QCoro::Task<JSONValue> LoopbackMCPServer::callTool(JSONValue id, std::string session,
                                                   std::optional<JSONValue> params, CancelToken token) {
  const auto *object = params ? params->asObject() : nullptr;
  const auto *nameValue = object ? objectMember(*object, "name") : nullptr;
  const auto *name = nameValue ? nameValue->asString() : nullptr;
  // invalidParams answers params that are not an object, a missing or non-string name, and an
  // unknown tool. Missing arguments become an empty object.
  if (!name) co_return MCPJSONRPC::failure(id, MCPJSONRPCErrorCode::invalidParams, "Missing tool name");
  auto handler = tools_->handler(*name, false);
  if (!handler) co_return MCPJSONRPC::failure(id, MCPJSONRPCErrorCode::invalidParams, "Unknown tool: " + *name);
  const auto *arguments = objectMember(*object, "arguments");
  auto invoking = invoke(std::move(*handler), id, std::move(session),
                         arguments ? *arguments : JSONValue(JSONValue::Object{}), std::move(token));
  JSONValue answer = co_await invoking;
  co_return answer;
}

QCoro::Task<JSONValue> LoopbackMCPServer::invoke(MCPToolHandler handler, JSONValue id, std::string session,
                                                 JSONValue arguments, CancelToken token) {
  // The call is cancelled with its caller (a dead connection, a closed tunnel), by the client's
  // cancellation notice, or by stop.
  auto cancel = std::make_shared<CancelSource>(token);
  // key removes exactly this entry later. session and the JSON id let cancelCalls find the call,
  // and a call with the same id in another session is left alone.
  const std::uint64_t key = nextCallKey_++;
  inFlight_.push_back(InFlightCall{key, session, id, cancel});
  OneShot<JSONValue> outcome;
  runHandler(std::move(handler), std::move(arguments), cancel->token(), outcome);

  // The server may be destroyed while the handler runs. The QPointer is then null, and inFlight_
  // is not touched.
  QPointer<LoopbackMCPServer> guard(this);
  JSONValue answer;
  try {
    JSONValue value = co_await outcome;
    // Only cancellation becomes a JSON-RPC error. A value becomes a successful tool result, an
    // MCPToolError becomes an isError result with its message, and any other exception becomes an
    // isError "Tool failed".
    answer = MCPJSONRPC::result(id, MCPJSONRPC::toolResult(MCPJSONRPC::text(value), false));
  } catch (const CancelledError &) {
    answer = MCPJSONRPC::failure(id, MCPJSONRPCErrorCode::requestCancelled, "Request cancelled");
  } catch (const MCPToolError &error) {
    answer = MCPJSONRPC::result(id, MCPJSONRPC::toolResult(error.message(), true));
  } catch (...) {
    answer = MCPJSONRPC::result(id, MCPJSONRPC::toolResult("Tool failed", true));
  }
  if (guard) {
    std::erase_if(inFlight_, [key](const InFlightCall &call) { return call.key == key; });
  }
  co_return answer;
}

void LoopbackMCPServer::cancelCalls(const std::string &session, const std::optional<JSONValue> &params) {
  const auto *object = params ? params->asObject() : nullptr;
  const auto *requestID = object ? objectMember(*object, "requestId") : nullptr;
  // A cancellation without params or without "requestId" is ignored.
  if (!requestID) return;
  // Copied first: cancelling runs callbacks that may end calls and change the list.
  std::vector<std::shared_ptr<CancelSource>> matching;
  for (const auto &call : inFlight_) {
    if (call.session == session && call.requestID == *requestID) matching.push_back(call.cancel);
  }
  for (auto &cancel : matching) cancel->cancel();
}

QCoro::Task<QByteArray> LoopbackMCPServer::serveRelayed(QByteArray body, CancelToken token) {
  // All relayed traffic shares one session, created on first use and created again after eviction.
  // If the session cannot be generated, the answer is an empty body.
  if (!relaySession_ || !sessions_.contains(*relaySession_)) {
    std::string session;
    try {
      session = MCPBearerToken::randomBase64URL(16);
    } catch (...) {
      co_return QByteArray();
    }
    registerSession(session);
    relaySession_ = session;
  }
  auto handling = handleRelayed(std::move(body), *relaySession_, std::move(token));
  QByteArray answer = co_await handling;
  co_return answer;
}

// Follows handle but returns encoded bodies without an HTTP status; an empty QByteArray means no
// answer is sent. The session comes from the caller, so none is checked.
QCoro::Task<QByteArray> LoopbackMCPServer::handleRelayed(QByteArray body, std::string session, CancelToken token) {
  using namespace MCPJSONRPCErrorCode;
  JSONValue value;
  try {
    value = MCPJSONRPC::decode(body);
  } catch (...) {
    co_return MCPJSONRPC::encode(MCPJSONRPC::failure(JSONValue(), parseError, "Parse error"));
  }
  const auto message = readMessage(value);
  if (!message) co_return MCPJSONRPC::encode(MCPJSONRPC::failure(JSONValue(), invalidRequest, "Invalid Request"));
  if (!message->method) {
    if (!message->id) co_return MCPJSONRPC::encode(MCPJSONRPC::failure(JSONValue(), invalidRequest, "Invalid Request"));
    if (message->isAnswer) co_return QByteArray();
    co_return MCPJSONRPC::encode(MCPJSONRPC::failure(*message->id, invalidRequest, "Invalid Request"));
  }
  if (!message->id) co_return QByteArray(); // relayed notifications are ignored
  const std::string &method = *message->method;
  const JSONValue &id = *message->id;
  // Answers with server info but registers no new session.
  if (method == "initialize") co_return MCPJSONRPC::encode(MCPJSONRPC::result(id, serverInfoResult()));
  if (method == "tools/list") {
    auto definitions = tools_->definitions();
    std::erase_if(definitions, [](const MCPToolDefinition &d) { return !d.remoteAllowed; });
    co_return MCPJSONRPC::encode(MCPJSONRPC::result(id, toolsListResult(definitions)));
  }
  if (method == "tools/call") {
    const auto *object = message->params ? message->params->asObject() : nullptr;
    const auto *nameValue = object ? objectMember(*object, "name") : nullptr;
    const auto *name = nameValue ? nameValue->asString() : nullptr;
    // A tool that is unknown, or not allowed for relayed calls, falls through to relayAccessDenied
    // rather than invalidParams, as do ping and every other method.
    auto handler = name ? tools_->handler(*name, true) : std::nullopt;
    if (handler) {
      const auto *arguments = objectMember(*object, "arguments");
      auto invoking = invoke(std::move(*handler), id, std::move(session),
                             arguments ? *arguments : JSONValue(JSONValue::Object{}), std::move(token));
      JSONValue answer = co_await invoking;
      co_return MCPJSONRPC::encode(answer);
    }
  }
  co_return MCPJSONRPC::encode(MCPJSONRPC::failure(id, relayAccessDenied, "Relay access denied"));
}

} // namespace corvane
