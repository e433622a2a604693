#pragma once

// Hands out the cloud chat client of a provider: the OpenAI-compatible client for the known
// providers that speak that dialect and for the user's custom endpoint, the Anthropic client for
// Anthropic. Every client it builds shares the registry's transport.

#include "Models/WireEnums.h"
#include "Net/HTTPTransport.h"
#include "Net/ProviderError.h"

#include <QUrl>

#include <memory>
#include <optional>
#include <string_view>

namespace corvane {

class ChatProvider;

class ProviderRegistry {
public:
  explicit ProviderRegistry(std::shared_ptr<HTTPTransport> transport) : transport_(std::move(transport)) {}

  /// The API base of a known provider (https, the build's host, the provider's fixed path); absent
  /// for providers without one and for a provider whose host the build left empty.
  static std::optional<QUrl> baseURL(ProviderID provider);

  /// The client for `provider`, or null when it has none. `customBaseURL` is the user's endpoint
  /// for "custom" (refused endpoints give null) and is ignored for every other provider.
  std::shared_ptr<ChatProvider> provider(ProviderID provider,
                                         const std::optional<QUrl> &customBaseURL = std::nullopt) const;

  const std::shared_ptr<HTTPTransport> &transport() const { return transport_; }

  /// False for a key that cannot travel in a header field: one holding CR, LF or NUL. Such a key
  /// is refused before any request is made.
  static bool keyFitsHeader(std::string_view key) noexcept;
  /// What a client throws for a key it will not send: `http` 401 "auth", as for a rejected key.
  static ProviderError unusableKey();

private:
  std::shared_ptr<HTTPTransport> transport_;
};

} // namespace corvane
