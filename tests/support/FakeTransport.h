#pragma once

// A scripted HTTPTransport that counts what it is asked to send. Each send takes the next queued
// reply (or asks the handler); the body is delivered as the scripted chunks, optionally ending
// with an error.

#include "Net/HTTPTransport.h"
#include "Net/ProviderError.h"

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace corvane::test {

class FakeTransport final : public HTTPTransport {
public:
  struct Reply {
    std::int64_t status = 200;
    HTTPHeaders headers;
    std::vector<QByteArray> chunks;
    /// The body ends with this error after its chunks, instead of ending normally.
    std::optional<ProviderError> bodyError;
    /// `send` throws this instead of answering.
    std::optional<ProviderError> sendError;
    /// The body never ends by itself (a stalled server); it ends when its consumer drops it.
    bool neverEnds = false;

    static Reply ok(QByteArray body, HTTPHeaders headers = {});
    static Reply withStatus(std::int64_t code, QByteArray body = {}, HTTPHeaders headers = {});
    static Reply failing(ProviderError error);
  };
  using Handler = std::function<Reply(const HTTPRequest &)>;

  /// Queues the reply for the next send.
  void enqueue(Reply reply) { queue_.push_back(std::move(reply)); }
  /// Answers every send for which no reply is queued.
  void setHandler(Handler handler) { handler_ = std::move(handler); }

  QCoro::Task<HTTPResponse> send(HTTPRequest request, CancelToken token = {}) override;

  int sendCount() const { return static_cast<int>(requests_.size()); }
  const std::vector<HTTPRequest> &requests() const { return requests_; }
  /// Bodies whose consumer stopped reading before their end.
  int droppedBodies() const { return *dropped_; }

private:
  std::deque<Reply> queue_;
  Handler handler_;
  std::vector<HTTPRequest> requests_;
  std::shared_ptr<int> dropped_ = std::make_shared<int>(0);
  std::vector<AsyncStream<QByteArray>::Continuation> open_;
};

} // namespace corvane::test
