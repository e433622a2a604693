#include "Net/OpenAICompatibleProvider.h"

#include "Net/EgressPolicy.h"
#include "Net/ProviderRegistry.h"
#include "Platform/TextTrim.h"

#include <charconv>
#include <cmath>
#include <utility>

namespace corvane {

namespace {

[[noreturn]] void invalidChatCompletion() { throw ProviderError::decoding("invalid_completion"); }

using CompletionJSON::member;
using CompletionJSON::optionalInteger;
using CompletionJSON::optionalObject;
using CompletionJSON::optionalString;

ProviderError contentFilter() { return ProviderError::http(400, std::nullopt, std::string("content_filter")); }

std::optional<OpenAICompatibleProvider::Message> decodeMessage(const JSON &object, std::string_view key) {
  const JSON *value = optionalObject(object, key);
  if (!value) return std::nullopt;
  return OpenAICompatibleProvider::Message{optionalString(*value, "content")};
}

OpenAICompatibleProvider::Choice decodeChoice(const JSON &value) {
  if (!value.is_object()) invalidChatCompletion();
  OpenAICompatibleProvider::Choice choice;
  choice.delta = decodeMessage(value, "delta");
  choice.message = decodeMessage(value, "message");
  choice.finishReason = optionalString(value, "finish_reason");
  return choice;
}

std::string decimalText(std::int64_t value) {
  char buffer[24];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  return std::string(buffer, result.ptr);
}

std::string decimalText(std::uint64_t value) {
  char buffer[24];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  return std::string(buffer, result.ptr);
}

/// The JSON text of the request body. Invalid UTF-8 in a message is written as U+FFFD rather than
/// failing the request: a chat text can only be valid Unicode on the wire.
QByteArray requestBytes(const JSON &body) {
  const std::string text = body.dump(-1, ' ', false, JSON::error_handler_t::replace);
  return QByteArray(text.data(), static_cast<qsizetype>(text.size()));
}

} // namespace

// MARK: - Wire

OpenAICompatibleProvider::ErrorPayload OpenAICompatibleProvider::ErrorPayload::fromJSON(const JSON &value) {
  ErrorPayload payload;
  if (value.is_string()) {
    payload.message = value.get<std::string>();
    return payload;
  }
  if (!value.is_object()) return payload;
  if (const JSON *message = member(value, "message"); message && message->is_string()) {
    payload.message = message->get<std::string>();
  }
  if (const JSON *code = member(value, "code")) {
    switch (code->type()) {
    case JSON::value_t::string: payload.code = code->get<std::string>(); break;
    case JSON::value_t::number_integer: payload.code = decimalText(code->get<std::int64_t>()); break;
    case JSON::value_t::number_unsigned: payload.code = decimalText(code->get<std::uint64_t>()); break;
    case JSON::value_t::number_float: {
      // The integer part, when it has one in 64 bits; other codes read as absent.
      const double whole = std::trunc(code->get<double>());
      if (std::isfinite(whole) && whole >= -9223372036854775808.0 && whole < 9223372036854775808.0) {
        payload.code = decimalText(static_cast<std::int64_t>(whole));
      }
      break;
    }
    default: break;
    }
  }
  return payload;
}

OpenAICompatibleProvider::Completion OpenAICompatibleProvider::Completion::fromJSON(const JSON &value) {
  if (!value.is_object()) invalidChatCompletion();
  Completion completion;
  completion.model = optionalString(value, "model");
  if (const JSON *choices = member(value, "choices")) {
    if (!choices->is_array()) invalidChatCompletion();
    // Every element must be well formed, though only the first is used.
    for (const JSON &element : *choices) {
      Choice choice = decodeChoice(element);
      if (!completion.firstChoice) completion.firstChoice = std::move(choice);
    }
  }
  if (const JSON *usage = optionalObject(value, "usage")) {
    completion.usage = Usage{optionalInteger(*usage, "prompt_tokens"), optionalInteger(*usage, "completion_tokens")};
  }
  if (const JSON *error = member(value, "error")) completion.error = ErrorPayload::fromJSON(*error);
  return completion;
}

OpenAICompatibleProvider::Completion OpenAICompatibleProvider::decode(std::string_view data) {
  JSON json;
  try {
    json = parseJSON(data);
  } catch (const DecodingError &) {
    invalidChatCompletion();
  }
  Completion completion = Completion::fromJSON(json);
  if (completion.firstChoice && completion.firstChoice->finishReason == "content_filter") throw contentFilter();
  if (!completion.error) return completion;
  if (completion.error->code == "content_filter") throw contentFilter();
  throw ProviderError::decoding("upstream_error");
}

std::optional<OpenAICompatibleProvider::Completion> OpenAICompatibleProvider::decodeStreamEvent(std::string_view data) {
  if (data == "[DONE]") return std::nullopt;
  return decode(data);
}

const std::string *OpenAICompatibleProvider::Completion::deltaText() const {
  if (!firstChoice || !firstChoice->delta || !firstChoice->delta->content) return nullptr;
  const std::string &text = *firstChoice->delta->content;
  return text.empty() ? nullptr : &text;
}

bool OpenAICompatibleProvider::requestsStreamUsage(ProviderID provider) {
  switch (provider) {
  case ProviderID::openai:
  case ProviderID::openrouter:
  case ProviderID::groq:
  case ProviderID::xai:
  case ProviderID::rizeduzo:
  case ProviderID::deepseek:
  case ProviderID::cerebras:
  case ProviderID::nvidia:
  case ProviderID::kilo:
  case ProviderID::moonshot:
  case ProviderID::minimax:
  case ProviderID::custom: return true;
  default: return false;
  }
}

std::string OpenAICompatibleProvider::wireModel(ProviderID provider, std::string model) {
  constexpr std::string_view prefix = "models/";
  if (provider == ProviderID::gemini && std::string_view(model).starts_with(prefix)) model.erase(0, prefix.size());
  return model;
}

QByteArray OpenAICompatibleProvider::encodeBody(ProviderID provider, const ChatRequest &request,
                                                const std::string &model, bool useSSE, bool includeUsage) {
  JSON body = JSON::object();
  body["model"] = wireModel(provider, model);
  JSON messages = JSON::array();
  for (const ChatMessage &message : request.messages) messages.push_back(message.toJSON());
  body["messages"] = std::move(messages);
  body["stream"] = useSSE;
  if (request.maxTokens) {
    body[provider == ProviderID::openai ? "max_completion_tokens" : "max_tokens"] = *request.maxTokens;
  }
  if (includeUsage) body["stream_options"] = JSON{{"include_usage", true}};
  if (request.jsonSchema) {
    JSON format = JSON::object();
    format["type"] = "json_schema";
    format["json_schema"] = request.jsonSchema->toJSON();
    body["response_format"] = std::move(format);
  }
  return requestBytes(body);
}

void OpenAICompatibleProvider::record(const Completion &completion, UsageAccumulator &usage) {
  usage.record(completion.usage ? completion.usage->promptTokens : std::nullopt,
               completion.usage ? completion.usage->completionTokens : std::nullopt, completion.model);
}

bool OpenAICompatibleProvider::consumeStreamEvent(std::string_view data, UsageAccumulator &usage,
                                                  const AsyncStream<std::string>::Continuation &sink) {
  std::optional<Completion> completion = decodeStreamEvent(data);
  if (!completion) return false;
  // Also for chunks without choices: the closing usage-only chunk has an empty "choices" array.
  record(*completion, usage);
  if (const std::string *text = completion->deltaText()) return sink.yield(*text);
  return true;
}

QByteArray OpenAICompatibleProvider::openRouterReferer() {
  return QByteArray(CORVANE_WEBSITE_URL).trimmed();
}

// MARK: - Client

namespace {

using Sink = AsyncStream<std::string>::Continuation;

/// Whole-body mode: the message of the one answer, as one delta.
QCoro::Task<void> readWholeBody(AsyncStream<QByteArray> body, std::shared_ptr<UsageAccumulator> usage, Sink sink,
                                CancelToken token, std::shared_ptr<CancelSource> download) {
  const CancelRegistration abort = token.onCancel([download] { download->cancel(); });
  const QByteArray bytes = co_await ProviderHTTP::collectBody(std::move(body));
  const auto completion =
      OpenAICompatibleProvider::decode(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
  OpenAICompatibleProvider::record(completion, *usage);
  const std::string *content = nullptr;
  if (completion.firstChoice && completion.firstChoice->message && completion.firstChoice->message->content) {
    content = &*completion.firstChoice->message->content;
  }
  if (!content || TextTrim::whitespaceAndNewlines(*content).empty()) {
    throw ProviderError::decoding("empty_response");
  }
  sink.yield(*content);
}

/// Builds and posts one chat request. The headers are built (and the endpoint and key checked)
/// before the task starts, so those failures are thrown from here.
QCoro::Task<HTTPResponse> postChat(const OpenAICompatibleProvider &client, const ChatRequest &request,
                                   const std::string &model, const std::optional<std::string> &key, bool useSSE,
                                   bool includeUsage, CancelToken token) {
  HTTPHeaders headers = client.headers(key);
  headers.emplace_back(QByteArrayLiteral("Accept"),
                       useSSE ? QByteArrayLiteral("text/event-stream") : QByteArrayLiteral("application/json"));
  QByteArray body = OpenAICompatibleProvider::encodeBody(client.provider(), request, model, useSSE, includeUsage);
  return client.http().send(QStringLiteral("chat/completions"), std::move(body), std::move(headers),
                            std::move(token));
}

QCoro::Task<ProviderStream> streamChat(OpenAICompatibleProvider client, ChatRequest request, std::string model,
                                       std::optional<std::string> key, CancelToken token) {
  const ProviderID provider = client.provider();
  const bool keylessPollinations = provider == ProviderID::pollinations && !key;
  bool useSSE = !(keylessPollinations && !client.preferPollinationsStreaming());
  bool includeUsage = useSSE && OpenAICompatibleProvider::requestsStreamUsage(provider);

  // The requests' own cancellation: with the caller, and when the answer's consumer goes away.
  auto download = std::make_shared<CancelSource>(token);
  std::optional<HTTPResponse> response;
  std::optional<ProviderError> refused;
  try {
    response = co_await postChat(client, request, model, key, useSSE, includeUsage, download->token());
  } catch (const ProviderError &error) {
    if (error.kind() != ProviderError::Kind::http) throw;
    refused = error;
  }
  if (!response) {
    // At most one more request, built from scratch; whatever it fails with is final.
    const std::int64_t status = refused->status();
    if (status == 401 && useSSE && keylessPollinations) {
      useSSE = false;
      includeUsage = false;
    } else if ((status == 400 || status == 422) && includeUsage) {
      includeUsage = false;
    } else {
      throw *refused;
    }
    response = co_await postChat(client, request, model, key, useSSE, includeUsage, download->token());
  }

  auto usage = std::make_shared<UsageAccumulator>();
  auto body = std::make_shared<AsyncStream<QByteArray>>(std::move(response->body));
  ProviderHTTP::Produce produce;
  if (useSSE) {
    produce = [body, usage, download](Sink sink, CancelToken producerToken) {
      return ProviderHTTP::readEventStream(std::move(*body), &OpenAICompatibleProvider::consumeStreamEvent, usage,
                                           std::move(sink), std::move(producerToken), download);
    };
  } else {
    produce = [body, usage, download](Sink sink, CancelToken producerToken) {
      return readWholeBody(std::move(*body), usage, std::move(sink), std::move(producerToken), download);
    };
  }
  co_return ProviderHTTP::stream(std::move(response->head), usage, std::move(produce), token);
}

QCoro::Task<std::vector<std::string>> listModelsCall(OpenAICompatibleProvider client, std::optional<std::string> key,
                                                     CancelToken token) {
  HTTPHeaders headers = client.headers(key);
  co_return co_await client.http().models(std::move(headers), std::move(token));
}

} // namespace

OpenAICompatibleProvider::OpenAICompatibleProvider(ProviderID provider, QUrl baseURL,
                                                   std::shared_ptr<HTTPTransport> transport,
                                                   bool preferPollinationsStreaming,
                                                   std::optional<QUrl> allowedCustomBaseURL)
    : provider_(provider), baseURL_(baseURL), http_{baseURL, std::move(transport), allowedCustomBaseURL},
      preferPollinationsStreaming_(preferPollinationsStreaming),
      allowedCustomBaseURL_(std::move(allowedCustomBaseURL)) {}

std::string OpenAICompatibleProvider::id() const { return std::string(rawValue(provider_)); }

bool OpenAICompatibleProvider::endpointAllowed() const {
  if (provider_ == ProviderID::custom && allowedCustomBaseURL_ &&
      EgressPolicy::allowsCustomEndpoint(baseURL_, *allowedCustomBaseURL_)) {
    return true;
  }
  if (!EgressPolicy::allows(baseURL_, VaultMode::deviceOnly)) return false;
  const QString host = baseURL_.host(QUrl::FullyEncoded).toLower();
  if (const std::optional<QUrl> entry = ProviderRegistry::baseURL(provider_)) {
    if (!host.isEmpty() && host == entry->host(QUrl::FullyEncoded).toLower()) return true;
  }
  return provider_ == ProviderID::lmstudio && host == u"127.0.0.1";
}

HTTPHeaders OpenAICompatibleProvider::headers(const std::optional<std::string> &key) const {
  if (!endpointAllowed()) throw ProviderError::decoding("egress_blocked");
  if (key && !ProviderRegistry::keyFitsHeader(*key)) throw ProviderRegistry::unusableKey();
  HTTPHeaders fields;
  if (key) {
    fields.emplace_back(QByteArrayLiteral("Authorization"),
                        QByteArrayLiteral("Bearer ") + QByteArray(key->data(), static_cast<qsizetype>(key->size())));
  }
  if (provider_ == ProviderID::openrouter) {
    if (const QByteArray referer = openRouterReferer(); !referer.isEmpty()) {
      fields.emplace_back(QByteArrayLiteral("HTTP-Referer"), referer);
    }
    fields.emplace_back(QByteArrayLiteral("X-Title"), QByteArrayLiteral("Corvane"));
  }
  return fields;
}

QCoro::Task<std::vector<std::string>> OpenAICompatibleProvider::listModels(std::optional<std::string> key,
                                                                           CancelToken token) {
  return listModelsCall(*this, std::move(key), std::move(token));
}

QCoro::Task<ProviderStream> OpenAICompatibleProvider::stream(ChatRequest request, std::string model,
                                                             std::optional<std::string> key, CancelToken token) {
  return streamChat(*this, std::move(request), std::move(model), std::move(key), std::move(token));
}

} // namespace corvane
