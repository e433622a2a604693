// The Connections screen's state over a bootstrapped workspace with a real key vault, in-memory
// secrets and a real ledger: opening the add-key modal, the result texts of a save, the inline add
// bar, and saves that end after their form was opened anew.

#include "../connections/ConnectionsFixture.h"

#include "Corvane/App/Connections/ConnectionsScreenState.h"
#include "Keys/MacKeyVault.h"
#include "Platform/OneShot.h"

#include <QTest>

#include <gtest/gtest.h>

namespace corvane::test {
namespace {

// The workspace uses a real vault over the harness's in-memory secrets. The vault is installed
// before `make()`, and the workspace is bootstrapped before the state is attached to it.
struct ConnectionsState : ::testing::Test {
  WorkspaceHarness harness;
  std::shared_ptr<MacKeyVault> keys;
  MacRouterWorkspaceModel *workspace = nullptr;
  ConnectionsScreenState state;

  void SetUp() override {
    // Accounts are stored in mac-accounts.json under the harness storage directory.
    keys = std::make_shared<MacKeyVault>(DeviceSecretStore(harness.secrets, std::string(MacKeyVault::service)),
                                         harness.storage / "mac-accounts.json", std::nullopt, SystemClock::shared());
    harness.vault = keys;
    workspace = &harness.make();
    runTask(workspace->bootstrap());
    state.setWorkspace(workspace);
    // The English (US) locale gives the result texts their "$50" form.
    state.setLocale(QLocale(QLocale::English, QLocale::UnitedStates));
  }

