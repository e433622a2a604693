/*
 * Builds the set-up card's state from two fixed tables, free providers and paid plans. Their rows
 * are rebuilt into two list models whenever the workspace's accounts, added sources, local engines
 * or plan statuses change, and whenever a busy mark starts or ends. The step index is stored as
 * written and clamped when read, against a step list that depends on whether any key account
 * exists. Actions that leave the card copy the weak pointers before emitting finished. The longer
 * actions run as coroutines in SetupTasks; a guard object counts each one in running_ and holds
 * its busy mark until its frame ends.
 */
#include "Corvane/App/Setup/SetupState.h"

#include "Plans/MacPlanRunner.h"
#include "Platform/QtText.h"
#include "Shell/MacNavigation.h"
#include "Workspace/DiscoverCatalog.h"
#include "Workspace/MacRouterWorkspaceModel.h"

#include <QCoro/QCoroTask>

#include <algorithm>

namespace corvane {

namespace {

// A linear search by id. It returns a pointer into the function-local static table, which outlives
// every caller, or null for an unknown id.
const SetupChoice *choiceByID(const QString &id) {
  const std::string wanted = id.toStdString();
  for (const auto &choice : SetupState::choiceTable()) {
    if (choice.id == wanted) return &choice;
  }
  return nullptr;
}

// Names that are not a plan's raw value give an empty optional, so signIn and install do nothing
// for them.
std::optional<MacPlan> planByName(const QString &name) { return fromRawValue<MacPlan>(name.toStdString()); }

QString planStateName(MacPlanState state) {
  switch (state) {
  case MacPlanState::connected: return QStringLiteral("connected");
  case MacPlanState::needsSignIn: return QStringLiteral("needsSignIn");
  // notInstalled leaves the switch, so it and any value outside the three named ones all read
  // "notInstalled".
  case MacPlanState::notInstalled: break;
  }
  return QStringLiteral("notInstalled");
}

} // namespace

const std::vector<SetupChoice> &SetupState::choiceTable() {
  // Built once on the first call. The on-device row has neither a provider nor a query, so
  // choices() offers it "turnOn" (or nothing once added). Every other row has both, so it offers
  // "add", or "remove" once added.
  static const std::vector<SetupChoice> table = {
      {"apple", "Apple On-Device", "Built into your device. Private, instant, free.", "On", CVCandyTone::strawberry,
       std::nullopt, std::nullopt},
      {"nvidia", "NVIDIA NIM", "400 free messages a day", "NV", CVCandyTone::lime, ProviderID::nvidia, "NVIDIA"},
      {"groq", "Groq", "1,000 free messages a day \u00b7 very fast", "GQ", CVCandyTone::tangerine, ProviderID::groq,
       "Groq"},
      {"cerebras", "Cerebras", "300 free messages a day", "Ce", CVCandyTone::strawberry, ProviderID::cerebras,
       "Cerebras"},
      {"gemini", "Google Gemini", "250 free messages a day", "GM", CVCandyTone::blueberry, ProviderID::gemini, "Gemini"},
      {"openrouter", "OpenRouter", "50 free messages a day", "OR", CVCandyTone::grape, ProviderID::openrouter,
       "OpenRouter"},
      {"custom", "Custom Endpoint", "Any OpenAI-compatible endpoint", "Cu", CVCandyTone::bondi, ProviderID::custom,
       "Custom"},
  };
  return table;
}

const std::vector<SetupPlanRow> &SetupState::planTable() {
  static const std::vector<SetupPlanRow> table = {
      {MacPlan::chatGPT, "GP", CVCandyTone::bondi},
      {MacPlan::claude, "Cl", CVCandyTone::tangerine},
      {MacPlan::gemini, "Ge", CVCandyTone::blueberry},
      {MacPlan::copilot, "Co", CVCandyTone::grape},
  };
  return table;
}

SetupRowListModel::SetupRowListModel(QList<QByteArray> roles, QObject *parent)
    : StableListModel(parent), roles_(std::move(roles)) {}

int SetupRowListModel::rowCount(const QModelIndex &parent) const {
  return parent.isValid() ? 0 : int(rows_.size());
}

QVariant SetupRowListModel::data(const QModelIndex &index, int role) const {
  if (!isRow(index, rows_.size())) return {};
  // Role numbers start at Qt::UserRole + 1 in the order of roles_, so this gives the index of the
  // role name. For example, with the choice roles, Qt::UserRole + 3 gives 2, "detail". Numbers
  // outside the list give an invalid QVariant.
  const int at = role - Qt::UserRole - 1;
  if (at < 0 || at >= roles_.size()) return {};
  return rows_[std::size_t(index.row())].value(QString::fromLatin1(roles_[at]));
}

QHash<int, QByteArray> SetupRowListModel::roleNames() const {
  QHash<int, QByteArray> names;
  // Uses the same numbering that data() reverses.
  for (int i = 0; i < roles_.size(); ++i) names.insert(Qt::UserRole + 1 + i, roles_[i]);
  return names;
}

void SetupRowListModel::update(const QVariantList &rows) {
  std::vector<QVariantMap> next;
  next.reserve(std::size_t(rows.size()));
  // A list entry that is not a map becomes an empty map, which has no value for any role.
  for (const QVariant &row : rows) next.push_back(row.toMap());
  reconcileByPosition(rows_, std::move(next));
}

SetupState::SetupState(QObject *parent)
    : QObject(parent),
      choiceRows_({"key", "name", "detail", "monogram", "tone", "added", "action", "busy"}),
      planRows_({"key", "monogram", "tone", "title", "message", "planState"}) {
  // The busy column of the choice rows reads the marks, so every mark change rebuilds them.
  // busyChanged also makes checkBusy be read again.
  connect(&marks_, &BusyMarks::changed, this, [this] {
    updateChoices();
    Q_EMIT busyChanged();
  });
  // Fills both lists before any workspace is set. Then no choice counts as added, the on-device
  // row keeps "turnOn", and every plan reads notInstalled.
  updateChoices();
  updatePlans();
}

SetupState::~SetupState() = default;

void SetupState::setWorkspace(MacRouterWorkspaceModel *workspace) {
  if (workspace == workspace_) return;
  if (workspace_) disconnect(workspace_, nullptr, this, nullptr);
  workspace_ = workspace;
  if (workspace_) {
    // The step list depends on hasKeys, so adding the first account or removing the last one
    // changes stepCount, position and the step shown.
    connect(workspace_, &MacRouterWorkspaceModel::accountsChanged, this, [this] {
      Q_EMIT stepChanged();
      updateChoices();
    });
    connect(workspace_, &MacRouterWorkspaceModel::addedSourceIDsChanged, this, &SetupState::updateChoices);
    connect(workspace_, &MacRouterWorkspaceModel::localEnginesChanged, this, &SetupState::updateChoices);
    connect(workspace_, &MacRouterWorkspaceModel::planStatusesChanged, this, &SetupState::updatePlans);
    connect(workspace_, &MacRouterWorkspaceModel::freeLimitChanged, this, &SetupState::freeLimitTextChanged);
  }
  Q_EMIT workspaceChanged();
  // A different workspace may differ in accounts, so the steps and both lists are refreshed.
  Q_EMIT stepChanged();
  updateChoices();
  updatePlans();
  Q_EMIT freeLimitTextChanged();
}

void SetupState::setNav(MacNavigation *nav) {
  if (nav == nav_) return;
  nav_ = nav;
  Q_EMIT navChanged();
}

void SetupState::setLocale(const QLocale &locale) {
  locale_ = locale;
  Q_EMIT freeLimitTextChanged();
}

bool SetupState::hasKeys() const { return workspace_ && !workspace_->accounts().empty(); }

// index_ can hold any int. For example, an index_ of 4 reads position 4 with five steps, but
// position 3 when the last key is removed and four steps remain. A negative index_ reads 0.
int SetupState::position() const { return std::clamp(index_, 0, stepCount() - 1); }

QString SetupState::stepName() const { return qtText(MacSetupSteps::name(step())); }

QString SetupState::primaryTitle() const {
  if (step() == MacSetupStep::welcome) return QStringLiteral("Get Started");
  if (isLast()) return QStringLiteral("Start Chatting");
  return QStringLiteral("Continue");
}

QString SetupState::dotsLabel() const {
  return QStringLiteral("Step %1 of %2").arg(position() + 1).arg(stepCount());
}

bool SetupState::isAdded(const SetupChoice &choice) const {
  if (!workspace_) return false;
  // A provider row counts as added when any account has that provider. Other rows count as added
  // when their id is among the added sources, or when a local engine with that id reports ready.
  if (choice.provider) {
    const auto &accounts = workspace_->accounts();
    return std::any_of(accounts.begin(), accounts.end(),
                       [&](const MacAccount &account) { return account.provider == *choice.provider; });
  }
  if (workspace_->addedSourceIDs().count(std::string(choice.id))) return true;
  const auto &engines = workspace_->localEngines();
  const auto engine = std::find_if(engines.begin(), engines.end(),
                                   [&](const MacLocalEngine &candidate) { return candidate.id == choice.id; });
  return engine != engines.end() && engine->ready;
}

QString SetupState::detail(const SetupChoice &choice) {
  // Only rows without a provider look in the catalog. A matching source's platform note replaces
  // the table's text.
  if (!choice.provider) {
    const auto &all = DiscoverCatalog::all();
    const auto source = std::find_if(all.begin(), all.end(), [&](const DiscoverSource &s) { return s.id == choice.id; });
    if (source != all.end() && source->platformNote) return QString::fromStdString(*source->platformNote);
  }
  return qtText(choice.detail);
}

QVariantList SetupState::choices() const {
  QVariantList rows;
  for (const auto &choice : choiceTable()) {
    const bool added = isAdded(choice);
    QString detail = SetupState::detail(choice);
    QString action = QStringLiteral("add");
    // Added provider rows offer "remove", and an added row without a provider offers nothing. Rows
    // not yet added offer "add", or "turnOn" when they have no query.
    if (added) action = choice.provider ? QStringLiteral("remove") : QString();
    else if (!choice.query) action = QStringLiteral("turnOn");
    // A system without an on-device model says so in the row, which then offers nothing to press.
    if (!added && choice.id == MacRouterWorkspaceModel::onDeviceSourceID && workspace_ &&
        !workspace_->hasOnDeviceModel()) {
      // This row then shows the unavailable text even though it is not added.
      detail = qtText(MacRouterWorkspaceModel::onDeviceUnavailableText);
      action = QString();
    }
    rows.append(QVariantMap{{QStringLiteral("id"), qtText(choice.id)},
                            {QStringLiteral("key"), qtText(choice.id)},
                            {QStringLiteral("name"), qtText(choice.name)},
                            {QStringLiteral("detail"), added ? QStringLiteral("Added \u00b7 ") + detail : detail},
                            {QStringLiteral("monogram"), qtText(choice.monogram)},
                            {QStringLiteral("tone"), qtText(rawValue(choice.tone))},
                            {QStringLiteral("added"), added},
                            {QStringLiteral("action"), action},
                            {QStringLiteral("busy"), marks_.isShown(QStringLiteral("remove.") + qtText(choice.id)) ||
                                                         marks_.isShown(QStringLiteral("turnOn.") + qtText(choice.id))}});
  }
  return rows;
}

QVariantList SetupState::plans() const {
  QVariantList rows;
  for (const auto &row : planTable()) {
    const MacPlanStatus status =
        workspace_ ? workspace_->planStatus(row.plan) : MacPlanStatus{row.plan, MacPlanState::notInstalled};
    rows.append(QVariantMap{{QStringLiteral("plan"), qtText(rawValue(row.plan))},
                            {QStringLiteral("key"), qtText(rawValue(row.plan))},
                            {QStringLiteral("monogram"), qtText(row.monogram)},
                            {QStringLiteral("tone"), qtText(rawValue(row.tone))},
                            {QStringLiteral("title"), qtText(MacPlans::title(row.plan))},
                            {QStringLiteral("message"), QString::fromStdString(status.message())},
                            {QStringLiteral("planState"), planStateName(status.state)}});
  }
  return rows;
}

void SetupState::updateChoices() { choiceRows_.update(choices()); }

void SetupState::updatePlans() { planRows_.update(plans()); }

// The number is formatted with the locale's grouping; for example, 1000 in a US English locale
// reads "1,000". Without a workspace, this reads "0".
QString SetupState::freeLimitText() const { return locale_.toString(workspace_ ? workspace_->freeLimit() : 0); }

void SetupState::setIndex(int index) {
  // There is no range check here. Writing the current value emits nothing.
  if (index == index_) return;
  index_ = index;
  Q_EMIT stepChanged();
}

// Steps back from the clamped position. For example, an index_ of 9 with four steps reads position
// 3 and becomes 2.
void SetupState::back() { setIndex(std::max(0, position() - 1)); }

void SetupState::next() {
  // On the last step the index is left as it is, and only finished is emitted.
  if (isLast()) {
    Q_EMIT finished();
    return;
  }
  setIndex(position() + 1);
}

void SetupState::add(const QString &id) {
  const SetupChoice *choice = choiceByID(id);
  // Unknown ids, and rows without a query such as the on-device row, do nothing.
  if (!choice || !choice->query) return;
  // Finishing destroys the card and this state: only these copies are used after it.
  const QPointer<MacRouterWorkspaceModel> workspace = workspace_;
  const QPointer<MacNavigation> nav = nav_;
  // The query is set before finishing, so Discover opens with it already in place.
  if (workspace) workspace->setDiscoverQuery(qtText(*choice->query));
  Q_EMIT leadingAway();
  Q_EMIT finished();
  if (nav) nav->openDiscover();
}

void SetupState::exploreMore() {
  const QPointer<MacRouterWorkspaceModel> workspace = workspace_;
  const QPointer<MacNavigation> nav = nav_;
  Q_EMIT leadingAway();
  Q_EMIT finished();
  // Both pointers were copied before finished, because handlers of that signal may destroy this
  // state.
  if (workspace) workspace->setDiscoverQuery(QString());
  if (nav) nav->openDiscover();
}

/// The actions' tasks: coroutines that hold the workspace and the state weakly. The workspace's
/// operation runs to its end whether or not the card is still open; the state is only touched to
/// take its busy mark down, and only while it exists.
struct SetupTasks {
  using State = QPointer<SetupState>;
  using Workspace = QPointer<MacRouterWorkspaceModel>;

