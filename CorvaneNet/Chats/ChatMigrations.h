#pragma once

// The chat history's schema: version 1 (conversation, message, legacy_migration) and version 2
// (the message status 'stopped'), the settings every connection gets, and the migration step that
// brings a file to version 2 and refuses a newer one.

#include <cstdint>
#include <string_view>

namespace corvane {

class SQLiteDB;

class ChatMigrations final {
public:
  ChatMigrations() = delete;

  /// The schema version this code writes and reads.
  static constexpr std::int64_t schemaVersion = 2;

  /// Run on every connection before the migration, outside any transaction.
  static constexpr std::string_view connectionSettings = "PRAGMA journal_mode = WAL;\n"
                                                         "PRAGMA foreign_keys = ON;\n"
                                                         "PRAGMA secure_delete = ON;";

  /// Creates the three tables and the index of a new file and sets user_version 1.
  static const std::string_view version1Script;
  /// Rebuilds the message table so that its status may also be 'stopped', keeping every row, and
  /// sets user_version 2.
  static const std::string_view version2Script;

  /// Brings the file to version 2: version 0 runs both scripts, any other version below 2 (also a
  /// negative one) the second. A version above 2 fails with ChatStoreError(unsupportedVersion)
  /// and changes nothing. Call it inside one transaction, so a failing script leaves the file at
  /// its previous version.
  static void run(SQLiteDB &db);

  /// Throws ChatStoreError(unsupportedVersion) when the file's version is above 2. Reads only.
  static void refuseNewerVersion(SQLiteDB &db);
};

} // namespace corvane
