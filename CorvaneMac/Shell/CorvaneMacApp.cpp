#include "Shell/CorvaneMacApp.h"

#include "BotRegistry.h"
#include "ChildProcess.h"
#include "Corvane/Design/MacDesignSetup.h"
#include "Net/URLSessionTransport.h"
#include "Shell/FirstFrameHold.h"
#include "RunController.h"
#include "Vault/LibsecretSecretItemStore.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QQmlComponent>
#include <QTimer>

#include <QCoro/QCoroTimer>

namespace corvane {

namespace {

constexpr const char *oldTokenAccount = "mcp.loopback.bearer";

/// How long held work waits for a first window that never paints (hidden or closed at once).
constexpr std::chrono::milliseconds paintLimit(1000);

void bringForward(QQuickWindow *window) {
  window->show();
  window->raise();
  window->requestActivate();
}

/// Ctrl+K, the model picker's shortcut, whatever has the focus.
bool isModelPickerKey(const QKeyEvent &event) {
  return event.key() == Qt::Key_K && (event.modifiers() & ~Qt::KeypadModifier) == Qt::ControlModifier;
}

} // namespace

CorvaneMacApp::Environment CorvaneMacApp::Environment::standard() {
  Environment environment;
  environment.secretItems = std::make_shared<LibsecretSecretItemStore>();
  environment.openRegistry = [] { return std::make_shared<BotRegistry>(BotRegistry::defaultStoreURL()); };
  environment.transportFactory = BotTransportFactories::standard();
  environment.relayFactory = RelayConnectionModel::productionFactory();
  environment.makeWorkspace = [](std::shared_ptr<SecretItemStore> items, std::shared_ptr<SettingsStore> settings) {
    return std::make_unique<MacRouterWorkspaceModel>(std::nullopt, std::move(items), true, true, std::move(settings),
                                                     std::make_shared<URLSessionTransport>());
  };
  environment.makeGate = [] { return AccountGate::live(); };
  environment.makeWebSignIn = [](std::shared_ptr<SignInCallbacks> callbacks) {
    return MacWebSignIn::forExecutable(std::move(callbacks), QCoreApplication::applicationFilePath());
  };
  environment.exit = [] { QCoreApplication::exit(0); };
  return environment;
}

CorvaneMacApp::CorvaneMacApp(Environment environment, QObject *parent)
    : QObject(parent), environment_(std::move(environment)) {
  if (environment_.settingsFile.isEmpty()) {
    settings_ = std::make_shared<QSettingsStore>();
    appearanceSettings_ = std::make_unique<QSettings>(jsonSettingsFormat(), QSettings::UserScope,
                                                      QStringLiteral("Corvane"), QStringLiteral("Corvane"));
  } else {
    settings_ = std::make_shared<QSettingsStore>(environment_.settingsFile);
    appearanceSettings_ = std::make_unique<QSettings>(environment_.settingsFile, jsonSettingsFormat());
  }
  // Built now, in this order: the device secrets, the child processes and the run controller
  // over them, the agent-conversation model (which opens the roster once).
  DeviceSecretStore secrets(environment_.secretItems);
  processes_ = std::make_shared<ChildProcessRegistry>();
  runController_ = std::make_shared<RunController>(processes_);
  model_ = std::make_unique<AppModel>(environment_.openRegistry, secrets, runController_,
                                      environment_.transportFactory, environment_.relayFactory,
                                      SystemClock::shared(), environment_.hostFactory);
  MacShellCommands::Members members;
  members.model = [this]() -> AppModel & { return *model_; };
  members.workspace = [this]() -> MacRouterWorkspaceModel & { return workspace(); };
  members.nav = [this]() -> MacNavigation & { return nav(); };
  members.settings = settings_;
  commands_ = std::make_unique<MacShellCommands>(std::move(members));
  if (environment_.makeWebSignIn) webSignIn_ = environment_.makeWebSignIn(signInCallbacks_);
  // The sheets' flags, each shown in the window it was asked for in.
  AppModel *agents = model_.get();
  commands_->sheets()->follow(MacSheetHolders::NewConversation, agents, &AppModel::showNewConversationChanged,
                              {[agents] { return agents->showNewConversation(); },
                               [agents] { agents->setShowNewConversation(false); }});
  commands_->sheets()->follow(MacSheetHolders::AddBot, agents, &AppModel::showAddBotChanged,
                              {[agents] { return agents->showAddBot(); }, [agents] { agents->setShowAddBot(false); }});
  connect(commands_.get(), &MacShellCommands::newWindowRequested, this, [this] { openWindow(); });
  connect(commands_.get(), &MacShellCommands::quitRequested, this, [this] { quit(); });
  // Ctrl+K reaches the command before a text field, which would take it as "delete to end of
  // line": a shortcut override left unaccepted lets the shortcut fire.
  if (auto *app = QCoreApplication::instance()) app->installEventFilter(this);
}

CorvaneMacApp::~CorvaneMacApp() {
  // Work still held belongs to the screens and models that go now.
  if (holding_) FirstFrameHold::drop();
  if (auto *app = QCoreApplication::instance()) app->removeEventFilter(this);
  for (const auto &window : windows_) {
    if (window) window->removeEventFilter(this);
  }
  // Windows go before the models they show.
  for (auto &window : windows_) delete window.data();
  windows_.clear();
  engine_.reset();
}

MacRouterWorkspaceModel &CorvaneMacApp::workspace() {
  if (!workspace_) workspace_ = environment_.makeWorkspace(environment_.secretItems, settings_);
  return *workspace_;
}

MacAppearanceStore &CorvaneMacApp::appearance() {
  if (!appearance_) appearance_ = std::make_unique<MacAppearanceStore>(*appearanceSettings_);
  return *appearance_;
}

MacNavigation &CorvaneMacApp::nav() {
  if (!nav_) {
    nav_ = std::make_unique<MacNavigation>();
    MacNavigation *navigation = nav_.get();
    commands_->sheets()->follow(MacSheetHolders::Setup, navigation, &MacNavigation::showSetupChanged,
                                {[navigation] { return navigation->showSetup(); },
                                 [navigation] { navigation->setShowSetup(false); }});
  }
  return *nav_;
}

AccountGate *CorvaneMacApp::gate() {
  if (!gateBuilt_) {
    gateBuilt_ = true;
    if (environment_.makeGate) gate_ = environment_.makeGate();
    if (AccountGate *accountGate = gate_.get()) {
      commands_->sheets()->follow(MacSheetHolders::SignIn, accountGate, &AccountGate::signInSheetPresentedChanged,
                                  {[accountGate] { return accountGate->signInSheetPresented(); },
                                   [accountGate] { accountGate->dismissSignInSheet(); }});
    }
  }
  return gate_.get();
}

QQmlApplicationEngine &CorvaneMacApp::engine() {
  if (!engine_) {
    engine_ = std::make_unique<QQmlApplicationEngine>();
    MacDesign::prepareEngine(*engine_, &appearance());
  }
  return *engine_;
}

QQuickWindow *CorvaneMacApp::openWindow() {
  // The content's members in their order: the model, then workspace, appearance and navigation,
  // then the gate.
  auto &workspaceModel = workspace();
  auto &appearanceStore = appearance();
  auto &navigation = nav();
  AccountGate *accountGate = gate();
  if (!scopeMirrored_) {
    scopeMirrored_ = true;
    workspaceModel.setCurrentScopeID(AccountGate::currentScopeID());
    if (accountGate) {
      connect(accountGate, &AccountGate::stateChanged, &workspaceModel,
              [&workspaceModel] { workspaceModel.setCurrentScopeID(AccountGate::currentScopeID()); });
    }
  }

  if (!painted_ && !holding_ && !FirstFrameHold::held()) {
    holding_ = true;
    FirstFrameHold::hold();
  }
  // A later window opens from the one in front: the focused one, else the last one shown.
  QQuickWindow *opener = nullptr;
  for (QQuickWindow *shownWindow : windows()) {
    if (!shownWindow->isVisible()) continue;
    opener = shownWindow;
    if (shownWindow == QGuiApplication::focusWindow()) break;
  }
  QQmlComponent component(&engine(), QUrl(QStringLiteral("qrc:/qt/qml/Corvane/App/Root/MainWindow.qml")));
  QVariantMap properties{
      {QStringLiteral("opener"), QVariant::fromValue(opener)},
      {QStringLiteral("model"), QVariant::fromValue(model_.get())},
      {QStringLiteral("workspace"), QVariant::fromValue(&workspaceModel)},
      {QStringLiteral("appearance"), QVariant::fromValue(&appearanceStore)},
      {QStringLiteral("nav"), QVariant::fromValue(&navigation)},
      {QStringLiteral("commands"), QVariant::fromValue(commands_.get())},
      {QStringLiteral("gate"), QVariant::fromValue(accountGate)},
      {QStringLiteral("webSignIn"), QVariant::fromValue(webSignIn_.get())},
  };
  QObject *object = component.isReady() ? component.createWithInitialProperties(properties) : nullptr;
  auto *window = qobject_cast<QQuickWindow *>(object);
  if (!window) {
    delete object;
    const auto errors = component.errors();
    loadError_ = errors.isEmpty() ? QStringLiteral("the main window could not be made") : errors.constFirst().toString();
    if (holding_) endHold();
    return nullptr;
  }
  window->installEventFilter(this);
  windows_.emplace_back(window);
  if (holding_) holdUntilPainted(window);
  window->show();

  startWindowTasks();
  Q_EMIT windowOpened(window);
  return window;
}

std::vector<QQuickWindow *> CorvaneMacApp::windows() const {
  std::vector<QQuickWindow *> list;
  for (const auto &window : windows_) {
    if (window) list.push_back(window.data());
  }
  return list;
}

void CorvaneMacApp::holdUntilPainted(QQuickWindow *window) {
  // The frame is on screen once it has been swapped; the work starts from the loop after it.
  connect(
      window, &QQuickWindow::frameSwapped, this,
      [this] { QTimer::singleShot(0, this, [this] { endHold(); }); }, Qt::SingleShotConnection);
  QTimer::singleShot(paintLimit, this, [this] { endHold(); });
}

void CorvaneMacApp::endHold() {
  if (!holding_) return;
  holding_ = false;
  painted_ = true;
  FirstFrameHold::release();
}

void CorvaneMacApp::startWindowTasks() {
  // Awaiting the start-up waits for it also while it is held.
  if (!model_->bootstrapped() && !bootstrapDone_) bootstrapDone_.emplace();
  FirstFrameHold::whenReleased(this, [this] {
    bootstrapApplication();
    gateStartup(gate());
  });
}

QCoro::Task<void> CorvaneMacApp::gateStartup(QPointer<AccountGate> gate) {
  if (!gate) co_return;
  auto resuming = gate->resume();
  co_await resuming;
  if (!gate) co_return;
  auto validating = gate->validateOnce();
  co_await validating;
}

QCoro::Task<void> CorvaneMacApp::bootstrapApplication() {
  QPointer<AppModel> model = model_.get();
  if (model->bootstrapped()) {
    co_await bootstrapped();
    co_return;
  }
  model->setBootstrapped(true);
  if (!bootstrapDone_) bootstrapDone_.emplace();
  const OneShot<void> done = *bootstrapDone_;
  model->startEventPump();
  try {
    auto removing = model->secrets().remove(oldTokenAccount);
    co_await removing;
  } catch (...) {
    if (model) model->setNotice(std::string(AppModel::oldTokenNotice));
  }
  if (model) {
    auto loading = model->loadRoster();
    co_await loading;
  }
  if (model) {
    auto starting = model->startEmbeddedMCP();
    co_await starting;
  }
  OneShot<void> finished = done;
  finished.setValue();
}

QCoro::Task<void> CorvaneMacApp::bootstrapped() {
  if (!bootstrapDone_) co_return;
  const OneShot<void> done = *bootstrapDone_;
  co_await done;
}

bool CorvaneMacApp::reopen() {
  // A quitting application hides its windows at its end: it shows none for a later start.
  if (quitting_) return false;
  const auto list = windows();
  for (QQuickWindow *window : list) {
    if (window->isVisible() && !(window->windowStates() & Qt::WindowMinimized)) {
      bringForward(window);
      return true;
    }
  }
  for (QQuickWindow *window : list) {
    if (window->windowStates() & Qt::WindowMinimized) {
      window->setWindowStates(window->windowStates() & ~Qt::WindowMinimized);
      bringForward(window);
      return true;
    }
  }
  for (QQuickWindow *window : list) {
    if (!window->isVisible()) {
      bringForward(window);
      return true;
    }
  }
  return openWindow() != nullptr;
}

bool CorvaneMacApp::listenForHandOff(const QString &path) {
  handOff_ = std::make_unique<CallbackHandOffServer>(signInCallbacks_);
  handOff_->setReopenHandler([this] { return reopen(); });
  if (handOff_->listen(path)) return true;
  handOff_.reset();
  return false;
}

QCoro::Task<void> CorvaneMacApp::quit() {
  if (!quitDone_) {
    quitDone_.emplace();
    quitting_ = true;
    // An ending instance takes no later start: one started from now on finds no one listening
    // and runs once this process has ended and left its lock.
    if (handOff_) handOff_->close();
    runQuit();
  }
  const OneShot<void> done = *quitDone_;
  co_await done;
}

QCoro::Task<void> CorvaneMacApp::runQuit() {
  QPointer<CorvaneMacApp> self(this);
  const OneShot<void> done = *quitDone_;
  // The reply in progress ends as stopped, and its receipt is stored before the loop ends.
  if (workspace_) {
    workspace_->stopReply();
    QElapsedTimer waited;
    waited.start();
    while (self && workspace_->hasSendTask() && waited.elapsed() < environment_.replyStopLimit.count()) {
      auto tick = QCoro::sleepFor(std::chrono::milliseconds(10));
      co_await tick;
    }
    if (!self) co_return;
    auto idle = workspace_->historyIdle();
    co_await idle;
    if (!self) co_return;
  }
  auto stopping = model_->stopAll();
  co_await stopping;
  if (!self) co_return;
  if (auto host = model_->mcpHost()) {
    auto stoppingHost = host->stop();
    co_await stoppingHost;
    if (!self) co_return;
  }
  for (QQuickWindow *window : windows()) window->hide();
  OneShot<void> ended = done;
  ended.setValue();
  Q_EMIT finished();
  if (environment_.exit) environment_.exit();
}

bool CorvaneMacApp::eventFilter(QObject *watched, QEvent *event) {
  if (event->type() == QEvent::ShortcutOverride && isModelPickerKey(static_cast<QKeyEvent &>(*event))) {
    // Left unaccepted, so the focused field does not claim the key and the shortcut fires.
    return true;
  }
  if (event->type() == QEvent::Resize) {
    // Not every platform keeps a window at its minimum size; the application does.
    if (auto *window = qobject_cast<QQuickWindow *>(watched)) {
      const QSize bounded = window->size().expandedTo(window->minimumSize());
      if (bounded != window->size()) window->resize(bounded);
    }
  }
  if (event->type() == QEvent::Close) {
    auto *closing = qobject_cast<QQuickWindow *>(watched);
    if (closing && !quitting_) {
      bool otherVisible = false;
      for (QQuickWindow *window : windows()) {
        if (window != closing && window->isVisible()) otherVisible = true;
      }
      // Without a dock to bring the application back, closing its last window ends it.
      if (!otherVisible) quit();
    }
  }
  return QObject::eventFilter(watched, event);
}

} // namespace corvane
