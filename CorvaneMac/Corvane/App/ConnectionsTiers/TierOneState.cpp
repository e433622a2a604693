/*
 * Builds the plan rows of tier one and holds the tier's state. PlanRowModel keeps one row per plan
 * in display order, reconciled by plan. It also owns a PlanProfileModel per plan, filled before
 * its row is inserted. TierOneState rebuilds the rows when plan statuses, profile states, added
 * profiles or the notice change, and tracks whether the openrouter provider has accounts. It also
 * holds the managed plan and the profile form. Profile adds, removes, plan checks and the
 * openrouter connection run as unawaited coroutines that test whether the state still exists
 * before touching it.
 */
#include "TierOneState.h"

#include "Bots/MacBot.h"
#include "Plans/MacPlanRunner.h"
#include "Platform/QtText.h"
#include "Platform/TextTrim.h"
#include "Workspace/DiscoverCatalog.h"

#include <algorithm>
#include <exception>

namespace corvane {

namespace {

std::optional<MacPlan> planNamed(const QString &raw) {
  // Converted through UTF-8 bytes. An unknown name gives nullopt, and each plan action then
  // returns early.
  const QByteArray utf8 = raw.toUtf8();
  return fromRawValue<MacPlan>(std::string_view(utf8.constData(), std::size_t(utf8.size())));
}

QString stateName(MacPlanState state) {
  switch (state) {
  case MacPlanState::connected: return QStringLiteral("connected");
  case MacPlanState::needsSignIn: return QStringLiteral("needsSignIn");
  case MacPlanState::notInstalled: return QStringLiteral("notInstalled");
  }
  // Reached only for a value outside the three enumerators.
  return QStringLiteral("notInstalled");
}

/// The detail line under a plan's title, by how many of its accounts are signed in.
QString detailLine(const MacPlanStatus &status, const std::vector<MacPlanProfile> &signedIn) {
  // With no account signed in, the plan status's own message is shown.
  if (signedIn.empty()) return QString::fromStdString(status.message());
  if (signedIn.size() == 1) {
    return QStringLiteral("1 account \u00b7 signed in through ") + qtText(MacPlans::toolName(status.plan));
  }
  // Example: two signed-in profiles labelled "work" and "home" give "2 accounts · work, home".
  QStringList labels;
  for (const auto &profile : signedIn) labels.append(QString::fromStdString(profile.label));
  return QString::number(signedIn.size()) + QStringLiteral(" accounts \u00b7 ") + labels.join(QStringLiteral(", "));
}

// Only spaces and tabs are trimmed, so a field holding just those counts as blank.
bool blankText(const QString &value) { return TextTrim::spacesAndTabs(value.toStdString()).empty(); }

} // namespace

// MARK: - Rows

QVariant PlanRowModel::data(const QModelIndex &index, int role) const {
  // Out-of-range or invalid indexes give an empty QVariant for every role.
  if (!isRow(index, rows_.size())) return {};
  const PlanRow &row = rows_[std::size_t(index.row())];
  switch (role) {
  case PlanRole: return qtText(rawValue(row.plan));
  case MonogramRole: return row.monogram;
  case ToneRole: return row.tone;
  case TitleRole: return row.title;
  case DetailRole: return row.detail;
  case GroupRole: return row.group;
  case ManagedRole: return row.managed;
  case PanelShownRole: return row.panelShown;
  case AccountsTitleRole: return row.accountsTitle;
  case FolderPlaceholderRole: return row.folderPlaceholder;
  case CaptionRole: return row.caption;
  case ProfileRowsRole: {
    // Hands QML the plan's profile list. setRows creates one for every plan it receives, so a row
    // in the model finds a list.
    const auto found = profiles_.find(row.plan);
    return QVariant::fromValue(static_cast<QObject *>(found == profiles_.end() ? nullptr : found->second.get()));
  }
  default: return {};
  }
}

QHash<int, QByteArray> PlanRowModel::roleNames() const {
  return {{PlanRole, "plan"},
          {MonogramRole, "monogram"},
          {ToneRole, "tone"},
          {TitleRole, "title"},
          {DetailRole, "detail"},
          {GroupRole, "group"},
          {ManagedRole, "managed"},
          {PanelShownRole, "panelShown"},
          {AccountsTitleRole, "accountsTitle"},
          {FolderPlaceholderRole, "folderPlaceholder"},
          {CaptionRole, "caption"},
          {ProfileRowsRole, "profileRows"}};
}

PlanProfileModel *PlanRowModel::profileModel(MacPlan plan) {
  // Created on first use and owned by the map, so it persists across rebuilds and the QML view
  // keeps the same list object.
  auto &model = profiles_[plan];
  if (!model) model = std::make_unique<PlanProfileModel>(this);
  return model.get();
}

void PlanRowModel::setRows(std::vector<PlanRow> rows) {
  // The profile lists first, so that a row inserted below finds its list filled.
  for (const PlanRow &row : rows) profileModel(row.plan)->setLines(row.profiles);
  // Reconciling keyed by plan keeps unchanged rows in place instead of resetting the whole model.
  reconcile(rows_, std::move(rows), [](const PlanRow &row) { return row.plan; });
}

QVariant PlanProfileModel::data(const QModelIndex &index, int role) const {
  if (!isRow(index, lines_.size())) return {};
  const PlanProfileLine &line = lines_[std::size_t(index.row())];
  switch (role) {
  case ProfileIDRole: return line.id;
  case LabelRole: return line.label;
  case FolderRole: return line.folder;
  case ProfileStateRole: return line.state;
  case RemovableRole: return line.removable;
  default: return {};
  }
}

QHash<int, QByteArray> PlanProfileModel::roleNames() const {
  return {{ProfileIDRole, "profileID"},
          {LabelRole, "label"},
          {FolderRole, "folder"},
          {ProfileStateRole, "profileState"},
          {RemovableRole, "removable"}};
}

void PlanProfileModel::setLines(std::vector<PlanProfileLine> lines) {
  // Keyed by profile id, so a profile whose state changes redraws only its own line.
  reconcile(lines_, std::move(lines), [](const PlanProfileLine &line) { return line.id; });
}

PlanRow TierOneState::planRow(const MacRouterWorkspaceModel &workspace, MacPlan plan, std::optional<MacPlan> managing) {
  const MacPlanStatus status = workspace.planStatus(plan);
  const std::vector<MacPlanProfile> profiles = workspace.profiles(plan);
  // The signed-in accounts as `connectedProfiles` gives them, each state read once.
  std::vector<MacPlanState> states;
  std::vector<MacPlanProfile> signedIn;
  states.reserve(profiles.size());
  // Each profile's state is read once and kept at the same index, so the lines below reuse it.
  // signedIn keeps the profiles' order.
  for (const auto &profile : profiles) {
    states.push_back(workspace.profileState(profile));
    if (states.back() == MacPlanState::connected) signedIn.push_back(profile);
  }
  // A plan's bot carries the plan's badge.
  MacBot badge;
  // A bot with only its plan set supplies the plan's monogram and tone.
  badge.plan = plan;

  PlanRow row;
  row.plan = plan;
  row.monogram = QString::fromStdString(badge.monogram());
  row.tone = qtText(rawValue(badge.tone()));
  row.title = qtText(MacPlans::title(plan));
  row.detail = detailLine(status, signedIn);
  // Any signed-in account puts the plan in "connected", whatever its status says. Otherwise the
  // status picks "notInstalled" or "needsSignIn".
  row.group = !signedIn.empty()                                ? QStringLiteral("connected")
              : status.state == MacPlanState::notInstalled ? QStringLiteral("notInstalled")
                                                               : QStringLiteral("needsSignIn");
  row.managed = managing == plan;
  // Example: two profiles, both signed in, show the panel unmanaged. A single profile shows it
  // only while its plan is the managed one.
  row.panelShown = row.managed || (signedIn.size() >= 2 && profiles.size() > 1);
  row.accountsTitle = row.title + QStringLiteral(" \u00b7 accounts");
  row.folderPlaceholder = QStringLiteral("Config folder, e.g. ~/.") + qtText(MacPlans::executableName(plan)) +
                          QStringLiteral("-work");
  row.caption = QStringLiteral("The CLI is started with ") + qtText(MacPlans::configDirectoryVariable(plan)) +
                QStringLiteral(" pointed at that folder. Only the folder name is saved, never a login.");
  row.profiles.reserve(profiles.size());
  // A profile without a config folder shows "default location" and is not removable. One with a
  // folder shows that path and can be removed.
  for (std::size_t i = 0; i < profiles.size(); ++i) {
    const MacPlanProfile &profile = profiles[i];
    row.profiles.push_back(PlanProfileLine{
        QString::fromStdString(profile.id), QString::fromStdString(profile.label),
        profile.configDir ? QString::fromStdString(*profile.configDir) : QStringLiteral("default location"),
        stateName(states[i]), profile.configDir.has_value()});
  }
  return row;
}

std::vector<PlanRow> TierOneState::planRows(const MacRouterWorkspaceModel &workspace, std::optional<MacPlan> managing) {
  std::vector<PlanRow> rows;
  rows.reserve(MacPlans::displayOrder.size());
  // One row per plan in displayOrder, so the row count follows that list.
  for (const MacPlan plan : MacPlans::displayOrder) rows.push_back(planRow(workspace, plan, managing));
  return rows;
}

// MARK: - State

TierOneState::TierOneState(QObject *parent) : QObject(parent) {
  connect(&checkMarks_, &BusyMarks::changed, this, &TierOneState::busyChecksChanged);
}

TierOneState::~TierOneState() = default;

void TierOneState::setWorkspace(MacRouterWorkspaceModel *workspace) {
  if (workspace == workspace_) return;
  // The previous workspace's signals are disconnected before the new ones are wired.
  for (const auto &connection : workspaceConnections_) disconnect(connection);
  workspaceConnections_.clear();
  workspace_ = workspace;
  if (workspace) {
    // Each of these four signals rebuilds every row.
    for (const auto signal : {&MacRouterWorkspaceModel::planStatusesChanged,
                              &MacRouterWorkspaceModel::planProfileStatesChanged,
                              &MacRouterWorkspaceModel::addedPlanProfilesChanged, &MacRouterWorkspaceModel::noticeChanged}) {
      workspaceConnections_.push_back(connect(workspace, signal, this, &TierOneState::rebuildRows));
    }
    // A change in accounts only affects the openrouter flag, not the plan rows.
    workspaceConnections_.push_back(
        connect(workspace, &MacRouterWorkspaceModel::accountsChanged, this, &TierOneState::updateConnected));
  }
  // Also runs for a null workspace, which empties the rows and makes the connected flag false.
  rebuildRows();
  updateConnected();
  Q_EMIT workspaceChanged();
}

void TierOneState::setNav(MacNavigation *nav) {
  if (nav == nav_) return;
  nav_ = nav;
  Q_EMIT navChanged();
}

void TierOneState::rebuildRows() {
  rows_.setRows(workspace_ ? planRows(*workspace_, managingPlan_) : std::vector<PlanRow>{});
}

void TierOneState::updateConnected() {
  // True while the workspace holds at least one openrouter account.
  const bool connected = workspace_ && !workspace_->accounts(ProviderID::openrouter).empty();
  if (connected == openRouterConnected_) return;
  openRouterConnected_ = connected;
  Q_EMIT openRouterConnectedChanged();
}

QString TierOneState::openRouterBlurb() {
  // Takes the blurb of the first one-click source whose action names openrouter, or returns empty
  // when none does.
  for (const auto &source : DiscoverCatalog::sources(DiscoverTier::oneClick)) {
    if (source.action.provider == ProviderID::openrouter) return QString::fromStdString(source.blurb);
  }
  return {};
}

// MARK: Fields

QString TierOneState::managingPlan() const { return managingPlan_ ? qtText(rawValue(*managingPlan_)) : QString(); }

void TierOneState::setManagingPlan(std::optional<MacPlan> plan) {
  if (plan == managingPlan_) return;
  managingPlan_ = plan;
  // The rows depend on the managed plan through their managed and panelShown fields, so they are
  // rebuilt before the signal.
  rebuildRows();
  Q_EMIT managingPlanChanged();
}

void TierOneState::setProfileLabel(const QString &label) {
  if (label == profileLabel_) return;
  profileLabel_ = label;
  Q_EMIT profileLabelChanged();
  // The field's own signal goes out first, then canAddProfile is re-evaluated.
  updateCanAdd();
}

void TierOneState::setProfileDir(const QString &folder) {
  if (folder == profileDir_) return;
  profileDir_ = folder;
  Q_EMIT profileDirChanged();
  updateCanAdd();
}

bool TierOneState::canAddProfile() const { return canAdd_; }

void TierOneState::updateCanAdd() {
  // Both label and folder must hold something besides spaces and tabs. The cached value emits only
  // when it flips.
  const bool can = !blankText(profileLabel_) && !blankText(profileDir_);
  if (can == canAdd_) return;
  canAdd_ = can;
  Q_EMIT canAddProfileChanged();
}

void TierOneState::setOpenRouterBusy(bool busy) {
  if (busy == openRouterBusy_) return;
  openRouterBusy_ = busy;
  Q_EMIT openRouterBusyChanged();
}

void TierOneState::setOpenRouterError(std::optional<QString> error) {
  if (error == openRouterError_) return;
  openRouterError_ = std::move(error);
  Q_EMIT openRouterErrorChanged();
}

std::optional<MacPlanProfile> TierOneState::profileNamed(const QString &id) const {
  if (!workspace_) return std::nullopt;
  const std::string wanted = id.toStdString();
  // A linear search over all plans' profiles, returning a copy of the first with the matching id.
  for (const auto &profile : workspace_->allPlanProfiles()) {
    if (profile.id == wanted) return profile;
  }
  return std::nullopt;
}

// MARK: Plan actions

void TierOneState::toggleManage(const QString &plan) {
  const auto id = planNamed(plan);
  if (!id) return;
  // Choosing the managed plan again closes its panel.
  setManagingPlan(managingPlan_ == id ? std::nullopt : id);
}

void TierOneState::chatNow(const QString &plan) {
  const auto id = planNamed(plan);
  if (!id || !workspace_) return;
  // Uses the first signed-in profile's bot. Nothing happens when no profile is signed in.
  const auto signedIn = workspace_->connectedProfiles(*id);
  if (signedIn.empty()) return;
  const QString botID = QString::fromStdString(signedIn.front().botID());
  workspace_->selectBot(botID);
  // Choosing the bot that is already active still hands the next prompt back to the plan.
  if (workspace_->activeBotID() == botID) workspace_->setModelChoice(std::nullopt);
  if (nav_) nav_->openChat();
}

void TierOneState::howTo(const QString &plan) {
  const auto id = planNamed(plan);
  if (!id || !workspace_) return;
  const auto &connections = workspace_->connections;
  // Both the terminal and the URL opener must be present, or nothing opens.
  if (!connections.terminal || !connections.urlOpener) return;
  MacPlanActions::openInstall(*id, *connections.terminal, *connections.urlOpener);
}

void TierOneState::signInInTerminal(const QString &plan) {
  const auto id = planNamed(plan);
  if (!id || !workspace_ || !workspace_->connections.terminal) return;
  // Needs only the terminal, which runs the plan's sign-in command.
  MacPlanActions::openTerminal(std::string(MacPlans::signInCommand(*id)), *workspace_->connections.terminal);
}

void TierOneState::profileSignIn(const QString &profileID) {
  // An unknown profile id does nothing.
  if (const auto profile = profileNamed(profileID); profile && workspace_) workspace_->openPlanSignIn(*profile);
}

void TierOneState::addProfile(const QString &plan) {
  const auto id = planNamed(plan);
  if (!id || !workspace_ || !canAddProfile()) return;
  // Label and folder are passed by value, so runAdd can later tell whether they were edited while
  // it ran.
  runAdd(*id, profileLabel_, profileDir_);
}

QCoro::Task<void> TierOneState::runAdd(MacPlan plan, QString label, QString folder) {
  QPointer<TierOneState> self(this);
  QPointer<MacRouterWorkspaceModel> workspace = workspace_;
  std::optional<MacPlanProfile> added;
  try {
    auto adding = workspace->addPlanProfile(plan, label.toStdString(), folder.toStdString());
    // A std::exception leaves `added` empty, and the form's fields are then kept.
    added = co_await std::move(adding);
  } catch (const std::exception &) {
    added.reset();
  }
  // Nothing is cleared if the state is gone or no profile came back.
  if (!self || !added) co_return;
  // Only the texts that were sent are cleared: anything typed while the add ran stays.
  if (profileLabel_ == label) setProfileLabel(QString());
  if (profileDir_ == folder) setProfileDir(QString());
}

void TierOneState::removeProfile(const QString &profileID) {
  if (!workspace_) return;
  // The removal is not awaited, and any refresh of the rows depends on the workspace's signals.
  runRemove(profileID.toStdString());
}

QCoro::Task<void> TierOneState::runRemove(std::string id) {
  QPointer<MacRouterWorkspaceModel> workspace = workspace_;
  auto removing = workspace->removePlanProfile(std::move(id));
  co_await std::move(removing);
}

void TierOneState::checkAgain(const QString &from) {
  if (!workspace_) return;
  // `from` names the control that asked, and it keys the busy mark.
  runCheck(from);
}

QStringList TierOneState::busyChecks() const { return checkMarks_.shown(); }

QVariantMap TierOneState::busyMarks() const {
  QVariantMap marks;
  // Each busy control becomes a key with the value true, so QML can test a control by its name.
  for (const QString &from : busyChecks()) marks.insert(from, true);
  return marks;
}

QCoro::Task<void> TierOneState::runCheck(QString from) {
  QPointer<TierOneState> self(this);
  QPointer<MacRouterWorkspaceModel> workspace = workspace_;
  // The mark begins before the plans are refreshed and ends after, but only if the state still
  // exists.
  checkMarks_.begin(from);
  auto checking = workspace->refreshPlans();
  co_await std::move(checking);
  if (self) checkMarks_.end(from);
}

// MARK: OpenRouter

void TierOneState::connectOpenRouter() {
  // Guards against a second connection while one is running.
  if (!workspace_ || openRouterBusy_) return;
  setOpenRouterBusy(true);
  setOpenRouterError(std::nullopt);
  runOpenRouter();
}

QCoro::Task<void> TierOneState::runOpenRouter() {
  QPointer<TierOneState> self(this);
  QPointer<MacRouterWorkspaceModel> workspace = workspace_;
  bool failed = false;
  try {
    // An empty string is passed. Any exception counts as failure.
    auto connecting = workspace->connectOpenRouter(std::string());
    co_await std::move(connecting);
  } catch (...) {
    failed = true;
  }
  if (!self) co_return;
  // The error is set before busy clears, so the button's spinner never goes away without its
  // message.
  if (failed) setOpenRouterError(QString::fromLatin1(openRouterFailure));
  setOpenRouterBusy(false);
}

} // namespace corvane
