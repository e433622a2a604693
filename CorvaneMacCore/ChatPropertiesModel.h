#pragma once

// The display record behind the chat-properties inspector: the coordinator's timings, one span
// per worker subtask, and the key figures of any receipts with their signature check.

#include "DelegationTrace.h"

#include "Models/Receipt.h"

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane {

struct ChatPropertiesModel {
  enum class Verification { verified, failed, notChecked };

  struct CoordinatorSpan {
    std::string botName;
    std::string providerLabel;
    std::int64_t planLatencyMS = 0;
    std::int64_t synthesisLatencyMS = 0;
    bool operator==(const CoordinatorSpan &) const = default;
  };

  struct WorkerSpan {
    std::string subtaskID;
    std::string botName;
    std::string providerLabel;
    SubtaskStatus status = SubtaskStatus::queued;
    std::optional<std::int64_t> latencyMS;
    std::optional<ReceiptV2::Usage> usage;
    std::vector<FailoverTraceEntry> failoverTrace;
    const std::string &id() const { return subtaskID; }
    bool operator==(const WorkerSpan &) const = default;
  };

  struct ReceiptRow {
    std::string id;
    ReceiptV2::Kind kind = ReceiptV2::Kind::single;
    ReceiptV2::Status status = ReceiptV2::Status::ok;
    /// The provider's wire string, or "none".
    std::string providerLabel;
    std::int64_t latencyMS = 0;
    ReceiptV2::Usage usage;
    Verification verification = Verification::notChecked;
    bool operator==(const ReceiptRow &) const = default;
  };

  CoordinatorSpan coordinator;
  std::vector<WorkerSpan> workers;
  std::vector<ReceiptRow> receipts;

  const std::string &coordinatorProviderLabel() const { return coordinator.providerLabel; }
  bool operator==(const ChatPropertiesModel &) const = default;

  /// Never fails. Keys are raw Ed25519 public keys by key identifier.
  static ChatPropertiesModel build(const DelegationTrace &trace, const std::vector<ReceiptV2> &receipts,
                                   const std::map<std::string, std::string> &publicKeysByKID);
  /// `notChecked` without a key for the receipt's signer; else whether its signature verifies.
  static Verification verification(const ReceiptV2 &receipt, const std::map<std::string, std::string> &publicKeysByKID);
};

template <>
struct EnumTraits<ChatPropertiesModel::Verification> {
  static constexpr std::array<std::string_view, 3> rawValues = {"verified", "failed", "notChecked"};
};

} // namespace corvane
