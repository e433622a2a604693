#include "Models/AccountRecords.h"
#include "PresenceRules.h"

#include <gtest/gtest.h>

using namespace corvane;
using test::Presence;

namespace {

JSON vaultEntryJSON() {
  return JSON::parse(R"({"provider":"groq","label":"Work key","key_last4":"wxyz","base_url":"https://api.groq.com/openai/v1",
    "source":"oauth_pkce","mode":"device_only","created_at":"2026-01-02T03:04:05.678Z",
    "last_validated_at":"2026-01-03T00:00:00.000Z","status":"rate_limited"})");
}

JSON quotaJSON() {
  return JSON::parse(R"({"pool":"free_cloud","provider_model":"rizeduzo:auto","remaining":0,"limit":50,"approx":true,
    "resets_at":"2026-01-03T00:00:00.000Z","cooldown_until":"2026-01-02T03:05:00.000Z","updated_at":"2026-01-02T03:04:05.678Z"})");
}

} // namespace

TEST(AccountRecords, PresenceRulesOfEveryRecord) {
  test::expectPresenceRules<VaultEntryMeta>(
      vaultEntryJSON(), {{"provider", Presence::required}, {"label", Presence::required},
                         {"key_last4", Presence::required}, {"base_url", Presence::required},
                         {"source", Presence::required}, {"mode", Presence::required},
                         {"created_at", Presence::required}, {"last_validated_at", Presence::nullable},
                         {"status", Presence::required}});
  test::expectPresenceRules<CapPolicy>(
      JSON::parse(R"({"monthly_usd":"50","hard_stop":true,"period_start":"2026-01-01T00:00:00.000Z",
                      "spent_usd":"1.25","reserved_usd":"0.5"})"),
      {{"monthly_usd", Presence::required}, {"hard_stop", Presence::required}, {"period_start", Presence::required},
       {"spent_usd", Presence::required}, {"reserved_usd", Presence::required}});
  test::expectPresenceRules<CapDecision>(
      JSON::parse(R"({"allowed":false,"reason":"would_exceed","worst_case_usd":"2","remaining_usd":"0"})"),
      {{"allowed", Presence::required}, {"reason", Presence::optional}, {"worst_case_usd", Presence::required},
       {"remaining_usd", Presence::required}});
  test::expectPresenceRules<ConsentState>(
      JSON::parse(R"({"free_cloud":{"version":"free-cloud-2026-12-06","accepted_at":"2026-12-07T10:00:00.000Z"},
                      "receipts_sync":false})"),
      {{"free_cloud", Presence::nullable}, {"receipts_sync", Presence::required}});
  test::expectPresenceRules<ConsentState::FreeCloud>(
      JSON::parse(R"({"version":"free-cloud-2026-12-06","accepted_at":"2026-12-07T10:00:00.000Z"})"),
      {{"version", Presence::required}, {"accepted_at", Presence::required}});
  test::expectPresenceRules<QuotaCounter>(
      quotaJSON(), {{"pool", Presence::required}, {"provider_model", Presence::optional},
                    {"remaining", Presence::nullable}, {"limit", Presence::nullable}, {"approx", Presence::required},
                    {"resets_at", Presence::nullable}, {"cooldown_until", Presence::nullable},
                    {"updated_at", Presence::required}});
}

TEST(AccountRecords, EnumerationsReadTheirExactRawStringsOnly) {
  const VaultEntryMeta meta = VaultEntryMeta::fromJSON(vaultEntryJSON());
  EXPECT_EQ(meta.source, VaultEntryMeta::Source::oauthPKCE);
  EXPECT_EQ(meta.status, VaultEntryMeta::Status::rateLimited);
  EXPECT_EQ(meta.mode, VaultMode::deviceOnly);

  struct Case {
    const char *key;
    const char *value;
  };
  for (const Case &c : {Case{"status", "broken"}, Case{"status", "Working"}, Case{"source", "oauthPKCE"},
                        Case{"mode", "device"}, Case{"provider", " groq"}}) {
    JSON json = vaultEntryJSON();
    json[c.key] = c.value;
    EXPECT_EQ(test::decodingFailureKind<VaultEntryMeta>(json), DecodingError::Kind::dataCorrupted) << c.value;
  }
  JSON decision = JSON::parse(R"({"allowed":false,"reason":"over_cap","worst_case_usd":"2","remaining_usd":"0"})");
  EXPECT_EQ(test::decodingFailureKind<CapDecision>(decision), DecodingError::Kind::dataCorrupted);
  for (const auto reason : {CapDecision::Reason::capZeroPaidModel, CapDecision::Reason::wouldExceed,
                            CapDecision::Reason::priceUnknown}) {
    decision["reason"] = rawValue(reason);
    EXPECT_EQ(CapDecision::fromJSON(decision).reason, reason);
  }
}

TEST(AccountRecords, ValuesAreCarriedAsGiven) {
  // Nothing ties "allowed" to "reason"; an allowed decision is written without "reason".
  const CapDecision refused = CapDecision::fromJSON(
      JSON::parse(R"({"allowed":false,"worst_case_usd":"0","remaining_usd":"0"})"));
  EXPECT_FALSE(refused.allowed);
  EXPECT_EQ(refused.reason, std::nullopt);
  EXPECT_FALSE((CapDecision{true, {}, "0.01", "49.99"}.toJSON().contains("reason")));

  // An empty consent state is written with free_cloud null and reads back equal.
  const ConsentState empty{};
  EXPECT_EQ(empty.toJSON(), JSON::parse(R"({"free_cloud":null,"receipts_sync":false})"));
  EXPECT_EQ(ConsentState::fromJSON(empty.toJSON()), empty);
  EXPECT_EQ(test::decodingFailureKind<ConsentState>(JSON::parse(R"({"receipts_sync":true})")),
            DecodingError::Kind::keyNotFound);

  // A zero allowance stays a zero, not an absent value; a whole-pool counter has no model.
  QuotaCounter counter = QuotaCounter::fromJSON(quotaJSON());
  EXPECT_EQ(counter.remaining, std::int64_t{0});
  EXPECT_TRUE(counter.approx);
  counter.providerModel.reset();
  const JSON written = counter.toJSON();
  EXPECT_FALSE(written.contains("provider_model"));
  EXPECT_EQ(written["remaining"], 0);
  JSON withNull = written;
  withNull["provider_model"] = nullptr;
  EXPECT_EQ(QuotaCounter::fromJSON(withNull), counter);

  // A key never validated carries last_validated_at as null.
  VaultEntryMeta meta = VaultEntryMeta::fromJSON(vaultEntryJSON());
  meta.lastValidatedAt = std::nullopt;
  EXPECT_TRUE(meta.toJSON()["last_validated_at"].is_null());
}
