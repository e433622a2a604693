#include "Chats/ChatMigrations.h"

#include "Chats/ChatStoreError.h"
#include "SQLite/SQLiteDB.h"

namespace corvane {

const std::string_view ChatMigrations::version1Script = R"sql(
CREATE TABLE conversation (
  id TEXT PRIMARY KEY,
  scope_id TEXT NOT NULL,
  bot_id TEXT NOT NULL,
  title TEXT NOT NULL,
  created_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL
);
CREATE INDEX conversation_scope_updated ON conversation (scope_id, updated_at DESC);
CREATE TABLE message (
  id TEXT PRIMARY KEY,
  conversation_id TEXT NOT NULL REFERENCES conversation(id) ON DELETE CASCADE,
  ordinal INTEGER NOT NULL,
  role TEXT NOT NULL CHECK (role IN ('user','assistant')),
  body TEXT NOT NULL,
  status TEXT NOT NULL CHECK (status IN ('complete','pending','failed')),
  receipt_id TEXT,
  UNIQUE (conversation_id, ordinal)
);
CREATE TABLE legacy_migration (
  source TEXT PRIMARY KEY,
  completed_at INTEGER NOT NULL,
  conversations INTEGER NOT NULL,
  messages INTEGER NOT NULL
);
PRAGMA user_version = 1;
)sql";

const std::string_view ChatMigrations::version2Script = R"sql(
CREATE TABLE message_v2 (
  id TEXT PRIMARY KEY,
  conversation_id TEXT NOT NULL REFERENCES conversation(id) ON DELETE CASCADE,
  ordinal INTEGER NOT NULL,
  role TEXT NOT NULL CHECK (role IN ('user','assistant')),
  body TEXT NOT NULL,
  status TEXT NOT NULL CHECK (status IN ('complete','pending','failed','stopped')),
  receipt_id TEXT,
  UNIQUE (conversation_id, ordinal)
);
INSERT INTO message_v2 (id, conversation_id, ordinal, role, body, status, receipt_id)
  SELECT id, conversation_id, ordinal, role, body, status, receipt_id FROM message;
DROP TABLE message;
ALTER TABLE message_v2 RENAME TO message;
PRAGMA user_version = 2;
)sql";

void ChatMigrations::refuseNewerVersion(SQLiteDB &db) {
  if (db.integer("PRAGMA user_version") > schemaVersion) {
    throw ChatStoreError(ChatStoreError::Kind::unsupportedVersion);
  }
}

void ChatMigrations::run(SQLiteDB &db) {
  const std::int64_t version = db.integer("PRAGMA user_version");
  if (version > schemaVersion) throw ChatStoreError(ChatStoreError::Kind::unsupportedVersion);
  if (version == schemaVersion) return;
  if (version == 0) db.executeScript(version1Script);
  db.executeScript(version2Script);
}

} // namespace corvane
