#pragma once

// The routing engine: answers routed chats by choosing candidates, failing over between them,
// streaming the answer and ending every request, also a failed or cancelled one, with a signed
// receipt chained into the ledger. One serialised owner on the event loop: its coroutines
// interleave only at co_await, so state is re-read after each suspension.

#include "Models/Receipt.h"
#include "Crypto/ReceiptSigning.h"
#include "Candidates/Candidate.h"
#include "Vault/DeviceVault.h"
#include "Engine/FailoverFSM.h"
#include "Engine/OfflineRouting.h"
#include "Engine/QuotaLogic.h"
#include "Ledger/LedgerStore.h"
#include "Models/ChatEvents.h"
#include "Models/ChatRecords.h"
#include "Crypto/DocumentRecords.h"
#include "Net/HTTPTransport.h"
#include "Platform/AsyncMutex.h"
#include "Platform/AsyncStream.h"
#include "Platform/Cancellation.h"
#include "Platform/Clock.h"

#include <QCoro/QCoroTask>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace corvane {

class ConnectedModelCatalog;

class CorvaneEngine : public std::enable_shared_from_this<CorvaneEngine> {
public:
  struct Dependencies {
    Platform platform = Platform::macos;
    std::shared_ptr<HTTPTransport> transport;
    std::shared_ptr<DeviceVault> vault;
    std::shared_ptr<LedgerStore> ledger;
    std::shared_ptr<ReceiptSigning> signer;
    FreeRouteManifest manifest;
    /// Handed to the connected-models catalog, which keeps it from then on.
    std::vector<ModelIndexEntry> index;
    bool inferUnindexedModelPricing = true;
    /// The local-model router; none means no local candidates.
    std::shared_ptr<OfflineRouting> offline;
    VaultMode vaultMode = VaultMode::deviceOnly;
    /// The engine's only clock.
    std::shared_ptr<Clock> clock;
    /// A cloud answer that brings no new text for this long has stalled: keep-alive comments and
    /// empty pieces do not count. The transport's idle time-out.
    Duration streamIdleTimeout = std::chrono::seconds(60);
    /// How long one provider's model listing may take.
    Duration discoveryTimeout = std::chrono::seconds(10);
  };

  /// An answer's text stops here; the attempt ends with `decoding` "response_too_large".
  static constexpr std::size_t maxAnswerBytes = 16 * 1024 * 1024;
  /// Events handed to a chat's consumer and not yet taken: the engine reads the provider no
  /// further until the consumer catches up.
  static constexpr std::size_t maxPendingEvents = 64;

  /// The answer text and the receipt of one routed chat.
  struct ChatOutcome {
    std::string output;
    ReceiptV2 receipt;
    /// Whether the ledger holds the receipt.
    bool receiptStored = false;
  };

  using EventSink = std::function<void(const ChatEvent &)>;

  static std::shared_ptr<CorvaneEngine> create(Dependencies dependencies);

  Platform platform() const { return deps_.platform; }
  VaultMode vaultMode() const { return deps_.vaultMode; }
  const FreeRouteManifest &manifest() const { return deps_.manifest; }

  /// Replaces the manifest; chats that start afterwards use it.
  void setManifest(FreeRouteManifest manifest);
  /// The manifest as the failover machine sees it: a free-pool leg whose provider has no base URL
  /// in this build (a custom endpoint has its own) cannot be reached, so it counts as switched off.
  const FreeRouteManifest &routableManifest() const { return routable_; }
  /// Replaces the model index and forgets every discovered model list.
  void setIndex(std::vector<ModelIndexEntry> entries);

  /// The models reachable through the stored keys, in vault order. Never fails. Providers are
  /// listed at once, each within `discoveryTimeout`; cancelling `token` ends the listings and
  /// gives what was known before them. A provider whose listing failed while the vault came to
  /// list another of its accounts (one whose key was refused stands behind the others) is listed
  /// again through that account, each account at most once per call.
  QCoro::Task<std::vector<ConnectedModel>> connectedModels(CancelToken token = {});
  /// How many pooled requests are left. Never fails.
  QCoro::Task<QuotaLogic::Tank> tank();

