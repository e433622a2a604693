/*
 * Drives the Discover screen. It picks catalog sources by the current filter and the workspace's
 * query, turns each into a card with tags and an action title, and feeds the cards to
 * `DiscoverCardListModel`, which edits its rows in place rather than resetting them. Opening a
 * card sets `adding_` and clears the form fields; the add card's getters derive their text from
 * that source and the workspace's plan status. Actions run as `DiscoverTasks` coroutines holding
 * weak pointers and the session number current when they started. `setAdding` bumps that session,
 * so a finished task never touches a card that was closed or replaced, and `running_` counts tasks
 * in flight.
 */
#include "Corvane/App/Discover/DiscoverScreenState.h"

#include "Plans/MacPlanRunner.h"
#include "Platform/QtText.h"
#include "Shell/MacNavigation.h"
#include "Workspace/MacRouterWorkspaceModel.h"

#include <QTextBoundaryFinder>

#include <QCoro/QCoroTask>

#include <algorithm>
#include <unordered_set>

namespace corvane {

namespace {

using Kind = DiscoverSource::Action::Kind;

// Builds one tag as the map QML reads: its text, a tone name, an optional symbol name, and whether
// it uses the monospace style.
QVariantMap tag(const QString &text, const char *tone, const char *symbol = "", bool mono = false) {
  return {{QStringLiteral("text"), text},
          {QStringLiteral("tone"), QString::fromLatin1(tone)},
          {QStringLiteral("symbol"), QString::fromLatin1(symbol)},
          {QStringLiteral("mono"), mono}};
}

// This is a linear search of the whole catalog by id. An unknown id gives null, and every caller
// returns early on null.
const DiscoverSource *catalogSource(const QString &id) {
  const std::string wanted = id.toStdString();
  const auto &all = DiscoverCatalog::all();
  const auto found = std::find_if(all.begin(), all.end(), [&](const DiscoverSource &source) { return source.id == wanted; });
  return found == all.end() ? nullptr : &*found;
}

// Plan and local-engine sources are set up elsewhere. Their action reads "Get", and once added,
// `activate` sends the user to the keys section instead of opening the card.
bool managesElsewhere(const DiscoverSource &source) {
  return source.action.kind == Kind::planCLI || source.action.kind == Kind::localEngine;
}

bool isOpenRouter(const DiscoverSource &source) {
  return source.action.kind == Kind::addKey && source.action.provider == ProviderID::openrouter;
}

} // namespace

// MARK: The cards model

int DiscoverCardListModel::rowCount(const QModelIndex &parent) const {
  return parent.isValid() ? 0 : int(cards_.size());
}

QVariant DiscoverCardListModel::data(const QModelIndex &index, int role) const {
  // Invalid or out-of-range indexes give an empty value instead of reading past `cards_`.
  if (!index.isValid() || index.row() < 0 || index.row() >= int(cards_.size())) return {};
  const auto &card = cards_[std::size_t(index.row())];
  switch (role) {
  case idRole: return card.id;
  case nameRole: return card.name;
  case secondLineRole: return card.secondLine;
  case initialsRole: return card.initials;
  case toneRole: return card.tone;
  case tagsRole: return card.tags;
  case actionTitleRole: return card.actionTitle;
  case addedRole: return card.added;
  default: return {};
  }
}

QHash<int, QByteArray> DiscoverCardListModel::roleNames() const {
  return {{idRole, "sourceID"},     {nameRole, "name"},   {secondLineRole, "secondLine"},
          {initialsRole, "initials"}, {toneRole, "tone"}, {tagsRole, "tags"},
          {actionTitleRole, "actionTitle"}, {addedRole, "added"}};
}

void DiscoverCardListModel::update(std::vector<DiscoverCard> cards) {
  const int before = count();
  // Both lists follow the catalog's order, so removing the rows that left and then inserting the
  // rows that came, position by position, reaches the new list. Neighbouring rows leave and come
  // in one step each, so a view makes or drops a run of cards at once.
  std::unordered_set<QString> kept;
  // These are the ids of the new list; any held card whose id is not among them leaves.
  for (const auto &card : cards) kept.insert(card.id);
  const auto leaves = [&](int row) { return !kept.count(cards_[std::size_t(row)].id); };
  // Scanning from the end lets each run of leaving rows be erased without shifting the indexes
  // still to be checked. For example, held [a,b,c,d] and new [a,c,e] first remove d at row 3, then
  // b at row 1, leaving [a,c].
  for (int last = int(cards_.size()) - 1; last >= 0; --last) {
    if (!leaves(last)) continue;
    int first = last;
    while (first > 0 && leaves(first - 1)) --first;
    beginRemoveRows({}, first, last);
    cards_.erase(cards_.begin() + first, cards_.begin() + last + 1);
    endRemoveRows();
    // Continuing from `first` makes the loop's decrement resume just before the run that was
    // removed.
    last = first;
  }
  for (std::size_t row = 0; row < cards.size();) {
    if (row < cards_.size() && cards_[row].id == cards[row].id) {
      // A card with the same id but changed values is copied over and reported as changed, so the
      // view keeps its delegate.
      if (!(cards_[row] == cards[row])) {
        cards_[row] = cards[row];
        Q_EMIT dataChanged(index(int(row)), index(int(row)));
      }
      ++row;
      continue;
    }
    // The new rows up to the next row already held (or the end).
    std::size_t end = row + 1;
    while (end < cards.size() && !(row < cards_.size() && cards[end].id == cards_[row].id)) ++end;
    beginInsertRows({}, int(row), int(end) - 1);
    cards_.insert(cards_.begin() + std::ptrdiff_t(row), cards.begin() + std::ptrdiff_t(row),
                  cards.begin() + std::ptrdiff_t(end));
    endInsertRows();
    row = end;
  }
  // Pure edits leave the count alone, so `countChanged` fires only when rows were added or removed
  // on balance.
  if (count() != before) Q_EMIT countChanged();
}

// MARK: The rules

DiscoverCard DiscoverScreenState::card(const DiscoverSource &source, bool added,
                                       const std::optional<MacPlanStatus> &status, const QLocale &locale) {
  DiscoverCard card;
  card.id = QString::fromStdString(source.id);
  card.name = QString::fromStdString(source.name);
  // A connected plan shows its status message in place of the catalog blurb.
  card.secondLine = status && status->state == MacPlanState::connected ? QString::fromStdString(status->message())
                                                                        : QString::fromStdString(source.blurb);
  card.initials = QString::fromStdString(source.initials());
  card.tone = qtText(rawValue(source.candyTone()));
  card.tags = tags(source, locale);
  card.actionTitle = actionTitle(source);
  card.added = added;
  return card;
}

QVariantList DiscoverScreenState::tags(const DiscoverSource &source, const QLocale &locale) {
  QVariantList list;
  switch (source.tier) {
  // Each card gets exactly one tier tag first. The China and platform-note tags follow when the
  // source has them.
  case DiscoverTier::plans: list.append(tag(QStringLiteral("$0 extra API cost"), "green")); break;
  case DiscoverTier::oneClick: list.append(tag(QStringLiteral("1-click"), "accent")); break;
  case DiscoverTier::local: list.append(tag(QStringLiteral("Runs on this computer"), "neutral")); break;
  case DiscoverTier::keys:
    // A key source with a daily free allowance gets the amber gift tag, with the number formatted
    // by the screen's locale. Otherwise it gets the pay-them tag.
    if (source.dailyFree) {
      list.append(tag(QStringLiteral("Free \u00b7 ") + locale.toString(*source.dailyFree) + QStringLiteral(" a day"),
                      "amber", "gift", true));
    } else {
      list.append(tag(QStringLiteral("Your key \u00b7 you pay them"), "neutral"));
    }
    break;
  }
  if (source.china) list.append(tag(QStringLiteral("China"), "neutral"));
  if (source.platformNote) list.append(tag(QString::fromStdString(*source.platformNote), "neutral"));
  return list;
}

QString DiscoverScreenState::actionTitle(const DiscoverSource &source) {
  // This is checked before the tier, so a plan or local-engine source reads "Get" whatever tier it
  // is in.
  if (managesElsewhere(source)) return QStringLiteral("Get");
  if (source.tier == DiscoverTier::oneClick) return QStringLiteral("Connect");
  return QStringLiteral("Add");
}

QString DiscoverScreenState::explainer(const DiscoverSource &source, const QLocale &locale) {
  const QString name = QString::fromStdString(source.name);
  // The checks run in order: a daily allowance wins over a custom endpoint, which wins over China.
  // Anything else gets the pay-directly text.
  if (source.dailyFree) {
    return name + QStringLiteral(" gives every account ") + locale.toString(*source.dailyFree) +
           QStringLiteral(" free messages a day. Your key stays in this computer\u2019s keyring.");
  }
  if (source.action.kind == Kind::addCustomEndpoint) {
    return QStringLiteral("Any base URL, such as http://localhost:8000/v1 (vLLM, llama.cpp) or a remote server. "
                          "Your key goes in this computer\u2019s keyring.");
  }
  if (source.china) {
    return QStringLiteral("Your own ") + name + QStringLiteral(" key. Prompts go to ") + name +
           QStringLiteral("\u2019s servers. Your key stays in this computer\u2019s keyring.");
  }
  return QStringLiteral("Use your own ") + name + QStringLiteral(" account. You pay ") + name +
         QStringLiteral(" directly at their normal price, with $0 Corvane markup.");
}

bool DiscoverScreenState::keyTooShort(const QString &key) {
  const QString trimmed = key.trimmed();
  // An empty or blank key is not flagged as too short; presumably other checks handle the empty
  // case.
  if (trimmed.isEmpty()) return false;
  // Grapheme clusters are counted, not UTF-16 units, so an emoji counts once. The count stops at
  // 12: 11 clusters give true, and 12 or more give false.
  QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, trimmed);
  int count = 0;
  while (graphemes.toNextBoundary() != -1) {
    if (++count >= 12) return false;
  }
  return true;
}

