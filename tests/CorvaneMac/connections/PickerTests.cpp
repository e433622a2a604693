// The model picker's rows: what is offered, in which section, found by which search.

#include "ConnectionsFixture.h"

#include <gtest/gtest.h>

namespace corvane::test {
namespace {

using Access = MacWorkspaceTestAccess;

std::vector<std::string> ids(const std::vector<MacModelRow> &rows) {
  std::vector<std::string> out;
  for (const auto &row : rows) out.push_back(row.id);
  return out;
}

const MacModelRow *rowWithID(const std::vector<MacModelRow> &rows, std::string_view id) {
  for (const auto &row : rows) {
    if (row.id == id) return &row;
  }
  return nullptr;
}

// With no accounts, no connected models and an empty index, only the built-in free row is offered,
// in the list model as well as in a fresh build.
TEST(Picker, NothingConnectedOffersOnlyTheFreeRow) {
  WorkspaceHarness harness;
  auto &model = harness.make();
  Access::setIndex(model, {});
  const auto rows = model.allModelRows(QString());
  ASSERT_EQ(ids(rows), std::vector<std::string>{"builtin.free"});
  const MacModelRow &free = rows.front();
  EXPECT_EQ(free.name, "Corvane Free");
  EXPECT_EQ(free.subtitle, "Shared \u00B7 asks once before first use");
  EXPECT_EQ(free.group, MacModelGroup::free);
  EXPECT_EQ(free.kind, ReceiptSourceKind::freeCloud);
  // The outer optional being set means the row can be picked here; the inner one is empty, unlike
  // connected rows, which carry a provider and model. Compare the disabled Anthropic row below,
  // whose outer value is empty.
  ASSERT_TRUE(free.choice.has_value());
  EXPECT_FALSE(free.choice->has_value());
  EXPECT_EQ(model.modelRowList()->count(), 1);

  // With consent recorded the free row says so.
  Access::setConsentVersion(model, model.manifest().consentVersion);
  // Recording the manifest's consent version changes only the free row's subtitle, from asking to
  // allowed.
  EXPECT_EQ(model.allModelRows(QString()).front().subtitle, "Shared \u00B7 you allowed this");
}

// The expected list below pins both the section order (plan, OpenRouter rows, key rows, local
// engines, then the free row) and the de-duplication of index entries against connected rows.
TEST(Picker, RowsOfEverySourceInSectionOrderEachOnce) {
  WorkspaceHarness harness;
  auto &model = harness.make();
  // The third argument false marks acct_2 as disabled, so its Anthropic provider has a key on file
  // but is not connected.
  model.setAccounts({account("acct_1", ProviderID::openai), account("acct_2", ProviderID::anthropic, false),
                     account("acct_3", ProviderID::groq)});
  model.setConnectedModels({connectedModel(ProviderID::openai, "gpt-5"), connectedModel(ProviderID::groq, "llama-x"),
                            connectedModel(ProviderID::openrouter, "qwen/qwen3")});
  Access::setIndex(model, {
                              indexEntry("openai/gpt-5", "GPT-5"),                  // a row's name, another case
                              indexEntry("x/gpt-5", "gpt-5"),                       // the same name again
                              indexEntry("openai/GPT-5-MINI", "GPT-5 mini"),        // connected through the key
                              indexEntry("anthropic/claude", "Claude"),             // only a disabled account
                              indexEntry("deepseek/r1:free", "R1 free", true),      // free: OpenRouter
                              indexEntry("deepseek/r1", "R1"),                      // paid: DeepSeek
                              indexEntry("meta-llama/llama-4:free", "Llama free", true), // free: Groq
                              indexEntry("qwen/qwen3", "Qwen 3"),                   // a connected row's id
                              indexEntry("", "No namespace"),
                          });
  // Ollama is listed but not ready, so it yields no "local:ollama" row; only ready engines become
  // rows.
  Access::setLocalEngines(model, {{"apple", "Apple FoundationModels", "", "Instant", true},
                                  {"ollama", "Ollama", "", "Not running", false},
                                  {"lmstudio", "LM Studio", "", "Instant", true}});
  Access::setPlanStatuses(model, {{MacPlan::claude, MacPlanState::connected}});

  const auto rows = model.allModelRows(QString());
  // "openai/gpt-5" and "x/gpt-5" are absent because their names match "gpt-5" ignoring case, and
  // "qwen/qwen3" appears once because a connected row already has that id. The entry with an empty
  // id still gives "openrouter:", since an empty namespace infers OpenRouter.
  EXPECT_EQ(ids(rows), (std::vector<std::string>{
                           "plan:plan.claude",
                           "openrouter:qwen/qwen3", "openrouter:deepseek/r1:free", "openrouter:",
                           "openai:gpt-5", "groq:llama-x", "openai:openai/GPT-5-MINI", "anthropic:anthropic/claude",
                           "deepseek:deepseek/r1", "groq:meta-llama/llama-4:free",
                           "local:apple", "local:lmstudio",
                           "builtin.free"}));
  // The connected Claude plan is offered first and carries the plan id as its agent, not as a
  // model choice.
  const auto *plan = rowWithID(rows, "plan:plan.claude");
  ASSERT_TRUE(plan);
  EXPECT_EQ(plan->name, "Claude Plan");
  EXPECT_EQ(plan->subtitle, "$0 API cost \u00B7 Claude Code");
  EXPECT_EQ(plan->agentID, std::optional<std::string>("plan.claude"));
  EXPECT_EQ(plan->kind, ReceiptSourceKind::plan);

  const auto *gpt = rowWithID(rows, "openai:gpt-5");
  EXPECT_EQ(gpt->subtitle, "OpenAI \u00B7 OpenAI Direct");
  EXPECT_FALSE(gpt->isFree);
  EXPECT_EQ(gpt->choice, std::optional<std::optional<MacModelChoice>>(MacModelChoice{"openai", "gpt-5"}));
  // The subtitle pairs the provider with a second label, which differs between OpenAI and Groq.
  EXPECT_EQ(rowWithID(rows, "groq:llama-x")->subtitle, "Groq \u00B7 Groq Free");

  // An index model whose only account is disabled is shown but cannot be picked: it has no choice
  // and instead names the provider to search for in Discover.
  const auto *claude = rowWithID(rows, "anthropic:anthropic/claude");
  EXPECT_FALSE(claude->isConnected);
  EXPECT_FALSE(claude->choice.has_value());
  EXPECT_EQ(claude->discoverQuery, std::optional<std::string>("Anthropic"));
  EXPECT_EQ(claude->subtitle, "Anthropic \u00B7 Anthropic Direct");

  // This index entry is inferred as OpenAI from its namespace, and the enabled OpenAI key makes it
  // pickable. The choice keeps the full index id with its original case as the model.
  const auto *mini = rowWithID(rows, "openai:openai/GPT-5-MINI");
  EXPECT_TRUE(mini->isConnected);
  EXPECT_EQ(mini->choice, std::optional<std::optional<MacModelChoice>>(MacModelChoice{"openai", "openai/GPT-5-MINI"}));

  // The ":free" DeepSeek entry is routed to OpenRouter and sits in the one-click group, while the
  // paid entry goes to DeepSeek itself.
  const auto *freeR1 = rowWithID(rows, "openrouter:deepseek/r1:free");
  EXPECT_EQ(freeR1->group, MacModelGroup::oneClick);
  EXPECT_TRUE(freeR1->isFree);
  EXPECT_EQ(rowWithID(rows, "deepseek:deepseek/r1")->subtitle, "DeepSeek \u00B7 DeepSeek Direct");

  // The Apple engine's row is renamed from the engine's own name "Apple FoundationModels"; LM
  // Studio keeps its engine name.
  const auto *apple = rowWithID(rows, "local:apple");
  EXPECT_EQ(apple->name, "Apple On-Device");
  EXPECT_TRUE(apple->selectsLocal);
  EXPECT_EQ(apple->kind, ReceiptSourceKind::local);
  EXPECT_EQ(rowWithID(rows, "local:lmstudio")->name, "LM Studio");
}

// A custom endpoint on a loopback host counts as local. A remote host or a base URL that cannot be
// parsed falls back to the key group and the byok receipt kind.
TEST(Picker, CustomEndpointRowsFollowWhereTheEndpointIs) {
  struct Case {
    const char *baseURL;
    MacModelGroup group;
    ReceiptSourceKind kind;
  };
  for (const Case &c : {Case{"http://localhost:8000/v1", MacModelGroup::local, ReceiptSourceKind::local},
                        Case{"http://[::1]:8000/v1", MacModelGroup::local, ReceiptSourceKind::local},
                        Case{"https://models.example.com/v1", MacModelGroup::keys, ReceiptSourceKind::byok},
                        Case{"not a url", MacModelGroup::keys, ReceiptSourceKind::byok}}) {
    WorkspaceHarness harness;
    auto &model = harness.make();
    Access::setIndex(model, {});
    // A disabled custom account still decides where the endpoint is.
    model.setAccounts({account("acct_c", ProviderID::custom, false, c.baseURL)});
    model.setConnectedModels({connectedModel(ProviderID::custom, "qwen-local")});
    const auto rows = model.allModelRows(QString());
    const auto *row = rowWithID(rows, "custom:qwen-local");
    ASSERT_TRUE(row) << c.baseURL;
    EXPECT_EQ(row->group, c.group) << c.baseURL;
    EXPECT_EQ(row->kind, c.kind) << c.baseURL;
    // The provider-level group must agree with the row's group, so both read the same account's
    // base URL.
    EXPECT_EQ(model.group(ProviderID::custom), c.group) << c.baseURL;
  }
}

// Two custom endpoints that both list "served-model": each endpoint's models show under its own
// label, are picked with their endpoint, and are marked by where that endpoint is.
TEST(Picker, EachCustomEndpointsModelsShowUnderItsLabelAndWhereItIs) {
  const std::string lab = "http://127.0.0.1:8001/v1";
  const std::string cloud = "https://models.example.com/v1";
  WorkspaceHarness harness;
  auto &model = harness.make();
  Access::setIndex(model, {});
  // The fourth argument is the account's base URL; both accounts are enabled and differ only by
  // endpoint and label.
  auto labAccount = account("acct_l", ProviderID::custom, true, lab);
  labAccount.label = "Lab";
  auto cloudAccount = account("acct_c", ProviderID::custom, true, cloud);
  cloudAccount.label = "Cloud";
  model.setAccounts({labAccount, cloudAccount});
  // Builds a connected custom model tied to one endpoint, so the same model id can come from two
  // places.
  auto servedAt = [](std::string id, std::string endpoint) {
    ConnectedModel row = connectedModel(ProviderID::custom, std::move(id));
    row.endpoint = std::move(endpoint);
    return row;
  };
  model.setConnectedModels({servedAt("served-model", lab), servedAt("served-model", cloud), servedAt("cloud-only", cloud)});
  const auto rows = model.allModelRows(QString());

  struct Case {
    const char *id;
    const std::string &endpoint;
    const char *subtitle;
    MacModelGroup group;
    ReceiptSourceKind kind;
  };
  // Both endpoints serve "served-model". The lab one keeps the plain id, while the cloud one gets
  // its endpoint appended, with the https port 443 made explicit, so ids stay unique. "cloud-only"
  // has no clash and needs no suffix.
  for (const Case &c : {Case{"custom:served-model", lab, "Custom endpoint \u00B7 Lab", MacModelGroup::local,
                             ReceiptSourceKind::local},
                        Case{"custom:served-model@https://models.example.com:443", cloud,
                             "Custom endpoint \u00B7 Cloud", MacModelGroup::keys, ReceiptSourceKind::byok},
                        Case{"custom:cloud-only", cloud, "Custom endpoint \u00B7 Cloud", MacModelGroup::keys,
                             ReceiptSourceKind::byok}}) {
    const auto *row = rowWithID(rows, c.id);
    ASSERT_TRUE(row) << c.id;
    EXPECT_EQ(row->subtitle, c.subtitle) << c.id;
    EXPECT_EQ(row->group, c.group) << c.id;
    EXPECT_EQ(row->kind, c.kind) << c.id;
    ASSERT_TRUE(row->choice && *row->choice) << c.id;
    // The picked choice carries the endpoint, so sending can tell the two "served-model" rows
    // apart.
    EXPECT_EQ((*row->choice)->endpoint, std::optional<std::string>(c.endpoint)) << c.id;
    // The chip's mark follows the endpoint of the model picked.
    model.setModelChoice(**row->choice);
    // After the pick, the route kind shown on the chip is local for the loopback endpoint and byok
    // for the remote one.
    EXPECT_EQ(model.currentRouteKind(), c.kind) << c.id;
  }
  // Searching "cloud" matches the account label in the subtitle, not the model ids.
  EXPECT_EQ(ids(model.allModelRows(QStringLiteral("cloud"))),
            (std::vector<std::string>{"custom:served-model@https://models.example.com:443", "custom:cloud-only"}))
      << "an endpoint's label finds its models";
}

TEST(Picker, SearchKeepsFreeRowsForPartsOfTheWordFree) {
  WorkspaceHarness harness;
  auto &model = harness.make();
  model.setAccounts({account("acct_1", ProviderID::openai)});
  model.setConnectedModels({connectedModel(ProviderID::openai, "gpt-5"), connectedModel(ProviderID::groq, "llama-x")});
  Access::setIndex(model, {indexEntry("anthropic/claude-free-ish", "Claude Freeform")});
  struct Case {
    const char *query;
    std::vector<std::string> ids;
  };
  for (const Case &c : {
           // The query is trimmed and matched ignoring case. Groq's row matches through "Groq
           // Free" in its subtitle, and the Anthropic entry matches through its id and name even
           // without an Anthropic account.
           Case{"  FREE \n", {"groq:llama-x", "anthropic:anthropic/claude-free-ish", "builtin.free"}},
           Case{"ee", {"groq:llama-x", "anthropic:anthropic/claude-free-ish", "builtin.free"}},
           Case{"openai", {"openai:gpt-5"}},
           Case{"GPT", {"openai:gpt-5"}},
           Case{"nothing like this", {}},
       }) {
    // "GPT" finds only the connected OpenAI row because no index entry has that text.
    EXPECT_EQ(ids(model.allModelRows(QString::fromUtf8(c.query))), c.ids) << c.query;
  }
}

/// What a view holds of the picker list, kept only from the list's change signals.
struct ViewMirror {
  // A reference only: the mirror must not outlive the list it watches.
  MacModelRowListModel &list;
  std::vector<std::string> rows; // id and subtitle of each row
  // Counts modelReset signals; the tests expect zero, so every change must arrive as inserts,
  // removals, moves or data changes.
  int resets = 0;

