#pragma once

// The production HTTP transport over QNetworkAccessManager: redirects are never followed, nothing
// is kept between requests (no cookies, no credentials, no cache), bodies stream as chunks, and a
// request with no traffic for its timeout fails as timed out. A body is read no faster than its
// consumer takes it: at most half a megabyte is read ahead, and a sender that writes faster is
// held back by TCP flow control.

#include "Net/HTTPTransport.h"

#include <chrono>
#include <memory>

class QNetworkAccessManager;

namespace corvane {

class URLSessionTransport final : public HTTPTransport {
public:
  struct Configuration {
    /// An upper bound on every request's idle timeout (tests use a short one); by default each
    /// request's own timeout applies.
    std::chrono::milliseconds maxIdleTimeout = std::chrono::milliseconds::max();
  };

  /// Builds a transport with its own session. Copies share the session. Must be created and used
  /// on the thread that runs the event loop.
  URLSessionTransport();
  explicit URLSessionTransport(Configuration configuration);

  QCoro::Task<HTTPResponse> send(HTTPRequest request, CancelToken token = {}) override;

private:
  struct Session;
  std::shared_ptr<Session> session_;
};

} // namespace corvane
