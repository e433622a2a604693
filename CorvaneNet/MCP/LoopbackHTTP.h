#pragma once

// The minimal HTTP/1.1 framing of the loopback MCP server: a strict request-head parser, the fixed
// refusals for its failures, and the response writer. Pure functions; no socket, no state.

#include <QByteArray>

#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::LoopbackHTTP {

struct Header {
  std::string name;
  std::string value;
  bool operator==(const Header &) const = default;
};

/// A validated request head. Header names are lower-cased, values trimmed of spaces and tabs.
struct Head {
  std::string method;
  /// The request target up to its first "?"; not decoded or normalised.
  std::string path;
  std::vector<Header> headers;

  /// The value of the first header named `name` (any case).
  std::optional<std::string> value(std::string_view name) const;
  /// "content-length" as a number; none when absent, empty or not a number.
  std::optional<std::int64_t> contentLength() const;
  /// True when the first "connection" header lists "close" (any case) among its options.
  bool wantsConnectionClose() const;
};

struct Response {
  int status = 200;
  std::vector<Header> headers;
  QByteArray body;

  /// Appends "Cache-Control: no-store" unless `headers` already name Cache-Control.
  Response(int status, std::vector<Header> headers, QByteArray body);
  /// A plain-text response: Content-Type text/plain, then `headers`, then Cache-Control.
  static Response text(int status, std::string_view text, std::vector<Header> headers = {});
};

enum class ParseFailure { malformed, headersTooLarge, notImplemented, versionNotSupported };

/// Thrown by parseHead.
class ParseError : public std::exception {
public:
  explicit ParseError(ParseFailure failure) : failure_(failure) {}
  ParseFailure failure() const { return failure_; }
  const char *what() const noexcept override { return "malformed HTTP request head"; }

private:
  ParseFailure failure_;
};

/// The longest request head accepted, without its terminator.
inline constexpr qsizetype maxHeadBytes = 16'384;
/// CR LF CR LF: the end of a request head.
inline constexpr std::string_view headerTerminator = "\r\n\r\n";
/// The interim answer to a client that waits for permission to send its body.
inline constexpr std::string_view continueLine = "HTTP/1.1 100 Continue\r\n\r\n";

/// Parses a request head (request line and header lines, without the terminator); throws
/// ParseError.
Head parseHead(std::string_view data);
/// The fixed plain-text refusal for a parse failure.
Response responseFor(ParseFailure failure);
/// The reason phrase written after `status` ("Status" for codes outside the table).
std::string_view reasonPhrase(int status);
/// The wire form of `response`: status line, headers, Content-Length, Connection, body.
QByteArray serialize(const Response &response, bool closeConnection);

} // namespace corvane::LoopbackHTTP
