#pragma once

// A plan account profile: the plan's default sign-in (no configuration folder) or an extra account
// whose tool is pointed at a configuration folder of its own.

#include "Bots/MacPlan.h"
#include "Models/JSONCoding.h"

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace corvane {

struct MacPlanProfile {
  std::string id;
  MacPlan plan = MacPlan::claude;
  std::string label;
  /// The tool's configuration folder as the user gave it ("~" and "~/…" are expanded where it is
  /// used); absent for a plan's default profile.
  std::optional<std::string> configDir;

  /// A new extra profile whose id is the plan's raw value, "." and the label's letters and digits
  /// lower-cased (or, when the label has none, a number from 0 to 99999 derived from the folder).
  static MacPlanProfile custom(MacPlan plan, std::string label, std::string configDir);

  /// "plan." and the id for an extra profile, "plan." and the plan's raw value for a default one.
  std::string botID() const;
  /// The plan's title, with " · " and the label for an extra profile.
  std::string displayName() const;
  /// The tool's configuration variable set to the expanded folder; empty for a default profile.
  std::map<std::string, std::string> environment(std::string_view home) const;
  /// The same with the current user's home folder.
  std::map<std::string, std::string> environment() const;

  /// {"id","plan","label","configDir"}; "configDir" is written only when present and optional
  /// when read.
  static MacPlanProfile fromJSON(const JSON &json);
  JSON toJSON() const;

  friend bool operator==(const MacPlanProfile &, const MacPlanProfile &) = default;
};

/// `path` with a leading "~" (alone or followed by "/") replaced by `home`; "~name…" and every other
/// path stay as written.
std::string expandingTilde(std::string_view path, std::string_view home);

} // namespace corvane
