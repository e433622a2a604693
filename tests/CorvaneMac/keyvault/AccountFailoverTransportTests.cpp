// The key failover transport over a scripted base transport and a real vault.
#include "Keys/AccountFailoverTransport.h"
#include "VaultFixture.h"

#include "FakeTransport.h"
#include "Net/ProviderError.h"

#include <gtest/gtest.h>

#include <map>

namespace corvane {
namespace {

using test::FakeTransport;
using test::runTask;

// The three keys are handed out in this order by addAccounts, so account index 0, 1 and 2 hold kA,
// kB and kC. The case tables below depend on that mapping.
const std::string kA = "sk-A-0000000000000000";
const std::string kB = "sk-B-0000000000000000";
const std::string kC = "sk-C-0000000000000000";

/// A vault with accounts A, B, C, a scripted base transport and the transport over both.
struct Rig {
  /// Adds accounts A, B, C (as many as asked) of `provider`.
  std::vector<MacAccount> addAccounts(ProviderID provider, int count) {
    // The count check runs before each push, so a count of 0 adds nothing. A count above three
    // stops at kC, because the list ends there.
    std::vector<MacAccount> added;
    for (const auto &key : {kA, kB, kC}) {
      if (static_cast<int>(added.size()) == count) break;
      added.push_back(f.add(provider, "", key));
    }
    return added;
  }

  /// The keys of `provider` now cooling: those ordered after a fresh (ready) account, but for
  /// keys the provider refused outright.
  std::vector<std::string> coolingKeys(ProviderID provider) {
    // A just-added account counts as ready, so anything the vault orders after it is cooling. It
    // is removed before returning so it cannot take part in later sends or orderings.
    const auto sentinel = f.add(provider, "sentinel", "sk-sentinel-000000000");
    const auto ordered = runTask(f.vault->orderedKeys(provider));
    runTask(f.vault->removeAccount(sentinel.id));
    std::vector<std::string> cooling;
    // `after` turns true only once the sentinel has been checked, so the sentinel's own key is
    // never collected. For example, the order A, sentinel, B, C with C refused gives {B}.
    bool after = false;
    for (const auto &pair : ordered) {
      // Keys the provider refused outright come last, cooling or not.
      if (after && !f.vault->refusals().contains(pair.account.id)) cooling.push_back(pair.key);
      after = after || pair.account.id == sentinel.id;
    }
    return cooling;
  }

  /// Answers by the key a request carries: the scripted status (200 by default); refusals have a
  /// body that never ends, so dropping one unread is counted.
  void answerByKey(std::map<std::string, std::int64_t> statuses) {
    // `statuses` is captured by value, so the handler keeps its own copy of the script. A request
    // with no credential looks up the empty key and answers 200 unless that key is scripted.
    base->setHandler([statuses](const HTTPRequest &request) {
      const auto key = AccountFailoverTransport::credential(request).value_or("");
      const auto found = statuses.find(key);
      auto reply = FakeTransport::Reply::withStatus(found == statuses.end() ? 200 : found->second,
                                                    QByteArray::fromStdString("from " + key));
      // Only failover statuses get a body that never ends. A 401 or 403 body ends normally, so
      // droppedBodies counts only answers the transport passed over.
      reply.neverEnds = AccountFailoverTransport::isFailoverStatus(reply.status);
      return reply;
    });
  }

  // One entry per request the base transport received, in send order; a request without a
  // credential contributes "".
  std::vector<std::string> sentKeys() const {
    std::vector<std::string> keys;
    for (const auto &request : base->requests()) keys.push_back(AccountFailoverTransport::credential(request).value_or(""));
    return keys;
  }

