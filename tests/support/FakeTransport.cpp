#include "FakeTransport.h"

#include <gtest/gtest.h>

namespace corvane::test {

FakeTransport::Reply FakeTransport::Reply::ok(QByteArray body, HTTPHeaders headers) {
  return withStatus(200, std::move(body), std::move(headers));
}

FakeTransport::Reply FakeTransport::Reply::withStatus(std::int64_t code, QByteArray body, HTTPHeaders headers) {
  Reply reply;
  reply.status = code;
  reply.headers = std::move(headers);
  if (!body.isEmpty()) reply.chunks.push_back(std::move(body));
  return reply;
}

FakeTransport::Reply FakeTransport::Reply::failing(ProviderError error) {
  Reply reply;
  reply.sendError = std::move(error);
  return reply;
}

QCoro::Task<HTTPResponse> FakeTransport::send(HTTPRequest request, CancelToken token) {
  requests_.push_back(request);
  if (token.isCancelled()) throw ProviderError::cancelled();
  Reply reply;
  if (!queue_.empty()) {
    reply = std::move(queue_.front());
    queue_.pop_front();
  } else if (handler_) {
    reply = handler_(request);
  } else {
    ADD_FAILURE() << "FakeTransport: no reply scripted for request " << sendCount();
    throw ProviderError::network(URLError::cannotConnectToHost);
  }
  if (reply.sendError) throw *reply.sendError;

  auto [stream, continuation] = AsyncStream<QByteArray>::make();
  continuation.onTermination([dropped = dropped_](StreamTermination how) {
    if (how == StreamTermination::cancelled) ++*dropped;
  });
  for (auto &chunk : reply.chunks) continuation.yield(std::move(chunk));
  if (!reply.neverEnds) {
    // The end comes from a later turn of the event loop, as from a network, so a consumer that
    // drops the body at once is seen as having dropped it.
    postToCurrentThread([sink = continuation, error = reply.bodyError] {
      if (error) {
        sink.finish(std::make_exception_ptr(*error));
      } else {
        sink.finish();
      }
    });
  } else {
    open_.push_back(continuation);
  }
  HTTPResponse response{HTTPResponseHead{reply.status, reply.headers, request.url}, std::move(stream)};
  co_return response;
}

} // namespace corvane::test
