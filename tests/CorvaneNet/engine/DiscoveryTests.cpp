#include "CoroHarness.h"
#include "EngineFakes.h"
#include "FakeTransport.h"

#include "Engine/ConnectedModelCatalog.h"
#include "Engine/CorvaneEngine.h"
#include "Engine/ModelIndexClient.h"
#include "Net/ProviderError.h"
#include "Platform/Clock.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

using namespace corvane;
using namespace corvane::test;
using namespace std::chrono_literals;

namespace {

QByteArray modelList(const std::vector<std::string> &ids) {
  JSON data = JSON::array();
  for (const auto &id : ids) data.push_back(JSON{{"id", id}, {"object", "model"}});
  return QByteArray::fromStdString(dumpJSON(JSON{{"object", "list"}, {"data", data}}));
}

std::vector<std::string> liveIDs(const std::vector<ConnectedModel> &rows) {
  std::vector<std::string> ids;
  for (const auto &row : rows) ids.push_back(std::string(rawValue(row.provider)) + ":" + row.liveID);
  return ids;
}

/// An engine over a scripted vault and a transport that answers model listings per host and
/// counts them.
class DiscoveryRig {
public:
  DiscoveryRig() {
    transport->setHandler([this](const HTTPRequest &request) {
      const QString host = request.url.host();
      ++listings[host];
      auto it = replies.find(host);
      if (it == replies.end()) return FakeTransport::Reply::failing(ProviderError::network(URLError::cannotFindHost));
      return it->second;
    });
  }

  std::shared_ptr<CorvaneEngine> engine(bool infer = true, std::vector<ModelIndexEntry> index = {}) {
    if (!engine_) {
      CorvaneEngine::Dependencies deps;
      deps.transport = transport;
      deps.vault = vault;
      deps.index = std::move(index);
      deps.inferUnindexedModelPricing = infer;
      deps.clock = clock;
      engine_ = CorvaneEngine::create(std::move(deps));
    }
    return engine_;
  }

  std::vector<std::string> connected() { return liveIDs(runTask(engine()->connectedModels())); }

  void answer(const char *host, std::vector<std::string> ids) {
    replies[QString::fromLatin1(host)] = FakeTransport::Reply::ok(modelList(ids));
  }
  void fail(const char *host) {
    replies[QString::fromLatin1(host)] = FakeTransport::Reply::withStatus(503);
  }
  int listed(const char *host) { return listings[QString::fromLatin1(host)]; }

  std::shared_ptr<FakeTransport> transport = std::make_shared<FakeTransport>();
  std::shared_ptr<FakeVault> vault = std::make_shared<FakeVault>();
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
  std::map<QString, FakeTransport::Reply> replies;
  std::map<QString, int> listings;

private:
  std::shared_ptr<CorvaneEngine> engine_;
};

class Discovery : public ::testing::Test, public DiscoveryRig {};

constexpr const char *kGroq = "api.groq.com";
constexpr const char *kOpenAI = "api.openai.com";

} // namespace

TEST_F(Discovery, EachProviderIsListedOnceUntilItsEntryExpiresExactlyAtTheBoundary) {
  vault->add(ProviderID::openai, "sk-openai-key-0123456789");
  vault->add(ProviderID::groq, "gsk-groq-key-0123456789");
  answer(kOpenAI, {"gpt-5", "gpt-5.4", "gpt-5", "text-embedding-3"});
  answer(kGroq, {"llama-3.3-70b-versatile"});

  const auto rows = runTask(engine(true, ModelIndexClient::bundledFallback())->connectedModels());
  EXPECT_EQ(liveIDs(rows), (std::vector<std::string>{"openai:gpt-5", "openai:gpt-5.4", "openai:text-embedding-3",
                                                      "groq:llama-3.3-70b-versatile"}));
  EXPECT_EQ(rows[0].index->id, "openai/gpt-5.4");
  EXPECT_EQ(rows[2].index, std::nullopt) << "no guess for an embedding model";
  EXPECT_EQ(rows[3].poolSource, PoolSource::byokFree);
  const HTTPRequest &request = transport->requests().front();
  EXPECT_EQ(request.url.toString(), QStringLiteral("https://api.openai.com/v1/models"));
  EXPECT_EQ(request.header("Authorization"), QByteArrayLiteral("Bearer sk-openai-key-0123456789"));

  // Busy use within the lifetime asks no provider again.
  for (int i = 0; i < 5; ++i) {
    clock->advance(59s + 900ms);
    EXPECT_EQ(runTask(engine()->connectedModels()), rows);
  }
  EXPECT_EQ(transport->sendCount(), 2);
  clock->advance(500ms); // now exactly 300 s after the listing
  EXPECT_EQ(runTask(engine()->connectedModels()), rows);
  EXPECT_EQ(listed(kOpenAI), 2);
  EXPECT_EQ(listed(kGroq), 2);
}

