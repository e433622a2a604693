#include "MCP/MCPBearerToken.h"
#include "MCP/MCPProtocol.h"
#include "MCP/MCPToolRegistry.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>
#include <string>
#include <vector>

namespace corvane {
namespace {

TEST(MCPJSONRPC, EnvelopesAreCompactSortedAndUnescaped) {
  EXPECT_EQ(MCPJSONRPC::encode(MCPJSONRPC::failure(7, MCPJSONRPCErrorCode::methodNotFound, "Method not found: x")),
            QByteArray(R"({"error":{"code":-32601,"message":"Method not found: x"},"id":7,"jsonrpc":"2.0"})"));
  EXPECT_EQ(MCPJSONRPC::encode(MCPJSONRPC::result("a/b", JSONValue::Object{})),
            QByteArray(R"({"id":"a/b","jsonrpc":"2.0","result":{}})"));
  EXPECT_EQ(MCPJSONRPC::encode(MCPJSONRPC::result(JSONValue(), 1)), QByteArray(R"({"id":null,"jsonrpc":"2.0","result":1})"));
  EXPECT_EQ(MCPJSONRPC::encode(MCPJSONRPC::toolResult("t", false)),
            QByteArray(R"({"content":[{"text":"t","type":"text"}],"isError":false})"));
  EXPECT_EQ(MCPJSONRPC::encode(JSONValue::Object{{"b", 1}, {"a", JSONValue::Object{{"d", 1}, {"c", "/"}}}}),
            QByteArray(R"({"a":{"c":"/","d":1},"b":1})"));
}

TEST(MCPJSONRPC, UnwritableValuesBecomeNull) {
  EXPECT_EQ(MCPJSONRPC::encode(JSONValue::Array{std::numeric_limits<double>::infinity()}), QByteArray("null"));
  EXPECT_EQ(MCPJSONRPC::encode(JSONValue(std::nan(""))), QByteArray("null"));
  EXPECT_EQ(MCPJSONRPC::encode(JSONValue(std::string("\xff"))), QByteArray("null"));
}

TEST(MCPJSONRPC, TextOfToolAnswers) {
  EXPECT_EQ(MCPJSONRPC::text(JSONValue("a/b \"q\"")), "a/b \"q\"");
  EXPECT_EQ(MCPJSONRPC::text(JSONValue::Object{{"b", "/"}, {"a", 1}}), R"({"a":1,"b":"/"})");
  EXPECT_EQ(MCPJSONRPC::text(JSONValue()), "null");
}

TEST(MCPJSONRPC, DecodeKeepsRealsApartFromIntegersAndLimitsNesting) {
  EXPECT_EQ(MCPJSONRPC::decode("1.0").kind(), JSONValue::Kind::number);
  EXPECT_EQ(MCPJSONRPC::decode("1").kind(), JSONValue::Kind::integer);
  EXPECT_NE(MCPJSONRPC::decode(R"({"id":1.0})"), MCPJSONRPC::decode(R"({"id":1})"));
  EXPECT_NO_THROW(MCPJSONRPC::decode(QByteArray(512, '[') + QByteArray(512, ']')));
  EXPECT_ANY_THROW(MCPJSONRPC::decode(QByteArray(513, '[') + QByteArray(513, ']')));
  EXPECT_ANY_THROW(MCPJSONRPC::decode("{"));
  EXPECT_ANY_THROW(MCPJSONRPC::decode(""));
}

MCPToolHandler returning(std::string text) {
  return [text](JSONValue, CancelToken) -> QCoro::Task<JSONValue> { co_return JSONValue(text); };
}

TEST(MCPToolRegistry, ValidatesNameBytesThenSchema) {
  using Kind = MCPToolRegistryError::Kind;
  std::string threeByte;
  for (int i = 0; i < 43; ++i) threeByte += "\xe2\x82\xac"; // 43 euro signs: 129 bytes
  struct Case {
    std::string name;
    JSONValue schema;
    std::optional<Kind> error;
  };
  const JSONValue object = JSONValue::Object{};
  const std::vector<Case> cases = {
      {std::string(128, 'a'), object, std::nullopt},
      {std::string(129, 'a'), object, Kind::invalidName},
      {"", object, Kind::invalidName},
      {threeByte, object, Kind::invalidName},
      {"name with spaces, & punctuation!", object, std::nullopt},
      {"t", JSONValue::Array{}, Kind::invalidSchema},
      {"t", JSONValue("object"), Kind::invalidSchema},
      {"t", JSONValue(), Kind::invalidSchema},
      {std::string(129, 'a'), JSONValue(), Kind::invalidName},
  };
  for (const auto &c : cases) {
    MCPToolRegistry registry;
    std::optional<Kind> got;
    try {
      registry.registerTool(c.name, "d", c.schema, true, returning("x"));
    } catch (const MCPToolRegistryError &error) {
      got = error.kind();
    }
    EXPECT_EQ(got, c.error) << c.name.size();
    EXPECT_EQ(registry.definitions().size(), got ? 0u : 1u);
  }
}

TEST(MCPToolRegistry, ReRegisteredToolKeepsItsPlaceAndRemoteRuleApplies) {
  MCPToolRegistry registry;
  EXPECT_TRUE(registry.definitions().empty());
  registry.registerTool("A", "first", JSONValue::Object{}, false, returning("1"));
  registry.registerTool("B", "b", JSONValue::Object{}, true, returning("b"));
  registry.registerTool("A", "second", JSONValue::Object{{"type", "object"}}, false, returning("2"));
  const auto definitions = registry.definitions();
  ASSERT_EQ(definitions.size(), 2u);
  EXPECT_EQ(definitions[0], (MCPToolDefinition{"A", "second", JSONValue::Object{{"type", "object"}}, false}));
  EXPECT_EQ(definitions[1].name, "B");
  EXPECT_FALSE(registry.handler("A", true).has_value());
  ASSERT_TRUE(registry.handler("A", false).has_value());
  EXPECT_TRUE(registry.handler("B", true).has_value());
  EXPECT_FALSE(registry.handler("C", false).has_value());
}

TEST(MCPBearerToken, TokensAreUnpaddedBase64URLOfFreshRandomBytes) {
  const std::string first = MCPBearerToken::generate();
  const std::string second = MCPBearerToken::generate();
  EXPECT_EQ(first.size(), 43u);
  EXPECT_NE(first, second);
  EXPECT_EQ(first.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
            std::string::npos);
  EXPECT_EQ(MCPBearerToken::randomBase64URL(16).size(), 22u);
  EXPECT_EQ(MCPBearerToken::randomBase64URL(0), "");
}

TEST(MCPBearerToken, RandomFailureCarriesTheStatus) {
  MCPBearerToken::ScopedRandomSource failing([](std::span<std::uint8_t>) { return std::int32_t{-42}; });
  try {
    MCPBearerToken::generate();
    FAIL() << "expected a failure";
  } catch (const MCPBearerToken::Error &error) {
    EXPECT_EQ(error.status(), -42);
  }
}

TEST(MCPBearerToken, AuthorizationHeaders) {
  const std::string token = "Tok3n_-x";
  struct Case {
    std::optional<std::string> header;
    bool authorized;
  };
  const std::vector<Case> cases = {
      {"Bearer Tok3n_-x", true},
      {"bearer Tok3n_-x", true},
      {"BEARER Tok3n_-x", true},
      {"bEaReR Tok3n_-x", true},
      {std::nullopt, false},
      {"Bearer", false},
      {"Bearer ", false},
      {"BearerTok3n_-x", false},
      {"Basic Tok3n_-x", false},
      {"Bearer\tTok3n_-x", false},
      {"Bearer  Tok3n_-x", false},
      {"Bearer Tok3n_-x ", false},
      {"Bearer Tok3n\t_-x", false},
      {"Bearer Tok3n", false},
      {"Bearer Tok3n_-xy", false},
      {"Bearer tok3n_-x", false},
      {"Bearer TOK3N_-X", false},
  };
  for (const auto &c : cases) {
    const auto header = c.header ? std::optional<std::string_view>(*c.header) : std::nullopt;
    EXPECT_EQ(MCPBearerToken::isAuthorized(header, token), c.authorized) << c.header.value_or("<none>");
  }
  EXPECT_EQ(MCPBearerToken::presentedToken(std::string_view("Bearer abc")), "abc");
  EXPECT_TRUE(MCPBearerToken::constantTimeEquals("", ""));
  EXPECT_FALSE(MCPBearerToken::constantTimeEquals("ab", std::string_view("ab\0", 3)));
}

} // namespace
} // namespace corvane
