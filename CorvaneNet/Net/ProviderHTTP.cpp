#include "Net/ProviderHTTP.h"

#include "Models/JSONCoding.h"
#include "Net/EgressPolicy.h"
#include "Net/ProviderError.h"
#include "Net/RateHeaders.h"
#include "Net/SSEParser.h"
#include "Platform/Graphemes.h"

#include <chrono>

namespace corvane {

namespace {

QCoro::Task<HTTPResponse> sendRequest(ProviderHTTP http, QString path, std::optional<QByteArray> body,
                                      HTTPHeaders headers, CancelToken token) {
  HTTPRequest request;
  request.url = http.urlFor(path);
  request.timeout = ProviderHTTP::requestTimeout;
  request.method = body ? QByteArrayLiteral("POST") : QByteArrayLiteral("GET");
  for (const auto &[name, value] : headers) request.setHeader(name, value);
  if (body) {
    request.setHeader("Content-Type", "application/json");
    request.body = std::move(body);
  }

  const bool allowed = http.allowedCustomBaseURL
                           ? EgressPolicy::allowsCustomEndpoint(request.url, *http.allowedCustomBaseURL)
                           : EgressPolicy::allows(request, VaultMode::deviceOnly);
  if (!allowed) throw ProviderError::decoding("egress_blocked");

  auto transport = http.transport;
  HTTPResponse response = co_await transport->send(std::move(request), token);
  const std::int64_t status = response.head.statusCode;
  if (status < 200 || status > 299) {
    const RateHeaders rate(response.head, std::chrono::system_clock::now());
    throw ProviderError::http(status, rate.retryAfter, std::nullopt); // the body is dropped unread
  }
  co_return response;
}

struct InvalidList {};

constexpr std::size_t kMaxModelIDCharacters = 200;

/// Whether UTF-8 text holds a C0 or C1 control character or DEL.
bool hasControlCharacter(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x20 || byte == 0x7F) return true;
    // U+0080 to U+009F are encoded as C2 80 to C2 9F.
    if (byte == 0xC2 && i + 1 < text.size()) {
      const auto next = static_cast<unsigned char>(text[i + 1]);
      if (next >= 0x80 && next <= 0x9F) return true;
    }
  }
  return false;
}

/// A listed id travels on into the model picker, request bodies and receipts: one that is overlong
/// or holds control characters is not a usable model id.
bool usableModelID(std::string_view id) {
  if (hasControlCharacter(id)) return false;
  return id.size() <= kMaxModelIDCharacters || Graphemes::count(id) <= kMaxModelIDCharacters;
}

QCoro::Task<std::vector<std::string>> listModels(ProviderHTTP http, HTTPHeaders headers, CancelToken token) {
  HTTPResponse response = co_await http.send(QStringLiteral("models"), std::nullopt, std::move(headers), token);
  QByteArray body = co_await ProviderHTTP::collectBody(std::move(response.body));
  co_return ProviderHTTP::modelIDs(std::string_view(body.constData(), static_cast<std::size_t>(body.size())));
}

QCoro::Task<void> runProducer(ProviderHTTP::Produce produce, AsyncStream<std::string>::Continuation sink,
                              std::shared_ptr<CancelSource> source) {
  try {
    co_await produce(sink, source->token());
    sink.finish();
  } catch (...) {
    sink.finish(std::make_exception_ptr(ProviderError::fromTransport(std::current_exception())));
  }
}

} // namespace

QUrl ProviderHTTP::urlFor(const QString &path) const {
  QUrl url = baseURL;
  QString full = url.path(QUrl::FullyEncoded);
  if (!full.endsWith(u'/')) full += u'/';
  QString piece = path;
  while (piece.startsWith(u'/')) piece.remove(0, 1);
  full += QString::fromLatin1(QUrl::toPercentEncoding(piece, "/"));
  url.setPath(full, QUrl::StrictMode);
  return url;
}

QCoro::Task<HTTPResponse> ProviderHTTP::send(QString path, std::optional<QByteArray> body, HTTPHeaders headers,
                                             CancelToken token) const {
  return sendRequest(*this, std::move(path), std::move(body), std::move(headers), std::move(token));
}

