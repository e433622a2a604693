#pragma once

// What the local model servers' chat replies share: sending the request to a server on this
// computer, and cutting the streamed reply body into lines.

#include "Net/HTTPTransport.h"
#include "Platform/Cancellation.h"

#include <QCoro/QCoroTask>

#include <chrono>
#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>

namespace corvane {

/// Sends `request` (POST of a JSON chat body) through a fresh loopback session and waits for the
/// head. A URL that is not plain HTTP on 127.0.0.1, or a status outside 200–299 (redirects
/// included), fails with `unavailable(serverNotRunning)`; transport failures arrive unchanged.
QCoro::Task<HTTPResponse> sendLocalChat(HTTPRequest request, std::chrono::milliseconds timeout, CancelToken token);

/// Cuts a reply body into lines (without their line feeds) as its bytes arrive.
class ReplyLineSplitter {
public:
  /// The longest line accepted (its line feed not counted).
  static constexpr std::size_t maxLineBytes = 1'000'000;

  /// Hands each whole line in `bytes` to `onLine`, which returns true to stop; returns true when
  /// it stopped, leaving the rest unread. Throws `invalidResponse` for a line over the limit.
  template <typename OnLine> bool feed(std::string_view bytes, OnLine &&onLine) {
    while (!bytes.empty()) {
      const void *found = std::memchr(bytes.data(), '\n', bytes.size());
      const std::size_t take =
          found ? static_cast<std::size_t>(static_cast<const char *>(found) - bytes.data()) : bytes.size();
      if (buffer_.size() + take > maxLineBytes) {
        buffer_.clear();
        tooLong();
      }
      buffer_.append(bytes.data(), take);
      if (!found) return false;
      bytes.remove_prefix(take + 1);
      const bool stop = onLine(std::string_view(buffer_));
      buffer_.clear();
      if (stop) return true;
    }
    return false;
  }

  /// The bytes after the last line feed, taken out of the splitter.
  std::string takeRest() {
    std::string rest = std::move(buffer_);
    buffer_.clear();
    return rest;
  }

private:
  [[noreturn]] static void tooLong();

  std::string buffer_;
};

} // namespace corvane
