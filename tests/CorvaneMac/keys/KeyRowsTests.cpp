// The key tier's rows, price lines and free-pool figures, computed from a workspace whose
// accounts and pool segments are set directly, and from the engine's counters through a refresh.

#include "../connections/ConnectionsFixture.h"
#include "../history/HistoryFixture.h"

#include "Corvane/App/Connections/ConnectionsKeyRows.h"

#include <gtest/gtest.h>

namespace corvane::test {
namespace {

// Every figure below is formatted with this fixed US English locale, so 1000 reads "1,000" in the
// expected texts. PriceLines contrasts this with a German locale.
const QLocale english(QLocale::English, QLocale::UnitedStates);

// Finds a row by sourceID. If none matches, it records a non-fatal failure and returns a
// default-constructed static row, so the test goes on and fails on that row's empty fields instead
// of crashing.
const ConnectionsKeyRow &row(const std::vector<ConnectionsKeyRow> &rows, const std::string &id) {
  static const ConnectionsKeyRow missing;
  for (const auto &r : rows) {
    if (r.sourceID == id) return r;
  }
  ADD_FAILURE() << "no row " << id;
  return missing;
}

struct KeyRows : ::testing::Test {
  WorkspaceHarness harness;
  // This is declared after harness, so harness is already constructed when its make() runs in this
  // initializer.
  MacRouterWorkspaceModel &workspace = harness.make();
  // This recomputes from the workspace's current state on every call, so tests call it again after
  // each change rather than keeping an old vector.
  std::vector<ConnectionsKeyRow> rows() const { return ConnectionsKeys::rows(workspace, english); }
  // Each call stands for a case's whole pool state: the "no segment" case right after a Groq case
  // expects no allowance.
  void segments(std::vector<MacPoolSegment> list) { workspace.poolSegmentList()->setSegments(std::move(list)); }
};

TEST_F(KeyRows, NothingStoredListsSevenAddRowsThenFiveChineseOnes) {
  const auto all = rows();
  // With no accounts stored, the list has 12 rows and every one is an add form.
  ASSERT_EQ(all.size(), 12u);
  std::vector<std::string> ids;
  for (const auto &r : all) {
    EXPECT_EQ(r.form, ConnectionsKeyRow::Form::add) << r.sourceID;
    // A '*' is appended to China rows, so one comparison checks both the order and the china flag:
    // seven plain rows first, then the five starred ones.
    ids.push_back(r.sourceID + (r.china ? "*" : ""));
  }
  EXPECT_EQ(ids, (std::vector<std::string>{"groq", "nvidia", "cerebras", "gemini", "anthropic", "openai", "xai",
                                           "minimax*", "moonshot*", "deepseek*", "zhipu*", "qwen*"}));
  struct Case {
    const char *id;
    const char *title;
    const char *description;
  };
  // These spot checks cover a free provider, two paid ones and two China rows; each kind of add
  // row gets its own description.
  for (const Case &c : {Case{"groq", "Groq", "Free daily allowance"},
                        Case{"anthropic", "Anthropic", "Pay as you go on your account."},
                        Case{"xai", "xAI", "Grok models on your own account."},
                        Case{"deepseek", "DeepSeek", "Your own key"}, Case{"zhipu", "Zhipu GLM", "Your own key"}}) {
    EXPECT_EQ(row(all, c.id).title.toStdString(), c.title);
    EXPECT_EQ(row(all, c.id).description.toStdString(), c.description) << c.id;
  }
}

TEST_F(KeyRows, FormsFollowTheStoredAccounts) {
  const std::string zhipu(DiscoverCatalog::zhipuPresetURL());
  const std::string qwen(DiscoverCatalog::qwenPresetURL());
  // The disabled Groq account still turns its row into a provider form. The custom accounts match
  // a China preset only when their URL equals the preset's exactly, so qwen's extra '/' leaves its
  // row an add form.
  workspace.setAccounts({account("acct_1", ProviderID::groq, /*enabled=*/false),
                         account("acct_2", ProviderID::custom, true, zhipu),
                         account("acct_3", ProviderID::custom, true, qwen + "/")});
  const auto all = rows();
  const auto &groq = row(all, "groq");
  EXPECT_EQ(groq.form, ConnectionsKeyRow::Form::provider) << "a paused account still connects";
  EXPECT_EQ(groq.monogram.toStdString(), MacBot::bot(ProviderID::groq).monogram());
  EXPECT_EQ(row(all, "zhipu").form, ConnectionsKeyRow::Form::preset);
  EXPECT_EQ(row(all, "zhipu").description.toStdString(), "Your own key · added as a custom endpoint");
  EXPECT_EQ(row(all, "qwen").form, ConnectionsKeyRow::Form::add) << "a trailing slash is another URL";
  EXPECT_EQ(row(all, "nvidia").form, ConnectionsKeyRow::Form::add);
}

TEST_F(KeyRows, AllowanceBlockOfAFreeProvider) {
  workspace.setAccounts({account("acct_1", ProviderID::groq), account("acct_2", ProviderID::openai),
                         account("acct_3", ProviderID::nvidia)});
  struct Case {
    const char *name;
    std::vector<MacPoolSegment> segments;
    bool shown;
    double fraction;
    const char *text;
    bool near;
  };
  // The fraction is remaining over limit. 50/1000 = 0.05 is near the limit, but exactly 100/1000 =
  // 0.1 is not, so "near" means strictly under a tenth. A limit of 0 hides the block instead of
  // dividing. Only a segment named "Groq" feeds the Groq row.
  for (const Case &c : {
           Case{"near the limit", {{"Groq", 50, 1000}}, true, 0.05, "50/1,000 left", true},
           Case{"exactly a tenth", {{"Groq", 100, 1000}}, true, 0.1, "100/1,000 left", false},
           Case{"no segment", {}, false, 0, "", false},
           Case{"limit 0", {{"Groq", 0, 0}}, false, 0, "", false},
           Case{"other names only", {{"Corvane Free", 5, 300}, {"OpenAI", 1, 1000}}, false, 0, "", false},
       }) {
    segments(c.segments);
    const auto all = rows();
    const auto &groq = row(all, "groq");
    EXPECT_EQ(groq.hasAllowance, c.shown) << c.name;
    EXPECT_DOUBLE_EQ(groq.allowanceFraction, c.fraction) << c.name;
    EXPECT_EQ(groq.allowanceText.toStdString(), c.text) << c.name;
    EXPECT_EQ(groq.nearLimit, c.near) << c.name;
  }
  // A paid provider never shows the block, even under a segment of its own name.
  segments({{"OpenAI", 1, 1000}});
  const auto all = rows();
  EXPECT_FALSE(row(all, "openai").hasAllowance);
}

TEST_F(KeyRows, PriceLines) {
  workspace.setAccounts({account("acct_1", ProviderID::groq), account("acct_2", ProviderID::openai)});
  const auto all = rows();
  // With its account, Groq's line shows the 1,000 daily figure grouped by the locale. OpenAI's
  // markup is printed with four decimals.
  EXPECT_EQ(row(all, "groq").description.toStdString(), "+1,000 free/day · $0 markup");
  EXPECT_EQ(row(all, "openai").description.toStdString(), "Direct key · $0.0000 markup");
  // When no daily figure is given, the line drops the "+N free/day" part and reads "Your own key".
  EXPECT_EQ(ConnectionsKeys::providerDescription(false, std::nullopt, english).toStdString(),
            "Your own key · $0 markup");
  // Grouping follows the locale it is given.
  EXPECT_EQ(ConnectionsKeys::providerDescription(false, 1000, QLocale(QLocale::German)).toStdString(),
            "+1.000 free/day · $0 markup");
}

TEST_F(KeyRows, FreePoolFigures) {
  struct Case {
    const char *name;
    std::vector<MacPoolSegment> segments;
    qint64 limit;
    double fraction;
    const char *text;
  };
  for (const Case &c : {
           // A segment named "Corvane Free" drives the pool. With none, the workspace's own count
           // over 300 is used: 300/300 gives a fraction of 1.0. A Groq segment is not counted
           // here.
           Case{"no segment: the workspace's count over 300", {{"Groq", 1, 2}}, 300, 1.0, "300/300 left"},
           Case{"limit 0 shows over 1", {{"Corvane Free", 0, 0}}, 1, 0.0, "0/1 left"},
           Case{"above its limit", {{"Corvane Free", 1500, 1000}}, 1000, 1.5, "1,500/1,000 left"},
       }) {
    segments(c.segments);
    const auto figures = ConnectionsKeys::freePool(workspace, english);
    EXPECT_EQ(figures.limit, c.limit) << c.name;
    EXPECT_DOUBLE_EQ(figures.fraction, c.fraction) << c.name;
    EXPECT_EQ(figures.text.toStdString(), c.text) << c.name;
  }
}

// Unlike the fixture tests, each case builds a fresh HistoryHarness whose engine counters are read
// during start-up.
TEST(KeyTierPoolFigures, FromTheEnginesCounters) {
  // Builds a counter tagged with a model name, so one pool can carry several counters.
  const auto model = [](std::string pool, std::int64_t remaining, std::int64_t limit, std::string name) {
    QuotaCounter c = counter(std::move(pool), remaining, limit);
    c.providerModel = std::move(name);
    return c;
  };
  struct Case {
    const char *name;
    std::vector<QuotaCounter> counters;
    std::vector<ProviderID> keys;
    const char *pool;
    double fraction;
    /// The Groq row's allowance; empty for none.
    const char *groq;
  };
  // Pool text and Groq allowance per case. A Groq key with no Groq counter shows 1,000/1,000.
  // Among Groq's models, llama-b (700/14,400 ≈ 0.049) is picked; it leads both by amount left and
  // by share, as does b:two's 40/100 in the shared pool. 120/300 gives 0.4.
  for (const Case &c : {
           Case{"a fresh install", {}, {}, "300/300 left", 1.0, ""},
           Case{"the shared pool at 0 of 0", {counter("free_cloud", 0, 0)}, {}, "0/1 left", 0.0, ""},
           Case{"the shared pool at 0 of 0 with a Groq key",
                {counter("free_cloud", 0, 0)},
                {ProviderID::groq},
                "0/1 left",
                0.0,
                "1,000/1,000 left"},
           Case{"two models of Groq",
                {counter("free_cloud", 120, 300), model("groq", 10, 1000, "llama-a"),
                 model("groq", 700, 14400, "llama-b"), model("groq", 30, 1000, "llama-c")},
                {ProviderID::groq},
                "120/300 left",
                0.4,
                "700/14,400 left"},
           Case{"two models of the shared pool",
                {model("free_cloud", 5, 50, "a:one"), model("free_cloud", 40, 100, "b:two")},
                {},
                "40/100 left",
                0.4,
                ""},
       }) {
    SCOPED_TRACE(c.name);
    HistoryHarness h;
    // Counters and accounts are set before started(), so the first refresh already sees them.
    h.tankEngine->tankValue.pools = c.counters;
    for (const ProviderID provider : c.keys) h.addAccount(provider);
    auto &workspace = h.started();
    const auto figures = ConnectionsKeys::freePool(workspace, english);
    EXPECT_EQ(figures.text.toStdString(), c.pool);
    EXPECT_DOUBLE_EQ(figures.fraction, c.fraction);
    const auto all = ConnectionsKeys::rows(workspace, english);
    EXPECT_EQ(row(all, "groq").allowanceText.toStdString(), c.groq);
  }
}

} // namespace
} // namespace corvane::test
