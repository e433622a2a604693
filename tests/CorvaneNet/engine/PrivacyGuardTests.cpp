#include "Engine/PrivacyGuard.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using corvane::PrivacyGuard;

namespace {

std::string keyChars(std::size_t count) {
  static const std::string alphabet = "AbCd0123_-xYz9";
  std::string out;
  for (std::size_t i = 0; i < count; ++i) out += alphabet[i % alphabet.size()];
  return out;
}

struct DetectCase {
  const char *name;
  std::string text;
  bool secret;
};

std::vector<DetectCase> detectCases() {
  return {
      {"empty", "", false},
      {"plain prose", "Please summarise this meeting for me.", false},
      // Bearer: any letter case, needs white space and a further character, and a word boundary.
      {"bearer", "Authorization: Bearer abc.def", true},
      {"bearer lower", "bearer x", true},
      {"bearer upper tab", "BEARER\tx", true},
      {"bearer across crlf", "Bearer\r\nx", true},
      {"bearer alone", "Bearer", false},
      {"bearer then blanks", "Bearer   \n ", false},
      {"bearer inside word", "xBearer abc", false},
      {"bearer after accented letter", "\xC3\xA9" "Bearer abc", false},
      {"bearer then no-break space", "Bearer\xC2\xA0x", true},
      {"bearer after invalid byte", "\xFF" "Bearer abc", true},
      // PEM: label of capitals, digits, spaces and hyphens; the closing boundary is optional.
      {"pem complete", "-----BEGIN RSA PRIVATE KEY-----\nMIIE\n-----END RSA PRIVATE KEY-----", true},
      {"pem without end", "-----BEGIN OPENSSH PRIVATE KEY-----\nb3Blbn", true},
      {"pem lower-case label", "-----BEGIN rsa key-----\nabc", false},
      {"pem label starting with hyphen", "-----BEGIN -X-----\nabc", false},
      {"pem boundary without closing dashes", "-----BEGIN RSA KEY\nabc", false},
      {"pem label run with four dashes only", "-----BEGIN A----\n-----", false},
      {"pem label with inner dashes", "-----BEGIN A-B--C-----", true},
      // OpenAI keys: 16 or more key characters, also inside a longer word.
      {"openai 16", "sk-" + keyChars(16), true},
      {"openai 15", "sk-" + keyChars(15), false},
      {"openai inside word", "mask-" + keyChars(16), true},
      // The system's own tokens: exactly 43 key characters.
      {"own token 43", "cv_" + keyChars(43), true},
      {"own token 44", "cv_" + keyChars(44), false},
      {"own token 42", "cv_" + keyChars(42), false},
      {"own token 43 then stop", "cv_" + keyChars(43) + ".", true},
      {"own token 43 then space", "cv_" + keyChars(43) + " rest", true},
      // xAI, Groq and GitHub.
      {"xai 16", "xai-" + keyChars(16), true},
      {"xai 15", "xai-" + keyChars(15), false},
      {"groq 16", "gsk_" + keyChars(16), true},
      {"github personal", "ghp_" + keyChars(16), true},
      {"github oauth", "gho_" + keyChars(16), true},
      {"github user-to-server", "ghu_" + keyChars(16), true},
      {"github server-to-server", "ghs_" + keyChars(16), true},
      {"github refresh", "ghr_" + keyChars(16), true},
      {"github unknown kind", "ghx_" + keyChars(16), false},
      // Google: exactly 35 key characters.
      {"google 35", "key=AIza" + keyChars(35), true},
      {"google 36", "key=AIza" + keyChars(36), false},
      {"google 34", "key=AIza" + keyChars(34), false},
      {"google 35 then quote", "\"AIza" + keyChars(35) + "\"", true},
  };
}

} // namespace

TEST(PrivacyGuard, DetectsSecretShapesAndAgreesWithCheck) {
  for (const auto &c : detectCases()) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(PrivacyGuard::hasSecretLikeText(c.text), c.secret);
    const auto result = PrivacyGuard::check(c.text);
    EXPECT_EQ(result.ok, !c.secret);
    EXPECT_EQ(result.reason, c.secret ? std::optional<std::string>("secret_like") : std::nullopt);
    // Redacting removes whatever was found, and a second redaction changes nothing.
    const auto once = PrivacyGuard::redact(c.text);
    EXPECT_FALSE(PrivacyGuard::hasSecretLikeText(once));
    EXPECT_EQ(PrivacyGuard::redact(once), once);
    if (!c.secret) {
      EXPECT_EQ(once, c.text);
    }
  }
}

