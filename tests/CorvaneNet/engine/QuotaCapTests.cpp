#include "Candidates/AttemptCost.h"
#include "Candidates/CapPreflight.h"
#include "Engine/QuotaLogic.h"
#include "Models/WireDate.h"

#include <gtest/gtest.h>

#include <chrono>
#include <limits>
#include <string>
#include <vector>

using namespace corvane;
using namespace std::chrono_literals;

namespace {

const QuotaLogic::Time kNow = *WireDate::parse("2025-06-01T12:34:56.789Z");
const std::string kNowText = "2025-06-01T12:34:56.789Z";

QuotaCounter counter(std::string pool, std::optional<std::string> model, std::optional<std::int64_t> remaining,
                     std::optional<std::int64_t> limit = std::nullopt, std::optional<std::string> resetsAt = std::nullopt,
                     std::optional<std::string> cooldownUntil = std::nullopt, bool approx = false) {
  QuotaCounter c;
  c.pool = std::move(pool);
  c.providerModel = std::move(model);
  c.remaining = remaining;
  c.limit = limit;
  c.approx = approx;
  c.resetsAt = std::move(resetsAt);
  c.cooldownUntil = std::move(cooldownUntil);
  c.updatedAt = "2025-06-01T00:00:00.000Z";
  return c;
}

ModelIndexEntry priced(std::optional<std::string> input, std::optional<std::string> output) {
  ModelIndexEntry e;
  e.id = "p/m";
  e.inputPerMTokUSD = std::move(input);
  e.outputPerMTokUSD = std::move(output);
  return e;
}

Candidate candidate(ProviderID provider, std::string model, PoolSource pool, std::optional<ModelIndexEntry> index = std::nullopt) {
  return Candidate{provider, std::move(model), pool, PrivacyTier::provider, std::move(index)};
}

ReceiptV2::Usage usage(std::optional<std::int64_t> in, std::optional<std::int64_t> out,
                       ReceiptV2::Usage::Source source = ReceiptV2::Usage::Source::reported) {
  ReceiptV2::Usage u;
  u.inputTokens = in;
  u.outputTokens = out;
  u.source = source;
  return u;
}

} // namespace

// MARK: - Quota pools

TEST(QuotaCap, PoolIdentity) {
  using Identity = QuotaLogic::Identity;
  struct Case {
    Candidate candidate;
    std::optional<Identity> identity;
  };
  const std::vector<Case> cases = {
      {candidate(ProviderID::rizeduzo, "auto", PoolSource::freeCloud), Identity{"free_cloud", "rizeduzo:auto"}},
      {candidate(ProviderID::groq, "m", PoolSource::freeCloud), Identity{"free_cloud", "groq:m"}},
      {candidate(ProviderID::openrouter, "a/b", PoolSource::byokFree), Identity{"openrouter", std::nullopt}},
      {candidate(ProviderID::gemini, "flash", PoolSource::byokPaid), Identity{"gemini", std::nullopt}},
      {candidate(ProviderID::groq, "llama", PoolSource::byokFree), Identity{"groq", "llama"}},
      {candidate(ProviderID::openai, "gpt", PoolSource::byokPaid), std::nullopt},
      {candidate(ProviderID::ollama, "llama3", PoolSource::onDevice), std::nullopt},
  };
  for (const auto &c : cases) EXPECT_EQ(QuotaLogic::identity(c.candidate), c.identity) << cooldownKey(c.candidate);
}

