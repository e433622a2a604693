#include "ShellFixture.h"

#include "CoroHarness.h"
#include "FakeTransport.h"
#include "workspace/WorkspaceFixture.h"

#include "Auth/AccountGate.h"
#include "BotRegistry.h"
#include "Relay/RelayProtocol.h"

#include <QFile>

#include <filesystem>

using namespace corvane;

ShellFixture::ShellFixture(QObject *parent) : QObject(parent), engine_(std::make_shared<test::ScriptedEngine>()) {}

ShellFixture::~ShellFixture() {
  // A bootstrap still waiting on the ledger's thread finishes before the models go.
  if (shell_) test::waitUntil([this] { return shell_->commands().bootstrapsRunning() == 0; });
}

void ShellFixture::componentComplete() {
  const std::filesystem::path storage = std::filesystem::path(dir_.path().toStdString()) / "Corvane";
  std::filesystem::create_directories(storage);
  std::filesystem::permissions(storage, std::filesystem::perms::owner_all);
  const std::filesystem::path roster = storage / "bots.json";
  if (!rosterText_.isEmpty()) {
    QFile file(QString::fromStdString(roster.string()));
    if (file.open(QIODevice::WriteOnly)) file.write(rosterText_.toUtf8());
  }

  CorvaneMacApp::Environment environment;
  environment.secretItems = std::make_shared<InMemorySecretItemStore>();
  environment.settingsFile = dir_.filePath(QStringLiteral("settings.json"));
  environment.openRegistry = [roster] { return std::make_shared<BotRegistry>(roster); };
  environment.transportFactory = [](const BotProfile &, std::shared_ptr<ChildProcessRegistry>) -> std::shared_ptr<BotTransport> {
    return nullptr;
  };
  environment.relayFactory = [](RelayTunnelClient::TokenProvider, RelayTunnelClient::Handler) -> std::shared_ptr<RelayTunnelClient> {
    throw RelayTunnelError(RelayTunnelError::Kind::insecureURL);
  };
  environment.makeWorkspace = [this, storage](std::shared_ptr<SecretItemStore> items, std::shared_ptr<SettingsStore> settings) {
    MacWorkspaceEnvironment workspaceEnvironment;
    workspaceEnvironment.physicalMemory = [] { return std::uint64_t{16} << 30; };
    workspaceEnvironment.ollamaPort = 1;
    workspaceEnvironment.engineFactory = [this](CorvaneEngine::Dependencies) -> std::shared_ptr<WorkspaceEngine> {
      return engine_;
    };
    workspaceEnvironment.vaultFactory = [](const std::filesystem::path &, const DeviceSecretStore &) {
      return std::shared_ptr<DeviceVault>();
    };
    return std::make_unique<MacRouterWorkspaceModel>(storage, std::move(items), false, false, std::move(settings), nullptr,
                                                     std::move(workspaceEnvironment));
  };
  if (withGate_) {
    environment.makeGate = [items = environment.secretItems, file = environment.settingsFile] {
      return std::make_unique<AccountGate>(AccountSessionStore(items, "ai.corvane.account.test"),
                                           GatewayAuthClient(std::make_shared<test::FakeTransport>()),
                                           std::make_shared<QSettingsStore>(file), SystemClock::shared());
    };
  }
  shell_ = std::make_unique<CorvaneMacApp>(std::move(environment));
  // The members in the order the first window builds them.
  shell_->workspace();
  shell_->appearance();
  shell_->nav();
  shell_->gate();
}

QObject *ShellFixture::model() const { return &shell_->model(); }
QObject *ShellFixture::workspace() const { return &shell_->workspace(); }
QObject *ShellFixture::nav() const { return &shell_->nav(); }
QObject *ShellFixture::commands() const { return &shell_->commands(); }
QObject *ShellFixture::appearance() const { return &shell_->appearance(); }
QObject *ShellFixture::gate() const { return shell_->gate(); }
int ShellFixture::replies() const { return static_cast<int>(engine_->streams.size()); }

void ShellFixture::bootstrap() {
  const std::filesystem::path storage = shell_->workspace().storageDirectory();
  auto ledger = test::runTask(SQLiteLedgerStore::open(storage / "mac-ledger-v2.sqlite"));
  ConsentState state;
  state.freeCloud =
      ConsentState::FreeCloud{ManifestClient::bundledFallback().consentVersion, "2026-12-01T00:00:00.000Z"};
  test::runTask(ledger->setConsent(state));
  ledger.reset();
  shell_->commands().bootstrapWorkspace();
}

void ShellFixture::replyDelta(const QString &text) {
  if (!engine_->streams.empty()) engine_->last().yield(ChatEvent::delta(text.toStdString()));
}

void ShellFixture::endReply() {
  if (!engine_->streams.empty()) engine_->last().finish();
}

void ShellFixture::setRelay(const QString &state, int attempt) {
  auto *relay = shell_->model().relay();
  if (state == u"connected") relay->apply(RelayStatus::connected({}));
  if (state == u"reconnecting") relay->apply(RelayStatus::reconnecting(attempt, {}));
  if (state == u"disconnected") relay->apply(RelayStatus::disconnected());
  if (state == u"connecting") relay->apply(RelayStatus{RelayStatus::Kind::connecting, {}, 0, {}});
  if (state == u"stopped") relay->apply(RelayStatus{RelayStatus::Kind::stopped, {}, 0, {}});
}

QString ShellFixture::rosterFile() const {
  QFile file(dir_.filePath(QStringLiteral("Corvane/bots.json")));
  if (!file.open(QIODevice::ReadOnly)) return {};
  return QString::fromUtf8(file.readAll());
}