  // The initial read covers the whole list; on an empty list, read(0, -1) runs no iterations and
  // returns nothing.
  explicit ViewMirror(MacModelRowListModel &model) : list(model) {
    rows = read(0, list.rowCount() - 1);
    // first and last are the new rows' positions after insertion, so they are read back from the
    // list and spliced in at first.
    QObject::connect(&list, &QAbstractItemModel::rowsInserted, [this](const QModelIndex &, int first, int last) {
      const auto added = read(first, last);
      rows.insert(rows.begin() + first, added.begin(), added.end());
    });
    QObject::connect(&list, &QAbstractItemModel::rowsRemoved, [this](const QModelIndex &, int first, int last) {
      // The removed range is inclusive, hence last + 1 as the erase end.
      rows.erase(rows.begin() + first, rows.begin() + last + 1);
    });
    QObject::connect(&list, &QAbstractItemModel::rowsMoved,
                     [this](const QModelIndex &, int first, int last, const QModelIndex &, int to) {
                       std::vector<std::string> moved(rows.begin() + first, rows.begin() + last + 1);
                       rows.erase(rows.begin() + first, rows.begin() + last + 1);
                       // Qt gives the destination as an index before the move. Once the block is
                       // erased, a later target shifts down by the block's size. Example: moving
                       // rows 1..2 of [a,b,c,d,e,f] to 5 erases to [a,d,e,f], sets to = 3, and
                       // gives [a,d,e,b,c,f].
                       if (to > first) to -= last - first + 1;
                       rows.insert(rows.begin() + to, moved.begin(), moved.end());
                     });
    // Rereads the changed rows and overwrites them in place, so subtitle-only changes such as
    // consent show without a reset.
    QObject::connect(&list, &QAbstractItemModel::dataChanged, [this](const QModelIndex &from, const QModelIndex &to) {
      const auto changed = read(from.row(), to.row());
      std::copy(changed.begin(), changed.end(), rows.begin() + from.row());
    });
    QObject::connect(&list, &QAbstractItemModel::modelReset, [this] {
      ++resets;
      rows = read(0, list.rowCount() - 1);
    });
  }

