/*
 * Runs each command on objects reached through the Members getters at call time. Agent stops,
 * roster loads and workspace bootstraps are started as coroutine tasks that nobody awaits. The
 * helpers take QPointer, so a task finds its object gone instead of using it. Bootstraps are
 * counted in a shared int that each bootstrap coroutine also owns.
 */
#include "Shell/MacShellCommands.h"

#include "Agents/AppModel.h"
#include "Shell/FirstFrameHold.h"
#include "Shell/MacNavigation.h"
#include "Workspace/ConnectedModelsRefresh.h"
#include "Workspace/MacRouterWorkspaceModel.h"

#include <QPointer>
#include <QVariantMap>

namespace corvane {

namespace {

QCoro::Task<void> stopAgents(QPointer<AppModel> model) {
  if (!model) co_return;
  co_await model->stopAll();
}

QCoro::Task<void> bootstrap(QPointer<MacRouterWorkspaceModel> workspace, std::shared_ptr<int> running) {
  // The increment runs before the first suspension, so the count rises as soon as `bootstrap` is
  // called.
  ++*running;
  if (workspace) {
    auto bootstrapping = workspace->bootstrap();
    co_await bootstrapping;
  }
  // Decremented whether or not the workspace still existed, pairing the increment.
  --*running;
}

QCoro::Task<void> loadRoster(QPointer<AppModel> model) {
  if (!model) co_return;
  co_await model->loadRoster();
}

} // namespace

MacShellCommands::MacShellCommands(Members members, QObject *parent) : QObject(parent), members_(std::move(members)) {}

void MacShellCommands::newChat() {
  members_.workspace().newChat();
  members_.nav().openChat();
}

void MacShellCommands::newCoordinatorConversation() { members_.model().setShowNewConversation(true); }

void MacShellCommands::newWindow() { Q_EMIT newWindowRequested(); }

void MacShellCommands::openSettings() { members_.nav().open(MacSection::settings); }

void MacShellCommands::runSetupAssistant() { members_.nav().setShowSetup(true); }

void MacShellCommands::quit() { Q_EMIT quitRequested(); }

void MacShellCommands::go(const QString &section) {
  const auto parsed = MacNavigation::section(section);
  // An unknown section name does nothing.
  if (!parsed) return;
  if (*parsed == MacSection::chat) {
    members_.nav().openChat();
  } else {
    members_.nav().open(*parsed);
  }
}

void MacShellCommands::openModelPicker() {
  members_.nav().openChat();
  auto &workspace = members_.workspace();
  workspace.setShowAllModels(true);
  refreshConnectedModels(workspace);
}

void MacShellCommands::stop() {
  auto &workspace = members_.workspace();
  // The reply is cancelled only while a send task exists; the agents are stopped in every case.
  if (workspace.hasSendTask()) workspace.stopReply();
  // The returned task is dropped; it runs to its end on its own.
  stopAgents(&members_.model());
}

void MacShellCommands::stopAll() { stopAgents(&members_.model()); }

void MacShellCommands::retryRoster() {
  auto &model = members_.model();
  // A null registry means the roster was never loaded.
  if (!model.registry()) loadRoster(&model);
}

void MacShellCommands::finishSetup() {
  members_.settings->setBool(QString::fromUtf16(setupSeenKey), true);
  members_.nav().setShowSetup(false);
}

void MacShellCommands::bootstrapWorkspace() {
  // Counted from the request, so that a bootstrap held for the first frame counts as running.
  ++*bootstrapsRunning_;
  // Example: a request raises the count to 1 while the first frame holds it. On release it drops
  // to 0 and `bootstrap` at once raises it back to 1, so it never reads 0 between request and
  // finish.
  FirstFrameHold::whenReleased(this, [this] {
    --*bootstrapsRunning_;
    bootstrap(&members_.workspace(), bootstrapsRunning_);
  });
}

QVariantList MacShellCommands::goItems() {
  QVariantList items;
  const MacSection sections[] = {MacSection::chat, MacSection::keys, MacSection::receipts, MacSection::discover};
  // Shortcuts follow the array: chat Ctrl+1, keys Ctrl+2, receipts Ctrl+3, discover Ctrl+4.
  int position = 1;
  for (const auto section : sections) {
    items.append(QVariantMap{{QStringLiteral("section"), MacNavigation::rawValue(section)},
                             {QStringLiteral("title"), MacNavigation::title(section)},
                             {QStringLiteral("shortcut"), QStringLiteral("Ctrl+%1").arg(position++)}});
  }
  return items;
}

} // namespace corvane