QString DiscoverScreenState::saveFailureText(std::exception_ptr failure) {
  try {
    // The failure is rethrown so its type can be inspected. A null pointer skips straight to the
    // generic text.
    if (failure) std::rethrow_exception(failure);
  } catch (const MacRouterWorkspaceModel::KeyError &error) {
    // Only a `KeyError` of kind `invalidEndpoint` gets the endpoint text; every other failure gets
    // `saveErrorText`.
    if (error.kind() == MacRouterWorkspaceModel::KeyError::Kind::invalidEndpoint)
      return QString::fromLatin1(endpointErrorText);
  } catch (...) {
  }
  return QString::fromLatin1(saveErrorText);
}

// MARK: The state

DiscoverScreenState::DiscoverScreenState(QObject *parent) : QObject(parent) {
  connect(&marks_, &BusyMarks::changed, this, &DiscoverScreenState::busyChanged);
}

DiscoverScreenState::~DiscoverScreenState() = default;

void DiscoverScreenState::setWorkspace(MacRouterWorkspaceModel *workspace) {
  if (workspace == workspace_) return;
  // This drops every connection from the old workspace to this state, including the lambdas below.
  if (workspace_) disconnect(workspace_, nullptr, this, nullptr);
  workspace_ = workspace;
  if (workspace_) {
    connect(workspace_, &MacRouterWorkspaceModel::discoverQueryChanged, this, &DiscoverScreenState::rebuild);
    // Adding or removing a source changes both the card list and the "added" count.
    connect(workspace_, &MacRouterWorkspaceModel::addedSourcesChanged, this, [this] {
      rebuild();
      Q_EMIT countsChanged();
    });
    // A plan status change also affects the add card's lead and plan state, not just the cards.
    connect(workspace_, &MacRouterWorkspaceModel::planStatusesChanged, this, [this] {
      rebuild();
      Q_EMIT countsChanged();
      Q_EMIT addCardChanged();
    });
  }
  // With a null workspace, `selection` is empty, so the card list empties.
  rebuild();
  Q_EMIT workspaceChanged();
  Q_EMIT countsChanged();
  Q_EMIT addCardChanged();
}

