/*
 * Turns the workspace's active bot and its failover chain into the strings and maps the QML
 * failover page reads. Every property is recomputed from the workspace on each read, and
 * setWorkspace forwards five workspace signals to the single `changed` signal so QML rereads them
 * all. The chain's first step is exposed as `primary` and the rest as `failoverSteps`. `setStep`
 * only writes the toggle to the workspace, so any redraw comes from the workspace's own signals.
 */
#include "Corvane/App/Failover/BotFailoverPage.h"

#include "Bots/MacVendorMask.h"
#include "Platform/QtText.h"

namespace corvane {

namespace {

// The keys here are the ones `primary` and each `failoverSteps` row share, so QML reads both kinds
// of row alike.
QVariantMap stepMap(const MacFailoverStep &step) {
  return {{QStringLiteral("id"), qtText(step.id)},
          {QStringLiteral("title"), qtText(step.title)},
          {QStringLiteral("detail"), qtText(step.detail)},
          {QStringLiteral("position"), step.position},
          {QStringLiteral("enabled"), step.enabled}};
}

} // namespace

BotFailoverPage::BotFailoverPage(QObject *parent) : QObject(parent) {}

void BotFailoverPage::setWorkspace(MacRouterWorkspaceModel *workspace) {
  // Returning on the same pointer avoids stacking a second set of connections and emitting for
  // nothing.
  if (workspace == workspace_) return;
  // Cuts every link from the old workspace to this page so its signals no longer reach `changed`.
  if (workspace_) disconnect(workspace_, nullptr, this, nullptr);
  workspace_ = workspace;
  if (workspace_) {
    // Everything the bot, its subtitle and its chain are computed from.
    for (const auto signal : {&MacRouterWorkspaceModel::botsChanged, &MacRouterWorkspaceModel::activeBotIDChanged,
                              &MacRouterWorkspaceModel::connectedModelsChanged,
                              &MacRouterWorkspaceModel::disabledStepsChanged,
                              &MacRouterWorkspaceModel::accountsChanged}) {
      connect(workspace_, signal, this, &BotFailoverPage::changed);
    }
  }
  Q_EMIT workspaceChanged();
  // Fired even when the new workspace is null, since the bot then falls back to the automatic bot
  // and everything derived changes.
  Q_EMIT changed();
}

std::string BotFailoverPage::botSubtitle(const MacBot &bot, const std::vector<ConnectedModel> &connected) {
  if (!bot.provider) return bot.subtitle();
  for (const auto &model : connected) {
    // The first connected model of the bot's provider wins. A bot subtitle "S" with liveID "m"
    // gives "S · m", where the ID passes through sanitize first.
    if (model.provider == *bot.provider) return bot.subtitle() + " \u00b7 " + MacVendorMask::sanitize(model.liveID);
  }
  return bot.subtitle();
}

// The QPointer reads null once the workspace is destroyed, which also leads to the automatic bot.
const MacBot &BotFailoverPage::bot() const { return workspace_ ? workspace_->activeBot() : MacBot::auto_(); }

std::vector<MacFailoverStep> BotFailoverPage::steps() const {
  return workspace_ ? workspace_->failoverSteps(bot()) : std::vector<MacFailoverStep>{};
}

QString BotFailoverPage::botID() const { return qtText(bot().id); }
QString BotFailoverPage::botName() const { return qtText(bot().name); }
QString BotFailoverPage::botMonogram() const { return qtText(bot().monogram()); }
QString BotFailoverPage::botTone() const { return qtText(rawValue(bot().tone())); }

QString BotFailoverPage::botSubtitleText() const {
  // Gives the no-workspace branch an empty list of the type botSubtitle takes.
  static const std::vector<ConnectedModel> none;
  return qtText(botSubtitle(bot(), workspace_ ? workspace_->connectedModels() : none));
}

QVariantMap BotFailoverPage::primary() const {
  const auto chain = steps();
  return chain.empty() ? QVariantMap{} : stepMap(chain.front());
}

QVariantList BotFailoverPage::failoverSteps() const {
  const auto chain = steps();
  QVariantList rows;
  // Starts at 1 because the first step is `primary`. A three-step chain gives two rows, and an
  // empty or one-step chain gives none.
  for (std::size_t i = 1; i < chain.size(); ++i) rows.append(stepMap(chain[i]));
  return rows;
}

void BotFailoverPage::setStep(const QString &stepID, bool enabled) {
  if (!workspace_) return;
  // A copy, so the bot handed over stays fixed while the workspace changes its state during the
  // call.
  const MacBot shown = bot();
  workspace_->setFailoverStep(stepID.toStdString(), enabled, shown);
}

} // namespace corvane
