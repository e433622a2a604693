/*
 * Connects the settings page in QML to three objects it holds weakly: the workspace, the
 * appearance store and the navigation. Each setter drops every connection from the object it
 * replaces, wires the new one, and then emits its change signals so bindings read again. Later
 * changes to the workspace's defaults are copied into the current chat's mode and Private Only
 * switch. The row actions pass on to the navigation, and the fixed lines come from the app info
 * and the subscription tables.
 */
#include "Corvane/App/Settings/SettingsPageState.h"

#include "AppInfo.h"
#include "Corvane/App/Settings/MacSubscription.h"
#include "Corvane/App/SetupSteps.h"

#include <QVariantMap>

namespace corvane {

SettingsPageState::SettingsPageState(QObject *parent) : QObject(parent) {}

void SettingsPageState::setWorkspace(MacRouterWorkspaceModel *workspace) {
  if (workspace == workspace_) return;
  // The old workspace's connections are cut before the pointer changes, so a replaced workspace
  // can no longer move the current chat. Setting the same pointer again returns early, so
  // connections are never made twice.
  if (workspace_) disconnect(workspace_, nullptr, this, nullptr);
  workspace_ = workspace;
  // Only changes from now on move the current chat: opening the page writes nothing.
  if (workspace_) {
    connect(workspace_, &MacRouterWorkspaceModel::defaultAnswerModeChanged, this,
            &SettingsPageState::followDefaultAnswerMode);
    connect(workspace_, &MacRouterWorkspaceModel::privateOnlyByDefaultChanged, this,
            &SettingsPageState::followPrivateOnlyByDefault);
    // The assistant shows one more step once a key exists.
    connect(workspace_, &MacRouterWorkspaceModel::accountsChanged, this, &SettingsPageState::setupDetailChanged);
  }
  Q_EMIT workspaceChanged();
  // The step count depends on whether the new workspace has any accounts, so the setup line must
  // be read again on every swap.
  Q_EMIT setupDetailChanged();
}

void SettingsPageState::setAppearance(MacAppearanceStore *appearance) {
  if (appearance == appearance_) return;
  if (appearance_) disconnect(appearance_, nullptr, this, nullptr);
  appearance_ = appearance;
  if (appearance_) {
    connect(appearance_, &MacAppearanceStore::modeChanged, this, &SettingsPageState::appearanceSelectionChanged);
  }
  Q_EMIT appearanceChanged();
  // A new store may hold a different mode, so the segment is read again even without a modeChanged
  // signal.
  Q_EMIT appearanceSelectionChanged();
}

void SettingsPageState::setNav(MacNavigation *nav) {
  if (nav == nav_) return;
  nav_ = nav;
  Q_EMIT navChanged();
}

void SettingsPageState::followDefaultAnswerMode() {
  if (!workspace_) return;
  // The chat's mode is only written when it differs from the new default.
  if (workspace_->routeMode() != workspace_->defaultAnswerMode()) {
    workspace_->setRouteMode(workspace_->defaultAnswerMode());
  }
}

void SettingsPageState::followPrivateOnlyByDefault() {
  if (!workspace_) return;
  if (workspace_->privateOnly() != workspace_->privateOnlyByDefault()) {
    workspace_->setPrivateOnly(workspace_->privateOnlyByDefault());
  }
}

QString SettingsPageState::appearanceSelection() const {
  // With no store set, this reads "light", the same as any mode other than dark.
  return appearance_ && appearance_->mode() == MacAppearanceMode::dark ? QStringLiteral("dark")
                                                                       : QStringLiteral("light");
}

QString SettingsPageState::versionLine() { return QString::fromStdString(AppInfo::versionLine()); }

QString SettingsPageState::currentPlanLine() { return QString::fromStdString(MacSubscription::currentLine()); }

QVariantList SettingsPageState::tiers() {
  QVariantList list;
  for (const auto &tier : MacSubscription::tiers()) {
    list.append(QVariantMap{{QStringLiteral("name"), QString::fromStdString(tier.name)},
                            {QStringLiteral("price"), QString::fromStdString(tier.price) + QStringLiteral(" a month")}});
  }
  return list;
}

QString SettingsPageState::setupDetail() const {
  const bool hasKeys = workspace_ && !workspace_->accounts().empty();
  const std::size_t steps = MacSetupSteps::steps(hasKeys).size();
  // Any count other than 5 reads "Four". For example, with one account the list is steps(true);
  // when that list holds 5 steps, the line is "Five short steps, any time".
  return (steps == 5 ? QStringLiteral("Five") : QStringLiteral("Four")) + QStringLiteral(" short steps, any time");
}

void SettingsPageState::chooseAppearance(const QString &value) {
  if (!appearance_) return;
  // Both checks run, so text other than "dark" or "light" matches neither and changes nothing.
  if (value == u"dark") appearance_->setMode(MacAppearanceMode::dark);
  if (value == u"light") appearance_->setMode(MacAppearanceMode::light);
}

void SettingsPageState::openSecurity() {
  if (nav_ && nav_->settingsPage() != MacNavigation::SettingsPage::security) {
    nav_->setSettingsPage(MacNavigation::SettingsPage::security);
  }
}

void SettingsPageState::runSetupAssistant() {
  if (nav_ && !nav_->showSetup()) nav_->setShowSetup(true);
}

void SettingsPageState::discoverMore() {
  // The search is cleared before Discover opens, so Discover does not show a filter left over from
  // earlier.
  if (workspace_) workspace_->setDiscoverQuery(QString());
  if (nav_) nav_->openDiscover();
}

void SettingsPageState::openAgents() {
  if (nav_) nav_->open(MacNavigation::Section::agents);
}

} // namespace corvane
