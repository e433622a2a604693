#pragma once

// The workspace as the application runs it, for end-to-end tests: real SQLite files in a private
// storage folder, the private test keyring holding the receipt signer and the keys, the real
// engine over the real transport, and a scripted OpenAI-compatible server on 127.0.0.1 that the
// test adds as the user's custom endpoint. The server lists one model and streams "Hello" and
// ", ledger." as its answer; while `stallNext` is set it streams "Hello" and then nothing, holding
// the exchange open until the reply is stopped.
//
// The keyring cases run only inside scripts/with-test-keyring.sh: elsewhere `keyring` is null and
// the test skips.

#include "WorkspaceFixture.h"

#include "../../CorvaneMacCore/AgentTestSupport.h"
#include "../../CorvaneNet/secrets/KeyringFixtures.h"

#include "Keys/MacKeyVault.h"
#include "Net/URLSessionTransport.h"

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace corvane::test {

struct EndToEndWorkspace {
  static constexpr const char *servedModel = "served-model";
  static constexpr const char *endpointKey = "ck-0123456789abcdefghijWXYZ";

  PrivateStorage files;
  std::filesystem::path storage = files.root() / "Corvane";
  std::shared_ptr<SecretItemStore> keyring = makeBackend(Backend::keyring);
  std::shared_ptr<InMemorySettingsStore> settings = std::make_shared<InMemorySettingsStore>();
  ScriptedHttpServer server;
  /// The stalled answers, their connections still open.
  std::vector<std::shared_ptr<ScriptedHttpServer::Exchange>> held;
  bool stallNext = false;
  /// The next answer streams "Hello" and the server then drops the connection.
  bool cutNext = false;
  std::unique_ptr<MacRouterWorkspaceModel> model;

  static QByteArray textEvent(const std::string &text) {
    return "data: " + QByteArray::fromStdString(JSON{{"choices", {{{"delta", {{"content", text}}}}}}}.dump()) + "\n\n";
  }

  static QByteArray usageEvent() {
    return "data: " +
           QByteArray::fromStdString(JSON{{"model", servedModel},
                                          {"choices", JSON::array()},
                                          {"usage", {{"prompt_tokens", 12}, {"completion_tokens", 5}}}}
                                         .dump()) +
           "\n\n";
  }

  ~EndToEndWorkspace() {
    if (model) finishWorkspaceWork(*model);
  }

  EndToEndWorkspace() {
    server.setHandler([this](std::shared_ptr<ScriptedHttpServer::Exchange> exchange) {
      const QByteArray &target = exchange->request().target;
      if (target.endsWith("/models")) {
        exchange->respond(200, {{"Content-Type", "application/json"}},
                          QByteArray::fromStdString(JSON{{"data", {{{"id", servedModel}}}}}.dump()));
        return;
      }
      if (!target.endsWith("/chat/completions")) {
        exchange->respond(404);
        return;
      }
      exchange->sendHead(200, {{"Content-Type", "text/event-stream"}});
      exchange->sendChunk(textEvent("Hello"));
      if (cutNext) {
        cutNext = false;
        exchange->closeAfterWrites();
        return;
      }
      if (stallNext) {
        // Half an answer, then nothing: the reply waits until it is stopped.
        held.push_back(std::move(exchange));
        return;
      }
      exchange->sendChunk(textEvent(", ledger."));
      exchange->sendChunk(usageEvent());
      exchange->sendChunk("data: [DONE]\n\n");
      exchange->endChunks();
    });
  }

  /// The application's environment with nothing fetched and no local model server.
  static MacWorkspaceEnvironment environment() {
    MacWorkspaceEnvironment environment = MacWorkspaceEnvironment::standard();
    environment.physicalMemory = [] { return std::uint64_t{16} << 30; };
    environment.ollamaPort = 1; // no local server: the custom endpoint is picked by hand
    environment.documentsPublicKey.reset(); // nothing is fetched
    return environment;
  }

  /// A workspace over the storage folder, the keyring signer and the real transport.
  std::unique_ptr<MacRouterWorkspaceModel> build(
      std::shared_ptr<SecretItemStore> items, std::shared_ptr<SettingsStore> store,
      MacWorkspaceEnvironment environment = EndToEndWorkspace::environment()) {
    return std::make_unique<MacRouterWorkspaceModel>(storage, std::move(items), true, false, std::move(store),
                                                     std::make_shared<URLSessionTransport>(), std::move(environment));
  }

  MacRouterWorkspaceModel &make(MacWorkspaceEnvironment environment = EndToEndWorkspace::environment()) {
    model = build(keyring, settings, std::move(environment));
    return *model;
  }

  /// Adds the server as the custom endpoint "Workbench" through the workspace's key vault.
  static void addEndpoint(MacRouterWorkspaceModel &workspace, const ScriptedHttpServer &server) {
    auto vault = std::dynamic_pointer_cast<MacKeyVault>(workspace.vault());
    ASSERT_TRUE(vault);
    runTask(vault->addAccount(ProviderID::custom, "Workbench", endpointKey,
                              server.url(QStringLiteral("/v1")).toString().toStdString()));
  }

  /// How many chat requests reached the server.
  long chatRequests() const {
    return std::count_if(server.requests().begin(), server.requests().end(),
                         [](const RecordedRequest &r) { return r.target.endsWith("/chat/completions"); });
  }

  /// Waits until `workspace` has no send running and its chat history is written.
  static void waitForEnd(MacRouterWorkspaceModel &workspace) {
    ASSERT_TRUE(waitUntil([&] { return !workspace.hasSendTask(); }, std::chrono::seconds(30)));
    runTask(workspace.historyIdle());
  }
};

} // namespace corvane::test
