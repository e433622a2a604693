#include "Net/UsageAccumulator.h"

#include <utility>

namespace corvane {

void UsageAccumulator::record(std::optional<std::int64_t> input, std::optional<std::int64_t> output,
                              std::optional<std::string> model) {
  if (input && *input >= 0) report_.input = input;
  if (output && *output >= 0) report_.output = output;
  if (model && !model->empty()) report_.reportedModel = std::move(model);
}

} // namespace corvane
