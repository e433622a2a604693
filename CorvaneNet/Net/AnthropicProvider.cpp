#include "Net/AnthropicProvider.h"

#include "Net/EgressPolicy.h"
#include "Net/HostSettings.h"
#include "Net/ProviderRegistry.h"

#include <utility>

namespace corvane {

namespace {

[[noreturn]] void invalidCompletion() { throw ProviderError::decoding("invalid_completion"); }

using CompletionJSON::optionalInteger;
using CompletionJSON::optionalObject;
using CompletionJSON::optionalString;

std::optional<AnthropicProvider::Usage> decodeUsage(const JSON &object) {
  const JSON *usage = optionalObject(object, "usage");
  if (!usage) return std::nullopt;
  return AnthropicProvider::Usage{optionalInteger(*usage, "input_tokens"), optionalInteger(*usage, "output_tokens")};
}

QByteArray jsonBytes(const JSON &body) {
  // Invalid UTF-8 in a message is written as U+FFFD rather than failing the request.
  const std::string text = body.dump(-1, ' ', false, JSON::error_handler_t::replace);
  return QByteArray(text.data(), static_cast<qsizetype>(text.size()));
}

} // namespace

AnthropicProvider::Event AnthropicProvider::decodeEvent(std::string_view data) {
  JSON json;
  try {
    json = parseJSON(data);
  } catch (const DecodingError &) {
    invalidCompletion();
  }
  if (!json.is_object()) invalidCompletion();
  Event event;
  std::optional<std::string> type = optionalString(json, "type");
  if (!type) invalidCompletion();
  event.type = std::move(*type);
  if (const JSON *message = optionalObject(json, "message")) {
    event.message = Message{optionalString(*message, "model"), decodeUsage(*message)};
  }
  if (const JSON *delta = optionalObject(json, "delta")) {
    event.delta = Delta{optionalString(*delta, "type"), optionalString(*delta, "text")};
  }
  event.usage = decodeUsage(json);
  if (const JSON *error = optionalObject(json, "error")) event.error = ErrorPayload{optionalString(*error, "type")};
  return event;
}

QByteArray AnthropicProvider::encodeBody(const ChatRequest &request, const std::string &model) {
  JSON messages = JSON::array();
  std::string system;
  bool firstSystem = true;
  for (const ChatMessage &message : request.messages) {
    if (message.role == ChatMessage::Role::system) {
      if (!firstSystem) system += "\n\n";
      system += message.content;
      firstSystem = false;
    } else {
      messages.push_back(message.toJSON());
    }
  }
  JSON body = JSON::object();
  body["model"] = model;
  body["messages"] = std::move(messages);
  if (!system.empty()) body["system"] = std::move(system);
  body["max_tokens"] = request.maxTokens.value_or(defaultMaxTokens);
  body["stream"] = true;
  return jsonBytes(body);
}

bool AnthropicProvider::consumeStreamEvent(std::string_view data, UsageAccumulator &usage,
                                           const AsyncStream<std::string>::Continuation &sink) {
  const Event event = decodeEvent(data);
  if (event.type == "message_start") {
    const Usage reported = event.message && event.message->usage ? *event.message->usage : Usage{};
    usage.record(reported.inputTokens, reported.outputTokens, event.message ? event.message->model : std::nullopt);
    return true;
  }
  if (event.type == "content_block_delta") {
    if (event.delta && event.delta->type == "text_delta" && event.delta->text && !event.delta->text->empty()) {
      return sink.yield(*event.delta->text);
    }
    return true;
  }
  if (event.type == "message_delta") {
    // Newer figures replace earlier ones; the reported model stays.
    if (event.usage) usage.record(event.usage->inputTokens, event.usage->outputTokens, std::nullopt);
    return true;
  }
  if (event.type == "message_stop") return false;
  if (event.type == "error") {
    if (event.error && event.error->type == "overloaded_error") {
      throw ProviderError::http(503, std::nullopt, std::string("upstream_5xx"));
    }
    throw ProviderError::decoding("upstream_error");
  }
  return true; // ping, content_block_start, content_block_stop and kinds added later
}

// MARK: - Client

namespace {

using Sink = AsyncStream<std::string>::Continuation;

QCoro::Task<ProviderStream> streamMessages(AnthropicProvider client, ChatRequest request, std::string model,
                                           std::optional<std::string> key, CancelToken token) {
  QByteArray body = AnthropicProvider::encodeBody(request, model);
  HTTPHeaders headers = client.headers(key);
  // The request's own cancellation: with the caller, and when the answer's consumer goes away.
  auto download = std::make_shared<CancelSource>(token);
  HTTPResponse response = co_await client.http().send(QStringLiteral("messages"), std::move(body), std::move(headers),
                                                      download->token());
  auto usage = std::make_shared<UsageAccumulator>();
  auto bytes = std::make_shared<AsyncStream<QByteArray>>(std::move(response.body));
  ProviderHTTP::Produce produce = [bytes, usage, download](Sink sink, CancelToken producerToken) {
    return ProviderHTTP::readEventStream(std::move(*bytes), &AnthropicProvider::consumeStreamEvent, usage,
                                         std::move(sink), std::move(producerToken), download);
  };
  co_return ProviderHTTP::stream(std::move(response.head), usage, std::move(produce), token);
}

QCoro::Task<std::vector<std::string>> listModelsCall(AnthropicProvider client, std::optional<std::string> key,
                                                     CancelToken token) {
  HTTPHeaders headers = client.headers(key);
  co_return co_await client.http().models(std::move(headers), std::move(token));
}

} // namespace

AnthropicProvider::AnthropicProvider(std::shared_ptr<HTTPTransport> transport, QUrl baseURL)
    : baseURL_(baseURL), http_{std::move(baseURL), std::move(transport), std::nullopt} {}

HTTPHeaders AnthropicProvider::headers(const std::optional<std::string> &key) const {
  const QString apiHost = HostSettings::providerAPIHost(ProviderID::anthropic);
  if (apiHost.isEmpty() || baseURL_.host(QUrl::FullyEncoded).toLower() != apiHost ||
      !EgressPolicy::allows(baseURL_, VaultMode::deviceOnly)) {
    throw ProviderError::decoding("egress_blocked");
  }
  if (!key || key->empty() || !ProviderRegistry::keyFitsHeader(*key)) throw ProviderRegistry::unusableKey();
  return {
      {QByteArrayLiteral("x-api-key"), QByteArray(key->data(), static_cast<qsizetype>(key->size()))},
      {QByteArrayLiteral("anthropic-version"), QByteArray(apiVersion.data(), static_cast<qsizetype>(apiVersion.size()))},
  };
}

QCoro::Task<std::vector<std::string>> AnthropicProvider::listModels(std::optional<std::string> key, CancelToken token) {
  return listModelsCall(*this, std::move(key), std::move(token));
}

QCoro::Task<ProviderStream> AnthropicProvider::stream(ChatRequest request, std::string model,
                                                      std::optional<std::string> key, CancelToken token) {
  return streamMessages(*this, std::move(request), std::move(model), std::move(key), std::move(token));
}

} // namespace corvane
