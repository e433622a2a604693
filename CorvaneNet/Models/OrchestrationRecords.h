#pragma once

// The planner/worker exchange: the plan as the planner returns it, and the result of a run.
// Reading requires every member with its exact JSON type; nothing else is validated here.

#include "Models/JSONCoding.h"

#include <cstdint>
#include <string>
#include <vector>

namespace corvane {

struct OrchestrateSubtask {
  std::string id;
  std::string title;
  std::string spec;
  std::vector<std::string> acceptance;
  std::int64_t estOutputTokens = 0;
  bool requiresPrivate = false;
  std::vector<std::string> dependsOn;

  bool operator==(const OrchestrateSubtask &) const = default;
  static OrchestrateSubtask fromJSON(const JSON &json);
  JSON toJSON() const;
};

struct OrchestratePlan {
  std::string goal;
  std::vector<OrchestrateSubtask> subtasks;
  std::string synthesisInstructions;

  bool operator==(const OrchestratePlan &) const = default;
  static OrchestratePlan fromJSON(const JSON &json);
  JSON toJSON() const;
};

struct OrchestrateResult {
  struct Output {
    std::string subtaskID;
    std::string receiptID;
    std::string text;
    std::vector<bool> met;

    bool operator==(const Output &) const = default;
    static Output fromJSON(const JSON &json);
    JSON toJSON() const;
  };

  /// `acceptanceIndex` counts from 0.
  struct Unmet {
    std::string subtaskID;
    std::int64_t acceptanceIndex = 0;

    bool operator==(const Unmet &) const = default;
    static Unmet fromJSON(const JSON &json);
    JSON toJSON() const;
  };

  OrchestratePlan plan;
  std::vector<Output> outputs;
  std::string finalText;
  std::vector<Unmet> unmet;
  std::string parentReceiptID;

  bool operator==(const OrchestrateResult &) const = default;
  static OrchestrateResult fromJSON(const JSON &json);
  JSON toJSON() const;
};

} // namespace corvane
