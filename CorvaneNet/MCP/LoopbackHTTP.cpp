#include "MCP/LoopbackHTTP.h"

#include <algorithm>
#include <array>
#include <charconv>

namespace corvane::LoopbackHTTP {
namespace {

constexpr std::array<bool, 256> tokenTable() {
  std::array<bool, 256> table{};
  for (int c = '0'; c <= '9'; ++c) table[static_cast<std::size_t>(c)] = true;
  for (int c = 'a'; c <= 'z'; ++c) table[static_cast<std::size_t>(c)] = true;
  for (int c = 'A'; c <= 'Z'; ++c) table[static_cast<std::size_t>(c)] = true;
  for (char c : std::string_view("!#$%&'*+-.^_`|~")) table[static_cast<unsigned char>(c)] = true;
  return table;
}
constexpr auto kToken = tokenTable();

// HT, LF, CR and the visible ASCII range with space.
constexpr std::array<bool, 256> headByteTable() {
  std::array<bool, 256> table{};
  table[0x09] = table[0x0A] = table[0x0D] = true;
  for (int c = 0x20; c <= 0x7E; ++c) table[static_cast<std::size_t>(c)] = true;
  return table;
}
constexpr auto kHeadByte = headByteTable();

bool isToken(std::string_view text) {
  if (text.empty()) return false;
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return kToken[static_cast<unsigned char>(c)]; });
}

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string lowered(std::string_view text) {
  std::string out(text);
  for (char &c : out) c = lower(c);
  return out;
}

std::string_view trimSpaceTab(std::string_view text) {
  const auto isBlank = [](char c) { return c == ' ' || c == '\t'; };
  while (!text.empty() && isBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && isBlank(text.back())) text.remove_suffix(1);
  return text;
}

[[noreturn]] void fail(ParseFailure failure) { throw ParseError(failure); }

} // namespace

std::optional<std::string> Head::value(std::string_view name) const {
  const std::string key = lowered(name);
  for (const auto &header : headers) {
    if (header.name == key) return header.value;
  }
  return std::nullopt;
}

std::optional<std::int64_t> Head::contentLength() const {
  const auto text = value("content-length");
  if (!text || text->empty()) return std::nullopt;
  std::int64_t number = 0;
  const char *end = text->data() + text->size();
  const auto [ptr, ec] = std::from_chars(text->data(), end, number);
  if (ec != std::errc() || ptr != end) return std::nullopt;
  return number;
}

bool Head::wantsConnectionClose() const {
  const auto connection = value("connection");
  if (!connection) return false;
  std::string_view rest = *connection;
  while (true) {
    const auto comma = rest.find(',');
    const std::string_view piece = trimSpaceTab(rest.substr(0, comma));
    if (!piece.empty() && lowered(piece) == "close") return true;
    if (comma == std::string_view::npos) return false;
    rest.remove_prefix(comma + 1);
  }
}

Response::Response(int statusCode, std::vector<Header> headerList, QByteArray bodyBytes)
    : status(statusCode), headers(std::move(headerList)), body(std::move(bodyBytes)) {
  const bool hasCacheControl = std::any_of(headers.begin(), headers.end(), [](const Header &h) {
    return lowered(h.name) == "cache-control";
  });
  if (!hasCacheControl) headers.push_back({"Cache-Control", "no-store"});
}

Response Response::text(int status, std::string_view text, std::vector<Header> headers) {
  std::vector<Header> all;
  all.reserve(headers.size() + 2);
  all.push_back({"Content-Type", "text/plain; charset=utf-8"});
  for (auto &header : headers) all.push_back(std::move(header));
  return Response(status, std::move(all), QByteArray(text.data(), static_cast<qsizetype>(text.size())));
}

