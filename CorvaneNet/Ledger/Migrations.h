#pragma once

// The receipt ledger's schema (version 1) and the migration step that creates it in a new file
// and refuses a file written by a newer schema.

#include <cstdint>
#include <string_view>

namespace corvane {

class SQLiteDB;

class Migrations final {
public:
  Migrations() = delete;

  /// The only schema version this code writes and reads.
  static constexpr std::int64_t schemaVersion = 1;

  /// Set on every connection, outside any transaction, before the migration.
  static constexpr std::string_view connectionPragmas = "PRAGMA journal_mode = WAL; PRAGMA foreign_keys = ON;";

  /// The whole schema, ending with "PRAGMA user_version = 1;".
  static const std::string_view schemaScript;

  /// Inside one BEGIN IMMEDIATE transaction: a version above 1 fails with
  /// LedgerError(unsupportedVersion) and leaves the file as it was; version 0 gets the schema
  /// (a failure rolls every statement back); any other version is left alone.
  static void run(SQLiteDB &db);

  /// Throws LedgerError(unsupportedVersion) when the file's version is above 1. Reads only.
  static void refuseNewerVersion(SQLiteDB &db);
};

} // namespace corvane
