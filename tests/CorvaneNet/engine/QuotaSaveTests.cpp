// Saving quota counters after attempts, on the real ledger file: the counter rules, and saves
// that overlap (several chats on one engine) never losing one another's update.

#include "CoroHarness.h"
#include "EngineFakes.h"
#include "FakeTransport.h"

#include "Crypto/ReceiptSigning.h"
#include "Engine/CorvaneEngine.h"
#include "Engine/ManifestClient.h"
#include "Engine/QuotaLogic.h"
#include "Ledger/SQLiteLedgerStore.h"
#include "Models/WireDate.h"
#include "Platform/Clock.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace corvane;
using namespace corvane::test;

namespace {

// The ManualClock starts at this time, so counter windows are measured from 12:34:56.789. The next
// full hour is therefore 13:00:00.000.
const WallTime kNow = *WireDate::parse("2025-06-01T12:34:56.789Z");

// The hourly free leg. Its counters are kept as estimates, with the model stored as
// "kilo:kilo-auto/free".
Candidate kiloLeg() { return {ProviderID::kilo, "kilo-auto/free", PoolSource::freeCloud, PrivacyTier::public_}; }
// An own key whose counters come from the response's rate-limit headers.
Candidate groqKey() { return {ProviderID::groq, "llama-3.3-70b-versatile", PoolSource::byokFree, PrivacyTier::provider}; }
// An own paid key. Saving for it adds no ledger row, as CounterRules checks.
Candidate openaiKey() { return {ProviderID::openai, "gpt-4o-mini", PoolSource::byokPaid, PrivacyTier::zdr}; }

// A response head with only a status and headers; the third field is left empty.
HTTPResponseHead head(std::int64_t status, HTTPHeaders headers = {}) { return {status, std::move(headers), {}}; }

class QuotaSave : public ::testing::Test {
protected:
  // The ledger files are created inside dir_, so an invalid directory ends the test here.
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    openFresh("ledger");
  }

  /// A new engine over a new ledger file.
  void openFresh(const std::string &name) {
    // The old engine is dropped first, so that nothing still holds it or its share of the old
    // ledger when the next file opens.
    engine_.reset();
    // The ledger and the engine share clock_, so clock_->setNow moves both of them at once.
    ledger_ = std::shared_ptr<SQLiteLedgerStore>(runTask(
        SQLiteLedgerStore::open(std::filesystem::path(dir_.path().toStdString()) / (name + ".sqlite"), clock_)));
    engine_ = CorvaneEngine::create({Platform::macos, std::make_shared<FakeTransport>(), std::make_shared<FakeVault>(),
                                     ledger_, std::make_shared<Ed25519SeedSigner>("dev_Q", std::string(32, '\x05')),
                                     ManifestClient::bundledFallback(), {}, true, nullptr, VaultMode::deviceOnly,
                                     clock_});
  }

  // Reads the counter back using the same identity QuotaLogic derives for saving. A candidate with
  // no identity gives std::nullopt without touching the ledger.
  std::optional<QuotaCounter> stored(const Candidate &candidate) {
    const auto identity = QuotaLogic::identity(candidate);
    if (!identity) return std::nullopt;
    return runTask(ledger_->quota(identity->pool, identity->model));
  }

  // Returns the save as a task without running it to completion, so a test can create two saves
  // before either one finishes.
  QCoro::Task<void> save(const Candidate &candidate, std::optional<HTTPResponseHead> response, FSMPhase phase,
                         std::optional<std::string> cooldownUntil = std::nullopt) {
    return engine_->saveQuota(candidate, std::move(response), phase, std::move(cooldownUntil));
  }

  QTemporaryDir dir_;
  std::shared_ptr<ManualClock> clock_ = std::make_shared<ManualClock>(kNow);
  std::shared_ptr<SQLiteLedgerStore> ledger_;
  std::shared_ptr<CorvaneEngine> engine_;
};

