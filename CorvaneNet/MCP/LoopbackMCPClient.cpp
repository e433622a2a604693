/*
 * Implements an MCP client that posts JSON-RPC messages to a loopback HTTP endpoint and reads each
 * answer either from a plain JSON body or from a server-sent event stream. Every operation goes
 * through post, which refuses a non-loopback endpoint or a missing handshake, sends the request
 * that buildRequest makes, and hands the response to readAnswer; parseResult then takes the
 * "result" that matches the request id. initialize must succeed before listTools or callTool,
 * because it sets initialized_ and records the session id that buildRequest adds to later
 * requests. Request ids come from one counter, so each request from a client gets a new id.
 */
#include "MCP/LoopbackMCPClient.h"

#include "MCP/MCPProtocol.h"
#include "Net/ProviderError.h"
#include "Net/ProviderHTTP.h"
#include "Net/URLSessionTransport.h"

namespace corvane {

namespace {

using ClientError = LoopbackMCPClient::ClientError;

// Returns a pointer into `object`, not a copy, so it stays valid only as long as `object` does. A
// value that is not an object and a missing key both give null.
const JSONValue *member(const JSONValue &object, const char *name) {
  const auto *map = object.asObject();
  if (!map) return nullptr;
  const auto it = map->find(name);
  return it == map->end() ? nullptr : &it->second;
}

const std::string *stringMember(const JSONValue &object, const char *name) {
  const auto *value = member(object, name);
  return value ? value->asString() : nullptr;
}

bool isLoopbackHTTP(const QUrl &url) {
  if (url.scheme().toLower() != QStringLiteral("http")) return false;
  const QString host = url.host().toLower();
  return host == QStringLiteral("127.0.0.1") || host == QStringLiteral("localhost");
}

// Matches by prefix after trimming and lower-casing, so a type with parameters such as
// "text/event-stream; charset=utf-8" still counts as an event stream.
bool isEventStream(const HTTPResponseHead &head) {
  const auto type = head.value("content-type");
  return type && type->trimmed().toLower().startsWith("text/event-stream");
}

/// Sends a request and drops its answer; any failure is ignored.
QCoro::Task<void> fireAndForget(std::shared_ptr<HTTPTransport> transport, HTTPRequest request) {
  // The transport and the request are taken by value, so the coroutine's own shared_ptr keeps the
  // transport alive until the send ends. No caller waits for that.
  try {
    auto sending = transport->send(std::move(request));
    HTTPResponse response = co_await sending;
    (void)response;
  } catch (...) {
  }
}

} // namespace

// The text depends only on the kind; the stored number and text are not part of it.
const char *LoopbackMCPClient::ClientError::what() const noexcept {
  switch (kind_) {
  case Kind::httpStatus: return "The MCP server answered with an unexpected HTTP status.";
  case Kind::rpcError: return "The MCP server answered with an error.";
  case Kind::invalidResponse: return "The MCP server's answer could not be read.";
  case Kind::notInitialized: return "The MCP session has not been initialized.";
  case Kind::missingSessionHeader: return "The MCP server issued no session.";
  case Kind::insecureEndpoint: return "The MCP endpoint is not a loopback HTTP address.";
  }
  return "MCP client error.";
}

// A transport is created here only when none is given. A non-loopback endpoint does not make the
// constructor throw; the stored refusal is thrown by post and makes sendCancellation return at
// once.
LoopbackMCPClient::LoopbackMCPClient(QUrl endpoint, std::string bearerToken, std::shared_ptr<HTTPTransport> transport)
    : endpoint_(std::move(endpoint)), bearerToken_(std::move(bearerToken)),
      transport_(transport ? std::move(transport) : std::make_shared<URLSessionTransport>()) {
  if (!isLoopbackHTTP(endpoint_)) endpointRefusal_ = ClientError::insecureEndpoint();
}

// Every post, the cancellation notice included, gets the same headers: a JSON content type,
// acceptance of both JSON and event-stream answers, the bearer token and the protocol version. The
// timeout is fixed at 60 seconds.
HTTPRequest LoopbackMCPClient::buildRequest(const JSONValue &message) const {
  HTTPRequest request;
  request.url = endpoint_;
  request.method = "POST";
  request.timeout = std::chrono::seconds(60);
  request.headers = {
      {"Content-Type", "application/json"},
      {"Accept", "application/json, text/event-stream"},
      {"Authorization", "Bearer " + QByteArray::fromStdString(bearerToken_)},
      {"MCP-Protocol-Version", QByteArray(MCPProtocol::protocolVersion.data(),
                                          static_cast<qsizetype>(MCPProtocol::protocolVersion.size()))},
  };
  // The session header is added only after initialize has recorded a session. Before that, and for
  // servers that give none, it is left out.
  if (sessionID_) {
    request.headers.emplace_back(QByteArray(MCPProtocol::sessionHeader.data(),
                                            static_cast<qsizetype>(MCPProtocol::sessionHeader.size())),
                                 QByteArray::fromStdString(*sessionID_));
  }
  request.body = MCPJSONRPC::encode(message);
  return request;
}

QCoro::Task<LoopbackMCPClient::Exchange> LoopbackMCPClient::post(JSONValue message, bool requireSession,
                                                                 std::int64_t expectedStatus,
                                                                 std::optional<std::int64_t> id, CancelToken token) {
  // Both checks throw before any network work. requireSession is false only for initialize,
  // because no session can exist yet.
  if (endpointRefusal_) throw *endpointRefusal_;
  if (requireSession && !initialized_) throw ClientError::notInitialized();
  try {
    auto sending = transport_->send(buildRequest(message), token);
    HTTPResponse response = co_await sending;
    auto reading = readAnswer(std::move(response), expectedStatus, id);
    Exchange exchange = co_await reading;
    co_return exchange;
  } catch (const ProviderError &error) {
    // A cancelled request is the caller's cancellation; other transport failures pass unchanged.
    if (error.kind() == ProviderError::Kind::cancelled) throw CancelledError();
    throw;
  }
}

// expectedStatus is 200 for requests and 202 for notifications. The status is checked before the
// body, so a request answered with 202 fails with httpStatus(202) even if its body holds the
// answer.
QCoro::Task<LoopbackMCPClient::Exchange> LoopbackMCPClient::readAnswer(HTTPResponse response, std::int64_t expectedStatus,
                                                                       std::optional<std::int64_t> id) {
  Exchange exchange{std::move(response.head), {}};
  if (exchange.head.statusCode != expectedStatus) throw ClientError::httpStatus(exchange.head.statusCode);
  if (!id) co_return exchange; // a notification's answer is not read

  // A JSON answer is collected whole and returned still encoded; parseResult decodes it later.
  if (!isEventStream(exchange.head)) {
    auto collecting = ProviderHTTP::collectBody(std::move(response.body));
    exchange.body = co_await collecting;
    co_return exchange;
  }
  // An event stream: the first event that carries the answer; the server's notifications and
  // requests before it are skipped, and the rest of the stream is left unread.
  SSEParser::Decoder decoder;
  // One decoder serves every chunk, and finish is called once the stream ends. That way, data the
  // stream ends on without closing the event is still checked.
  while (true) {
    std::optional<QByteArray> chunk = co_await response.body.next();
    if (!chunk) break;
    const char *position = chunk->constData();
    const char *end = position + chunk->size();
    while (true) {
      std::optional<QByteArray> data = decoder.next(position, end);
      if (!data) break;
      // Events that are not the answer are skipped without error. These include notifications, the
      // server's own requests, answers to other ids and data that cannot be decoded.
      if (isAnswerEvent(*data, *id)) {
        exchange.body = std::move(*data);
        co_return exchange;
      }
    }
  }
  if (auto last = decoder.finish(); last && isAnswerEvent(*last, *id)) {
    exchange.body = std::move(*last);
    co_return exchange;
  }
  // Reached when the stream ends without a matching event, an empty stream included.
  throw ClientError::invalidResponse("missing result");
}

// Any exception from decoding becomes false, so a malformed event is skipped rather than fatal.
// For example, {"jsonrpc":"2.0","method":"notifications/progress"} has no id and gives false. An
// event with the right id but neither "result" nor "error" also gives false.
bool LoopbackMCPClient::isAnswerEvent(const QByteArray &data, std::int64_t id) {
  try {
    const JSONValue message = MCPJSONRPC::decode(data);
    const auto *answerID = member(message, "id");
    return answerID && *answerID == JSONValue(id) && (member(message, "result") || member(message, "error"));
  } catch (...) {
    return false;
  }
}

// Searches the same way as the event-stream branch of readAnswer, but over a body that is already
// in memory.
QByteArray LoopbackMCPClient::answerInEventStream(const QByteArray &body, std::int64_t id) {
  SSEParser::Decoder decoder;
  const char *position = body.constData();
  const char *end = position + body.size();
  while (auto data = decoder.next(position, end)) {
    if (isAnswerEvent(*data, id)) return *data;
  }
  if (auto last = decoder.finish(); last && isAnswerEvent(*last, id)) return *last;
  throw ClientError::invalidResponse("missing result");
}

JSONValue LoopbackMCPClient::parseResult(const QByteArray &body, std::int64_t id) {
  JSONValue message;
  try {
    message = MCPJSONRPC::decode(body);
  } catch (...) {
    throw ClientError::invalidResponse("body is not JSON");
  }
  const auto *answerID = member(message, "id");
  // The id must be an integer equal to `id`. A missing id, or a string id such as "3" for request
  // 3, throws "response id mismatch".
  if (!answerID || !answerID->asInt() || *answerID->asInt() != id) throw ClientError::invalidResponse("response id mismatch");
  // An error object wins over a result when both are present. A missing or non-integer code
  // becomes internalError, and a missing message becomes empty. An "error" that is not an object
  // is ignored, and "result" is looked up instead.
  if (const auto *error = member(message, "error"); error && error->asObject()) {
    const auto *code = member(*error, "code");
    const auto *text = stringMember(*error, "message");
    throw ClientError::rpcError(code && code->asInt() ? *code->asInt() : MCPJSONRPCErrorCode::internalError,
                                text ? *text : std::string());
  }
  if (const auto *result = member(message, "result")) return *result;
  throw ClientError::invalidResponse("missing result");
}

QCoro::Task<JSONValue> LoopbackMCPClient::request(std::string method, JSONValue params, CancelToken token) {
  // initialize, request and callTool all pre-increment the same counter. For example, initialize
  // uses id 1 and a following listTools uses id 2.
  const std::int64_t id = ++nextRequestID_;
  JSONValue message = JSONValue::Object{{"jsonrpc", "2.0"}, {"id", id}, {"method", std::move(method)}, {"params", std::move(params)}};
  auto posting = post(std::move(message), true, 200, id, std::move(token));
  const Exchange exchange = co_await posting;
  co_return parseResult(exchange.body, id);
}

QCoro::Task<void> LoopbackMCPClient::notify(std::string method, std::optional<JSONValue> params, CancelToken token) {
  JSONValue::Object message{{"jsonrpc", "2.0"}, {"method", std::move(method)}};
  // Absent params are left out of the message instead of being sent as null. With no id, post
  // expects 202 and reads no body.
  if (params) message.emplace("params", std::move(*params));
  auto posting = post(JSONValue(std::move(message)), true, 202, std::nullopt, std::move(token));
  co_await posting;
}

QCoro::Task<LoopbackMCPClient::ServerInfo> LoopbackMCPClient::initialize(CancelToken token) {
  const std::int64_t id = ++nextRequestID_;
  JSONValue params = JSONValue::Object{
      {"protocolVersion", std::string(MCPProtocol::protocolVersion)},
      {"capabilities", JSONValue::Object{}},
      {"clientInfo", JSONValue::Object{{"name", "corvane-loopback-client"}, {"version", "1.0"}}}};
  JSONValue message = JSONValue::Object{{"jsonrpc", "2.0"}, {"id", id}, {"method", "initialize"}, {"params", std::move(params)}};
  // The token is copied, not moved, because the initialized notification below uses it again.
  auto posting = post(std::move(message), false, 200, id, token);
  const Exchange exchange = co_await posting;
  const auto header = exchange.head.value(MCPProtocol::sessionHeader);
  const JSONValue result = parseResult(exchange.body, id);
  // A server may keep no sessions: without the header none is sent from now on.
  sessionID_ = header && !header->isEmpty() ? std::optional<std::string>(header->toStdString()) : std::nullopt;
  // Set before notify because notify posts with requireSession, which would otherwise throw
  // notInitialized.
  initialized_ = true;

  auto notifying = notify("notifications/initialized", std::nullopt, std::move(token));
  co_await notifying;

  // The result is checked only after the notification has been sent, so the session and
  // initialized_ are already set when this check throws.
  const auto *version = stringMember(result, "protocolVersion");
  const auto *info = member(result, "serverInfo");
  const auto *name = info ? stringMember(*info, "name") : nullptr;
  const auto *serverVersion = info ? stringMember(*info, "version") : nullptr;
  if (!version || !info || !info->asObject() || !name || !serverVersion) {
    throw ClientError::invalidResponse("initialize result");
  }
  co_return ServerInfo{*name, *serverVersion, *version};
}

QCoro::Task<std::vector<LoopbackMCPClient::ToolDescriptor>> LoopbackMCPClient::listTools(CancelToken token) {
  auto requesting = request("tools/list", JSONValue::Object{}, std::move(token));
  const JSONValue result = co_await requesting;
  const auto *toolsValue = member(result, "tools");
  const auto *tools = toolsValue ? toolsValue->asArray() : nullptr;
  // "tools" must be an array. A single descriptor that lacks a string name, a string description
  // or an inputSchema fails the whole list; it is not skipped.
  if (!tools) throw ClientError::invalidResponse("tools/list result");
  std::vector<ToolDescriptor> descriptors;
  descriptors.reserve(tools->size());
  for (const auto &tool : *tools) {
    const auto *name = stringMember(tool, "name");
    const auto *description = stringMember(tool, "description");
    const auto *schema = member(tool, "inputSchema");
    if (!name || !description || !schema) throw ClientError::invalidResponse("tool descriptor");
    descriptors.push_back(ToolDescriptor{*name, *description, *schema});
  }
  co_return descriptors;
}

QCoro::Task<LoopbackMCPClient::ToolCallResult> LoopbackMCPClient::callTool(std::string name, JSONValue arguments,
                                                                           CancelToken token) {
  const std::int64_t id = ++nextRequestID_;
  JSONValue message = JSONValue::Object{
      {"jsonrpc", "2.0"}, {"id", id}, {"method", "tools/call"},
      {"params", JSONValue::Object{{"name", std::move(name)}, {"arguments", std::move(arguments)}}}};
  JSONValue result;
  // post turns a cancelled transport failure into CancelledError, so this catch sees it. Other
  // failures pass through without a notice.
  try {
    auto posting = post(std::move(message), true, 200, id, token);
    const Exchange exchange = co_await posting;
    result = parseResult(exchange.body, id);
  } catch (const CancelledError &) {
    sendCancellation(id);
    throw;
  }
  const auto *contentValue = member(result, "content");
  const auto *content = contentValue ? contentValue->asArray() : nullptr;
  // Only the "text" of the first content item is read and later items are ignored. An empty or
  // missing content array fails.
  const auto *text = content && !content->empty() ? stringMember(content->front(), "text") : nullptr;
  if (!text) throw ClientError::invalidResponse("tools/call result");
  const auto *isError = member(result, "isError");
  // isError counts as false when it is absent or not a boolean.
  co_return ToolCallResult{*text, isError && isError->asBool() ? *isError->asBool() : false};
}

void LoopbackMCPClient::sendCancellation(std::int64_t requestID) const {
  // No notice is sent when the endpoint was refused or no handshake happened. Because the send is
  // not awaited, callTool rethrows at once.
  if (endpointRefusal_ || !initialized_) return;
  // The notice carries the same headers as every other post, so servers that check them accept it.
  HTTPRequest request = buildRequest(JSONValue::Object{
      {"jsonrpc", "2.0"},
      {"method", "notifications/cancelled"},
      {"params", JSONValue::Object{{"requestId", requestID}, {"reason", "client cancelled"}}}});
  fireAndForget(transport_, std::move(request));
}

} // namespace corvane