void DiscoverScreenState::setNav(MacNavigation *nav) {
  if (nav == nav_) return;
  nav_ = nav;
  Q_EMIT navChanged();
}

void DiscoverScreenState::setLocale(const QLocale &locale) {
  // There is no equality check, so every call rebuilds the cards and refreshes the add card's
  // locale-formatted text.
  locale_ = locale;
  rebuild();
  Q_EMIT addCardChanged();
}

void DiscoverScreenState::setFilter(DiscoverFilter filter) {
  if (filter == filter_) return;
  filter_ = filter;
  rebuild();
  Q_EMIT filterChanged();
}

QString DiscoverScreenState::filterText() const { return qtText(rawValue(filter_)); }

void DiscoverScreenState::setFilterText(const QString &filter) {
  // Text that names no filter is ignored, and the current filter stays.
  if (const auto parsed = fromRawValue<DiscoverFilter>(filter.toStdString())) setFilter(*parsed);
}

QVariantMap DiscoverScreenState::counts() const {
  QVariantMap counts;
  // "all" counts the whole catalog regardless of the search query. Each tier's count is its
  // catalog size, while "added" comes from the workspace.
  counts.insert(QStringLiteral("all"), int(DiscoverCatalog::all().size()));
  for (const auto tier : {DiscoverTier::plans, DiscoverTier::oneClick, DiscoverTier::local, DiscoverTier::keys})
    counts.insert(qtText(rawValue(tier)), int(DiscoverCatalog::sources(tier).size()));
  counts.insert(QStringLiteral("added"), workspace_ ? workspace_->addedCount() : 0);
  return counts;
}

