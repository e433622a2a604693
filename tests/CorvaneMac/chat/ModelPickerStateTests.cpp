// The model picker's own state: which rows mark the route in use and what choosing a row does,
// over seeded rows and a real workspace.
#include "../workspace/WorkspaceFixture.h"
#include "../connections/ConnectionsFixture.h"

#include "Corvane/App/Chat/ModelPickerState.h"

using namespace corvane;
using namespace corvane::test;

namespace {

// A plan row names its bot through agentID; the route cases show it marked only while that bot is
// selected and no model is picked by hand.
MacModelRow planRow() {
  MacModelRow row;
  row.id = "plan:plan.claude";
  row.name = "Claude Plan";
  row.group = MacModelGroup::plans;
  row.kind = ReceiptSourceKind::plan;
  row.agentID = "plan.claude";
  return row;
}

// The id is "local:" plus the engine name, so localRow("ollama") gives "local:ollama";
// selectsLocal is what lets offline mode mark it and choosing it turn offline mode on.
MacModelRow localRow(const char *engine) {
  MacModelRow row;
  row.id = std::string("local:") + engine;
  row.name = engine;
  row.group = MacModelGroup::local;
  row.kind = ReceiptSourceKind::local;
  row.selectsLocal = true;
  return row;
}

// The free pool row, marked for the automatic bot with no hand-picked model; choosing it without
// consent brings up the consent prompt instead.
MacModelRow freeRow() {
  MacModelRow row;
  row.id = "builtin.free";
  row.name = "Corvane Free";
  row.isFree = true;
  row.group = MacModelGroup::free;
  row.kind = ReceiptSourceKind::freeCloud;
  return row;
}

// Marked only while the workspace's model choice equals this row's choice, so a choice of
// "custom", "x" marks nothing.
MacModelRow modelRow() {
  MacModelRow row;
  row.id = "custom:served-model";
  row.name = "served-model";
  row.choice = std::optional<MacModelChoice>(MacModelChoice{"custom", "served-model"});
  row.group = MacModelGroup::local;
  return row;
}

// Not connected and carrying a Discover query, so choosing it searches Discover instead of
// changing the route.
MacModelRow unconnectedRow() {
  MacModelRow row;
  row.id = "groq:llama";
  row.name = "llama";
  row.isConnected = false;
  row.discoverQuery = "Groq";
  row.group = MacModelGroup::keys;
  return row;
}

// Carries no choice, kind, query or local flag, so choose has nothing to apply and leaves the
// picker open.
MacModelRow inertRow() {
  MacModelRow row;
  row.id = "nothing";
  row.isConnected = false;
  return row;
}

// Its id matches planRow's agentID, which is how selecting this bot and the plan row meet.
MacBot claudeBot() {
  MacBot bot;
  bot.id = "plan.claude";
  bot.name = "Claude Plan";
  bot.plan = MacPlan::claude;
  return bot;
}

// Each case makes its own Picker, so a route set in one case never reaches the next.
struct Picker {
  WorkspaceHarness h;
  MacRouterWorkspaceModel *workspace = nullptr;
  MacNavigation nav;
  ModelPickerState state;

  // Consent is granted before the workspace is made; with consent false the free pool stays
  // unconsented.
  explicit Picker(bool consent = true) {
    if (consent) h.grantConsent();
    workspace = &h.make();
    runTask(workspace->bootstrap());
    workspace->setBots({MacBot::auto_(), claudeBot()});
    state.setWorkspace(workspace);
    state.setNav(&nav);
    // The picker starts open over Receipts, so a test can see whether choosing closed it or moved
    // the section.
    nav.open(MacSection::receipts);
    workspace->setShowAllModels(true);
  }
};

} // namespace

