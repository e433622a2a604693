/*
 * Tests LoopbackHTTP: parsing a request head, spotting Connection: close, writing a response byte
 * for byte, and choosing a refusal for each parse failure. parseHead either returns a Head or
 * throws ParseError carrying a ParseFailure kind, and responseFor maps that kind to the status and
 * body sent back. Each case table compares the outcome for one input.
 */
#include "MCP/LoopbackHTTP.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace corvane {
namespace {

using namespace LoopbackHTTP;

// A head of exactly `size` bytes: a request line and one filler header.
std::string headOfSize(std::size_t size) {
  // The request line and "x-fill: " take 28 bytes, so `size` must be at least 28 or the
  // subtraction wraps around.
  std::string head = "POST /mcp HTTP/1.1\r\nx-fill: ";
  head.append(size - head.size(), 'a');
  return head;
}

// A head of 16,384 bytes is accepted and one more byte is refused as too large. The method may be
// lowercase but must not contain characters such as '('. The path must begin with '/' and may
// carry a query. Only HTTP/1.1 parses, and other versions are refused as unsupported only when the
// rest of the line is valid.
TEST(LoopbackHTTP, ParseHeadOutcomes) {
  struct Case {
    std::string head;
    std::optional<ParseFailure> failure; // none: parses
  };
  const std::optional<ParseFailure> ok;
  const auto bad = ParseFailure::malformed;
  // Among the headers, folded lines, a space before the colon, bare CR or LF, and non-ASCII or
  // control bytes are malformed, as are Host or Content-Length repeated in any case.
  // Transfer-Encoding is refused as not implemented even beside an invalid Content-Length, but a
  // duplicate Host after it is still malformed. Content-Length allows only digits and surrounding
  // blanks, and 999999999999999999 passes while 1000000000000000000 fails.
  const std::vector<Case> cases = {
      {headOfSize(16'384), ok},
      {headOfSize(16'385), ParseFailure::headersTooLarge},
      {"GET / HTTP/1.1", ok},
      {"get / HTTP/1.1", ok},
      {"POST /mcp?x=1 HTTP/1.1", ok},
      {"POST  /mcp HTTP/1.1", bad},
      {"POST /mcp HTTP/1.1 ", bad},
      {" POST /mcp HTTP/1.1", bad},
      {"POST /mcp", bad},
      {"PO(ST /mcp HTTP/1.1", bad},
      {"POST mcp HTTP/1.1", bad},
      {"POST * HTTP/1.1", bad},
      {"POST http://127.0.0.1/mcp HTTP/1.1", bad},
      {"POST /mcp HTTP/1.0", ParseFailure::versionNotSupported},
      {"POST /mcp HTTP/2", ParseFailure::versionNotSupported},
      {"POST /mcp http/1.1", bad},
      {"POST mcp HTTP/1.0", bad},
      {"POST /mcp HTTP/1.1\r\n x: folded", bad},
      {"POST /mcp HTTP/1.1\r\nHost: a\r\n\tfolded", bad},
      {"POST /mcp HTTP/1.1\r\nHost : a", bad},
      {"POST /mcp HTTP/1.1\r\nno colon", bad},
      {"POST /mcp HTTP/1.1\r\n: empty name", bad},
      {"POST /mcp HTTP/1.1\r\n\r\nHost: a", bad},
      {"POST /mcp HTTP/1.1\r\nHost: a\nX: b", bad},
      {"POST /mcp HTTP/1.1\r\nHost: a\rX: b", bad},
      {"POST /mcp HTTP/1.1\nHost: a", bad},
      {"POST /mcp HTTP/1.1\r\nX: \x7f", bad},
      {"POST /mcp HTTP/1.1\r\nX: caf\xc3\xa9", bad},
      {"POST /mcp HTTP/1.1\r\nX: \x01", bad},
      {"POST /mcp HTTP/1.1\r\nHost: a\r\nhost: a", bad},
      {"POST /mcp HTTP/1.1\r\nContent-Length: 1\r\ncontent-length: 1", bad},
      {"POST /mcp HTTP/1.1\r\nTransfer-Encoding: chunked", ParseFailure::notImplemented},
      {"POST /mcp HTTP/1.1\r\nContent-Length: 5\r\nTransfer-Encoding: x", ParseFailure::notImplemented},
      {"POST /mcp HTTP/1.1\r\nContent-Length: -5\r\nTransfer-Encoding: x", ParseFailure::notImplemented},
      {"POST /mcp HTTP/1.1\r\nTransfer-Encoding: x\r\nHost: a\r\nHost: b", bad},
      {"POST /mcp HTTP/1.1\r\nContent-Length: 0", ok},
      {"POST /mcp HTTP/1.1\r\nContent-Length: 007", ok},
      {"POST /mcp HTTP/1.1\r\nContent-Length: 999999999999999999", ok},
      {"POST /mcp HTTP/1.1\r\nContent-Length: \t 12 \t", ok},
      {"POST /mcp HTTP/1.1\r\nContent-Length: 1000000000000000000", bad},
      {"POST /mcp HTTP/1.1\r\nContent-Length: +5", bad},
      {"POST /mcp HTTP/1.1\r\nContent-Length: -5", bad},
      {"POST /mcp HTTP/1.1\r\nContent-Length: 1 2", bad},
      {"POST /mcp HTTP/1.1\r\nContent-Length: 1a", bad},
      {"POST /mcp HTTP/1.1\r\nContent-Length:", bad},
      {"", bad},
  };
  for (const auto &c : cases) {
    std::optional<ParseFailure> got;
    // Any exception other than ParseError escapes and fails the test.
    try {
      parseHead(c.head);
    } catch (const ParseError &error) {
      got = error.failure();
    }
    // Only the first 80 bytes are printed, which keeps the 16 KB heads short in failure messages.
    EXPECT_EQ(got, c.failure) << c.head.substr(0, 80);
  }
}

TEST(LoopbackHTTP, ParsedHeadKeepsMethodPathAndTrimmedLowerCasedHeaders) {
  // The method stays as sent and the path loses its query. Names are lower-cased and values
  // trimmed of outer spaces and tabs but not inner ones. A value splits at its first colon only,
  // and headers keep their order, so headers[1] is content-length.
  const Head head = parseHead(
      "get /mcp?x=1 HTTP/1.1\r\nHost: 127.0.0.1:8080\r\nContent-Length: \t 12 \t\r\nX-Empty:\r\nX-Colon: a:b: c\r\n"
      "Connection: keep-alive, Close\r\nX-Inner:  a  b ");
  EXPECT_EQ(head.method, "get");
  EXPECT_EQ(head.path, "/mcp");
  // Lookup ignores the case of the name asked for.
  EXPECT_EQ(head.value("HOST"), "127.0.0.1:8080");
  EXPECT_EQ(head.headers[1], (Header{"content-length", "12"}));
  EXPECT_EQ(head.contentLength(), 12);
  EXPECT_EQ(head.value("x-empty"), "");
  EXPECT_EQ(head.value("x-colon"), "a:b: c");
  EXPECT_EQ(head.value("x-inner"), "a  b");
  EXPECT_EQ(head.value("missing"), std::nullopt);
  EXPECT_TRUE(head.wantsConnectionClose());
  EXPECT_EQ(parseHead("GET / HTTP/1.1").headers.size(), 0u);
}

TEST(LoopbackHTTP, ConnectionCloseOptions) {
  // The value is a comma-separated list, and each item is trimmed and must equal "close" in any
  // case, so "closed" and "close-later" do not count.
  const std::vector<std::pair<std::string, bool>> cases = {
      {"close", true}, {"CLOSE", true}, {"keep-alive, close", true}, {" , close ,", true},
      {"closed", false}, {"close-later", false}, {"keep-alive", false}, {"", false},
  };
  for (const auto &[value, expected] : cases) {
    const Head head = parseHead("GET / HTTP/1.1\r\nConnection: " + value);
    EXPECT_EQ(head.wantsConnectionClose(), expected) << value;
  }
  // Only the first Connection header counts.
  EXPECT_FALSE(parseHead("GET / HTTP/1.1\r\nConnection: keep-alive\r\nConnection: close").wantsConnectionClose());
  // With no Connection header, the connection stays open.
  EXPECT_FALSE(parseHead("GET / HTTP/1.1").wantsConnectionClose());
}

TEST(LoopbackHTTP, SerializesByteExact) {
  // Content-Length is the body's byte count (9 here), and the second argument chooses between
  // Connection: close and keep-alive.
  EXPECT_EQ(serialize(Response::text(404, "Not Found"), false),
            QByteArray("HTTP/1.1 404 Not Found\r\nContent-Type: text/plain; charset=utf-8\r\n"
                       "Cache-Control: no-store\r\nContent-Length: 9\r\nConnection: keep-alive\r\n\r\nNot Found"));
  // A status with no known phrase is written with the reason "Status", and Cache-Control: no-store
  // is added even to an empty response.
  EXPECT_EQ(serialize(Response(418, {}, {}), true),
            QByteArray("HTTP/1.1 418 Status\r\nCache-Control: no-store\r\nContent-Length: 0\r\nConnection: close\r\n\r\n"));
  // A caller's Cache-Control (any case) is kept and not doubled; extra headers follow Content-Type.
  const Response own(200, {{"cache-control", "max-age=1"}}, "x");
  EXPECT_EQ(own.headers, (std::vector<Header>{{"cache-control", "max-age=1"}}));
  const Response withExtra = Response::text(401, "Unauthorized", {{"WWW-Authenticate", "Bearer"}});
  // Content-Type comes first, then the caller's headers, and the added Cache-Control comes last.
  EXPECT_EQ(withExtra.headers, (std::vector<Header>{{"Content-Type", "text/plain; charset=utf-8"},
                                                    {"WWW-Authenticate", "Bearer"},
                                                    {"Cache-Control", "no-store"}}));
}

TEST(LoopbackHTTP, RefusalsForParseFailures) {
  const std::vector<std::tuple<ParseFailure, int, QByteArray>> cases = {
      {ParseFailure::malformed, 400, "Bad Request"},
      {ParseFailure::headersTooLarge, 431, "Request Header Fields Too Large"},
      {ParseFailure::notImplemented, 501, "Transfer-Encoding is not supported"},
      {ParseFailure::versionNotSupported, 505, "HTTP Version Not Supported"},
  };
  for (const auto &[failure, status, body] : cases) {
    // Each body equals the reason phrase except for 501, whose body names Transfer-Encoding while
    // reasonPhrase(501) stays "Not Implemented".
    const Response response = responseFor(failure);
    EXPECT_EQ(response.status, status);
    EXPECT_EQ(response.body, body);
    EXPECT_EQ(std::string(reasonPhrase(status)), body.toStdString() == "Transfer-Encoding is not supported"
                                                      ? std::string("Not Implemented")
                                                      : body.toStdString());
  }
}

} // namespace
} // namespace corvane
