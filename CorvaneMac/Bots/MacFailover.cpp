/*
 * Builds a bot's failover chain from its plan or provider, the shared free pool and the user's
 * enabled accounts, and maps switched-off steps back to the providers a request must avoid. chain
 * numbers the steps and applies the disabled set. disabledProviders reads that result, so it
 * expects positions and enabled flags as chain sets them.
 */
#include "Bots/MacFailover.h"

#include "Bots/MacVendorMask.h"

#include <algorithm>

namespace corvane::MacFailover {

std::string accountDetail(ProviderID provider, bool isPrimary, const std::vector<MacAccount> &accounts) {
  const auto count = std::count_if(accounts.begin(), accounts.end(), [provider](const MacAccount &account) {
    return account.enabled && account.provider == provider;
  });
  const std::string title(MacVendorMask::providerTitle(provider));
  if (isPrimary) {
    // Fewer than two enabled accounts, zero included, reads as a single key.
    if (count < 2) return "This bot always tries your " + title + " key first.";
    return "This bot tries your " + std::to_string(count) + " " + title + " accounts in order first.";
  }
  if (count < 2) return "Your key \u00B7 $0 markup";
  return std::to_string(count) + " accounts, tried in order";
}

std::vector<MacFailoverStep> chain(const MacBot &bot, const std::vector<MacAccount> &accounts,
                                   const std::set<std::string> &disabled) {
  std::vector<ProviderID> providers;
  for (const auto &account : accounts) {
    // Each provider with at least one enabled account appears once, before the title sort.
    if (account.enabled && std::find(providers.begin(), providers.end(), account.provider) == providers.end()) {
      providers.push_back(account.provider);
    }
  }
  sortByProviderTitle(providers);

  std::vector<MacFailoverStep> steps;
  if (bot.plan) {
    const std::string id = bot.profile ? bot.profile->botID() : "plan." + std::string(rawValue(*bot.plan));
    steps.push_back({id, bot.name,
                     "This bot uses your signed-in " + std::string(MacPlans::title(*bot.plan)) +
                         " CLI on this computer ($0 API cost).",
                     0, true});
  } else if (bot.provider) {
    steps.push_back({std::string(rawValue(*bot.provider)), std::string(MacVendorMask::providerTitle(bot.provider)),
                     accountDetail(*bot.provider, true, accounts), 0, true});
  }
  steps.push_back({std::string(freeStepID), std::string(MacVendorMask::freePoolTitle),
                   bot.isAutomatic()
                       ? "Easy questions start here. Hard questions go to your flagship key when your spend cap allows."
                       : "Shared, not private \u00B7 always available",
                   0, true});
  for (const ProviderID provider : providers) {
    // The bot's own provider already leads the chain, so it is not repeated.
    if (bot.provider == provider) continue;
    steps.push_back({std::string(rawValue(provider)), std::string(MacVendorMask::providerTitle(provider)),
                     accountDetail(provider, false, accounts), 0, true});
  }
  for (std::size_t i = 0; i < steps.size(); ++i) {
    steps[i].position = static_cast<int>(i) + 1;
    // The first step stays enabled even if its id is in disabled; for the automatic bot that first
    // step is the free pool. A provider bot with enabled accounts for two other providers gets
    // positions 1 to 4: its provider, free, then the other two by title.
    steps[i].enabled = i == 0 || !disabled.contains(steps[i].id);
  }
  return steps;
}

std::set<ProviderID> disabledProviders(const std::vector<MacFailoverStep> &steps) {
  std::set<ProviderID> excluded;
  for (const auto &step : steps) {
    if (step.enabled || step.position == 1) continue;
    if (step.id == freeStepID) {
      // Turning off the free step excludes all three of its upstream providers.
      excluded.insert({ProviderID::rizeduzo, ProviderID::kilo, ProviderID::pollinations});
    } else if (const auto provider = fromRawValue<ProviderID>(step.id)) {
      excluded.insert(*provider);
    }
  }
  return excluded;
}

} // namespace corvane::MacFailover