  /// Ends a task's count and its busy mark when its frame goes, whichever way it returned.
  struct Running {
    State self;
    QString mark;
    // Runs when the coroutine is called, inside the action that started it, so self still points
    // at the state. An empty name counts the task but shows no busy mark.
    Running(State state, QString name) : self(std::move(state)), mark(std::move(name)) {
      ++self->running_;
      if (!mark.isEmpty()) self->marks_.begin(mark);
    }
    Running(const Running &) = delete;
    Running &operator=(const Running &) = delete;
    ~Running() {
      // The state may have been destroyed while the task waited. In that case neither the count
      // nor the marks are touched.
      if (!self) return;
      --self->running_;
      if (!mark.isEmpty()) self->marks_.end(mark);
    }
  };

  static QCoro::Task<void> revoke(State self, Workspace workspace, ProviderID provider, QString mark) {
    // running lives in the coroutine frame, so the count and the mark end on a normal return and
    // on a caught exception alike.
    const Running running(self, std::move(mark));
    try {
      if (workspace) {
        // On success the workspace's accountsChanged signal rebuilds the rows. No other path
        // updates them.
        auto revoking = workspace->revokeKey(provider);
        co_await std::move(revoking);
      }
    } catch (...) {
      // A failed removal leaves the rows as they were.
    }
  }

