// A hand-run program for trying the relay tunnel client against a local relay peer: it serves a
// real loopback MCP server (one remote-allowed tool, "relay_echo", and one local tool) through the
// tunnel and prints every status and note.
//
// Usage: relay_try <wss URL> <CA certificate file (PEM)>; the bearer token is read from the first
// line of standard input, so it never shows in the process list. Stop it with Ctrl+C.
#include "MCP/LoopbackMCPServer.h"
#include "MCP/MCPToolRegistry.h"
#include "Relay/RelayTunnelClient.h"

#include <QCoreApplication>
#include <QFile>
#include <QSslCertificate>
#include <QSslConfiguration>

#include <iostream>
#include <memory>
#include <string>

using namespace corvane;

namespace {

QCoro::Task<JSONValue> echoArguments(JSONValue arguments) { co_return arguments; }
QCoro::Task<std::string> giveToken(std::string token) { co_return token; }

QCoro::Task<void> printStatuses(AsyncStream<RelayStatus> statuses) {
  static constexpr const char *names[] = {"connected", "reconnecting", "disconnected", "connecting", "stopped"};
  for (;;) {
    const std::optional<RelayStatus> status = co_await statuses.next();
    if (!status) break;
    std::cout << "status: " << names[static_cast<int>(status->kind)];
    if (status->kind == RelayStatus::Kind::reconnecting) std::cout << " (attempt " << status->attempt << ")";
    std::cout << std::endl;
  }
}

QCoro::Task<void> serve(std::shared_ptr<LoopbackMCPServer> server, std::shared_ptr<RelayTunnelClient> client) {
  const QUrl endpoint = co_await server->start();
  std::cout << "loopback MCP server: " << endpoint.toString().toStdString() << std::endl;
  client->start();
}

} // namespace

int main(int argc, char **argv) {
  QCoreApplication app(argc, argv);
  if (argc != 3) {
    std::cerr << "usage: relay_try <wss URL> <CA certificate file>; the token on standard input" << std::endl;
    return 2;
  }
  std::string token;
  std::getline(std::cin, token);
  QFile caFile(QString::fromLocal8Bit(argv[2]));
  if (token.empty() || !caFile.open(QIODevice::ReadOnly)) {
    std::cerr << "need a token on standard input and a readable certificate file" << std::endl;
    return 2;
  }
  auto tls = QSslConfiguration::defaultConfiguration();
  tls.addCaCertificates(QSslCertificate::fromData(caFile.readAll(), QSsl::Pem));

  auto tools = std::make_shared<MCPToolRegistry>();
  const JSONValue schema = JSONValue::Object{{"type", "object"}};
  const MCPToolHandler echo = [](JSONValue arguments, CancelToken) { return echoArguments(std::move(arguments)); };
  tools->registerTool("relay_echo", "Echoes its arguments.", schema, true, echo);
  tools->registerTool("local_echo", "Echoes its arguments on this computer only.", schema, false, echo);
  auto server = std::make_shared<LoopbackMCPServer>(tools);

  RelayTunnelClient::Options options;
  options.tls = tls;
  std::shared_ptr<RelayTunnelClient> client;
  try {
    client = RelayTunnelClient::create(
        QUrl(QString::fromLocal8Bit(argv[1])), RelayTunnelClient::kStandardHeartbeatInterval,
        RelayBackoffPolicy::standard(), [](const std::string &note) { std::cout << "note: " << note << std::endl; },
        [token] { return giveToken(token); },
        [server](QByteArray body, CancelToken cancel) { return server->serveRelayed(std::move(body), cancel); },
        options);
  } catch (const RelayTunnelError &error) {
    std::cerr << "cannot build the client: " << error.what() << std::endl;
    return 2;
  }
  printStatuses(client->statuses());
  serve(server, client);
  return app.exec();
}