TEST(QuotaCap, Reset) {
  struct Case {
    const char *name;
    QuotaCounter before;
    QuotaCounter after;
  };
  const std::string nextMidnight = "2025-06-02T00:00:00.000Z";
  const std::string inAnHour = "2025-06-01T13:34:56.789Z";
  auto renewed = [&](QuotaCounter c) {
    c.approx = true;
    c.updatedAt = kNowText;
    return c;
  };
  const std::vector<Case> cases = {
      {"due now renews", counter("gemini", std::nullopt, 0, 50, kNowText),
       renewed(counter("gemini", std::nullopt, 50, 50, nextMidnight))},
      {"one millisecond early stays", counter("gemini", std::nullopt, 0, 50, "2025-06-01T12:34:56.790Z"),
       counter("gemini", std::nullopt, 0, 50, "2025-06-01T12:34:56.790Z")},
      {"openrouter without limit", counter("openrouter", std::nullopt, 3, std::nullopt, "2025-06-01T00:00:00.000Z"),
       renewed(counter("openrouter", std::nullopt, std::nullopt, std::nullopt, nextMidnight))},
      {"groq loses count and reset", counter("groq", "llama", 0, 1000, "2025-06-01T12:00:00.000Z"),
       renewed(counter("groq", "llama", std::nullopt, 1000, std::nullopt))},
      {"kilo leg renews hourly", counter("free_cloud", "kilo:auto", 0, 200, "2025-06-01T12:00:00.000Z"),
       renewed(counter("free_cloud", "kilo:auto", 200, 200, inAnHour))},
      {"other free leg forgets", counter("free_cloud", "rizeduzo:auto", 0, 200, "2025-06-01T12:00:00.000Z"),
       renewed(counter("free_cloud", "rizeduzo:auto", std::nullopt, 200, std::nullopt))},
      {"unreadable reset time stays", counter("gemini", std::nullopt, 0, 50, "tomorrow"),
       counter("gemini", std::nullopt, 0, 50, "tomorrow")},
      {"ended cooldown cleared", counter("groq", "m", 4, std::nullopt, std::nullopt, kNowText),
       [&] { auto c = counter("groq", "m", 4); c.updatedAt = kNowText; return c; }()},
      {"running cooldown kept", counter("groq", "m", 4, std::nullopt, std::nullopt, "2025-06-01T12:35:00.000Z"),
       counter("groq", "m", 4, std::nullopt, std::nullopt, "2025-06-01T12:35:00.000Z")},
      {"unreadable cooldown kept", counter("groq", "m", 4, std::nullopt, std::nullopt, "later"),
       counter("groq", "m", 4, std::nullopt, std::nullopt, "later")},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(dumpJSON(QuotaLogic::reset(c.before, kNow).toJSON()), dumpJSON(c.after.toJSON()));
  }
}

TEST(QuotaCap, ConsumeAndTank) {
  const auto five = QuotaLogic::consume(counter("groq", "m", 5), kNow);
  EXPECT_EQ(*five.remaining, 4);
  EXPECT_TRUE(five.approx);
  EXPECT_EQ(five.updatedAt, kNowText);
  for (auto remaining : {std::optional<std::int64_t>(0), std::optional<std::int64_t>(), std::optional<std::int64_t>(-2)}) {
    const auto before = counter("groq", "m", remaining);
    EXPECT_EQ(QuotaLogic::consume(before, kNow), before);
  }
  // Consuming a due counter takes from the renewed allowance.
  const auto due = QuotaLogic::consume(counter("gemini", std::nullopt, 0, 50, "2025-06-01T00:00:00.000Z"), kNow);
  EXPECT_EQ(*due.remaining, 49);

  EXPECT_EQ(QuotaLogic::tank({}, kNow), (QuotaLogic::Tank{0, false, {}}));
  const auto unknownOnly = QuotaLogic::tank({counter("groq", "m", std::nullopt, std::nullopt, std::nullopt, std::nullopt, true)}, kNow);
  EXPECT_EQ(unknownOnly.totalRemaining, 0);
  EXPECT_FALSE(unknownOnly.approx);
  const auto mixed = QuotaLogic::tank({counter("groq", "a", 7), counter("groq", "b", -4),
                                       counter("gemini", std::nullopt, 0, 50, "2025-06-01T00:00:00.000Z")},
                                      kNow);
  EXPECT_EQ(mixed.totalRemaining, 57);  // the renewed gemini allowance counts, the negative count adds nothing
  EXPECT_TRUE(mixed.approx);
  ASSERT_EQ(mixed.pools.size(), 3u);
  EXPECT_EQ(*mixed.pools[2].remaining, 50);
  const auto huge = QuotaLogic::tank({counter("groq", "a", std::numeric_limits<std::int64_t>::max()), counter("groq", "b", 5)}, kNow);
  EXPECT_EQ(huge.totalRemaining, std::numeric_limits<std::int64_t>::max());
}

