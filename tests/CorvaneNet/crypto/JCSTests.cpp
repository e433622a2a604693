#include "Crypto/JCS.h"

#include "LocaleGuard.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <fstream>
#include <limits>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

using namespace corvane;

namespace {

// What canonicalisation gave: the text, or which failure.
enum class JcsOutcome { text, invalidJSON, unsupportedNumber, duplicateKey, badString };

struct Result {
  JcsOutcome outcome;
  std::string text;
};

template <typename Call>
Result capture(Call &&call) {
  try {
    return {JcsOutcome::text, call()};
  } catch (const JCS::Error &error) {
    switch (error.kind()) {
    case JCS::Error::Kind::invalidJSON: return {JcsOutcome::invalidJSON, {}};
    case JCS::Error::Kind::unsupportedNumber: return {JcsOutcome::unsupportedNumber, {}};
    case JCS::Error::Kind::duplicateKey: return {JcsOutcome::duplicateKey, {}};
    }
  } catch (const DecodingError &error) {
    if (error.kind() == DecodingError::Kind::dataCorrupted) return {JcsOutcome::badString, {}};
  }
  return {JcsOutcome::text, "<unexpected error>"};
}

Result canonical(std::string_view json) {
  return capture([&] { return JCS::canonicalize(json); });
}

std::string readFile(const std::string &path) {
  std::ifstream file(path, std::ios::binary);
  EXPECT_TRUE(file.good()) << path;
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

std::string nested(int levels, std::string_view inner, char open = '[') {
  std::string text;
  for (int i = 0; i < levels; ++i) text += open == '[' ? "[" : "{\"a\":";
  text += inner;
  text.append(static_cast<std::size_t>(levels), open == '[' ? ']' : '}');
  return text;
}

struct JcsCase {
  const char *label;
  std::string input;
  JcsOutcome outcome;
  std::string expected = {};
};

void PrintTo(const JcsCase &c, std::ostream *os) { *os << c.label; }

} // namespace

TEST(JCS, PublishedVectorsCanonicaliseByteForByte) {
  const std::string dir = std::string(CORVANE_TEST_DATA_DIR) + "/jcs/";
  for (const char *name : {"arrays", "french", "structures", "unicode", "values", "weird"}) {
    const std::string input = readFile(dir + "input/" + name + ".json");
    const std::string expected = readFile(dir + "output/" + name + ".json");
    ASSERT_FALSE(expected.empty()) << name;
    const Result result = canonical(input);
    EXPECT_EQ(result.outcome, JcsOutcome::text) << name;
    EXPECT_EQ(result.text, expected) << name;
    // Canonical bytes are a fixed point.
    EXPECT_EQ(canonical(expected).text, expected) << name;
  }
}

class JCSCases : public testing::TestWithParam<JcsCase> {};

TEST_P(JCSCases, Canonicalises) {
  const JcsCase &c = GetParam();
  const Result result = canonical(c.input);
  EXPECT_EQ(result.outcome, c.outcome);
  if (c.outcome == JcsOutcome::text) {
    EXPECT_EQ(result.text, c.expected);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Structure, JCSCases,
    testing::Values(
        JcsCase{"canonical is fixed", R"({"a":[1,"x",{"b":null}],"c":true})", JcsOutcome::text,
             R"({"a":[1,"x",{"b":null}],"c":true})"},
        JcsCase{"members sorted, array order kept", R"({"b":[3,1,2],"a":0})", JcsOutcome::text, R"({"a":0,"b":[3,1,2]})"},
        JcsCase{"nested objects sorted", R"([{"z":{"y":1,"x":2},"a":[]}])", JcsOutcome::text, R"([{"a":[],"z":{"x":2,"y":1}}])"},
        // U+1F600 is D83D DE00 in UTF-16, below U+FF61, although its code point is higher.
        JcsCase{"UTF-16 order", "{\"\\uff61\":1,\"\\ud83d\\ude00\":2,\"\\u00e9\":3}", JcsOutcome::text,
             "{\"\xc3\xa9\":3,\"\xf0\x9f\x98\x80\":2,\"\xef\xbd\xa1\":1}"},
        JcsCase{"prefix sorts first", R"({"ab":1,"a":2,"":3})", JcsOutcome::text, R"({"":3,"a":2,"ab":1})"},
        JcsCase{"duplicate name", R"({"a":1,"a":2})", JcsOutcome::duplicateKey},
        JcsCase{"duplicate after unescaping", R"({"a":1,"\u0061":2})", JcsOutcome::duplicateKey},
        JcsCase{"duplicate checked before its value", R"({"a":1,"a":01})", JcsOutcome::duplicateKey},
        JcsCase{"duplicate in a nested object", R"({"x":{"k":1,"k":1}})", JcsOutcome::duplicateKey},
        JcsCase{"same name in different objects", R"({"k":{"k":1},"j":{"k":2}})", JcsOutcome::text,
             R"({"j":{"k":2},"k":{"k":1}})"},
        JcsCase{"normalisation forms are distinct", "{\"\\u00e9\":1,\"e\\u0301\":2}", JcsOutcome::text,
             "{\"e\xcc\x81\":2,\"\xc3\xa9\":1}"},
        JcsCase{"four whitespace kinds", " \t\n\r[ \t\n\r1 \t\n\r, \t\n\r{ \t\n\r\"a\" \t\n\r: \t\n\r2 \t\n\r} \t\n\r] \t\n\r",
             JcsOutcome::text, R"([1,{"a":2}])"},
        JcsCase{"form feed", "[1,\f2]", JcsOutcome::invalidJSON},
        JcsCase{"no-break space", "[1,\xc2\xa0" "2]", JcsOutcome::invalidJSON},
        JcsCase{"byte-order mark", "\xef\xbb\xbf{}", JcsOutcome::invalidJSON},
        JcsCase{"literals", "[true,false,null]", JcsOutcome::text, "[true,false,null]"},
        JcsCase{"literal cut short", "[tru]", JcsOutcome::invalidJSON},
        JcsCase{"literal misspelt", "nul", JcsOutcome::invalidJSON},
        JcsCase{"literal with trailing letters", "truex", JcsOutcome::invalidJSON},
        JcsCase{"trailing whitespace", "{} \n", JcsOutcome::text, "{}"},
        JcsCase{"second document", "{}{}", JcsOutcome::invalidJSON},
        JcsCase{"two numbers", "1 2", JcsOutcome::invalidJSON},
        JcsCase{"empty input", "", JcsOutcome::invalidJSON},
        JcsCase{"only whitespace", " \n", JcsOutcome::invalidJSON},
        JcsCase{"comma before ]", "[1,]", JcsOutcome::invalidJSON},
        JcsCase{"comma before }", R"({"a":1,})", JcsOutcome::invalidJSON},
        JcsCase{"missing colon", R"({"a" 1})", JcsOutcome::invalidJSON},
        JcsCase{"name not a string", "{1:2}", JcsOutcome::invalidJSON},
        JcsCase{"missing comma", "[1 2]", JcsOutcome::invalidJSON},
        JcsCase{"unclosed object", R"({"a":1)", JcsOutcome::invalidJSON},
        JcsCase{"unclosed array", "[", JcsOutcome::invalidJSON}),
    [](const testing::TestParamInfo<JcsCase> &info) { return "JcsCase" + std::to_string(info.index); });

INSTANTIATE_TEST_SUITE_P(
    Strings, JCSCases,
    testing::Values(
        JcsCase{"short escapes", R"(["\t\n\u001F\b\f\r"])", JcsOutcome::text, R"(["\t\n\u001f\b\f\r"])"},
        JcsCase{"other controls as \\u00xx", R"("\u0000\u0001\u000b")", JcsOutcome::text, R"("\u0000\u0001\u000b")"},
        JcsCase{"DEL, solidus, e-acute and U+2028 raw", R"("\u007f/\u00e9\/\u2028")", JcsOutcome::text,
             "\"\x7f/\xc3\xa9/\xe2\x80\xa8\""},
        JcsCase{"quote and backslash", R"({"a\"b":"\\\"\u005c"})", JcsOutcome::text, R"({"a\"b":"\\\"\\"})"},
        JcsCase{"surrogate pair to UTF-8", R"("\ud83d\ude00")", JcsOutcome::text, "\"\xf0\x9f\x98\x80\""},
        JcsCase{"raw UTF-8 kept", "\"\xf0\x9f\x98\x80\xe2\x82\xac\"", JcsOutcome::text, "\"\xf0\x9f\x98\x80\xe2\x82\xac\""},
        JcsCase{"lone high surrogate", R"("\ud800")", JcsOutcome::badString},
        JcsCase{"lone low surrogate", R"("\udc00")", JcsOutcome::badString},
        JcsCase{"high surrogate then letter", R"("\ud800\u0041")", JcsOutcome::badString},
        JcsCase{"unknown escape", R"("\x")", JcsOutcome::badString},
        JcsCase{"short \\u escape", R"("\u12")", JcsOutcome::badString},
        JcsCase{"non-hex \\u escape", R"("\u12G4")", JcsOutcome::badString},
        JcsCase{"raw tab", "\"a\tb\"", JcsOutcome::badString},
        JcsCase{"raw NUL", std::string("\"a\0b\"", 5), JcsOutcome::badString},
        JcsCase{"invalid UTF-8 byte", "\"\xff\"", JcsOutcome::badString},
        JcsCase{"overlong UTF-8", "\"\xc0\xaf\"", JcsOutcome::badString},
        JcsCase{"UTF-8 encoded surrogate", "\"\xed\xa0\x80\"", JcsOutcome::badString},
        JcsCase{"truncated UTF-8", "\"\xe2\x82\"", JcsOutcome::badString},
        JcsCase{"bad string in a member name", "{\"\\q\":1}", JcsOutcome::badString},
        JcsCase{"unterminated string", R"("abc)", JcsOutcome::invalidJSON},
        JcsCase{"escaped closing quote", R"("abc\")", JcsOutcome::invalidJSON}),
    [](const testing::TestParamInfo<JcsCase> &info) { return "JcsCase" + std::to_string(info.index); });

TEST(JCS, DepthLimitIs511) {
  EXPECT_EQ(canonical(nested(511, "1")).text, nested(511, "1"));
  EXPECT_EQ(canonical(nested(512, "1")).outcome, JcsOutcome::invalidJSON);
  EXPECT_EQ(canonical(nested(512, "")).text, nested(512, "")); // empty array at depth 511
  EXPECT_EQ(canonical(nested(513, "")).outcome, JcsOutcome::invalidJSON);
  EXPECT_EQ(canonical(nested(511, "1", '{')).text, nested(511, "1", '{'));
  EXPECT_EQ(canonical(nested(512, "1", '{')).outcome, JcsOutcome::invalidJSON);
  EXPECT_EQ(canonical(nested(511, "{}", '{')).text, nested(511, "{}", '{'));
  // Far deeper input is refused without exhausting the stack.
  EXPECT_EQ(canonical(std::string(1'000'000, '[')).outcome, JcsOutcome::invalidJSON);
}

TEST(JCS, DeepNestingCostStaysLinear) {
  // 511 levels of two-member objects, each level's members out of order, padded to about 1 MB:
  // relinking instead of copying keeps this close to the cost of a flat document of that size.
  const std::string padding(2000, 'x');
  std::string deep;
  for (int i = 0; i < 511; ++i) deep += R"({"z":")" + padding + R"(","a":)";
  deep += "1";
  deep.append(511, '}');
  std::string flat = "[";
  for (int i = 0; i < 511; ++i) flat += R"({"z":")" + padding + R"(","a":1},)";
  flat += "1]";

  // The fastest of a few runs, so a busy machine does not decide the outcome.
  auto time = [](const std::string &text) {
    auto best = std::chrono::steady_clock::duration::max();
    for (int i = 0; i < 5; ++i) {
      const auto start = std::chrono::steady_clock::now();
      (void)JCS::canonicalize(text);
      best = std::min(best, std::chrono::steady_clock::now() - start);
    }
    return best;
  };
  const std::string out = JCS::canonicalize(deep);
  EXPECT_EQ(out.substr(0, 12), R"({"a":{"a":{")");
  EXPECT_EQ(out.size(), deep.size());
  EXPECT_LT(time(deep), 5 * time(flat) + std::chrono::milliseconds(20));
}

TEST(JCS, OmittingATopLevelMember) {
  auto omit = [](std::string_view json) { return capture([&] { return JCS::canonicalize(json, "sig"); }); };
  EXPECT_EQ(omit(R"({"b":1,"sig":"abc","a":{"sig":2}})").text, R"({"a":{"sig":2},"b":1})");
  EXPECT_EQ(omit(R"({"b":1,"sig":"abc"})").text, canonical(R"({"b":1})").text);
  EXPECT_EQ(omit(R"({"b":1})").text, R"({"b":1})");
  EXPECT_EQ(omit(R"({"sig":[1,{"x":2}]})").text, "{}");
  EXPECT_EQ(omit(R"({"s\u0069g":1,"a":2})").text, R"({"a":2})");
  EXPECT_EQ(omit(R"({"sig":1,"sig":2})").outcome, JcsOutcome::duplicateKey);
  EXPECT_EQ(omit(R"({"sig":01})").outcome, JcsOutcome::invalidJSON); // still parsed in full
  EXPECT_EQ(omit(R"(["sig"])").outcome, JcsOutcome::invalidJSON);
  EXPECT_EQ(omit("  ").outcome, JcsOutcome::invalidJSON);
  EXPECT_EQ(omit(R"({"sig":1} x)").outcome, JcsOutcome::invalidJSON);
}

TEST(JCS, JSONValuesAreEncodedFirst) {
  JSON record = JSON::object();
  record["sig"] = "s";
  record["b"] = 9007199254740993LL; // written exactly, canonicalised as the nearest double
  record["a"] = JSON::array({1.5, "\xc3\xa9", nullptr});
  EXPECT_EQ(JCS::canonicalize(record), "{\"a\":[1.5,\"\xc3\xa9\",null],\"b\":9007199254740992,\"sig\":\"s\"}");
  EXPECT_EQ(JCS::canonicalize(record, "sig"), "{\"a\":[1.5,\"\xc3\xa9\",null],\"b\":9007199254740992}");

  JSON notFinite = JSON::array({1, JSON::array({std::numeric_limits<double>::quiet_NaN()})});
  EXPECT_THROW((void)JCS::canonicalize(notFinite), std::invalid_argument);
  JSON badText = JSON::array({std::string("\xff")});
  EXPECT_THROW((void)JCS::canonicalize(badText), JSON::type_error);
  EXPECT_THROW((void)JCS::canonicalize(JSON::array(), "sig"), JCS::Error);
}

TEST(JCS, ValuesGiveTheBytesOfTheirText) {
  // A value is canonicalised straight from its members; the bytes must be those of its text.
  auto nest = [](int levels) {
    JSON value = 1;
    for (int i = 0; i < levels; ++i) value = JSON::array({std::move(value)});
    return value;
  };
  JSON names = JSON::object();
  for (const char *name : {"b", "a", "\xef\xbd\xa1", "\xf0\x9f\x98\x80", "\xc3\xa9", "", "aa", "A", "\x7f", "q\"\\\n"}) {
    names[name] = name;
  }
  const std::vector<JSON> values = {
      names,
      JSON::array({9007199254740993LL, std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::uint64_t>::max(),
                   0.1, -0.0, 1e21, 1e-7, 5e-324, 1.7976931348623157e308, -12, 0u}),
      JSON::array({"\x01\x1f\b\f\t\r\u2028 \"x\" \\", true, false, nullptr}),
      JSON::array({std::string("nul\0inside", 10)}),
      JSON{{"z", JSON::object()}, {"y", JSON::array()}, {"sig", JSON{{"sig", 1}}}},
      nest(511),
  };
  for (const auto &value : values) {
    const std::string text = dumpJSON(value);
    SCOPED_TRACE(text.substr(0, 200));
    EXPECT_EQ(JCS::canonicalize(value), JCS::canonicalize(std::string_view(text)));
    if (value.is_object()) {
      EXPECT_EQ(JCS::canonicalize(value, "sig"), JCS::canonicalize(text, "sig"));
    }
  }
  // Failures stay those of the text route.
  EXPECT_THROW((void)JCS::canonicalize(nest(512)), JCS::Error);
  EXPECT_THROW((void)JCS::canonicalize(JSON{{std::string("\xed\xa0\x80"), 1}}), JSON::type_error);
  EXPECT_THROW((void)JCS::canonicalize(JSON{{"a", JSON::array({"\xc0\xaf"})}}, "sig"), JSON::type_error);
}

TEST(JCS, ErrorsCompareByKind) {
  EXPECT_EQ(JCS::Error(JCS::Error::Kind::duplicateKey), JCS::Error(JCS::Error::Kind::duplicateKey));
  EXPECT_FALSE(JCS::Error(JCS::Error::Kind::duplicateKey) == JCS::Error(JCS::Error::Kind::invalidJSON));
}

// Number text, under the C locale and under a locale with a decimal comma.
class JCSNumbers : public test::LocaleTest {};

TEST_P(JCSNumbers, ParsedNumbersFollowTheGrammar) {
  const JcsCase cases[] = {
      {"exponent overflow", "1E400", JcsOutcome::unsupportedNumber},
      {"negative overflow", "-1e309", JcsOutcome::unsupportedNumber},
      {"just above the largest double", "1.7976931348623159e308", JcsOutcome::unsupportedNumber},
      {"huge exponent", "1e99999999999999999999", JcsOutcome::unsupportedNumber},
      {"underflow is zero", "1e-400", JcsOutcome::text, "0"},
      {"negative underflow is zero", "-1e-400", JcsOutcome::text, "0"},
      {"overflow written with a long fraction", "0.00000000001e320", JcsOutcome::unsupportedNumber},
      {"underflow written with a long integer", "100000000000e-340", JcsOutcome::text, "0"},
      {"zero with a huge exponent", "0e99999", JcsOutcome::text, "0"},
      {"leading zero", "01", JcsOutcome::invalidJSON},
      {"negative leading zero", "-01", JcsOutcome::invalidJSON},
      {"plus sign", "+1", JcsOutcome::invalidJSON},
      {"point without fraction", "1.", JcsOutcome::invalidJSON},
      {"point without integer", ".5", JcsOutcome::invalidJSON},
      {"bare minus", "-", JcsOutcome::invalidJSON},
      {"minus inside", "1-2", JcsOutcome::invalidJSON},
      {"two exponents", "1e5e5", JcsOutcome::invalidJSON},
      {"exponent without digits", "1e+", JcsOutcome::invalidJSON},
      {"hexadecimal", "0x10", JcsOutcome::invalidJSON},
      {"comma is no decimal separator", "1,5", JcsOutcome::invalidJSON},
      {"negative zero", "-0", JcsOutcome::text, "0"},
      {"negative zero fraction", "-0.0", JcsOutcome::text, "0"},
      {"exponent with plus", "1E+05", JcsOutcome::text, "100000"},
      {"above 2^53", "9007199254740993", JcsOutcome::text, "9007199254740992"},
      {"twenty digits", "12345678901234567890", JcsOutcome::text, "12345678901234567000"},
      {"trailing zeros", "4.50", JcsOutcome::text, "4.5"},
      {"inside an array", "[-1.5e-7,2e0]", JcsOutcome::text, "[-1.5e-7,2]"},
  };
  for (const JcsCase &c : cases) {
    const Result result = canonical(c.input);
    EXPECT_EQ(result.outcome, c.outcome) << c.label;
    if (c.outcome == JcsOutcome::text) {
      EXPECT_EQ(result.text, c.expected) << c.label;
    }
  }
  // Digits and exponent far outside the double range that cancel out.
  EXPECT_EQ(canonical("0." + std::string(400, '0') + "1e401").text, "1");
}

TEST_P(JCSNumbers, WrittenAsECMAScriptStringOfTheNumber) {
  const struct {
    double value;
    const char *text;
  } cases[] = {
      {1.0, "1"},
      {100, "100"},
      {0.5, "0.5"},
      {-1.5, "-1.5"},
      {1e-6, "0.000001"},
      {1.5e-6, "0.0000015"},
      {1e-7, "1e-7"},
      {0.00000012345, "1.2345e-7"},
      {0.0000012345, "0.0000012345"},
      {9.99e-7, "9.99e-7"},
      {1e20, "100000000000000000000"},
      {999999999999999900000.0, "999999999999999900000"},
      {123456789012345680000.0, "123456789012345680000"},
      {1e21, "1e+21"},
      {1.2345678901234568e21, "1.2345678901234568e+21"},
      {1e22, "1e+22"},
      {1e23, "1e+23"},
      {1e-27, "1e-27"},
      {1.5e300, "1.5e+300"},
      {123e-20, "1.23e-18"},
      {5e-324, "5e-324"},
      {2.225073858507201e-308, "2.225073858507201e-308"},
      {2.2250738585072014e-308, "2.2250738585072014e-308"},
      {1.7976931348623157e308, "1.7976931348623157e+308"},
      {9007199254740991.0, "9007199254740991"},
      {9007199254740992.0, "9007199254740992"},
      {9007199254740994.0, "9007199254740994"},
      {0.1 + 0.2, "0.30000000000000004"},
      {333333333.33333329, "333333333.3333333"},
      {4.35, "4.35"},
      {-0.0, "0"},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(JCS::number(c.value), c.text);
    EXPECT_EQ(canonical(c.text).text, c.text);
  }
  // Every power of ten that a double holds exactly enough to print back.
  for (int e = -7; e <= 22; ++e) {
    std::string expected;
    if (e >= 0 && e <= 20) {
      expected = "1" + std::string(static_cast<std::size_t>(e), '0');
    } else if (e < 0 && e >= -6) {
      expected = "0." + std::string(static_cast<std::size_t>(-e - 1), '0') + "1";
    } else {
      expected = "1e" + std::string(e > 0 ? "+" : "-") + std::to_string(std::abs(e));
    }
    EXPECT_EQ(canonical("1e" + std::to_string(e)).text, expected) << e;
  }
  EXPECT_THROW((void)JCS::number(std::numeric_limits<double>::infinity()), JCS::Error);
  EXPECT_THROW((void)JCS::number(std::numeric_limits<double>::quiet_NaN()), JCS::Error);
}

TEST_P(JCSNumbers, LongDigitRunsRoundCorrectly) {
  // About 1 MB of digits: exact decimal handling, no truncation to a fixed buffer.
  const std::string zeros(1'000'000, '0');
  EXPECT_EQ(canonical("0.1" + zeros + "1").text, "0.1");
  // Exactly halfway between 1 and the next double, pushed up by a far digit: rounds up.
  EXPECT_EQ(canonical("1.00000000000000011102230246251565404236316680908203125").text, "1");
  EXPECT_EQ(canonical("1.00000000000000011102230246251565404236316680908203125" + zeros + "1").text,
            "1.0000000000000002");
  EXPECT_EQ(canonical(std::string(400, '9')).outcome, JcsOutcome::unsupportedNumber);
}

INSTANTIATE_TEST_SUITE_P(Locales, JCSNumbers, test::localeParams(), test::localeParamName);