std::vector<DiscoverSource> DiscoverScreenState::selection() const {
  if (!workspace_) return {};
  switch (filter_) {
  case DiscoverFilter::all:
    // Only the "all" filter searches the full catalog directly; the other filters ask the
    // workspace for its filtered sources.
    return DiscoverCatalog::search(workspace_->discoverQuery().toStdString(), DiscoverCatalog::all());
  case DiscoverFilter::plans: return workspace_->filteredSources(DiscoverTier::plans, false);
  case DiscoverFilter::oneClick: return workspace_->filteredSources(DiscoverTier::oneClick, false);
  case DiscoverFilter::local: return workspace_->filteredSources(DiscoverTier::local, false);
  case DiscoverFilter::keys: return workspace_->filteredSources(DiscoverTier::keys, false);
  case DiscoverFilter::added: return workspace_->filteredSources(std::nullopt, true);
  }
  return {};
}

void DiscoverScreenState::rebuild() {
  std::vector<DiscoverCard> next;
  for (const auto &source : selection()) {
    std::optional<MacPlanStatus> status;
    // `workspace_` is non-null here because `selection` returns nothing without it. Plan status is
    // looked up only for plan sources that name a plan.
    if (source.action.kind == Kind::planCLI && source.action.plan) status = workspace_->planStatus(*source.action.plan);
    next.push_back(card(source, workspace_->isAdded(source), status, locale_));
  }
  cards_.update(std::move(next));
}

void DiscoverScreenState::setLabelText(const QString &text) {
  if (text == labelText_) return;
  labelText_ = text;
  Q_EMIT labelTextChanged();
}

void DiscoverScreenState::setKeyText(const QString &text) {
  if (text == keyText_) return;
  keyText_ = text;
  Q_EMIT keyTextChanged();
}

void DiscoverScreenState::setEndpointText(const QString &text) {
  if (text == endpointText_) return;
  endpointText_ = text;
  Q_EMIT endpointTextChanged();
}

void DiscoverScreenState::setError(const QString &error) {
  if (error == error_) return;
  error_ = error;
  Q_EMIT errorChanged();
}

void DiscoverScreenState::setOAuthBusy(bool busy) {
  if (busy == oauthBusy_) return;
  oauthBusy_ = busy;
  Q_EMIT oauthBusyChanged();
}

void DiscoverScreenState::setAdding(std::optional<DiscoverSource> source) {
  // The session is bumped on every call, even when the source is unchanged. Reopening the same
  // card therefore still disowns tasks started before.
  ++session_;
  const bool changed = source != adding_;
  adding_ = std::move(source);
  if (!changed) return;
  // The card's values first: whoever reacts to `adding` reads the new card.
  Q_EMIT addCardChanged();
  Q_EMIT addingChanged();
}

// MARK: The add card's values