TEST(QuotaCap, NextUTCMidnight) {
  EXPECT_EQ(QuotaLogic::nextUTCMidnight(kNow), "2025-06-02T00:00:00.000Z");
  EXPECT_EQ(QuotaLogic::nextUTCMidnight(*WireDate::parse("2025-06-02T00:00:00.000Z")), "2025-06-03T00:00:00.000Z");
  EXPECT_EQ(QuotaLogic::nextUTCMidnight(*WireDate::parse("2024-12-31T23:59:59.999Z")), "2025-01-01T00:00:00.000Z");
}

// MARK: - Spend cap

TEST(QuotaCap, Preflight) {
  using Reason = CapDecision::Reason;
  const auto paid = priced("3", "15");
  struct Case {
    const char *name;
    CapPolicy cap;
    std::optional<ModelIndexEntry> model;
    std::optional<std::int64_t> maxOutput;
    std::int64_t input;
    CapDecision expected;
  };
  const auto cap = [](std::string monthly, std::string spent, std::string reserved) {
    return CapPolicy{std::move(monthly), true, "2025-06-01T00:00:00.000Z", std::move(spent), std::move(reserved)};
  };
  const std::int64_t maxInt = std::numeric_limits<std::int64_t>::max();
  const std::vector<Case> cases = {
      {"worst case fits", cap("10", "4", "1"), paid, std::nullopt, 1000, {true, std::nullopt, "0.06444", "5"}},
      {"worst case exceeds", cap("4.05", "4", "0"), paid, std::nullopt, 1000, {false, Reason::wouldExceed, "0.06444", "0.05"}},
      {"exactly the remainder", cap("4.06444", "4", "0"), paid, std::nullopt, 1000, {true, std::nullopt, "0.06444", "0.06444"}},
      {"output limit given", cap("10", "0", "0"), paid, 0, 1, {true, std::nullopt, "0.000003", "10"}},
      {"rounded up to the atom", cap("10", "0", "0"), priced("0.000001", "0"), 0, 1, {true, std::nullopt, "0.00000001", "10"}},
      {"zero cap, paid model", cap("0", "0", "0"), paid, std::nullopt, 1000, {false, Reason::capZeroPaidModel, "0.06444", "0"}},
      {"zero cap, free model", cap("0", "0", "0"), priced("0", "0"), std::nullopt, 1000, {true, std::nullopt, "0", "0"}},
      {"no model", cap("x", "0", "0"), std::nullopt, std::nullopt, 1000, {false, Reason::priceUnknown, "0", "0"}},
      {"price missing", cap("10", "0", "0"), priced("3", std::nullopt), std::nullopt, 1000, {false, Reason::priceUnknown, "0", "10"}},
      {"price unreadable", cap("10", "0", "0"), priced("3", "1e2"), std::nullopt, 1000, {false, Reason::priceUnknown, "0", "10"}},
      {"cap unreadable", cap("10", "-1", "0"), paid, std::nullopt, 1000, {false, Reason::wouldExceed, "0", "0"}},
      {"negative input", cap("10", "0", "0"), paid, std::nullopt, -1, {false, Reason::wouldExceed, "0", "10"}},
      {"negative output", cap("10", "0", "0"), paid, -1, 1, {false, Reason::wouldExceed, "0", "10"}},
      {"spent beyond the cap", cap("10", "12", "0"), priced("0", "0"), std::nullopt, 1, {true, std::nullopt, "0", "0"}},
      {"reservations beyond the cap", cap("10", "6", "5"), paid, std::nullopt, 1000, {false, Reason::wouldExceed, "0.06444", "0"}},
      {"beyond 64 bits is refused, not wrapped", cap("10", "0", "0"), priced("184467440737.09551615", "0"), 0, maxInt,
       {false, Reason::wouldExceed, "0", "10"}},
      {"largest amounts still fit", cap("184467440737.09551615", "0", "0"), priced("184467440737.09551615", "0"), 0, 1'000'000,
       {true, std::nullopt, "184467440737.09551615", "184467440737.09551615"}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(dumpJSON(CapPreflight::evaluate(c.cap, c.model, c.maxOutput, c.input).toJSON()), dumpJSON(c.expected.toJSON()));
  }
}

// MARK: - Attempt cost and token budget

TEST(QuotaCap, KnownCost) {
  using Source = ReceiptV2::Usage::Source;
  struct Case {
    const char *name;
    Candidate candidate;
    ReceiptV2::Usage usage;
    std::optional<std::string> cost;
  };
  const auto paid = [](std::optional<std::string> in, std::optional<std::string> out) {
    return candidate(ProviderID::openai, "m", PoolSource::byokPaid, priced(std::move(in), std::move(out)));
  };
  const std::int64_t maxInt = std::numeric_limits<std::int64_t>::max();
  const std::vector<Case> cases = {
      {"half an atom rounds up", paid("0.005", "0.005"), usage(1, 0), "0.00000001"},
      {"less than half rounds down", paid("0.0049", "0.0049"), usage(1, 0), "0"},
      {"ordinary", paid("3", "15"), usage(1000, 500), "0.0105"},
      {"free prices without usage", paid("0", "0"), usage(std::nullopt, std::nullopt, Source::unknown), "0"},
      {"free cloud", candidate(ProviderID::rizeduzo, "auto", PoolSource::freeCloud), usage(std::nullopt, std::nullopt, Source::unknown), "0"},
      {"on device", candidate(ProviderID::ollama, "l", PoolSource::onDevice), usage(5, 5), "0"},
      {"paid without reported usage", paid("3", "15"), usage(10, 10, Source::estimated), std::nullopt},
      {"missing count", paid("3", "15"), usage(10, std::nullopt), std::nullopt},
      {"negative count", paid("3", "15"), usage(-1, 10), std::nullopt},
      {"no index", candidate(ProviderID::openai, "m", PoolSource::byokPaid), usage(1, 1), std::nullopt},
      {"price missing", paid("3", std::nullopt), usage(1, 1), std::nullopt},
      {"price unreadable", paid("3", "$1"), usage(1, 1), std::nullopt},
      {"too large", paid("184467440737.09551615", "0"), usage(maxInt, 0), std::nullopt},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(AttemptCost::knownCost(c.candidate, c.usage), c.cost);
  }
}

TEST(QuotaCap, TokenBudget) {
  const auto request = [](std::vector<std::string> contents, std::optional<std::int64_t> maxTokens) {
    ChatRequest r;
    for (auto &content : contents) r.messages.push_back(ChatMessage{ChatMessage::Role::user, std::move(content)});
    r.maxTokens = maxTokens;
    return r;
  };
  using Budget = AttemptCost::TokenBudget;
  EXPECT_EQ(AttemptCost::tokenBudget(request({"abc"}, std::nullopt)), (Budget{163, 4096}));
  EXPECT_EQ(AttemptCost::tokenBudget(request({"\xC3\xA9"}, 0)), (Budget{162, 0}));
  EXPECT_EQ(AttemptCost::tokenBudget(request({"", "12345"}, -7)), (Budget{128 + 32 + 37, -7}));
  EXPECT_EQ(AttemptCost::tokenBudget(request({}, std::nullopt)), (Budget{128, 4096}));
}
