/*
 * Checks the order in which RouteDecision::decide ranks candidates for each route mode,
 * difficulty, platform and privacy setting, along with manual picks, ordering by measured latency,
 * blocking by quota counter or spending cap, and removal of disabled providers. Every test starts
 * from the same baseInput, changes a few fields, and compares the result through keys(), which
 * turns each candidate into "provider:model" and adds "!reason" when the candidate is blocked. The
 * last test checks the helpers directly: the byQuality comparison, the fallback values from
 * latency(), and conversion of Difficulty to and from strings.
 */
#include "Engine/RouteDecision.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

using namespace corvane;
using Difficulty = RouteInput::Difficulty;

namespace {

// Only the rank, the reasoning flag and the two per-million-token prices vary between entries; the
// id and name are fixed because no test reads them.
ModelIndexEntry entry(std::optional<std::int64_t> rank, bool reasoning, std::string inputPrice, std::string outputPrice) {
  ModelIndexEntry e;
  e.id = "x";
  e.name = "X";
  e.qualityRank = rank;
  e.reasoning = reasoning;
  e.inputPerMTokUSD = std::move(inputPrice);
  e.outputPerMTokUSD = std::move(outputPrice);
  return e;
}

// Passing std::nullopt for index gives a model with no price data. In the expectations,
// deepseek:r, built this way, always shows up as "!price_unknown".
ConnectedModel connected(ProviderID provider, std::string id, PoolSource pool, std::optional<ModelIndexEntry> index) {
  ConnectedModel m;
  m.provider = provider;
  m.liveID = std::move(id);
  m.poolSource = pool;
  m.index = std::move(index);
  return m;
}

// Each leg lists only macos and uses the model "auto", so its key reads "provider:auto". The "web
// easy" and "server hard" cases depend on this platform list.
FreeRouteLeg leg(ProviderID id, std::int64_t order, bool enabled) {
  FreeRouteLeg leg;
  leg.id = id;
  leg.order = order;
  leg.enabled = enabled;
  leg.model = "auto";
  leg.platforms = {Platform::macos};
  return leg;
}

// updatedAt is fixed, so only pool, model, remaining, limit and resetsAt differ between counters.
QuotaCounter counter(std::string pool, std::optional<std::string> model, std::optional<std::int64_t> remaining,
                     std::optional<std::string> resetsAt = std::nullopt, std::optional<std::int64_t> limit = std::nullopt) {
  QuotaCounter c;
  c.pool = std::move(pool);
  c.providerModel = std::move(model);
  c.remaining = remaining;
  c.limit = limit;
  c.resetsAt = std::move(resetsAt);
  c.updatedAt = "2025-06-01T00:00:00.000Z";
  return c;
}

// Quality order of the own-key models below: openai:gpt (1), anthropic:claude (2), gemini:flash
// (3, reasoning), groq:llama (5), then unranked by provider: cerebras:q, deepseek:r (no index:
// price unknown), openrouter:x (paid, no rank). nanogpt:n is a referral model.
RouteInput baseInput() {
  // The expected orders in the tests below still include the pollinations leg, even though
  // baseInput creates it with enabled set to false.
  RouteInput input;
  input.mode = RouteMode::autoSave;
  input.platform = Platform::macos;
  // Out of order; kilo and pollinations share an order and keep their manifest order.
  input.manifest.legs = {leg(ProviderID::kilo, 2, true), leg(ProviderID::pollinations, 2, false),
                         leg(ProviderID::rizeduzo, 1, true)};
  input.connectedModels = {
      connected(ProviderID::groq, "llama", PoolSource::byokFree, entry(5, false, "0", "0")),
      connected(ProviderID::deepseek, "r", PoolSource::byokPaid, std::nullopt),
      connected(ProviderID::anthropic, "claude", PoolSource::byokPaid, entry(2, false, "3", "15")),
      connected(ProviderID::nanogpt, "n", PoolSource::referralCredit, entry(1, false, "1", "1")),
      connected(ProviderID::openrouter, "x", PoolSource::byokPaid, entry(std::nullopt, false, "1", "2")),
      connected(ProviderID::gemini, "flash", PoolSource::byokFree, entry(3, true, "0", "0")),
      connected(ProviderID::openai, "gpt", PoolSource::byokPaid, entry(1, false, "2.5", "10")),
      connected(ProviderID::cerebras, "q", PoolSource::byokFree, entry(std::nullopt, false, "0", "0")),
  };
  // The one on-device model. It is the only candidate the offline mode returns.
  input.localModels = {Candidate{ProviderID::ollama, "llama3", PoolSource::onDevice, PrivacyTier::onDevice}};
  // The first field is the monthly cap in USD, which QuotaAndCapBlocking later overwrites through
  // cap.monthlyUSD.
  input.cap = CapPolicy{"10", true, "2025-06-01T00:00:00.000Z", "0", "0"};
  // The timestamp that quota reset times are compared against. QuotaAndCapBlocking also sets it to
  // a string that cannot be parsed.
  input.now = "2025-06-01T12:00:00.000Z";
  input.difficulty = Difficulty::easy;
  input.inputTokens = 1000;
  return input;
}

// "provider:model", with "!reason" for a blocked candidate.
std::vector<std::string> keys(const std::vector<Candidate> &candidates) {
  std::vector<std::string> out;
  for (const auto &c : candidates) {
    auto key = cooldownKey(c);
    if (c.blocked) key += "!" + std::string(rawValue(*c.blocked));
    out.push_back(std::move(key));
  }
  return out;
}

using Keys = std::vector<std::string>;

} // namespace

