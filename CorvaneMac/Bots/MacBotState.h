#pragma once

// The router bots' persisted state ("mac-bots.json") and the per-bot thread files of the older
// storage scheme (the folder "threads"), read once for the import into chat history.

#include "Models/JSONCoding.h"

#include <exception>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace corvane {

struct MacBotState {
  /// The active router bot.
  std::string activeBotID = "auto";
  /// Per bot id, its switched-off failover steps (written in ascending order).
  std::map<std::string, std::set<std::string>> disabledSteps;
  /// Per bot id, the chat-history conversation the bot shows; present only while history is kept.
  std::optional<std::map<std::string, std::string>> conversations;
  /// Per conversation id, the conversation linked with it (held in both directions).
  std::optional<std::map<std::string, std::string>> links;

  /// "activeBotID" and "disabledSteps" are required; "conversations" and "links" may be missing or
  /// null; other members are ignored.
  static MacBotState fromJSON(const JSON &json);
  /// Leaves "conversations" and "links" out when absent.
  JSON toJSON() const;

  friend bool operator==(const MacBotState &, const MacBotState &) = default;
};

/// The file "mac-bots.json". Keeps no copy of the state.
class MacBotStateStore {
public:
  explicit MacBotStateStore(std::filesystem::path url) : url_(std::move(url)) {}

  const std::filesystem::path &url() const { return url_; }

  /// The stored state, or the default state when the file is missing or unusable (nothing is
  /// reported and the file is left as it is).
  MacBotState load() const;

  /// Writes the state whole and atomically; failures are ignored and leave the old file. A file
  /// that exists but is unusable is first moved aside to "mac-bots.json.bad", so what it held is
  /// not lost to the overwrite.
  void save(const MacBotState &state) const;

private:
  std::filesystem::path url_;
};

/// One turn of an older thread file.
struct MacPersistedTurn {
  bool isUser = false;
  std::string text;
  std::optional<std::string> receiptID;
  bool failed = false;

  static MacPersistedTurn fromJSON(const JSON &json);
  JSON toJSON() const;

  friend bool operator==(const MacPersistedTurn &, const MacPersistedTurn &) = default;
};

/// One older thread file: the bot id from the file name and its turns in file order.
struct MacLegacyThread {
  std::string botID;
  std::vector<MacPersistedTurn> turns;

  friend bool operator==(const MacLegacyThread &, const MacLegacyThread &) = default;
};

/// A thread file that could not be read or decoded.
class MacLegacyThreadError : public std::exception {
public:
  static MacLegacyThreadError unreadable(std::string file) { return MacLegacyThreadError(std::move(file)); }

  /// The file's name, with its ".json" ending.
  const std::string &file() const noexcept { return file_; }
  const char *what() const noexcept override { return message_.c_str(); }

  bool operator==(const MacLegacyThreadError &other) const noexcept { return file_ == other.file_; }

private:
  explicit MacLegacyThreadError(std::string file) : file_(std::move(file)), message_("unreadable thread file " + file_) {}
  std::string file_;
  std::string message_;
};

/// The folder "threads" of older per-bot chat files. Nothing writes them.
class MacThreadStore {
public:
  explicit MacThreadStore(std::filesystem::path directory) : directory_(std::move(directory)) {}

  const std::filesystem::path &directory() const { return directory_; }

  /// Every "*.json" file (case-sensitive), in code-point order of the names, as one thread each.
  /// Empty when nothing exists at the folder's path. Throws the file system's error when the
  /// folder cannot be listed, and MacLegacyThreadError::unreadable for the first file that cannot
  /// be read or decoded.
  std::vector<MacLegacyThread> loadAllStrict() const;

  /// Removes the folder with everything in it; failures are ignored.
  void clearAll() const;

private:
  std::filesystem::path directory_;
};

} // namespace corvane
