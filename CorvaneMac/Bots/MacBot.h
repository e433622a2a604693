#pragma once

// Router bots: where the router chat sends the next message first. The automatic bot, one bot per
// provider reached with the user's own keys, and one bot per vendor plan (its default sign-in or
// an extra profile). Plain values, rebuilt from what is connected.

#include "Bots/MacPlan.h"
#include "Bots/MacPlanProfile.h"
#include "Design/CVCandy.h"
#include "Models/WireEnums.h"

#include <optional>
#include <string>
#include <vector>

namespace corvane {

struct MacBot {
  /// "auto", "bot." and a provider's wire text, or "plan." and a plan's raw value or profile id.
  std::string id;
  std::string name;
  /// Set on provider bots only.
  std::optional<ProviderID> provider;
  /// Set on plan bots only.
  std::optional<MacPlan> plan;
  /// Set on plan bots: the plan's default profile or an extra one.
  std::optional<MacPlanProfile> profile;

  /// The automatic bot, "auto" / "Corvane Auto". (`auto` is a keyword.)
  static const MacBot &auto_();
  /// The provider bot of `provider`: "bot." and its wire text, named by its title and " Bot".
  static MacBot bot(ProviderID provider);
  /// The bots for what is connected: the automatic bot, one bot per distinct plan (first
  /// occurrence order), one per extra profile with a folder, then one per distinct provider other
  /// than the free pool's upstreams, sorted by title.
  static std::vector<MacBot> roster(const std::vector<ProviderID> &connected, const std::vector<MacPlan> &connectedPlans,
                                    const std::vector<MacPlanProfile> &extraProfiles);

  bool isAutomatic() const { return !plan && !provider; }

  /// One line on what the bot uses.
  std::string subtitle() const;
  /// Two letters for the bot's avatar.
  std::string monogram() const;
  /// The avatar's colour tone.
  CVCandyTone tone() const;

  friend bool operator==(const MacBot &, const MacBot &) = default;
};

/// Providers sorted by display title, by Unicode code points ("xAI" after every capitalised
/// title); ties keep their order.
void sortByProviderTitle(std::vector<ProviderID> &providers);

} // namespace corvane
