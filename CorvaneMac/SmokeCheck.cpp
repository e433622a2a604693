#include "SmokeCheck.h"

#include "MCP/LoopbackMCPClient.h"
#include "MCP/MCPBearerToken.h"
#include "Vault/DeviceSecretStore.h"

#include <cxxabi.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <typeinfo>
#include <vector>

namespace corvane::SmokeCheck {

namespace {

void printToStdout(const std::string &line) {
  const std::string text = line + "\n";
  std::fputs(text.c_str(), stdout);
  std::fflush(stdout);
}

void exitProcess(int status) {
  std::fflush(stdout);
  std::_Exit(status);
}

/// The type's own name, without namespaces or enclosing classes.
std::string bareTypeName(const std::type_info *type) {
  if (!type) return "unknown";
  int status = 0;
  std::unique_ptr<char, void (*)(void *)> demangled(abi::__cxa_demangle(type->name(), nullptr, nullptr, &status),
                                                    std::free);
  std::string name = status == 0 && demangled ? demangled.get() : type->name();
  // Drop template arguments, then every qualifier.
  if (const auto angle = name.find('<'); angle != std::string::npos) name.erase(angle);
  if (const auto colon = name.rfind("::"); colon != std::string::npos) name.erase(0, colon + 2);
  return name;
}

struct Shared {
  bool finished = false; // a result line was printed
  bool watchdogFired = false;
};

QCoro::Task<void> watchdog(std::shared_ptr<Shared> shared, Duration duration, CancelToken token,
                           std::function<void(const std::string &)> print, std::function<void(int)> terminate) {
  try {
    co_await SystemClock::shared()->sleep(duration, token);
  } catch (...) {
    co_return; // cancelled: the self-test ended first
  }
  if (shared->finished) co_return;
  shared->watchdogFired = true;
  print("SMOKE FAIL: timed out");
  terminate(1);
}

} // namespace

const std::set<std::string> &requiredTools() {
  static const std::set<std::string> tools{"corvane_list_bots", "corvane_status"};
  return tools;
}

std::string okLine(const QUrl &endpoint, std::size_t toolCount) {
  return "SMOKE OK port=" + std::to_string(endpoint.port(0)) + " tools=" + std::to_string(toolCount);
}

std::string describe(std::exception_ptr error) {
  using ClientError = LoopbackMCPClient::ClientError;
  try {
    std::rethrow_exception(error);
  } catch (const ClientError &e) {
    switch (e.kind()) {
    case ClientError::Kind::httpStatus: return "HTTP " + std::to_string(e.number()) + " from the loopback endpoint";
    case ClientError::Kind::rpcError: return "RPC error: " + e.text();
    case ClientError::Kind::invalidResponse: return "invalid response: " + e.text();
    case ClientError::Kind::notInitialized: return "client not initialized";
    case ClientError::Kind::missingSessionHeader: return "server issued no session";
    case ClientError::Kind::insecureEndpoint: return "endpoint is not loopback";
    }
  } catch (const DeviceSecretError &e) {
    if (e.kind() == DeviceSecretError::Kind::keychain) return "Keyring error " + std::to_string(e.status());
    return "Keyring value was empty";
  } catch (const MCPBearerToken::Error &e) {
    return "random generation failed (" + std::to_string(e.status()) + ")";
  } catch (const LoopbackMCPServerError &e) {
    switch (e.kind()) {
    case LoopbackMCPServerError::Kind::listenerFailed: return "listener failed: " + e.text();
    case LoopbackMCPServerError::Kind::alreadyRunning: return "server already running";
    case LoopbackMCPServerError::Kind::invalidToken: return "invalid bearer";
    case LoopbackMCPServerError::Kind::invalidConfiguration: return "invalid server configuration";
    }
  } catch (...) {
    return "unexpected error " + bareTypeName(abi::__cxa_current_exception_type());
  }
  return "unexpected error";
}

QCoro::Task<int> run(Options options) {
  auto print = options.print ? options.print : printToStdout;
  auto terminate = options.terminate ? options.terminate : exitProcess;
  auto shared = std::make_shared<Shared>();
  CancelSource watchdogCancel;
  watchdog(shared, options.watchdog, watchdogCancel.token(), print, terminate);

  // Every result goes through here: one line, never after the watchdog's.
  const auto finish = [&](const std::string &line, int status) {
    watchdogCancel.cancel();
    if (!shared->watchdogFired && !shared->finished) {
      shared->finished = true;
      print(line);
    }
    return status;
  };

  std::unique_ptr<EmbeddedMCPHost> host;
  try {
    host = std::make_unique<EmbeddedMCPHost>(
        []() -> QCoro::Task<EmbeddedSnapshot> { co_return EmbeddedSnapshot::empty(); }, LoopbackMCPServer::Options{},
        options.tools);
  } catch (...) {
    co_return finish("SMOKE FAIL: " + describe(std::current_exception()), 1);
  }

  std::exception_ptr failure;
  std::string line;
  int status = 1;
  try {
    auto starting = host->start();
    const QUrl started = co_await starting;
    const QUrl endpoint = options.endpoint.value_or(started);
    LoopbackMCPClient client(endpoint, host->server().bearerToken());
    auto initializing = client.initialize();
    co_await initializing;
    if (!client.sessionID()) throw LoopbackMCPClient::ClientError::missingSessionHeader();
    auto listing = client.listTools();
    const std::vector<LoopbackMCPClient::ToolDescriptor> tools = co_await listing;

    std::set<std::string> names;
    for (const auto &tool : tools) names.insert(tool.name);
    std::string missing;
    for (const auto &required : requiredTools()) {
      if (names.contains(required)) continue;
      missing += (missing.empty() ? "" : ",") + required;
    }
    if (missing.empty()) {
      line = okLine(endpoint, tools.size());
      status = 0;
    } else {
      line = "SMOKE FAIL: missing tools " + missing;
    }
  } catch (...) {
    failure = std::current_exception();
  }
  // The server stops before the result is printed, whatever happened.
  auto stopping = host->stop();
  co_await stopping;
  if (failure) co_return finish("SMOKE FAIL: " + describe(failure), 1);
  co_return finish(line, status);
}

} // namespace corvane::SmokeCheck
