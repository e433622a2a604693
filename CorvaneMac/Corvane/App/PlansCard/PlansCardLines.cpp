/*
 * Builds the rows of the first-launch plans card from the workspace's detected plans. It
 * recomputes them on every read of `lines`. The workspace's planStatusesChanged is forwarded as
 * linesChanged, and `checkAgain` only asks the workspace to detect again, so new rows arrive
 * through that signal.
 */
#include "Corvane/App/PlansCard/PlansCardLines.h"

#include "Bots/MacBot.h"
#include "Platform/QtText.h"

namespace corvane {

PlansCardLines::PlansCardLines(QObject *parent) : QObject(parent) {}

void PlansCardLines::setWorkspace(MacRouterWorkspaceModel *workspace) {
  if (workspace == workspace_) return;
  if (workspace_) disconnect(workspace_, nullptr, this, nullptr);
  workspace_ = workspace;
  // Only plan statuses feed the card, so this is the one signal wired.
  if (workspace_) connect(workspace_, &MacRouterWorkspaceModel::planStatusesChanged, this, &PlansCardLines::linesChanged);
  Q_EMIT workspaceChanged();
  Q_EMIT linesChanged();
}

QVariantMap PlansCardLines::line(const MacPlanStatus &status) {
  // A plan's bot carries the plan's badge.
  MacBot bot;
  // A default bot with only the plan set, so its monogram and tone come from the plan alone.
  bot.plan = status.plan;
  const bool connected = status.state == MacPlanState::connected;
  // Connected rows name the sign-in tool. Every other state shows the status's own message.
  const QString detail = connected ? QStringLiteral("Signed in through ") + qtText(MacPlans::toolName(status.plan)) +
                                         QStringLiteral(" on this computer")
                                   : QString::fromStdString(status.message());
  return {{QStringLiteral("plan"), qtText(rawValue(status.plan))},
          {QStringLiteral("monogram"), QString::fromStdString(bot.monogram())},
          {QStringLiteral("tone"), qtText(rawValue(bot.tone()))},
          {QStringLiteral("title"), qtText(MacPlans::title(status.plan))},
          {QStringLiteral("connected"), connected},
          {QStringLiteral("detail"), detail}};
}

QVariantList PlansCardLines::lines() const {
  QVariantList result;
  if (!workspace_) return result;
  for (const auto &status : workspace_->detectedPlans()) {
    // Plans whose tool was not found get no row. Every other state yields one.
    if (status.state == MacPlanState::notInstalled) continue;
    result.append(line(status));
  }
  return result;
}

void PlansCardLines::checkAgain() {
  if (workspace_) workspace_->startRefreshPlans();
}

} // namespace corvane
