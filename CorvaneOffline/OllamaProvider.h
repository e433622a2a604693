#pragma once

// One model of an Ollama server on this computer, reached over plain HTTP on 127.0.0.1: it is
// available when the server lists the model, and it streams a chat reply from "api/chat" as
// newline-delimited JSON, handing on the reply text line by line.

#include "LocalReply.h"
#include "LoopbackModelProvider.h"

#include <QByteArray>
#include <QUrl>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane {

class OllamaProvider final : public LoopbackModelProvider {
public:
  /// The smallest "num_predict" sent.
  static constexpr std::int64_t minimumPredict = 32;

  /// Whether the server's model list holds `wanted`: the same name exactly, or, for a name without
  /// a tag, that name with the tag ":latest" (the name the server lists for an untagged pull).
  static bool listsModel(const std::vector<std::string> &listed, std::string_view wanted);

  /// Nothing is checked here: a base URL that is not loopback only makes every call fail or
  /// report the server as not running.
  OllamaProvider(std::string model, QUrl baseURL);
  OllamaProvider(std::string model, QUrl baseURL, Timeouts timeouts);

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
  class LineReader final : public ReplyReader {
  public:
    /// The longest line accepted (its line feed not counted).
    static constexpr std::size_t maxLineBytes = ReplyLineSplitter::maxLineBytes;

    /// Reads `bytes`, handing each line's text to `sink`. Returns true once a line with "done"
    /// true has been read; the bytes after it are left unread. Throws `invalidResponse` for an
    /// error line or a line longer than `maxLineBytes`.
    bool feed(std::string_view bytes, const Sink &sink) override;
    /// The end of the body: a last line without its line feed still gives its text.
    void finish(const Sink &sink) override;

  private:
    ReplyLineSplitter lines_;
  };
};

} // namespace corvane
