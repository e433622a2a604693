#pragma once

// The cloud chat client for the Anthropic Messages API. Stateless between calls; it talks only to
// the Anthropic API host of the build, and the key only ever travels in "x-api-key".

#include "Models/ChatRecords.h"
#include "Net/ChatProvider.h"
#include "Net/HTTPTransport.h"
#include "Net/ProviderError.h"
#include "Net/ProviderHTTP.h"

#include <QByteArray>
#include <QUrl>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace corvane {

class AnthropicProvider final : public ChatProvider {
public:
  /// The output limit sent when a request sets none.
  static constexpr std::int64_t defaultMaxTokens = 4096;
  static constexpr std::string_view apiVersion = "2023-06-01";

  // MARK: Stream events

  struct Usage {
    std::optional<std::int64_t> inputTokens;
    std::optional<std::int64_t> outputTokens;
  };
  struct Message {
    std::optional<std::string> model;
    std::optional<Usage> usage;
  };
  struct Delta {
    std::optional<std::string> type;
    std::optional<std::string> text;
  };
  struct ErrorPayload {
    std::optional<std::string> type;
  };
  /// The JSON object of one event; only "type" is required.
  struct Event {
    std::string type;
    std::optional<Message> message;
    std::optional<Delta> delta;
    std::optional<Usage> usage;
    std::optional<ErrorPayload> error;
  };

  /// One event's data: ProviderError `decoding` "invalid_completion" when it is not a JSON object of
  /// the event's shape.
  static Event decodeEvent(std::string_view data);
  /// Handles one event's data: records usage, hands text to `sink`. Returns false at
  /// "message_stop" or when the consumer has gone; throws "invalid_completion" as `decodeEvent`,
  /// `http` 503 "upstream_5xx" for an overload error event and `decoding` "upstream_error" for any
  /// other error event.
  static bool consumeStreamEvent(std::string_view data, UsageAccumulator &usage,
                                 const AsyncStream<std::string>::Continuation &sink);

  // MARK: Requests

  /// The JSON body: system messages joined into "system", the others in "messages".
  static QByteArray encodeBody(const ChatRequest &request, const std::string &model);

  // MARK: Client

  AnthropicProvider(std::shared_ptr<HTTPTransport> transport, QUrl baseURL);

  std::string id() const override { return "anthropic"; }
  QUrl baseURL() const override { return baseURL_; }
  const ProviderHTTP &http() const { return http_; }

  /// GET "models".
  QCoro::Task<std::vector<std::string>> listModels(std::optional<std::string> key, CancelToken token = {}) override;
  /// POST "messages", read as an event stream.
  QCoro::Task<ProviderStream> stream(ChatRequest request, std::string model, std::optional<std::string> key,
                                     CancelToken token = {}) override;

  /// The headers of every call, after checking the endpoint (`decoding` "egress_blocked") and the
  /// key (`http` 401 "auth" when absent, empty, or holding CR, LF or NUL). Nothing is sent here.
  HTTPHeaders headers(const std::optional<std::string> &key) const;

private:
  QUrl baseURL_;
  ProviderHTTP http_;
};

} // namespace corvane
