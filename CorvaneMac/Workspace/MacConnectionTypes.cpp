#include "Workspace/MacConnectionTypes.h"

#include "Corvane/Design/DesktopUrlOpener.h"

namespace corvane {

// MARK: - Picker rows

MacModelRowListModel::MacModelRowListModel(Builder builder, QObject *parent)
    : QAbstractListModel(parent), builder_(std::move(builder)) {}

QVariant MacModelRowListModel::data(const QModelIndex &index, int role) const {
  if (!index.isValid() || index.row() < 0 || std::size_t(index.row()) >= rows_.size()) return {};
  const MacModelRow &row = rows_[std::size_t(index.row())];
  const auto text = [](const std::string &value) { return QString::fromStdString(value); };
  switch (role) {
  case IdRole: return text(row.id);
  case Qt::DisplayRole:
  case NameRole: return text(row.name);
  case SubtitleRole: return text(row.subtitle);
  case IsFreeRole: return row.isFree;
  case IsConnectedRole: return row.isConnected;
  case HasChoiceRole: return row.choice.has_value();
  case ChoiceProviderRole: return row.choice && *row.choice ? text((*row.choice)->provider) : QString();
  case ChoiceModelRole: return row.choice && *row.choice ? text((*row.choice)->model) : QString();
  case DiscoverQueryRole: return text(row.discoverQuery.value_or(""));
  case GroupRole: return text(std::string(rawValue(row.group)));
  case KindRole: return text(std::string(rawValue(row.kind)));
  case AgentIDRole: return text(row.agentID.value_or(""));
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

void MacModelRowListModel::setQuery(const QString &query) {
  if (query_ == query) return;
  query_ = query;
  Q_EMIT queryChanged();
  rebuild();
}

void MacModelRowListModel::rebuild() {
  if (builder_) apply(builder_(query_));
}

void MacModelRowListModel::apply(std::vector<MacModelRow> next) {
  if (next == rows_) return;
  const bool countMoves = next.size() != rows_.size();
  beginResetModel();
  rows_ = std::move(next);
  endResetModel();
  if (countMoves) Q_EMIT countChanged();
}

// MARK: - Rail agents

QVariant MacAgentListModel::data(const QModelIndex &index, int role) const {
  if (!index.isValid() || index.row() < 0 || std::size_t(index.row()) >= agents_.size()) return {};
  const MacAgent &agent = agents_[std::size_t(index.row())];
  switch (role) {
  case IdRole: return QString::fromStdString(agent.id);
  case Qt::DisplayRole:
  case NameRole: return QString::fromStdString(agent.name);
  case SubtitleRole: return QString::fromStdString(agent.subtitle.value_or(""));
  case MonogramRole: return QString::fromStdString(agent.monogram);
  case ToneRole: return QString::fromStdString(std::string(rawValue(agent.tone)));
  case SessionCountRole: return agent.sessionCount;
  default: return {};
  }
}

QHash<int, QByteArray> MacAgentListModel::roleNames() const {
  return {{IdRole, "agentID"},   {NameRole, "name"}, {SubtitleRole, "subtitle"}, {MonogramRole, "monogram"},
          {ToneRole, "tone"},    {SessionCountRole, "sessionCount"}};
}

void MacAgentListModel::setAgents(std::vector<MacAgent> agents) {
  if (agents == agents_) return;
  const bool countMoves = agents.size() != agents_.size();
  beginResetModel();
  agents_ = std::move(agents);
  endResetModel();
  if (countMoves) Q_EMIT countChanged();
}

// MARK: - Coalesced runs

QCoro::Task<void> runCoalesced(std::shared_ptr<CoalescedRun> state, std::function<std::string()> inputs,
                               std::function<QCoro::Task<void>()> run) {
  const std::string wanted = inputs();
  if (state->current) {
    if (state->inputs == wanted) {
      OneShot<void> done = *state->current;
      co_await done;
      co_return;
    }
    if (!state->follow) state->follow.emplace();
    OneShot<void> done = *state->follow;
    co_await done;
    co_return;
  }
  state->current.emplace();
  state->inputs = wanted;
  for (;;) {
    OneShot<void> finished = *state->current;
    auto once = run();
    co_await std::move(once);
    state->current.reset();
    const bool again = state->follow.has_value();
    if (again) {
      state->current = std::move(state->follow);
      state->follow.reset();
      state->inputs = inputs();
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
