/*
 * Tests BotKind and BotProfile. For every kind it checks the label, the identifier and a JSON
 * round trip. Profile names are trimmed and limited to 40 characters, counted per visible
 * character and not per byte. Kind rules (loopback-only plain-http Ollama endpoints, non-blank
 * models and keychain refs) are checked only after the name. Failed edits leave a profile
 * unchanged, archiving keeps the first time, and JSON decoding needs exactly one known kind key
 * and validates decoded profiles.
 */
#include "../AgentTestSupport.h"
#include "BotProfile.h"
#include "UUIDText.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>

using namespace corvane;

namespace {

// The same id appears in the decoding test, where its lower-case and upper-case text forms must
// both map to it.
const QUuid kID = QUuid::fromString(QStringLiteral("E621E1F8-C36C-495A-93FC-0C247A3E6E5F"));

QUrl url(const char *text) { return QUrl(QString::fromUtf8(text)); }

// Builds long names; e.g. n = 41 with "x" gives the first name over the limit.
std::string repeat(const std::string &unit, int n) {
  std::string text;
  for (int i = 0; i < n; ++i) text += unit;
  return text;
}

// Returns the BotProfileError thrown, or nothing if the call returns; errors of any other type are
// not caught and fail the test.
std::optional<BotProfileError> failure(std::function<void()> make) { return test::errorOf<BotProfileError>(std::move(make)); }

} // namespace

TEST(BotKind, LabelsAndIdentifiersOfEveryKind) {
  struct Case {
    BotKind kind;
    const char *label;
    const char *identifier;
  };
  // Besides the label and identifier, every kind must claim both canCoordinate and canWork and
  // decode back equal from its own JSON.
  const Case cases[] = {
      {BotKind::claudeCLI(), "Claude Code CLI", "claude_cli"},
      {BotKind::codexCLI(), "Codex CLI", "codex_cli"},
      {BotKind::ollama("qwen3:8b", url("http://127.0.0.1:11434")), "Ollama (loopback) \xC2\xB7 qwen3:8b", "ollama"},
      {BotKind::appleFoundationModels(), "Apple Foundation Models", "apple_foundation_models"},
      {BotKind::mlx("mlx-community/Qwen3"), "MLX \xC2\xB7 mlx-community/Qwen3", "mlx"},
      {BotKind::byokCloud(ProviderID::openrouter, "acct_1"), "BYOK \xC2\xB7 openrouter", "byok_cloud"},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(c.kind.providerLabel(), c.label);
    EXPECT_EQ(c.kind.kindIdentifier(), c.identifier);
    EXPECT_TRUE(c.kind.canCoordinate() && c.kind.canWork());
    EXPECT_EQ(BotKind::fromJSON(c.kind.toJSON()), c.kind) << c.identifier;
  }
}

TEST(BotProfile, NamesAreTrimmedAndCountedInCharacters) {
  const std::string family = "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7"; // one cluster
  struct Case {
    std::string name;
    std::optional<std::string> stored;
    std::optional<BotProfileError> error;
  };
  // Traced cases: "  Ada Bot\n" is stored as "Ada Bot" while an inner double space survives, and
  // whitespace-only or empty names give emptyName. 40 x's pass and 41 give nameTooLong(40). 40
  // family clusters pass though far longer in bytes, and a leading escaped sequence plus 39 x's
  // still fits.
  const Case cases[] = {
      {"  Ada Bot\n", "Ada Bot", std::nullopt},
      {"a  b", "a  b", std::nullopt},
      {" \n\t\u3000", std::nullopt, BotProfileError::emptyName()},
      {"", std::nullopt, BotProfileError::emptyName()},
      {repeat("x", 40), repeat("x", 40), std::nullopt},
      {repeat("x", 41), std::nullopt, BotProfileError::nameTooLong(40)},
      {repeat(family, 40), repeat(family, 40), std::nullopt},
      {repeat(family, 41), std::nullopt, BotProfileError::nameTooLong(40)},
      {"e\xCC\x81" + repeat("x", 39), "e\xCC\x81" + repeat("x", 39), std::nullopt},
  };
  for (const auto &c : cases) {
    std::optional<BotProfile> made;
    // Constructing inside the lambda leaves made empty when the constructor throws, so only
    // accepted names are read back.
    const auto error = failure([&] { made.emplace(kID, c.name, BotKind::claudeCLI()); });
    EXPECT_EQ(error, c.error) << c.name;
    if (c.stored) {
      ASSERT_TRUE(made) << c.name;
      EXPECT_EQ(made->displayName(), *c.stored);
    }
  }
  EXPECT_EQ(BotProfileError::nameTooLong(40).limit(), 40);
}

