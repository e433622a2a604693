#pragma once

// What the main settings page keeps while it is shown: from the moment it is made it follows the
// workspace's default answer mode and "Private Only by default", moving the current chat's mode
// and switch to a new default (never at first show); it maps the appearance choice to the two
// segments the page offers; and it runs the rows that change pages or sections.

#include "Corvane/Design/MacAppearance.h"
#include "Corvane/Design/MacSpendCap.h"
#include "Shell/MacNavigation.h"
#include "Workspace/MacRouterWorkspaceModel.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

namespace corvane {

class SettingsPageState : public QObject {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(corvane::MacRouterWorkspaceModel *workspace READ workspace WRITE setWorkspace NOTIFY workspaceChanged FINAL)
  Q_PROPERTY(corvane::MacAppearanceStore *appearance READ appearance WRITE setAppearance NOTIFY appearanceChanged FINAL)
  Q_PROPERTY(corvane::MacNavigation *nav READ nav WRITE setNav NOTIFY navChanged FINAL)
  /// The same workspace as the spend-cap card's source.
  Q_PROPERTY(corvane::MacCapSource *capSource READ capSource NOTIFY workspaceChanged FINAL)
  /// "dark" while the stored choice is dark, "light" for every other choice.
  Q_PROPERTY(QString appearanceSelection READ appearanceSelection NOTIFY appearanceSelectionChanged FINAL)
  /// "Version <version> (<build>)".
  Q_PROPERTY(QString versionLine READ versionLine CONSTANT FINAL)
  Q_PROPERTY(QString currentPlanLine READ currentPlanLine CONSTANT FINAL)
  /// The paid tiers as {name, price} with the price followed by " a month".
  Q_PROPERTY(QVariantList tiers READ tiers CONSTANT FINAL)
  /// The "Run Setup Assistant" row's line, counting the steps the assistant shows now.
  Q_PROPERTY(QString setupDetail READ setupDetail NOTIFY setupDetailChanged FINAL)

public:
  explicit SettingsPageState(QObject *parent = nullptr);

  MacRouterWorkspaceModel *workspace() const { return workspace_; }
  void setWorkspace(MacRouterWorkspaceModel *workspace);
  MacCapSource *capSource() const { return workspace_.data(); }
  MacAppearanceStore *appearance() const { return appearance_; }
  void setAppearance(MacAppearanceStore *appearance);
  MacNavigation *nav() const { return nav_; }
  void setNav(MacNavigation *nav);

  QString appearanceSelection() const;
  static QString versionLine();
  static QString currentPlanLine();
  static QVariantList tiers();
  QString setupDetail() const;

  /// Stores "dark" or "light" (also when already chosen); other text does nothing.
  Q_INVOKABLE void chooseAppearance(const QString &value);
  /// The "Security" row: the security page.
  Q_INVOKABLE void openSecurity();
  /// The "Run Setup Assistant" row: the assistant over the window; section and page stay.
  Q_INVOKABLE void runSetupAssistant();
  /// The "Discover more AI" row: an empty search, then Discover.
  Q_INVOKABLE void discoverMore();
  /// The "Agents & Approvals" row: the agents section (which resets the settings page).
  Q_INVOKABLE void openAgents();

Q_SIGNALS:
  void workspaceChanged();
  void appearanceChanged();
  void navChanged();
  void appearanceSelectionChanged();
  void setupDetailChanged();

private:
  void followDefaultAnswerMode();
  void followPrivateOnlyByDefault();

  QPointer<MacRouterWorkspaceModel> workspace_;
  QPointer<MacAppearanceStore> appearance_;
  QPointer<MacNavigation> nav_;
};

} // namespace corvane
