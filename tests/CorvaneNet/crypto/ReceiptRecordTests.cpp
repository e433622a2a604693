/*
 * Checks how ReceiptV2 and FailoverTraceEntry map to and from JSON, and how a receipt's cost
 * source kind is chosen. Tests start from test::fullReceipt or test::sparseReceipt and encode with
 * toJSON. They then edit the JSON and decode it with fromJSON, comparing key order, null handling
 * and the DecodingError kind thrown. Key order can be checked because the JSON object keeps
 * members in insertion order, which keysOf reads back.
 */
#include "Models/Receipt.h"
#include "SampleReceipts.h"

#include <gtest/gtest.h>

#include <map>
#include <vector>

using namespace corvane;

namespace {

// Collects member names in the object's iteration order, so tests can compare the order in which
// toJSON wrote them.
std::vector<std::string> keysOf(const JSON &json) {
  std::vector<std::string> keys;
  for (auto it = json.begin(); it != json.end(); ++it) keys.push_back(it.key());
  return keys;
}

// How a missing or null top-level key is treated. Required refuses both, nullable needs the key
// but accepts null, and optional accepts either and is left out when written.
enum class Presence { required, nullable, optional };

// Returns the kind of DecodingError thrown for json. If decoding succeeds, the test is failed and
// dataCorrupted is returned only so that the caller has something to compare.
DecodingError::Kind decodeFailure(const JSON &json) {
  try {
    (void)ReceiptV2::fromJSON(json);
  } catch (const DecodingError &error) {
    return error.kind();
  }
  ADD_FAILURE() << "decoded: " << json.dump();
  return DecodingError::Kind::dataCorrupted;
}

} // namespace

TEST(ReceiptRecord, WritesEveryMemberInTableOrderAndReadsBackEqual) {
  const ReceiptV2 receipt = test::fullReceipt();
  const JSON json = receipt.toJSON();
  EXPECT_EQ(keysOf(json),
            (std::vector<std::string>{"receipt_version", "id", "kind", "parent_id", "children", "status", "platform",
                                      "route_mode", "created_at", "completed_at", "model_used", "model_requested",
                                      "provider", "pool_source", "privacy_tier", "key_ref", "usage",
                                      "provider_cost_usd", "cost_basis", "saved_vs_flagship_usd", "flagship_reference",
                                      "latency_ms", "ttfb_ms", "failover_trace", "signer", "prev_hash", "sig"}));
  // Enum members are written as snake_case raw strings.
  EXPECT_EQ(json["kind"], "orchestrated_child");
  EXPECT_EQ(json["pool_source"], "byok_free");
  EXPECT_EQ(json["cost_basis"], "list_price");
  EXPECT_EQ(json["usage"], JSON::parse(R"({"input_tokens":1000,"output_tokens":500,"source":"reported"})"));
  EXPECT_EQ(json["failover_trace"][1]["retry_after_s"].get<double>(), 2.5);
  EXPECT_EQ(ReceiptV2::fromJSON(json), receipt);
  // The second round trip goes through text, so the encoding must survive dump and parse
  // unchanged, including the double 2.5 in the second trace entry.
  EXPECT_EQ(ReceiptV2::fromJSON(parseJSON(dumpJSON(json))), receipt);
}

TEST(ReceiptRecord, AbsentMembersAreLeftOutOrWrittenAsNullByTheirRule) {
  ReceiptV2 receipt = test::sparseReceipt();
  JSON json = receipt.toJSON();
  // Absent key_ref, parent_id and children are omitted entirely, while absent nullable members are
  // written as explicit nulls. An unknown usage still writes both token counts as null.
  for (const char *key : {"key_ref", "parent_id", "children"}) EXPECT_FALSE(json.contains(key)) << key;
  for (const char *key : {"model_used", "provider", "pool_source", "provider_cost_usd", "saved_vs_flagship_usd", "ttfb_ms"}) {
    ASSERT_TRUE(json.contains(key)) << key;
    EXPECT_TRUE(json[key].is_null()) << key;
  }
  EXPECT_EQ(json["usage"], JSON::parse(R"({"input_tokens":null,"output_tokens":null,"source":"unknown"})"));
  EXPECT_EQ(json["failover_trace"], JSON::array());
  EXPECT_EQ(ReceiptV2::fromJSON(json), receipt);

  // A key reference without its last four characters still writes key_last4, as null, and decodes
  // back to an equal receipt.
  receipt.keyRef = ReceiptV2::KeyReference{VaultMode::cloudVault, {}};
  json = receipt.toJSON();
  EXPECT_EQ(json["key_ref"], JSON::parse(R"({"vault_mode":"cloud_vault","key_last4":null})"));
  EXPECT_EQ(ReceiptV2::fromJSON(json), receipt);
}

