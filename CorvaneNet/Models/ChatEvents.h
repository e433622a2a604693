#pragma once

// The events of a routed chat stream and of a planner/worker stream. Not serialised.

#include "Models/Receipt.h"
#include "Models/OrchestrationRecords.h"

#include <string>
#include <utility>
#include <variant>

namespace corvane {

/// One event of a routed chat: an attempt of the failover trace as it happens, the next piece of
/// answer text, the end with its signed receipt, or the failure with its signed receipt and the
/// one sentence to show the user.
class ChatEvent {
public:
  enum class Kind { attempt, delta, done, error };

  struct Failure {
    ReceiptV2 receipt;
    std::string userMessage;
    bool operator==(const Failure &) const = default;
  };

  static ChatEvent attempt(FailoverTraceEntry entry) { return ChatEvent(Value(std::in_place_index<0>, std::move(entry))); }
  static ChatEvent delta(std::string text) { return ChatEvent(Value(std::in_place_index<1>, std::move(text))); }
  /// `receiptStored` is false when the ledger could not keep the receipt: the caller can say so
  /// instead of presenting it as recorded.
  static ChatEvent done(ReceiptV2 receipt, bool receiptStored = true) {
    return ChatEvent(Value(std::in_place_index<2>, std::move(receipt)), receiptStored);
  }
  static ChatEvent error(ReceiptV2 receipt, std::string userMessage, bool receiptStored = true) {
    return ChatEvent(Value(std::in_place_index<3>, Failure{std::move(receipt), std::move(userMessage)}),
                     receiptStored);
  }

  Kind kind() const { return static_cast<Kind>(value_.index()); }
  /// The payload of the matching case, or null.
  const FailoverTraceEntry *asAttempt() const { return std::get_if<0>(&value_); }
  const std::string *asDelta() const { return std::get_if<1>(&value_); }
  const ReceiptV2 *asDone() const { return std::get_if<2>(&value_); }
  const Failure *asError() const { return std::get_if<3>(&value_); }
  /// `done` and `error`: whether the ledger holds the receipt.
  bool receiptStored() const { return receiptStored_; }

  bool operator==(const ChatEvent &) const = default;

private:
  using Value = std::variant<FailoverTraceEntry, std::string, ReceiptV2, Failure>;
  explicit ChatEvent(Value value, bool receiptStored = true)
      : value_(std::move(value)), receiptStored_(receiptStored) {}
  Value value_;
  bool receiptStored_ = true;
};

/// One event of a planner/worker stream: a chat event of the run, or the planner's plan once known.
class OrchestrateEvent {
public:
  enum class Kind { chat, plan };

  static OrchestrateEvent chat(ChatEvent event) { return OrchestrateEvent(Value(std::in_place_index<0>, std::move(event))); }
  static OrchestrateEvent plan(OrchestratePlan plan) { return OrchestrateEvent(Value(std::in_place_index<1>, std::move(plan))); }

  Kind kind() const { return static_cast<Kind>(value_.index()); }
  const ChatEvent *asChat() const { return std::get_if<0>(&value_); }
  const OrchestratePlan *asPlan() const { return std::get_if<1>(&value_); }

  bool operator==(const OrchestrateEvent &) const = default;

private:
  using Value = std::variant<ChatEvent, OrchestratePlan>;
  explicit OrchestrateEvent(Value value) : value_(std::move(value)) {}
  Value value_;
};

} // namespace corvane
