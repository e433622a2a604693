// A loopback MCP server for interoperability checks and for trying MCP clients by hand. It serves
// a small tool set (or, with --app, the application's two tools on a fixed snapshot) on a free
// port and prints one line: READY url=http://127.0.0.1:<port>/mcp token=<token>
#include "CorvaneMCPTools.h"
#include "MCP/LoopbackMCPServer.h"
#include "Platform/OneShot.h"

#include <QCoreApplication>
#include <QCoro/QCoroTask>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

using namespace corvane;

namespace {

// The slow and slow_cancellations tools share one counter through the captured shared_ptr. slow
// increments it each time a call is cancelled, and slow_cancellations returns it as a decimal
// string.
std::shared_ptr<MCPToolRegistry> sampleTools() {
  auto tools = std::make_shared<MCPToolRegistry>();
  auto cancellations = std::make_shared<int>(0);
  tools->registerTool("echo", "Echoes its text.",
                      JSONValue::Object{{"type", "object"},
                                        {"properties", JSONValue::Object{{"text", JSONValue::Object{{"type", "string"}}}}}},
                      true, [](JSONValue arguments, CancelToken) -> QCoro::Task<JSONValue> {
                        const auto *object = arguments.asObject();
                        // The default iterator is never compared: when object is null, the check
                        // on the next line ends the lambda first.
                        const auto it = object ? object->find("text") : JSONValue::Object::const_iterator{};
                        // A missing text argument, or arguments that are not an object, echo an
                        // empty string.
                        if (!object || it == object->end()) co_return JSONValue("");
                        co_return it->second;
                      });
  tools->registerTool("slow", "Waits until the call is cancelled.", JSONValue::Object{{"type", "object"}}, true,
                      [cancellations](JSONValue, CancelToken token) -> QCoro::Task<JSONValue> {
                        OneShot<void> cancelled;
                        // registration lives until the coroutine ends, so the cancel callback
                        // stays registered while the coroutine is suspended at the await.
                        auto registration = token.onCancel([cancelled]() mutable { cancelled.setValue(); });
                        co_await cancelled;
                        ++*cancellations;
                        throw CancelledError();
                      });
  tools->registerTool("slow_cancellations", "How many slow calls were cancelled.", JSONValue::Object{{"type", "object"}},
                      true, [cancellations](JSONValue, CancelToken) -> QCoro::Task<JSONValue> {
                        co_return JSONValue(std::to_string(*cancellations));
                      });
  return tools;
}

// Prints the READY line only after start has produced the URL, and flushes it so a process reading
// the pipe sees it at once.
QCoro::Task<void> serve(LoopbackMCPServer &server) {
  const QUrl url = co_await server.start();
  const std::string line = "READY url=" + url.toString().toStdString() + " token=" + server.bearerToken() + "\n";
  std::fputs(line.c_str(), stdout);
  std::fflush(stdout);
}

} // namespace

int main(int argc, char **argv) {
  QCoreApplication app(argc, argv);
  // --app counts only as the first argument.
  const bool appTools = argc > 1 && std::strcmp(argv[1], "--app") == 0;
  std::shared_ptr<MCPToolRegistry> tools;
  if (appTools) {
    tools = std::make_shared<MCPToolRegistry>();
    // The application's tools receive a snapshot source that returns an empty snapshot on every
    // call.
    CorvaneMCPTools::registerTools(*tools, []() -> QCoro::Task<EmbeddedSnapshot> { co_return EmbeddedSnapshot::empty(); });
  } else {
    tools = sampleTools();
  }
  LoopbackMCPServer server(tools);
  // The returned task is not awaited. The server's work happens on the event loop that exec runs.
  serve(server);
  return QCoreApplication::exec();
}
