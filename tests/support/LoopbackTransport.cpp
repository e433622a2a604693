#include "LoopbackTransport.h"

namespace corvane::test {

QCoro::Task<HTTPResponse> LoopbackTransport::send(HTTPRequest request, CancelToken token) {
  request.url.setScheme(QStringLiteral("http"));
  request.url.setHost(QStringLiteral("127.0.0.1"));
  request.url.setPort(port_);
  return real_->send(std::move(request), std::move(token));
}

} // namespace corvane::test
