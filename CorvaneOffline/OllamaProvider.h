#pragma once

// One model of an Ollama server on this computer, reached over plain HTTP on 127.0.0.1: it is
// available when the server lists the model, and it streams a chat reply from "api/chat" as
// newline-delimited JSON, handing on the reply text line by line.

#include "LocalReply.h"
#include "OfflineModelProvider.h"

#include <QByteArray>
#include <QUrl>

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane {

class OllamaProvider final : public OfflineModelProvider {
public:
  /// How long calls wait for the server.
  struct Timeouts {
    /// The model-list probe behind `availability`.
    std::chrono::milliseconds probe = std::chrono::milliseconds(800);
    /// A chat reply: its request and resource timeout, so the whole reply must arrive within it.
    std::chrono::milliseconds chat = std::chrono::milliseconds(60'000);
  };

  /// The smallest "num_predict" sent.
  static constexpr std::int64_t minimumPredict = 32;

  /// Whether the server's model list holds `wanted`: the same name exactly, or, for a name without
  /// a tag, that name with the tag ":latest" (the name the server lists for an untagged pull).
  static bool listsModel(const std::vector<std::string> &listed, std::string_view wanted);

  /// Nothing is checked here: a base URL that is not loopback only makes every call fail or
  /// report the server as not running.
  OllamaProvider(std::string model, QUrl baseURL);
  OllamaProvider(std::string model, QUrl baseURL, Timeouts timeouts);

  OfflineEngine engine() const override { return OfflineEngine::ollama; }
  std::string modelID() const override { return modelID_; }
  const std::string &rawModel() const { return rawModel_; }
  const QUrl &baseURL() const { return baseURL_; }
  const OfflineCapabilities &capabilities() const override { return capabilities_; }

  /// `available` when the server lists exactly `rawModel`, else `unavailable(serverNotRunning)`.
  QCoro::Task<OfflineAvailability> availability() override;
  QCoro::Task<void> prepare(std::function<void(double)> progress) override;
  using OfflineModelProvider::stream;
  AsyncStream<std::string> stream(std::vector<ChatMessage> messages, std::int64_t maxTokens) override;
  QCoro::Task<void> unload() override;

  /// The JSON body of a chat request.
  static QByteArray requestBody(const std::string &model, const std::vector<ChatMessage> &messages,
                                std::int64_t maxTokens);

  /// One reply line as read: its non-empty text, and whether it ends the reply.
  struct ReplyLine {
    std::optional<std::string> content;
    bool done = false;
  };
  /// Decodes one line (without its line feed). Nothing when the line is not a readable reply
  /// object (it is skipped); `invalidResponse` with the server's text when it carries an error.
  static std::optional<ReplyLine> decodeLine(std::string_view line);

  /// The reply body's line reader, usable without the network.
  class LineReader {
  public:
    /// The longest line accepted (its line feed not counted).
    static constexpr std::size_t maxLineBytes = ReplyLineSplitter::maxLineBytes;
    using Sink = std::function<void(std::string)>;

    /// Reads `bytes`, handing each line's text to `sink`. Returns true once a line with "done"
    /// true has been read; the bytes after it are left unread. Throws `invalidResponse` for an
    /// error line or a line longer than `maxLineBytes`.
    bool feed(std::string_view bytes, const Sink &sink);
    /// The end of the body: a last line without its line feed still gives its text.
    void finish(const Sink &sink);

  private:
    ReplyLineSplitter lines_;
  };

private:
  std::string rawModel_;
  QUrl baseURL_;
  std::string modelID_;
  OfflineCapabilities capabilities_;
  Timeouts timeouts_;
};

} // namespace corvane
