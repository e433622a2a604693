#pragma once

// One routed chat of the engine from its set-up to its receipt: the route's reads and decision,
// each attempt's key, spend reservation and provider stream, the bookkeeping after every attempt,
// and the signed receipt with the final event. Lives for one `CorvaneEngine::executeChat` call.

#include "Engine/CorvaneEngine.h"

#include "Candidates/AttemptCost.h"
#include "Engine/FailoverFSM.h"

#include <QUrl>

#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace corvane {

class ChatProvider;
class UsageAccumulator;

/// The working state of one `executeChat` call and its steps.
struct ChatRun {
  std::shared_ptr<CorvaneEngine> engine;
  ChatRequest request;
  std::optional<std::string> parentID;
  CorvaneEngine::EventSink onEvent;
  CancelToken token;

  WallTime startTime;
  std::string requestID;
  AttemptCost::TokenBudget budget;
  bool secretLike = false;
  bool privacyRequired = false;
  std::optional<std::string> consentVersion;
  CapPolicy setupCap;
  /// The connected models read at set-up.
  std::vector<ConnectedModel> connected;
  /// Whether the request got past its set-up to a route.
  bool routed = false;
  std::unique_ptr<FailoverFSM> fsm;
  std::size_t emittedTrace = 0;

  std::optional<Candidate> currentCandidate;
  std::optional<std::string> key;
  std::optional<ReceiptV2::KeyReference> keyReference;
  std::optional<std::string> reservationID;
  WallTime attemptStart;
  WallTime attemptDeadline;

  std::optional<std::int64_t> ttfbMS;
  std::string finalText;
  std::optional<std::uint64_t> runningCostAtoms = 0;
  ReceiptV2::Usage attemptUsage{{}, {}, ReceiptV2::Usage::Source::unknown};
  std::optional<std::string> attemptModel;
  /// Clients used by this run; kept until it ends, since their streams may still be winding down.
  std::vector<std::shared_ptr<ChatProvider>> providersInUse;
  /// The stream that `onEvent` feeds, when its consumer's pace should hold back the reading.
  std::optional<AsyncStream<ChatEvent>::Continuation> pacing;

  Clock &clock() const { return *engine->deps_.clock; }

  FSMEvent event(FSMEvent::Kind kind) const { return FSMEvent(kind, clock().now()); }

  void announceTrace();
  void start();
  CapPolicy defaultCap() const;

  QCoro::Task<CorvaneEngine::ChatOutcome> run(std::optional<std::vector<Candidate>> overrideCandidates);

  /// One attempt from its start to the action that follows its end.
  QCoro::Task<FSMAction> attempt(Candidate candidate, WallTime deadline);

  FSMEvent skip(SkipReason reason) const;

  /// `customBaseURL`: the endpoint of a custom candidate, the one its key was read for.
  QCoro::Task<FSMAction> cloudAttempt(Candidate candidate, ChatRequest attemptRequest,
                                      std::optional<QUrl> customBaseURL);

  QCoro::Task<FSMAction> localAttempt(Candidate candidate);

  /// Reads an attempt's chunks; a provider stream carries its response head and usage.
  QCoro::Task<FSMAction> readDeltas(Candidate candidate, AsyncStream<std::string> deltas,
                                    std::optional<HTTPResponseHead> response,
                                    std::shared_ptr<UsageAccumulator> usage);

  /// Turns an attempt's failure into its one machine event, then settles the attempt.
  QCoro::Task<FSMAction> endAttempt(Candidate candidate, std::exception_ptr failure,
                                    std::optional<HTTPResponseHead> response, bool local = false,
                                    bool keepUsage = false, bool neverSent = false);

  /// The bookkeeping after every attempt: settle the reservation, add the cost, copy the
  /// cooldown, save the quota counter.
  QCoro::Task<FSMAction> settleAttempt(Candidate candidate, FSMAction next, std::optional<HTTPResponseHead> response,
                                       bool refusedBeforeAnswer);

  ReceiptV2::Status status() const;

  QCoro::Task<CorvaneEngine::ChatOutcome> complete();

  /// The custom endpoint a model picked by hand is bound to, when it is one.
  std::optional<std::string> boundEndpoint() const;
};

} // namespace corvane
