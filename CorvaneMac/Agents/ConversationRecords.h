#pragma once

// The in-memory records of agent conversations: a coordinator conversation with its transcript,
// one transcript entry, an approval card inside a transcript, and the delegated run in progress
// with one chip per subtask. Plain values compared member by member; nothing of them is stored.

#include "DelegationTrace.h"
#include "ExactActionApproval.h"

#include "Platform/Clock.h"

#include <QUuid>

#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace corvane::agentchat {

/// An exact-action approval shown inside a transcript. Its identity is its card's id.
struct ApprovalTurn {
  struct Outcome {
    enum class Kind { pending, granted, executed, denied, failed };
    Kind kind = Kind::pending;
    /// The sentence of `failed`: what went wrong and whether anything ran.
    std::string message;

    static Outcome pending() { return {}; }
    static Outcome granted() { return {Kind::granted, {}}; }
    static Outcome executed() { return {Kind::executed, {}}; }
    static Outcome denied() { return {Kind::denied, {}}; }
    static Outcome failed(std::string message) { return {Kind::failed, std::move(message)}; }
    /// Executed, denied and failed cards take no more Grant or Deny.
    bool isTerminal() const { return kind == Kind::executed || kind == Kind::denied || kind == Kind::failed; }
    bool operator==(const Outcome &) const = default;
  };

  /// The card as the approval store proposed it; never replaced.
  ApprovalCard card;
  Outcome outcome;
  /// The card's heading.
  std::string summary;

  const QUuid &id() const { return card.id; }
  bool operator==(const ApprovalTurn &) const = default;
};

struct ChatTurn {
  /// The goal as sent (trimmed).
  struct User {
    std::string text;
    bool operator==(const User &) const = default;
  };
  /// The coordinator's final answer; `text` is `trace.finalText`.
  struct Answer {
    std::string text;
    DelegationTrace trace;
    bool operator==(const Answer &) const = default;
  };
  /// The reply of the bot that ran an approved action.
  struct Reply {
    std::string text;
    std::string botName;
    bool operator==(const Reply &) const = default;
  };
  /// One plain sentence saying what went wrong.
  struct Failure {
    std::string message;
    bool operator==(const Failure &) const = default;
  };
  /// A run ended by stop-all, at the moment the stop was recorded.
  struct Stopped {
    WallTime at{};
    bool operator==(const Stopped &) const = default;
  };
  using Body = std::variant<User, Answer, Reply, ApprovalTurn, Failure, Stopped>;

  QUuid id;
  Body body;

  /// The trace of an answer turn; null for every other kind.
  const DelegationTrace *trace() const;
  /// The approval of an approval turn; null for every other kind.
  const ApprovalTurn *approval() const;
  ApprovalTurn *approval();
  bool operator==(const ChatTurn &) const = default;
};

struct Conversation {
  static constexpr const char *newTitle = "New conversation";

  QUuid id;
  std::string title = newTitle;
  QUuid coordinatorID;
  /// Fixed at creation, in roster order.
  std::vector<QUuid> workerIDs;
  /// Oldest first; only appended to.
  std::vector<ChatTurn> turns;
  bool operator==(const Conversation &) const = default;
};

/// One chip of the run in progress: a subtask and the worker running it.
struct WorkerPill {
  std::string id;
  /// Empty when the worker is not in the roster.
  std::string workerName;
  SubtaskStatus status = SubtaskStatus::queued;
  bool operator==(const WorkerPill &) const = default;
};

/// The one delegated run in progress.
struct ActiveRun {
  QUuid conversationID;
  /// Taken from the first run event that carries the runtime's run id.
  std::optional<QUuid> runID;
  /// In the order each subtask was first reported.
  std::vector<WorkerPill> pills;

  /// Sets the status of the first pill with `subtaskID` (and its name, unless `workerName` is
  /// empty), or appends a new pill at the end.
  void upsert(const std::string &subtaskID, const std::string &workerName, SubtaskStatus status);
  bool operator==(const ActiveRun &) const = default;
};

} // namespace corvane::agentchat
