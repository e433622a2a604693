// The connection features' share of the workspace's observation: which changes re-announce the
// route texts, rebuild the picker rows and the rail's agents, and move the plans card.

#include "Workspace/MacRouterWorkspaceModel.h"

#include "Plans/MacPlanProfileStore.h"

namespace corvane {

// Loads the added plan profiles from the storage directory first, so the first rebuilds at the end
// of this method already see them; every connection made here has the workspace as both sender and
// receiver.
void MacRouterWorkspaceModel::wireConnections() {
  addedPlanProfiles_ = MacPlanProfileStore(storageDirectory_).load();

  using Self = MacRouterWorkspaceModel;
  const auto on = [this](auto signal, auto slot) { connect(this, signal, this, slot); };
  // Any edit to the recents model (reset, insert, remove, move or a data change) runs the slot, so
  // a single user action can run it more than once.
  const auto onRecents = [this](auto slot) {
    connect(&recents_, &QAbstractItemModel::modelReset, this, slot);
    connect(&recents_, &QAbstractItemModel::rowsInserted, this, slot);
    connect(&recents_, &QAbstractItemModel::rowsRemoved, this, slot);
    connect(&recents_, &QAbstractItemModel::rowsMoved, this, slot);
    connect(&recents_, &QAbstractItemModel::dataChanged, this, slot);
  };

  // The route texts are computed on every read; their inputs re-announce them.
  const auto routeTexts = [this] { Q_EMIT routeTextsChanged(); };
  // Several signals, such as accountsChanged, appear in more than one list below; each emission
  // runs every slot connected to it, in the order the connections were made.
  for (auto signal : {&Self::smartOrchestrateChanged, &Self::offlineModeChanged, &Self::modelChoiceChanged,
                      &Self::botsChanged, &Self::activeBotIDChanged, &Self::routeModeChanged, &Self::privateOnlyChanged,
                      &Self::accountsChanged, &Self::activeAccountIDsChanged}) {
    on(signal, routeTexts);
  }

  const auto rows = [this] { modelRows_.rebuild(); };
  for (auto signal : {&Self::planStatusesChanged, &Self::planProfileStatesChanged, &Self::addedPlanProfilesChanged,
                      &Self::connectedModelsChanged, &Self::accountsChanged, &Self::indexChanged,
                      &Self::localEnginesChanged, &Self::hasFreeCloudConsentChanged}) {
    on(signal, rows);
  }

  // The rail's agents follow the bots, the plans' and accounts' states, and the recents, which are
  // connected just below.
  const auto agentsChanged = [this] { rebuildAgents(); };
  for (auto signal : {&Self::botsChanged, &Self::planStatusesChanged, &Self::planProfileStatesChanged,
                      &Self::accountsChanged, &Self::activeAccountIDsChanged}) {
    on(signal, agentsChanged);
  }
  onRecents(agentsChanged);

  // The plans card is re-evaluated on dismissal, on plan status changes, and whenever the turn
  // list changes size or is reset.
  const auto plansCard = [this] { updatePlansCard(); };
  on(&Self::plansCardDismissedChanged, plansCard);
  on(&Self::planStatusesChanged, plansCard);
  connect(&turns_, &MacTurnListModel::countChanged, this, plansCard);
  connect(&turns_, &QAbstractItemModel::modelReset, this, plansCard);

  const auto linked = [this] { Q_EMIT linkedSessionChanged(); };
  for (auto signal : {&Self::sessionLinksChanged, &Self::conversationIDsChanged, &Self::activeBotIDChanged}) {
    on(signal, linked);
  }
  onRecents(linked);

  // Whether a source counts as added follows the accounts and the plans' states too.
  const auto added = [this] { Q_EMIT addedSourcesChanged(); };
  on(&Self::addedSourceIDsChanged, added);
  on(&Self::accountsChanged, added);
  on(&Self::planStatusesChanged, added);

  // The connections only react to later changes, so the picker rows and agents are built once
  // here; the first-launch card flag is taken once, at wiring time.
  modelRows_.rebuild();
  rebuildAgents();
  showsFirstLaunchPlansCard_ = showsFirstLaunchPlansCard();
}

// Goes through selectBot, so an unknown ID or the bot already shown is ignored.
void MacRouterWorkspaceModel::switchBot(const std::string &botID) { selectBot(QString::fromStdString(botID)); }

void MacRouterWorkspaceModel::refreshBotsAfterPlans() { refreshBots(); }

} // namespace corvane