// What each expected list shows: offline returns only the local model; fast and best return no
// legs and no local model; autoSave medium orders the same as easy; orchestrate uses the hard
// order at both difficulties.
TEST(RouteDecision, OrderPerModeAndDifficulty) {
  struct Case {
    const char *name;
    RouteMode mode;
    Difficulty difficulty;
    Platform platform;
    bool privacyRequired;
    Keys expected;
  };
  // rizeduzo comes first because its order is 1; kilo and pollinations share order 2 and keep
  // their manifest order.
  const Keys legs = {"rizeduzo:auto", "kilo:auto", "pollinations:auto"};
  const auto concat = [](std::initializer_list<Keys> parts) {
    Keys out;
    for (const auto &part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
  };
  // In the easy order, the free own-key models come first by rank (gemini 3, then groq 5, then
  // unranked cerebras), then the free legs, the local model, the paid models, and finally the
  // blocked deepseek.
  const Keys easy = concat({{"gemini:flash", "groq:llama", "cerebras:q"}, legs, {"ollama:llama3"},
                            {"openai:gpt", "anthropic:claude", "openrouter:x"}, {"deepseek:r!price_unknown"}});
  // In the hard order, paid and free own-key models are merged by rank, so openai (1) and
  // anthropic (2) move ahead of gemini. openrouter:x does not appear in this list.
  const Keys hard = concat({{"openai:gpt", "anthropic:claude", "gemini:flash", "groq:llama", "cerebras:q"}, legs,
                            {"ollama:llama3"}, {"deepseek:r!price_unknown"}});
  const std::vector<Case> cases = {
      {"offline", RouteMode::offline, Difficulty::hard, Platform::macos, false, {"ollama:llama3"}},
      {"fast", RouteMode::fast, Difficulty::easy, Platform::macos, false,
       {"groq:llama", "openai:gpt", "anthropic:claude", "gemini:flash", "cerebras:q", "openrouter:x", "deepseek:r!price_unknown"}},
      {"best", RouteMode::best, Difficulty::hard, Platform::macos, false,
       {"openai:gpt", "anthropic:claude", "gemini:flash", "groq:llama", "cerebras:q", "openrouter:x", "deepseek:r!price_unknown"}},
      {"auto_save easy", RouteMode::autoSave, Difficulty::easy, Platform::macos, false, easy},
      {"auto_save medium", RouteMode::autoSave, Difficulty::medium, Platform::macos, false, easy},
      {"auto_save hard", RouteMode::autoSave, Difficulty::hard, Platform::macos, false, hard},
      {"orchestrate easy", RouteMode::orchestrate, Difficulty::easy, Platform::macos, false, hard},
      {"orchestrate hard", RouteMode::orchestrate, Difficulty::hard, Platform::macos, false, hard},
      {"private easy", RouteMode::autoSave, Difficulty::easy, Platform::macos, true,
       {"gemini:flash", "groq:llama", "cerebras:q", "ollama:llama3", "openai:gpt", "anthropic:claude", "openrouter:x", "deepseek:r!price_unknown"}},
      {"server hard", RouteMode::autoSave, Difficulty::hard, Platform::server, false,
       {"openai:gpt", "anthropic:claude", "gemini:flash", "groq:llama", "cerebras:q", "ollama:llama3", "deepseek:r!price_unknown"}},
      // Legs that do not list the platform stay; the state machine skips them.
      {"web easy", RouteMode::autoSave, Difficulty::easy, Platform::web, false, easy},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    auto input = baseInput();
    input.mode = c.mode;
    input.difficulty = c.difficulty;
    input.platform = c.platform;
    input.privacyRequired = c.privacyRequired;
    EXPECT_EQ(keys(RouteDecision::decide(input)), c.expected);
  }
}

// Own-key candidates carry their index entry and the provider privacy tier. Leg candidates carry
// the freeCloud pool, the public tier and no index.
TEST(RouteDecision, OwnKeyCandidatesCarryTheirModel) {
  auto input = baseInput();
  input.mode = RouteMode::best;
  const auto result = RouteDecision::decide(input);
  ASSERT_FALSE(result.empty());
  EXPECT_EQ(result[0], (Candidate{ProviderID::openai, "gpt", PoolSource::byokPaid, PrivacyTier::provider,
                                  entry(1, false, "2.5", "10"), std::nullopt}));
  input.mode = RouteMode::autoSave;
  const auto withLegs = RouteDecision::decide(input);
  // Index 3: the three free own-key models come first in autoSave easy, so the first leg,
  // rizeduzo, is fourth.
  EXPECT_EQ(withLegs[3], (Candidate{ProviderID::rizeduzo, "auto", PoolSource::freeCloud, PrivacyTier::public_}));
}

// Manual mode returns only candidates that match the pick, including a referral-credit model. A
// blocked match stays in the result, marked with its reason.
TEST(RouteDecision, Manual) {
  struct Case {
    const char *name;
    std::optional<RouteInput::ManualPick> pick;
    Keys expected;
  };
  const std::vector<Case> cases = {
      {"none", std::nullopt, {}},
      {"not connected", RouteInput::ManualPick{ProviderID::openai, "gpt-unknown"}, {}},
      {"referral model", RouteInput::ManualPick{ProviderID::nanogpt, "n"}, {"nanogpt:n"}},
      {"blocked in place", RouteInput::ManualPick{ProviderID::deepseek, "r"}, {"deepseek:r!price_unknown"}},
      // Any pool qualifies, and each connected entry gives its own candidate.
      {"duplicates kept", RouteInput::ManualPick{ProviderID::groq, "llama"}, {"groq:llama", "groq:llama!price_unknown"}},
      // A custom endpoint's model is picked only from the endpoint named, whatever else lists it.
      {"custom endpoint", RouteInput::ManualPick{ProviderID::custom, "m", "http://127.0.0.1:2/other"},
       {"custom:m @ http://127.0.0.1:2"}},
      {"custom endpoint not listing it", RouteInput::ManualPick{ProviderID::custom, "m", "http://127.0.0.1:3/v1"}, {}},
      {"custom, no endpoint named", RouteInput::ManualPick{ProviderID::custom, "m"},
       {"custom:m @ http://127.0.0.1:1", "custom:m @ http://127.0.0.1:2"}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    auto input = baseInput();
    input.mode = RouteMode::manual;
    input.manualModel = c.pick;
    input.connectedModels.push_back(connected(ProviderID::groq, "llama", PoolSource::freeCloud, std::nullopt));
    // Two custom endpoints serve the same model id, m, so manual picks must tell them apart by
    // endpoint.
    for (const char *endpoint : {"http://127.0.0.1:1/v1", "http://127.0.0.1:2/v1"}) {
      input.connectedModels.push_back(connected(ProviderID::custom, "m", PoolSource::byokPaid, entry(std::nullopt, false, "1", "1")));
      input.connectedModels.back().endpoint = endpoint;
    }
    EXPECT_EQ(keys(RouteDecision::decide(input)), c.expected);
  }
}

// Fast mode puts models with a valid latency first, in ascending order, then the unmeasured ones
// in the usual fast order. deepseek stays blocked at the end in every case.
TEST(RouteDecision, FastUsesMeasuredLatency) {
  const double nan = std::nan("");
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    const char *name;
    std::map<std::string, double> latency;
    Keys expected;
  };
  const std::vector<Case> cases = {
      {"zero beats unmeasured groq", {{"openai:gpt", 0}},
       {"openai:gpt", "groq:llama", "anthropic:claude", "gemini:flash", "cerebras:q", "openrouter:x"}},
      {"measured ascending", {{"anthropic:claude", 50}, {"cerebras:q", 10}, {"groq:llama", 900}},
       {"cerebras:q", "anthropic:claude", "groq:llama", "openai:gpt", "gemini:flash", "openrouter:x"}},
      {"bad measurements are unmeasured", {{"openai:gpt", -1}, {"anthropic:claude", inf}, {"gemini:flash", nan}},
       {"groq:llama", "openai:gpt", "anthropic:claude", "gemini:flash", "cerebras:q", "openrouter:x"}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    auto input = baseInput();
    input.mode = RouteMode::fast;
    input.latencyMS = c.latency;
    auto expected = c.expected;
    expected.push_back("deepseek:r!price_unknown");
    EXPECT_EQ(keys(RouteDecision::decide(input)), expected);
  }
}

// Blocked candidates move behind all usable ones, and among themselves they keep quality order:
// groq (5) before deepseek (unranked).
TEST(RouteDecision, QuotaAndCapBlocking) {
  struct Case {
    const char *name;
    std::vector<QuotaCounter> quotas;
    std::string now;
    std::string monthlyCap;
    Keys expected;  // "best" order
  };
  const Keys allUsable = {"openai:gpt", "anthropic:claude", "gemini:flash", "groq:llama", "cerebras:q", "openrouter:x",
                          "deepseek:r!price_unknown"};
  const Keys groqExhausted = {"openai:gpt", "anthropic:claude", "gemini:flash", "cerebras:q", "openrouter:x",
                              "groq:llama!quota_exhausted", "deepseek:r!price_unknown"};
  const std::string now = "2025-06-01T12:00:00.000Z";
  const std::vector<Case> cases = {
      {"remaining zero", {counter("groq", "llama", 0)}, now, "10", groqExhausted},
      {"remaining negative", {counter("groq", "llama", -3)}, now, "10", groqExhausted},
      {"remaining unknown", {counter("groq", "llama", std::nullopt)}, now, "10", allUsable},
      {"remaining left", {counter("groq", "llama", 2)}, now, "10", allUsable},
      {"exact model wins over the pool", {counter("groq", std::nullopt, 0), counter("groq", "llama", 3)}, now, "10", allUsable},
      {"pool-wide counter", {counter("groq", "", 0), counter("groq", "other", 3)}, now, "10", groqExhausted},
      {"free-cloud counters never match", {counter("free_cloud", "groq:llama", 0)}, now, "10", allUsable},
      {"due groq counter loses its count", {counter("groq", "llama", 0, "2025-06-01T11:00:00.000Z")}, now, "10", allUsable},
      {"due gemini counter renews",
       {counter("gemini", std::nullopt, 0, "2025-06-01T12:00:00.000Z", 50)}, now, "10", allUsable},
      {"gemini counter not yet due",
       {counter("gemini", std::nullopt, 0, "2025-06-01T12:00:00.001Z", 50)}, now, "10",
       {"openai:gpt", "anthropic:claude", "groq:llama", "cerebras:q", "openrouter:x", "gemini:flash!quota_exhausted",
        "deepseek:r!price_unknown"}},
      {"unparsable now resets against the clock", {counter("groq", "llama", 0, "2000-01-01T00:00:00.000Z")}, "now", "10", allUsable},
      {"unparsable now, future reset", {counter("groq", "llama", 0, "2999-01-01T00:00:00.000Z")}, "now", "10", groqExhausted},
      {"zero cap blocks paid models", {}, now, "0",
       {"gemini:flash", "groq:llama", "cerebras:q", "openai:gpt!cap_blocked", "anthropic:claude!cap_blocked",
        "deepseek:r!price_unknown", "openrouter:x!cap_blocked"}},
      {"tiny cap blocks what exceeds it", {}, now, "0.01",
       {"gemini:flash", "groq:llama", "cerebras:q", "openrouter:x", "openai:gpt!cap_blocked",
        "anthropic:claude!cap_blocked", "deepseek:r!price_unknown"}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    auto input = baseInput();
    input.mode = RouteMode::best;
    input.quotas = c.quotas;
    input.now = c.now;
    input.cap.monthlyUSD = c.monthlyCap;
    EXPECT_EQ(keys(RouteDecision::decide(input)), c.expected);
  }
}

// openrouter:x has no rank but still appears, cap-blocked, in both the easy and hard autoSave
// orders.
TEST(RouteDecision, BlockedUnrankedPaidModelAppearsInEveryOrder) {
  auto input = baseInput();
  input.cap.monthlyUSD = "0";
  for (auto difficulty : {Difficulty::easy, Difficulty::hard}) {
    input.difficulty = difficulty;
    const auto result = keys(RouteDecision::decide(input));
    EXPECT_NE(std::find(result.begin(), result.end(), "openrouter:x!cap_blocked"), result.end());
  }
}

// decide removes disabled providers only after ordering; decideUnfiltered still returns the
// disabled ollama model.
TEST(RouteDecision, DisabledProvidersAreRemovedLast) {
  auto input = baseInput();
  input.mode = RouteMode::offline;
  input.disabledProviders = {ProviderID::ollama};
  EXPECT_TRUE(RouteDecision::decide(input).empty());
  EXPECT_EQ(RouteDecision::decideUnfiltered(input).size(), 1u);

  input.mode = RouteMode::autoSave;
  input.disabledProviders = {ProviderID::kilo, ProviderID::groq, ProviderID::deepseek};
  EXPECT_EQ(keys(RouteDecision::decide(input)),
            (Keys{"gemini:flash", "cerebras:q", "rizeduzo:auto", "pollinations:auto", "ollama:llama3", "openai:gpt",
                  "anthropic:claude", "openrouter:x"}));

  input.mode = RouteMode::fast;
  input.connectedModels.clear();
  input.disabledProviders.clear();
  // With no connected models, fast mode returns nothing: it adds no legs and no local model.
  EXPECT_TRUE(RouteDecision::decide(input).empty());
}

TEST(RouteDecision, QualityOrderAndLatencyKeys) {
  const auto ranked = [](ProviderID p, std::string m, std::optional<std::int64_t> rank) {
    return Candidate{p, std::move(m), PoolSource::byokPaid, PrivacyTier::provider, entry(rank, false, "1", "1")};
  };
  struct Case {
    Candidate a;
    Candidate b;
    bool aFirst;
  };
  // Order of comparison: lower rank first; on equal rank, provider name; then model id. A ranked
  // model beats an unranked one, even at rank 9. No index compares like an unranked entry.
  // Identical candidates give false, so the comparison is strict.
  const std::vector<Case> cases = {
      {ranked(ProviderID::xai, "z", 1), ranked(ProviderID::anthropic, "a", 2), true},
      {ranked(ProviderID::anthropic, "b", 2), ranked(ProviderID::groq, "a", 2), true},
      {ranked(ProviderID::groq, "a", 2), ranked(ProviderID::groq, "b", 2), true},
      {ranked(ProviderID::groq, "a", std::nullopt), ranked(ProviderID::xai, "a", 9), false},
      {Candidate{ProviderID::anthropic, "a", PoolSource::byokPaid, PrivacyTier::provider}, ranked(ProviderID::groq, "a", std::nullopt), true},
      {ranked(ProviderID::groq, "a", 2), ranked(ProviderID::groq, "a", 2), false},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(RouteDecision::byQuality(c.a, c.b), c.aFirst) << cooldownKey(c.a) << " vs " << cooldownKey(c.b);
  }
  RouteInput input;
  const double largest = std::numeric_limits<double>::max();
  // An unmeasured groq candidate gets half the largest double and any other gets the largest,
  // which keeps groq first among unmeasured models in fast mode.
  EXPECT_EQ(RouteDecision::latency(ranked(ProviderID::groq, "a", 1), input), largest / 2);
  EXPECT_EQ(RouteDecision::latency(ranked(ProviderID::openai, "a", 1), input), largest);
  input.latencyMS = {{"openai:a", 12.5}};
  EXPECT_EQ(RouteDecision::latency(ranked(ProviderID::openai, "a", 1), input), 12.5);
  // Difficulty converts to lowercase strings, and parsing is case-sensitive, so "Hard" is
  // rejected.
  EXPECT_EQ(rawValue(Difficulty::medium), "medium");
  EXPECT_EQ(fromRawValue<Difficulty>("Hard"), std::nullopt);
}
