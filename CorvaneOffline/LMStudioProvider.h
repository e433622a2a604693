#pragma once

// One model of an LM Studio server on this computer, reached through its OpenAI-style local API
// over plain HTTP on 127.0.0.1. It sends no credentials and reads the streamed reply's "data:"
// lines one by one.

#include "LocalReply.h"
#include "LoopbackModelProvider.h"

#include <QByteArray>
#include <QUrl>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace corvane {

class LMStudioProvider final : public LoopbackModelProvider {
public:
  /// The smallest "max_tokens" sent.
  static constexpr std::int64_t minimumMaxTokens = 32;

  /// `baseURL` is the server's API base ("http://127.0.0.1:1234/v1"); nothing is checked here.
  LMStudioProvider(std::string model, QUrl baseURL);
  LMStudioProvider(std::string model, QUrl baseURL, Timeouts timeouts);

  /// The JSON body of a chat request.
  static QByteArray requestBody(const std::string &model, const std::vector<ChatMessage> &messages,
                                std::int64_t maxTokens);

  /// What one line of the reply means.
  struct ReplyLine {
    /// The first choice's non-empty text.
    std::optional<std::string> content;
    /// The line is the end marker "[DONE]".
    bool done = false;
  };
  /// Decodes one line (without its line feed): lines other than "data:" lines and unreadable
  /// chunks give nothing; a chunk carrying an error fails with `invalidResponse`.
  static ReplyLine decodeLine(std::string_view line);

  /// The reply body's line reader, usable without the network. Bytes after the last line feed
  /// are never looked at.
  class LineReader final : public ReplyReader {
  public:
    /// The longest line accepted (its line feed not counted).
    static constexpr std::size_t maxLineBytes = ReplyLineSplitter::maxLineBytes;

    /// Reads `bytes`, handing each text to `sink`; returns true at the end marker, leaving the
    /// rest unread. Throws `invalidResponse` for an error chunk or a line over the limit.
    bool feed(std::string_view bytes, const Sink &sink) override;

  private:
    ReplyLineSplitter lines_;
  };
};

} // namespace corvane
