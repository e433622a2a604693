// Saving and removing the user's own keys through the workspace, over a real vault, in-memory
// secrets and a real ledger.

#include "ConnectionsFixture.h"
#include "../plans/OpenRouterSignInFakes.h"

#include "Keys/MacKeyVault.h"
#include "Net/URLSessionTransport.h"

#include <sqlite3.h>

#include <gtest/gtest.h>

#include <fstream>

namespace corvane::test {
namespace {

using KeyError = MacRouterWorkspaceModel::KeyError;

struct KeysHarness : WorkspaceHarness {
  std::shared_ptr<MacKeyVault> keys;

  KeysHarness() {
    keys = std::make_shared<MacKeyVault>(DeviceSecretStore(secrets, std::string(MacKeyVault::service)),
                                         storage / "mac-accounts.json", std::nullopt, SystemClock::shared());
    vault = keys;
  }

  MacRouterWorkspaceModel &ready() {
    auto &model = make();
    runTask(model.bootstrap());
    return model;
  }

  /// Bootstrapped over a plain transport, with the browser and exchange endpoint of an
  /// OpenRouter sign-in.
  MacRouterWorkspaceModel &readyToSignIn(std::shared_ptr<UrlOpener> browser, QUrl exchange) {
    model = std::make_unique<MacRouterWorkspaceModel>(storage, secrets, false, false, settings,
                                                      std::make_shared<URLSessionTransport>(), environment());
    model->connections.urlOpener = std::move(browser);
    model->connections.openRouterExchangeEndpoint = std::move(exchange);
    runTask(model->bootstrap());
    return *model;
  }