TEST(ReceiptRecord, EachTopLevelKeyFollowsItsPresenceRuleWhenMissingOrNull) {
  const std::map<std::string, Presence> rules = {
      {"receipt_version", Presence::required}, {"id", Presence::required},
      {"kind", Presence::required},            {"parent_id", Presence::optional},
      {"children", Presence::optional},        {"status", Presence::required},
      {"platform", Presence::required},        {"route_mode", Presence::required},
      {"created_at", Presence::required},      {"completed_at", Presence::required},
      {"model_used", Presence::nullable},      {"model_requested", Presence::required},
      {"provider", Presence::nullable},        {"pool_source", Presence::nullable},
      {"privacy_tier", Presence::required},    {"key_ref", Presence::optional},
      {"usage", Presence::required},           {"provider_cost_usd", Presence::nullable},
      {"cost_basis", Presence::required},      {"saved_vs_flagship_usd", Presence::nullable},
      {"flagship_reference", Presence::required}, {"latency_ms", Presence::required},
      {"ttfb_ms", Presence::nullable},         {"failover_trace", Presence::required},
      {"signer", Presence::required},          {"prev_hash", Presence::required},
      {"sig", Presence::required}};
  const JSON full = test::fullReceipt().toJSON();
  // The table must name every member the full receipt writes, so a new member cannot be added
  // without a presence rule here.
  ASSERT_EQ(rules.size(), full.size());
  for (const auto &[key, rule] : rules) {
    SCOPED_TRACE(key);
    JSON missing = full;
    missing.erase(key);
    JSON null = full;
    null[key] = nullptr;
    switch (rule) {
    case Presence::required:
      EXPECT_EQ(decodeFailure(missing), DecodingError::Kind::keyNotFound);
      EXPECT_EQ(decodeFailure(null), DecodingError::Kind::valueNotFound);
      break;
    case Presence::nullable: {
      EXPECT_EQ(decodeFailure(missing), DecodingError::Kind::keyNotFound);
      // A nullable key set to null must decode and then be written back as an explicit null, not
      // left out.
      const JSON rewritten = ReceiptV2::fromJSON(null).toJSON();
      EXPECT_TRUE(rewritten.contains(key) && rewritten[key].is_null());
      break;
    }
    case Presence::optional:
      // Both a removed and a null optional key decode, and neither is written back.
      for (const JSON &json : {missing, null}) EXPECT_FALSE(ReceiptV2::fromJSON(json).toJSON().contains(key));
      break;
    }
  }
}

