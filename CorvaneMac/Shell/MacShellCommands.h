#pragma once

// The application's commands: the menu items and shortcuts of the main window, and the few actions
// of the window root that write a setting or start a task. Every command acts on the shared
// models, never on a particular window, and is always enabled; the window follows through
// observation. The workspace and the navigation are read through the composition root when a
// command runs, so a command chosen before any window builds them builds them.

#include "Platform/SettingsStore.h"
#include "Shell/MacSheetHolders.h"

#include <QObject>
#include <QString>
#include <QVariantList>

#include <functional>
#include <memory>

namespace corvane {

class AppModel;
class MacNavigation;
class MacRouterWorkspaceModel;

class MacShellCommands : public QObject {
  Q_OBJECT
  /// The Go menu's items in order: maps with "section", "title" and "shortcut".
  Q_PROPERTY(QVariantList goItems READ goItems CONSTANT FINAL)
  /// Which window shows each of the root's sheets; only that window closes it.
  Q_PROPERTY(corvane::MacSheetHolders *sheets READ sheets CONSTANT FINAL)

public:
  /// The setting that records that the set-up assistant was finished or skipped.
  static constexpr const char16_t *setupSeenKey = u"ai.corvane.mac.setup.seen";

  struct Members {
    std::function<AppModel &()> model;
    std::function<MacRouterWorkspaceModel &()> workspace;
    std::function<MacNavigation &()> nav;
    std::shared_ptr<SettingsStore> settings;
  };

  explicit MacShellCommands(Members members, QObject *parent = nullptr);

  /// File menu: a new router chat on the chat page.
  Q_INVOKABLE void newChat();
  /// File menu: raises the new-conversation sheet.
  Q_INVOKABLE void newCoordinatorConversation();
  /// File menu: another main window over the same models.
  Q_INVOKABLE void newWindow();
  /// Application menu: the settings section.
  Q_INVOKABLE void openSettings();
  /// Application menu: raises the set-up assistant.
  Q_INVOKABLE void runSetupAssistant();
  /// Application menu: ends the application.
  Q_INVOKABLE void quit();
  /// Go menu: chat through `openChat`, any other section through `open`.
  Q_INVOKABLE void go(const QString &section);
  /// Go menu: the chat page with the model picker open, and a refresh of the connected models when
  /// the workspace has its engine. Returns at once.
  Q_INVOKABLE void openModelPicker();
  /// Run menu: cancels the running router reply, then starts a stop of every agent run. Both are
  /// requested every time.
  Q_INVOKABLE void stop();

  /// The window root's Stop all: starts the agent model's stop-all without waiting for it.
  Q_INVOKABLE void stopAll();
  /// The roster banner's Retry: loads the roster when it was never opened; otherwise nothing.
  Q_INVOKABLE void retryRoster();
  /// The set-up assistant's finish: records it in the settings, then lowers the overlay.
  Q_INVOKABLE void finishSetup();
  /// The window root's start-up task: the workspace's bootstrap, which does its work once.
  Q_INVOKABLE void bootstrapWorkspace();

  static QVariantList goItems();
  MacSheetHolders *sheets() const { return sheets_; }
  /// Workspace bootstraps started here that have not returned yet.
  int bootstrapsRunning() const { return *bootstrapsRunning_; }

Q_SIGNALS:
  void newWindowRequested();
  void quitRequested();

private:
  Members members_;
  MacSheetHolders *sheets_ = new MacSheetHolders(this);
  std::shared_ptr<int> bootstrapsRunning_ = std::make_shared<int>(0);
};

} // namespace corvane
