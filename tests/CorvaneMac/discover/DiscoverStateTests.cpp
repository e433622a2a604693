// The Discover screen's state over the real workspace: which cards the filter and the search
// select, what each card and the add card say, opening and closing the add card, and the
// actions' late results.

#include "Corvane/App/Discover/DiscoverScreenState.h"

#include "../connections/ConnectionsFixture.h"
#include "../plans/OpenRouterSignInFakes.h"
#include "ScriptedHttpServer.h"

#include "Shell/MacNavigation.h"

#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace corvane::test {
namespace {

using Access = MacWorkspaceTestAccess;

// A fixed US English locale keeps every built text predictable, such as the allowance grouped as
// "1,000" and the explainer strings compared word for word below.
const QLocale english(QLocale::English, QLocale::UnitedStates);

// Flattens the model's cards to their ids in row order, so a whole selection can be compared in
// one expectation and a failure prints every id.
std::vector<std::string> cardIDs(const DiscoverCardListModel &cards) {
  std::vector<std::string> ids;
  for (const auto &card : cards.cards()) ids.push_back(card.id.toStdString());
  return ids;
}

// Looks a source up in the catalog by id. An unknown id throws out_of_range carrying that id, so a
// mistyped id fails the test with its name instead of reading a missing entry.
const DiscoverSource &source(std::string_view id) {
  for (const auto &entry : DiscoverCatalog::all()) {
    if (entry.id == id) return entry;
  }
  throw std::out_of_range(std::string(id));
}

/// The workspace's connection parts kept on this computer: fake plan tools, a terminal and a
/// browser that record, and local engine probes that find nothing.
struct DiscoverHarness {
  WorkspaceHarness harness;
  FakePlanTools tools;
  // Records each command handed to the terminal. The console test reads these commands back in
  // order.
  std::shared_ptr<RecordingTerminal> terminal = std::make_shared<RecordingTerminal>();
  // Records the last URL it was asked to open, which the console test compares against a catalog
  // URL.
  std::shared_ptr<BrowserStub> browser = std::make_shared<BrowserStub>(std::nullopt);

  // Must run on a workspace before the screen state is given it. It returns the same workspace, so
  // the fixture can configure and keep it in one initializer.
  MacRouterWorkspaceModel &configure(MacRouterWorkspaceModel &workspace) {
    workspace.connections.planDetector = tools.factory();
    workspace.connections.terminal = terminal;
    // The browser never comes back: the approval ends by its time-out, with nothing left queued
    // against this harness once it is gone.
    browser->follow = false;
    workspace.connections.urlOpener = browser;
    // With a closed port and a short probe time-out, the local engine checks find nothing and end
    // quickly. Late results therefore arrive within the tests' waits.
    workspace.connections.lmStudioPort = closedPort();
    workspace.connections.loopbackProbeTimeout = std::chrono::milliseconds(300);
    // A short time-out makes the OpenRouter approval end on its own soon after it starts, since
    // the browser never returns.
    workspace.connections.openRouterTimeout = 0.3;
    return workspace;
  }
};

class DiscoverStateTest : public ::testing::Test {
protected:
  DiscoverHarness env;
  // Fields initialize in declaration order, so env exists before the workspace is built from it.
  // state is declared last, so it is destroyed first, before nav and env.
  MacRouterWorkspaceModel *workspace = &env.configure(env.harness.make());
  MacNavigation nav;
  DiscoverScreenState state;

