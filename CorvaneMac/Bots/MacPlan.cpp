/*
 * Answers a plan's display and command-line facts from one constant table row per plan.
 */
#include "Bots/MacPlan.h"

namespace corvane::MacPlans {

namespace {

// Each field views a string literal in rows, so the views the accessors return stay valid for the
// program's life.
struct PlanRow {
  std::string_view title;
  std::string_view executableName;
  std::string_view signInCommand;
  std::string_view configDirectoryVariable;
  std::string_view toolName;
};

// One row per plan, in declaration order.
constexpr std::array<PlanRow, 4> rows = {{
    {"ChatGPT Plan", "codex", "codex login", "CODEX_HOME", "Codex CLI"},
    {"Claude Plan", "claude", "claude", "CLAUDE_CONFIG_DIR", "Claude Code"},
    {"Gemini Plan", "gemini", "gemini", "GEMINI_CLI_HOME", "Gemini CLI"},
    {"GitHub Copilot", "gh", "gh auth login", "GH_CONFIG_DIR", "GitHub CLI"},
}};

// Indexes the table by the enum's underlying value, so plan must be one of the four declared
// values and the rows must stay in declaration order.
const PlanRow &row(MacPlan plan) { return rows[static_cast<std::size_t>(plan)]; }

} // namespace

std::string_view title(MacPlan plan) { return row(plan).title; }
std::string_view executableName(MacPlan plan) { return row(plan).executableName; }
std::string_view signInCommand(MacPlan plan) { return row(plan).signInCommand; }
std::string_view configDirectoryVariable(MacPlan plan) { return row(plan).configDirectoryVariable; }
std::string_view toolName(MacPlan plan) { return row(plan).toolName; }

} // namespace corvane::MacPlans
