#pragma once

// How providers are named to the user. The free pool's upstream providers are never shown by
// name: every title, model name or message that would name one reads "Corvane Free" instead.

#include "Models/WireEnums.h"

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace corvane::MacVendorMask {

/// The name the free pool is shown under.
inline constexpr std::string_view freePoolTitle = "Corvane Free";

/// The providers the free pool forwards to.
inline constexpr std::array<ProviderID, 3> freePoolUpstreams = {ProviderID::rizeduzo, ProviderID::kilo,
                                                                ProviderID::pollinations};

/// Whether `provider` is one of the free pool's upstreams (no provider is not).
constexpr bool isFreePoolUpstream(std::optional<ProviderID> provider) {
  return provider && std::find(freePoolUpstreams.begin(), freePoolUpstreams.end(), *provider) != freePoolUpstreams.end();
}

/// The provider's display title; the free pool's upstreams and no provider read "Corvane Free".
std::string_view providerTitle(std::optional<ProviderID> provider);

/// "Corvane Free" for a text that names an upstream of the free pool anywhere, in any case (the
/// whole text is replaced, not only the name); any other text unchanged.
std::string sanitize(std::string_view text);

} // namespace corvane::MacVendorMask
