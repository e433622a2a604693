#include "Relay/RelayProtocol.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

using namespace corvane;
using Failure = RelayFrame::DecodeFailure;

namespace corvane::RelayFrame {
void PrintTo(const Request &request, std::ostream *out) {
  *out << "Request(" << request.id << ", " << request.body << (request.isNotification ? ", notification)" : ")");
}
void PrintTo(const DecodeFailure &failure, std::ostream *out) { *out << failure.text() << "/" << failure.payload; }
} // namespace corvane::RelayFrame

namespace {

std::string frameWithID(const std::string &idJSON) {
  return R"({"type":"req","id":)" + idJSON + R"(,"body":{"jsonrpc":"2.0","id":1,"method":"tools/list"}})";
}

std::string nested(int depth) { return std::string(static_cast<std::size_t>(depth), '[') + std::string(static_cast<std::size_t>(depth), ']'); }

} // namespace

TEST(RelayFrame, DecodeRequestTable) {
  const std::string threeByteChars = [] {
    std::string s;
    for (int i = 0; i < 43; ++i) s += "\xE2\x82\xAC"; // 43 × "€" = 129 bytes
    return s;
  }();
  struct Case {
    const char *name;
    std::string bytes;
    RelayFrame::DecodeResult expected;
  };
  const std::vector<Case> cases = {
      {"request", R"({"type":"req","id":"a","body":{"jsonrpc":"2.0","method":"ping","id":1}})",
       RelayFrame::Request{"a", R"({"id":1,"jsonrpc":"2.0","method":"ping"})", false}},
      {"notification", R"({"type":"req","id":"a","body":{"jsonrpc":"2.0","method":"n"}})",
       RelayFrame::Request{"a", R"({"jsonrpc":"2.0","method":"n"})", true}},
      {"null JSON-RPC id is not a notification", R"({"type":"req","id":"a","body":{"id":null}})",
       RelayFrame::Request{"a", R"({"id":null})", false}},
      {"slash escaped, extra members ignored",
       R"({"extra":[1],"type":"req","id":"f/1","body":{"params":{"uri":"a/b"},"method":"m"}})",
       RelayFrame::Request{"f/1", R"({"method":"m","params":{"uri":"a\/b"}})", true}},
      {"strings written with JSON escapes and slashes escaped, keys too",
       R"({"type":"req","id":"s","body":{"k/\"":["q\"b\\s\u0001\t\/)" "\x7F\xE2\x82\xAC" R"( /",[],{}]}})",
       RelayFrame::Request{"s", R"({"k\/\"":["q\"b\\s\u0001\t\/)" "\x7F\xE2\x82\xAC" R"( \/",[],{}]})", true}},
      {"numbers written as JSON values write them",
       R"({"type":"req","id":"n","body":{"id":1.0,"big":18446744073709551615,"neg":-0.0,"f":1.5,"e":2e300}})",
       RelayFrame::Request{"n", R"({"big":1.8446744073709552e+19,"e":2e+300,"f":1.5,"id":1,"neg":0})", false}},
      {"id of 128 bytes", frameWithID("\"" + std::string(128, 'x') + "\""),
       RelayFrame::Request{std::string(128, 'x'), R"({"id":1,"jsonrpc":"2.0","method":"tools\/list"})", false}},
      {"id of 129 bytes", frameWithID("\"" + std::string(129, 'x') + "\""), Failure::idTooLong()},
      {"43 three-byte characters", frameWithID("\"" + threeByteChars + "\""), Failure::idTooLong()},
      {"JSON-RPC id of 128 bytes", R"({"type":"req","id":"a","body":{"id":")" + std::string(128, 'j') + R"("}})",
       RelayFrame::Request{"a", R"({"id":")" + std::string(128, 'j') + R"("})", false}},
      {"JSON-RPC id of 129 bytes", R"({"type":"req","id":"a","body":{"id":")" + std::string(129, 'j') + R"("}})",
       Failure::idTooLong()},
      {"JSON-RPC id written longer than 128 bytes",
       R"({"type":"req","id":"a","body":{"id":{"k":")" + std::string(121, 'k') + R"("}}})", Failure::idTooLong()},
      {"type checked before id", R"({"type":"x"})", Failure::unexpectedType("x")},
      {"type is case-sensitive", frameWithID("\"a\"").replace(9, 3, "REQ"), Failure::unexpectedType("REQ")},
      {"numeric id", frameWithID("7"), Failure::missingID()},
      {"null id", frameWithID("null"), Failure::missingID()},
      {"empty id", frameWithID("\"\""), Failure::missingID()},
      {"missing id", R"({"type":"req","body":{}})", Failure::missingID()},
      {"array body", R"({"type":"req","id":"b","body":[1,2]})", Failure::bodyNotObject("b")},
      {"string body", R"({"type":"req","id":"b","body":"x"})", Failure::bodyNotObject("b")},
      {"null body", R"({"type":"req","id":"b","body":null})", Failure::bodyNotObject("b")},
      {"missing body", R"({"type":"req","id":"b"})", Failure::bodyNotObject("b")},
      {"number out of range", R"({"type":"req","id":"b","body":{"x":1e999}})", Failure::malformed()},
      {"not JSON", "not json", Failure::malformed()},
      {"empty", "", Failure::malformed()},
      {"top-level array", "[1]", Failure::malformed()},
      {"no type", R"({"id":"a","body":{}})", Failure::malformed()},
      {"type not a string", R"({"type":1,"id":"a","body":{}})", Failure::malformed()},
      {"two values", R"({"type":"req","id":"a","body":{}} {})", Failure::malformed()},
      {"body nested 512 levels deep", R"({"type":"req","id":"a","body":{"x":)" + nested(510) + "}}",
       RelayFrame::Request{"a", R"({"x":)" + nested(510) + "}", true}},
      {"body nested deeper than 512 levels", R"({"type":"req","id":"a","body":{"x":)" + nested(511) + "}}",
       Failure::malformed()},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(RelayFrame::decodeRequest(c.bytes), c.expected) << c.name;
  }
}

