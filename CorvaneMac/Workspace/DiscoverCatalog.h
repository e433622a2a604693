#pragma once

// The fixed catalog of sources the user can connect: vendor plans, the one-click OpenRouter
// connection, engines on this computer, a custom endpoint and cloud providers that take the
// user's own key, with the search over it and each source's presentation values.

#include "Bots/MacPlan.h"
#include "Design/CVCandy.h"
#include "Models/WireEnums.h"

#include <QUrl>

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace corvane {

/// The catalog's sections, in the order they are listed.
enum class DiscoverTier { plans, oneClick, local, keys };

template <>
struct EnumTraits<DiscoverTier> {
  static constexpr std::array<std::string_view, 4> rawValues = {"plans", "oneClick", "local", "keys"};
};

struct DiscoverSource {
  /// What connecting the source means.
  struct Action {
    enum class Kind {
      /// Save a key for `provider`.
      addKey,
      /// Save a key for an OpenAI-compatible provider reached as a custom endpoint at `baseURL`.
      addPreset,
      /// Use a vendor plan through its command-line tool.
      planCLI,
      /// Add a custom OpenAI-compatible endpoint.
      addCustomEndpoint,
      /// Use an engine on this computer.
      localEngine,
    };
    Kind kind = Kind::localEngine;
    std::optional<ProviderID> provider;
    std::string baseURL;
    std::optional<MacPlan> plan;

    static Action addKey(ProviderID provider) { return {Kind::addKey, provider, {}, std::nullopt}; }
    static Action addPreset(std::string baseURL) { return {Kind::addPreset, std::nullopt, std::move(baseURL), std::nullopt}; }
    static Action planCLI(MacPlan plan) { return {Kind::planCLI, std::nullopt, {}, plan}; }
    static Action addCustomEndpoint() { return {Kind::addCustomEndpoint, std::nullopt, {}, std::nullopt}; }
    static Action localEngine() { return {Kind::localEngine, std::nullopt, {}, std::nullopt}; }

    bool operator==(const Action &) const = default;
  };

  std::string id;
  std::string name;
  std::string blurb;
  DiscoverTier tier = DiscoverTier::keys;
  /// Requests per day the provider gives free, when it does.
  std::optional<int> dailyFree;
  /// The provider is based in China.
  bool china = false;
  /// Where the source works.
  std::optional<std::string> platformNote;
  Action action;

  /// The two-letter monogram.
  std::string initials() const;
  CVCandyTone candyTone() const;
  /// The hint shown in the empty key field.
  std::string keyPlaceholder() const;
  /// The page where the user gets a key or the engine; none for plans, the on-device model and
  /// the custom endpoint.
  std::optional<QUrl> consoleURL() const;
  /// The console page's host without "www." (for MLX Swift with the first path segment); empty
  /// without a page.
  std::string consoleLabel() const;

  bool operator==(const DiscoverSource &) const = default;
};

namespace DiscoverCatalog {

/// The 23 sources, in catalog order.
const std::vector<DiscoverSource> &all();
/// The sources of one tier, in catalog order.
std::vector<DiscoverSource> sources(DiscoverTier tier);
/// The sources matching `query` (trimmed, any case): "free" keeps those with a free daily
/// allowance, "china" those based in China, anything else matches the name, then the blurb.
std::vector<DiscoverSource> search(std::string_view query, const std::vector<DiscoverSource> &sources);

/// How the provider's keys begin, followed by "…" ("sk-…" for OpenAI, DeepSeek and Moonshot);
/// "Paste your key" for a provider without a fixed beginning.
std::string keyPrefixHint(ProviderID provider);
/// The base URL of the Zhipu and Qwen presets.
std::string_view zhipuPresetURL();
std::string_view qwenPresetURL();

} // namespace DiscoverCatalog

} // namespace corvane
