/*
 * Two filter proxies and the screen's state object. ProviderAccountsModel narrows the workspace's
 * account list to one provider, and KeyRowGroupModel splits the computed key rows by their China
 * flag. ConnectionsScreenState listens to the workspace and rebuilds both the key rows and the
 * free-pool figures when accounts, key refusals, pool segments or pool totals change. The add-key
 * modal and the inline add bar each save through a coroutine that runs without being awaited. Each
 * form carries an opening counter, and a save that finishes after its form was reopened reports
 * only on the result line.
 */
#include "ConnectionsScreenState.h"

#include "Bots/MacVendorMask.h"
#include "Models/JSONCoding.h"
#include "Platform/QtText.h"
#include "Platform/TextTrim.h"

#include <algorithm>
#include <exception>

namespace corvane {

namespace {

// Leading and trailing spaces and newlines are trimmed before testing, so a key of "  \n" counts
// as blank and keeps both save buttons disabled.
bool blank(const QString &value) { return TextTrim::whitespaceAndNewlines(value.toStdString()).empty(); }

// Returns nullopt for a raw value that names no provider, and every caller then ignores the input.
std::optional<ProviderID> providerNamed(const QString &raw) {
  return fromRawValue<ProviderID>(raw.toStdString());
}

} // namespace

// MARK: - One provider's accounts

ProviderAccountsModel::ProviderAccountsModel(MacAccountListModel *accounts, QString provider, QObject *parent)
    : QSortFilterProxyModel(parent), provider_(std::move(provider)) {
  setSourceModel(accounts);
  // Seeded from the filtered count once the source is set, so the first structural signal emits
  // countChanged only if the count has really moved.
  lastCount_ = rowCount();
  const auto recount = [this] {
    if (const int now = rowCount(); now != lastCount_) {
      lastCount_ = now;
      Q_EMIT countChanged();
    }
  };
  // Every structural signal runs the same comparison, so a layoutChanged that leaves three rows at
  // three emits nothing.
  connect(this, &QAbstractItemModel::rowsInserted, this, recount);
  connect(this, &QAbstractItemModel::rowsRemoved, this, recount);
  connect(this, &QAbstractItemModel::modelReset, this, recount);
  connect(this, &QAbstractItemModel::layoutChanged, this, recount);
}

bool ProviderAccountsModel::filterAcceptsRow(int sourceRow, const QModelIndex &sourceParent) const {
  const QModelIndex row = sourceModel()->index(sourceRow, 0, sourceParent);
  // An account belongs here when its provider role equals the raw value exactly. With no sort
  // column set, accounts keep the source model's order.
  return sourceModel()->data(row, MacAccountListModel::ProviderRole).toString() == provider_;
}

// MARK: - Key row groups

KeyRowGroupModel::KeyRowGroupModel(ConnectionsKeyRowModel *rows, bool china, QObject *parent)
    : QSortFilterProxyModel(parent), china_(china) {
  setSourceModel(rows);
}

bool KeyRowGroupModel::filterAcceptsRow(int sourceRow, const QModelIndex &sourceParent) const {
  const QModelIndex row = sourceModel()->index(sourceRow, 0, sourceParent);
  // Every row's flag is either false or true, so the main and China group models between them show
  // each row once.
  return sourceModel()->data(row, ConnectionsKeyRowModel::ChinaRole).toBool() == china_;
}

// MARK: - Screen state

ConnectionsScreenState::ConnectionsScreenState(QObject *parent) : QObject(parent) {
  connect(&refresh_, &AppearRefresh::countsChanged, this, &ConnectionsScreenState::refreshChanged);
  connect(&addMarks_, &BusyMarks::changed, this, &ConnectionsScreenState::addBusyChanged);
}

ConnectionsScreenState::~ConnectionsScreenState() = default;

void ConnectionsScreenState::setWorkspace(MacRouterWorkspaceModel *workspace) {
  // Setting the same workspace again neither rewires nor rebuilds.
  if (workspace == workspace_) return;
  // Old connections are dropped first, so the previous workspace can no longer trigger rebuilds
  // here.
  for (const auto &connection : workspaceConnections_) disconnect(connection);
  workspaceConnections_.clear();
  // The cached account models wrap the previous workspace's account list, so they are discarded.
  // deleteLater postpones their destruction until control returns to the event loop.
  for (auto &[provider, model] : accountModels_) model->deleteLater();
  accountModels_.clear();
  workspace_ = workspace;
  refresh_.setWorkspace(workspace);
  if (workspace) {
    // Rows follow the stored accounts and the pool figures; chips follow the account list itself.
    workspaceConnections_.push_back(
        connect(workspace, &MacRouterWorkspaceModel::accountsChanged, this, &ConnectionsScreenState::rebuildRows));
    workspaceConnections_.push_back(
        connect(workspace, &MacRouterWorkspaceModel::keyRefusalsChanged, this, &ConnectionsScreenState::rebuildRows));
    // Pool segments feed both the rows' allowances and the pool figures, so insertions, removals
    // and data changes each rebuild both.
    auto *segments = workspace->poolSegmentList();
    for (const auto signal : {&QAbstractItemModel::rowsInserted, &QAbstractItemModel::rowsRemoved}) {
      workspaceConnections_.push_back(connect(segments, signal, this, [this] {
        rebuildRows();
        rebuildFreePool();
      }));
    }
    workspaceConnections_.push_back(connect(segments, &QAbstractItemModel::dataChanged, this, [this] {
      rebuildRows();
      rebuildFreePool();
    }));
    workspaceConnections_.push_back(connect(workspace, &MacRouterWorkspaceModel::freeRemainingChanged, this,
                                            &ConnectionsScreenState::rebuildFreePool));
    workspaceConnections_.push_back(connect(workspace, &MacRouterWorkspaceModel::sharedPoolChanged, this,
                                            &ConnectionsScreenState::rebuildFreePool));
  }
  // Also runs for a null workspace. The rows are then emptied, while rebuildFreePool returns early
  // and the last figures stay in place.
  rebuildRows();
  rebuildFreePool();
  Q_EMIT workspaceChanged();
}

void ConnectionsScreenState::setNav(MacNavigation *nav) {
  if (nav == nav_) return;
  nav_ = nav;
  Q_EMIT navChanged();
}

// Nothing compares the old locale with the new one, so every call reformats the grouped numbers in
// the rows and in the pool.
void ConnectionsScreenState::setLocale(const QLocale &locale) {
  locale_ = locale;
  rebuildRows();
  rebuildFreePool();
}

void ConnectionsScreenState::rebuildRows() {
  // The keyed model reconciles by source id, so only rows whose contents changed are redrawn.
  keyRows_.setRows(workspace_ ? ConnectionsKeys::rows(*workspace_, locale_) : std::vector<ConnectionsKeyRow>{});
}

void ConnectionsScreenState::rebuildFreePool() {
  if (!workspace_) return;
  FreePoolFigures figures = ConnectionsKeys::freePool(*workspace_, locale_);
  // Identical figures emit no freePoolChanged, which matters because several workspace signals end
  // up here.
  if (figures == freePool_) return;
  freePool_ = std::move(figures);
  Q_EMIT freePoolChanged();
}

QVariantList ConnectionsScreenState::providerChoices() {
  QVariantList list;
  // Built anew on every call, in byokProviders order, which is the order addProviderIndex counts
  // in.
  for (const auto &provider : MacRouterWorkspaceModel::byokProviders()) {
    list.append(QVariantMap{{QStringLiteral("id"), qtText(rawValue(provider.id))},
                            {QStringLiteral("title"), QString::fromStdString(provider.title)}});
  }
  return list;
}

// MARK: Fields

void ConnectionsScreenState::setShowAddKeySheet(bool shown) {
  if (shown == showAddKeySheet_) return;
  showAddKeySheet_ = shown;
  Q_EMIT showAddKeySheetChanged();
}

QString ConnectionsScreenState::addProvider() const { return qtText(rawValue(addProvider_)); }

void ConnectionsScreenState::setAddProvider(const QString &provider) {
  const auto id = providerNamed(provider);
  // An unknown raw value leaves the current provider untouched.
  if (!id || *id == addProvider_) return;
  addProvider_ = *id;
  Q_EMIT addProviderChanged();
}

int ConnectionsScreenState::addProviderIndex() const {
  const auto &providers = MacRouterWorkspaceModel::byokProviders();
  const auto found = std::find_if(providers.begin(), providers.end(),
                                  [this](const MacBYOKProvider &provider) { return provider.id == addProvider_; });
  // Yields -1 when addProvider_ is not in byokProviders, so the picker then has no matching entry.
  return found == providers.end() ? -1 : int(found - providers.begin());
}

void ConnectionsScreenState::setNewLabel(const QString &label) {
  if (label == newLabel_) return;
  newLabel_ = label;
  Q_EMIT newLabelChanged();
}

void ConnectionsScreenState::setKeyText(const QString &key) {
  if (key == keyText_) return;
  keyText_ = key;
  Q_EMIT keyTextChanged();
}

void ConnectionsScreenState::setEndpointText(const QString &endpoint) {
  if (endpoint == endpointText_) return;
  endpointText_ = endpoint;
  Q_EMIT endpointTextChanged();
}

void ConnectionsScreenState::setMessage(std::optional<QString> message) {
  if (message == message_) return;
  message_ = std::move(message);
  Q_EMIT messageChanged();
}

void ConnectionsScreenState::setModalError(std::optional<QString> error) {
  if (error == modalError_) return;
  modalError_ = std::move(error);
  Q_EMIT modalErrorChanged();
}

QString ConnectionsScreenState::addingAccountTo() const {
  return addingAccountTo_ ? qtText(rawValue(*addingAccountTo_)) : QString();
}

void ConnectionsScreenState::setAddingAccountTo(std::optional<ProviderID> provider) {
  if (provider == addingAccountTo_) return;
  addingAccountTo_ = provider;
  Q_EMIT addingAccountToChanged();
}

void ConnectionsScreenState::setAccountLabel(const QString &label) {
  if (label == accountLabel_) return;
  accountLabel_ = label;
  Q_EMIT accountLabelChanged();
}

void ConnectionsScreenState::setAccountKey(const QString &key) {
  if (key == accountKey_) return;
  accountKey_ = key;
  Q_EMIT accountKeyChanged();
}

bool ConnectionsScreenState::canSaveModal() const { return !blank(keyText_); }

bool ConnectionsScreenState::canAddAccount() const { return !blank(accountKey_); }

// MARK: Modal

void ConnectionsScreenState::openAddModal(const QString &provider, const QString &sourceID) {
  using Kind = DiscoverSource::Action::Kind;
  // The counter goes up before any field is cleared, so a save still running from an earlier
  // opening finds a different number and stays off this modal's error line.
  ++modalOpening_;
  setModalError(std::nullopt);
  setKeyText(QString());
  setNewLabel(QString());
  setEndpointText(QString());
  const DiscoverSource *source = nullptr;
  // The loop never breaks, so the last source with a matching id wins. An empty sourceID matches
  // nothing.
  for (const auto &candidate : DiscoverCatalog::all()) {
    if (!sourceID.isEmpty() && candidate.id == sourceID.toStdString()) source = &candidate;
  }
  // The source's action overrides `provider`. A preset or custom endpoint forces custom, and a key
  // source uses its own provider. Without a source, or for any other action kind, the raw
  // `provider` argument applies.
  std::optional<ProviderID> chosen = providerNamed(provider);
  if (source && source->action.kind == Kind::addPreset) {
    chosen = ProviderID::custom;
    setEndpointText(QString::fromStdString(source->action.baseURL));
    setNewLabel(QString::fromStdString(source->name));
  } else if (source && source->action.kind == Kind::addKey && source->action.provider) {
    chosen = source->action.provider;
  } else if (source && source->action.kind == Kind::addCustomEndpoint) {
    chosen = ProviderID::custom;
  }
  // The change is emitted directly because `chosen` is already a ProviderID and needs no name
  // lookup.
  if (chosen && *chosen != addProvider_) {
    addProvider_ = *chosen;
    Q_EMIT addProviderChanged();
  }
  setShowAddKeySheet(true);
}

void ConnectionsScreenState::closeModal() {
  setShowAddKeySheet(false);
  setKeyText(QString());
}

QString ConnectionsScreenState::savedText(ProviderID provider, bool capNotSet, int monthlyCapDollars) {
  // For a paid provider with a 25 dollar cap, this yields "<title> key saved. Monthly cap is
  // $25.". When capNotSet is true, the cap sentence is replaced by the failure sentence. An unpaid
  // provider, or a cap of 0, gets only the first sentence.
  QString result = qtText(MacVendorMask::providerTitle(provider)) + QStringLiteral(" key saved.");
  if (capNotSet) return result + QStringLiteral(" The monthly cap could not be set.");
  if (MacRouterWorkspaceModel::paidProviders().count(provider) && monthlyCapDollars > 0) {
    result += QStringLiteral(" Monthly cap is $") + QString::number(monthlyCapDollars) + QLatin1Char('.');
  }
  return result;
}

void ConnectionsScreenState::saveFromModal() {
  if (!canSaveModal()) return;
  // The key is copied before the field is cleared. Label and endpoint are captured now too, so
  // edits made during the save do not affect it.
  const std::string key = keyText_.toStdString();
  setKeyText(QString());
  // The returned task is not awaited, so the modal stays responsive while the save runs.
  runModalSave(modalOpening_, addProvider_, key, newLabel_.toStdString(), endpointText_.toStdString());
}

QCoro::Task<void> ConnectionsScreenState::runModalSave(int opening, ProviderID provider, std::string key,
                                                       std::string label, std::string endpoint) {
  // Both guards are tested after the suspension, because the state or the workspace may be
  // destroyed while the save is awaited.
  QPointer<ConnectionsScreenState> self(this);
  QPointer<MacRouterWorkspaceModel> workspace = workspace_;
  std::optional<QString> error;
  bool capNotSet = false;
  if (!workspace) {
    error = QString::fromLatin1(couldNotSave);
  } else {
    try {
      auto saving = workspace->saveKey(provider, std::move(key), std::move(label), std::move(endpoint));
      // Only capNotSet is taken from the save's result. Any exception skips this and is mapped
      // below.
      capNotSet = (co_await std::move(saving)).capNotSet;
    } catch (const MacRouterWorkspaceModel::KeyError &refused) {
      // Only an invalidEndpoint refusal gets the endpoint message. Every other KeyError, like any
      // other exception, gets the generic one.
      error = QString::fromLatin1(refused.kind() == MacRouterWorkspaceModel::KeyError::Kind::invalidEndpoint
                                      ? endpointRefused
                                      : couldNotSave);
    } catch (...) {
      error = QString::fromLatin1(couldNotSave);
    }
  }
  // Members are untouched once the state is gone.
  if (!self) co_return;
  const bool sameOpening = opening == modalOpening_;
  if (error) {
    // A modal opened anew since belongs to another attempt: the outcome goes to the result line.
    if (sameOpening) {
      setModalError(error);
    } else {
      setMessage(error);
    }
    co_return;
  }
  // Success always reaches the result line, even for an outdated opening. The cap is read after
  // the save, or taken as 0 when the workspace is gone.
  setMessage(savedText(provider, capNotSet, workspace ? workspace->monthlyCapDollars() : 0));
  if (!sameOpening) co_return;
  // Only the opening that started the save clears its label and error and closes the modal. A
  // newer opening keeps its own fields.
  setNewLabel(QString());
  setModalError(std::nullopt);
  setShowAddKeySheet(false);
}

// MARK: Inline add bar

void ConnectionsScreenState::toggleAddAccount(const QString &provider) {
  const auto id = providerNamed(provider);
  if (!id) return;
  // Each open, close or move of the bar gets a fresh number, so a save from before no longer
  // closes it.
  ++barOpening_;
  // Choosing the provider whose bar is open closes it. Any other provider moves the bar there.
  setAddingAccountTo(addingAccountTo_ == id ? std::nullopt : id);
  setAccountLabel(QString());
  setAccountKey(QString());
}

void ConnectionsScreenState::cancelAddAccount() {
  // Label is left as typed, while the key is emptied and the bar closed.
  ++barOpening_;
  setAddingAccountTo(std::nullopt);
  setAccountKey(QString());
}

void ConnectionsScreenState::addAccount() {
  // Needs an open bar and a key that is not blank.
  if (!addingAccountTo_ || !canAddAccount()) return;
  const std::string key = accountKey_.toStdString();
  setAccountKey(QString());
  // The mark begins here and ends in finishInlineAdd after the save, whether it succeeded or
  // failed.
  addMarks_.begin(addMark);
  runInlineAdd(barOpening_, *addingAccountTo_, key, accountLabel_.toStdString());
}

void ConnectionsScreenState::finishInlineAdd() {
  addMarks_.end(addMark);
}

QCoro::Task<void> ConnectionsScreenState::runInlineAdd(int opening, ProviderID provider, std::string key,
                                                       std::string label) {
  QPointer<ConnectionsScreenState> self(this);
  QPointer<MacRouterWorkspaceModel> workspace = workspace_;
  std::optional<std::string> savedID;
  if (workspace) {
    try {
      auto saving = workspace->saveKey(provider, std::move(key), std::move(label), std::nullopt);
      // Any exception leaves savedID empty, which is reported below as the generic failure.
      savedID = (co_await std::move(saving)).account.id;
    } catch (...) {
    }
  }
  if (!self) co_return;
  finishInlineAdd();
  if (!savedID) {
    setMessage(QString::fromLatin1(couldNotSave));
    co_return;
  }
  setMessage(qtText(MacVendorMask::providerTitle(provider)) + QStringLiteral(" account added."));
  // Sent before the bar is closed, so listeners still see it open for this provider.
  Q_EMIT accountAdded(qtText(rawValue(provider)), qtText(*savedID));
  // A bar closed, reopened or moved since belongs to another attempt.
  if (opening == barOpening_ && addingAccountTo_ == provider) setAddingAccountTo(std::nullopt);
}

// MARK: Chips, discover and the appear task

void ConnectionsScreenState::setAccountEnabled(const QString &accountID, bool enabled) {
  // Forwarded to the workspace with no result, and ignored without a workspace.
  if (workspace_) workspace_->setAccountEnabled(accountID.toStdString(), enabled);
}

void ConnectionsScreenState::removeAccount(const QString &accountID) {
  if (workspace_) workspace_->removeAccount(accountID.toStdString());
}

void ConnectionsScreenState::discoverMore() {
  // The query is cleared before navigating, so Discover opens unfiltered.
  if (workspace_) workspace_->setDiscoverQuery(QString());
  if (nav_) nav_->openDiscover();
}

ProviderAccountsModel *ConnectionsScreenState::accounts(const QString &provider) {
  if (!workspace_) return nullptr;
  // One model is created lazily per raw provider value and cached. Because it is parented to this
  // state and the map is cleared on a workspace change, each model wraps the current account list.
  auto &model = accountModels_[provider];
  if (!model) model = new ProviderAccountsModel(workspace_->accountList(), provider, this);
  return model;
}

// Start, cancel and the step override are all forwarded to the AppearRefresh member, whose counts
// reach QML through refreshChanged.
void ConnectionsScreenState::refresh() { refresh_.start(); }

void ConnectionsScreenState::cancelRefresh() { refresh_.cancel(); }

void ConnectionsScreenState::setRefreshSteps(RefreshStep plans, RefreshStep localEngines) {
  refresh_.setSteps(std::move(plans), std::move(localEngines));
}

} // namespace corvane
