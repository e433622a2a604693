#include "Models/ChatRecords.h"
#include "Models/JSONCoding.h"
#include "Models/JSONValue.h"
#include "Models/OrchestrationRecords.h"
#include "Models/WireEnums.h"

#include <gtest/gtest.h>

#include <string>

using namespace corvane;

namespace {

template <typename E>
void expectRawValues(const std::vector<std::pair<E, std::string>> &table) {
  ASSERT_EQ(table.size(), enumCaseCount<E>());
  for (std::size_t i = 0; i < table.size(); ++i) {
    const auto &[value, raw] = table[i];
    EXPECT_EQ(static_cast<std::size_t>(value), i) << raw << " is declared out of order";
    EXPECT_EQ(rawValue(value), raw);
    EXPECT_EQ(fromRawValue<E>(raw), value);
    EXPECT_EQ(dumpJSON(encodeJSON(value)), "\"" + raw + "\"");
    EXPECT_EQ(decodeJSONText<E>("\"" + raw + "\""), value);
  }
}

DecodingError::Kind decodeFailureKind(auto decode) {
  try {
    decode();
  } catch (const DecodingError &error) {
    return error.kind();
  }
  ADD_FAILURE() << "decoding succeeded";
  return DecodingError::Kind::dataCorrupted;
}

} // namespace

TEST(WireEnums, RawStringsBothWays) {
  expectRawValues<ProviderID>({{ProviderID::rizeduzo, "rizeduzo"}, {ProviderID::kilo, "kilo"},
                               {ProviderID::pollinations, "pollinations"}, {ProviderID::openrouter, "openrouter"},
                               {ProviderID::groq, "groq"}, {ProviderID::gemini, "gemini"},
                               {ProviderID::openai, "openai"}, {ProviderID::anthropic, "anthropic"},
                               {ProviderID::xai, "xai"}, {ProviderID::nvidia, "nvidia"},
                               {ProviderID::cerebras, "cerebras"}, {ProviderID::deepseek, "deepseek"},
                               {ProviderID::moonshot, "moonshot"}, {ProviderID::minimax, "minimax"},
                               {ProviderID::nanogpt, "nanogpt"}, {ProviderID::hyperbolic, "hyperbolic"},
                               {ProviderID::venice, "venice"}, {ProviderID::custom, "custom"},
                               {ProviderID::appleFoundation, "apple_foundation"}, {ProviderID::mlx, "mlx"},
                               {ProviderID::ollama, "ollama"}, {ProviderID::lmstudio, "lmstudio"},
                               {ProviderID::webllm, "webllm"}});
  expectRawValues<Platform>({{Platform::web, "web"}, {Platform::ios, "ios"}, {Platform::macos, "macos"},
                             {Platform::server, "server"}});
  expectRawValues<PoolSource>({{PoolSource::freeCloud, "free_cloud"}, {PoolSource::byokFree, "byok_free"},
                               {PoolSource::byokPaid, "byok_paid"}, {PoolSource::referralCredit, "referral_credit"},
                               {PoolSource::onDevice, "on_device"}});
  expectRawValues<PrivacyTier>({{PrivacyTier::public_, "public"}, {PrivacyTier::provider, "provider"},
                                {PrivacyTier::zdr, "zdr"}, {PrivacyTier::onDevice, "on_device"}});
  expectRawValues<RouteMode>({{RouteMode::autoSave, "auto_save"}, {RouteMode::fast, "fast"},
                              {RouteMode::best, "best"}, {RouteMode::manual, "manual"},
                              {RouteMode::orchestrate, "orchestrate"}, {RouteMode::offline, "offline"}});
  expectRawValues<VaultMode>({{VaultMode::deviceOnly, "device_only"}, {VaultMode::cloudVault, "cloud_vault"}});
  expectRawValues<AttemptOutcome>({{AttemptOutcome::ok, "ok"}, {AttemptOutcome::skipped, "skipped"},
                                   {AttemptOutcome::errorRetryable, "error_retryable"},
                                   {AttemptOutcome::errorFatal, "error_fatal"},
                                   {AttemptOutcome::cancelled, "cancelled"},
                                   {AttemptOutcome::timeoutTTFB, "timeout_ttfb"}});
  expectRawValues<SkipReason>({{SkipReason::corsBlocked, "cors_blocked"},
                               {SkipReason::consentMissing, "consent_missing"},
                               {SkipReason::killSwitch, "kill_switch"}, {SkipReason::cooldown, "cooldown"},
                               {SkipReason::quotaExhausted, "quota_exhausted"},
                               {SkipReason::capBlocked, "cap_blocked"},
                               {SkipReason::privacyRequired, "privacy_required"},
                               {SkipReason::priceUnknown, "price_unknown"}, {SkipReason::noKey, "no_key"}});
  EXPECT_TRUE(isLocalProvider(ProviderID::appleFoundation));
  EXPECT_FALSE(isLocalProvider(ProviderID::custom));
}

