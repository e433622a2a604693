#pragma once

// The extra plan profiles in "mac-plan-profiles.json": a compact JSON array, rewritten whole on
// every change. Default profiles (without a folder of their own) are never stored.

#include "Bots/MacPlanProfile.h"

#include <filesystem>
#include <vector>

namespace corvane {

class MacPlanProfileStore final {
public:
  static constexpr const char *fileName = "mac-plan-profiles.json";
  /// Where a file that could not be read as profiles is kept before it is first overwritten.
  static constexpr const char *damagedFileName = "mac-plan-profiles.json.bad";

  explicit MacPlanProfileStore(const std::filesystem::path &directory);

  const std::filesystem::path &url() const { return url_; }

  /// The stored profiles with a folder, in file order. A missing, unreadable or damaged file (one
  /// bad entry is enough) reads as none. Never fails.
  std::vector<MacPlanProfile> load() const;
  /// Writes the profiles that have a folder, replacing the file atomically. A file that exists
  /// but does not decode is first moved aside to "mac-plan-profiles.json.bad". Failures leave the
  /// old file as it was and are not reported.
  void save(const std::vector<MacPlanProfile> &profiles) const;

private:
  enum class Reading { missing, damaged, decoded };
  Reading read(std::vector<MacPlanProfile> &profiles) const;

  std::filesystem::path url_;
};

} // namespace corvane
