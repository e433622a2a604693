#pragma once

// The composition root over a temporary storage folder and settings file, an in-memory keyring,
// a relay that never connects, bots whose calls wait until they are stopped, and a scripted
// routing engine. Shared by the shell's GoogleTests and the Qt Quick Tests' ShellFixture.

#include "Corvane/Design/MacDesignSetup.h"
#include "Shell/CorvaneMacApp.h"

#include "../conversations/ConversationHarness.h"
#include "../workspace/WorkspaceFixture.h"

#include "BotRegistry.h"
#include "Keys/MacKeyVault.h"
#include "FakeTransport.h"
#include "ScriptedHttpServer.h"

#include <QFile>
#include <QQuickStyle>
#include <QTemporaryDir>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace corvane::test {

/// The browser of the shell's tests: records every address it is given.
class RecordingBrowser final : public UrlOpener {
public:
  bool open(const QUrl &url) override {
    opened.push_back(url);
    return true;
  }
  std::vector<QUrl> opened;
};

struct ShellHarness {
  QTemporaryDir dir;
  std::filesystem::path storage = std::filesystem::path(dir.path().toStdString()) / "Corvane";
  std::shared_ptr<InMemorySecretItemStore> items = std::make_shared<InMemorySecretItemStore>();
  std::shared_ptr<ScriptedEngine> engine = std::make_shared<ScriptedEngine>();
  /// Every agent bot answers through this transport; its calls wait on `gate` when it is set.
  std::shared_ptr<CountingTransport> transport = std::make_shared<CountingTransport>();
  int engineBuilds = 0;
  int hostBuilds = 0;
  int exits = 0;
  /// Written as "bots.json" before the models are built, when set.
  std::optional<QByteArray> rosterBytes;
  bool withGate = false;
  /// The workspace keeps its keys in a key vault over `items`, as the application does; without
  /// it the workspace has no vault and stores no key.
  bool withKeyVault = false;
  /// Takes both the sign-in pages and the other pages the views open.
  std::shared_ptr<RecordingBrowser> browser = std::make_shared<RecordingBrowser>();
  std::unique_ptr<CorvaneMacApp> app;

  std::filesystem::path rosterFile() const { return storage / "bots.json"; }
  QString settingsFile() const { return dir.filePath(QStringLiteral("settings.json")); }

  CorvaneMacApp::Environment environment() {
    std::filesystem::create_directories(storage);
    std::filesystem::permissions(storage, std::filesystem::perms::owner_all);
    CorvaneMacApp::Environment environment;
    environment.secretItems = items;
    environment.settingsFile = settingsFile();
    environment.openRegistry = [roster = rosterFile()] { return std::make_shared<BotRegistry>(roster); };
    environment.transportFactory = [this](const BotProfile &, std::shared_ptr<ChildProcessRegistry>) {
      return std::static_pointer_cast<BotTransport>(transport);
    };
    environment.relayFactory = [](RelayTunnelClient::TokenProvider,
                                  RelayTunnelClient::Handler) -> std::shared_ptr<RelayTunnelClient> {
      throw RelayTunnelError(RelayTunnelError::Kind::insecureURL);
    };
    environment.hostFactory = [this](EmbeddedSnapshotProvider snapshot) {
      ++hostBuilds;
      return std::make_shared<EmbeddedMCPHost>(std::move(snapshot));
    };
    environment.makeWorkspace = [this](std::shared_ptr<SecretItemStore> secretItems,
                                       std::shared_ptr<SettingsStore> settings) {
      MacWorkspaceEnvironment workspace;
      workspace.physicalMemory = [] { return std::uint64_t{16} << 30; };
      workspace.ollamaPort = 1; // nothing is reached: the scripted engine never asks the local router
      workspace.engineFactory = [this](CorvaneEngine::Dependencies) -> std::shared_ptr<WorkspaceEngine> {
        ++engineBuilds;
        return engine;
      };
      workspace.vaultFactory = [this](const std::filesystem::path &, const DeviceSecretStore &) {
        if (!withKeyVault) return std::shared_ptr<DeviceVault>();
        return std::shared_ptr<DeviceVault>(
            std::make_shared<MacKeyVault>(DeviceSecretStore(items, std::string(MacKeyVault::service)),
                                          storage / "mac-accounts.json", std::nullopt, SystemClock::shared()));
      };
      auto made = std::make_unique<MacRouterWorkspaceModel>(storage, std::move(secretItems), false, false,
                                                            std::move(settings), nullptr, std::move(workspace));
      // Plans are detected in an empty home with no tools: the machine's own command-line tools
      // (and how long their probes take on a busy machine) never change what the window shows.
      made->connections.planDetector = [home = std::filesystem::path(dir.path().toStdString()) / "home"] {
        return MacPlanDetector{home, {}, [](const std::filesystem::path &, const std::vector<std::string> &) {
                                 return std::optional<std::int32_t>();
                               }};
      };
      return made;
    };
    if (withGate) {
      environment.makeGate = [this] {
        return std::make_unique<AccountGate>(AccountSessionStore(items, "ai.corvane.account.test"),
                                             GatewayAuthClient(std::make_shared<FakeTransport>()),
                                             std::make_shared<QSettingsStore>(settingsFile()), SystemClock::shared());
      };
    }
    environment.makeWebSignIn = [this](std::shared_ptr<SignInCallbacks> callbacks) {
      return std::make_unique<MacWebSignIn>(std::move(callbacks), browser, browser);
    };
    environment.exit = [this] { ++exits; };
    environment.replyStopLimit = std::chrono::milliseconds(3000);
    return environment;
  }

  CorvaneMacApp &make() {
    // Once per process, before any QML (a Quick Test's runner has done it already).
    if (QQuickStyle::name().isEmpty()) MacDesign::prepareApplication();
    auto built = environment();
    if (rosterBytes) {
      QFile file(QString::fromStdString(rosterFile().string()));
      if (file.open(QIODevice::WriteOnly)) file.write(*rosterBytes);
    }
    app = std::make_unique<CorvaneMacApp>(std::move(built));
    return *app;
  }

  /// Records consent to the free pool's current terms, before the workspace's bootstrap reads it.
  void grantConsent() {
    auto ledger = runTask(SQLiteLedgerStore::open(storage / "mac-ledger-v2.sqlite"));
    ConsentState state;
    state.freeCloud =
        ConsentState::FreeCloud{ManifestClient::bundledFallback().consentVersion, "2026-12-01T00:00:00.000Z"};
    runTask(ledger->setConsent(state));
  }

  /// The application with its start-up and the workspace's bootstrap finished.
  CorvaneMacApp &ready() {
    grantConsent();
    auto &made = make();
    runTask(made.bootstrapApplication());
    runTask(made.workspace().bootstrap());
    return made;
  }

  ~ShellHarness() {
    // Bot calls still waiting are let go, so their frames end.
    if (transport->gate) {
      OneShot<void> gate = *transport->gate;
      gate.setValue();
    }
    if (!app) return;
    // What is still waiting on a worker thread finishes before the models go.
    waitUntil([this] { return app->commands().bootstrapsRunning() == 0; });
    runTask(app->bootstrapped());
    finishWorkspaceWork(app->workspace());
    if (app->model().mcpHost()) runTask(app->model().mcpHost()->stop());
    app.reset();
    drainEvents();
  }
};

} // namespace corvane::test
