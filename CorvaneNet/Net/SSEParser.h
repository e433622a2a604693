#pragma once

// Server-sent events: turns a response body into the data payloads of its events. Only the "data"
// field is read; what an event means is the consumer's business, and only the consumer can declare
// the answer complete.

#include "Platform/AsyncStream.h"
#include "Platform/Cancellation.h"

#include <QByteArray>
#include <QCoro/QCoroTask>

#include <cstdint>
#include <functional>
#include <optional>

namespace corvane {

class SSEParser {
public:
  /// Longest line, and most bytes of one event's data (its values joined by LF).
  static constexpr qsizetype maxLineBytes = 1'000'000;
  static constexpr std::int64_t maxEventBytes = 1'000'000;

  /// Receives one event's data; returns true to keep reading, false once it has seen the end.
  using Consume = std::function<QCoro::Task<bool>(QByteArray data)>;

  /// Reads `bytes` to the consumer's end. Returns normally only after `consume` returned false;
  /// the rest of the body is then left unread. Throws the body's and the consumer's errors
  /// unchanged, ProviderError `decoding` "sse_line_too_large" / "sse_event_too_large" when a limit
  /// is passed, and, when the body ends before the consumer's end, ProviderError `network` with the
  /// lost-connection number (CancelledError instead when `token` has been cancelled). A last event
  /// without its blank line that `consume` rejects with `decoding` "invalid_completion" was cut
  /// off by the end of the body and fails the same way.
  static QCoro::Task<void> read(AsyncStream<QByteArray> bytes, Consume consume, CancelToken token = {});

  /// The incremental reader underneath `read`, usable without an event loop.
  class Decoder {
  public:
    /// Reads from `position` up to `end` until an event is complete, and returns it with `position`
    /// just after the line end that completed it; returns nothing when the input ran out first.
    std::optional<QByteArray> next(const char *&position, const char *end);
    /// The end of the input: processes an unfinished last line and returns the pending event.
    std::optional<QByteArray> finish();

  private:
    std::optional<QByteArray> processLine(const char *data, qsizetype size);

    QByteArray line_;
    QByteArray eventData_;
    std::int64_t eventBytes_ = 0; // the size of the pending data, separators included
    bool hasPending_ = false;
    bool afterCR_ = false;
  };
};

} // namespace corvane
