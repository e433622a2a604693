#pragma once

// The real URL-session transport with every request sent to a server on 127.0.0.1 in place of
// the host it names: a cloud provider's client is driven against a local peer unchanged.

#include "Net/HTTPTransport.h"
#include "Net/URLSessionTransport.h"

#include <memory>

namespace corvane::test {

class LoopbackTransport final : public HTTPTransport {
public:
  explicit LoopbackTransport(quint16 port) : port_(port) {}
  QCoro::Task<HTTPResponse> send(HTTPRequest request, CancelToken token) override;

private:
  quint16 port_;
  std::shared_ptr<URLSessionTransport> real_ = std::make_shared<URLSessionTransport>();
};

} // namespace corvane::test
