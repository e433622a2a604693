// How the current route is described under the composer: the mode, the target, the footer line,
// the cost badge's kind and which key of several is in use.

#include "Workspace/MacRouterWorkspaceModel.h"

#include "Bots/MacVendorMask.h"
#include "Platform/QtText.h"

#include <algorithm>

namespace corvane {

namespace {

using MacVendorMask::isFreePoolUpstream;

// Builds the route description shown under the composer from shared workspace state: offline mode,
// the manual model choice, orchestration, the active bot's plan and provider, and the route mode.
// routeModeTitle and routeTarget each check that state in a fixed order, and composerFooter joins
// the two with cost wording and a Private Only tag. currentRouteKind sorts the same route into a
// receipt source kind, and currentRouteKindText gives its raw value as a QString.
// currentRouteDetail uses accounts() to say which of a provider's several keys is active.
std::string_view planTarget(MacPlan plan) {
  switch (plan) {
  case MacPlan::chatGPT: return "ChatGPT Plan";
  case MacPlan::claude: return "Claude Plan";
  case MacPlan::gemini: return "Gemini Plan";
  case MacPlan::copilot: return "GitHub Copilot";
  }
  // Reached only for a plan value outside the four cases, which gives an empty target.
  return "";
}

} // namespace

// The order of checks sets precedence: orchestration beats offline, offline beats a manual choice,
// and so on, so offline with a model chosen reads "Offline".
std::string MacRouterWorkspaceModel::routeModeTitle() const {
  if (smartOrchestrate_) return "Orchestrate";
  if (offlineMode_) return "Offline";
  if (modelChoice_) return "Manual";
  if (activeBot().plan) return "Existing Plan";
  // Reached only with no orchestration, offline mode, manual choice or plan; any route mode other
  // than fast or best reads "Auto Save".
  switch (routeMode_) {
  case RouteMode::fast: return "Fast";
  case RouteMode::best: return "Best";
  default: return "Auto Save";
  }
}

std::string MacRouterWorkspaceModel::routeTarget() const {
  if (offlineMode_) return "On-device";
  if (modelChoice_) {
    const auto provider = fromRawValue<ProviderID>(modelChoice_->provider);
    // A chosen model from a free-pool upstream shows the pool's title, never its own model name.
    if (isFreePoolUpstream(provider)) return std::string(MacVendorMask::freePoolTitle);
    if (!modelChoice_->model.empty()) return MacVendorMask::sanitize(modelChoice_->model);
    return std::string(MacVendorMask::providerTitle(provider));
  }
  const MacBot &bot = activeBot();
  // An orchestrating plan bot skips this line and reaches the next one, where its plan makes it
  // read as the free pool.
  if (bot.plan && !smartOrchestrate_) return std::string(planTarget(*bot.plan));
  if (!bot.provider || isFreePoolUpstream(bot.provider) || bot.plan) return std::string(MacVendorMask::freePoolTitle);
  // An own-key provider's bot with the automatic choice: its messages go to that provider.
  return std::string(MacVendorMask::providerTitle(bot.provider));
}

std::string MacRouterWorkspaceModel::composerFooter() const {
  const MacBot &bot = activeBot();
  // Uses the same test as planRoad in send, so "$0 API cost" appears only when the reply goes
  // through the plan; the footer reads like "Fast → target · $0 markup".
  const bool planCost = bot.plan && !smartOrchestrate_ && !offlineMode_ && !modelChoice_;
  std::string footer = routeModeTitle() + " \u2192 " + routeTarget() + " \u00B7 " +
                       (planCost ? "$0 API cost" : "$0 markup");
  if (privateOnly_) footer += " \u00B7 Private Only";
  return footer;
}

ReceiptSourceKind MacRouterWorkspaceModel::currentRouteKind() const {
  if (offlineMode_) return ReceiptSourceKind::local;
  if (modelChoice_) {
    const auto provider = fromRawValue<ProviderID>(modelChoice_->provider);
    // A chosen provider that does not parse counts as an own key.
    if (!provider) return ReceiptSourceKind::byok;
    // A model of the free pool's upstreams is answered by the free pool.
    if (isFreePoolUpstream(provider)) return ReceiptSourceKind::freeCloud;
    return group(*provider, modelChoice_->endpoint) == MacModelGroup::local ? ReceiptSourceKind::local
                                                                           : ReceiptSourceKind::byok;
  }
  const MacBot &bot = activeBot();
  if (bot.plan && !smartOrchestrate_) return ReceiptSourceKind::plan;
  // A bot without a provider is answered by the free pool.
  if (!bot.provider) return ReceiptSourceKind::freeCloud;
  // The bot's messages go to the provider's first connected model, and so to its endpoint.
  std::optional<std::string> endpoint;
  const auto served = std::find_if(connectedModels_.begin(), connectedModels_.end(),
                                   [&bot](const ConnectedModel &model) { return model.provider == *bot.provider; });
  // With no connected model for the provider, the endpoint stays empty and group decides from the
  // provider alone.
  if (served != connectedModels_.end()) endpoint = served->endpoint;
  return group(*bot.provider, endpoint) == MacModelGroup::local ? ReceiptSourceKind::local : ReceiptSourceKind::byok;
}

std::optional<std::string> MacRouterWorkspaceModel::currentRouteDetail() const {
  const MacBot &bot = activeBot();
  // A key position is shown only for a bot-provider route, with no manual choice and not offline.
  if (!bot.provider || modelChoice_ || offlineMode_) return std::nullopt;
  const std::vector<MacAccount> keys = accounts(*bot.provider);
  if (keys.size() < 2) return std::nullopt;
  // Stays 1 when no active ID is recorded or it matches no key; with three keys and the second
  // active, the text ends "key 2 of 3".
  std::size_t position = 1;
  if (const auto active = activeAccountIDs_.find(*bot.provider); active != activeAccountIDs_.end()) {
    const auto found = std::find_if(keys.begin(), keys.end(),
                                    [&active](const MacAccount &account) { return account.id == active->second; });
    if (found != keys.end()) position = std::size_t(found - keys.begin()) + 1;
  }
  return std::string(MacVendorMask::providerTitle(bot.provider)) + " \u00B7 key " + std::to_string(position) +
         " of " + std::to_string(keys.size());
}

QString MacRouterWorkspaceModel::currentRouteKindText() const {
  return qtText(rawValue(currentRouteKind()));
}

// Keeps the order of accounts_, so the key numbers follow that order.
std::vector<MacAccount> MacRouterWorkspaceModel::accounts(ProviderID provider) const {
  std::vector<MacAccount> kept;
  for (const auto &account : accounts_) {
    if (account.provider == provider) kept.push_back(account);
  }
  return kept;
}

} // namespace corvane
