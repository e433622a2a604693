#pragma once

// The record of one delegated answer: the goal, the plan that ran, the coordinator's timings,
// what became of every subtask, the final text and the unmet subtasks. Kept in memory only.

#include "Models/JSONCoding.h"
#include "Models/OrchestrationRecords.h"
#include "Models/Receipt.h"
#include "Platform/Clock.h"

#include <QUuid>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane {

/// The life of one subtask; its string form is its raw value.
enum class SubtaskStatus { queued, running, done, failed, cancelled };

template <>
struct EnumTraits<SubtaskStatus> {
  static constexpr std::array<std::string_view, 5> rawValues = {"queued", "running", "done", "failed", "cancelled"};
};

struct CoordinatorTrace {
  QUuid botID;
  std::string botName;
  std::string providerLabel;
  std::int64_t planLatencyMS = 0;
  std::int64_t synthesisLatencyMS = 0;
  bool operator==(const CoordinatorTrace &) const = default;
};

struct SubtaskTrace {
  std::string subtaskID;
  std::string title;
  std::optional<QUuid> workerBotID;
  std::string workerName;
  std::string providerLabel;
  SubtaskStatus status = SubtaskStatus::queued;
  std::optional<std::int64_t> latencyMS;
  std::string text;
  std::optional<std::string> errorMessage;
  std::optional<ReceiptV2::Usage> usage;
  std::vector<FailoverTraceEntry> failoverTrace;
  bool operator==(const SubtaskTrace &) const = default;
};

struct DelegationTrace {
  QUuid runID;
  std::string goal;
  OrchestratePlan plan;
  CoordinatorTrace coordinator;
  std::vector<SubtaskTrace> subtasks;
  std::string finalText;
  std::vector<std::string> unmetSubtaskIDs;
  WallTime startedAt{};
  WallTime completedAt{};
  bool operator==(const DelegationTrace &) const = default;
};

} // namespace corvane
