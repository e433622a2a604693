#include "LMStudioProvider.h"

#include "LocalReply.h"
#include "LocalServerDiscovery.h"
#include "Models/JSONCoding.h"
#include "Platform/QtText.h"
#include "Platform/TextTrim.h"
#include "Vault/UTF8Text.h"

#include <QString>

#include <algorithm>
#include <memory>
#include <utility>

namespace corvane {

namespace {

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

bool listsExactly(const std::vector<std::string> &listed, std::string_view model) {
  return std::find(listed.begin(), listed.end(), model) != listed.end();
}

// The OpenAI-style "chat/completions" with "data:" lines; the model list of "models".
const LoopbackModelProvider::Dialect &lmStudioDialect() {
  static const LoopbackModelProvider::Dialect dialect{
      OfflineEngine::lmstudio,
      "lmstudio:",
      &LocalServerDiscovery::lmStudioModelList,
      &listsExactly,
      "chat/completions",
      {{"Content-Type", "application/json"}, {"Accept", "text/event-stream"}},
      &LMStudioProvider::requestBody,
      []() -> std::unique_ptr<LoopbackModelProvider::ReplyReader> {
        return std::make_unique<LMStudioProvider::LineReader>();
      },
  };
  return dialect;
}

} // namespace

LMStudioProvider::LMStudioProvider(std::string model, QUrl baseURL)
    : LMStudioProvider(std::move(model), std::move(baseURL), Timeouts{}) {}

LMStudioProvider::LMStudioProvider(std::string model, QUrl baseURL, Timeouts timeouts)
    : LoopbackModelProvider(lmStudioDialect(), std::move(model), std::move(baseURL), timeouts) {}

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
    decoded = qtText(raw).toStdString();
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
