#pragma once

// Exact-action approvals: an action held back until the user grants it, bound to the SHA-256
// digest of its canonical JSON, and run at most once through the action gate.

#include "Models/JSONValue.h"
#include "Platform/Cancellation.h"
#include "Platform/Clock.h"

#include <QCoro/QCoroTask>
#include <QUuid>

#include <exception>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <type_traits>

namespace corvane {

struct ProposedAction {
  std::string tool;
  QUuid targetBotID;
  JSONValue arguments;

  /// The "prompt" member when `arguments` is an object and that member is a string.
  std::optional<std::string> promptText() const;
  /// SHA-256 of the canonical JSON of the action, as 64 lower-case hex digits. Throws the
  /// encoding or canonicalisation error.
  std::string digest() const;

  /// Members "tool", "targetBotID" (upper-case UUID) and "arguments", all required.
  JSON toJSON() const;
  static ProposedAction fromJSON(const JSON &json);
  bool operator==(const ProposedAction &) const = default;
};

struct ApprovalCard {
  struct State {
    enum class Kind { granted, failed, pending, denied };
    Kind kind = Kind::pending;
    /// `granted`: the digest granted.
    std::string digest;
    /// `granted`: when; `failed`: when.
    WallTime at{};

    static State granted(std::string digest, WallTime at) { return {Kind::granted, std::move(digest), at}; }
    static State failed(WallTime at) { return {Kind::failed, {}, at}; }
    static State pending() { return {}; }
    static State denied() { return {Kind::denied, {}, {}}; }
    bool operator==(const State &) const = default;
  };

  QUuid id;
  ProposedAction action;
  std::string digest;
  State state;
  bool operator==(const ApprovalCard &) const = default;
};

/// A refused approval step. No text of its own.
class ApprovalError : public std::exception {
public:
  enum class Kind {
    promptTooLong,
    unknownApproval,
    notGranted,
    digestMismatch,
    reviewedDigestMismatch,
    replayRefused,
    terminalFailure,
    invalidTransition,
  };
  explicit ApprovalError(Kind kind, int limit = 0) : kind_(kind), limit_(limit) {}
  static ApprovalError promptTooLong(int limit) { return ApprovalError(Kind::promptTooLong, limit); }

  Kind kind() const { return kind_; }
  int limit() const { return limit_; }
  const char *what() const noexcept override { return "The approval was refused."; }
  bool operator==(const ApprovalError &other) const { return kind_ == other.kind_ && limit_ == other.limit_; }

private:
  Kind kind_;
  int limit_;
};

/// Every card with the phase of its single use. Serialised owner on the event-loop thread; every
/// refusal leaves the record as it was.
class ApprovalStore {
public:
  static constexpr int maxPromptCharacters = 8000;

  ApprovalCard propose(ProposedAction action);
  ApprovalCard grant(const QUuid &id, const std::string &reviewedDigest, WallTime at);
  void deny(const QUuid &id);
  std::optional<ApprovalCard> card(const QUuid &id) const;

  void reserve(const QUuid &approvalID, const std::string &presentedDigest, const ProposedAction &action);
  void commit(const QUuid &approvalID, WallTime at);
  void release(const QUuid &approvalID);
  void fail(const QUuid &approvalID, WallTime at);

private:
  enum class Phase { consumed, failed, open, reserved };
  struct Record {
    ApprovalCard card;
    Phase phase = Phase::open;
    WallTime phaseAt{};
  };
  std::map<QUuid, Record> records_;
};

class ActionGate {
public:
  template <typename T>
  using Perform = std::function<QCoro::Task<T>(ProposedAction, CancelToken)>;

  /// Reserves the granted card for exactly `action`, runs `perform` once and commits; a failure of
  /// `perform` (a cancellation while it runs included) fails the card for good. A cancellation
  /// before `perform` starts releases the card, which stays usable.
  template <typename T>
  static QCoro::Task<T> execute(ProposedAction action, ApprovalCard approval, ApprovalStore &store, Perform<T> perform,
                                Clock &clock, CancelToken token = {});
};

template <typename T>
QCoro::Task<T> ActionGate::execute(ProposedAction action, ApprovalCard approval, ApprovalStore &store,
                                   Perform<T> perform, Clock &clock, CancelToken token) {
  store.reserve(approval.id, approval.digest, action);
  if (token.isCancelled()) {
    store.release(approval.id);
    throw CancelledError();
  }
  std::exception_ptr failure;
  using Stored = std::conditional_t<std::is_void_v<T>, bool, T>;
  std::optional<Stored> result;
  try {
    if constexpr (std::is_void_v<T>) {
      auto performing = perform(action, token);
      co_await performing;
      result.emplace(true);
    } else {
      auto performing = perform(action, token);
      T value = co_await performing;
      result.emplace(std::move(value));
    }
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    store.fail(approval.id, clock.now());
    std::rethrow_exception(failure);
  }
  try {
    store.commit(approval.id, clock.now());
  } catch (...) {
    store.fail(approval.id, clock.now());
    throw;
  }
  if constexpr (!std::is_void_v<T>) {
    T value = std::move(*result);
    co_return value;
  }
}

} // namespace corvane
