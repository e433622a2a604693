#pragma once

// The bounds every answer read from a model is held to, whoever reads it: a cloud answer that
// brings no new text for the idle time stops, and no answer grows past `maxBytes`.

#include "Platform/AsyncStream.h"
#include "Platform/Cancellation.h"
#include "Platform/Clock.h"

#include <QCoro/QCoroTask>

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace corvane {

class ProviderError;

namespace AnswerBounds {

/// An answer's text stops here; reading ends with `decoding` "response_too_large".
inline constexpr std::size_t maxBytes = 16 * 1024 * 1024;
/// A cloud answer that brings no new text for this long has stalled (the engine's default).
inline constexpr Duration idleTimeout = std::chrono::seconds(60);

/// Whether `held` bytes of text may take `more` bytes without passing `maxBytes`.
inline bool fits(std::size_t held, std::size_t more) { return more <= maxBytes && held <= maxBytes - more; }

/// Past this much text an answer's buffer is made as large as any answer may grow, once.
inline constexpr std::size_t reserveWholeFrom = 1024 * 1024;

/// Appends `chunk` (which `fits`) to an answer's `text`. The buffer never grows past `maxBytes`
/// and is copied at most once past `reserveWholeFrom`: growing by doubling would copy a 16 MB
/// answer into a new buffer of twice that size just below the cap.
void append(std::string &text, std::string_view chunk);

/// Which size bound a model passed, worded to follow its name: the whole answer ("sent an answer
/// over the size limit"), one line of its event stream, or one event. None for any other failure.
std::optional<std::string_view> sizeLimitPassed(const ProviderError &error);

/// The failure of an answer that stalled: a time-out before any text (`ttfbTimeout`), a timed-out
/// connection after some.
std::exception_ptr stallFailure(bool gotText);

/// Watches one answer stream for progress. Once no progress has been reported for the idle time
/// (while not paused), it cancels the stream, which ends the reader's wait, and reports
/// `stalled()`. The watch ends when this object is destroyed; it never touches the stream after.
class StallWatch {
public:
  StallWatch(AsyncStream<std::string> &deltas, std::shared_ptr<Clock> clock, Duration idle);
  ~StallWatch();
  StallWatch(const StallWatch &) = delete;
  StallWatch &operator=(const StallWatch &) = delete;

  /// New text came: the idle time starts again.
  void progress();
  /// The reader waits for its own consumer, not for the provider; `resume` restarts the idle time.
  void pause();
  void resume();
  bool stalled() const;

  struct State;

private:
  std::shared_ptr<State> state_;
  CancelSource source_;
};

/// Reads a whole answer under the bounds: past `maxBytes` it fails with `decoding`
/// "response_too_large"; with an `idle` time, no new text for that long fails as `stallFailure`.
/// Cancelling `token` stops the read and fails with `CancelledError`. The stream is cancelled
/// whenever reading ends early.
QCoro::Task<std::string> readAnswer(AsyncStream<std::string> deltas, std::shared_ptr<Clock> clock,
                                    std::optional<Duration> idle, CancelToken token);

} // namespace AnswerBounds

} // namespace corvane