  // Members are built in declaration order, so the vault fixture and the base transport exist
  // before `transport` is constructed from them.
  test::VaultFixture f{std::make_shared<InMemorySecretItemStore>()};
  std::shared_ptr<FakeTransport> base = std::make_shared<FakeTransport>();
  AccountFailoverTransport transport{base, f.vault, f.clock};
};

// Every request carries the same POST method and "{}" body, so the retry test can check that these
// reach the retry unchanged.
HTTPRequest request(const char *url, HTTPHeaders headers) {
  HTTPRequest r;
  r.url = QUrl(QString::fromUtf8(url));
  r.method = "POST";
  r.headers = std::move(headers);
  r.body = QByteArray("{}");
  return r;
}

HTTPRequest bearer(const char *url, const std::string &key) {
  return request(url, {{"Authorization", QByteArray::fromStdString("Bearer " + key)}});
}

// Inheriting Rig as a protected base gives each TEST_F body direct access to f, base and
// transport.
class AccountFailoverTransportTest : public ::testing::Test, protected Rig {};

constexpr const char *kOpenAI = "https://api.openai.com/v1/chat/completions";

TEST_F(AccountFailoverTransportTest, StatusesOtherThan429And402PassStraightThrough) {
  addAccounts(ProviderID::openai, 2);
  auto &items = static_cast<InMemorySecretItemStore &>(*f.items);
  // Only the first refusal of a key has the vault look the key up, to mark its account; a later
  // one changes the mark in memory.
  const struct {
    std::int64_t status;
    bool keyringRead;
  } cases[] = {{200, false}, {401, true}, {403, false}, {500, false}};
  for (const auto &c : cases) {
    answerByKey({{kA, c.status}});
    const int keyringCalls = items.calls();
    const auto response = runTask(transport.send(bearer(kOpenAI, kA)));
    EXPECT_EQ(response.head.statusCode, c.status);
    EXPECT_EQ(items.calls() > keyringCalls, c.keyringRead) << c.status;
  }
  // Four sends with no failover leave one mark, holding the last refusal status (403), and no
  // cooling key.
  EXPECT_EQ(f.vault->refusals().size(), 1u);
  EXPECT_EQ(f.vault->refusals().begin()->second, 403);
  EXPECT_EQ(base->sendCount(), 4);
  EXPECT_TRUE(coolingKeys(ProviderID::openai).empty());
}

TEST_F(AccountFailoverTransportTest, AcceptedAnswersReadNoKeyringAndClearOnlyTheirOwnKeysMark) {
  using Marks = std::map<std::string, std::int64_t>;
  const auto accounts = addAccounts(ProviderID::openai, 2);
  auto &items = static_cast<InMemorySecretItemStore &>(*f.items);
  // B is refused once, so it carries a 401 mark before the accepted answers below.
  answerByKey({{kB, 401}});
  runTask(transport.send(bearer(kOpenAI, kB)));
  ASSERT_EQ(f.vault->refusals(), (Marks{{accounts[1].id, 401}}));

  answerByKey({});
  const int keyringCalls = items.calls();
  // Another account's key, and the marked key accepted by a host its provider does not own.
  EXPECT_EQ(runTask(transport.send(bearer(kOpenAI, kA))).head.statusCode, 200);
  runTask(transport.send(bearer("https://api.groq.com/openai/v1/models", kB)));
  EXPECT_EQ(f.vault->refusals(), (Marks{{accounts[1].id, 401}}));
  runTask(transport.send(bearer(kOpenAI, kB)));
  EXPECT_TRUE(f.vault->refusals().empty());
  EXPECT_EQ(items.calls(), keyringCalls) << "an accepted answer waited for the keyring";

  // A marked key replaced outside the application: once the vault has read the new key, its
  // acceptance clears the mark.
  answerByKey({{kB, 401}});
  runTask(transport.send(bearer(kOpenAI, kB)));
  const std::string replaced = "sk-B-replaced-00000000";
  // The keyring entry is changed directly, behind the vault. orderedKeys then makes the vault read
  // the new key, so an acceptance of that new key can be matched to account B.
  ASSERT_EQ(f.items->update(f.service, accounts[1].keychainAccount, replaced), SecretStatus::success);
  runTask(f.vault->orderedKeys(ProviderID::openai));
  answerByKey({});
  runTask(transport.send(bearer(kOpenAI, replaced)));
  EXPECT_TRUE(f.vault->refusals().empty());
}

TEST_F(AccountFailoverTransportTest, AKeyTheProviderRefusesIsMarkedUntilItIsAcceptedAgain) {
  using Marks = std::map<std::string, std::int64_t>;
  const auto accounts = addAccounts(ProviderID::openai, 2);
  // The custom endpoint's base URL fixes its host and port (8000). A request to port 9000 with the
  // same key is treated as going elsewhere.
  const auto endpoint = f.add(ProviderID::custom, "Bench", kC, "http://127.0.0.1:8000/v1");
  int changes = 0;
  f.vault->setRefusalsObserver([&] { ++changes; });

  answerByKey({{kB, 401}, {kC, 403}, {"sk-unknown-000000000", 401}});
  EXPECT_EQ(runTask(transport.send(bearer(kOpenAI, kB))).head.statusCode, 401);
  EXPECT_EQ(base->sendCount(), 1) << "a refused key is not failed over";
  EXPECT_EQ(f.vault->refusals(), (Marks{{accounts[1].id, 401}}));
  // A key no account holds, a provider's key sent elsewhere and an endpoint's key sent to another
  // port mark nothing.
  runTask(transport.send(bearer(kOpenAI, "sk-unknown-000000000")));
  runTask(transport.send(bearer("https://api.groq.com/openai/v1/models", kB)));
  runTask(transport.send(bearer("http://127.0.0.1:9000/v1/models", kC)));
  EXPECT_EQ(f.vault->refusals(), (Marks{{accounts[1].id, 401}}));
  runTask(transport.send(bearer("http://127.0.0.1:8000/v1/models", kC)));
  EXPECT_EQ(f.vault->refusals(), (Marks{{accounts[1].id, 401}, {endpoint.id, 403}}));
  // The observer fires once per mark added. Below, clearing B's mark and removing the endpoint's
  // account add one call each, giving 4.
  EXPECT_EQ(changes, 2);

  // Accepted again, the key loses its mark; a removed account loses it too.
  answerByKey({});
  runTask(transport.send(bearer(kOpenAI, kB)));
  EXPECT_EQ(f.vault->refusals(), (Marks{{endpoint.id, 403}}));
  runTask(f.vault->removeAccount(endpoint.id));
  EXPECT_TRUE(f.vault->refusals().empty());
  EXPECT_EQ(changes, 4);
}

TEST(AccountFailoverTransport, RefusalsMoveThroughTheProvidersKeys) {
  struct Case {
    const char *name;
    int accounts;
    std::vector<int> disabled;       // account indexes switched off first
    std::vector<int> coolingBefore;  // account indexes cooling first
    std::string used;                // the key the request carries
    std::map<std::string, std::int64_t> statuses;
    std::vector<std::string> sent;
    std::int64_t status;
    std::vector<std::string> coolingAfter;
  };
  // Worked case "B used, A cooling": A starts exhausted and so is ordered last. B answers 429,
  // then C answers 429, then A answers the default 200. The keys sent are B, C, A; two bodies are
  // dropped; B and C end up cooling. With "both refuse payment" no key is left after B, so B's 402
  // is returned.
  const Case cases[] = {
      {"one usable key", 2, {1}, {}, kA, {{kA, 429}}, {kA}, 429, {}},
      {"A refused, B answers", 2, {}, {}, kA, {{kA, 429}}, {kA, kB}, 200, {kA}},
      {"both refuse payment", 2, {}, {}, kA, {{kA, 402}, {kB, 402}}, {kA, kB}, 402, {kA, kB}},
      {"B used, A cooling", 3, {}, {0}, kB, {{kB, 429}, {kC, 429}}, {kB, kC, kA}, 200, {kB, kC}},
      {"unknown credential", 2, {}, {}, "sk-other", {{"sk-other", 429}, {kA, 429}}, {"sk-other", kA, kB}, 200, {kA}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh Rig per case keeps marks, cooldowns and recorded requests from leaking between
    // cases.
    Rig r;
    const auto accounts = r.addAccounts(ProviderID::openai, c.accounts);
    for (const int i : c.disabled) runTask(r.f.vault->setEnabled(false, accounts[static_cast<std::size_t>(i)].id));
    // Marking an account exhausted at the current clock time makes it cool before the send.
    for (const int i : c.coolingBefore) r.f.vault->markExhausted(accounts[static_cast<std::size_t>(i)].id, r.f.clock->now());
    r.answerByKey(c.statuses);

    auto response = runTask(r.transport.send(bearer(kOpenAI, c.used)));
    EXPECT_EQ(response.head.statusCode, c.status);
    EXPECT_EQ(r.sentKeys(), c.sent);
    // Every answer except the last one returned was passed over. For example, "one usable key"
    // sends once and drops nothing.
    EXPECT_EQ(r.base->droppedBodies(), static_cast<int>(c.sent.size()) - 1) << "passed-over bodies are dropped unread";
    auto cooling = r.coolingKeys(ProviderID::openai);
    // Keys made to cool before the send are removed, so only keys cooled by this send are
    // compared.
    for (const int i : c.coolingBefore) std::erase(cooling, std::vector{kA, kB, kC}[static_cast<std::size_t>(i)]);
    EXPECT_EQ(cooling, c.coolingAfter);
  }
}

TEST_F(AccountFailoverTransportTest, TheNextKeyLookupPrefersTheAnsweringKey) {
  addAccounts(ProviderID::groq, 2);
  answerByKey({{kA, 429}});
  const auto response = runTask(transport.send(bearer("https://api.groq.com/openai/v1/chat/completions", kA)));
  EXPECT_EQ(response.head.statusCode, 200);
  // After failover from A to B, the vault's next key lookup for the provider returns B.
  EXPECT_EQ(runTask(f.vault->key("groq")), kB);
}

TEST_F(AccountFailoverTransportTest, RequestsNoProviderOwnsAreNeverRetried) {
  addAccounts(ProviderID::openai, 2);
  answerByKey({{kA, 429}});
  // Neither a loopback URL nor an unknown host belongs to a provider, so each 429 is returned
  // without a retry. The third send, with an empty URL, is not retried either.
  for (const char *url : {"http://127.0.0.1:11434/api/chat", "https://api.example.net/v1/chat/completions"}) {
    EXPECT_EQ(runTask(transport.send(bearer(url, kA))).head.statusCode, 429) << url;
  }
  EXPECT_EQ(base->sendCount(), 2);
  HTTPRequest noURL = bearer(kOpenAI, kA);
  noURL.url = QUrl();
  EXPECT_EQ(runTask(transport.send(noURL)).head.statusCode, 429);
  EXPECT_EQ(base->sendCount(), 3);
}

TEST_F(AccountFailoverTransportTest, RetriesKeepTheHeaderSpellingAndTheRestOfTheRequest) {
  addAccounts(ProviderID::anthropic, 2);
  // Only A is refused. B, the second account, answers 200, so the second request recorded is the
  // retry.
  answerByKey({{kA, 429}});
  auto original = request("https://api.anthropic.com/v1/messages",
                          {{"X-Api-Key", QByteArray::fromStdString(kA)}, {"anthropic-version", "2023-06-01"}});
  EXPECT_EQ(runTask(transport.send(original)).head.statusCode, 200);
  ASSERT_EQ(base->sendCount(), 2);
  const auto &retry = base->requests()[1];
  const HTTPHeaders expected{{"X-Api-Key", QByteArray::fromStdString(kB)}, {"anthropic-version", "2023-06-01"}};
  // The key header keeps its original spelling, "X-Api-Key", and its position. The version header
  // stays as it was.
  EXPECT_EQ(retry.headers, expected);
  EXPECT_EQ(retry.url, original.url);
  EXPECT_EQ(retry.method, original.method);
  EXPECT_EQ(retry.body, original.body);
}

TEST_F(AccountFailoverTransportTest, ARetrysErrorReplacesTheRefusal) {
  addAccounts(ProviderID::openai, 2);
  // The first reply is a 429 whose body never ends, followed by a failing retry. The retry's
  // network error is thrown instead of the 429 being returned, and the 429's body counts as
  // dropped.
  base->enqueue([] {
    auto reply = FakeTransport::Reply::withStatus(429);
    reply.neverEnds = true;
    return reply;
  }());
  base->enqueue(FakeTransport::Reply::failing(ProviderError::network(-1004)));
  try {
    runTask(transport.send(bearer(kOpenAI, kA)));
    ADD_FAILURE() << "expected the retry's error";
  } catch (const ProviderError &error) {
    EXPECT_EQ(error, ProviderError::network(-1004));
  }
  EXPECT_EQ(base->droppedBodies(), 1);
}

TEST_F(AccountFailoverTransportTest, CancellingBeforeARetrySendsNothingMore) {
  addAccounts(ProviderID::openai, 3);
  CancelSource cancel;
  // Cancelling inside the handler means the token is already cancelled when the 429 comes back.
  // Although three accounts exist, the transport returns that 429 instead of retrying.
  base->setHandler([&cancel](const HTTPRequest &) {
    cancel.cancel(); // the caller gives up while the first answer arrives
    auto reply = FakeTransport::Reply::withStatus(429);
    reply.neverEnds = true;
    return reply;
  });
  EXPECT_EQ(runTask(transport.send(bearer(kOpenAI, kA), cancel.token())).head.statusCode, 429);
  EXPECT_EQ(base->sendCount(), 1);
}

TEST(AccountFailoverCredentials, FindAndRewriteTheKey) {
  struct Case {
    const char *name;
    HTTPHeaders headers;
    std::optional<std::string> credential;
    HTTPHeaders rewritten; // with the new key "NEW"
  };
  // When the value is not a bearer token, the whole value is the credential and the rewrite
  // replaces it entirely. An empty bearer yields "" and keeps the "Bearer " prefix. Accept holds
  // the same text as x-api-key but is never rewritten.
  const Case cases[] = {
      {"bearer", {{"Authorization", "Bearer old"}}, "old", {{"Authorization", "Bearer NEW"}}},
      {"lower-case bearer", {{"authorization", "bearer old"}}, "old", {{"authorization", "bearer NEW"}}},
      {"not bearer", {{"Authorization", "Token old"}}, "Token old", {{"Authorization", "NEW"}}},
      {"empty bearer", {{"Authorization", "Bearer "}}, "", {{"Authorization", "Bearer NEW"}}},
      {"x-api-key", {{"x-api-key", "old"}, {"Accept", "old"}}, "old", {{"x-api-key", "NEW"}, {"Accept", "old"}}},
      {"goog", {{"X-Goog-Api-Key", "old"}}, "old", {{"X-Goog-Api-Key", "NEW"}}},
      {"none", {{"Accept", "application/json"}}, std::nullopt, {{"Accept", "application/json"}}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    HTTPRequest request;
    request.headers = c.headers;
    const auto found = AccountFailoverTransport::credential(request);
    EXPECT_EQ(found, c.credential);
    EXPECT_EQ(AccountFailoverTransport::rewrite(request, found, "NEW").headers, c.rewritten);
  }
  // A key the header does not hold: the header is set whole.
  HTTPRequest other;
  other.headers = {{"Authorization", "Bearer current"}, {"x-api-key", "current"}};
  const HTTPHeaders whole{{"Authorization", "Bearer NEW"}, {"x-api-key", "NEW"}};
  EXPECT_EQ(AccountFailoverTransport::rewrite(other, std::string("elsewhere"), "NEW").headers, whole);
  EXPECT_EQ(AccountFailoverTransport::rewrite(other, std::nullopt, "NEW").headers, whole);
}

} // namespace
} // namespace corvane
