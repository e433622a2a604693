#pragma once

// The rules for talking to a model server on this computer: which URLs count as loopback, the
// session of a loopback call, and the two probes that ask a local server which models it serves
// (an Ollama server, and an OpenAI-compatible local server).

#include "LoopbackSession.h"

#include <QString>
#include <QUrl>
#include <QCoro/QCoroTask>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane {

class LocalServerDiscovery final {
public:
  LocalServerDiscovery() = delete;

  /// How long a probe waits for the server.
  static constexpr std::chrono::milliseconds probeTimeout{800};

  /// True only for scheme "http" and host "127.0.0.1" (both compared without regard to case).
  /// Port, path, query and user information play no part.
  static bool isLoopback(const QUrl &url);

  /// A new session for one loopback call (see LoopbackSession).
  static LoopbackSession loopbackSession(std::chrono::milliseconds timeout) { return LoopbackSession(timeout); }

  /// The model names an Ollama server lists under "api/tags", in its order. Never fails: a URL
  /// that is not loopback or not allowed out, no answer within `timeout`, a status outside 200-299
  /// or an unreadable body all give an empty list (the first two without any request).
  static QCoro::Task<std::vector<std::string>> ollamaModels(QUrl baseURL,
                                                            std::chrono::milliseconds timeout = probeTimeout);
  /// The model identifiers an OpenAI-compatible local server lists under "models"; as above.
  static QCoro::Task<std::vector<std::string>> lmStudioModels(QUrl baseURL,
                                                              std::chrono::milliseconds timeout = probeTimeout);
  /// The same two lists, with nothing instead of the empty list when the server did not answer
  /// with a readable list: a server that answers with an empty list runs but serves no model.
  static QCoro::Task<std::optional<std::vector<std::string>>> ollamaModelList(
      QUrl baseURL, std::chrono::milliseconds timeout = probeTimeout);
  static QCoro::Task<std::optional<std::vector<std::string>>> lmStudioModelList(
      QUrl baseURL, std::chrono::milliseconds timeout = probeTimeout);

  /// Reads an "api/tags" answer: every entry of "models" needs a string "name". Nothing when the
  /// body is not such a record.
  static std::optional<std::vector<std::string>> readTagsResponse(std::string_view body);
  /// Reads a "models" answer: every entry of "data" needs a string "id".
  static std::optional<std::vector<std::string>> readModelsResponse(std::string_view body);

  /// `path` appended to `baseURL` as relative path components, with exactly one "/" between.
  static QUrl appendingPath(const QUrl &baseURL, const QString &path);
};

} // namespace corvane
