#include "Net/ProviderRegistry.h"

#include "Net/AnthropicProvider.h"
#include "Net/EgressPolicy.h"
#include "Net/HostSettings.h"
#include "Net/OpenAICompatibleProvider.h"

#include <string>

namespace corvane {

std::optional<QUrl> ProviderRegistry::baseURL(ProviderID provider) { return HostSettings::providerBaseURL(provider); }

std::shared_ptr<ChatProvider> ProviderRegistry::provider(ProviderID provider,
                                                         const std::optional<QUrl> &customBaseURL) const {
  if (provider == ProviderID::custom) {
    if (!customBaseURL || !EgressPolicy::allowsCustomEndpoint(*customBaseURL, *customBaseURL)) return nullptr;
    return std::make_shared<OpenAICompatibleProvider>(ProviderID::custom, *customBaseURL, transport_, false,
                                                      *customBaseURL);
  }
  const std::optional<QUrl> base = baseURL(provider);
  if (!base) return nullptr;
  if (provider == ProviderID::anthropic) return std::make_shared<AnthropicProvider>(transport_, *base);
  return std::make_shared<OpenAICompatibleProvider>(provider, *base, transport_, false, std::nullopt);
}

bool ProviderRegistry::keyFitsHeader(std::string_view key) noexcept {
  return key.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

ProviderError ProviderRegistry::unusableKey() { return ProviderError::http(401, std::nullopt, std::string("auth")); }

} // namespace corvane