// For each case a fresh workspace is arranged, then the ids of the rows isActive accepts are
// gathered in the rows' own order and compared with the expected list.
TEST(ModelPickerState, TheRouteInUseIsMarked) {
  const std::vector<MacModelRow> rows = {planRow(), localRow("ollama"), localRow("lmstudio"), freeRow(), modelRow(),
                                         unconnectedRow()};
  struct Case {
    const char *name;
    std::function<void(MacRouterWorkspaceModel &)> arrange;
    std::vector<std::string> active;
  };
  const std::vector<Case> cases = {
      {"the automatic bot on the free pool", [](MacRouterWorkspaceModel &) {}, {"builtin.free"}},
      {"offline mode marks every local engine",
       [](MacRouterWorkspaceModel &w) { w.setOfflineMode(true); },
       {"local:ollama", "local:lmstudio"}},
      {"a model picked by hand",
       [](MacRouterWorkspaceModel &w) { w.setModelChoice(MacModelChoice{"custom", "served-model"}); },
       {"custom:served-model"}},
      {"another model picked by hand", [](MacRouterWorkspaceModel &w) { w.setModelChoice(MacModelChoice{"custom", "x"}); },
       {}},
      {"a plan bot", [](MacRouterWorkspaceModel &w) { w.selectBot(QStringLiteral("plan.claude")); }, {"plan:plan.claude"}},
      {"a plan bot with a model picked by hand",
       [](MacRouterWorkspaceModel &w) {
         // The bot is selected first and the model second; the hand-picked model then takes the
         // mark from the plan row.
         w.selectBot(QStringLiteral("plan.claude"));
         w.setModelChoice(MacModelChoice{"custom", "served-model"});
       },
       {"custom:served-model"}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    Picker p;
    c.arrange(*p.workspace);
    std::vector<std::string> active;
    for (const auto &row : rows) {
      if (ModelPickerState::isActive(row, *p.workspace)) active.push_back(row.id);
    }
    EXPECT_EQ(active, c.active);
  }
}

TEST(ModelPickerState, ChoosingARowAppliesItAndClosesThePicker) {
  {
    SCOPED_TRACE("a plan row whose bot is already active becomes the route again");
    Picker p;
    p.workspace->selectBot(QStringLiteral("plan.claude"));
    p.workspace->setModelChoice(MacModelChoice{"custom", "served-model"});
    p.workspace->setOfflineMode(true);
    // Choosing the plan row again clears the hand-picked model and offline mode, so the plan
    // becomes the route once more.
    p.state.choose(planRow());
    EXPECT_EQ(p.workspace->activeBotID(), QStringLiteral("plan.claude"));
    EXPECT_FALSE(p.workspace->modelChoice());
    EXPECT_FALSE(p.workspace->offlineMode());
    EXPECT_FALSE(p.workspace->showAllModels());
    EXPECT_TRUE(ModelPickerState::isActive(planRow(), *p.workspace));
  }
  {
    SCOPED_TRACE("a local engine turns offline mode on");
    Picker p;
    p.state.choose(localRow("ollama"));
    EXPECT_TRUE(p.workspace->offlineMode());
    EXPECT_FALSE(p.workspace->showAllModels());
    // After a local engine is chosen the route reads as on-device.
    EXPECT_EQ(p.workspace->routeTarget(), "On-device");
  }
  {
    SCOPED_TRACE("a model row while offline turns offline mode off");
    Picker p;
    p.workspace->setOfflineMode(true);
    p.state.choose(modelRow());
    EXPECT_FALSE(p.workspace->offlineMode());
    EXPECT_EQ(p.workspace->modelChoice(), std::optional<MacModelChoice>(MacModelChoice{"custom", "served-model"}));
    EXPECT_FALSE(p.workspace->showAllModels());
  }
  {
    SCOPED_TRACE("a source not connected yet opens Discover searched for its provider");
    Picker p;
    p.state.choose(unconnectedRow());
    EXPECT_EQ(p.workspace->discoverQuery(), QStringLiteral("Groq"));
    EXPECT_EQ(p.nav.section(), MacSection::discover);
    EXPECT_FALSE(p.workspace->showAllModels());
    EXPECT_FALSE(p.workspace->modelChoice());
  }
  {
    SCOPED_TRACE("a row that does nothing keeps the picker open");
    Picker p;
    // Nothing is applied, so the picker's open flag and the Receipts section both stand.
    p.state.choose(inertRow());
    EXPECT_TRUE(p.workspace->showAllModels());
    EXPECT_EQ(p.nav.section(), MacSection::receipts);
  }
  {
    SCOPED_TRACE("the free pool without consent asks for it");
    Picker p(/*consent=*/false);
    p.workspace->setModelChoice(MacModelChoice{"custom", "served-model"});
    // Choosing the free pool still clears the hand-picked model and closes the picker, even though
    // consent is only asked for.
    p.state.choose(freeRow());
    EXPECT_FALSE(p.workspace->showAllModels());
    EXPECT_FALSE(p.workspace->modelChoice());
    EXPECT_TRUE(p.workspace->consentPromptPresented());
  }
}

// Each picker filters its own row list over the workspace's shared one, so one search never
// narrows another window's picker or the shared list.
TEST(ModelPickerState, EachPickerSearchesItsOwnRowsAndStartsEmpty) {
  Picker p;
  MacModelRowListModel *shared = p.workspace->modelRowList();
  MacModelRowListModel *rows = p.state.rows();
  const int all = shared->count();
  EXPECT_EQ(rows->count(), all);
  // The picker of another window, open at the same time.
  ModelPickerState other;
  other.setWorkspace(p.workspace);

  // The search ignores case and surrounding spaces: " FREE " and "free" give the same rows.
  p.state.setQuery(QStringLiteral(" FREE "));
  const auto freeOnly = rows->rows();
  ASSERT_FALSE(freeOnly.empty());
  EXPECT_LT(int(freeOnly.size()), all);
  p.state.setQuery(QStringLiteral("free"));
  EXPECT_EQ(rows->rows(), freeOnly);
  EXPECT_EQ(p.state.activeRowIDs(), QStringList{QStringLiteral("builtin.free")});
  EXPECT_EQ(other.rows()->count(), all);
  EXPECT_EQ(shared->count(), all);

  // A change of the workspace's rows reaches both, each under its own search: the connected
  // plan's row costs nothing and names its tool.
  other.setQuery(QStringLiteral("claude"));
  const int claudeRows = other.rows()->count();
  // Connecting a plan adds one row to the shared list and one to each filtered list, which shows
  // the new row matches both "claude" and "free".
  MacWorkspaceTestAccess::setPlanStatuses(*p.workspace, {{MacPlan::claude, MacPlanState::connected}});
  EXPECT_EQ(other.rows()->count(), claudeRows + 1);
  EXPECT_EQ(rows->count(), int(freeOnly.size()) + 1);
  EXPECT_EQ(shared->count(), all + 1);
  // A picker's search is never written into the shared list's query.
  EXPECT_EQ(shared->query(), QString());

  // A new picker starts with every row.
  ModelPickerState next;
  // A picker made later starts with an empty search and every row, whatever the other pickers
  // search.
  next.setWorkspace(p.workspace);
  EXPECT_EQ(next.rows()->count(), shared->count());
  EXPECT_EQ(next.query(), QString());
}