TEST(BotProfile, KindRulesAndTheNameErrorComesFirst) {
  struct Case {
    const char *what;
    std::string name;
    BotKind kind;
    std::optional<BotProfileError> error;
  };
  const auto remote = url("https://example.com:11434");
  const Case cases[] = {
      {"loopback ollama", "Bot", BotKind::ollama("qwen3:8b", url("http://127.0.0.1:11434")), std::nullopt},
      {"scheme in capitals", "Bot", BotKind::ollama("m", url("HTTP://127.0.0.1:11434/api")), std::nullopt},
      {"https", "Bot", BotKind::ollama("m", url("https://127.0.0.1:11434")), BotProfileError::nonLoopbackEndpoint()},
      {"localhost", "Bot", BotKind::ollama("m", url("http://localhost:11434")), BotProfileError::nonLoopbackEndpoint()},
      {"ipv6 loopback", "Bot", BotKind::ollama("m", url("http://[::1]:11434")), BotProfileError::nonLoopbackEndpoint()},
      {"other address", "Bot", BotKind::ollama("m", url("http://127.0.0.2:11434")), BotProfileError::nonLoopbackEndpoint()},
      {"no scheme", "Bot", BotKind::ollama("m", url("127.0.0.1:11434")), BotProfileError::nonLoopbackEndpoint()},
      {"model of spaces", "Bot", BotKind::ollama("   ", remote), BotProfileError::emptyModel()},
      {"mlx without model", "Bot", BotKind::mlx(" \n"), BotProfileError::emptyModel()},
      {"empty keychain ref", "Bot", BotKind::byokCloud(ProviderID::groq, ""), BotProfileError::emptyKeychainRef()},
      {"blank keychain ref", "Bot", BotKind::byokCloud(ProviderID::groq, "  "), BotProfileError::emptyKeychainRef()},
      {"blank name beats kind", "  ", BotKind::ollama("m", remote), BotProfileError::emptyName()},
      {"long name beats kind", repeat("y", 41), BotKind::mlx(""), BotProfileError::nameTooLong(40)},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(failure([&] { BotProfile(kID, c.name, c.kind); }), c.error) << c.what;
  }
}