std::optional<MacPlanStatus> DiscoverScreenState::addingPlanStatus() const {
  if (!adding_ || adding_->action.kind != Kind::planCLI || !adding_->action.plan) return std::nullopt;
  // Without a workspace, a plan source is reported as not installed.
  if (!workspace_) return MacPlanStatus{*adding_->action.plan, MacPlanState::notInstalled};
  return workspace_->planStatus(*adding_->action.plan);
}

QString DiscoverScreenState::bodyKind() const {
  if (!adding_) return {};
  switch (adding_->action.kind) {
  case Kind::planCLI: return QStringLiteral("plan");
  case Kind::localEngine: return QStringLiteral("local");
  case Kind::addCustomEndpoint: return QStringLiteral("custom");
  case Kind::addKey:
  case Kind::addPreset: break;
  }
  // Key and preset sources both end here; only the OpenRouter key source gets its own body.
  return isOpenRouter(*adding_) ? QStringLiteral("openRouter") : QStringLiteral("key");
}

QString DiscoverScreenState::addName() const { return adding_ ? QString::fromStdString(adding_->name) : QString(); }

QString DiscoverScreenState::addInitials() const {
  return adding_ ? QString::fromStdString(adding_->initials()) : QString();
}

QString DiscoverScreenState::addTone() const { return adding_ ? qtText(rawValue(adding_->candyTone())) : QString(); }

QString DiscoverScreenState::title() const {
  if (!adding_) return {};
  switch (adding_->action.kind) {
  case Kind::planCLI:
  case Kind::localEngine: return addName();
  case Kind::addCustomEndpoint: return QStringLiteral("Connect Custom Endpoint");
  case Kind::addKey:
  case Kind::addPreset: break;
  }
  if (isOpenRouter(*adding_)) return QStringLiteral("Connect OpenRouter");
  return QStringLiteral("Add your ") + addName() + QStringLiteral(" key");
}

QString DiscoverScreenState::lead() const {
  if (!adding_) return {};
  switch (adding_->action.kind) {
  case Kind::planCLI: return QString::fromStdString(addingPlanStatus()->message());
  case Kind::localEngine:
    return QString::fromStdString(adding_->blurb) +
           QStringLiteral(" Nothing leaves your computer and it costs nothing.");
  default: break;
  }
  if (isOpenRouter(*adding_)) {
    return QStringLiteral("OpenRouter gives you 50 free messages a day. Approving creates a scoped key for Corvane, "
                          "or you can paste an existing key below.");
  }
  return explainer(*adding_, locale_);
}

QString DiscoverScreenState::planState() const {
  const auto status = addingPlanStatus();
  if (!status) return {};
  switch (status->state) {
  case MacPlanState::connected: return QStringLiteral("connected");
  case MacPlanState::needsSignIn: return QStringLiteral("needsSignIn");
  case MacPlanState::notInstalled: break;
  }
  return QStringLiteral("notInstalled");
}

QString DiscoverScreenState::turnOnTitle() const {
  if (!adding_ || adding_->action.kind != Kind::localEngine) return {};
  // The on-device source's button reads "Turn On"; other engines name themselves.
  return adding_->id == "apple" ? QStringLiteral("Turn On") : QStringLiteral("Connect ") + addName();
}

QString DiscoverScreenState::consoleLinkText() const {
  // There is no link text unless the source has both a console URL and a non-empty label.
  if (!adding_ || !adding_->consoleURL() || adding_->consoleLabel().empty()) return {};
  const QString label = QString::fromStdString(adding_->consoleLabel());
  const QString prefix = adding_->action.kind == Kind::localEngine ? QStringLiteral("Download from ")
                                                                    : QStringLiteral("Open ");
  return prefix + label + QStringLiteral(" \u2197");
}

QString DiscoverScreenState::keyPlaceholder() const {
  return adding_ ? QString::fromStdString(adding_->keyPlaceholder()) : QString();
}

// MARK: Actions

