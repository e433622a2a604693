#pragma once

// The one seam through which cloud, document, account and key-exchange clients speak HTTP.

#include "Platform/AsyncStream.h"
#include "Platform/Cancellation.h"

#include <QByteArray>
#include <QUrl>
#include <QCoro/QCoroTask>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace corvane {

/// Header fields in order; names compare without regard to case.
using HTTPHeaders = std::vector<std::pair<QByteArray, QByteArray>>;

/// True when the two header field names are equal without regard to ASCII case.
bool headerNameEquals(std::string_view a, std::string_view b) noexcept;

/// A complete request: what is here is what is sent.
struct HTTPRequest {
  /// The target; an empty URL means the request has none.
  QUrl url;
  /// The method; empty means "GET".
  QByteArray method;
  HTTPHeaders headers;
  std::optional<QByteArray> body;
  /// The idle timeout: the request fails as timed out when no byte moves for this long.
  std::chrono::milliseconds timeout{60'000};

  /// The method, "GET" when none is set.
  QByteArray effectiveMethod() const;
  /// The value of the first field with this name.
  std::optional<QByteArray> header(std::string_view name) const;
  bool hasHeader(std::string_view name) const { return header(name).has_value(); }
  /// Sets a field, replacing every field of the same name.
  void setHeader(const QByteArray &name, const QByteArray &value);
};

/// The head of an HTTP response. The status is not judged.
struct HTTPResponseHead {
  std::int64_t statusCode = 0;
  HTTPHeaders headerFields;
  /// The URL that answered (redirects are never followed, so the request's URL).
  QUrl url;

  /// The value of the first field with this name.
  std::optional<QByteArray> value(std::string_view name) const;
};

/// A response: its head, and its body as a stream of chunks that ends normally at the end of the
/// body or with a ProviderError. Dropping `body` before its end stops the download.
struct HTTPResponse {
  HTTPResponseHead head;
  AsyncStream<QByteArray> body;
};

class HTTPTransport {
public:
  virtual ~HTTPTransport() = default;

  /// Sends `request` unchanged and waits for the response head. Failures are thrown as
  /// ProviderError; cancelling `token` aborts the request (`cancelled`), before or after the head.
  /// Implementations may be called concurrently from any number of tasks on the event loop.
  virtual QCoro::Task<HTTPResponse> send(HTTPRequest request, CancelToken token = {}) = 0;
};

} // namespace corvane