TEST(WireEnums, NearMissesFailTheValueAndTheEnclosingRecord) {
  const std::vector<std::pair<std::string, DecodingError::Kind>> cases = {
      {"\"appleFoundation\"", DecodingError::Kind::dataCorrupted},
      {"\"Apple_Foundation\"", DecodingError::Kind::dataCorrupted},
      {"\" apple_foundation\"", DecodingError::Kind::dataCorrupted},
      {"\"apple_foundation \"", DecodingError::Kind::dataCorrupted},
      {"\"\"", DecodingError::Kind::dataCorrupted},
      {"null", DecodingError::Kind::valueNotFound},
      {"18", DecodingError::Kind::typeMismatch},
  };
  for (const auto &[text, kind] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(decodeFailureKind([&] { decodeJSONText<ProviderID>(text); }), kind);
  }
  // A bad role inside a list fails the whole list, naming where.
  try {
    decodeJSONText<std::vector<ChatMessage>>(R"([{"role":"user","content":"a"},{"role":"tool","content":"b"}])");
    FAIL() << "decoded";
  } catch (const DecodingError &error) {
    EXPECT_EQ(error.kind(), DecodingError::Kind::dataCorrupted);
    EXPECT_EQ(error.path(), "[1].role");
  }
}

namespace {

struct NullableHolder {
  RequiredNullable<std::int64_t> count;
  static NullableHolder fromJSON(const JSON &json) {
    return NullableHolder{ObjectReader(json).requiredNullable<std::int64_t>("count")};
  }
  JSON toJSON() const { return ObjectWriter().requiredNullable("count", count).take(); }
};

} // namespace

TEST(RequiredNullable, PresenceRules) {
  EXPECT_EQ(dumpJSON(NullableHolder{}.toJSON()), R"({"count":null})");
  EXPECT_EQ(dumpJSON(NullableHolder{RequiredNullable<std::int64_t>(5)}.toJSON()), R"({"count":5})");
  EXPECT_FALSE(decodeJSONText<NullableHolder>(R"({"count":null})").count.hasValue());
  EXPECT_EQ(*decodeJSONText<NullableHolder>(R"({"count":7})").count, 7);
  EXPECT_EQ(decodeFailureKind([] { decodeJSONText<NullableHolder>("{}"); }), DecodingError::Kind::keyNotFound);
  EXPECT_EQ(decodeFailureKind([] { decodeJSONText<NullableHolder>(R"({"count":"7"})"); }),
            DecodingError::Kind::typeMismatch);
  EXPECT_EQ(RequiredNullable<int>(), RequiredNullable<int>());
  EXPECT_NE(RequiredNullable<int>(), RequiredNullable<int>(0));
}

TEST(JSONCoding, IntegerRule) {
  const std::vector<std::pair<std::string, std::optional<std::int64_t>>> cases = {
      {"120", 120},
      {"1.0", 1},
      {"1e2", 100},
      {"-9223372036854775808", std::numeric_limits<std::int64_t>::min()},
      {"9223372036854775807", std::numeric_limits<std::int64_t>::max()},
      {"9223372036854775808", std::nullopt},
      {"1e19", std::nullopt},
      {"120.5", std::nullopt},
      {"\"120\"", std::nullopt},
      {"true", std::nullopt},
  };
  for (const auto &[text, expected] : cases) {
    SCOPED_TRACE(text);
    if (expected) {
      EXPECT_EQ(decodeJSONText<std::int64_t>(text), *expected);
    } else {
      EXPECT_THROW(decodeJSONText<std::int64_t>(text), DecodingError);
    }
  }
  EXPECT_THROW(decodeJSONText<std::int32_t>("3000000000"), DecodingError);
}

TEST(JSONCoding, NestingLimitIsADecodeErrorNotACrash) {
  auto nested = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  EXPECT_NO_THROW(parseJSON(nested(512)));
  EXPECT_EQ(decodeFailureKind([&] { parseJSON(nested(513)); }), DecodingError::Kind::dataCorrupted);
  EXPECT_EQ(decodeFailureKind([&] { parseJSON(std::string(100000, '{')); }), DecodingError::Kind::dataCorrupted);
  // Brackets inside strings do not count.
  EXPECT_NO_THROW(parseJSON("[\"" + std::string(1000, '[') + "\"]"));
  EXPECT_EQ(decodeFailureKind([] { parseJSON("{\"a\":1} x"); }), DecodingError::Kind::dataCorrupted);
}