TEST(BotProfile, FailedChangesLeaveTheProfileAndArchivingKeepsTheFirstDate) {
  BotProfile profile(kID, "Ada", BotKind::mlx("m"));
  const BotProfile before = profile;
  EXPECT_EQ(failure([&] { profile.rename("   "); }), BotProfileError::emptyName());
  EXPECT_EQ(failure([&] { profile.updateKind(BotKind::ollama("m", url("http://10.0.0.1"))); }),
            BotProfileError::nonLoopbackEndpoint());
  // Equality with the copy taken before shows that neither failed rename nor failed updateKind
  // changed anything.
  EXPECT_EQ(profile, before);
  profile.rename(" Grace ");
  EXPECT_EQ(profile.displayName(), "Grace");

  const auto first = std::chrono::system_clock::time_point(std::chrono::seconds(1'700'000'000));
  profile.archive(first);
  // A second archive an hour later keeps the first timestamp.
  profile.archive(first + std::chrono::hours(1));
  EXPECT_EQ(profile.archivedAt(), first);
  EXPECT_TRUE(profile.isArchived());
}

TEST(BotKind, DecodingNeedsExactlyOneKnownCase) {
  struct Case {
    const char *json;
    std::optional<BotKind> kind; // none: the decode fails
  };
  // Traced cases: two known keys or none fail. An unknown key next to one known key is ignored, as
  // are extra fields inside a case. A missing model, an unknown provider or an empty endpoint
  // fails, and a bare kind decodes without the profile rules.
  const Case cases[] = {
      {R"({"claudeCLI":{},"mlx":{"model":"m"}})", std::nullopt},
      {R"({})", std::nullopt},
      {R"({"mlx":{"model":"m"},"future":{}})", BotKind::mlx("m")},
      {R"({"mlx":{"model":"m","extra":1}})", BotKind::mlx("m")},
      {R"({"mlx":{}})", std::nullopt},
      {R"({"byokCloud":{"providerID":"nope","keychainRef":"k"}})", std::nullopt},
      {R"({"byokCloud":{"providerID":"openai","keychainRef":"k"}})", BotKind::byokCloud(ProviderID::openai, "k")},
      {R"({"ollama":{"model":"m","endpoint":"http:\/\/127.0.0.1:11434"}})",
       BotKind::ollama("m", url("http://127.0.0.1:11434"))},
      {R"({"ollama":{"model":"m","endpoint":""}})", std::nullopt},
      // A bare kind is not validated.
      {R"({"ollama":{"model":" ","endpoint":"https://example.com"}})",
       BotKind::ollama(" ", url("https://example.com"))},
  };
  for (const auto &c : cases) {
    if (c.kind) {
      EXPECT_EQ(BotKind::fromJSON(parseJSON(c.json)), *c.kind) << c.json;
    } else {
      EXPECT_THROW(BotKind::fromJSON(parseJSON(c.json)), DecodingError) << c.json;
    }
  }
  try {
    BotKind::fromJSON(parseJSON("{}"));
  } catch (const DecodingError &error) {
    // The no-key case is reported as a type mismatch with this exact description.
    EXPECT_EQ(error.kind(), DecodingError::Kind::typeMismatch);
    EXPECT_EQ(error.description(), "Invalid number of keys found, expected one.");
  }
}

TEST(BotProfile, DecodingValidatesNameAndKind) {
  const auto decode = [](const std::string &json) { return BotProfile::fromJSON(parseJSON(json)); };
  // Decoding trims the name, ignores the unknown key, treats a null archivedAt as not archived,
  // and accepts the id in lower case.
  const auto profile = decode(R"({"id":"e621e1f8-c36c-495a-93fc-0c247a3e6e5f","displayName":"  Ada ",)"
                              R"("kind":{"codexCLI":{}},"archivedAt":null,"unknown":true})");
  EXPECT_EQ(profile.id(), kID);
  EXPECT_EQ(profile.displayName(), "Ada");
  EXPECT_FALSE(profile.isArchived());
  // uuidText renders the id in upper case without braces.
  EXPECT_EQ(uuidText(profile.id()), "E621E1F8-C36C-495A-93FC-0C247A3E6E5F");

  const std::string prefix = R"({"id":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F",)";
  // Decoded profiles go through the same validation as constructed ones and fail with
  // BotProfileError, not DecodingError.
  EXPECT_EQ(failure([&] { decode(prefix + R"("displayName":")" + repeat("z", 41) + R"(","kind":{"claudeCLI":{}}})"); }),
            BotProfileError::nameTooLong(40));
  EXPECT_EQ(failure([&] {
              decode(prefix + R"("displayName":"A","kind":{"ollama":{"model":"m","endpoint":"http://192.168.1.2:11434"}}})");
            }),
            BotProfileError::nonLoopbackEndpoint());
  // A missing id, a braced id, and an archivedAt with a fractional seconds part each fail as
  // DecodingError.
  for (const char *bad : {R"({"displayName":"A","kind":{"claudeCLI":{}}})",
                          R"({"id":"{E621E1F8-C36C-495A-93FC-0C247A3E6E5F}","displayName":"A","kind":{"claudeCLI":{}}})",
                          R"({"id":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","displayName":"A","kind":{"claudeCLI":{}},"archivedAt":"2025-01-01T00:00:00.500Z"})"}) {
    EXPECT_THROW(decode(bad), DecodingError) << bad;
  }
}
