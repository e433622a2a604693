#pragma once

// The receipt ledger's schema and the migration steps: a new file gets the first schema and then
// every later step; an older file gets the steps it lacks, so it stays readable; a file written by
// a newer schema is refused.

#include <cstdint>
#include <string_view>

namespace corvane {

class SQLiteDB;

class Migrations final {
public:
  Migrations() = delete;

  /// The schema version this code writes; it reads every version up to this one.
  static constexpr std::int64_t schemaVersion = 2;

  /// Set on every connection, outside any transaction, before the migration.
  static constexpr std::string_view connectionPragmas = "PRAGMA journal_mode = WAL; PRAGMA foreign_keys = ON;";

  /// The first schema, ending with "PRAGMA user_version = 1;".
  static const std::string_view schemaScript;
  /// Version 1 to 2: the cap row records when a cap was last set by the user (NULL: never), so a
  /// cap of 0 that was chosen is told from one that was never set. A non-zero cap of an older
  /// file was certainly set; its time is the row's updated_at.
  static const std::string_view version2Script;

  /// Inside one BEGIN IMMEDIATE transaction: a version above `schemaVersion` fails with
  /// LedgerError(unsupportedVersion) and leaves the file as it was; version 0 gets the first
  /// schema, then every version gets the steps it lacks (a failure rolls every statement back).
  static void run(SQLiteDB &db);

  /// Throws LedgerError(unsupportedVersion) when the file's version is above `schemaVersion`. Reads only.
  static void refuseNewerVersion(SQLiteDB &db);
};

} // namespace corvane