QCoro::Task<std::vector<std::string>> ProviderHTTP::models(HTTPHeaders headers, CancelToken token) const {
  return listModels(*this, std::move(headers), std::move(token));
}

std::vector<std::string> ProviderHTTP::modelIDs(std::string_view body) {
  try {
    const JSON list = parseJSON(body);
    const auto data = list.is_object() ? list.find("data") : list.end();
    if (!list.is_object() || data == list.end() || !data->is_array()) throw InvalidList();
    std::vector<std::string> ids;
    ids.reserve(data->size());
    for (const JSON &entry : *data) {
      const auto id = entry.is_object() ? entry.find("id") : entry.end();
      if (!entry.is_object() || id == entry.end() || !id->is_string()) throw InvalidList();
      const auto &text = id->get_ref<const std::string &>();
      if (usableModelID(text)) ids.push_back(text);
    }
    return ids;
  } catch (...) {
    throw ProviderError::decoding("invalid_model_list");
  }
}

QCoro::Task<QByteArray> ProviderHTTP::collectBody(AsyncStream<QByteArray> body, qsizetype limit) {
  QByteArray collected;
  while (auto chunk = co_await body.next()) {
    if (chunk->size() > limit - collected.size()) throw ProviderError::decoding("response_too_large");
    collected += *chunk;
  }
  co_return collected;
}

namespace {

QCoro::Task<bool> readEvent(QByteArray data, ProviderHTTP::EventReader read, std::shared_ptr<UsageAccumulator> usage,
                            AsyncStream<std::string>::Continuation sink) {
  const bool keepReading = read(std::string_view(data.constData(), static_cast<std::size_t>(data.size())), *usage, sink);
  // The next event is read only once the consumer has room for its text.
  auto room = sink.room(ProviderHTTP::maxPendingDeltas);
  co_await room;
  co_return keepReading;
}

} // namespace

QCoro::Task<void> ProviderHTTP::readEventStream(AsyncStream<QByteArray> body, EventReader read,
                                                std::shared_ptr<UsageAccumulator> usage,
                                                AsyncStream<std::string>::Continuation sink, CancelToken token,
                                                std::shared_ptr<CancelSource> download) {
  const CancelRegistration abort = token.onCancel([download] { download->cancel(); });
  // A named std::function: g++ 12 destroys twice a temporary made by converting a lambda for a
  // by-value coroutine parameter.
  SSEParser::Consume consume = [read, usage, sink](QByteArray data) { return readEvent(std::move(data), read, usage, sink); };
  co_await SSEParser::read(std::move(body), std::move(consume), std::move(token));
}

ProviderStream ProviderHTTP::stream(HTTPResponseHead response, std::shared_ptr<UsageAccumulator> usage,
                                    Produce produce, CancelToken parent) {
  auto [deltas, sink] = AsyncStream<std::string>::make();
  auto source = std::make_shared<CancelSource>(parent);
  sink.onTermination([source](StreamTermination how) {
    if (how == StreamTermination::cancelled) source->cancel();
  });
  runProducer(std::move(produce), sink, source);
  return ProviderStream{std::move(response), std::move(deltas), std::move(usage)};
}

namespace CompletionJSON {

namespace {
[[noreturn]] void invalidCompletion() { throw ProviderError::decoding("invalid_completion"); }
} // namespace

const JSON *member(const JSON &object, std::string_view key) {
  const auto it = object.find(key);
  if (it == object.end() || it->is_null()) return nullptr;
  return &*it;
}

std::optional<std::string> optionalString(const JSON &object, std::string_view key) {
  const JSON *value = member(object, key);
  if (!value) return std::nullopt;
  if (!value->is_string()) invalidCompletion();
  return value->get<std::string>();
}

std::optional<std::int64_t> optionalInteger(const JSON &object, std::string_view key) {
  const JSON *value = member(object, key);
  if (!value) return std::nullopt;
  try {
    return decodeInt64(*value);
  } catch (const DecodingError &) {
    invalidCompletion();
  }
}

const JSON *optionalObject(const JSON &object, std::string_view key) {
  const JSON *value = member(object, key);
  if (value && !value->is_object()) invalidCompletion();
  return value;
}

} // namespace CompletionJSON

} // namespace corvane