void DiscoverScreenState::open(const QString &sourceID) {
  const DiscoverSource *source = catalogSource(sourceID);
  if (!source) return;
  setLabelText({});
  setKeyText({});
  // Presets prefill their base URL into the endpoint field; every other source clears it.
  setEndpointText(source->action.kind == Kind::addPreset ? QString::fromStdString(source->action.baseURL) : QString());
  // A system without an on-device model says so when its card opens, before "Turn On".
  const bool unavailable = source->id == MacRouterWorkspaceModel::onDeviceSourceID && workspace_ &&
                           !workspace_->hasOnDeviceModel();
  setError(unavailable ? qtText(MacRouterWorkspaceModel::onDeviceUnavailableText) : QString());
  // The fields are reset before `setAdding`, so listeners of `addingChanged` read the new card's
  // fresh fields.
  setAdding(*source);
}

void DiscoverScreenState::close() {
  setKeyText({});
  setAdding(std::nullopt);
}

void DiscoverScreenState::activate(const QString &sourceID) {
  const DiscoverSource *source = catalogSource(sourceID);
  if (!source) return;
  // An already added plan or local engine jumps to the keys section and does nothing without
  // navigation. Otherwise the card opens.
  if (managesElsewhere(*source) && workspace_ && workspace_->isAdded(*source)) {
    if (nav_) nav_->open(MacNavigation::Section::keys);
    return;
  }
  open(sourceID);
}

/// The actions' tasks: free coroutines holding the state and the workspace weakly, so a screen
/// that goes away meanwhile is never touched and the workspace's operation still runs to its end.
struct DiscoverTasks {
  using State = QPointer<DiscoverScreenState>;
  using Workspace = QPointer<MacRouterWorkspaceModel>;

  // A task may act only if the state still exists and no `setAdding` has happened since the task
  // started.
  static bool current(const State &self, int session) { return self && self->session_ == session; }

  /// Counts a task as ended when its frame goes, whichever way it returned.
  struct Running {
    State self;
    explicit Running(State state) : self(std::move(state)) {}
    Running(const Running &) = delete;
    Running &operator=(const Running &) = delete;
    // The destructor runs on every way out of the coroutine, including early `co_return` and
    // caught failures. This keeps `running_` balanced with the increment made before each start.
    ~Running() {
      if (self) --self->running_;
    }
  };

  static QCoro::Task<void> save(State self, Workspace workspace, int session, ProviderID provider, std::string key,
                                std::string label, std::string baseURL) {
    const Running running(self);
    std::exception_ptr failure;
    try {
      // A missing workspace is turned into a `KeyError` and reported through the same failure text
      // as a failed save.
      if (!workspace) throw MacRouterWorkspaceModel::KeyError::notReady();
      auto saving = workspace->saveKey(provider, std::move(key), std::move(label), std::move(baseURL));
      co_await std::move(saving);
    } catch (...) {
      failure = std::current_exception();
    }
    // A result for a card that was closed or replaced is dropped.
    if (!current(self, session)) co_return;
    if (failure) {
      self->setError(DiscoverScreenState::saveFailureText(failure));
    } else {
      self->close();
    }
  }

  static QCoro::Task<void> approve(State self, Workspace workspace, int session, std::string label) {
    const Running running(self);
    // The flag stays false when the workspace is gone or the approval throws; both show the
    // OpenRouter error.
    bool approved = false;
    try {
      if (workspace) {
        auto approving = workspace->connectOpenRouter(std::move(label));
        co_await std::move(approving);
        approved = true;
      }
    } catch (...) {
    }
    if (current(self, session)) {
      if (approved) {
        self->close();
      } else {
        self->setError(QString::fromLatin1(DiscoverScreenState::openRouterErrorText));
      }
    }
    // The busy flag is cleared even for a stale session, so the connect button unlocks once the
    // approval ends.
    if (self) self->setOAuthBusy(false);
  }

  static QCoro::Task<void> check(State self, Workspace workspace, int session, MacPlan plan) {
    const Running running(self);
    try {
      if (workspace) {
        auto detecting = workspace->refreshPlans();
        co_await std::move(detecting);
      }
    } catch (...) {
      // Detection problems show in the refreshed status.
    }
    if (!self) co_return;
    // The mark is ended whenever the state survives, whatever the session, because `checkAgain`
    // began it on this state.
    self->marks_.end(QStringLiteral("check"));
    // The card closes only when detection now reports the plan connected; otherwise it stays open
    // with the refreshed status.
    if (current(self, session) && workspace && workspace->planStatus(plan).state == MacPlanState::connected)
      self->close();
  }

