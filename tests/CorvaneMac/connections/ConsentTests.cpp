// Consent to the free pool: when it is needed, and the consent prompt's ways out.

#include "ConnectionsFixture.h"

#include <QSignalSpy>

#include <sqlite3.h>

#include <gtest/gtest.h>

namespace corvane::test {
namespace {

using Access = MacWorkspaceTestAccess;

ConsentState storedConsent(const WorkspaceHarness &harness) {
  auto ledger = runTask(SQLiteLedgerStore::open(harness.storage / "mac-ledger-v2.sqlite"));
  return runTask(ledger->consent());
}

TEST(Consent, WhenTheRouteMayUseTheFreePool) {
  struct Case {
    const char *name;
    std::optional<MacBot> bot;
    bool offline = false;
    bool orchestrate = false;
    std::optional<MacModelChoice> choice;
    std::vector<ConnectedModel> connected;
    bool expected;
  };
  const std::vector<Case> cases = {
      {"offline", std::nullopt, true, true, std::nullopt, {}, false},
      {"automatic", std::nullopt, false, false, std::nullopt, {}, true},
      {"picked model", std::nullopt, false, false, MacModelChoice{"groq", "x"}, {}, false},
      {"picked model, orchestrating", std::nullopt, false, true, MacModelChoice{"groq", "x"}, {}, true},
      {"plan bot", planBot(MacPlan::claude), false, false, std::nullopt, {}, false},
      {"plan bot, orchestrating", planBot(MacPlan::claude), false, true, std::nullopt, {}, true},
      {"provider bot with a model", MacBot::bot(ProviderID::groq), false, false, std::nullopt,
       {connectedModel(ProviderID::groq, "x")}, false},
      {"provider bot before its models", MacBot::bot(ProviderID::groq), false, false, std::nullopt,
       {connectedModel(ProviderID::openai, "y")}, true},
  };
  for (const Case &c : cases) {
    WorkspaceHarness harness;
    auto &model = harness.make();
    if (c.bot) {
      model.setBots({MacBot::auto_(), *c.bot});
      Access::setActiveBotID(model, c.bot->id);
    }
    model.setOfflineMode(c.offline);
    model.setSmartOrchestrate(c.orchestrate);
    model.setModelChoice(c.choice);
    model.setConnectedModels(c.connected);
    EXPECT_EQ(model.routeMayUseFreeCloud(), c.expected) << c.name;
  }
}

// A request that would go out private, or without the free pool, never reaches it: no consent is
// asked, whichever route mode and whether or not a key is connected.
TEST(Consent, PrivateOnlyAndAFreePoolSwitchedOffNeverAsk) {
  const RouteMode modes[] = {RouteMode::autoSave, RouteMode::fast, RouteMode::best};
  for (const bool privateOnly : {false, true}) {
    for (const RouteMode mode : modes) {
      for (const bool keyConnected : {false, true}) {
        SCOPED_TRACE(std::string(rawValue(mode)) + (privateOnly ? ", private only" : "") +
                     (keyConnected ? ", a key connected" : ""));
        WorkspaceHarness harness;
        harness.settings->setBool(WorkspaceSettingKeys::privateOnlyDefault, privateOnly);
        auto &model = harness.make();
        EXPECT_EQ(model.privateOnly(), privateOnly);
        model.setRouteMode(mode);
        if (keyConnected) model.setConnectedModels({connectedModel(ProviderID::custom, "served-model")});
        EXPECT_EQ(model.routeMayUseFreeCloud(), !privateOnly);
        // The composer's switch counts the same as the default.
        model.setPrivateOnly(!privateOnly);
        EXPECT_EQ(model.routeMayUseFreeCloud(), privateOnly);
        model.setPrivateOnly(privateOnly);
        // A picked model, this computer only, or a planner/worker run (which takes no privacy
        // choice) decide as before.
        model.setModelChoice(MacModelChoice{"custom", "served-model"});
        EXPECT_FALSE(model.routeMayUseFreeCloud());
        model.setModelChoice(std::nullopt);
        model.setSmartOrchestrate(true);
        EXPECT_TRUE(model.routeMayUseFreeCloud());
        model.setSmartOrchestrate(false);
        model.setOfflineMode(true);
        EXPECT_FALSE(model.routeMayUseFreeCloud());
        model.setOfflineMode(false);
        if (privateOnly) {
          // Return sends at once: the engine is asked, with the private flag, and no prompt opens.
          ASSERT_TRUE(model.submit(QStringLiteral("hello")));
          EXPECT_FALSE(model.consentPromptPresented());
          ASSERT_TRUE(waitUntil([&] { return !harness.engine->requests.empty(); }));
          EXPECT_TRUE(harness.engine->requests.back().isPrivate);
          harness.engine->last().finish();
          ASSERT_TRUE(waitUntil([&] { return !model.hasSendTask(); }));
        }
      }
    }
  }
  // A bot whose chain has the free pool switched off, before its provider has a model.
  WorkspaceHarness harness;
  auto &model = harness.make();
  const MacBot groq = MacBot::bot(ProviderID::groq);
  model.setBots({MacBot::auto_(), groq});
  Access::setActiveBotID(model, groq.id);
  EXPECT_TRUE(model.routeMayUseFreeCloud());
  QSignalSpy changes(&model, &MacRouterWorkspaceModel::routeMayUseFreeCloudChanged);
  model.setFailoverStep(std::string(MacFailover::freeStepID), false, groq);
  EXPECT_FALSE(model.routeMayUseFreeCloud());
  EXPECT_EQ(changes.count(), 1);
  model.setFailoverStep(std::string(MacFailover::freeStepID), true, groq);
  EXPECT_TRUE(model.routeMayUseFreeCloud());
}

TEST(Consent, AnEarlierVersionIsStale) {
  WorkspaceHarness harness;
  auto &model = harness.make();
  Access::setConsentVersion(model, "free-cloud-2026-12-06");
  FreeRouteManifest manifest = model.manifest();
  manifest.consentVersion = "free-cloud-2027-01-01";
  Access::setManifest(model, manifest);
  EXPECT_FALSE(model.hasFreeCloudConsent());
  manifest.consentVersion = "free-cloud-2026-12-06";
  Access::setManifest(model, manifest);
  EXPECT_TRUE(model.hasFreeCloudConsent());
}

TEST(Consent, AcceptingRecordsAndSendsOnlyAHeldBackPrompt) {
  WorkspaceHarness harness;
  auto &model = harness.make();
  // Raised by the picker: nothing held back. Recording bootstraps the workspace first.
  model.chooseFreeCloud();
  EXPECT_TRUE(model.consentPromptPresented());
  EXPECT_FALSE(runTask(model.acceptFreeCloudConsentAndSend()));
  EXPECT_FALSE(model.consentPromptPresented());
  EXPECT_TRUE(model.hasFreeCloudConsent());
  const ConsentState stored = storedConsent(harness);
  ASSERT_TRUE(stored.freeCloud.hasValue());
  EXPECT_EQ(stored.freeCloud->version, model.manifest().consentVersion);
  EXPECT_EQ(stored.freeCloud->acceptedAt.size(), 24u);

  model.presentConsent(QString());
  EXPECT_FALSE(runTask(model.acceptFreeCloudConsentAndSend()));

  model.presentConsent(QStringLiteral("What is new?"));
  EXPECT_TRUE(runTask(model.acceptFreeCloudConsentAndSend()));
  EXPECT_FALSE(model.pendingConsentPrompt().has_value());
  ASSERT_TRUE(waitUntil([&] { return !harness.engine->requests.empty(); }));
  harness.engine->last().finish();
  ASSERT_TRUE(waitUntil([&] { return !model.hasSendTask(); }));
}

TEST(Consent, DecliningOrAPlanThatIsNotThereDropsThePrompt) {
  WorkspaceHarness harness;
  auto &model = harness.make();
  model.presentConsent(QStringLiteral("one"));
  model.declineFreeCloudConsent();
  EXPECT_FALSE(model.consentPromptPresented());
  EXPECT_FALSE(model.pendingConsentPrompt().has_value());

  model.presentConsent(QStringLiteral("two"));
  Access::setPlanStatuses(model, {{MacPlan::claude, MacPlanState::needsSignIn}});
  EXPECT_EQ(model.consentAlternativePlan(), std::nullopt);
  EXPECT_FALSE(model.useConsentAlternativePlan());
  EXPECT_FALSE(model.consentPromptPresented());
  EXPECT_FALSE(model.pendingConsentPrompt().has_value());
  EXPECT_FALSE(model.hasSendTask());

  Access::setPlanStatuses(model, {{MacPlan::chatGPT, MacPlanState::needsSignIn}, {MacPlan::gemini, MacPlanState::connected}});
  EXPECT_EQ(model.consentAlternativePlan(), std::optional<MacPlan>(MacPlan::gemini));
  EXPECT_EQ(model.property("consentAlternativePlanTitle").toString(), QStringLiteral("Gemini Plan"));
}

TEST(Consent, RevokingKeepsTheReceiptsChoiceAndWritesNone) {
  WorkspaceHarness harness;
  harness.grantConsent();
  {
    auto ledger = runTask(SQLiteLedgerStore::open(harness.storage / "mac-ledger-v2.sqlite"));
    ConsentState state = runTask(ledger->consent());
    state.receiptsSync = true;
    runTask(ledger->setConsent(state));
  }
  auto &model = harness.make();
  // Before bootstrap there is no ledger: nothing changes.
  runTask(model.revokeFreeCloudConsent());
  EXPECT_TRUE(storedConsent(harness).freeCloud.hasValue());

  runTask(model.bootstrap());
  ASSERT_TRUE(model.hasFreeCloudConsent());
  runTask(model.revokeFreeCloudConsent());
  EXPECT_FALSE(model.hasFreeCloudConsent());
  EXPECT_EQ(model.consentVersion(), std::nullopt);
  const ConsentState stored = storedConsent(harness);
  EXPECT_FALSE(stored.freeCloud.hasValue());
  EXPECT_TRUE(stored.receiptsSync);
}

TEST(Consent, AFailedWriteChangesNothingAndSaysSo) {
  WorkspaceHarness harness;
  auto &model = harness.make();
  runTask(model.bootstrap());
  ASSERT_TRUE(model.ledger());
  // Another hand removes the consent table: every write of consent now fails.
  sqlite3 *db = nullptr;
  ASSERT_EQ(sqlite3_open((harness.storage / "mac-ledger-v2.sqlite").c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db, "DROP TABLE consents", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(db);

  runTask(model.recordFreeCloudConsent());
  EXPECT_EQ(model.consentVersion(), std::nullopt);
  EXPECT_EQ(model.notice(), std::optional<QString>(QStringLiteral(
                                "Corvane Free consent could not be saved. Nothing was changed.")));
}

TEST(Consent, AFailedReadOfTheStoredConsentWritesNothing) {
  // Recording and revoking both keep the stored receipts-sync choice, so both must read it first.
  for (const bool record : {true, false}) {
    WorkspaceHarness harness;
    harness.grantConsent();
    auto &model = harness.make();
    runTask(model.bootstrap());
    ASSERT_TRUE(model.ledger());
    // The stored row cannot be read back (written by another hand); a write would still succeed.
    const std::string unreadable = "{\"receipts_sync\": tru";
    sqlite3 *db = nullptr;
    ASSERT_EQ(sqlite3_open((harness.storage / "mac-ledger-v2.sqlite").c_str(), &db), SQLITE_OK);
    const std::string update = "UPDATE consents SET consent_json = '" + unreadable + "'";
    ASSERT_EQ(sqlite3_exec(db, update.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);

    const auto before = model.consentVersion();
    runTask(record ? model.recordFreeCloudConsent() : model.revokeFreeCloudConsent());
    EXPECT_EQ(model.consentVersion(), before) << record;
    EXPECT_EQ(model.notice(), std::optional<QString>(QStringLiteral(
                                  "Corvane Free consent could not be saved. Nothing was changed.")))
        << record;
    sqlite3_stmt *statement = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT consent_json FROM consents", -1, &statement, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_step(statement), SQLITE_ROW);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(sqlite3_column_text(statement, 0))), unreadable) << record;
    sqlite3_finalize(statement);
    sqlite3_close(db);
  }
}

} // namespace
} // namespace corvane::test
