#include "LMStudioProvider.h"

#include "LocalReply.h"
#include "LocalServerDiscovery.h"
#include "Models/JSONCoding.h"
#include "Platform/TextTrim.h"
#include "Vault/UTF8Text.h"

#include <QString>

#include <algorithm>
#include <utility>

namespace corvane {

namespace {

using Reason = OfflineAvailability::Reason;

/// Absent or null, or of the checked type.
bool absentOr(const JSON &object, const char *key, bool (JSON::*check)() const noexcept, const JSON *&found) {
  found = nullptr;
  const auto it = object.find(key);
  if (it == object.end() || it->is_null()) return true;
  if (!((*it).*check)()) return false;
  found = &*it;
  return true;
}

/// The text of the first choice's delta; nothing when the chunk does not have the expected shape.
std::optional<std::string> chunkText(const JSON &chunk, bool &readable) {
  readable = false;
  if (!chunk.is_object()) return std::nullopt;
  const JSON *choices = nullptr;
  if (!absentOr(chunk, "choices", &JSON::is_array, choices)) return std::nullopt;
  std::optional<std::string> first;
  if (choices) {
    bool isFirst = true;
    for (const JSON &choice : *choices) {
      if (!choice.is_object()) return std::nullopt;
      const JSON *delta = nullptr;
      if (!absentOr(choice, "delta", &JSON::is_object, delta)) return std::nullopt;
      const JSON *content = nullptr;
      if (delta && !absentOr(*delta, "content", &JSON::is_string, content)) return std::nullopt;
      if (isFirst && content) first = content->get<std::string>();
      isFirst = false;
    }
  }
  readable = true;
  return first;
}

QCoro::Task<void> produceReply(std::string model, QUrl baseURL, std::vector<ChatMessage> messages,
                               std::int64_t maxTokens, std::chrono::milliseconds timeout,
                               AsyncStream<std::string>::Continuation out, CancelToken token) {
  HTTPRequest request;
  request.url = LocalServerDiscovery::appendingPath(baseURL, QStringLiteral("chat/completions"));
  request.headers = {{"Content-Type", "application/json"}, {"Accept", "text/event-stream"}};
  request.body = LMStudioProvider::requestBody(model, messages, maxTokens);
  HTTPResponse response = co_await sendLocalChat(std::move(request), timeout, token);

  LMStudioProvider::LineReader reader;
  const LMStudioProvider::LineReader::Sink sink = [&out](std::string text) { out.yield(std::move(text)); };
  while (!token.isCancelled()) {
    std::optional<QByteArray> chunk = co_await response.body.next();
    if (!chunk) break;
    if (reader.feed(std::string_view(chunk->constData(), static_cast<std::size_t>(chunk->size())), sink)) co_return;
  }
}

} // namespace

LMStudioProvider::LMStudioProvider(std::string model, QUrl baseURL)
    : LMStudioProvider(std::move(model), std::move(baseURL), Timeouts{}) {}

LMStudioProvider::LMStudioProvider(std::string model, QUrl baseURL, Timeouts timeouts)
    : rawModel_(std::move(model)),
      baseURL_(std::move(baseURL)),
      modelID_("lmstudio:" + rawModel_),
      capabilities_{32768, true, false,
                    {OfflineRole::chat, OfflineRole::writing, OfflineRole::summarize, OfflineRole::orchestrateWorker}},
      timeouts_(timeouts) {}

QCoro::Task<OfflineAvailability> LMStudioProvider::availability() {
  const QUrl baseURL = baseURL_;
  const std::string model = rawModel_;
  const auto timeout = timeouts_.probe;
  if (!LocalServerDiscovery::isLoopback(baseURL)) co_return OfflineAvailability::unavailable(Reason::serverNotRunning);
  const std::vector<std::string> ids = co_await LocalServerDiscovery::lmStudioModels(baseURL, timeout);
  const bool listed = std::find(ids.begin(), ids.end(), model) != ids.end();
  co_return listed ? OfflineAvailability::available() : OfflineAvailability::unavailable(Reason::serverNotRunning);
}

QCoro::Task<void> LMStudioProvider::prepare(std::function<void(double)> progress) {
  if (progress) progress(1.0);
  co_return;
}

QCoro::Task<void> LMStudioProvider::unload() { co_return; }

AsyncStream<std::string> LMStudioProvider::stream(std::vector<ChatMessage> messages, std::int64_t maxTokens) {
  auto producer = [model = rawModel_, baseURL = baseURL_, messages = std::move(messages), maxTokens,
                   timeout = timeouts_.chat](AsyncStream<std::string>::Continuation out, CancelToken token) {
    return produceReply(model, baseURL, messages, maxTokens, timeout, std::move(out), std::move(token));
  };
  return spawnStream<std::string>(std::move(producer));
}

QByteArray LMStudioProvider::requestBody(const std::string &model, const std::vector<ChatMessage> &messages,
                                         std::int64_t maxTokens) {
  JSON wireMessages = JSON::array();
  for (const ChatMessage &message : messages) wireMessages.push_back(message.toJSON());
  JSON body = JSON::object();
  body["model"] = model;
  body["messages"] = std::move(wireMessages);
  body["max_tokens"] = std::max(maxTokens, minimumMaxTokens);
  body["stream"] = true;
  return QByteArray::fromStdString(dumpJSON(body));
}

LMStudioProvider::ReplyLine LMStudioProvider::decodeLine(std::string_view raw) {
  // Invalid UTF-8 reads as replacement characters.
  std::string decoded;
  if (!isValidUTF8(raw)) {
    decoded = QString::fromUtf8(raw.data(), static_cast<qsizetype>(raw.size())).toStdString();
    raw = decoded;
  }
  const std::string line = TextTrim::whitespaceAndNewlines(raw);
  constexpr std::string_view prefix = "data:";
  if (line.compare(0, prefix.size(), prefix) != 0) return {};
  const std::string value = TextTrim::spacesAndTabs(std::string_view(line).substr(prefix.size()));
  if (value == "[DONE]") return ReplyLine{std::nullopt, true};

  JSON chunk;
  try {
    chunk = parseJSON(value);
  } catch (const DecodingError &) {
    return {};
  }
  // An error inside a successful answer ends the reply: what came before is not a whole answer.
  if (chunk.is_object()) {
    if (const auto error = chunk.find("error"); error != chunk.end() && !error->is_null()) {
      throw OfflineProviderError::serverError(*error);
    }
  }
  bool readable = false;
  std::optional<std::string> text = chunkText(chunk, readable);
  if (!readable || !text || text->empty()) return {};
  return ReplyLine{std::move(text), false};
}

bool LMStudioProvider::LineReader::feed(std::string_view bytes, const Sink &sink) {
  return lines_.feed(bytes, [&sink](std::string_view text) {
    ReplyLine line = decodeLine(text);
    if (line.done) return true;
    if (line.content) sink(std::move(*line.content));
    return false;
  });
}

} // namespace corvane
