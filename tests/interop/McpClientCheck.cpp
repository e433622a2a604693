// Drives an official-SDK MCP server (started here under Node) with the loopback MCP client:
// handshake, listing, a call, and, for servers that keep sessions, a cancelled call whose notice
// aborts the tool. Usage: McpClientCheck <node> <sdk-server.mjs> json|sse|stateless
#include "CoroHarness.h"
#include "MCP/LoopbackMCPClient.h"
#include "ScriptedHttpServer.h"

#include <QCoreApplication>
#include <QProcess>
#include <QRegularExpression>

#include <cstdio>
#include <string>

using namespace corvane;

namespace {

// Prints the reason to stderr and returns 1, which main passes on as the exit status.
int fail(const std::string &message) {
  std::fprintf(stderr, "FAIL: %s\n", message.c_str());
  return 1;
}

// cancelled is set only when the call ends in CancelledError. Any other exception passes out of
// the task.
QCoro::Task<void> cancelledCall(LoopbackMCPClient &client, CancelToken token, bool &cancelled) {
  JSONValue arguments = JSONValue::Object{{"prompt", std::string("wait")}};
  try {
    auto calling = client.callTool("run_subtask", std::move(arguments), token);
    co_await calling;
  } catch (const CancelledError &) {
    cancelled = true;
  }
}

// The checks run in a fixed order: handshake and server name, a session ID present exactly when
// the mode keeps sessions, a listing of two tools, then one call. Stateless servers stop after the
// call.
int check(const QUrl &url, bool sessions) {
  LoopbackMCPClient client(url, "unused-by-this-server");
  const auto info = test::runTask(client.initialize());
  if (info.name != "sdk-interop") return fail("server name " + info.name);
  if (client.sessionID().has_value() != sessions) return fail("session presence");
  const auto tools = test::runTask(client.listTools());
  if (tools.size() != 2 || tools[0].name != "run_subtask" || tools[0].description != "Runs a subtask.") {
    return fail("tool listing");
  }
  const auto result = test::runTask(client.callTool("run_subtask", JSONValue::Object{{"prompt", "a/b"}}));
  if (result.text != "done: a/b" || result.isError) return fail("call result " + result.text);
  if (!sessions) return 0;

  CancelSource cancel;
  bool cancelled = false;
  auto running = cancelledCall(client, cancel.token(), cancelled);
  // The predicate is never true, so this waits the full 300 ms, giving the call time to be under
  // way before it is cancelled.
  test::waitUntil([] { return false; }, std::chrono::milliseconds(300));
  cancel.cancel();
  test::runTask(std::move(running), std::chrono::seconds(5));
  if (!cancelled) return fail("the cancelled call did not end as cancelled");
  std::string count;
  // The server's abort counter is polled up to 50 times with 100 ms pauses between tries, about
  // five seconds in all, because the cancellation notice takes effect on the server
  // asynchronously.
  for (int i = 0; i < 50 && count != "1"; ++i) {
    count = test::runTask(client.callTool("abort_count", JSONValue::Object{})).text;
    if (count != "1") test::waitUntil([] { return false; }, std::chrono::milliseconds(100));
  }
  if (count != "1") return fail("the tool's abort signal did not fire (" + count + ")");
  return 0;
}

} // namespace

// Expects exactly three arguments: the node binary, the server script and a mode. The script's
// stdout is read for the READY line, and ForwardedErrorChannel passes its stderr straight through.
int main(int argc, char **argv) {
  QCoreApplication app(argc, argv);
  if (argc != 4) return fail("usage: McpClientCheck <node> <script> <mode>");
  const QString mode = QString::fromLocal8Bit(argv[3]);
  QProcess server;
  server.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  server.start(QString::fromLocal8Bit(argv[1]), {QString::fromLocal8Bit(argv[2]), mode});
  const QRegularExpression ready(QStringLiteral("READY url=(\\S+)"));
  QString url;
  test::waitUntil(
      [&] {
        server.waitForReadyRead(0);
        // peek leaves the output unconsumed, so each pass sees the whole start of the output (up
        // to 4096 bytes) again. Waiting stops when a URL is found, when the process exits, or
        // after 20 seconds.
        const auto match = ready.match(QString::fromUtf8(server.peek(4096)));
        if (match.hasMatch()) url = match.captured(1);
        return !url.isEmpty() || server.state() == QProcess::NotRunning;
      },
      std::chrono::seconds(20));
  if (url.isEmpty()) return fail("the SDK server did not start");
  int status = 1;
  try {
    // The json and sse modes are expected to keep sessions, and only stateless skips the
    // cancellation check.
    status = check(QUrl(url), mode != QStringLiteral("stateless"));
  } catch (const std::exception &error) {
    status = fail(std::string("unexpected failure: ") + error.what());
  }
  // The server is killed on every path that reaches this point, pass or fail, and pending events
  // are drained before exit.
  server.kill();
  server.waitForFinished(5000);
  test::drainEvents();
  if (status == 0) std::puts("PASS");
  return status;
}