  /// Starts a routed chat and returns its events at once: `attempt` entries, `delta` texts, then
  /// exactly one `done` or `error`. Dropping the stream cancels the request, which still ends
  /// with a receipt.
  AsyncStream<ChatEvent> chat(ChatRequest request);

  using PlanSink = std::function<void(const OrchestratePlan &)>;

  /// Starts a planner/worker run for `goal` and returns its events at once: the planner call's
  /// `attempt` entries, at most one `delta` with the whole answer, then exactly one `done` or
  /// `error` carrying the run's parent receipt. Dropping the stream cancels the run, which still
  /// ends with a parent receipt.
  AsyncStream<ChatEvent> orchestrate(std::string goal);
  /// Like `orchestrate`, with the plan delivered as its own element once it is known and every
  /// other event wrapped as `chat`.
  AsyncStream<OrchestrateEvent> orchestrateWithPlan(std::string goal);

  /// Runs one planner/worker run to its end; every outcome reaches `onEvent`. Never throws.
  QCoro::Task<void> executeOrchestrate(std::string goal, EventSink onEvent, PlanSink onPlan, CancelToken token);

  /// The summed cost of child receipts; none when there are none or any cost is missing or unreadable.
  static std::optional<std::string> aggregateCost(const std::vector<ReceiptV2> &children);
  /// The summed token counts of child receipts when every child reported both; otherwise unknown.
  static ReceiptV2::Usage aggregateUsage(const std::vector<ReceiptV2> &children);

  /// Runs one routed chat to its end. Never throws. With `pacing`, the stream that `onEvent` feeds,
  /// reading pauses while that stream's consumer is `maxPendingEvents` behind.
  QCoro::Task<ChatOutcome> executeChat(ChatRequest request, std::optional<std::string> parentID,
                                       std::optional<std::vector<Candidate>> overrideCandidates, EventSink onEvent,
                                       CancelToken token,
                                       std::optional<AsyncStream<ChatEvent>::Continuation> pacing = std::nullopt);

  /// Updates the stored counter of the candidate's pool after an attempt. Never fails.
  QCoro::Task<void> saveQuota(Candidate candidate, std::optional<HTTPResponseHead> response, FSMPhase phase,
                              std::optional<std::string> cooldownUntil);

  /// The one sentence shown for a request that did not end ok.
  static std::string userMessage(const ReceiptV2 &receipt, const std::vector<FailoverTraceEntry> &trace,
                                 bool secretLike, RouteMode mode);

  /// The one sentence shown for a failed request whose model was picked by hand from the custom
  /// endpoint `endpoint`: it names the endpoint and says why it could not be used.
  static std::string endpointMessage(const std::string &endpoint, EndpointStanding standing,
                                     const std::vector<FailoverTraceEntry> &trace);

  /// When the cooldown this engine keeps for a provider's model ends (a wire time); none when it
  /// keeps none. Cooldowns are set by failed attempts and read again by every request.
  std::optional<std::string> cooldownUntil(ProviderID provider, std::string_view model) const;

  /// How long a discovered model list is served from memory.
  std::chrono::seconds modelCacheTTL{300};

private:
  explicit CorvaneEngine(Dependencies dependencies);

  Dependencies deps_;
  FreeRouteManifest routable_;
  /// Makes each quota counter's read and write in saveQuota one step.
  AsyncMutex quotaLock_;
  /// The connected models' lists, and where a custom model goes.
  std::shared_ptr<ConnectedModelCatalog> catalog_;
  std::map<std::string, std::string> cooldowns_;
  std::map<std::string, double> measuredLatencyMS_;

  friend struct ChatRun;
  friend struct OrchestrateRun;
};

} // namespace corvane
