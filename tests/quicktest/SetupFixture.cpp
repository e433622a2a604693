#include "SetupFixture.h"

#include "connections/ConnectionsFixture.h"
#include "shell/ShellHarness.h"

#include "Corvane/App/Setup/SetupState.h"
#include "Shell/MacShellCommands.h"
#include "ScriptedHttpServer.h"

using namespace corvane;

SetupFixture::SetupFixture(QObject *parent)
    : QObject(parent), tools_(std::make_unique<test::FakePlanTools>()),
      terminal_(std::make_shared<test::RecordingTerminal>()), browser_(std::make_shared<test::RecordingBrowser>()) {}

SetupFixture::~SetupFixture() = default;

void SetupFixture::setShell(ShellFixture *shell) {
  shell_ = shell;
  if (!shell_) return;
  auto &connections = shell_->harness().app->workspace().connections;
  connections.planDetector = tools_->factory();
  connections.terminal = terminal_;
  connections.urlOpener = browser_;
  connections.lmStudioPort = test::closedPort();
  connections.loopbackProbeTimeout = std::chrono::milliseconds(300);
}

int SetupFixture::detections() const { return *tools_->detections; }

QStringList SetupFixture::commands() const {
  QStringList list;
  for (const auto &command : terminal_->commands) list.append(QString::fromStdString(command));
  return list;
}

QStringList SetupFixture::opened() const {
  QStringList list;
  for (const auto &url : browser_->opened) list.append(url.toString());
  return list;
}

QString SetupFixture::seen() const {
  if (!shell_) return {};
  // Read from the file, as the next launch would.
  const QSettingsStore file(shell_->harness().settingsFile());
  const auto value = file.boolValue(QString::fromUtf16(MacShellCommands::setupSeenKey));
  if (!value) return {};
  return *value ? QStringLiteral("true") : QStringLiteral("false");
}

void SetupFixture::addKey(const QString &provider, bool enabled) {
  const auto parsed = fromRawValue<ProviderID>(provider.toStdString());
  if (!shell_ || !parsed) return;
  auto &workspace = shell_->harness().app->workspace();
  auto accounts = workspace.accounts();
  accounts.push_back(test::account("setup-" + std::to_string(accounts.size()), *parsed, enabled));
  workspace.setAccounts(std::move(accounts));
}

void SetupFixture::installTool(const QString &name) { tools_->install(name.toStdString()); }

void SetupFixture::touch(const QString &relativePath) { tools_->touch(relativePath.toStdString()); }

void SetupFixture::setFreeLimit(int limit) {
  if (shell_) MacWorkspaceTestAccess::setFreeLimit(shell_->harness().app->workspace(), limit);
}

int SetupFixture::running(QObject *state) const {
  const auto *setup = qobject_cast<SetupState *>(state);
  return setup ? setup->tasksRunning() : 0;
}

void SetupFixture::useLocale(QObject *state, const QString &name) {
  if (auto *setup = qobject_cast<SetupState *>(state)) setup->setLocale(QLocale(name));
}