  void SetUp() override {
    // The locale is set on the state so the texts it builds match the English literals below.
    state.setLocale(english);
    state.setWorkspace(workspace);
    state.setNav(&nav);
  }
};

// The counts stay fixed whatever the filter and search select: 4 plans, 1 one-click, 6 local and
// 12 key sources make the 23 in All. Added is 2 from the two accounts set here.
TEST_F(DiscoverStateTest, SelectionFollowsFilterAndSearchWhileCountsStay) {
  workspace->setAccounts({account("a1", ProviderID::groq), account("a2", ProviderID::openai)});
  struct Case {
    const char *filter;
    const char *query;
    std::vector<std::string> ids;
  };
  const std::vector<std::string> freeIDs = {"openrouter", "groq", "nvidia", "cerebras", "gemini"};
  // The query is trimmed and matched without regard to case, so " FREE " and "  cHiNa\n" both
  // match. "free models" is matched as a whole phrase and finds nothing. Keys with "free" drops
  // openrouter, which counts as one-click rather than a key source.
  for (const Case &c : {
           Case{"all", " FREE ", freeIDs},
           Case{"all", "free models", {}},
           Case{"all", "  cHiNa\n", {"minimax", "moonshot", "deepseek", "zhipu", "qwen"}},
           Case{"all", "nothing like this", {}},
           Case{"plans", "", {"claude-plan", "chatgpt-plan", "gemini-plan", "copilot"}},
           Case{"keys", "free", {"groq", "nvidia", "cerebras", "gemini"}},
           Case{"added", "", {"groq", "openai"}},
           Case{"added", "groq", {"groq"}},
       }) {
    state.setFilterText(QString::fromLatin1(c.filter));
    workspace->setDiscoverQuery(QString::fromLatin1(c.query));
    EXPECT_EQ(cardIDs(*state.cards()), c.ids) << c.filter << " / " << c.query;
    const QVariantMap counts = state.counts();
    EXPECT_EQ(counts.value(QStringLiteral("all")).toInt(), 23) << c.query;
    EXPECT_EQ(counts.value(QStringLiteral("plans")).toInt(), 4);
    EXPECT_EQ(counts.value(QStringLiteral("oneClick")).toInt(), 1);
    EXPECT_EQ(counts.value(QStringLiteral("local")).toInt(), 6);
    EXPECT_EQ(counts.value(QStringLiteral("keys")).toInt(), 12);
    EXPECT_EQ(counts.value(QStringLiteral("added")).toInt(), 2) << "the Added pill counts every added source";
  }
  // A very long query with markup selects nothing and is taken as plain text.
  workspace->setDiscoverQuery(QString(10000, QLatin1Char('x')) + QStringLiteral("<b>"));
  state.setFilterText(QStringLiteral("all"));
  EXPECT_EQ(state.cards()->count(), 0);
  // Only exact raw filter values are accepted. A capitalised "Plans" leaves the previous "all" in
  // place.
  state.setFilterText(QStringLiteral("Plans")); // not a raw value: ignored
  EXPECT_EQ(state.filterText(), QStringLiteral("all"));
}

// "free" selects openrouter, groq, nvidia, cerebras and gemini, so groq sits at row 1. Adding a
// groq account flips only that row's added flag, giving one dataChanged at row 1.
TEST_F(DiscoverStateTest, RowsKeepTheirIdentityAcrossUpdates) {
  // A row that stays is changed in place, never removed and inserted again.
  workspace->setDiscoverQuery(QStringLiteral("free"));
  QSignalSpy removed(state.cards(), &QAbstractItemModel::rowsRemoved);
  QSignalSpy inserted(state.cards(), &QAbstractItemModel::rowsInserted);
  QSignalSpy changed(state.cards(), &QAbstractItemModel::dataChanged);
  workspace->setAccounts({account("a1", ProviderID::groq)});
  EXPECT_EQ(removed.count(), 0);
  EXPECT_EQ(inserted.count(), 0);
  ASSERT_EQ(changed.count(), 1);
  EXPECT_EQ(changed.first().first().toModelIndex().row(), 1);
  EXPECT_TRUE(state.cards()->cards()[1].added);

  // Neighbouring rows leave and come as one run each: around the two that stay there are at most
  // three runs, and the rows come back in the catalog's order.
  removed.clear();
  // From those five rows, openrouter before groq, nvidia between the two, and gemini after
  // cerebras go. That makes at most three removal runs.
  workspace->setDiscoverQuery(QStringLiteral("very fast"));
  EXPECT_EQ(cardIDs(*state.cards()), (std::vector<std::string>{"groq", "cerebras"}));
  EXPECT_LE(removed.count(), 3);
  inserted.clear();
  // Clearing the query brings back all 23 rows. They fill the same gaps as at most three insertion
  // runs, ending in the catalog's order.
  workspace->setDiscoverQuery(QString());
  EXPECT_EQ(state.cards()->count(), 23);
  EXPECT_LE(inserted.count(), 3);
  std::vector<std::string> catalog;
  for (const auto &source : DiscoverCatalog::all()) catalog.push_back(source.id);
  EXPECT_EQ(cardIDs(*state.cards()), catalog);
}

TEST_F(DiscoverStateTest, CardValues) {
  // A connected plan shows as added with a fixed second line. A plan that needs sign-in is not
  // added and falls back to the catalog blurb.
  Access::setPlanStatuses(*workspace, {{MacPlan::claude, MacPlanState::connected},
                                       {MacPlan::chatGPT, MacPlanState::needsSignIn}});
  const auto find = [this](const char *id) {
    for (const auto &card : state.cards()->cards()) {
      if (card.id == QLatin1String(id)) return card;
    }
    return DiscoverCard{};
  };
  const DiscoverCard claude = find("claude-plan");
  EXPECT_EQ(claude.secondLine, QStringLiteral("Connected via local CLI"));
  EXPECT_TRUE(claude.added);
  EXPECT_EQ(find("chatgpt-plan").secondLine, QString::fromStdString(source("chatgpt-plan").blurb));
  EXPECT_FALSE(find("chatgpt-plan").added);
  EXPECT_EQ(find("groq").initials, QStringLiteral("GQ"));
  struct Title {
    const char *id;
    const char *title;
  };
  // Plans and local engines read "Get", the one-click source reads "Connect", and key and custom
  // sources read "Add".
  for (const Title &t : {Title{"claude-plan", "Get"}, Title{"ollama", "Get"}, Title{"apple", "Get"},
                         Title{"openrouter", "Connect"}, Title{"groq", "Add"}, Title{"custom", "Add"},
                         Title{"zhipu", "Add"}}) {
    EXPECT_EQ(find(t.id).actionTitle, QLatin1String(t.title)) << t.id;
  }
}

TEST(DiscoverCards, TagRows) {
  struct Case {
    const char *id;
    // text|tone|symbol|mono per tag
    std::vector<std::string> tags;
  };
  // Joins each tag's text, tone, symbol and mono flag with bars. An empty part leaves an empty
  // field, so "1-click|accent||" has neither symbol nor mono.
  const auto flatten = [](const QVariantList &tags) {
    std::vector<std::string> rows;
    for (const auto &tag : tags) {
      const auto map = tag.toMap();
      rows.push_back((map[QStringLiteral("text")].toString() + QLatin1Char('|') + map[QStringLiteral("tone")].toString() +
                      QLatin1Char('|') + map[QStringLiteral("symbol")].toString() + QLatin1Char('|') +
                      (map[QStringLiteral("mono")].toBool() ? QStringLiteral("mono") : QString()))
                         .toStdString());
    }
    return rows;
  };
  for (const Case &c : {
           Case{"claude-plan", {"$0 extra API cost|green||", "Desktop only|neutral||"}},
           Case{"openrouter", {"1-click|accent||"}},
           Case{"apple", {"Runs on this computer|neutral||", "Mac and iOS only|neutral||"}},
           Case{"custom", {"Runs on this computer|neutral||"}},
           Case{"groq", {"Free \u00b7 1,000 a day|amber|gift|mono"}},
           Case{"anthropic", {"Your key \u00b7 you pay them|neutral||"}},
           Case{"deepseek", {"Your key \u00b7 you pay them|neutral||", "China|neutral||"}},
           Case{"qwen", {"Your key \u00b7 you pay them|neutral||", "China|neutral||"}},
       }) {
    // tags is static and takes the locale directly, so no workspace is needed.
    EXPECT_EQ(flatten(DiscoverScreenState::tags(source(c.id), english)), c.tags) << c.id;
  }
  // The allowance is grouped the way the given locale groups numbers.
  EXPECT_EQ(flatten(DiscoverScreenState::tags(source("groq"), QLocale(QLocale::German, QLocale::Germany))),
            std::vector<std::string>{"Free \u00b7 1.000 a day|amber|gift|mono"});
}

TEST(DiscoverCards, ExplainerRules) {
  struct Case {
    const char *id;
    const char *text;
  };
  for (const Case &c : {
           Case{"groq", "Groq gives every account 1,000 free messages a day. Your key stays in this computer\u2019s "
                        "keyring."},
           Case{"custom", "Any base URL, such as http://localhost:8000/v1 (vLLM, llama.cpp) or a remote server. Your "
                          "key goes in this computer\u2019s keyring."},
           Case{"deepseek", "Your own DeepSeek key. Prompts go to DeepSeek\u2019s servers. Your key stays in this "
                            "computer\u2019s keyring."},
           Case{"anthropic", "Use your own Anthropic account. You pay Anthropic directly at their normal price, with "
                             "$0 Corvane markup."},
       }) {
    EXPECT_EQ(DiscoverScreenState::explainer(source(c.id), english).toStdString(), c.text) << c.id;
  }
}

// The cases trace the rule. A blank or whitespace-only key neither warns nor saves. Eleven letters
// and a space count 11 and warn. Twelve letters count 12 and pass. Eleven letters plus a toned
// thumb count 12, because the thumb is one character. Ten letters plus a family joined by
// zero-width joiners count 11 and warn. Every non-blank key can be saved.
TEST(DiscoverCards, KeyLengthWarningCountsUserPerceivedCharacters) {
  struct Case {
    QString key;
    bool tooShort;
    bool canSave;
  };
  const QString eleven = QStringLiteral("abcdefghijk");
  for (const Case &c : {
           Case{QString(), false, false},
           Case{QStringLiteral("  \n "), false, false},
           Case{eleven + QLatin1Char(' '), true, true},
           Case{eleven + QLatin1Char('l'), false, true},
           Case{eleven + QStringLiteral("\U0001F44D\U0001F3FD"), false, true}, // one thumb with its skin tone
           Case{QStringLiteral("abcdefghij") + QStringLiteral("\U0001F468\u200D\U0001F469\u200D\U0001F467"), true, true},
       }) {
    DiscoverScreenState state;
    state.setKeyText(c.key);
    EXPECT_EQ(state.tooShort(), c.tooShort) << c.key.toStdString();
    EXPECT_EQ(state.canSave(), c.canSave) << c.key.toStdString();
  }
}

TEST(DiscoverCards, SaveFailureTexts) {
  using KeyError = MacRouterWorkspaceModel::KeyError;
  const std::string endpoint = DiscoverScreenState::endpointErrorText;
  const std::string other = DiscoverScreenState::saveErrorText;
  // Only invalidEndpoint maps to the endpoint text. Every other KeyError, and any foreign
  // exception, maps to the general save text.
  EXPECT_EQ(DiscoverScreenState::saveFailureText(std::make_exception_ptr(KeyError::invalidEndpoint())).toStdString(),
            endpoint);
  EXPECT_EQ(DiscoverScreenState::saveFailureText(std::make_exception_ptr(KeyError::invalid())).toStdString(), other);
  EXPECT_EQ(DiscoverScreenState::saveFailureText(std::make_exception_ptr(KeyError::notReady())).toStdString(), other);
  EXPECT_EQ(DiscoverScreenState::saveFailureText(std::make_exception_ptr(std::runtime_error("keyring"))).toStdString(),
            other);
}

TEST_F(DiscoverStateTest, OpenFillsTheFieldsAndCloseKeepsAllButTheKey) {
  // Opening a key source fills the endpoint from the catalog's base URL.
  state.open(QStringLiteral("zhipu"));
  EXPECT_EQ(state.adding(), QStringLiteral("zhipu"));
  EXPECT_EQ(state.endpointText().toStdString(), source("zhipu").action.baseURL);
  EXPECT_EQ(state.bodyKind(), QStringLiteral("key"));
  EXPECT_EQ(state.title(), QStringLiteral("Add your Zhipu GLM key"));

  state.setLabelText(QStringLiteral("Work"));
  state.setKeyText(QStringLiteral("secret-key-123"));
  // Closing clears only the key. The label and endpoint stay until another card is opened.
  state.close();
  EXPECT_EQ(state.adding(), QString());
  EXPECT_EQ(state.labelText(), QStringLiteral("Work"));
  EXPECT_EQ(state.endpointText().toStdString(), source("zhipu").action.baseURL);
  EXPECT_EQ(state.keyText(), QString());

  // Each open resets the label, endpoint and error, even over values typed just before. These
  // sources bring no base URL, so the endpoint stays empty.
  for (const char *id : {"groq", "custom", "openrouter", "ollama", "claude-plan"}) {
    state.setLabelText(QStringLiteral("x"));
    state.setEndpointText(QStringLiteral("y"));
    state.open(QString::fromLatin1(id));
    EXPECT_EQ(state.adding(), QLatin1String(id));
    EXPECT_EQ(state.labelText(), QString()) << id;
    EXPECT_EQ(state.endpointText(), QString()) << id;
    EXPECT_EQ(state.error(), QString()) << id;
  }
  // An unknown id leaves the card that is already open, here claude-plan.
  state.open(QStringLiteral("no-such-source"));
  EXPECT_EQ(state.adding(), QStringLiteral("claude-plan"));
}

TEST_F(DiscoverStateTest, AddCardValuesByBody) {
  struct Case {
    const char *id;
    const char *kind;
    const char *title;
    const char *turnOn;
    const char *link;
  };
  for (const Case &c : {
           Case{"claude-plan", "plan", "Claude Plan", "", ""},
           Case{"apple", "local", "Apple On-Device", "Turn On", ""},
           Case{"ollama", "local", "Ollama", "Connect Ollama", "Download from ollama.com \u2197"},
           Case{"openrouter", "openRouter", "Connect OpenRouter", "", "Open openrouter.ai \u2197"},
           Case{"groq", "key", "Add your Groq key", "", "Open console.groq.com \u2197"},
           Case{"custom", "custom", "Connect Custom Endpoint", "", ""},
       }) {
    state.open(QString::fromLatin1(c.id));
    EXPECT_EQ(state.bodyKind().toStdString(), c.kind) << c.id;
    EXPECT_EQ(state.title().toStdString(), c.title) << c.id;
    EXPECT_EQ(state.turnOnTitle().toStdString(), c.turnOn) << c.id;
    EXPECT_EQ(state.consoleLinkText().toStdString(), c.link) << c.id;
  }
  // A local engine's lead is its blurb followed by a fixed sentence.
  state.open(QStringLiteral("ollama"));
  EXPECT_EQ(state.lead().toStdString(), source("ollama").blurb + " Nothing leaves your computer and it costs nothing.");
  state.open(QStringLiteral("claude-plan"));
  // The fixture's tools install nothing, so the Claude plan reads notInstalled. The value then
  // follows a status change on the workspace without the card being reopened.
  EXPECT_EQ(state.planState(), QStringLiteral("notInstalled"));
  Access::setPlanStatuses(*workspace, {{MacPlan::claude, MacPlanState::needsSignIn}});
  EXPECT_EQ(state.planState(), QStringLiteral("needsSignIn"));
  EXPECT_EQ(state.lead().toStdString(), (MacPlanStatus{MacPlan::claude, MacPlanState::needsSignIn}.message()));
}

TEST_F(DiscoverStateTest, AddedPlanOrEngineLeadsToConnections) {
  Access::setPlanStatuses(*workspace, {{MacPlan::claude, MacPlanState::connected}});
  workspace->setAccounts({account("a1", ProviderID::groq)});
  // An added plan leads to the keys section and opens no card. An added key source still opens its
  // add card and stays on Discover. A plan not yet added opens its card.
  state.activate(QStringLiteral("claude-plan"));
  EXPECT_EQ(nav.section(), MacNavigation::Section::keys);
  EXPECT_EQ(state.adding(), QString());
  nav.open(MacNavigation::Section::discover);
  state.activate(QStringLiteral("groq"));
  EXPECT_EQ(nav.section(), MacNavigation::Section::discover);
  EXPECT_EQ(state.adding(), QStringLiteral("groq"));
  state.activate(QStringLiteral("gemini-plan"));
  EXPECT_EQ(state.adding(), QStringLiteral("gemini-plan"));
}

// A result that arrives after its card was closed, or after another card was opened, leaves the
// newer state alone; the approval still ends its busy state.
TEST(DiscoverActions, LateResultsLeaveANewerCardAlone) {
  struct Action {
    const char *name;
    const char *id;
    std::function<void(DiscoverScreenState &)> start;
    /// What the card shows when the result arrives while it is still open.
    const char *error;
    bool closes;
  };
  const std::vector<Action> actions = {
      // The workspace is not ready yet and has no vault: the save waits for it, then fails.
      {"save", "groq",
       [](DiscoverScreenState &s) {
         s.setKeyText(QStringLiteral("gsk_a-key-of-some-length"));
         s.saveKey();
       },
       DiscoverScreenState::saveErrorText, false},
      {"approve", "openrouter", [](DiscoverScreenState &s) { s.connectOpenRouter(); },
       DiscoverScreenState::openRouterErrorText, false},
      {"turn on", "apple", [](DiscoverScreenState &s) { s.turnOn(); },
       "The on-device model is not available on this system.", false},
      {"check", "claude-plan", [](DiscoverScreenState &s) { s.checkAgain(); }, "", true},
  };
  enum class Then { nothing, close, openOther };
  // Four actions times three follow-ups make twelve runs. Each run builds its own harness, so no
  // task from an earlier run reaches a later state.
  for (const Action &action : actions) {
    for (const Then then : {Then::nothing, Then::close, Then::openOther}) {
      DiscoverHarness env;
      // The claude tool and its credentials file exist, the setup under which the plan check's
      // result closes the card.
      env.tools.install("claude");
      env.tools.touch(".claude/.credentials.json");
      MacRouterWorkspaceModel &workspace = env.configure(env.harness.make());
      DiscoverScreenState state;
      state.setWorkspace(&workspace);
      state.open(QString::fromLatin1(action.id));
      // What the card says on opening (the on-device model's absence) stays once it is closed.
      const QString atOpen = state.error();
      action.start(state);
      // The follow-up below must happen while the result is still pending, or the run would test
      // nothing late.
      ASSERT_EQ(state.tasksRunning(), 1) << action.name << ": the result must come late for this test";
      if (then == Then::close) state.close();
      if (then == Then::openOther) state.open(QStringLiteral("ollama"));
      ASSERT_TRUE(waitUntil([&] { return state.tasksRunning() == 0; })) << action.name;
      // Whatever was done meanwhile, the finished approval leaves nothing busy.
      EXPECT_FALSE(state.oauthBusy()) << action.name;
      switch (then) {
      case Then::nothing:
        EXPECT_EQ(state.error().toStdString(), action.error) << action.name;
        EXPECT_EQ(state.adding(), action.closes ? QString() : QLatin1String(action.id)) << action.name;
        break;
      case Then::close:
        EXPECT_EQ(state.adding(), QString()) << action.name;
        // A result for a closed card keeps the error from opening, such as Apple's unavailability
        // text.
        EXPECT_EQ(state.error(), atOpen) << action.name;
        break;
      case Then::openOther:
        EXPECT_EQ(state.adding(), QStringLiteral("ollama")) << action.name;
        // The newer card gets no error from the older card's action.
        EXPECT_EQ(state.error(), QString()) << action.name;
        break;
      }
    }
  }
}

// The approval's busy flag belongs to the state, not the card, so closing and reopening keep it.
// Its time-out reports into a card opened after it started, so no error shows.
TEST_F(DiscoverStateTest, ApprovalBusyOutlivesTheCardAndOpenLeavesIt) {
  state.open(QStringLiteral("openrouter"));
  state.connectOpenRouter();
  EXPECT_TRUE(state.oauthBusy());
  state.close();
  state.open(QStringLiteral("openrouter"));
  EXPECT_TRUE(state.oauthBusy());
  ASSERT_TRUE(waitUntil([&] { return !state.oauthBusy(); }));
  EXPECT_EQ(state.error(), QString());
}

// The state is destroyed while the turn-on and the approval are still pending.
TEST_F(DiscoverStateTest, AStateGoneBeforeItsTasksEndIsNeverTouched) {
  auto doomed = std::make_unique<DiscoverScreenState>();
  doomed->setWorkspace(workspace);
  doomed->appear();
  doomed->open(QStringLiteral("apple"));
  doomed->turnOn();
  doomed->open(QStringLiteral("openrouter"));
  doomed->connectOpenRouter();
  doomed.reset();
  // The workspace's operations still run to their end.
  ASSERT_TRUE(waitUntil([&] { return workspace->notice().has_value(); }));
  // appear is followed here by at least one plan detection. The extra half-second wait lets any
  // remaining result arrive after the state is gone.
  ASSERT_TRUE(waitUntil([&] { return *env.tools.detections >= 1; }));
  QTest::qWait(500);
}

TEST_F(DiscoverStateTest, PlanAndConsoleActionsReachTheOutsideThroughTheWorkspace) {
  state.open(QStringLiteral("copilot"));
  // Both the Copilot sign-in and install go through the terminal, and the sign-in comes first.
  state.signInPlan();
  state.installPlan();
  ASSERT_EQ(env.terminal->commands.size(), 2u);
  EXPECT_EQ(env.terminal->commands[0], "gh auth login");
  state.open(QStringLiteral("claude-plan"));
  // The Claude install adds no terminal command and opens a browser page instead.
  state.installPlan();
  EXPECT_EQ(env.terminal->commands.size(), 2u) << "claude installs from its web page";
  EXPECT_TRUE(env.browser->opened.isValid());
  state.open(QStringLiteral("groq"));
  // The console action opens the catalog's console URL for the open source.
  state.openConsole();
  EXPECT_EQ(env.browser->opened, source("groq").consoleURL());
}

} // namespace
} // namespace corvane::test
