#pragma once

// One model of a local model server on this computer (Ollama, LM Studio), reached over plain
// HTTP on 127.0.0.1. What every such server shares lives here: the fixed capabilities, the
// availability probe, a chat reply streamed line by line through a fresh loopback session, and
// prepare and unload that leave the server alone. A server kind differs only in its `Dialect`:
// which model list it serves, the chat request it takes and how its reply lines read.

#include "OfflineModelProvider.h"

#include "Net/HTTPTransport.h"

#include <QByteArray>
#include <QUrl>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane {

class LoopbackModelProvider : public OfflineModelProvider {
public:
  /// How long calls wait for the server.
  struct Timeouts {
    /// The model-list probe behind `availability`.
    std::chrono::milliseconds probe = std::chrono::milliseconds(800);
    /// A chat reply: its request and resource timeout, so the whole reply must arrive within it.
    std::chrono::milliseconds chat = std::chrono::milliseconds(60'000);
  };

  /// Reads one reply body as its bytes arrive.
  class ReplyReader {
  public:
    using Sink = std::function<void(std::string)>;

    virtual ~ReplyReader() = default;
    /// Hands each text in `bytes` to `sink`; returns true once the reply's end has been read,
    /// leaving the rest unread.
    virtual bool feed(std::string_view bytes, const Sink &sink) = 0;
    /// The end of the body (or of reading, when the reply was stopped).
    virtual void finish(const Sink &sink) { (void)sink; }
  };

  /// What one kind of local server makes different. Dialects are static objects: a stream or a
  /// probe may use one after its provider is gone.
  struct Dialect {
    OfflineEngine engine;
    /// Put before the raw model to make `modelID` ("ollama:").
    std::string_view idPrefix;
    /// The names the server lists; nothing when it does not answer with a list.
    QCoro::Task<std::optional<std::vector<std::string>>> (*listModels)(QUrl baseURL,
                                                                       std::chrono::milliseconds timeout);
    /// Whether `listed` holds the model.
    bool (*lists)(const std::vector<std::string> &listed, std::string_view model);
    /// The chat endpoint under the base URL, and the request's header fields.
    std::string_view chatPath;
    HTTPHeaders chatHeaders;
    QByteArray (*requestBody)(const std::string &model, const std::vector<ChatMessage> &messages,
                              std::int64_t maxTokens);
    std::unique_ptr<ReplyReader> (*makeReader)();
  };

  OfflineEngine engine() const override { return dialect_->engine; }
  std::string modelID() const override { return modelID_; }
  const std::string &rawModel() const { return rawModel_; }
  const QUrl &baseURL() const { return baseURL_; }
  const OfflineCapabilities &capabilities() const override { return capabilities_; }

  /// `available` when the server lists the model; `unavailable(modelMissing)` when it answers
  /// without it; `unavailable(serverNotRunning)` when it does not answer with a list.
  QCoro::Task<OfflineAvailability> availability() override;
  /// Loading a model is the server's own business: reports done at once and sends nothing.
  QCoro::Task<void> prepare(std::function<void(double)> progress) override;
  using OfflineModelProvider::stream;
  AsyncStream<std::string> stream(std::vector<ChatMessage> messages, std::int64_t maxTokens) override;
  /// Does nothing.
  QCoro::Task<void> unload() override;

protected:
  /// Nothing is checked here: a base URL that is not loopback only makes every call fail or
  /// report the server as not running.
  LoopbackModelProvider(const Dialect &dialect, std::string model, QUrl baseURL, Timeouts timeouts);

private:
  const Dialect *dialect_;
  std::string rawModel_;
  QUrl baseURL_;
  std::string modelID_;
  OfflineCapabilities capabilities_;
  Timeouts timeouts_;
};

} // namespace corvane