TEST(PrivacyGuard, RedactsExactSpans) {
  struct Case {
    const char *name;
    std::string text;
    std::string redacted;
  };
  const std::vector<Case> cases = {
      {"pem to end of text", "before -----BEGIN PRIVATE KEY-----\nabc\ndef", "before [REDACTED]"},
      {"pem to final lf", "-----BEGIN PRIVATE KEY-----\nabc\n", "[REDACTED]\n"},
      {"pem to final crlf", "-----BEGIN PRIVATE KEY-----\r\nabc\r\n", "[REDACTED]\r\n"},
      {"pem closed", "a -----BEGIN X 1-----\nMII\n-----END X 1----- b", "a [REDACTED] b"},
      {"pem other label runs to end", "-----BEGIN A-----x-----END B----- tail", "[REDACTED]"},
      {"pem to final line separator", "-----BEGIN X-----\nab\xE2\x80\xA8", "[REDACTED]\xE2\x80\xA8"},
      {"pem lone cr before final crlf", "-----BEGIN X-----\nab\r\r\n", "[REDACTED]\r\n"},
      {"pem crlf inside the body", "-----BEGIN X-----\r\nab\r\n\r\ncd", "[REDACTED]"},
      // The label is the longest run of label characters that closing dashes follow.
      {"pem longest label", "x -----BEGIN A-----B-----\nab\n-----END A----- tail", "x [REDACTED]"},
      {"pem longest label closed", "x -----BEGIN A-----B-----\nab\n-----END A-----B----- tail", "x [REDACTED] tail"},
      {"two secrets", "use sk-" + keyChars(20) + " and token ghp_" + keyChars(30) + " now",
       "use [REDACTED] and token [REDACTED] now"},
      {"same pattern twice", "Bearer a, then bearer b", "[REDACTED] then [REDACTED]"},
      {"own token with trailing text", "t=cv_" + keyChars(43) + ".", "t=[REDACTED]."},
      // Invalid UTF-8 reads (and is written back) as U+FFFD.
      {"invalid bytes around a key", "\xC3(sk-" + keyChars(16) + "\xFF", "\xEF\xBF\xBD([REDACTED]\xEF\xBF\xBD"},
      {"pem to final next line", "-----BEGIN X-----\nab\xC2\x85", "[REDACTED]\xC2\x85"},
      // A token whose run of key characters was too long only until a later pattern replaced
      // the rest of the run: redaction repeats until its output holds no secret-like text.
      {"token revealed by a later pattern", "cv_" + keyChars(43) + "xai-" + keyChars(16), "[REDACTED][REDACTED]"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(PrivacyGuard::redact(c.text), c.redacted);
    EXPECT_EQ(PrivacyGuard::redact(c.redacted), c.redacted);
  }
}

TEST(PrivacyGuard, RedactionThatKeepsRevealingWithholdsTheWholeText) {
  std::string chain;
  for (int i = 0; i < 12; ++i) chain += "cv_" + keyChars(43);
  chain += "xai-" + keyChars(16);
  EXPECT_EQ(PrivacyGuard::redact("head " + chain), "[REDACTED]");
}

TEST(PrivacyGuard, PatternsCompile) {
  ASSERT_EQ(PrivacyGuard::patterns().size(), 6u);
  for (const auto &pattern : PrivacyGuard::patterns()) EXPECT_TRUE(pattern.isValid()) << pattern.errorString();
}

TEST(PrivacyGuard, EngineFailureFailsClosed) {
  // Catastrophic backtracking exhausts the engine's match limit; a pattern that does not compile
  // cannot answer at all; a subject that is not UTF-8 is refused by the engine. Each counts as
  // secret-like, and redaction then withholds the whole text.
  const std::string runaway = std::string(40, 'a') + "!";
  struct Case {
    const char *name;
    const char *pattern;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"match limit", "^(a|a)+$", runaway},
      {"invalid pattern", "(", "hello"},
      {"invalid subject", "zzz", "abc\xed\xa0\x80"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<PrivacyGuard::Pattern> list = {PrivacyGuard::Pattern("never-here"), PrivacyGuard::Pattern(c.pattern)};
    EXPECT_TRUE(PrivacyGuard::scan(list, c.text));
    EXPECT_EQ(PrivacyGuard::redact(list, c.text), "[REDACTED]");
  }
}

TEST(PrivacyGuard, LargeTextAnswers) {
  // One BEGIN line followed by a long body without a closing boundary.
  std::string text = "-----BEGIN CERTIFICATE-----\n";
  text.append(std::size_t(2) << 20, 'Q');
  EXPECT_TRUE(PrivacyGuard::hasSecretLikeText(text));
  EXPECT_EQ(PrivacyGuard::redact(text), "[REDACTED]");
  // A long label run with no boundary after it, and a long ordinary text.
  std::string label = "-----BEGIN ";
  label.append(std::size_t(2) << 20, 'A');
  EXPECT_FALSE(PrivacyGuard::hasSecretLikeText(label));
  std::string prose;
  while (prose.size() < (std::size_t(2) << 20)) prose += "The quick brown fox asks sk- about cv_ and AIza. ";
  EXPECT_FALSE(PrivacyGuard::hasSecretLikeText(prose));
}

TEST(PrivacyGuard, RevealsKeyFindsAnyTwelveByteRunOfTheKey) {
  const std::string key = "ck-0123456789abcdefXYZ";
  struct Case {
    std::string text;
    std::string key;
    bool reveals;
  };
  const Case cases[] = {
      {"model-" + key, key, true},
      {"prefix-" + key.substr(0, 12) + "-suffix", key, true},          // the first run
      {"x" + key.substr(key.size() - 12), key, true},                  // the last run
      {key.substr(5, 11), key, false},                                 // eleven bytes are no run
      {"gpt-4o", key, false},
      {"ab-short-key-cd", "short-key", true},                          // a short key counts whole
      {"short-ke", "short-key", false},
      {"anything", "", false},
      {"", key, false},
  };
  for (const auto &c : cases) EXPECT_EQ(PrivacyGuard::revealsKey(c.text, c.key), c.reveals) << c.text;
}