Head parseHead(std::string_view data) {
  if (static_cast<qsizetype>(data.size()) > maxHeadBytes) fail(ParseFailure::headersTooLarge);
  // Every byte allowed, and every CR followed by LF and every LF preceded by CR (no bare ones).
  std::size_t lineBreaks = 0;
  for (std::size_t i = 0; i < data.size(); ++i) {
    const char c = data[i];
    if (!kHeadByte[static_cast<unsigned char>(c)] || c == '\n') fail(ParseFailure::malformed);
    if (c == '\r') {
      if (i + 1 >= data.size() || data[i + 1] != '\n') fail(ParseFailure::malformed);
      ++i;
      ++lineBreaks;
    }
  }

  // The lines are the pieces between CR LF pairs, empty ones included.
  std::size_t position = 0;
  const auto nextLine = [&](std::string_view &line) {
    const auto stop = data.find("\r\n", position);
    if (stop == std::string_view::npos) {
      line = data.substr(position);
      position = data.size() + 1;
      return;
    }
    line = data.substr(position, stop - position);
    position = stop + 2;
  };

  std::string_view requestLine;
  nextLine(requestLine);
  const auto firstSpace = requestLine.find(' ');
  if (firstSpace == std::string_view::npos) fail(ParseFailure::malformed);
  const auto secondSpace = requestLine.find(' ', firstSpace + 1);
  if (secondSpace == std::string_view::npos) fail(ParseFailure::malformed);
  if (requestLine.find(' ', secondSpace + 1) != std::string_view::npos) fail(ParseFailure::malformed);
  const std::string_view method = requestLine.substr(0, firstSpace);
  const std::string_view target = requestLine.substr(firstSpace + 1, secondSpace - firstSpace - 1);
  const std::string_view version = requestLine.substr(secondSpace + 1);
  if (!isToken(method)) fail(ParseFailure::malformed);
  if (target.empty() || target.front() != '/') fail(ParseFailure::malformed);
  if (version != "HTTP/1.1") {
    fail(version.starts_with("HTTP/") ? ParseFailure::versionNotSupported : ParseFailure::malformed);
  }

  Head head;
  head.method = std::string(method);
  head.path = std::string(target.substr(0, target.find('?')));
  head.headers.reserve(lineBreaks);
  int hosts = 0;
  int contentLengths = 0;
  bool transferEncoding = false;
  while (position <= data.size()) {
    std::string_view line;
    nextLine(line);
    if (line.empty() || line.front() == ' ' || line.front() == '\t') fail(ParseFailure::malformed);
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) fail(ParseFailure::malformed);
    const std::string_view name = line.substr(0, colon);
    if (!isToken(name)) fail(ParseFailure::malformed);
    Header &header = head.headers.emplace_back(Header{std::string(name), std::string(trimSpaceTab(line.substr(colon + 1)))});
    for (char &c : header.name) c = lower(c);
    if (header.name == "host") ++hosts;
    else if (header.name == "content-length") ++contentLengths;
    else if (header.name == "transfer-encoding") transferEncoding = true;
  }
  if (hosts > 1 || contentLengths > 1) fail(ParseFailure::malformed);
  if (transferEncoding) fail(ParseFailure::notImplemented);
  if (contentLengths == 1) {
    const auto length = head.value("content-length");
    if (length->empty() || length->size() > 18 ||
        !std::all_of(length->begin(), length->end(), [](char c) { return c >= '0' && c <= '9'; })) {
      fail(ParseFailure::malformed);
    }
  }
  return head;
}

Response responseFor(ParseFailure failure) {
  switch (failure) {
  case ParseFailure::malformed: return Response::text(400, "Bad Request");
  case ParseFailure::headersTooLarge: return Response::text(431, "Request Header Fields Too Large");
  case ParseFailure::notImplemented: return Response::text(501, "Transfer-Encoding is not supported");
  case ParseFailure::versionNotSupported: return Response::text(505, "HTTP Version Not Supported");
  }
  return Response::text(400, "Bad Request");
}

std::string_view reasonPhrase(int status) {
  switch (status) {
  case 200: return "OK";
  case 202: return "Accepted";
  case 400: return "Bad Request";
  case 401: return "Unauthorized";
  case 403: return "Forbidden";
  case 404: return "Not Found";
  case 405: return "Method Not Allowed";
  case 411: return "Length Required";
  case 413: return "Payload Too Large";
  case 431: return "Request Header Fields Too Large";
  case 500: return "Internal Server Error";
  case 501: return "Not Implemented";
  case 503: return "Service Unavailable";
  case 505: return "HTTP Version Not Supported";
  default: return "Status";
  }
}

QByteArray serialize(const Response &response, bool closeConnection) {
  QByteArray out;
  out.reserve(128 + response.body.size());
  const auto append = [&out](std::string_view text) {
    out.append(text.data(), static_cast<qsizetype>(text.size()));
  };
  append("HTTP/1.1 ");
  out.append(QByteArray::number(response.status));
  append(" ");
  append(reasonPhrase(response.status));
  append("\r\n");
  for (const auto &header : response.headers) {
    append(header.name);
    append(": ");
    append(header.value);
    append("\r\n");
  }
  append("Content-Length: ");
  out.append(QByteArray::number(response.body.size()));
  append(closeConnection ? "\r\nConnection: close\r\n\r\n" : "\r\nConnection: keep-alive\r\n\r\n");
  out.append(response.body);
  return out;
}

} // namespace corvane::LoopbackHTTP
