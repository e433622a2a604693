#pragma once

// The rules over stored quota counters: which pool a candidate draws on, how a counter is brought
// up to date when its reset time or cooldown has passed, how one request is taken from it, and
// the quota tank. Pure functions; the time always comes from the caller.

#include "Candidates/Candidate.h"
#include "Models/AccountRecords.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane {

class QuotaLogic final {
public:
  QuotaLogic() = delete;

  using Time = std::chrono::system_clock::time_point;

  /// The pool and model part a candidate's counter is stored under.
  struct Identity {
    std::string pool;
    std::optional<std::string> model;
    bool operator==(const Identity &) const = default;
  };

  /// How many pooled requests are left.
  struct Tank {
    std::int64_t totalRemaining = 0;
    bool approx = false;
    std::vector<QuotaCounter> pools;
    bool operator==(const Tank &) const = default;
  };

  static constexpr std::string_view kFreeCloudPool = "free_cloud";

  /// Free-cloud candidates count in "free_cloud" under "provider:model"; otherwise OpenRouter and
  /// Gemini keys have one counter each, Groq keys one per model; every other candidate has none.
  static std::optional<Identity> identity(const Candidate &candidate);

  /// Clears a cooldown that has ended, and renews an allowance whose reset time has come:
  /// OpenRouter and Gemini to their limit until the next UTC midnight, the kilo free leg to its
  /// limit for another hour, every other counter to unknown. Times that do not parse are left alone.
  static QuotaCounter reset(QuotaCounter counter, Time now);

  /// `reset`, then one request less when at least one is left (the count becomes an estimate).
  static QuotaCounter consume(QuotaCounter counter, Time now);

  /// Every counter reset at `now`, with the sum of what is left (unknown and negative counts
  /// add nothing) and whether any known count is an estimate.
  static Tank tank(const std::vector<QuotaCounter> &counters, Time now);

  /// The wire time of the next midnight UTC after `after`.
  static std::string nextUTCMidnight(Time after);
};

} // namespace corvane
