/*
 * Keeps the extra plan profiles in one JSON array file inside the given folder. `read` sorts the
 * file into missing, damaged or decoded, and `load` turns anything but decoded into an empty list.
 * `save` uses the same sorting to move a damaged file aside before it writes the new array
 * atomically. Only profiles with a folder are read back or written.
 */
#include "Plans/MacPlanProfileStore.h"

#include "Models/JSONCoding.h"
#include "Platform/AtomicFile.h"
#include "Platform/StorageFolder.h"


namespace corvane {

namespace fs = std::filesystem;

MacPlanProfileStore::MacPlanProfileStore(const fs::path &directory) : url_(directory / fileName) {}

// A filesystem error while reading counts as no file. `profiles` is assigned only when the whole
// file decodes, so on missing or damaged it keeps what the caller passed in.
MacPlanProfileStore::Reading MacPlanProfileStore::read(std::vector<MacPlanProfile> &profiles) const {
  std::optional<std::string> bytes;
  try {
    bytes = readFileIfExists(url_);
  } catch (const fs::filesystem_error &) {
  }
  if (!bytes) return Reading::missing; // nothing there, or nothing we may read
  try {
    const JSON json = parseJSON(*bytes);
    if (!json.is_array()) return Reading::damaged;
    std::vector<MacPlanProfile> decoded;
    for (const auto &entry : json) {
      MacPlanProfile profile = MacPlanProfile::fromJSON(entry);
      // An entry without a folder is dropped without complaint, but an entry whose decoding throws
      // makes the whole file damaged through the catch below.
      if (profile.configDir) decoded.push_back(std::move(profile));
    }
    profiles = std::move(decoded);
    return Reading::decoded;
  } catch (...) {
    return Reading::damaged;
  }
}

std::vector<MacPlanProfile> MacPlanProfileStore::load() const {
  std::vector<MacPlanProfile> profiles;
  read(profiles);
  return profiles;
}

void MacPlanProfileStore::save(const std::vector<MacPlanProfile> &profiles) const {
  try {
    StorageFolder::createPrivate(url_.parent_path());
  } catch (...) {
  }
  std::vector<MacPlanProfile> previous;
  // A missing or decodable file is simply overwritten. Only a damaged one is renamed first, and
  // when that rename fails nothing is written.
  if (read(previous) == Reading::damaged) {
    std::error_code error;
    fs::rename(url_, url_.parent_path() / damagedFileName, error);
    if (error) return; // never overwrite what could not be kept
  }
  JSON array = JSON::array();
  for (const auto &profile : profiles) {
    if (profile.configDir) array.push_back(profile.toJSON());
  }
  try {
    writeFileAtomically(url_, dumpJSON(array));
  } catch (...) {
  }
}

} // namespace corvane
