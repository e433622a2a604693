#pragma once

// The workspace over a temporary storage folder with real SQLite files, in-memory settings and
// secrets, and a scripted engine whose streams the test feeds event by event.

#include "CoroHarness.h"
#include "Workspace/MacRouterWorkspaceModel.h"

#include "Crypto/ReceiptVerifier.h"
#include "Engine/ManifestClient.h"
#include "EngineFakes.h"
#include "ScriptedHttpServer.h"
#include "Platform/SecretItemStore.h"
#include "SampleReceipts.h"

#include <QElapsedTimer>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace corvane::test {

/// An engine whose chats and planner runs hand their stream's producer end to the test.
class ScriptedEngine final : public WorkspaceEngine {
public:
  AsyncStream<ChatEvent> chat(ChatRequest request) override {
    requests.push_back(std::move(request));
    return open();
  }
  AsyncStream<ChatEvent> orchestrate(std::string goal) override {
    goals.push_back(std::move(goal));
    return open();
  }
  QCoro::Task<QuotaLogic::Tank> tank() override { co_return QuotaLogic::Tank{}; }
  QCoro::Task<std::vector<ConnectedModel>> connectedModels() override { co_return std::vector<ConnectedModel>{}; }
  void setManifest(FreeRouteManifest manifest) override { manifests.push_back(std::move(manifest)); }
  void setIndex(std::vector<ModelIndexEntry> entries) override { indexes.push_back(std::move(entries)); }

  /// The producer end of the newest stream.
  AsyncStream<ChatEvent>::Continuation &last() { return streams.back(); }
  /// Whether the consumer dropped the newest stream or asked it to stop.
  bool lastDropped() const { return dropped.back(); }

  std::vector<ChatRequest> requests;
  std::vector<std::string> goals;
  std::vector<FreeRouteManifest> manifests;
  std::vector<std::vector<ModelIndexEntry>> indexes;
  std::deque<AsyncStream<ChatEvent>::Continuation> streams;
  std::deque<bool> dropped;

private:
  AsyncStream<ChatEvent> open() {
    auto [stream, continuation] = AsyncStream<ChatEvent>::make();
    const std::size_t slot = dropped.size();
    dropped.push_back(false);
    continuation.onTermination([this, slot](StreamTermination how) {
      if (how != StreamTermination::cancelled) return;
      dropped[slot] = true;
      // Asked to stop, a scripted stream ends at once, without a receipt of the stopped request.
      streams[slot].finish();
    });
    streams.push_back(continuation);
    return std::move(stream);
  }
};

/// Ends what a workspace still has under way, as the application does at quit: a running reply
/// is stopped, and the history writes queued so far reach the database. Nothing of it is left
/// suspended when the test's event loop stops turning.
inline void finishWorkspaceWork(MacRouterWorkspaceModel &workspace) {
  workspace.stopReply();
  try {
    if (!waitUntil([&] { return !workspace.hasSendTask(); }, std::chrono::seconds(30))) {
      ADD_FAILURE() << "the workspace's send did not end at tear-down";
    }
    runTask(workspace.historyIdle());
  } catch (const HarnessTimeout &) {
    ADD_FAILURE() << "the workspace's history writes did not end at tear-down";
  }
}

struct WorkspaceHarness {
  QTemporaryDir temp;
  std::filesystem::path storage;
  std::shared_ptr<InMemorySecretItemStore> secrets = std::make_shared<InMemorySecretItemStore>();
  std::shared_ptr<InMemorySettingsStore> settings = std::make_shared<InMemorySettingsStore>();
  std::shared_ptr<ScriptedEngine> engine = std::make_shared<ScriptedEngine>();
  std::vector<CorvaneEngine::Dependencies> engineBuilds;
  std::shared_ptr<DeviceVault> vault;
  std::unique_ptr<MacRouterWorkspaceModel> model;

  WorkspaceHarness() : storage(std::filesystem::path(temp.path().toStdString()) / "Corvane") {}
  ~WorkspaceHarness() {
    if (model) finishWorkspaceWork(*model);
  }

  MacWorkspaceEnvironment environment() {
    MacWorkspaceEnvironment environment;
    environment.clock = SystemClock::shared();
    environment.physicalMemory = [] { return std::uint64_t{16} << 30; };
    environment.ollamaPort = 1; // nothing is reached: the scripted engine never asks the local router
    environment.engineFactory = [this](CorvaneEngine::Dependencies dependencies) -> std::shared_ptr<WorkspaceEngine> {
      engineBuilds.push_back(std::move(dependencies));
      return engine;
    };
    environment.vaultFactory = [this](const std::filesystem::path &, const DeviceSecretStore &) { return vault; };
    return environment;
  }

  MacRouterWorkspaceModel &make(bool useKeychainSigner = false, bool liveRefresh = false) {
    model = std::make_unique<MacRouterWorkspaceModel>(storage, secrets, useKeychainSigner, liveRefresh, settings,
                                                      nullptr, environment());
    return *model;
  }

  /// Records consent to the current free-pool terms in the ledger, before bootstrap reads it.
  void grantConsent() {
    std::filesystem::create_directories(storage);
    std::filesystem::permissions(storage, std::filesystem::perms::owner_all);
    auto ledger = runTask(SQLiteLedgerStore::open(storage / "mac-ledger-v2.sqlite"));
    ConsentState state;
    state.freeCloud = ConsentState::FreeCloud{ManifestClient::bundledFallback().consentVersion, "2026-12-01T00:00:00.000Z"};
    runTask(ledger->setConsent(state));
  }

  /// A model that has bootstrapped with consent given.
  MacRouterWorkspaceModel &ready() {
    grantConsent();
    auto &workspace = make();
    runTask(workspace.bootstrap());
    return workspace;
  }

  /// A receipt as the engine would end a reply with, signed by the workspace's signer.
  ReceiptV2 signedReceipt(std::string id = "rcpt_01JREPLY000000000000000000") const {
    ReceiptV2 receipt = fullReceipt(std::move(id));
    receipt.kind = ReceiptV2::Kind::single;
    receipt.parentID = std::nullopt;
    receipt.children = std::nullopt;
    return ReceiptVerifier::sign(receipt, *model->signer());
  }
};

} // namespace corvane::test