TEST_F(Discovery, NewIndexForgetsEveryListAndMapsAfresh) {
  vault->add(ProviderID::groq, "gsk-groq-key-0123456789");
  answer(kGroq, {"llama-3.3-70b-versatile", "newcomer"});
  auto rows = runTask(engine(false, ModelIndexClient::bundledFallback())->connectedModels());
  EXPECT_TRUE(rows[0].index.has_value());
  EXPECT_FALSE(rows[1].index.has_value());

  ModelIndexEntry newcomer = ModelIndexClient::bundledFallback()[0];
  newcomer.id = "groq/newcomer";
  engine()->setIndex({newcomer});
  rows = runTask(engine()->connectedModels());
  EXPECT_EQ(listed(kGroq), 2);
  EXPECT_FALSE(rows[0].index.has_value());
  EXPECT_EQ(rows[1].index, newcomer);
}

TEST_F(Discovery, FailedListingFallsBackToLastKnownRowsWithoutCachingThem) {
  vault->add(ProviderID::groq, "gsk-groq-key-0123456789");
  answer(kGroq, {"llama-3.3-70b-versatile", "gemma2-9b-it"});
  const auto first = runTask(engine()->connectedModels());
  ASSERT_EQ(first.size(), 2u);

  clock->advance(301s);
  fail(kGroq);
  EXPECT_EQ(runTask(engine()->connectedModels()), first);
  EXPECT_EQ(runTask(engine()->connectedModels()), first);
  EXPECT_EQ(listed(kGroq), 3) << "a failed listing is retried at every call";

  answer(kGroq, {"gemma2-9b-it"});
  EXPECT_EQ(connected(), std::vector<std::string>{"groq:gemma2-9b-it"});
  EXPECT_EQ(connected(), std::vector<std::string>{"groq:gemma2-9b-it"});
  EXPECT_EQ(listed(kGroq), 4);
}

TEST_F(Discovery, CuratedModelsStandInForAFailedOrEmptyListingWhenGuessingIsOn) {
  struct Case {
    const char *what;
    bool infer;
    bool listingFails;
    std::vector<std::string> expected;
    int listingsAfterTwoCalls;
  };
  const std::vector<std::string> curated = {"groq:llama-3.3-70b-versatile", "groq:llama-3.1-8b-instant",
                                            "groq:qwen/qwen3-32b", "groq:deepseek-r1-distill-llama-70b",
                                            "groq:gemma2-9b-it"};
  const std::vector<Case> cases = {
      {"failed, guessing on: curated and cached", true, true, curated, 1},
      {"failed, guessing off: nothing, asked again", false, true, {}, 2},
      {"empty, guessing on: curated and cached", true, false, curated, 1},
      {"empty, guessing off: nothing, cached", false, false, {}, 1},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    DiscoveryRig fixture;
    fixture.vault->add(ProviderID::groq, "gsk-groq-key-0123456789");
    if (c.listingFails) {
      fixture.fail(kGroq);
    } else {
      fixture.answer(kGroq, {});
    }
    // An empty engine index: the curated ids come from the built-in one.
    fixture.engine(c.infer);
    EXPECT_EQ(fixture.connected(), c.expected);
    fixture.clock->advance(299s);
    EXPECT_EQ(fixture.connected(), c.expected);
    EXPECT_EQ(fixture.listed(kGroq), c.listingsAfterTwoCalls);
    fixture.clock->advance(1s);
    (void)fixture.connected();
    EXPECT_EQ(fixture.listed(kGroq), c.listingsAfterTwoCalls + 1);
  }
}

TEST_F(Discovery, ProvidersThatCannotBeListedContributeNothingAndStayUncached) {
  vault->add(ProviderID::openai, std::nullopt);                                          // no key stored
  vault->add(ProviderID::anthropic, "sk-ant-key-0123456789");                            // key read fails
  vault->failingKeys.insert("anthropic");
  vault->add(ProviderID::venice, "venice-key-0123456789");                               // no client
  vault->add(ProviderID::custom, "custom-key-0123456789", "not a url");                  // base URL unreadable
  vault->add(ProviderID::groq, "gsk-groq-key-0123456789");
  answer(kGroq, {"llama-3.3-70b-versatile"});

  EXPECT_EQ(connected(), std::vector<std::string>{"groq:llama-3.3-70b-versatile"});
  EXPECT_EQ(transport->sendCount(), 1) << "only groq is listed";

  // The same providers are tried again at the next call; groq is served from memory.
  vault->failingKeys.clear();
  answer(kOpenAI, {"gpt-4o"});
  replies[QStringLiteral("api.anthropic.com")] = FakeTransport::Reply::ok(modelList({"claude-sonnet-4-5"}));
  EXPECT_EQ(connected(), (std::vector<std::string>{"anthropic:claude-sonnet-4-5", "groq:llama-3.3-70b-versatile"}));
  EXPECT_EQ(listed("api.anthropic.com"), 1);
  EXPECT_EQ(listed(kGroq), 1);
}

