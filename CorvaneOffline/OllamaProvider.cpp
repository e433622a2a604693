/*
 * The Ollama flavour of the loopback provider: one static dialect hands the base class the
 * model-list lookup, the name match, the request builder and a factory for the line reader.
 * Requests ask for a streamed reply with "num_predict" of at least minimumPredict. The reply body
 * is split into lines, and each line is decoded into optional text and a done flag. Reading stops
 * at the first done line, and finish decodes a last line that has no line feed. A non-null "error"
 * member ends the reply with a thrown error, while malformed lines are skipped.
 */
#include "OllamaProvider.h"

#include "LocalReply.h"
#include "LocalServerDiscovery.h"
#include "Models/JSONCoding.h"

#include <algorithm>
#include <memory>
#include <utility>

namespace corvane {

namespace {

/// A member that may be absent or null; otherwise it must satisfy `ofType`.
template <typename Check>
bool optionalMember(const JSON &object, const char *key, Check ofType, const JSON *&found) {
  // Reset first, so `found` is null on every path except a present member of the right type; a
  // false return means the member exists with the wrong type, and callers then skip the whole
  // line.
  found = nullptr;
  const auto it = object.find(key);
  if (it == object.end() || it->is_null()) return true;
  if (!ofType(*it)) return false;
  found = &*it;
  return true;
}

bool isObject(const JSON &value) { return value.is_object(); }
bool isString(const JSON &value) { return value.is_string(); }
bool isBoolean(const JSON &value) { return value.is_boolean(); }

// "api/chat" with newline-delimited JSON; the model list of "api/tags".
const LoopbackModelProvider::Dialect &ollamaDialect() {
  // Function-local static, built once on first use and shared by every OllamaProvider; the
  // initialisers are positional, so they must follow the order of Dialect's members.
  static const LoopbackModelProvider::Dialect dialect{
      OfflineEngine::ollama,
      "ollama:",
      &LocalServerDiscovery::ollamaModelList,
      &OllamaProvider::listsModel,
      "api/chat",
      {{"Content-Type", "application/json"}},
      &OllamaProvider::requestBody,
      []() -> std::unique_ptr<LoopbackModelProvider::ReplyReader> {
        return std::make_unique<OllamaProvider::LineReader>();
      },
  };
  return dialect;
}

} // namespace

OllamaProvider::OllamaProvider(std::string model, QUrl baseURL)
    : OllamaProvider(std::move(model), std::move(baseURL), Timeouts{}) {}

OllamaProvider::OllamaProvider(std::string model, QUrl baseURL, Timeouts timeouts)
    : LoopbackModelProvider(ollamaDialect(), std::move(model), std::move(baseURL), timeouts) {}

bool OllamaProvider::listsModel(const std::vector<std::string> &listed, std::string_view wanted) {
  // The tag follows the last colon of the name's last path segment ("host:port/name" has none).
  const std::size_t lastSegment = wanted.rfind('/');
  const std::string_view name = lastSegment == std::string_view::npos ? wanted : wanted.substr(lastSegment + 1);
  const bool tagged = name.find(':') != std::string_view::npos;
  // An empty `wanted` gets no ":latest" form, so it matches only an empty listed name.
  const std::string latest = tagged || wanted.empty() ? std::string() : std::string(wanted) + ":latest";
  return std::any_of(listed.begin(), listed.end(), [&](const std::string &name) {
    return name == wanted || (!latest.empty() && name == latest);
  });
}

QByteArray OllamaProvider::requestBody(const std::string &model, const std::vector<ChatMessage> &messages,
                                       std::int64_t maxTokens) {
  JSON wireMessages = JSON::array();
  for (const ChatMessage &message : messages) wireMessages.push_back(message.toJSON());
  JSON body = JSON::object();
  body["model"] = model;
  body["messages"] = std::move(wireMessages);
  body["stream"] = true;
  body["think"] = false;
  // The floor lifts small or non-positive budgets: maxTokens 10 or 0 sends 32, and 500 sends 500.
  body["options"] = JSON::object({{"num_predict", std::max(maxTokens, minimumPredict)}});
  return QByteArray::fromStdString(dumpJSON(body));
}

std::optional<OllamaProvider::ReplyLine> OllamaProvider::decodeLine(std::string_view line) {
  JSON json;
  try {
    // A parse failure skips the line (nothing is returned) instead of ending the reply.
    json = parseJSON(line);
  } catch (const DecodingError &) {
    return std::nullopt;
  }
  if (!json.is_object()) return std::nullopt;
  // An error inside a successful answer ends the reply: what came before is not a whole answer.
  if (const auto error = json.find("error"); error != json.end() && !error->is_null()) {
    throw OfflineProviderError::serverError(*error);
  }
  const JSON *message = nullptr;
  const JSON *done = nullptr;
  // A present member of the wrong type makes the whole line unreadable, even if its other members
  // are fine.
  if (!optionalMember(json, "message", isObject, message)) return std::nullopt;
  if (!optionalMember(json, "done", isBoolean, done)) return std::nullopt;
  ReplyLine reply;
  if (message) {
    const JSON *content = nullptr;
    const JSON *thinking = nullptr; // read for its shape only; never handed on
    if (!optionalMember(*message, "content", isString, content)) return std::nullopt;
    if (!optionalMember(*message, "thinking", isString, thinking)) return std::nullopt;
    // Empty text is dropped here, so the sink is never called with an empty string.
    if (content && !content->get_ref<const std::string &>().empty()) reply.content = content->get<std::string>();
  }
  // An absent or null "done" counts as false.
  reply.done = done && done->get<bool>();
  return reply;
}

bool OllamaProvider::LineReader::feed(std::string_view bytes, const Sink &sink) {
  // The callback's result tells the splitter whether the reply has ended; blank and unreadable
  // lines answer false, so reading goes on, and errors thrown by decodeLine propagate out of feed.
  return lines_.feed(bytes, [&sink](std::string_view text) {
    if (text.empty()) return false;
    std::optional<ReplyLine> line = decodeLine(text);
    if (!line) return false;
    if (line->content) sink(std::move(*line->content));
    return line->done;
  });
}

void OllamaProvider::LineReader::finish(const Sink &sink) {
  // The rest is the text after the last line feed; its done flag is ignored because the body has
  // already ended.
  const std::string rest = lines_.takeRest();
  if (rest.empty()) return;
  std::optional<ReplyLine> line = decodeLine(rest);
  if (line && line->content) sink(std::move(*line->content));
}

} // namespace corvane
