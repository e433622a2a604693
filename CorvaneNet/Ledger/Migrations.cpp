#include "Ledger/Migrations.h"

#include "Ledger/LedgerError.h"
#include "SQLite/SQLiteDB.h"

namespace corvane {

const std::string_view Migrations::schemaScript = R"sql(
CREATE TABLE receipts_v2 (
  id TEXT PRIMARY KEY,
  signer_kind TEXT NOT NULL CHECK (signer_kind IN ('device','server')),
  signer_kid TEXT NOT NULL,
  kind TEXT NOT NULL CHECK (kind IN ('single','orchestrated','orchestrated_child')),
  parent_id TEXT,
  status TEXT NOT NULL,
  platform TEXT NOT NULL,
  route_mode TEXT NOT NULL,
  model_used TEXT,
  provider TEXT,
  pool_source TEXT,
  privacy_tier TEXT NOT NULL,
  input_tokens INTEGER,
  output_tokens INTEGER,
  provider_cost_micros INTEGER,
  saved_vs_flagship_micros INTEGER,
  latency_ms INTEGER NOT NULL,
  created_at TEXT NOT NULL,
  prev_hash TEXT NOT NULL,
  self_hash TEXT NOT NULL,
  receipt_json TEXT NOT NULL
);
CREATE INDEX receipts_v2_created ON receipts_v2 (created_at DESC);
CREATE INDEX receipts_v2_pool_created ON receipts_v2 (pool_source, created_at DESC);
CREATE UNIQUE INDEX receipts_v2_chain ON receipts_v2 (signer_kid, prev_hash);
CREATE TRIGGER receipts_v2_no_update BEFORE UPDATE ON receipts_v2
BEGIN
  SELECT RAISE(ABORT, 'receipts_v2 is append-only');
END;
CREATE TRIGGER receipts_v2_no_delete BEFORE DELETE ON receipts_v2
BEGIN
  SELECT RAISE(ABORT, 'receipts_v2 is append-only');
END;
CREATE TABLE spend_caps_v2 (
  singleton INTEGER PRIMARY KEY CHECK(singleton = 1),
  monthly_micros INTEGER NOT NULL DEFAULT 0 CHECK(monthly_micros BETWEEN 0 AND 1000000000000),
  hard_stop INTEGER NOT NULL DEFAULT 1 CHECK (hard_stop = 1),
  updated_at TEXT NOT NULL
);
INSERT INTO spend_caps_v2 (singleton, monthly_micros, hard_stop, updated_at)
  VALUES (1, 0, 1, strftime('%Y-%m-%dT%H:%M:%fZ', 'now'));
CREATE TABLE spend_reservations (
  id TEXT PRIMARY KEY,
  period TEXT NOT NULL,
  worst_micros INTEGER NOT NULL CHECK (worst_micros >= 0),
  actual_micros INTEGER,
  state TEXT NOT NULL CHECK (state IN ('held','settled','released')),
  created_at TEXT NOT NULL,
  settled_at TEXT
);
CREATE INDEX spend_reservations_period ON spend_reservations (period, state);
CREATE TABLE quota_counters (
  pool TEXT NOT NULL,
  provider_model TEXT NOT NULL DEFAULT '',
  remaining INTEGER,
  limit_value INTEGER,
  approx INTEGER NOT NULL CHECK (approx IN (0, 1)),
  resets_at TEXT,
  cooldown_until TEXT,
  updated_at TEXT NOT NULL,
  PRIMARY KEY (pool, provider_model)
);
CREATE TABLE consents (
  singleton INTEGER PRIMARY KEY CHECK(singleton = 1),
  consent_json TEXT NOT NULL
);
PRAGMA user_version = 1;
)sql";

const std::string_view Migrations::version2Script = R"sql(
ALTER TABLE spend_caps_v2 ADD COLUMN set_at TEXT;
UPDATE spend_caps_v2 SET set_at = updated_at WHERE monthly_micros <> 0;
PRAGMA user_version = 2;
)sql";

void Migrations::refuseNewerVersion(SQLiteDB &db) {
  if (db.integer("PRAGMA user_version") > schemaVersion) {
    throw LedgerError(LedgerError::Kind::unsupportedVersion);
  }
}

void Migrations::run(SQLiteDB &db) {
  db.transaction([&] {
    const std::int64_t version = db.integer("PRAGMA user_version");
    if (version > schemaVersion) throw LedgerError(LedgerError::Kind::unsupportedVersion);
    if (version == 0) db.executeScript(schemaScript);
    if (version <= 1) db.executeScript(version2Script);
  });
}

} // namespace corvane
