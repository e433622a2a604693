#pragma once

// A fresh URL session for one call to a model server on this computer. It follows the transport's
// rules (redirects never followed, no cookies, no credentials, no cache) and adds a resource
// timeout: the whole exchange, head and body, must end within it.

#include "Net/HTTPTransport.h"
#include "Net/URLSessionTransport.h"

#include <QCoro/QCoroTask>

#include <chrono>

namespace corvane {

class LoopbackSession {
public:
  /// The lowest resource timeout of a loopback session.
  static constexpr std::chrono::milliseconds minimumResourceTimeout{30'000};

  /// A new session whose request (idle) timeout is `timeout` and whose resource timeout is the
  /// larger of `timeout` and 30 seconds. Sessions are never shared between calls.
  explicit LoopbackSession(std::chrono::milliseconds timeout);
  /// A session with both timeouts given as they are (tests shorten the resource timeout).
  LoopbackSession(std::chrono::milliseconds requestTimeout, std::chrono::milliseconds resourceTimeout);

  std::chrono::milliseconds requestTimeout() const { return requestTimeout_; }
  std::chrono::milliseconds resourceTimeout() const { return resourceTimeout_; }

  /// Sends `request` (its timeout bounded by the session's request timeout) and waits for the
  /// head. Failures are the transport's, unchanged; passing the resource timeout, before or after
  /// the head, fails as timed out (`network` with the timed-out number). The body stream keeps the
  /// session alive; dropping it stops the download.
  QCoro::Task<HTTPResponse> send(HTTPRequest request, CancelToken token = {}) const;

private:
  std::chrono::milliseconds requestTimeout_;
  std::chrono::milliseconds resourceTimeout_;
  URLSessionTransport transport_;
};

} // namespace corvane
