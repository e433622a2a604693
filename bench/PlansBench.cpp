// The vendor plan hot paths: the OAuth callback listener answering one browser request, and the
// plan runner's own work around one reply of a plan tool.

#include "Plans/MacLoopbackCallbackServer.h"

#include "../tests/CorvaneMac/plans/PlanTestSupport.h"

#include <QCoreApplication>

#include <benchmark/benchmark.h>

namespace {

using namespace corvane;

/// One connection: the request's bytes in, the whole 200 page read back once the server closes.
void BM_CallbackReply(benchmark::State &state) {
  MacLoopbackCallbackServer server;
  const quint16 port = server.start();
  const QByteArray request = "GET /callback?code=abc HTTP/1.1\r\nHost: localhost:1\r\nAccept: text/html\r\n\r\n";
  for (auto _ : state) {
    test::RawClient client("127.0.0.1", port);
    client.send(request);
    // Spins the loop without sleeping, so the figure is the listener's and not a poll interval's.
    while (!client.poll()) QCoreApplication::processEvents();
    if (client.received() != MacLoopbackCallbackServer::connectedReply()) {
      state.SkipWithError("no page");
      break;
    }
  }
}
BENCHMARK(BM_CallbackReply)->Unit(benchmark::kMicrosecond);

} // namespace