TEST(RelayFrame, FailureTextForms) {
  EXPECT_EQ(Failure::unexpectedType("x").text(), R"(unexpectedType("x"))");
  EXPECT_EQ(Failure::unexpectedType(R"(a"b\c)").text(), R"(unexpectedType("a\"b\\c"))");
  EXPECT_EQ(Failure::malformed().text(), "malformed");
  EXPECT_EQ(Failure::missingID().text(), "missingID");
  EXPECT_EQ(Failure::idTooLong().text(), "idTooLong");
}

TEST(RelayFrame, EncodeResponse) {
  EXPECT_EQ(RelayFrame::encodeResponse("a", R"({"result":{}})"), R"({"body":{"result":{}},"id":"a","type":"res"})");
  EXPECT_EQ(RelayFrame::encodeResponse("i/d", R"({"z":1.5,"a":"x/y","m":[true,null]})"),
            R"({"body":{"a":"x\/y","m":[true,null],"z":1.5},"id":"i\/d","type":"res"})");
  EXPECT_EQ(RelayFrame::encodeResponse("a", "not json"), std::nullopt);
  EXPECT_EQ(RelayFrame::encodeResponse("a", ""), std::nullopt);
  EXPECT_EQ(RelayFrame::encodeResponse("a", "1e999"), std::nullopt) << "a number that cannot be written";
}

TEST(RelayFrame, ErrorBodyTakesTheRequestID) {
  struct Case {
    std::string body;
    const char *id;
  };
  const std::vector<Case> cases = {
      {R"({"id":"x1","method":"m"})", R"("x1")"},
      {R"({"id":5})", "5"},
      {R"({"id":null})", "null"},
      {R"({"id":{"a/b":[1]}})", R"({"a/b":[1]})"},
      {R"({"method":"m"})", "null"},
      {"[1]", "null"},
      {"not json", "null"},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(RelayFrame::errorBody(c.body, -32002, "Relay busy"),
              std::string(R"({"error":{"code":-32002,"message":"Relay busy"},"id":)") + c.id + R"(,"jsonrpc":"2.0"})")
        << c.body;
  }
  EXPECT_EQ(RelayFrame::invalidRequestBody(),
            R"({"error":{"code":-32600,"message":"Invalid Request"},"id":null,"jsonrpc":"2.0"})");
}

TEST(RelayBackoffPolicy, CeilingsAndDelays) {
  const auto policy = RelayBackoffPolicy::standard();
  const std::vector<std::pair<std::int64_t, double>> ceilings = {
      {0, 1}, {1, 1}, {2, 2}, {3, 4}, {6, 32}, {7, 60}, {8, 60}, {1000, 60}, {std::numeric_limits<std::int64_t>::max(), 60}};
  for (const auto &[attempt, ceiling] : ceilings) EXPECT_EQ(policy.ceiling(attempt), ceiling) << attempt;

  std::vector<std::pair<double, double>> draws;
  const auto recordHigh = [&](double low, double high) {
    draws.emplace_back(low, high);
    return high;
  };
  EXPECT_EQ(policy.delay(3, recordHigh), 4);
  EXPECT_EQ(draws, (std::vector<std::pair<double, double>>{{0, 4}}));

  draws.clear();
  const RelayBackoffPolicy zero{0, 2, 60, 30};
  const RelayBackoffPolicy notANumber{std::nan(""), 2, std::nan(""), 30};
  EXPECT_EQ(zero.delay(5, recordHigh), 0);
  EXPECT_EQ(notANumber.delay(1, recordHigh), 0);
  EXPECT_TRUE(draws.empty()) << "no draw without a positive ceiling";
  EXPECT_EQ((RelayBackoffPolicy{1, std::nan(""), 60, 30}).ceiling(3), 60) << "an undefined comparison gives the maximum";

  for (int i = 0; i < 1000; ++i) {
    const double value = secureUniform(0, 4);
    ASSERT_GE(value, 0);
    ASSERT_LE(value, 4);
  }
}
