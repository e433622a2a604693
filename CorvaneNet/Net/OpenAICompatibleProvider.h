#pragma once

// The cloud chat client for every provider that speaks the OpenAI chat-completions dialect, and for
// the user's custom endpoint. Stateless between calls: every call checks the endpoint again before
// anything is sent, and the key only ever travels in the "Authorization" header to the provider's
// own host.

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

class OpenAICompatibleProvider final : public ChatProvider {
public:
  // MARK: Response objects (one streamed chunk, or a whole non-streamed answer)

  struct Message {
    std::optional<std::string> content;
  };
  struct Choice {
    std::optional<Message> delta;
    std::optional<Message> message;
    std::optional<std::string> finishReason;
  };
  struct Usage {
    std::optional<std::int64_t> promptTokens;
    std::optional<std::int64_t> completionTokens;
  };
  /// An error reported in place of an answer. Reading it never fails.
  struct ErrorPayload {
    std::optional<std::string> code;
    std::optional<std::string> message;

    static ErrorPayload fromJSON(const JSON &value);
  };
  struct Completion {
    std::optional<std::string> model;
    /// The first element of "choices"; the others are checked for shape only.
    std::optional<Choice> firstChoice;
    std::optional<Usage> usage;
    std::optional<ErrorPayload> error;

    /// Throws ProviderError `decoding` "invalid_completion" when a member has the wrong shape.
    static Completion fromJSON(const JSON &value);
    /// The first choice's non-empty streamed text, or null.
    const std::string *deltaText() const;
  };

  /// One response object: ProviderError `decoding` "invalid_completion" when it is not a well-formed
  /// completion, `http` 400 "content_filter" when the provider's filter stopped the answer, and
  /// `decoding` "upstream_error" for any other error it reports.
  static Completion decode(std::string_view data);
  /// One event of a streamed answer: nothing for the end marker "[DONE]", else `decode(data)`.
  static std::optional<Completion> decodeStreamEvent(std::string_view data);
  /// Handles one event of a streamed answer: records its usage and model, hands its text to
  /// `sink`. Returns false at "[DONE]" or when the consumer has gone; throws as `decode`.
  static bool consumeStreamEvent(std::string_view data, UsageAccumulator &usage,
                                 const AsyncStream<std::string>::Continuation &sink);
  /// Passes a completion's usage and reported model to `usage`.
  static void record(const Completion &completion, UsageAccumulator &usage);

  // MARK: Requests

  /// True for the providers asked to report token usage inside the stream.
  static bool requestsStreamUsage(ProviderID provider);
  /// The model id as sent: Gemini's "models/" prefix removed, every other id unchanged.
  static std::string wireModel(ProviderID provider, std::string model);
  /// The JSON body of a chat request.
  static QByteArray encodeBody(ProviderID provider, const ChatRequest &request, const std::string &model,
                               bool useSSE, bool includeUsage);
  /// The "HTTP-Referer" value sent to OpenRouter: the maker's web-site address set by the build
  /// (empty when the build sets none, and then the field is not sent).
  static QByteArray openRouterReferer();

  // MARK: Client

  OpenAICompatibleProvider(ProviderID provider, QUrl baseURL, std::shared_ptr<HTTPTransport> transport,
                           bool preferPollinationsStreaming = false,
                           std::optional<QUrl> allowedCustomBaseURL = std::nullopt);

  std::string id() const override;
  QUrl baseURL() const override { return baseURL_; }
  ProviderID provider() const { return provider_; }
  bool preferPollinationsStreaming() const { return preferPollinationsStreaming_; }
  const std::optional<QUrl> &allowedCustomBaseURL() const { return allowedCustomBaseURL_; }
  const ProviderHTTP &http() const { return http_; }

  /// GET "models" with the provider's headers.
  QCoro::Task<std::vector<std::string>> listModels(std::optional<std::string> key, CancelToken token = {}) override;
  /// POST "chat/completions", with one retry for the two cases the providers are known to need.
  QCoro::Task<ProviderStream> stream(ChatRequest request, std::string model, std::optional<std::string> key,
                                     CancelToken token = {}) override;

  /// The headers of every call, after checking the endpoint (`decoding` "egress_blocked") and the
  /// key (`http` 401 "auth" when it holds CR, LF or NUL). Nothing is sent by this step.
  HTTPHeaders headers(const std::optional<std::string> &key) const;

private:
  bool endpointAllowed() const;

  ProviderID provider_;
  QUrl baseURL_;
  ProviderHTTP http_;
  bool preferPollinationsStreaming_ = false;
  std::optional<QUrl> allowedCustomBaseURL_;
};

} // namespace corvane
