#pragma once

// A cloud chat client: the interface the provider registry hands out per provider.

#include "Models/ChatRecords.h"
#include "Net/ProviderHTTP.h"
#include "Platform/Cancellation.h"

#include <QUrl>
#include <QCoro/QCoroTask>

#include <optional>
#include <string>
#include <vector>

namespace corvane {

class ChatProvider {
public:
  virtual ~ChatProvider() = default;

  /// The provider's wire string ("anthropic", "custom", "openai", ...).
  virtual std::string id() const = 0;
  /// The base of the provider's API; request paths are appended to it.
  virtual QUrl baseURL() const = 0;
  /// The provider's live models. Throws ProviderError.
  virtual QCoro::Task<std::vector<std::string>> listModels(std::optional<std::string> key,
                                                           CancelToken token = {}) = 0;
  /// One chat request, answered as a stream. Throws ProviderError before the answer starts; later
  /// failures end the stream.
  virtual QCoro::Task<ProviderStream> stream(ChatRequest request, std::string model,
                                             std::optional<std::string> key, CancelToken token = {}) = 0;
};

} // namespace corvane
