#include "LocalReply.h"

#include "LocalServerDiscovery.h"
#include "Net/EgressPolicy.h"
#include "OfflineModelProvider.h"

namespace corvane {

QCoro::Task<HTTPResponse> sendLocalChat(HTTPRequest request, std::chrono::milliseconds timeout, CancelToken token) {
  using Reason = OfflineAvailability::Reason;
  if (!LocalServerDiscovery::isLoopback(request.url) || !EgressPolicy::allows(request.url, VaultMode::deviceOnly)) {
    throw OfflineProviderError::unavailable(Reason::serverNotRunning);
  }
  request.method = "POST";
  request.timeout = timeout;
  const LoopbackSession session = LocalServerDiscovery::loopbackSession(timeout);
  // Connection failures, time-outs and cancellation end the call as the transport reports them.
  HTTPResponse response = co_await session.send(std::move(request), token);
  if (response.head.statusCode < 200 || response.head.statusCode > 299) {
    throw OfflineProviderError::unavailable(Reason::serverNotRunning); // the body is left unread
  }
  co_return response;
}

void ReplyLineSplitter::tooLong() {
  throw OfflineProviderError::invalidResponse("reply line longer than 1000000 bytes");
}

} // namespace corvane
