#pragma once

// The user's bot roster: every profile (archived ones too) and the primary coordinator, kept in
// memory and rewritten whole to "bots.json" after every change.

#include "BotProfile.h"

#include "Platform/AsyncMutex.h"
#include "SQLite/SerialExecutor.h"

#include <QCoro/QCoroTask>
#include <QUuid>

#include <exception>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane {

/// A roster operation that was refused, or a roster file of another version. No text of its own.
class BotRegistryError : public std::exception {
public:
  enum class Kind { duplicateID, notFound, archived, unsupportedStoreVersion };

  static BotRegistryError duplicateID(QUuid id) { return BotRegistryError(Kind::duplicateID, id, 0); }
  static BotRegistryError notFound(QUuid id) { return BotRegistryError(Kind::notFound, id, 0); }
  static BotRegistryError archived(QUuid id) { return BotRegistryError(Kind::archived, id, 0); }
  static BotRegistryError unsupportedStoreVersion(std::int64_t version) {
    return BotRegistryError(Kind::unsupportedStoreVersion, {}, version);
  }

  Kind kind() const { return kind_; }
  const QUuid &id() const { return id_; }
  std::int64_t version() const { return version_; }
  const char *what() const noexcept override { return "The bot roster refused the change."; }
  bool operator==(const BotRegistryError &other) const {
    return kind_ == other.kind_ && id_ == other.id_ && version_ == other.version_;
  }

private:
  BotRegistryError(Kind kind, QUuid id, std::int64_t version) : kind_(kind), id_(id), version_(version) {}
  Kind kind_;
  QUuid id_;
  std::int64_t version_;
};

/// The roster file's content.
struct BotStoreFile {
  std::int64_t version = 1;
  std::optional<QUuid> primaryCoordinatorID;
  std::vector<BotProfile> profiles;

  /// Compact JSON, keys sorted at every level, "/" escaped, whole-second dates.
  std::string encode() const;
  /// Decodes roster file bytes (any version; the caller checks it). Throws DecodingError or the
  /// BotProfileError of a stored profile.
  static BotStoreFile decode(std::string_view bytes);
};

/// Serialised owner of the roster, used from the event-loop thread. Changes run one at a time in
/// call order; each is written (on a private thread) before the next starts, and a change whose
/// write fails is undone, so memory and file never disagree about a completed operation.
class BotRegistry {
public:
  static constexpr std::int64_t storeVersion = 1;

  /// Opens the roster at `storeURL`. A missing file gives an empty roster; nothing is ever written
  /// by opening. Throws BotRegistryError::unsupportedStoreVersion, std::filesystem::filesystem_error
  /// or the decoder's error, leaving the file as it was.
  explicit BotRegistry(std::filesystem::path storeURL);

  /// "bots.json" in the storage folder.
  static std::filesystem::path defaultStoreURL();

  const std::filesystem::path &storeURL() const { return storeURL_; }
  const std::vector<BotProfile> &profiles() const { return profiles_; }
  const std::optional<QUuid> &primaryCoordinatorID() const { return primaryCoordinatorID_; }
  std::vector<BotProfile> activeProfiles() const;
  std::optional<BotProfile> primaryCoordinator() const;
  std::optional<BotProfile> profile(const QUuid &id) const;

  /// Appends `profile`; the first one while no coordinator is set becomes primary coordinator.
  QCoro::Task<BotProfile> add(BotProfile profile);
  QCoro::Task<void> rename(QUuid id, std::string name);
  /// Archives the profile (an archived one keeps its first date) and clears it as coordinator.
  QCoro::Task<void> remove(QUuid id, BotProfile::Date date);
  /// No value clears the coordinator. Writes the file even when nothing changed.
  QCoro::Task<void> setPrimaryCoordinator(std::optional<QUuid> id);

private:
  struct Snapshot {
    std::vector<BotProfile> profiles;
    std::optional<QUuid> primaryCoordinatorID;
  };

  std::size_t activeIndex(const QUuid &id) const;
  /// Writes `next` and only then makes it the registry's state.
  QCoro::Task<void> commit(Snapshot next);

  std::filesystem::path storeURL_;
  std::vector<BotProfile> profiles_;
  std::optional<QUuid> primaryCoordinatorID_;
  AsyncMutex mutex_;
  std::shared_ptr<SerialExecutor> writer_;
};

} // namespace corvane