  std::optional<std::int64_t> cap() const { return runTask(model->ledger()->monthlyCapIfSet()); }
};

template <typename Body>
std::optional<KeyError::Kind> keyError(Body body) {
  try {
    body();
  } catch (const KeyError &error) {
    return error.kind();
  }
  return std::nullopt;
}

TEST(Keys, RefusalsComeInOrderNotReadyThenKeyThenEndpoint) {
  {
    // A file where the storage folder belongs: the ledger cannot open, so nothing is ready.
    KeysHarness harness;
    std::ofstream(harness.storage) << "not a folder";
    auto &model = harness.make();
    EXPECT_EQ(keyError([&] { runTask(model.saveKey(ProviderID::custom, " ", "", std::nullopt)); }),
              KeyError::Kind::notReady);
  }
  KeysHarness harness;
  auto &model = harness.ready();
  struct Case {
    const char *name;
    ProviderID provider;
    const char *key;
    std::optional<std::string> baseURL;
    std::optional<KeyError::Kind> expected;
  };
  for (const Case &c : {
           Case{"blank key", ProviderID::custom, " \n\t", std::nullopt, KeyError::Kind::invalid},
           Case{"space inside", ProviderID::openai, "sk-a b", std::nullopt, KeyError::Kind::invalid},
           Case{"no-break space inside", ProviderID::openai, "sk-a\u00A0b", std::nullopt, KeyError::Kind::invalid},
           Case{"custom without endpoint", ProviderID::custom, "k", std::nullopt, KeyError::Kind::invalidEndpoint},
           Case{"plain http elsewhere", ProviderID::custom, "k", "http://models.example.com/v1",
                KeyError::Kind::invalidEndpoint},
           Case{"user info", ProviderID::custom, "k", "https://me:pw@models.example.com/v1", KeyError::Kind::invalidEndpoint},
           Case{"fragment", ProviderID::custom, "k", "https://models.example.com/v1#x", KeyError::Kind::invalidEndpoint},
           Case{"https on another port", ProviderID::custom, "k", "https://models.example.com:8443/v1",
                KeyError::Kind::invalidEndpoint},
           Case{"not a URL", ProviderID::custom, "k", "::", KeyError::Kind::invalidEndpoint},
       }) {
    EXPECT_EQ(keyError([&] { runTask(model.saveKey(c.provider, c.key, "", c.baseURL)); }), c.expected) << c.name;
  }
  EXPECT_TRUE(runTask(harness.keys->accounts()).empty());
}

TEST(Keys, SavedKeysRecordTheirEndpoint) {
  KeysHarness harness;
  auto &model = harness.ready();
  const auto local = runTask(model.saveKey(ProviderID::custom, "  local-key-0000002468  ", "", std::string(" http://127.0.0.1:8080/v1 ")));
  EXPECT_EQ(local.account.baseURL, "http://127.0.0.1:8080/v1");
  EXPECT_EQ(local.account.keyLast4, "2468");
  EXPECT_FALSE(local.capNotSet);
  // A known provider keeps its own endpoint whatever is passed.
  const auto groq = runTask(model.saveKey(ProviderID::groq, "gsk_abc", "Work", std::string("http://127.0.0.1:1/")));
  EXPECT_EQ(groq.account.baseURL, "https://api.groq.com/openai/v1");
  EXPECT_EQ(groq.account.label, "Work");
  EXPECT_EQ(model.addedSourceIDs(), (std::set<std::string>{"custom", "groq"}));
  EXPECT_EQ(model.accounts().size(), 2u);
}

TEST(Keys, APaidKeyBringsTheDefaultCapOnlyWhenNoneWasEverSet) {
  {
    KeysHarness harness;
    auto &model = harness.ready();
    runTask(model.saveKey(ProviderID::groq, "gsk_a", "", std::nullopt));
    EXPECT_EQ(harness.cap(), std::nullopt);
    runTask(model.saveKey(ProviderID::openai, "sk-a", "", std::nullopt));
    EXPECT_EQ(harness.cap(), std::optional<std::int64_t>(50'000'000));
    runTask(model.setMonthlyCap(20));
    runTask(model.saveKey(ProviderID::openai, "sk-b", "", std::nullopt));
    EXPECT_EQ(harness.cap(), std::optional<std::int64_t>(20'000'000));
  }
  {
    // A cap of zero the user chose stays zero.
    KeysHarness harness;
    auto &model = harness.ready();
    runTask(model.setMonthlyCap(0));
    runTask(model.saveKey(ProviderID::anthropic, "sk-ant-a", "", std::nullopt));
    EXPECT_EQ(harness.cap(), std::optional<std::int64_t>(0));
  }
}

TEST(Keys, AFailedCapWriteStillSavesTheKeyOnceAndSaysSo) {
  KeysHarness harness;
  auto &model = harness.ready();
  sqlite3 *db = nullptr;
  ASSERT_EQ(sqlite3_open((harness.storage / "mac-ledger-v2.sqlite").c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db,
                         "CREATE TRIGGER no_cap BEFORE INSERT ON spend_caps_v2 BEGIN SELECT RAISE(ABORT, 'no'); END;"
                         "CREATE TRIGGER no_cap_change BEFORE UPDATE ON spend_caps_v2 BEGIN SELECT RAISE(ABORT, 'no'); END;",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(db);
  const auto saved = runTask(model.saveKey(ProviderID::openai, "sk-a", "", std::nullopt));
  EXPECT_TRUE(saved.capNotSet);
  EXPECT_EQ(runTask(harness.keys->accounts()).size(), 1u);
  EXPECT_EQ(model.accounts().size(), 1u);
  EXPECT_TRUE(model.addedSourceIDs().count("openai"));
}

TEST(Keys, RemovingTheLastAccountForgetsTheProvider) {
  KeysHarness harness;
  auto &model = harness.ready();
  const auto first = runTask(model.saveKey(ProviderID::groq, "gsk_a", "", std::nullopt)).account;
  const auto second = runTask(model.saveKey(ProviderID::groq, "gsk_b", "", std::nullopt)).account;
  model.setModelChoice(MacModelChoice{"groq", "llama"});

  runTask(model.removeAccount(first.id));
  EXPECT_TRUE(model.addedSourceIDs().count("groq"));
  EXPECT_EQ(model.modelChoice(), std::optional<MacModelChoice>(MacModelChoice{"groq", "llama"}));

  runTask(model.removeAccount(second.id));
  EXPECT_FALSE(model.addedSourceIDs().count("groq"));
  EXPECT_EQ(model.modelChoice(), std::nullopt);
  EXPECT_TRUE(model.accounts().empty());

  // Revoking a provider without accounts still forgets it.
  model.setAddedSourceIDs({"xai"});
  model.setModelChoice(MacModelChoice{"xai", "grok"});
  runTask(model.revokeKey(ProviderID::xai));
  EXPECT_TRUE(model.addedSourceIDs().empty());
  EXPECT_EQ(model.modelChoice(), std::nullopt);
}

// A model picked from one custom endpoint is forgotten when that endpoint's last account goes,
// though another endpoint remains; removing the other endpoint keeps it.
TEST(Keys, RemovingAnEndpointsLastAccountForgetsItsPickedModel) {
  KeysHarness harness;
  auto &model = harness.ready();
  const auto lab = runTask(model.saveKey(ProviderID::custom, "ck-lab", "Lab", "http://127.0.0.1:8001/v1")).account;
  const auto far = runTask(model.saveKey(ProviderID::custom, "ck-far", "Far", "https://models.example.com/v1")).account;
  const MacModelChoice picked{"custom", "served-model", "http://127.0.0.1:8001/v1"};
  model.setModelChoice(picked);

  runTask(model.removeAccount(far.id));
  EXPECT_EQ(model.modelChoice(), std::optional<MacModelChoice>(picked));
  runTask(model.saveKey(ProviderID::custom, "ck-far", "Far", "https://models.example.com/v1"));
  runTask(model.removeAccount(lab.id));
  EXPECT_EQ(model.modelChoice(), std::nullopt);
  EXPECT_TRUE(model.addedSourceIDs().count("custom")) << "the other endpoint is still connected";
}

TEST(Keys, PausingAndEnablingAnAccountMovesTheActiveOne) {
  KeysHarness harness;
  {
    // Before bootstrap there is no vault: the call only refreshes, which does nothing yet.
    auto &early = harness.make();
    runTask(early.setAccountEnabled("acct_none", false));
    EXPECT_TRUE(early.accounts().empty());
  }
  auto &model = harness.ready();
  const auto first = runTask(model.saveKey(ProviderID::groq, "gsk_a", "", std::nullopt)).account;
  const auto second = runTask(model.saveKey(ProviderID::groq, "gsk_b", "", std::nullopt)).account;
  const auto active = [&model]() -> std::string {
    const auto found = model.activeAccountIDs().find(ProviderID::groq);
    return found == model.activeAccountIDs().end() ? "(none)" : found->second;
  };
  EXPECT_EQ(active(), first.id);

  runTask(model.setAccountEnabled(first.id, false));
  EXPECT_FALSE(model.accounts()[0].enabled);
  EXPECT_FALSE(runTask(harness.keys->accounts())[0].enabled);
  EXPECT_EQ(active(), second.id);

  runTask(model.setAccountEnabled(second.id, false));
  EXPECT_EQ(active(), "(none)");
  runTask(model.setAccountEnabled(first.id, true));
  EXPECT_EQ(active(), first.id);

  // An unknown id changes nothing and is not reported.
  EXPECT_NO_THROW(runTask(model.setAccountEnabled("acct_unknown", false)));
  EXPECT_TRUE(model.accounts()[0].enabled);
  EXPECT_EQ(active(), first.id);
}

TEST(Keys, OpenRouterSignInSavesItsKeyOrNothing) {
  KeysHarness harness;
  auto browser = std::make_shared<BrowserStub>("code-1");
  ExchangePeer peer("code-1", browser->challenge);
  peer.answer = R"({"key":" sk-or-v1-0000abcd\n"})";
  auto &model = harness.readyToSignIn(browser, peer.server.url(QStringLiteral("/api/v1/auth/keys")));

  runTask(model.connectOpenRouter(""));
  runTask(model.connectOpenRouter(""));
  EXPECT_EQ(peer.checked, 2);
  const auto accounts = runTask(harness.keys->accounts());
  ASSERT_EQ(accounts.size(), 2u);
  for (const auto &saved : accounts) {
    EXPECT_EQ(saved.provider, ProviderID::openrouter);
    EXPECT_EQ(saved.keyLast4, "abcd");
  }
  EXPECT_EQ(accounts[0].label, "OpenRouter sign-in");
  EXPECT_EQ(accounts[1].label, "OpenRouter sign-in 2");
  std::string stored;
  EXPECT_EQ(harness.secrets->copy(MacKeyVault::service, accounts[1].keychainAccount, stored), 0);
  EXPECT_EQ(stored, "sk-or-v1-0000abcd");
  EXPECT_TRUE(model.addedSourceIDs().count("openrouter"));
  EXPECT_EQ(model.accounts().size(), 2u);

  // A sign-in that comes back without a code throws as it is and saves nothing.
  auto noCode = std::make_shared<BrowserStub>(std::nullopt);
  model.connections.urlOpener = noCode;
  EXPECT_THROW(runTask(model.connectOpenRouter("Work")), OpenRouterOAuthError);
  EXPECT_EQ(peer.checked, 2);
  EXPECT_EQ(runTask(harness.keys->accounts()).size(), 2u);
}

TEST(Keys, ProvidersOfTheAddKeyForm) {
  const auto &providers = MacRouterWorkspaceModel::byokProviders();
  ASSERT_EQ(providers.size(), 12u);
  EXPECT_EQ(providers.front().title, "NVIDIA NIM");
  EXPECT_EQ(providers.back().id, ProviderID::custom);
  EXPECT_EQ(providers.back().hint, "API key");
  for (const auto &provider : providers) {
    EXPECT_EQ(provider.isPaid, MacRouterWorkspaceModel::paidProviders().count(provider.id) > 0 ||
                                   provider.id == ProviderID::custom)
        << provider.title;
    EXPECT_EQ(provider.hint.ends_with("\u2026"), provider.id != ProviderID::custom) << provider.title;
  }
}

} // namespace
} // namespace corvane::test
