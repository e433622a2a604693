#include "Workspace/MacConnectionTypes.h"

#include "Corvane/Design/DesktopUrlOpener.h"
#include "Platform/QtText.h"
#include "Platform/TextTrim.h"

#include <utility>

namespace corvane {

// MARK: - Picker rows

MacModelRowSearch::Text::Text(const MacModelRow &row)
    : name(QString::fromStdString(row.name).toLower()), subtitle(QString::fromStdString(row.subtitle).toLower()) {}

MacModelRowSearch::MacModelRowSearch(const QString &query)
    : needle_(QString::fromStdString(TextTrim::whitespaceAndNewlines(query.toStdString())).toLower()),
      freeMatches_(QStringLiteral("free").contains(needle_)) {}

bool MacModelRowSearch::keeps(const MacModelRow &row, const Text &text) const {
  return needle_.isEmpty() || (row.isFree && freeMatches_) || text.name.contains(needle_) ||
         text.subtitle.contains(needle_);
}

MacModelRowListModel::MacModelRowListModel(Builder builder, QObject *parent)
    : StableListModel(parent), builder_(std::move(builder)) {}

QVariant MacModelRowListModel::data(const QModelIndex &index, int role) const {
  if (!isRow(index, shown_.size())) return {};
  const MacModelRow &row = shown_[std::size_t(index.row())].entry->row;
  switch (role) {
  case IdRole: return qtText(row.id);
  case Qt::DisplayRole:
  case NameRole: return qtText(row.name);
  case SubtitleRole: return qtText(row.subtitle);
  case IsFreeRole: return row.isFree;
  case IsConnectedRole: return row.isConnected;
  case HasChoiceRole: return row.choice.has_value();
  case ChoiceProviderRole: return row.choice && *row.choice ? qtText((*row.choice)->provider) : QString();
  case ChoiceModelRole: return row.choice && *row.choice ? qtText((*row.choice)->model) : QString();
  case DiscoverQueryRole: return qtText(row.discoverQuery.value_or(""));
  case GroupRole: return qtText(rawValue(row.group));
  case KindRole: return qtText(rawValue(row.kind));
  case AgentIDRole: return qtText(row.agentID.value_or(""));
  case SelectsLocalRole: return row.selectsLocal;
  default: return {};
  }
}

QHash<int, QByteArray> MacModelRowListModel::roleNames() const {
  return {{IdRole, "rowID"},
          {NameRole, "name"},
          {SubtitleRole, "subtitle"},
          {IsFreeRole, "isFree"},
          {IsConnectedRole, "isConnected"},
          {HasChoiceRole, "hasChoice"},
          {ChoiceProviderRole, "choiceProvider"},
          {ChoiceModelRole, "choiceModel"},
          {DiscoverQueryRole, "discoverQuery"},
          {GroupRole, "group"},
          {KindRole, "kind"},
          {AgentIDRole, "agentID"},
          {SelectsLocalRole, "selectsLocal"}};
}

MacModelRowSnapshot MacModelRowListModel::rows() const {
  std::vector<const MacModelRow *> rows;
  rows.reserve(shown_.size());
  for (const Shown &shown : shown_) rows.push_back(&shown.entry->row);
  std::vector<std::shared_ptr<const void>> owners{all_};
  if (previous_) owners.push_back(previous_);
  return MacModelRowSnapshot(std::move(rows), std::move(owners));
}

std::vector<MacModelRowListModel::Shown> MacModelRowListModel::filtered() const {
  const MacModelRowSearch search(query_);
  std::vector<Shown> kept;
  kept.reserve(all_->size());
  for (const Entry &entry : *all_) {
    if (search.keeps(entry.row, entry.text)) kept.push_back(Shown{&entry});
  }
  return kept;
}

void MacModelRowListModel::setQuery(const QString &query) {
  if (query_ == query) return;
  query_ = query;
  Q_EMIT queryChanged();
  // A search typed while a rebuild is being announced is applied when that rebuild ends.
  if (rebuilding_) {
    rebuildAgain_ = true;
    return;
  }
  reconcileSubsequence(shown_, filtered());
}

void MacModelRowListModel::rebuild() {
  if (!builder_) return;
  // A view that changes an input while it hears of a rebuild gets one more rebuild after it.
  if (rebuilding_) {
    rebuildAgain_ = true;
    return;
  }
  rebuilding_ = true;
  do {
    rebuildAgain_ = false;
    auto entries = std::make_shared<Entries>();
    std::vector<MacModelRow> rows = builder_();
    entries->reserve(rows.size());
    for (MacModelRow &row : rows) entries->emplace_back(std::move(row));
    // The rows on show point into the last build until the reconcile has replaced or matched them.
    previous_ = std::exchange(all_, std::move(entries));
    std::vector<Shown> next = filtered();
    reconcile(shown_, next, [](const Shown &shown) { return std::string_view(shown.entry->row.id); });
    // Every row on show now equals the new build's row at its place: point at the new build.
    shown_ = std::move(next);
    previous_.reset();
  } while (rebuildAgain_);
  rebuilding_ = false;
  Q_EMIT rebuilt();
}

// MARK: - Rail agents

QVariant MacAgentListModel::data(const QModelIndex &index, int role) const {
  if (!isRow(index, agents_.size())) return {};
  const MacAgent &agent = agents_[std::size_t(index.row())];
  switch (role) {
  case IdRole: return QString::fromStdString(agent.id);
  case Qt::DisplayRole:
  case NameRole: return QString::fromStdString(agent.name);
  case SubtitleRole: return QString::fromStdString(agent.subtitle.value_or(""));
  case MonogramRole: return QString::fromStdString(agent.monogram);
  case ToneRole: return qtText(rawValue(agent.tone));
  case SessionCountRole: return agent.sessionCount;
  default: return {};
  }
}

QHash<int, QByteArray> MacAgentListModel::roleNames() const {
  return {{IdRole, "agentID"},   {NameRole, "name"}, {SubtitleRole, "subtitle"}, {MonogramRole, "monogram"},
          {ToneRole, "tone"},    {SessionCountRole, "sessionCount"}};
}

void MacAgentListModel::setAgents(std::vector<MacAgent> agents) {
  reconcile(agents_, std::move(agents), [](const MacAgent &agent) { return agent.id; });
}

// MARK: - Coalesced runs

QCoro::Task<void> runCoalesced(std::shared_ptr<CoalescedRun> state, std::function<QCoro::Task<void>()> run) {
  if (state->current) {
    if (!state->follow) state->follow.emplace();
    OneShot<void> done = *state->follow;
    co_await done;
    co_return;
  }
  state->current.emplace();
  for (;;) {
    OneShot<void> finished = *state->current;
    auto once = run();
    co_await std::move(once);
    state->current.reset();
    const bool again = state->follow.has_value();
    if (again) {
      state->current = std::move(state->follow);
      state->follow.reset();
    }
    finished.setValue();
    if (!again) co_return;
  }
}

// MARK: - Environment

MacConnectionsEnvironment MacConnectionsEnvironment::standard() {
  MacConnectionsEnvironment environment;
  environment.planDetector = [] { return MacPlanDetector::forCurrentUser(); };
  environment.terminal = std::make_shared<SystemTerminalLauncher>();
  environment.urlOpener = std::make_shared<DesktopUrlOpener>();
  return environment;
}

} // namespace corvane