// Each block below runs against the same ledger, and the later blocks depend on what the earlier
// ones stored.
TEST_F(QuotaSave, CounterRules) {
  // The first success on the hourly leg starts its counter at the leg's allowance, less one,
  // renewing at the next full hour.
  runTask(save(kiloLeg(), head(200), FSMPhase::succeeded));
  auto kilo = stored(kiloLeg());
  ASSERT_TRUE(kilo.has_value());
  EXPECT_EQ(kilo->providerModel, std::optional<std::string>("kilo:kilo-auto/free"));
  // A first success on a 200 allowance stores 200 - 1 = 199.
  EXPECT_EQ(kilo->remaining.wrappedValue, std::optional<std::int64_t>(199));
  EXPECT_EQ(kilo->limit.wrappedValue, std::optional<std::int64_t>(200));
  EXPECT_TRUE(kilo->approx);
  EXPECT_EQ(kilo->resetsAt.wrappedValue, std::optional<std::string>("2025-06-01T13:00:00.000Z"));

  // Once that hour has passed, the next success starts from a full allowance again.
  clock_->setNow(*WireDate::parse("2025-06-01T13:00:00.000Z"));
  runTask(save(kiloLeg(), head(200), FSMPhase::succeeded));
  kilo = stored(kiloLeg());
  // At exactly 13:00 the stored reset is due, so the count starts over at 199 instead of dropping
  // to 198, and the reset moves to 14:00.
  EXPECT_EQ(kilo->remaining.wrappedValue, std::optional<std::int64_t>(199));
  EXPECT_EQ(kilo->resetsAt.wrappedValue, std::optional<std::string>("2025-06-01T14:00:00.000Z"));

  // Groq's headers set its counter, whatever the status.
  runTask(save(groqKey(), head(429, {{"x-ratelimit-remaining-requests", "0"}, {"x-ratelimit-limit-requests", "1000"}}),
               FSMPhase::exhausted));
  const auto groq = stored(groqKey());
  ASSERT_TRUE(groq.has_value());
  EXPECT_EQ(groq->remaining.wrappedValue, std::optional<std::int64_t>(0));
  EXPECT_EQ(groq->limit.wrappedValue, std::optional<std::int64_t>(1000));
  // Counters taken from headers are exact, unlike the estimated leg counter.
  EXPECT_FALSE(groq->approx);

  // A candidate with no pool writes nothing; an attempt without an answer writes its cooldown.
  runTask(save(openaiKey(), head(200), FSMPhase::succeeded, "2025-06-01T13:05:00.000Z"));
  runTask(save(groqKey(), std::nullopt, FSMPhase::exhausted, "2025-06-01T13:10:00.000Z"));
  // Two rows, kilo and groq: openai added none, and groq's cooldown save updated its existing row.
  EXPECT_EQ(runTask(ledger_->quotas()).size(), 2u);
  EXPECT_EQ(stored(groqKey())->cooldownUntil.wrappedValue, std::optional<std::string>("2025-06-01T13:10:00.000Z"));
}

TEST_F(QuotaSave, OverlappingSavesKeepEveryUpdate) {
  // One minute after kNow.
  const std::string cooldown = "2025-06-01T12:35:56.789Z";
  struct Case {
    const char *name;
    bool successFirst;
    bool secondIsRateLimit;
    std::int64_t remaining;
    std::optional<std::string> cooldownUntil;
  };
  // From 199, two successes give 197. A 429 takes nothing and sets the cooldown, so with one
  // success the result is 198 and the cooldown is set, in either order.
  const Case cases[] = {
      {"two successes", true, false, 197, std::nullopt},
      {"success, then a 429", true, true, 198, cooldown},
      {"429, then a success", false, true, 198, cooldown},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    // Each case opens its own ledger file, named after the case, so no counter carries over from
    // the previous case.
    openFresh(c.name);
    runTask(save(kiloLeg(), head(200), FSMPhase::succeeded)); // 199 of 200
    auto success = [&] { return save(kiloLeg(), head(200), FSMPhase::succeeded); };
    auto second = [&] {
      return c.secondIsRateLimit ? save(kiloLeg(), head(429), FSMPhase::exhausted, cooldown)
                                 : save(kiloLeg(), head(200), FSMPhase::succeeded);
    };
    // Both start before either has read its counter.
    auto first = c.successFirst ? success() : second();
    auto later = c.successFirst ? second() : success();
    runTask(std::move(first));
    runTask(std::move(later));
    const auto counter = stored(kiloLeg());
    ASSERT_TRUE(counter.has_value());
    EXPECT_EQ(counter->remaining.wrappedValue, std::optional<std::int64_t>(c.remaining));
    EXPECT_EQ(counter->cooldownUntil.wrappedValue, c.cooldownUntil);
  }
}

} // namespace
