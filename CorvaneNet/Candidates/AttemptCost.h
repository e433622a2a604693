#pragma once

// What one attempt cost, from the model index prices and the usage the provider reported, and the
// token budget of a request without a tokenizer.

#include "Models/Receipt.h"
#include "Candidates/Candidate.h"
#include "Models/ChatRecords.h"

#include <cstdint>
#include <optional>
#include <string>

namespace corvane {

class AttemptCost final {
public:
  AttemptCost() = delete;

  /// The input and output token budgets of a request.
  struct TokenBudget {
    std::int64_t input = 0;
    std::int64_t output = 0;
    bool operator==(const TokenBudget &) const = default;
  };

  /// USD text of one attempt's cost: "0" for free-cloud and on-device candidates and for models
  /// priced at zero; otherwise the reported token counts at the index prices, rounded half up to
  /// the atom. Absent when a price or the usage is unknown or unreadable, or the cost does not fit
  /// 64 bits of atoms.
  static std::optional<std::string> knownCost(const Candidate &candidate, const ReceiptV2::Usage &usage);

  /// input = 128 + Σ (32 + UTF-8 bytes of each message's content), over every role;
  /// output = the request's `maxTokens` as given (zero and negative included), else 4096.
  static TokenBudget tokenBudget(const ChatRequest &request);
};

} // namespace corvane
