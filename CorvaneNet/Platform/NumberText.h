#pragma once

// Reading a number from a protocol text.

#include <optional>
#include <string_view>

namespace corvane::NumberText {

/// The whole text as a floating-point number ("120", "1.5", "-3", "+2", "1e3", "inf", "nan"), or
/// absent when anything else is in it (no white space is skipped).
std::optional<double> floatingPoint(std::string_view text);

} // namespace corvane::NumberText