  static QCoro::Task<void> useSource(State self, Workspace workspace, DiscoverSource source, QString mark) {
    const Running running(self, std::move(mark));
    try {
      if (workspace) {
        // source is a copy held by the frame, so it stays valid across the await.
        auto starting = workspace->useLocalSource(std::move(source));
        co_await std::move(starting);
      }
    } catch (...) {
      // An engine that is not running shows in the workspace's notice.
    }
  }

  static QCoro::Task<void> detectPlans(State self, Workspace workspace, QString mark) {
    // The mark is empty when refreshAll starts this task, so opening the card never shows "Check
    // again" as busy.
    const Running running(self, std::move(mark));
    try {
      if (workspace) {
        auto detecting = workspace->refreshPlans();
        co_await std::move(detecting);
      }
    } catch (...) {
    }
  }

  /// The appearance task: its second step is dropped once the card is gone.
  static QCoro::Task<void> refreshAll(State self, Workspace workspace) {
    // This guard and the inner detectPlans task each count once, so tasksRunning reads 2 while
    // plans are being detected.
    const Running running(self, QString());
    auto detecting = detectPlans(self, workspace, QString());
    co_await std::move(detecting);
    // If the card or the workspace is gone after the first step, local engines are not probed.
    if (!self || !workspace) co_return;
    try {
      auto probing = workspace->refreshLocalEngines();
      co_await std::move(probing);
    } catch (...) {
    }
  }
};

void SetupState::remove(const QString &id) {
  const SetupChoice *choice = choiceByID(id);
  // Only rows with a provider can be removed. The mark name matches what choices() reads for the
  // row's busy flag.
  if (!choice || !choice->provider) return;
  SetupTasks::revoke(this, workspace_, *choice->provider, QStringLiteral("remove.") + id);
}

void SetupState::turnOn(const QString &id) {
  const std::string wanted = id.toStdString();
  const auto &all = DiscoverCatalog::all();
  const auto source = std::find_if(all.begin(), all.end(), [&](const DiscoverSource &s) { return s.id == wanted; });
  // An id that the catalog lacks starts no task and sets no mark.
  if (source == all.end()) return;
  SetupTasks::useSource(this, workspace_, *source, QStringLiteral("turnOn.") + id);
}

void SetupState::signIn(const QString &plan) {
  const auto parsed = planByName(plan);
  // Both signIn and install need the workspace's terminal connection; install also needs the URL
  // opener.
  if (!parsed || !workspace_ || !workspace_->connections.terminal) return;
  MacPlanActions::openTerminal(std::string(MacPlans::signInCommand(*parsed)), *workspace_->connections.terminal);
}

void SetupState::install(const QString &plan) {
  const auto parsed = planByName(plan);
  if (!parsed || !workspace_ || !workspace_->connections.terminal || !workspace_->connections.urlOpener) return;
  MacPlanActions::openInstall(*parsed, *workspace_->connections.terminal, *workspace_->connections.urlOpener);
}

// This mark is the one that checkBusy reads.
void SetupState::checkAgain() { SetupTasks::detectPlans(this, workspace_, QStringLiteral("checkAgain")); }

// Starts the task without a busy mark; only the task count shows it.
void SetupState::appear() { SetupTasks::refreshAll(this, workspace_); }

} // namespace corvane
