/*
 * Test helpers for the history tests. TankEngine wraps the harness's ScriptedEngine and forwards
 * chat, orchestration, manifest and index calls to it. It answers tank() from a field the test
 * assigns and reports no connected models. HistoryHarness adds a MacKeyVault over the harness's
 * in-memory secrets, plus an optional clock and a lastingSigner flag; these must be set before
 * build(), which reads them when it creates the MacRouterWorkspaceModel. openChats and openLedger
 * open the chat and ledger databases in the storage folder, and ledgerReceipt, appendReceipts and
 * storeConversation fill them before bootstrap, so the workspace finds those rows when it starts.
 */
#pragma once

// The workspace harness with a real key vault (over in-memory keyring items), an engine whose
// tank the test sets, and helpers to fill the ledger and chat history before bootstrap.

#include "../workspace/WorkspaceFixture.h"

#include "Crypto/ReceiptVerifier.h"
#include "Engine/ReceiptChain.h"
#include "Keys/MacKeyVault.h"

#include <QUuid>

#include <string>
#include <vector>

namespace corvane::test {

/// The scripted engine with a tank of the test's choosing.
class TankEngine final : public WorkspaceEngine {
public:
  // Holds the scripted engine by shared pointer, so tests keep driving its streams through the
  // harness while the workspace talks to this wrapper.
  explicit TankEngine(std::shared_ptr<ScriptedEngine> inner) : inner_(std::move(inner)) {}
  AsyncStream<ChatEvent> chat(ChatRequest request) override { return inner_->chat(std::move(request)); }
  AsyncStream<ChatEvent> orchestrate(std::string goal) override { return inner_->orchestrate(std::move(goal)); }
  // Yields whatever tankValue holds when the coroutine runs; tests assign it before the workspace
  // asks for the tank.
  QCoro::Task<QuotaLogic::Tank> tank() override {
    QuotaLogic::Tank current = tankValue;
    co_return current;
  }
  // Always an empty list, so this engine never reports a connected model.
  QCoro::Task<std::vector<ConnectedModel>> connectedModels() override { co_return std::vector<ConnectedModel>{}; }
  void setManifest(FreeRouteManifest manifest) override { inner_->setManifest(std::move(manifest)); }
  void setIndex(std::vector<ModelIndexEntry> entries) override { inner_->setIndex(std::move(entries)); }

  // Public so a test can set the quota state directly; it is default-constructed until then.
  QuotaLogic::Tank tankValue;

private:
  std::shared_ptr<ScriptedEngine> inner_;
};

// remaining and limit may each be nullopt, to stand for an unknown count; the update time is
// fixed, so results do not depend on the clock.
inline QuotaCounter counter(std::string pool, std::optional<std::int64_t> remaining, std::optional<std::int64_t> limit) {
  QuotaCounter c;
  c.pool = std::move(pool);
  c.remaining = remaining;
  c.limit = limit;
  c.updatedAt = "2026-12-01T00:00:00.000Z";
  return c;
}

// Uppercase text with no braces, the same form as the message IDs the switch tests parse back with
// QUuid::fromString.
inline std::string newUUID() { return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toStdString(); }

struct HistoryHarness : WorkspaceHarness {
  // Built from the base harness's engine member, which exists already because base classes are
  // initialized before derived members.
  std::shared_ptr<TankEngine> tankEngine = std::make_shared<TankEngine>(engine);
  std::shared_ptr<MacKeyVault> keys;
  /// The workspace's clock when set.
  std::shared_ptr<Clock> clock;
  /// Signs with a lasting device key, so receipts go to the ledger file, not to memory.
  bool lastingSigner = false;

  // The vault keeps its device secret in the harness's in-memory secrets under the vault's service
  // name, and its accounts file in the test's storage folder; assigning it to vault replaces the
  // base harness's vault.
  HistoryHarness() {
    keys = std::make_shared<MacKeyVault>(DeviceSecretStore(secrets, std::string(MacKeyVault::service)),
                                         storage / "mac-accounts.json", std::nullopt, SystemClock::shared());
    vault = keys;
  }

  MacRouterWorkspaceModel &build() {
    MacWorkspaceEnvironment env = environment();
    // The clock only overrides the environment's clock when a test set one.
    if (clock) env.clock = clock;
    // Every engine the workspace asks for is the same tankEngine, and each set of dependencies is
    // recorded in engineBuilds, so tests can check how often and with what the engine was built.
    env.engineFactory = [this](CorvaneEngine::Dependencies dependencies) -> std::shared_ptr<WorkspaceEngine> {
      engineBuilds.push_back(std::move(dependencies));
      return tankEngine;
    };
    // Replaces any model from an earlier call, so a reference returned by that call must not be
    // used after this one.
    model = std::make_unique<MacRouterWorkspaceModel>(storage, secrets, lastingSigner, false, settings, nullptr, env);
    return *model;
  }

