/*
 * Sends one request to a loopback server under two limits. The request timeout is capped by the
 * session's, and a resource deadline covers the whole exchange. `send` makes a shared
 * `ResourceDeadline` whose cancel source is built from the caller's token, starts its timer and
 * passes the source's token to the transport. The response body is re-wrapped in a spawned stream
 * that holds the deadline and a session copy until the body ends. When the timer has fired, a
 * transport cancellation is rewritten into a network timed-out error.
 */
#include "LoopbackSession.h"

#include "Net/ProviderError.h"

#include <QTimer>

#include <algorithm>
#include <climits>
#include <memory>
#include <utility>

namespace corvane {

namespace {

/// The resource deadline of one exchange: when its timer fires, the exchange is cancelled and the
/// cancellation is reported as a time-out.
struct ResourceDeadline {
  explicit ResourceDeadline(const CancelToken &caller) : source(caller) {}
  ResourceDeadline(const ResourceDeadline &) = delete;
  ResourceDeadline &operator=(const ResourceDeadline &) = delete;
  // Deleting the timer stops it; the deadline lives as long as its last holder, the sending
  // coroutine or the forwarded body.
  ~ResourceDeadline() { delete timer; }

  void start(std::chrono::milliseconds timeout, const std::shared_ptr<ResourceDeadline> &self) {
    timer = new QTimer();
    timer->setSingleShot(true);
    // The timer's handler holds only a weak reference, since the deadline owns the timer and a
    // strong capture would keep both alive forever.
    std::weak_ptr<ResourceDeadline> weak = self;
    QObject::connect(timer, &QTimer::timeout, [weak] {
      if (auto deadline = weak.lock()) {
        deadline->fired = true;
        deadline->source.cancel();
      }
    });
    // `QTimer::start` takes an `int` of milliseconds, so the timeout is clamped: 0 ms becomes 1
    // ms, and 3,000,000,000 ms becomes `INT_MAX`.
    const auto millis = std::clamp<std::chrono::milliseconds::rep>(timeout.count(), 1, INT_MAX);
    timer->start(static_cast<int>(millis));
  }

  /// A cancellation caused by the deadline becomes the timed-out failure; everything else passes.
  std::exception_ptr translate(std::exception_ptr error) const {
    // Without a firing, errors pass untouched, so a caller's own cancellation still reads as
    // cancelled.
    if (!fired) return error;
    try {
      std::rethrow_exception(error);
    } catch (const ProviderError &providerError) {
      // Only a cancelled `ProviderError` is rewritten; any other error passes unchanged, even
      // after the timer has fired.
      if (providerError.kind() == ProviderError::Kind::cancelled) {
        return std::make_exception_ptr(ProviderError::network(URLError::timedOut));
      }
    } catch (...) {
    }
    return error;
  }

  CancelSource source;
  QTimer *timer = nullptr;
  bool fired = false;
};

/// Forwards the body chunk by chunk. The consumer dropping the stream cancels the exchange, which
/// aborts the download; the session is held until the body has ended.
QCoro::Task<void> forwardBody(AsyncStream<QByteArray> body, std::shared_ptr<ResourceDeadline> deadline,
                              URLSessionTransport session, AsyncStream<QByteArray>::Continuation out,
                              CancelToken consumer) {
  (void)session;
  // A consumer dropping the stream cancels the deadline's source, which aborts the download;
  // `fired` stays false, so this is not reported as a time-out.
  auto registration = consumer.onCancel([deadline] { deadline->source.cancel(); });
  std::exception_ptr failure;
  try {
    while (auto chunk = co_await body.next()) out.yield(std::move(*chunk));
  } catch (...) {
    failure = deadline->translate(std::current_exception());
  }
  // Rethrown after the handler, so the forwarded stream ends with the translated error.
  if (failure) std::rethrow_exception(failure);
}

} // namespace

// E.g. 800 ms gives a 30,000 ms resource timeout; 60,000 ms gives 60,000 ms for both.
LoopbackSession::LoopbackSession(std::chrono::milliseconds timeout)
    : LoopbackSession(timeout, std::max(timeout, minimumResourceTimeout)) {}

LoopbackSession::LoopbackSession(std::chrono::milliseconds requestTimeout, std::chrono::milliseconds resourceTimeout)
    : requestTimeout_(requestTimeout), resourceTimeout_(resourceTimeout) {}

QCoro::Task<HTTPResponse> LoopbackSession::send(HTTPRequest request, CancelToken token) const {
  // The shorter timeout wins: a request asking for 120 s in a 60 s session gets 60 s.
  request.timeout = std::min(request.timeout, requestTimeout_);
  URLSessionTransport session = transport_;
  auto deadline = std::make_shared<ResourceDeadline>(token);
  // The timer starts before sending, so the head's wait counts against the resource timeout too.
  deadline->start(resourceTimeout_, deadline);

  std::optional<HTTPResponse> response;
  std::exception_ptr failure;
  try {
    // The transport sees the deadline's token, so both the caller and the timer can stop it.
    response.emplace(co_await session.send(std::move(request), deadline->source.token()));
  } catch (...) {
    failure = deadline->translate(std::current_exception());
  }
  if (failure) std::rethrow_exception(failure);

  HTTPResponseHead head = response->head;
  // The body, the deadline and the session copy move into the producer, keeping the timer running
  // until the body ends.
  auto forward = [body = std::move(response->body), deadline, session](
                     AsyncStream<QByteArray>::Continuation out, CancelToken consumer) mutable {
    return forwardBody(std::move(body), deadline, session, std::move(out), std::move(consumer));
  };
  co_return HTTPResponse{std::move(head), spawnStream<QByteArray>(std::move(forward))};
}

} // namespace corvane