  // Formats each row as "id | subtitle", the same form described() gives built rows, so the two
  // compare directly.
  std::vector<std::string> read(int first, int last) const {
    std::vector<std::string> out;
    for (int row = first; row <= last; ++row) {
      const QModelIndex at = list.index(row);
      out.push_back((list.data(at, MacModelRowListModel::IdRole).toString() + QStringLiteral(" | ") +
                     list.data(at, MacModelRowListModel::SubtitleRole).toString())
                        .toStdString());
    }
    return out;
  }
};

std::vector<std::string> described(const std::vector<MacModelRow> &rows) {
  std::vector<std::string> out;
  for (const auto &row : rows) out.push_back(row.id + " | " + row.subtitle);
  return out;
}

TEST(Picker, ListModelFiltersItsRowsByKeyedEditsAndFollowsTheInputs) {
  WorkspaceHarness harness;
  auto &model = harness.make();
  model.setAccounts({account("acct_1", ProviderID::openai)});
  std::vector<ModelIndexEntry> index;
  // Of the 24 entries, those with i divisible by 3 get the mistral namespace and the rest openai,
  // and every fourth is free. For example, i = 4 gives "openai/m-4", free, and i = 3 gives
  // "mistral/m-3", paid.
  for (int i = 0; i < 24; ++i) {
    const std::string n = std::to_string(i);
    index.push_back(indexEntry((i % 3 ? "openai/m-" : "mistral/m-") + n, "Model " + n, i % 4 == 0));
  }
  Access::setIndex(model, std::move(index));
  auto *list = model.modelRowList();
  ViewMirror view(*list);

  // Every keystroke: the view's rows, the list's rows and a fresh build agree, without a reset.
  for (const char *query : {"m", "model 1", "model 2", "1", "", "free", "nothing like this", "mistral", " "}) {
    // Each query goes through the list, and the mirror, the list's own rows and a fresh build must
    // all agree afterwards.
    list->setQuery(QString::fromUtf8(query));
    const auto expected = described(model.allModelRows(QString::fromUtf8(query)));
    EXPECT_EQ(view.rows, expected) << query;
    const auto shown = list->rows();
    EXPECT_EQ(described(std::vector<MacModelRow>(shown.begin(), shown.end())), expected) << query;
  }
  EXPECT_EQ(view.resets, 0);

  // An input that changes after a search shows in the searched rows.
  list->setQuery(QStringLiteral("gpt"));
  // Before any connected model exists, "gpt" matches nothing in this index.
  EXPECT_EQ(list->count(), 0);
  // The list was not told to search again; it must rebuild for its current query when the inputs
  // change.
  model.setConnectedModels({connectedModel(ProviderID::openai, "gpt-5")});
  EXPECT_EQ(view.rows, std::vector<std::string>{"openai:gpt-5 | OpenAI \u00B7 OpenAI Direct"});
  list->setQuery(QStringLiteral("shared"));
  // Consent changes the free row's subtitle while the "shared" search is active, and the mirror
  // must see the new text.
  Access::setConsentVersion(model, model.manifest().consentVersion);
  EXPECT_EQ(view.rows, std::vector<std::string>{"builtin.free | Shared \u00B7 you allowed this"});

  // A snapshot keeps its rows while the list moves on.
  const auto before = list->rows();
  // The copy taken above must keep its single free row after the connected models and query
  // change.
  model.setConnectedModels({});
  list->setQuery(QString());
  ASSERT_EQ(before.size(), 1u);
  EXPECT_EQ(before[0].id, "builtin.free");

  // A view that types while it hears of a rebuild gets the rows of what it typed.
  const auto typing = QObject::connect(list, &QAbstractItemModel::rowsInserted,
                                       [list] { list->setQuery(QStringLiteral("model 2")); });
  // The handler connected above calls setQuery from inside rowsInserted, so the list must finish
  // with the rows of that query.
  model.setConnectedModels({connectedModel(ProviderID::openai, "gpt-5")});
  // Disconnected so later insertions do not keep retyping the query.
  QObject::disconnect(typing);
  EXPECT_EQ(view.rows, described(model.allModelRows(QStringLiteral("model 2"))));
  EXPECT_EQ(view.resets, 0);
}

// Namespace matching ignores case and stray slashes; google maps to Gemini and both x-ai and xai
// to xAI. Free DeepSeek goes to OpenRouter and free meta-llama to Groq. Empty or unlisted
// namespaces fall back to OpenRouter.
TEST(Picker, InferredProviderByNamespace) {
  struct Case {
    const char *id;
    bool free;
    ProviderID provider;
  };
  for (const Case &c : {Case{"anthropic/x", false, ProviderID::anthropic}, Case{"OpenAI/x", false, ProviderID::openai},
                        Case{"google/x", false, ProviderID::gemini}, Case{"x-ai/x", false, ProviderID::xai},
                        Case{"xai/x", false, ProviderID::xai}, Case{"deepseek/x", true, ProviderID::openrouter},
                        Case{"deepseek/x", false, ProviderID::deepseek}, Case{"moonshotai/x", false, ProviderID::moonshot},
                        Case{"minimax/x", false, ProviderID::minimax}, Case{"nvidia/x", false, ProviderID::nvidia},
                        Case{"cerebras/x", false, ProviderID::cerebras}, Case{"meta-llama/x", true, ProviderID::groq},
                        Case{"qwen/x", false, ProviderID::openrouter}, Case{"//deepseek//x", false, ProviderID::deepseek},
                        Case{"", false, ProviderID::openrouter}, Case{"mistral/x", false, ProviderID::openrouter}}) {
    EXPECT_EQ(MacRouterWorkspaceModel::inferredProvider(indexEntry(c.id, "n", c.free)), c.provider) << c.id;
  }
}

} // namespace
} // namespace corvane::test
