// Hands arbitrary bytes to the MCP server as a request body of a known session, and as a relayed
// body. Every answer must be one of the server's: a known status with an empty, plain-text or
// JSON body, and relayed bytes that are empty or one JSON document.
#include "MCP/LoopbackMCPServer.h"
#include "MCP/MCPProtocol.h"

#include <QCoreApplication>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <set>

namespace {

using namespace corvane;

template <typename T>
std::optional<T> runNow(QCoro::Task<T> task) {
  std::optional<T> out;
  [](QCoro::Task<T> task, std::optional<T> &out) -> QCoro::Task<void> {
    out.emplace(co_await task);
  }(std::move(task), out);
  return out; // every path here finishes without waiting: the only tool answers at once
}

struct Fixture {
  std::unique_ptr<LoopbackMCPServer> server;
  std::string session;

  Fixture() {
    auto tools = std::make_shared<MCPToolRegistry>();
    tools->registerTool("echo", "Echoes.", JSONValue::Object{}, true,
                        [](JSONValue arguments, CancelToken) -> QCoro::Task<JSONValue> { co_return arguments; });
    LoopbackMCPServer::Options options;
    options.bearerToken = "fuzz";
    server = std::make_unique<LoopbackMCPServer>(tools, options);
    const auto response = runNow(server->handle(R"({"jsonrpc":"2.0","id":1,"method":"initialize"})", std::nullopt));
    for (const auto &header : response->headers) {
      if (header.name == "Mcp-Session-Id") session = header.value;
    }
  }
};

bool isJSON(const QByteArray &bytes) {
  try {
    MCPJSONRPC::decode(bytes);
    return true;
  } catch (...) {
    return false;
  }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  static int argc = 1;
  static char name[] = "fuzz";
  static char *argv[] = {name, nullptr};
  static QCoreApplication app(argc, argv);
  static Fixture fixture;
  const QByteArray body(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));

  const auto response = runNow(fixture.server->handle(body, fixture.session));
  if (!response) std::abort();
  static const std::set<int> statuses{200, 202, 400, 404, 500};
  if (!statuses.contains(response->status)) std::abort();
  if (response->status == 202 && !response->body.isEmpty()) std::abort();
  if ((response->status == 200 || response->status == 400) && !isJSON(response->body)) std::abort();

  const auto relayed = runNow(fixture.server->serveRelayed(body));
  if (!relayed || (!relayed->isEmpty() && !isJSON(*relayed))) std::abort();
  return 0;
}
