#pragma once

// The composition root of the windowed application. It owns the application's long-lived models
// and builds them in a fixed order: the device secret store, the child-process registry with the
// run controller over it and the agent-conversation model at once; the router workspace, the
// appearance store, the navigation and the account gate once each, in that order, when the first
// window's content is built (or when a command first needs one). Every window shows the same
// models; closing a window stops nothing of theirs. The application's own start-up (run-event
// pump, removal of the old local token, roster load, embedded MCP server and relay) runs once per
// process and belongs to the application, so closing the first window never cancels it.
//
// Windows come from the Corvane.App module's MainWindow with the models as initial properties.
// A second `corvane` asks the running one to reopen over the hand-off socket; closing the last
// window or Quit ends the application after stopping what runs.

#include "Agents/AppModel.h"
#include "Agents/BotTransportFactory.h"
#include "Auth/AccountGate.h"
#include "Auth/CallbackHandOff.h"
#include "Auth/WebSignInSession.h"
#include "Corvane/Design/MacAppearance.h"
#include "Platform/MacWebSignIn.h"
#include "Platform/SecretItemStore.h"
#include "Platform/SettingsStore.h"
#include "RelayConnectionModel.h"
#include "Shell/MacNavigation.h"
#include "Shell/MacShellCommands.h"
#include "Workspace/MacRouterWorkspaceModel.h"

#include <QObject>
#include <QPointer>
#include <QQmlApplicationEngine>
#include <QQuickWindow>
#include <QSettings>

#include <QCoro/QCoroTask>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace corvane {

class ChildProcessRegistry;
class RunController;

class CorvaneMacApp : public QObject {
  Q_OBJECT

public:
  /// Everything the application takes from its surroundings; `standard()` is the real one, tests
  /// replace parts (temporary folders, an in-memory keyring, a scripted engine).
  struct Environment {
    /// The keyring behind the device secrets and the provider keys.
    std::shared_ptr<SecretItemStore> secretItems;
    /// The user's settings file; empty for the application's own.
    QString settingsFile;
    /// Opens the bot roster; the storage folder's "bots.json" by default.
    AppModel::OpenRegistry openRegistry;
    BotTransportFactory transportFactory;
    RelayConnectionModel::ClientFactory relayFactory;
    AppModel::HostFactory hostFactory;
    /// Builds the router workspace over the keyring and settings given.
    std::function<std::unique_ptr<MacRouterWorkspaceModel>(std::shared_ptr<SecretItemStore>,
                                                           std::shared_ptr<SettingsStore>)>
        makeWorkspace;
    /// Builds the account gate; a null gate leaves the sign-in sheet out.
    std::function<std::unique_ptr<AccountGate>()> makeGate;
    /// Builds the views' browser sign-in over the application's callbacks; none leaves Google
    /// sign-in unavailable.
    std::function<std::unique_ptr<MacWebSignIn>(std::shared_ptr<SignInCallbacks>)> makeWebSignIn;
    /// Ends the event loop once the application has stopped what runs.
    std::function<void()> exit;
    /// How long the end waits for a cancelled reply to store its receipt.
    std::chrono::milliseconds replyStopLimit{5000};

    static Environment standard();
  };

  explicit CorvaneMacApp(Environment environment, QObject *parent = nullptr);
  ~CorvaneMacApp() override;

  // The members, each built at most once.
  AppModel &model() { return *model_; }
  MacRouterWorkspaceModel &workspace();
  MacAppearanceStore &appearance();
  MacNavigation &nav();
  /// The gate, built on first use; null when the environment makes none.
  AccountGate *gate();
  MacShellCommands &commands() { return *commands_; }
  QQmlApplicationEngine &engine();
  const std::shared_ptr<SignInCallbacks> &signInCallbacks() const { return signInCallbacks_; }
  /// The views' browser sign-in; null when the environment makes none.
  MacWebSignIn *webSignIn() const { return webSignIn_.get(); }
  const std::shared_ptr<SettingsStore> &settings() const { return settings_; }

  /// Builds a main window's content over the shared models and shows it: builds the lazy members
  /// on the first window, mirrors the gate's scope into the workspace, starts the application's
  /// start-up once per process and the gate's resume and session check for this window. Null
  /// with `loadError()` set when the window cannot be made. Until the first window has painted
  /// its first frame, the start-up and the work its screens do on appearing wait (FirstFrameHold).
  QQuickWindow *openWindow();
  QString loadError() const { return loadError_; }
  /// The main windows made so far that still exist.
  std::vector<QQuickWindow *> windows() const;

  /// The running application was launched again: restores a minimised window, else shows a
  /// hidden one, else opens a new window; with a window on screen it is raised. False when no
  /// window is shown: the application is quitting, or a new window cannot be made.
  bool reopen();
  /// Listens for sign-in callbacks and reopen requests from later `corvane` processes; a reopen
  /// request is answered only once its window is shown.
  bool listenForHandOff(const QString &path);

  /// The application's start-up, once per process (the flag is set before its first wait).
  QCoro::Task<void> bootstrapApplication();
  /// Finishes when the application's start-up has finished.
  QCoro::Task<void> bootstrapped();

  /// Ends the application: stops listening for later starts, cancels the running reply and waits
  /// until its receipt is stored, stops every agent run and the MCP server, then ends the event
  /// loop. Once; later calls wait for it.
  QCoro::Task<void> quit();
  bool quitting() const { return quitting_; }

Q_SIGNALS:
  /// A window was made (the reopen path and New Window).
  void windowOpened(QQuickWindow *window);
  /// The application has stopped what runs and ended the event loop.
  void finished();

protected:
  bool eventFilter(QObject *watched, QEvent *event) override;

private:
  void startWindowTasks();
  /// Holds the work the first frame does not show while `window`, the first one, paints.
  void holdUntilPainted(QQuickWindow *window);
  void endHold();
  QCoro::Task<void> runQuit();
  QCoro::Task<void> gateStartup(QPointer<AccountGate> gate);

  Environment environment_;
  std::shared_ptr<SettingsStore> settings_;
  std::unique_ptr<QSettings> appearanceSettings_;
  std::shared_ptr<ChildProcessRegistry> processes_;
  std::shared_ptr<RunController> runController_;
  std::unique_ptr<AppModel> model_;
  std::unique_ptr<MacRouterWorkspaceModel> workspace_;
  std::unique_ptr<MacAppearanceStore> appearance_;
  std::unique_ptr<MacNavigation> nav_;
  std::unique_ptr<AccountGate> gate_;
  bool gateBuilt_ = false;
  std::unique_ptr<MacShellCommands> commands_;
  std::unique_ptr<QQmlApplicationEngine> engine_;
  std::vector<QPointer<QQuickWindow>> windows_;
  QString loadError_;
  std::shared_ptr<SignInCallbacks> signInCallbacks_ = std::make_shared<SignInCallbacks>();
  std::unique_ptr<CallbackHandOffServer> handOff_;
  std::unique_ptr<MacWebSignIn> webSignIn_;
  std::optional<OneShot<void>> bootstrapDone_;
  std::optional<OneShot<void>> quitDone_;
  bool quitting_ = false;
  bool scopeMirrored_ = false;
  /// This application holds work until its first frame; `painted_` once that hold is over.
  bool holding_ = false;
  bool painted_ = false;
};

} // namespace corvane
