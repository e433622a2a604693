/*
 * Builds the router bot roster and derives each bot's subtitle, two-letter avatar monogram and
 * colour tone. roster puts the automatic bot first, then plan bots, extra profile bots and
 * provider bots, dropping duplicates and free-pool upstreams. Provider titles from MacVendorMask
 * supply names, sort order and fallback letters. A bot is a plan bot when plan is set, a provider
 * bot when only provider is set, and automatic when neither is.
 */
#include "Bots/MacBot.h"

#include "Bots/MacVendorMask.h"
#include "Platform/Graphemes.h"

#include <QString>

#include <algorithm>
#include <set>

namespace corvane {

namespace {

using MacVendorMask::isFreePoolUpstream;

MacPlanProfile defaultProfile(MacPlan plan) {
  return MacPlanProfile{std::string(rawValue(plan)) + ".default", plan, "Personal", std::nullopt};
}

std::string_view planLetters(MacPlan plan) {
  switch (plan) {
  case MacPlan::chatGPT: return "GP";
  case MacPlan::claude: return "Cl";
  case MacPlan::gemini: return "Ge";
  case MacPlan::copilot: return "Co";
  }
  return "";
}

std::optional<std::string_view> providerLetters(std::optional<ProviderID> provider) {
  // No provider means the automatic bot, which shows "CV"; a provider outside this list returns
  // nothing, so monogram falls back to the title's letters.
  if (!provider) return "CV";
  switch (*provider) {
  case ProviderID::openrouter: return "OR";
  case ProviderID::groq: return "GQ";
  case ProviderID::gemini: return "GM";
  case ProviderID::openai: return "OA";
  case ProviderID::anthropic: return "AN";
  case ProviderID::xai: return "xA";
  case ProviderID::nvidia: return "NV";
  case ProviderID::cerebras: return "Ce";
  case ProviderID::deepseek: return "DS";
  case ProviderID::moonshot: return "Ki";
  case ProviderID::minimax: return "MM";
  case ProviderID::custom: return "Cu";
  default: return std::nullopt;
  }
}

/// Two words: their initials, upper-cased. One word: its first two characters as they stand.
std::string lettersOfTitle(std::string_view title) {
  std::vector<std::string_view> words;
  std::size_t start = 0;
  // Runs once past the last space so the final word is taken, with find's npos clamped to the
  // size; runs of spaces give empty pieces, which are skipped.
  while (start <= title.size()) {
    const std::size_t end = std::min(title.find(' ', start), title.size());
    if (end > start) words.push_back(title.substr(start, end - start));
    start = end + 1;
  }
  if (words.empty()) return {};
  // A single word keeps its case: "groq" gives "gr", while "Open Router" gives "OR".
  if (words.size() == 1) return Graphemes::prefix(words[0], 2);
  const std::string initials = Graphemes::prefix(words[0], 1) + Graphemes::prefix(words[1], 1);
  return QString::fromStdString(initials).toUpper().toStdString();
}

CVCandyTone planTone(MacPlan plan) {
  switch (plan) {
  case MacPlan::chatGPT: return CVCandyTone::bondi;
  case MacPlan::claude: return CVCandyTone::tangerine;
  case MacPlan::gemini: return CVCandyTone::blueberry;
  case MacPlan::copilot: return CVCandyTone::grape;
  }
  return CVCandyTone::blueberry;
}

} // namespace

void sortByProviderTitle(std::vector<ProviderID> &providers) {
  std::stable_sort(providers.begin(), providers.end(), [](ProviderID a, ProviderID b) {
    // UTF-8 byte order is code point order.
    return MacVendorMask::providerTitle(a) < MacVendorMask::providerTitle(b);
  });
}

const MacBot &MacBot::auto_() {
  static const MacBot automatic{"auto", "Corvane Auto", std::nullopt, std::nullopt, std::nullopt};
  return automatic;
}

MacBot MacBot::bot(ProviderID provider) {
  return MacBot{"bot." + std::string(rawValue(provider)),
                std::string(MacVendorMask::providerTitle(provider)) + " Bot", provider, std::nullopt, std::nullopt};
}

std::vector<MacBot> MacBot::roster(const std::vector<ProviderID> &connected, const std::vector<MacPlan> &connectedPlans,
                                   const std::vector<MacPlanProfile> &extraProfiles) {
  std::vector<MacBot> bots{auto_()};
  std::set<MacPlan> seenPlans;
  for (const MacPlan plan : connectedPlans) {
    // insert's second is false for a plan already seen, so a repeated plan keeps its first
    // occurrence's place.
    if (!seenPlans.insert(plan).second) continue;
    bots.push_back(MacBot{"plan." + std::string(rawValue(plan)), std::string(MacPlans::title(plan)), std::nullopt,
                          plan, defaultProfile(plan)});
  }
  for (const auto &profile : extraProfiles) {
    // Extra profiles without a config folder get no bot.
    if (!profile.configDir) continue;
    bots.push_back(MacBot{profile.botID(), profile.displayName(), std::nullopt, profile.plan, profile});
  }
  std::vector<ProviderID> providers;
  std::set<ProviderID> seenProviders;
  for (const ProviderID provider : connected) {
    // Free-pool upstreams get no bot of their own, and duplicates are dropped before the title
    // sort.
    if (!isFreePoolUpstream(provider) && seenProviders.insert(provider).second) providers.push_back(provider);
  }
  sortByProviderTitle(providers);
  for (const ProviderID provider : providers) bots.push_back(bot(provider));
  return bots;
}

std::string MacBot::subtitle() const {
  if (isAutomatic()) return "Picks the best free model for each message";
  if (!plan) return "Uses your " + std::string(MacVendorMask::providerTitle(provider)) + " key";
  return "Uses your existing " + std::string(MacPlans::title(*plan)) + " via local CLI \u00B7 $0 API cost";
}

std::string MacBot::monogram() const {
  // Plan letters win over provider letters, which win over letters taken from the provider's
  // title.
  if (plan) return std::string(planLetters(*plan));
  if (const auto letters = providerLetters(provider)) return std::string(*letters);
  return lettersOfTitle(MacVendorMask::providerTitle(provider));
}

// Plan bots take their plan's tone; every other bot, the automatic one included, takes the tone
// CVCandyTokens gives its provider value.
CVCandyTone MacBot::tone() const { return plan ? planTone(*plan) : CVCandyTokens::tone(provider); }

} // namespace corvane
