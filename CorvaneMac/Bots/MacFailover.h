#pragma once

// A router bot's failover chain: the ordered steps a message may fall through when the first
// choice is rate-limited or down. The first step can never be switched off.

#include "Bots/MacBot.h"
#include "Keys/MacAccount.h"

#include <set>
#include <string>
#include <vector>

namespace corvane {

struct MacFailoverStep {
  /// The bot's id for a plan step, a provider's wire text for a provider step, "free" for the
  /// shared free pool.
  std::string id;
  std::string title;
  std::string detail;
  /// 1-based place in the chain.
  int position = 0;
  bool enabled = true;

  friend bool operator==(const MacFailoverStep &, const MacFailoverStep &) = default;
};

namespace MacFailover {

/// The id of the shared free pool's step.
inline constexpr std::string_view freeStepID = "free";

/// The bot's chain: its own plan or provider (none for the automatic bot), the free pool, then
/// every other provider with an enabled account, sorted by title. Steps after the first are
/// enabled unless their id is in `disabled`.
std::vector<MacFailoverStep> chain(const MacBot &bot, const std::vector<MacAccount> &accounts,
                                   const std::set<std::string> &disabled);

/// The providers the switched-off steps keep a request away from: the free pool's upstreams for
/// "free", the provider of a provider step; plan steps and the first step add nothing.
std::set<ProviderID> disabledProviders(const std::vector<MacFailoverStep> &steps);

/// How a provider's enabled accounts are described in a chain, as the bot's own provider
/// (`isPrimary`) or as a later step.
std::string accountDetail(ProviderID provider, bool isPrimary, const std::vector<MacAccount> &accounts);

} // namespace MacFailover

} // namespace corvane