TEST(ReceiptRecord, DecodingChecksTypesAndRawStringsOnly) {
  const JSON full = test::fullReceipt().toJSON();
  struct Case {
    const char *name;
    JSON::json_pointer pointer;
    JSON value;
    DecodingError::Kind kind;
  };
  // Each case overwrites one value, possibly nested, in a copy of the full receipt. Unknown raw
  // strings, including wrongly cased ones, and fractional numbers give dataCorrupted. A wrong JSON
  // type gives typeMismatch, and a missing nested key gives keyNotFound.
  const std::vector<Case> failures = {
      {"unknown provider", JSON::json_pointer("/provider"), "Groq", DecodingError::Kind::dataCorrupted},
      {"unknown kind", JSON::json_pointer("/kind"), "orchestratedChild", DecodingError::Kind::dataCorrupted},
      {"latency with fraction", JSON::json_pointer("/latency_ms"), 12.5, DecodingError::Kind::dataCorrupted},
      {"latency as text", JSON::json_pointer("/latency_ms"), "12", DecodingError::Kind::typeMismatch},
      {"nested usage source", JSON::json_pointer("/usage/source"), "Reported", DecodingError::Kind::dataCorrupted},
      {"nested usage count missing", JSON::json_pointer("/usage"), JSON::parse(R"({"input_tokens":1,"source":"reported"})"),
       DecodingError::Kind::keyNotFound},
      {"key_last4 missing", JSON::json_pointer("/key_ref"), JSON::parse(R"({"vault_mode":"device_only"})"),
       DecodingError::Kind::keyNotFound},
      {"signer kind", JSON::json_pointer("/signer/kind"), "client", DecodingError::Kind::dataCorrupted},
      {"trace outcome", JSON::json_pointer("/failover_trace/0/outcome"), "timeout", DecodingError::Kind::dataCorrupted},
      {"trace started_at missing", JSON::json_pointer("/failover_trace/2"),
       JSON::parse(R"({"seq":0,"provider":"groq","model":"m","pool_source":"byok_free","outcome":"ok"})"),
       DecodingError::Kind::keyNotFound},
      {"children not strings", JSON::json_pointer("/children"), JSON::parse("[1]"), DecodingError::Kind::typeMismatch},
  };
  for (const auto &c : failures) {
    SCOPED_TRACE(c.name);
    JSON json = full;
    // Assigning through the JSON pointer replaces the value at that path, for example one member
    // inside a single trace entry.
    json[c.pointer] = c.value;
    EXPECT_EQ(decodeFailure(json), c.kind);
  }

  // The version, signature form and chain are not checked while decoding; integral doubles read
  // as integers; members outside the table are ignored.
  JSON lenient = full;
  lenient["receipt_version"] = "cv.v9";
  lenient["sig"] = "not base64url!";
  // 1.25e3 is a double with no fraction, so it reads as the integer 1250, unlike the 12.5 refused
  // above.
  lenient["latency_ms"] = 1.25e3;
  lenient["extra"] = true;
  const ReceiptV2 decoded = ReceiptV2::fromJSON(lenient);
  EXPECT_EQ(decoded.receiptVersion, "cv.v9");
  EXPECT_EQ(decoded.latencyMS, 1250);
  EXPECT_FALSE(decoded.toJSON().contains("extra"));
}

TEST(ReceiptRecord, TraceEntryWritesOnlyItsPresentOptionalMembers) {
  // The five empty braces leave every optional member absent, so only the six required keys are
  // written.
  FailoverTraceEntry entry{0, ProviderID::kilo, "kilo-auto/free", PoolSource::freeCloud, AttemptOutcome::ok,
                           {}, {}, {}, {}, {}, "2025-06-01T12:00:00.000Z"};
  EXPECT_EQ(keysOf(entry.toJSON()),
            (std::vector<std::string>{"seq", "provider", "model", "pool_source", "outcome", "started_at"}));
  entry.skipReason = SkipReason::noKey;
  entry.httpStatus = 503;
  entry.errorCode = "upstream_5xx";
  entry.retryAfterS = 0.25;
  entry.latencyMS = 7;
  const JSON json = entry.toJSON();
  // The optional members take their places before started_at, which stays last whichever of them
  // are present.
  EXPECT_EQ(keysOf(json), (std::vector<std::string>{"seq", "provider", "model", "pool_source", "outcome", "skip_reason",
                                                    "http_status", "error_code", "retry_after_s", "latency_ms",
                                                    "started_at"}));
  EXPECT_EQ(FailoverTraceEntry::fromJSON(json), entry);
  JSON nulls = json;
  // Nulls read back as absent, so rewriting gives only the six required keys again.
  for (const char *key : {"skip_reason", "http_status", "error_code", "retry_after_s", "latency_ms"}) nulls[key] = nullptr;
  EXPECT_EQ(keysOf(FailoverTraceEntry::fromJSON(nulls).toJSON()).size(), 6u);
}