TEST_F(Discovery, CustomEndpointIsListedAtItsOwnBaseURL) {
  vault->add(ProviderID::custom, "custom-key-0123456789", "https://llm.example.test/v1");
  answer("llm.example.test", {"house-model"});
  const auto rows = runTask(engine()->connectedModels());
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(transport->requests().front().url.toString(), QStringLiteral("https://llm.example.test/v1/models"));
  EXPECT_EQ(rows[0].poolSource, PoolSource::byokFree) << "custom endpoints are guessed free";
}

TEST_F(Discovery, UnlistableVaultGivesNoModelsAndKeepsTheCache) {
  vault->add(ProviderID::groq, "gsk-groq-key-0123456789");
  answer(kGroq, {"llama-3.3-70b-versatile"});
  const auto rows = runTask(engine()->connectedModels());
  vault->failList = true;
  EXPECT_EQ(runTask(engine()->connectedModels()), std::vector<ConnectedModel>{});
  vault->failList = false;
  EXPECT_EQ(runTask(engine()->connectedModels()), rows);
  EXPECT_EQ(listed(kGroq), 1);
}

TEST_F(Discovery, ListedIdsLongerThanTwoHundredCharactersOrWithControlsAreDropped) {
  vault->add(ProviderID::groq, "gsk-groq-key-0123456789");
  std::string accented;
  for (int i = 0; i < 200; ++i) accented += "\xC3\xA9"; // 200 characters in 400 bytes
  const std::vector<std::string> listedIDs = {
      std::string(200, 'a'), std::string(201, 'b'), accented, accented + "e",
      "line\nbreak", "tab\tbed", "bell\x07", "del\x7F", "next\xC2\x85line", "plain-model", "caf\xC3\xA9"};
  answer(kGroq, listedIDs);
  EXPECT_EQ(connected(), (std::vector<std::string>{"groq:" + std::string(200, 'a'), "groq:" + accented,
                                                   "groq:plain-model", "groq:caf\xC3\xA9"}));
}

namespace {

ConnectedModel servedAt(ProviderID provider, std::string model, std::optional<std::string> endpoint) {
  ConnectedModel row;
  row.provider = provider;
  row.liveID = std::move(model);
  row.endpoint = std::move(endpoint);
  return row;
}

} // namespace

// Where a candidate's request goes: the endpoint a custom candidate names, else the endpoint that
// listed its model, else the first custom endpoint the vault lists; never one for another provider.
TEST(ConnectedModelCatalogEndpoint, Table) {
  const std::string a = "https://a.example/v1";
  const std::string b = "https://b.example/v1";
  const std::vector<ConnectedModel> bListsM = {servedAt(ProviderID::custom, "other", a),
                                               servedAt(ProviderID::custom, "m", b)};
  struct Case {
    const char *name;
    ProviderID provider;
    std::optional<std::string> named;
    std::vector<ConnectedModel> connected;
    std::vector<std::pair<ProviderID, std::string>> vault;
    bool vaultFails;
    std::optional<std::string> expected;
  };
  const std::vector<std::pair<ProviderID, std::string>> openaiThenAThenB = {
      {ProviderID::openai, ""}, {ProviderID::custom, a}, {ProviderID::custom, b}};
  const Case cases[] = {
      {"another provider, even naming one", ProviderID::openai, b, bListsM, openaiThenAThenB, false, std::nullopt},
      {"the endpoint named wins over the listing", ProviderID::custom, a, bListsM, openaiThenAThenB, false, a},
      {"the endpoint that listed the model", ProviderID::custom, std::nullopt, bListsM, openaiThenAThenB, false, b},
      {"the listing is read before the vault, which may fail", ProviderID::custom, std::nullopt, bListsM, {}, true, b},
      {"a row of another provider or without endpoint does not count", ProviderID::custom, std::nullopt,
       {servedAt(ProviderID::openai, "m", b), servedAt(ProviderID::custom, "m", std::nullopt)}, openaiThenAThenB,
       false, a},
      {"unlisted: the first custom endpoint the vault lists", ProviderID::custom, std::nullopt, {},
       {{ProviderID::custom, b}, {ProviderID::custom, a}}, false, b},
      {"no custom endpoint stored", ProviderID::custom, std::nullopt, {}, {{ProviderID::openai, ""}}, false,
       std::nullopt},
      {"a vault that cannot be listed", ProviderID::custom, std::nullopt, {}, openaiThenAThenB, true, std::nullopt},
  };
  for (const auto &c : cases) {
    auto vault = std::make_shared<FakeVault>();
    for (const auto &[provider, baseURL] : c.vault) vault->add(provider, std::nullopt, baseURL);
    vault->failList = c.vaultFails;
    auto catalog = ConnectedModelCatalog::create({std::make_shared<FakeTransport>(), vault,
                                                  std::make_shared<ManualClock>(), {}, true, 10s});
    Candidate candidate;
    candidate.provider = c.provider;
    candidate.model = "m";
    candidate.endpoint = c.named;
    EXPECT_EQ(runTask(catalog->endpointFor(candidate, c.connected)), c.expected) << c.name;
    EXPECT_EQ(vault->keyReads, 0) << c.name;
  }
}
