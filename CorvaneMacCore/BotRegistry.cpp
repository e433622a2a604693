/*
 * Loads the bot roster from its JSON file once, at construction, and then answers every read from
 * memory. Each change (add, rename, remove, setPrimaryCoordinator) holds the async mutex, copies
 * the profiles and coordinator into a Snapshot, edits the copy and passes it to commit. commit
 * encodes the snapshot, runs the file write as a job on the shared SerialExecutor, and replaces
 * profiles_ and primaryCoordinatorID_ only after that job finishes. A write that throws therefore
 * leaves the in-memory state as it was. BotStoreFile is the on-disk form used both by the
 * constructor and by commit.
 */
#include "BotRegistry.h"

#include "Platform/AtomicFile.h"
#include "Platform/StorageFolder.h"
#include "UUIDText.h"

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <iterator>
#include <sstream>
#include <system_error>

namespace corvane {

// The coordinator key is omitted when none is set, and the profiles are written as an array of
// each profile's own JSON.
std::string BotStoreFile::encode() const {
  // Members are inserted in sorted key order at every level.
  JSON json = JSON::object();
  if (primaryCoordinatorID) json["primaryCoordinatorID"] = uuidText(*primaryCoordinatorID);
  JSON list = JSON::array();
  for (const auto &profile : profiles) list.push_back(profile.toJSON());
  json["profiles"] = std::move(list);
  json["version"] = version;
  // A "/" can only occur inside a string in JSON text, so escaping every one is exact.
  const std::string compact = dumpJSON(json);
  // Example: compact text {"a":"x/y"} becomes {"a":"x\/y"}. The reserve only adds slack for a few
  // escapes; the string grows past it when needed.
  std::string escaped;
  escaped.reserve(compact.size() + 16);
  for (const char c : compact) {
    if (c == '/') escaped += '\\';
    escaped += c;
  }
  return escaped;
}

// version and profiles are required and throw when absent. A coordinator key that is present is
// parsed as a UUID and reports its key name on error, while an absent one leaves the field empty.
BotStoreFile BotStoreFile::decode(std::string_view bytes) {
  const JSON json = parseJSON(bytes);
  const ObjectReader reader(json);
  BotStoreFile file;
  file.version = reader.required<std::int64_t>("version");
  if (auto text = reader.optional<std::string>("primaryCoordinatorID")) {
    file.primaryCoordinatorID = decodeUUIDText(*text, "primaryCoordinatorID");
  }
  file.profiles = reader.required<std::vector<BotProfile>>("profiles");
  return file;
}

BotRegistry::BotRegistry(std::filesystem::path storeURL)
    : storeURL_(std::move(storeURL)), writer_(std::make_shared<SerialExecutor>()) {
  // The error_code overload tells "no file" (an empty roster, nothing written) apart from "could
  // not check", which is thrown.
  std::error_code existsError;
  if (!std::filesystem::exists(storeURL_, existsError)) {
    if (existsError) throw std::filesystem::filesystem_error("cannot read the bot roster", storeURL_, existsError);
    return;
  }
  std::ifstream in(storeURL_, std::ios::binary);
  if (!in) {
    // errno can be 0 when the stream failed without a system error, so EIO is used in that case.
    throw std::filesystem::filesystem_error("cannot read the bot roster", storeURL_,
                                            std::error_code(errno ? errno : EIO, std::generic_category()));
  }
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // bad() after the full read catches an I/O error partway through the file, which reaching
  // end-of-file alone would not report.
  if (in.bad()) {
    throw std::filesystem::filesystem_error("cannot read the bot roster", storeURL_,
                                            std::error_code(EIO, std::generic_category()));
  }
  BotStoreFile file = BotStoreFile::decode(bytes);
  if (file.version != storeVersion) throw BotRegistryError::unsupportedStoreVersion(file.version);
  profiles_ = std::move(file.profiles);
  primaryCoordinatorID_ = file.primaryCoordinatorID;
  // A coordinator that names no active profile is cleared in memory only; the file keeps it until
  // the next change.
  if (primaryCoordinatorID_) {
    // profile() searches profiles_, so this check must come after the assignment above.
    const auto coordinator = profile(*primaryCoordinatorID_);
    if (!coordinator || coordinator->isArchived()) primaryCoordinatorID_.reset();
  }
}

std::filesystem::path BotRegistry::defaultStoreURL() { return StorageFolder::path() / "bots.json"; }

std::vector<BotProfile> BotRegistry::activeProfiles() const {
  std::vector<BotProfile> active;
  for (const auto &p : profiles_) {
    if (!p.isArchived()) active.push_back(p);
  }
  return active;
}

std::optional<BotProfile> BotRegistry::primaryCoordinator() const {
  if (!primaryCoordinatorID_) return std::nullopt;
  return profile(*primaryCoordinatorID_);
}

std::optional<BotProfile> BotRegistry::profile(const QUuid &id) const {
  for (const auto &p : profiles_) {
    if (p.id() == id) return p;
  }
  return std::nullopt;
}

// Returns the position of the matching profile, throwing archived for an archived match and
// notFound when the id is absent. rename and setPrimaryCoordinator use it to validate ids.
std::size_t BotRegistry::activeIndex(const QUuid &id) const {
  for (std::size_t i = 0; i < profiles_.size(); ++i) {
    if (profiles_[i].id() != id) continue;
    if (profiles_[i].isArchived()) throw BotRegistryError::archived(id);
    return i;
  }
  throw BotRegistryError::notFound(id);
}

QCoro::Task<BotProfile> BotRegistry::add(BotProfile profile) {
  auto guard = co_await mutex_.lock();
  // profile() searches archived profiles too, so an archived id can never be added again.
  if (this->profile(profile.id())) throw BotRegistryError::duplicateID(profile.id());
  Snapshot next{profiles_, primaryCoordinatorID_};
  next.profiles.push_back(profile);
  // Example: on an empty roster the first add becomes coordinator. After that profile is removed
  // the coordinator is cleared, so the next add takes the role.
  if (!next.primaryCoordinatorID) next.primaryCoordinatorID = profile.id();
  auto writing = commit(std::move(next));
  co_await writing;
  co_return profile;
}

QCoro::Task<void> BotRegistry::rename(QUuid id, std::string name) {
  auto guard = co_await mutex_.lock();
  const std::size_t index = activeIndex(id);
  Snapshot next{profiles_, primaryCoordinatorID_};
  next.profiles[index].rename(name);
  auto writing = commit(std::move(next));
  co_await writing;
}

QCoro::Task<void> BotRegistry::remove(QUuid id, BotProfile::Date date) {
  auto guard = co_await mutex_.lock();
  Snapshot next{profiles_, primaryCoordinatorID_};
  auto it = std::find_if(next.profiles.begin(), next.profiles.end(), [&](const BotProfile &p) { return p.id() == id; });
  if (it == next.profiles.end()) throw BotRegistryError::notFound(id);
  it->archive(date);
  if (next.primaryCoordinatorID == id) next.primaryCoordinatorID.reset();
  auto writing = commit(std::move(next));
  co_await writing;
}

QCoro::Task<void> BotRegistry::setPrimaryCoordinator(std::optional<QUuid> id) {
  auto guard = co_await mutex_.lock();
  // Called only for its throw, which rejects unknown or archived ids before anything is written.
  if (id) activeIndex(*id);
  auto writing = commit(Snapshot{profiles_, id});
  co_await writing;
}

QCoro::Task<void> BotRegistry::commit(Snapshot next) {
  BotStoreFile file;
  file.version = storeVersion;
  file.primaryCoordinatorID = next.primaryCoordinatorID;
  file.profiles = next.profiles;
  // The job captures the encoded bytes and the path by value, so the writer thread never touches
  // the registry's members.
  auto job = [bytes = file.encode(), path = storeURL_] {
    StorageFolder::createPrivate(path.parent_path());
    writeFileAtomically(path, bytes);
  };
  // The local shared_ptr keeps the executor alive across the await.
  auto writer = writer_;
  auto written = writer->run(std::move(job));
  co_await written;
  // State changes only after the awaited write returns; if the write throws, these assignments are
  // never reached.
  profiles_ = std::move(next.profiles);
  primaryCoordinatorID_ = next.primaryCoordinatorID;
}

} // namespace corvane
