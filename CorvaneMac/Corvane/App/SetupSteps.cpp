/*
 * Converts the set-up steps between raw values 1 to 5, the ordered list the assistant walks, and
 * their names, which are looked up by position.
 */
#include "Corvane/App/SetupSteps.h"

#include <array>

namespace corvane::MacSetupSteps {

namespace {

constexpr std::array<std::string_view, 5> stepNames = {"welcome", "freeADay", "addFree", "alreadyPay",
                                                       "keyStorage"};

} // namespace

std::optional<MacSetupStep> fromRaw(int raw) {
  if (raw < 1 || raw > 5) return std::nullopt;
  return MacSetupStep(raw);
}

std::vector<MacSetupStep> steps(bool hasKeys) {
  std::vector<MacSetupStep> list = {MacSetupStep::welcome, MacSetupStep::freeADay, MacSetupStep::addFree,
                                    MacSetupStep::alreadyPay};
  if (hasKeys) list.push_back(MacSetupStep::keyStorage);
  return list;
}

std::string_view name(MacSetupStep step) {
  // The raw value minus one indexes the table, so alreadyPay (4) reads index 3, "alreadyPay"; the
  // table's order must follow the enum's values.
  return stepNames[std::size_t(int(step) - 1)];
}

} // namespace corvane::MacSetupSteps