  /// Consent given, bootstrapped.
  MacRouterWorkspaceModel &started() {
    grantConsent();
    auto &workspace = build();
    runTask(workspace.bootstrap());
    return workspace;
  }

  std::shared_ptr<ChatStore> openChats() {
    std::filesystem::create_directories(storage);
    // The folder gets owner-only permissions before any database is opened in it.
    std::filesystem::permissions(storage, std::filesystem::perms::owner_all);
    return std::shared_ptr<ChatStore>(runTask(ChatStore::open(storage / "Chats" / "chats.sqlite")));
  }

  std::shared_ptr<SQLiteLedgerStore> openLedger() {
    std::filesystem::create_directories(storage);
    std::filesystem::permissions(storage, std::filesystem::perms::owner_all);
    return std::shared_ptr<SQLiteLedgerStore>(runTask(SQLiteLedgerStore::open(storage / "mac-ledger-v2.sqlite")));
  }

  void addAccount(ProviderID provider, bool enabled = true) {
    // Adds an account with a fixed test key and empty other strings; with enabled false the
    // account is still added, then disabled.
    const MacAccount account = runTask(keys->addAccount(provider, "", "sk-test-key-0000", ""));
    if (!enabled) runTask(keys->setEnabled(false, account.id));
  }
};

/// A receipt of this month's kind for the ledger.
inline ReceiptV2 ledgerReceipt(std::string id, std::string createdAt, PoolSource pool = PoolSource::freeCloud,
                               std::optional<std::string> cost = std::string("0"),
                               ReceiptV2::Kind kind = ReceiptV2::Kind::single) {
  // Starts from the full sample receipt, then clears the parent and children links so each receipt
  // stands alone. Only an orchestratedChild gets a parent ID, and that ID is fixed.
  ReceiptV2 receipt = fullReceipt(std::move(id));
  receipt.kind = kind;
  receipt.parentID = std::nullopt;
  receipt.children = std::nullopt;
  if (kind == ReceiptV2::Kind::orchestratedChild) receipt.parentID = "rcpt_01JPARENT00000000000000000";
  // Created and completed at the same instant.
  receipt.createdAt = createdAt;
  receipt.completedAt = createdAt;
  receipt.poolSource = pool;
  // cost defaults to the string "0"; passing nullopt stores no cost at all.
  receipt.providerCostUSD = cost;
  return receipt;
}

/// Links, signs and appends each receipt in order.
inline void appendReceipts(const std::shared_ptr<LedgerStore> &ledger, const std::shared_ptr<ReceiptSigning> &signer,
                           const std::vector<ReceiptV2> &receipts) {
  for (const auto &receipt : receipts) {
    // appendToChain links each receipt to the one before it, so vector order is chain order.
    // ASSERT_TRUE in this void helper ends only the helper on failure, not the calling test.
    const ChainedReceipt chained = runTask(appendToChain(receipt, ledger, signer));
    ASSERT_TRUE(chained.stored) << receipt.id;
  }
}

/// A stored conversation of `count` user/assistant pairs for a bot.
inline void storeConversation(ChatStore &store, const std::string &id, const std::string &botID, int pairs,
                              const std::string &scope = "local") {
  std::vector<MessageDraft> messages;
  // Each pair is a complete user question followed by a complete answer. Only the answer carries a
  // receipt ID, built from the conversation ID and the pair index: for id "c1", pair 0 gives
  // "rcpt_c1_0".
  for (int i = 0; i < pairs; ++i) {
    messages.push_back(MessageDraft{newUUID(), StoredMessageRole::user, "question " + std::to_string(i),
                                    StoredMessageStatus::complete, std::nullopt});
    messages.push_back(MessageDraft{newUUID(), StoredMessageRole::assistant, "answer " + std::to_string(i),
                                    StoredMessageStatus::complete, "rcpt_" + id + "_" + std::to_string(i)});
  }
  // All messages go in one append, with the first question as the title; with pairs 0 an empty
  // list is appended under that title.
  runTask(store.append(messages, ConversationDraft{id, scope, botID, "question 0"}));
}

} // namespace corvane::test