TEST(JSONCoding, NestingDepthSkipsStringsWhateverTheirEscapes) {
  const struct {
    std::string_view text;
    int depth;
  } cases[] = {
      {"", 0},
      {"[[1],{}]", 2},
      {R"(["[[[", "{{"])", 1},
      {R"(["a\"[[", 1])", 1},        // an escaped quote does not end the string
      {R"(["a\\", [[1]]])", 3},      // an escaped backslash before the quote does
      {R"(["a\\\"[", [1]])", 2},     // three backslashes: the quote is escaped again
      {R"(["\\\\", {"k": [2]}])", 3}, // four: the string ends
      {R"(["/\/\\/", [ ]])", 2},
      {R"([{"open": "[[[[)", 2},      // an unterminated string hides the rest
      {"]]}[", 1},
  };
  for (const auto &[text, depth] : cases) EXPECT_EQ(jsonNestingDepth(text), depth) << text;
}

TEST(JSONValue, ReadsEachKindAndWritesItBack) {
  const auto value = decodeJSONText<JSONValue>(R"([true, 2, 2.5, "x", null, {}, 1.0, 1e19, 1e300])");
  const JSONValue expected(JSONValue::Array{true, std::int64_t{2}, 2.5, "x", JSONValue::null(),
                                            JSONValue::Object{}, std::int64_t{1}, 1e19, 1e300});
  EXPECT_EQ(value, expected);
  EXPECT_EQ(decodeJSONText<JSONValue>(dumpJSON(value.toJSON())), value);
  EXPECT_NE(JSONValue(std::int64_t{1}), JSONValue(1.0));
  EXPECT_EQ(decodeJSONText<JSONValue>(R"({"a":1,"b":[1,2]})"), decodeJSONText<JSONValue>(R"({"b":[1,2],"a":1})"));
  EXPECT_NE(decodeJSONText<JSONValue>("[1,2]"), decodeJSONText<JSONValue>("[2,1]"));
}

TEST(ChatRecords, MessagesAndSchemaFormats) {
  for (const char *text : {R"({"role":"tool","content":"x"})", R"({"role":"System","content":"x"})",
                           R"({"role":"user"})", R"({"role":"user","content":5})"}) {
    SCOPED_TRACE(text);
    EXPECT_THROW(decodeJSONText<ChatMessage>(text), DecodingError);
  }
  const auto message = decodeJSONText<ChatMessage>(R"({"content":"hi","role":"assistant","extra":1})");
  EXPECT_EQ(message, (ChatMessage{ChatMessage::Role::assistant, "hi"}));
  EXPECT_EQ(dumpJSON(message.toJSON()), R"({"role":"assistant","content":"hi"})");

  const auto format = decodeJSONText<JSONSchemaFormat>(R"({"name":"plan","schema":{"type":"object"},"strict":true})");
  EXPECT_EQ(dumpJSON(format.toJSON()), R"({"name":"plan","schema":{"type":"object"},"strict":true})");
  EXPECT_THROW(decodeJSONText<JSONSchemaFormat>(R"({"name":"plan","strict":true})"), DecodingError);

  ChatRequest request{{message}, RouteMode::autoSave, std::nullopt, std::nullopt, false, std::nullopt, {}};
  EXPECT_FALSE(request.manualModel || request.maxTokens || request.jsonSchema);
}

namespace {

const char *kPlan = R"({"goal":"Write","extra":true,"subtasks":[
  {"id":"t1","title":"Outline","spec":"Outline it","acceptance":["has sections"],"est_output_tokens":120,
   "requires_private":false,"depends_on":[]},
  {"id":"t2","title":"Draft","spec":"Draft it","acceptance":[],"est_output_tokens":3.0,
   "requires_private":true,"depends_on":["t1"]}],
  "synthesis_instructions":"Combine"})";

} // namespace

TEST(OrchestrationRecords, PlanReadingIsStrictAndRoundTrips) {
  const auto plan = decodeJSONText<OrchestratePlan>(kPlan);
  ASSERT_EQ(plan.subtasks.size(), 2u);
  EXPECT_EQ(plan.subtasks[1].estOutputTokens, 3);
  EXPECT_EQ(plan.subtasks[1].dependsOn, std::vector<std::string>{"t1"});
  const std::string rewritten = dumpJSON(plan.toJSON());
  EXPECT_EQ(rewritten.find("extra"), std::string::npos);
  EXPECT_EQ(rewritten.rfind(R"({"goal":"Write","subtasks":[{"id":"t1","title":"Outline")", 0), 0u);
  EXPECT_EQ(decodeJSONText<OrchestratePlan>(rewritten), plan);

  auto reordered = plan;
  std::swap(reordered.subtasks[0], reordered.subtasks[1]);
  EXPECT_NE(reordered, plan);

  auto mutate = [](const std::string &from, const std::string &to) {
    std::string text = kPlan;
    text.replace(text.find(from), from.size(), to);
    return text;
  };
  for (const auto &text : {mutate(R"(,"depends_on":[]})", "}"), mutate("120,", "120.5,"),
                           mutate(R"("requires_private":false)", R"("requires_private":null)"),
                           mutate(R"("id":"t1")", R"("id":1)")}) {
    EXPECT_THROW(decodeJSONText<OrchestratePlan>(text), DecodingError) << text;
  }

  const OrchestrateResult result{plan, {{"t1", "rcpt_1", "outline", {true, false}}}, "final", {{"t1", 1}}, "rcpt_p"};
  EXPECT_EQ(decodeJSONText<OrchestrateResult>(dumpJSON(result.toJSON())), result);
}
