#pragma once

// The token usage a provider reports while it streams; the last reported figures win.

#include <cstdint>
#include <optional>
#include <string>

namespace corvane {

struct UsageReport {
  std::optional<std::int64_t> input;
  std::optional<std::int64_t> output;
  std::optional<std::string> reportedModel;

  bool operator==(const UsageReport &) const = default;
};

/// Written by one stream's producing task and read by its consumer, on the event loop.
class UsageAccumulator {
public:
  /// Keeps each figure that is present and not negative, and a model name that is present and
  /// not empty; anything else leaves the previous value.
  void record(std::optional<std::int64_t> input, std::optional<std::int64_t> output,
              std::optional<std::string> model);
  /// The figures reported so far.
  const UsageReport &report() const { return report_; }

private:
  UsageReport report_;
};

} // namespace corvane
