/*
 * Checks how the workspace model bootstraps over a WorkspaceHarness. Bootstrap tightens the
 * storage folder to 0700, opens mac-ledger-v2.sqlite, picks a signer from the keyring or an
 * in-memory key, sets a default monthly cap when it applies, and opens or deletes the chat store.
 * The engine is built once, after these succeed. A failure is left in setupError, and the next
 * send retries the bootstrap. The harness records each engine build and each keyring call, so the
 * tests can count them.
 */
#include "WorkspaceFixture.h"

#include "Ledger/SQLiteLedgerStore.h"

#include <QSignalSpy>

#include <fstream>

#include <sys/stat.h>

using namespace corvane;
using namespace corvane::test;

namespace {

// A plain file stands where the folder should be. Bootstrap fails with a setup error, the model is
// not ready, and no engine is built.
TEST(WorkspaceBootstrap, LedgerFailureIsReportedAndTheNextSendRepairsIt) {
  WorkspaceHarness h;
  // The storage folder's place is taken by a file: nothing can be opened.
  std::ofstream(h.storage) << "not a folder";
  auto &model = h.make();
  runTask(model.bootstrap());
  EXPECT_EQ(model.setupError(), QStringLiteral("Corvane could not open its ledger. Receipts and quota are unavailable."));
  EXPECT_FALSE(model.bootstrapped());
  EXPECT_FALSE(model.isReady());
  EXPECT_TRUE(h.engineBuilds.empty());

  // The send retries bootstrap; while the file is there the notice is the setup error.
  runTask(model.send(QStringLiteral("hello")));
  // The retried bootstrap fails again, and its error becomes the notice with no turn added.
  EXPECT_EQ(model.notice(), model.setupError());
  EXPECT_TRUE(model.turns().isEmpty());

  // Removing the file lets the next attempt create the folder.
  std::filesystem::remove(h.storage);
  model.setOfflineMode(true); // no free pool, so no consent is asked
  // submit starts the send without waiting, so the test waits until the engine has opened a
  // stream.
  ASSERT_TRUE(model.submit(QStringLiteral("hello")));
  ASSERT_TRUE(waitUntil([&] { return !h.engine->streams.empty(); }));
  EXPECT_TRUE(model.bootstrapped());
  EXPECT_TRUE(model.isReady());
  EXPECT_FALSE(model.setupError());
  ASSERT_EQ(h.engine->requests.size(), 1u);
  // Ending the stream lets the send task finish before the harness is torn down.
  h.engine->last().finish();
  EXPECT_TRUE(waitUntil([&] { return !model.hasSendTask(); }));
}

TEST(WorkspaceBootstrap, AFolderMadeByHandIsClosedToOthersAndUsed) {
  // Open, group-only and world-writable modes are all reset to 0700, and the folder is used to
  // create the ledger.
  for (const mode_t mode : {mode_t(0755), mode_t(0750), mode_t(0777)}) {
    WorkspaceHarness h;
    std::filesystem::create_directories(h.storage);
    ::chmod(h.storage.c_str(), mode);
    auto &model = h.make();
    runTask(model.bootstrap());
    EXPECT_FALSE(model.setupError()) << std::oct << mode;
    EXPECT_TRUE(model.isReady()) << std::oct << mode;
    struct stat info {};
    ASSERT_EQ(::stat(h.storage.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u) << std::oct << mode;
    EXPECT_TRUE(std::filesystem::exists(h.storage / "mac-ledger-v2.sqlite")) << std::oct << mode;
  }
}

TEST(WorkspaceBootstrap, RunsOnceAndASecondCallReturnsAtOnce) {
  WorkspaceHarness h;
  auto &model = h.make();
  // The first run is left suspended and only finished later.
  auto first = model.bootstrap();
  // The first run is suspended on the ledger; the second returns without waiting.
  auto second = model.bootstrap();
  // The second call's task is already complete while the model is still not ready.
  EXPECT_TRUE(second.isReady());
  EXPECT_FALSE(model.isReady());
  runTask(std::move(first));
  EXPECT_TRUE(model.isReady());
  EXPECT_EQ(h.engineBuilds.size(), 1u);
  // A call after a successful run builds nothing.
  runTask(model.bootstrap());
  EXPECT_EQ(h.engineBuilds.size(), 1u);
  // The engine gets the opened parts, the built-in documents and a local router.
  const auto &deps = h.engineBuilds.front();
  EXPECT_EQ(deps.ledger, model.ledger());
  EXPECT_EQ(deps.signer, model.signer());
  EXPECT_EQ(deps.platform, Platform::macos);
  EXPECT_EQ(deps.vaultMode, VaultMode::deviceOnly);
  EXPECT_TRUE(deps.inferUnindexedModelPricing);
  EXPECT_TRUE(deps.offline);
  EXPECT_EQ(deps.manifest, ManifestClient::bundledFallback());
  // The folder and the files are the user's only.
  struct stat info {};
  ASSERT_EQ(::stat(h.storage.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
}

// Three starts. With the keyring off, it is never touched and the signer's kid starts with
// dev_ephemeral_. With it on, the keyring is read and the kid starts with dev_ but not
// dev_ephemeral_. With a failing keyring, an ephemeral key is used, the model is still ready and
// the session-receipts notice shows.
TEST(WorkspaceBootstrap, SignerComesFromTheKeyringOnlyWhenAsked) {
  {
    WorkspaceHarness h;
    auto &model = h.make(false);
    runTask(model.bootstrap());
    EXPECT_EQ(h.secrets->calls(), 0);
    EXPECT_EQ(model.signer()->kid().rfind("dev_ephemeral_", 0), 0u);
  }
  {
    WorkspaceHarness h;
    auto &model = h.make(true);
    runTask(model.bootstrap());
    EXPECT_GT(h.secrets->calls(), 0);
    EXPECT_EQ(model.signer()->kid().rfind("dev_", 0), 0u);
    EXPECT_NE(model.signer()->kid().rfind("dev_ephemeral_", 0), 0u);
  }
  {
    // A keyring that fails: a key held in memory instead, and the window says so.
    WorkspaceHarness h;
    h.secrets->failAllWith(-25308);
    auto &model = h.make(true);
    runTask(model.bootstrap());
    EXPECT_EQ(model.signer()->kid().rfind("dev_ephemeral_", 0), 0u);
    EXPECT_TRUE(model.isReady());
    EXPECT_EQ(model.notice(), QString::fromUtf8(MacRouterWorkspaceModel::sessionReceiptsNotice));
  }
}

// While the keyring is locked, receipts live only for the session. The ledger file holds only
// receipts signed by the device key, and its chain stays verifiable.
TEST(WorkspaceBootstrap, ALockedKeyringKeepsItsReceiptsOutOfTheLedgerFile) {
  WorkspaceHarness h;
  // Appends a receipt the way the engine does: signed by the workspace's signer, after the last.
  auto appendOne = [&h](const std::string &id) {
    ReceiptV2 receipt = fullReceipt(id);
    receipt.kind = ReceiptV2::Kind::single;
    receipt.parentID = std::nullopt;
    receipt.children = std::nullopt;
    receipt.prevHash = runTask(h.model->ledger()->lastHash());
    runTask(h.model->ledger()->append(ReceiptVerifier::sign(receipt, *h.model->signer())));
  };
  // Opens the file on its own, after the model is reset, to see only what was written to disk.
  auto storedIDs = [&h] {
    auto file = runTask(SQLiteLedgerStore::open(h.storage / "mac-ledger-v2.sqlite"));
    std::vector<std::string> ids;
    for (const auto &receipt : runTask(file->chain()).receipts) ids.push_back(receipt.id);
    return ids;
  };

  // First start with the keyring locked: the session's receipt is listed, the file gets nothing.
  h.secrets->failAllWith(SecretStatus::unavailable);
  runTask(h.make(true).bootstrap());
  EXPECT_EQ(h.model->notice(), QString::fromUtf8(MacRouterWorkspaceModel::sessionReceiptsNotice));
  appendOne("rcpt_01JLOCKED00000000000000001");
  EXPECT_EQ(runTask(h.model->ledger()->receipts(ReceiptFilter::all, 10, std::nullopt)).size(), 1u);
  EXPECT_TRUE(storedIDs().empty());
  // Dropping the model closes the ledger before the file is read or the next start begins.
  h.model.reset();

  // Then unlocked: the device key starts the file's chain, and it verifies.
  h.secrets->failAllWith(0);
  runTask(h.make(true).bootstrap());
  EXPECT_FALSE(h.model->notice());
  appendOne("rcpt_01JDEVICE00000000000000001");
  appendOne("rcpt_01JDEVICE00000000000000002");
  const std::string devicePublicKey = h.model->signer()->publicKeyRaw();
  h.model.reset();
  // The session receipt from the locked start never reached the file; only the two device-key
  // receipts did.
  EXPECT_EQ(storedIDs(), (std::vector<std::string>{"rcpt_01JDEVICE00000000000000001", "rcpt_01JDEVICE00000000000000002"}));

  // Locked again: the stored receipts are still listed beside the session's, newest first, and
  // the file's chain goes on under the device key alone.
  h.secrets->failAllWith(SecretStatus::unavailable);
  runTask(h.make(true).bootstrap());
  appendOne("rcpt_01JLOCKED00000000000000002");
  const auto listed = runTask(h.model->ledger()->receipts(ReceiptFilter::all, 10, std::nullopt));
  // Two stored receipts plus this session's one make three, and the session's newest is listed
  // first.
  ASSERT_EQ(listed.size(), 3u);
  EXPECT_EQ(listed.front().id, "rcpt_01JLOCKED00000000000000002");
  h.model.reset();
  auto file = runTask(SQLiteLedgerStore::open(h.storage / "mac-ledger-v2.sqlite"));
  const auto chain = runTask(file->chain());
  ASSERT_EQ(chain.receipts.size(), 2u);
  // The file holds only the two device-key receipts, so the chain verifies under that key alone.
  EXPECT_TRUE(ReceiptVerifier::verifyChain(chain.receipts, devicePublicKey).ok);
}

// 50'000'000 is written only when some stored key is paid and the ledger has no cap. A chosen cap,
// even 0, is kept, and free keys alone leave the cap unset.
TEST(WorkspaceBootstrap, DefaultCapOnlyWhenAPaidKeyIsStoredAndNoCapWasEverChosen) {
  struct Case {
    const char *name;
    std::vector<ProviderID> keys;
    std::optional<std::int64_t> storedCap;
    std::optional<std::int64_t> expected;
  };
  const std::vector<Case> cases = {
      {"paid key, never set", {ProviderID::openai}, std::nullopt, 50'000'000},
      {"paid key, chosen 0", {ProviderID::anthropic}, 0, 0},
      {"paid key, chosen 20", {ProviderID::xai}, 20'000'000, 20'000'000},
      {"free providers only", {ProviderID::groq, ProviderID::gemini, ProviderID::openrouter}, std::nullopt, std::nullopt},
      {"paid after free", {ProviderID::groq, ProviderID::deepseek, ProviderID::minimax}, std::nullopt, 50'000'000},
      {"no keys", {}, std::nullopt, std::nullopt},
  };
  for (const auto &c : cases) {
    WorkspaceHarness h;
    // The folder is made and closed to others before the ledger file is written into it.
    std::filesystem::create_directories(h.storage);
    ::chmod(h.storage.c_str(), 0700);
    // The cap is written straight into the ledger file before bootstrap, so the model finds a
    // choice already made.
    if (c.storedCap) {
      auto ledger = runTask(SQLiteLedgerStore::open(h.storage / "mac-ledger-v2.sqlite"));
      runTask(ledger->setMonthlyCap(*c.storedCap));
    }
    auto vault = std::make_shared<FakeVault>();
    // Which keys are stored decides whether the default applies.
    for (ProviderID provider : c.keys) vault->add(provider, std::string("sk-test-key-0000"));
    h.vault = vault;
    auto &model = h.make();
    runTask(model.bootstrap());
    EXPECT_EQ(runTask(model.ledger()->monthlyCapIfSet()), c.expected) << c.name;
  }
}

TEST(WorkspaceBootstrap, HistoryOffDeletesTheChatDatabase) {
  WorkspaceHarness h;
  const auto chats = h.storage / "Chats" / "chats.sqlite";
  {
    auto store = runTask(ChatStore::open(chats));
    runTask(store->append({MessageDraft{"M1", StoredMessageRole::user, "hi", StoredMessageStatus::complete, {}}},
                          ConversationDraft{"C1", "local", "auto", "hi"}));
  }
  ::chmod(h.storage.c_str(), 0700);
  ASSERT_TRUE(std::filesystem::exists(chats));
  // With history off, bootstrap deletes the existing chat file. It opens no chat store, and the
  // model is still ready.
  h.settings->setBool(WorkspaceSettingKeys::keepHistory, false);
  auto &model = h.make();
  runTask(model.bootstrap());
  EXPECT_FALSE(std::filesystem::exists(chats));
  EXPECT_EQ(model.chatStore(), nullptr);
  EXPECT_TRUE(model.isReady());
}

TEST(WorkspaceBootstrap, HistoryOnOpensTheStoreAndListsRecents) {
  WorkspaceHarness h;
  const auto chats = h.storage / "Chats" / "chats.sqlite";
  {
    auto store = runTask(ChatStore::open(chats));
    // C1 holds a complete user message and a pending assistant reply, as an interrupted process
    // would leave it.
    runTask(store->append({MessageDraft{"M1", StoredMessageRole::user, "hi", StoredMessageStatus::complete, {}},
                           MessageDraft{"M2", StoredMessageRole::assistant, "", StoredMessageStatus::pending, {}}},
                          ConversationDraft{"C1", "local", "auto", "hi"}));
  }
  ::chmod(h.storage.c_str(), 0700);
  auto &model = h.make();
  runTask(model.bootstrap());
  ASSERT_NE(model.chatStore(), nullptr);
  // The stored conversation is listed as the only recent.
  ASSERT_EQ(model.recents().size(), 1u);
  EXPECT_EQ(model.recents().front().id, "C1");
  // The reply an earlier process left pending is gone.
  EXPECT_EQ(runTask(model.chatStore()->messages("C1")).size(), 1u);
}

} // namespace
