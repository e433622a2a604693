#pragma once

// The set-up assistant's steps: the card walks them, the Settings page counts them.

#include <optional>
#include <string_view>
#include <vector>

namespace corvane {

/// The assistant's steps, raw values 1 to 5.
enum class MacSetupStep { welcome = 1, freeADay = 2, addFree = 3, alreadyPay = 4, keyStorage = 5 };

namespace MacSetupSteps {
/// The step of a raw value; none outside 1…5.
std::optional<MacSetupStep> fromRaw(int raw);
/// Every step in order; without keys the key-storage step is left out.
std::vector<MacSetupStep> steps(bool hasKeys);
std::string_view name(MacSetupStep step);
} // namespace MacSetupSteps

} // namespace corvane