  static QCoro::Task<void> turnOn(State self, Workspace workspace, int session, DiscoverSource source) {
    const Running running(self);
    try {
      if (workspace) {
        auto starting = workspace->useLocalSource(source);
        co_await std::move(starting);
      }
    } catch (...) {
      // The workspace says what went wrong in its notice.
    }
    if (!self) co_return;
    self->marks_.end(QStringLiteral("turnOn"));
    if (!current(self, session) || !workspace) co_return;
    // Success is judged by whether the source is now added, not by the call returning. A workspace
    // notice becomes the card's error.
    if (workspace->isAdded(source)) {
      self->close();
    } else if (workspace->notice()) {
      self->setError(*workspace->notice());
    }
  }

  static QCoro::Task<void> refresh(State self, Workspace workspace) {
    const Running running(self);
    try {
      if (workspace) {
        auto detecting = workspace->refreshPlans();
        co_await std::move(detecting);
      }
    } catch (...) {
    }
    // The local engines are probed only after the plan refresh, and not at all if either pointer
    // died in between.
    if (!self || !workspace) co_return;
    try {
      auto probing = workspace->refreshLocalEngines();
      co_await std::move(probing);
    } catch (...) {
    }
  }
};

void DiscoverScreenState::saveKey() {
  if (!adding_) return;
  const ProviderID provider =
      adding_->action.kind == Kind::addKey && adding_->action.provider ? *adding_->action.provider : ProviderID::custom;
  const std::string key = keyText_.toStdString();
  // The key field is cleared at once, before the save finishes, so a failed save leaves it empty.
  setKeyText({});
  ++running_;
  DiscoverTasks::save(this, workspace_, session_, provider, key, labelText_.toStdString(), endpointText_.toStdString());
}

void DiscoverScreenState::connectOpenRouter() {
  // This stops a second approval while one is still running; the flag is cleared in the task's
  // final step.
  if (oauthBusy_) return;
  setOAuthBusy(true);
  ++running_;
  DiscoverTasks::approve(this, workspace_, session_, labelText_.toStdString());
}

void DiscoverScreenState::checkAgain() {
  if (!adding_ || !adding_->action.plan) return;
  marks_.begin(QStringLiteral("check"));
  ++running_;
  DiscoverTasks::check(this, workspace_, session_, *adding_->action.plan);
}

void DiscoverScreenState::turnOn() {
  if (!adding_ || adding_->action.kind != Kind::localEngine) return;
  marks_.begin(QStringLiteral("turnOn"));
  ++running_;
  DiscoverTasks::turnOn(this, workspace_, session_, *adding_);
}

void DiscoverScreenState::installPlan() {
  if (!adding_ || !adding_->action.plan || !workspace_) return;
  const auto &connections = workspace_->connections;
  // Install help needs both a terminal and a URL opener, since it may use either one.
  if (!connections.terminal || !connections.urlOpener) return;
  MacPlanActions::openInstall(*adding_->action.plan, *connections.terminal, *connections.urlOpener);
}

void DiscoverScreenState::signInPlan() {
  if (!adding_ || !adding_->action.plan || !workspace_ || !workspace_->connections.terminal) return;
  MacPlanActions::openTerminal(std::string(MacPlans::signInCommand(*adding_->action.plan)),
                               *workspace_->connections.terminal);
}

void DiscoverScreenState::openConsole() {
  if (!adding_ || !workspace_ || !workspace_->connections.urlOpener) return;
  const auto url = adding_->consoleURL();
  if (!url || !url->isValid()) return;
  const QString scheme = url->scheme();
  // Only http and https console URLs are opened; any other scheme is ignored.
  if (scheme != QLatin1String("https") && scheme != QLatin1String("http")) return;
  workspace_->connections.urlOpener->open(*url);
}

void DiscoverScreenState::appear() {
  // Each appearance starts a refresh: first plan detection, then the local engine probe.
  ++running_;
  DiscoverTasks::refresh(this, workspace_);
}

} // namespace corvane