// The cases fix the rule order. A case-sensitive plan_ id prefix on macOS gives plan. Next the
// pool source decides: free cloud, on-device as local, and referral credit or a paid key as byok.
// Then a local provider, then an offline route. Finally the free model name, compared ignoring
// case against the used model or else the requested one, gives freeCloud, and everything else is
// byok.
TEST(ReceiptRecord, SourceKindFollowsTheFirstMatchingRule) {
  struct Case {
    const char *name;
    Platform platform;
    const char *id;
    std::optional<PoolSource> pool;
    std::optional<ProviderID> provider;
    RouteMode mode;
    std::optional<std::string> modelUsed;
    const char *modelRequested;
    ReceiptSourceKind expected;
  };
  const std::vector<Case> cases = {
      {"plan reply on macos", Platform::macos, "plan_0123", PoolSource::byokFree, ProviderID::groq, RouteMode::fast, {}, "auto",
       ReceiptSourceKind::plan},
      {"plan id on web", Platform::web, "plan_0123", PoolSource::byokFree, ProviderID::groq, RouteMode::fast, {}, "auto",
       ReceiptSourceKind::byok},
      {"capitalised plan prefix", Platform::macos, "PLAN_0123", {}, {}, RouteMode::fast, {}, "auto", ReceiptSourceKind::byok},
      {"free cloud pool", Platform::macos, "rcpt_1", PoolSource::freeCloud, ProviderID::ollama, RouteMode::offline, {}, "auto",
       ReceiptSourceKind::freeCloud},
      {"referral credit", Platform::macos, "rcpt_1", PoolSource::referralCredit, {}, RouteMode::fast, {}, "auto",
       ReceiptSourceKind::byok},
      {"paid key", Platform::macos, "rcpt_1", PoolSource::byokPaid, {}, RouteMode::fast, {}, "corvane-free",
       ReceiptSourceKind::byok},
      {"on-device pool", Platform::macos, "rcpt_1", PoolSource::onDevice, {}, RouteMode::fast, {}, "auto",
       ReceiptSourceKind::local},
      {"local provider without pool", Platform::macos, "rcpt_1", {}, ProviderID::ollama, RouteMode::fast, {}, "auto",
       ReceiptSourceKind::local},
      {"first local provider", Platform::macos, "rcpt_1", {}, ProviderID::appleFoundation, RouteMode::fast, {}, "auto",
       ReceiptSourceKind::local},
      {"last cloud provider", Platform::macos, "rcpt_1", {}, ProviderID::custom, RouteMode::fast, {}, "auto",
       ReceiptSourceKind::byok},
      {"offline route", Platform::macos, "rcpt_1", {}, {}, RouteMode::offline, {}, "auto", ReceiptSourceKind::local},
      {"free model in capitals", Platform::macos, "rcpt_1", {}, {}, RouteMode::fast, std::string("CORVANE-FREE"), "auto",
       ReceiptSourceKind::freeCloud},
      {"requested free model", Platform::macos, "rcpt_1", {}, {}, RouteMode::fast, {}, "Corvane-Free",
       ReceiptSourceKind::freeCloud},
      {"used model wins over requested", Platform::macos, "rcpt_1", {}, {}, RouteMode::fast, std::string("gpt"),
       "corvane-free", ReceiptSourceKind::byok},
      {"nothing known", Platform::macos, "rcpt_1", {}, {}, RouteMode::fast, {}, "auto", ReceiptSourceKind::byok},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    // Starts from a sparse receipt with the case's id, so only the fields set below can influence
    // the result.
    ReceiptV2 receipt = test::sparseReceipt(c.id);
    receipt.platform = c.platform;
    receipt.poolSource = c.pool;
    receipt.provider = c.provider;
    receipt.routeMode = c.mode;
    receipt.modelUsed = c.modelUsed;
    receipt.modelRequested = c.modelRequested;
    EXPECT_EQ(sourceKindFrom(receipt), c.expected);
    // The free function and the member function must agree on every case.
    EXPECT_EQ(receipt.sourceKind(), c.expected);
  }
}

// Source kind raw values are camelCase, unlike the snake_case used for receipt enums, and the
// badge title and badge text share one string per kind.
TEST(ReceiptRecord, SourceKindRawStringsAndTexts) {
  EXPECT_EQ(fromRawValue<ReceiptSourceKind>("freeCloud"), ReceiptSourceKind::freeCloud);
  EXPECT_EQ(fromRawValue<ReceiptSourceKind>("free_cloud"), std::nullopt);
  EXPECT_EQ(encodeJSON(ReceiptSourceKind::freeCloud), JSON("freeCloud"));
  const std::vector<std::pair<std::string, std::string>> texts = {
      {"plan", "$0.00 Plan"}, {"byok", "BYOK"}, {"freeCloud", "Free Cloud"}, {"local", "Local"}};
  // allReceiptSourceKinds must list the kinds in the same order as this table.
  ASSERT_EQ(allReceiptSourceKinds.size(), texts.size());
  for (std::size_t i = 0; i < texts.size(); ++i) {
    const ReceiptSourceKind kind = allReceiptSourceKinds[i];
    EXPECT_EQ(rawValue(kind), texts[i].first);
    EXPECT_EQ(badgeTitle(kind), texts[i].second);
    EXPECT_EQ(badgeText(kind), texts[i].second);
    EXPECT_EQ(accessibilityLabel(kind), "Cost source: " + texts[i].second);
  }
}
