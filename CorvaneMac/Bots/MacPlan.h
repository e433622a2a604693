#pragma once

// The vendor plans: subscriptions the user already pays for whose vendor ships a command-line
// tool that can answer a prompt in place of a metered API.

#include "Models/JSONCoding.h"

#include <array>
#include <string_view>

namespace corvane {

/// A vendor plan, stored and exchanged as its raw value ("chatGPT", "claude", "gemini", "copilot").
enum class MacPlan { chatGPT, claude, gemini, copilot };

template <>
struct EnumTraits<MacPlan> {
  static constexpr std::array<std::string_view, 4> rawValues = {"chatGPT", "claude", "gemini", "copilot"};
};

namespace MacPlans {

/// Every plan in declaration order: chatGPT, claude, gemini, copilot.
inline constexpr std::array<MacPlan, 4> allCases = {MacPlan::chatGPT, MacPlan::claude, MacPlan::gemini,
                                                    MacPlan::copilot};
/// The order in which screens list plans: claude, chatGPT, gemini, copilot.
inline constexpr std::array<MacPlan, 4> displayOrder = {MacPlan::claude, MacPlan::chatGPT, MacPlan::gemini,
                                                        MacPlan::copilot};

/// The plan's display name everywhere ("ChatGPT Plan", "Claude Plan", "Gemini Plan", "GitHub Copilot").
std::string_view title(MacPlan plan);
/// The file name of the plan's tool ("codex", "claude", "gemini", "gh").
std::string_view executableName(MacPlan plan);
/// The command a terminal runs to sign the tool in.
std::string_view signInCommand(MacPlan plan);
/// The environment variable through which the tool accepts another configuration folder.
std::string_view configDirectoryVariable(MacPlan plan);
/// The tool a signed-in plan answers through ("Codex CLI", "Claude Code", "Gemini CLI", "GitHub CLI").
std::string_view toolName(MacPlan plan);

} // namespace MacPlans

} // namespace corvane