  /// Runs the event loop until the result line reads something other than `before`.
  std::string nextMessage(const QString &before) {
    // On timeout the expectation fails, and the unchanged message is returned anyway.
    EXPECT_TRUE(QTest::qWaitFor([&] { return state.message() != before; }, 10000));
    return state.message().toStdString();
  }
  std::string nextModalError() {
    EXPECT_TRUE(QTest::qWaitFor([&] { return !state.modalError().isEmpty(); }, 10000));
    return state.modalError().toStdString();
  }
  // Reads accounts straight from the vault, not from the workspace.
  std::vector<MacAccount> stored() { return runTask(keys->accounts()); }
};

TEST_F(ConnectionsState, OpeningTheModalResetsItsFieldsForTheSource) {
  struct Case {
    const char *name;
    const char *provider;
    const char *source;
    const char *addProvider;
    std::string endpoint;
    const char *label;
  };
  for (const Case &c : {
           // The zhipu preset source switches the modal to custom, with the preset URL and "Zhipu
           // GLM". A key source decides the provider over the one passed in. An empty source keeps
           // the passed provider.
           Case{"preset", "groq", "zhipu", "custom", std::string(DiscoverCatalog::zhipuPresetURL()), "Zhipu GLM"},
           Case{"key source", "groq", "groq", "groq", "", ""},
           Case{"key source decides", "groq", "openai", "openai", "", ""},
           Case{"custom endpoint", "groq", "custom", "custom", "", ""},
           Case{"no source", "openrouter", "", "openrouter", "", ""},
       }) {
    // Stale values are typed first so the reset is visible.
    state.setNewLabel(QStringLiteral("typed"));
    state.setKeyText(QStringLiteral("typed-key"));
    state.setEndpointText(QStringLiteral("https://typed.example/v1"));
    state.openAddModal(QString::fromLatin1(c.provider), QString::fromLatin1(c.source));
    EXPECT_TRUE(state.showAddKeySheet()) << c.name;
    EXPECT_EQ(state.addProvider().toStdString(), c.addProvider) << c.name;
    // The picker index must point at the same provider in providerChoices.
    EXPECT_EQ(ConnectionsScreenState::providerChoices()
                  .value(state.addProviderIndex())
                  .toMap()
                  .value(QStringLiteral("id"))
                  .toString()
                  .toStdString(),
              c.addProvider)
        << "the picker shows the provider";
    EXPECT_EQ(state.endpointText().toStdString(), c.endpoint) << c.name;
    EXPECT_EQ(state.newLabel().toStdString(), c.label) << c.name;
    EXPECT_TRUE(state.keyText().isEmpty()) << c.name;
    EXPECT_TRUE(state.modalError().isEmpty()) << c.name;
  }
}

TEST(ConnectionsResultText, TitleThenTheCapSentenceForPaidProviders) {
  struct Case {
    ProviderID provider;
    bool capNotSet;
    int cap;
    const char *expected;
  };
  for (const Case &c : {
           Case{ProviderID::groq, false, 50, "Groq key saved."},
           Case{ProviderID::openrouter, false, 50, "OpenRouter key saved."},
           Case{ProviderID::openai, false, 50, "OpenAI key saved. Monthly cap is $50."},
           Case{ProviderID::openai, false, 20, "OpenAI key saved. Monthly cap is $20."},
           Case{ProviderID::anthropic, false, 0, "Anthropic key saved."},
           Case{ProviderID::xai, false, 1500, "xAI key saved. Monthly cap is $1500."},
           Case{ProviderID::custom, false, 50, "Custom endpoint key saved."},
           Case{ProviderID::openai, true, 0, "OpenAI key saved. The monthly cap could not be set."},
       }) {
    // The text is the provider's title plus "key saved.", then either the cap sentence, as in the
    // OpenAI and xAI cases, or the "could not be set" sentence when capNotSet is true.
    EXPECT_EQ(ConnectionsScreenState::savedText(c.provider, c.capNotSet, c.cap).toStdString(), c.expected);
  }
}

TEST_F(ConnectionsState, SavingFromTheModal) {
  // A first OpenAI key brings the default cap, read after the save.
  state.openAddModal(QStringLiteral("openai"));
  state.setNewLabel(QStringLiteral("Work"));
  // A leading space and a trailing newline. The stored last four, "0001", show they are stripped.
  state.setKeyText(QStringLiteral(" sk-first-000000000001\n"));
  state.saveFromModal();
  // The field is emptied at once, before the asynchronous save ends.
  EXPECT_TRUE(state.keyText().isEmpty()) << "the key leaves the field at once";
  EXPECT_EQ(nextMessage(QString()), "OpenAI key saved. Monthly cap is $50.");
  EXPECT_FALSE(state.showAddKeySheet());
  EXPECT_TRUE(state.newLabel().isEmpty());
  ASSERT_EQ(stored().size(), 1u);
  EXPECT_EQ(stored()[0].label, "Work");
  EXPECT_EQ(stored()[0].keyLast4, "0001");

  struct Failure {
    const char *name;
    const char *provider;
    const char *key;
    const char *endpoint;
    const char *error;
  };
  // Each failure reopens the modal. The label and endpoint set after opening survive the refusal,
  // and only the key is emptied.
  for (const Failure &f : {
           Failure{"space inside", "groq", "gsk_a b", "", "That key could not be saved."},
           Failure{"custom without endpoint", "custom", "k-1", "", "Endpoint URL must be https, or http on 127.0.0.1."},
           Failure{"plain http elsewhere", "custom", "k-1", "http://models.example.com/v1",
                   "Endpoint URL must be https, or http on 127.0.0.1."},
       }) {
    state.openAddModal(QString::fromLatin1(f.provider));
    state.setNewLabel(QStringLiteral("Kept"));
    state.setEndpointText(QString::fromLatin1(f.endpoint));
    state.setKeyText(QString::fromLatin1(f.key));
    state.saveFromModal();
    EXPECT_EQ(nextModalError(), f.error) << f.name;
    EXPECT_TRUE(state.showAddKeySheet()) << f.name;
    EXPECT_TRUE(state.keyText().isEmpty()) << f.name;
    EXPECT_EQ(state.newLabel().toStdString(), "Kept") << f.name;
    EXPECT_EQ(state.endpointText().toStdString(), f.endpoint) << f.name;
  }
  // None of the refusals stored anything.
  EXPECT_EQ(stored().size(), 1u);

  // A blank key does nothing at all.
  state.setKeyText(QStringLiteral(" \n"));
  // A key made only of whitespace counts as empty. Save is disabled, and the call leaves the text
  // untouched.
  EXPECT_FALSE(state.canSaveModal());
  state.saveFromModal();
  EXPECT_EQ(state.keyText().toStdString(), " \n");

  // A 100 KB paste is stored without a hang.
  state.openAddModal(QStringLiteral("groq"));
  // 102,400 copies of 'k'.
  state.setKeyText(QString(100 * 1024, QLatin1Char('k')));
  // Refusals only set modalError, so the result line still holds the OpenAI text. Waiting for a
  // change needs that earlier value.
  const QString beforeLong = state.message();
  state.saveFromModal();
  EXPECT_EQ(nextMessage(beforeLong), "Groq key saved.");
  EXPECT_EQ(stored().size(), 2u);
}

TEST_F(ConnectionsState, ClosingEmptiesTheKeyFieldAndKeepsTheRest) {
  state.openAddModal(QStringLiteral("custom"));
  state.setNewLabel(QStringLiteral("Home"));
  state.setEndpointText(QStringLiteral("http://127.0.0.1:8080/v1"));
  state.setKeyText(QStringLiteral("k-secret"));
  state.closeModal();
  EXPECT_FALSE(state.showAddKeySheet());
  EXPECT_TRUE(state.keyText().isEmpty());
  EXPECT_EQ(state.newLabel().toStdString(), "Home");
  EXPECT_EQ(state.endpointText().toStdString(), "http://127.0.0.1:8080/v1");
}

TEST_F(ConnectionsState, ASaveThatEndsAfterTheModalWasOpenedAnewOnlyReports) {
  state.openAddModal(QStringLiteral("groq"));
  state.setKeyText(QStringLiteral("gsk_first"));
  // The save starts asynchronously. The modal is closed and reopened before it ends.
  state.saveFromModal();
  // Closed and opened again for another provider before the save has ended.
  state.closeModal();
  state.openAddModal(QStringLiteral("custom"));
  state.setNewLabel(QStringLiteral("Newer"));
  // The late result still reaches the result line.
  EXPECT_EQ(nextMessage(QString()), "Groq key saved.");
  // The newer form stays open and keeps its label.
  EXPECT_TRUE(state.showAddKeySheet());
  EXPECT_EQ(state.newLabel().toStdString(), "Newer");

}

TEST_F(ConnectionsState, TheInlineAddBar) {
  // Groq already has an account named "Work".
  runTask(workspace->saveKey(ProviderID::groq, "gsk_first", "Work", std::nullopt));

  state.toggleAddAccount(QStringLiteral("groq"));
  EXPECT_EQ(state.addingAccountTo().toStdString(), "groq");
  state.setAccountLabel(QStringLiteral("x"));
  state.setAccountKey(QStringLiteral("y"));
  // Toggling the same provider closes the bar and clears both fields.
  state.toggleAddAccount(QStringLiteral("groq"));
  EXPECT_TRUE(state.addingAccountTo().isEmpty());
  EXPECT_TRUE(state.accountLabel().isEmpty() && state.accountKey().isEmpty());
  state.toggleAddAccount(QStringLiteral("groq"));
  state.setAccountLabel(QStringLiteral("x"));
  // Toggling another provider moves the bar there and clears the label.
  state.toggleAddAccount(QStringLiteral("openai"));
  EXPECT_EQ(state.addingAccountTo().toStdString(), "openai");
  EXPECT_TRUE(state.accountLabel().isEmpty());

  struct Case {
    const char *provider;
    const char *label;
    const char *stored;
  };
  // The second groq account gets "Account 2". "work" beside "Work" becomes "work 2". A first
  // OpenAI account with no label is stored as "Personal".
  for (const Case &c : {Case{"groq", "", "Account 2"}, Case{"groq", "work", "work 2"}, Case{"openai", "", "Personal"}}) {
    state.toggleAddAccount(QString::fromLatin1(c.provider));
    // If the toggle closed a bar already open on this provider, it is toggled again to reopen it.
    if (state.addingAccountTo().isEmpty()) state.toggleAddAccount(QString::fromLatin1(c.provider));
    state.setAccountLabel(QString::fromLatin1(c.label));
    // The key is derived from the expected label with spaces removed, so each key differs and none
    // contains a space.
    state.setAccountKey(QStringLiteral("key-") + QString::fromLatin1(c.stored).remove(QLatin1Char(' ')));
    state.addAccount();
    // The key is emptied at once, before the add ends.
    EXPECT_TRUE(state.accountKey().isEmpty());
    EXPECT_TRUE(QTest::qWaitFor([&] { return state.addingAccountTo().isEmpty(); }, 10000)) << c.stored;
    EXPECT_EQ(stored().back().label, c.stored);
  }
  EXPECT_EQ(state.message().toStdString(), "OpenAI account added.") << "no cap sentence here";

  // A failure keeps the bar open with its label; the result line says so.
  state.toggleAddAccount(QStringLiteral("groq"));
  state.setAccountLabel(QStringLiteral("Team"));
  state.setAccountKey(QStringLiteral("gsk a"));
  const QString beforeRefusal = state.message();
  state.addAccount();
  EXPECT_EQ(nextMessage(beforeRefusal), "That key could not be saved.");
  EXPECT_EQ(state.addingAccountTo().toStdString(), "groq");
  EXPECT_EQ(state.accountLabel().toStdString(), "Team");

  // An addition that ends after its bar moved elsewhere leaves the newer bar open.
  state.setAccountKey(QStringLiteral("gsk_late"));
  const QString beforeLate = state.message();
  state.addAccount();
  // The bar moves to OpenAI before the groq add ends. The result is still reported, and the OpenAI
  // bar stays open.
  state.toggleAddAccount(QStringLiteral("openai"));
  EXPECT_EQ(nextMessage(beforeLate), "Groq account added.");
  EXPECT_EQ(state.addingAccountTo().toStdString(), "openai");
}

// Completes once the given OneShot has its value.
QCoro::Task<void> awaitShot(OneShot<void> done) { co_await done; }

TEST(ConnectionsAppear, EachShowingRunsBothStepsAndAGoneScreenDropsTheSecond) {
  int plans = 0;
  int engines = 0;
  OneShot<void> detection;
  auto screen = std::make_unique<ConnectionsScreenState>();
  // The plan step waits on `detection`, which stays unset until the screen is gone. The engine
  // step ends at once.
  screen->setRefreshSteps([&plans, detection]() -> QCoro::Task<void> {
    ++plans;
    return awaitShot(detection);
  }, [&engines]() -> QCoro::Task<void> {
    ++engines;
    OneShot<void> done;
    done.setValue();
    return awaitShot(done);
  });
  screen->refresh();
  // Both calls start the plan step. Neither runs engines, because the engine step waits for its
  // plan step.
  screen->refresh();
  drainEvents();
  EXPECT_EQ(plans, 2);
  EXPECT_EQ(engines, 0) << "the probe waits for the detection";
  // The screen is destroyed before detection ends. Setting the value afterwards must not start the
  // engine step.
  screen.reset();
  detection.setValue();
  drainEvents();
  EXPECT_EQ(engines, 0);
}

} // namespace
} // namespace corvane::test
