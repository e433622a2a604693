/*
 * Tests how the relay connection model turns statuses into an indicator label and when it
 * notifies. They also check what start does with a missing, empty or unreadable token, with a
 * factory that throws, and with a real tunnel client that keeps failing or connects. ModelHarness
 * gives the model an in-memory keyring and a factory that counts its calls, keeps the token
 * provider it was given and builds real clients on a manual clock. Tests drive the backoff by
 * advancing that clock, then wait on the label, and call the kept provider directly to check when
 * the token is read.
 */
#include "CoroHarness.h"
#include "RelayConnectionModel.h"
#include "RelayPeers.h"
#include "ScriptedHttpServer.h"

#include <gtest/gtest.h>

#include <QTcpServer>

#include <memory>
#include <string>
#include <vector>

using namespace corvane;
using namespace corvane::test;
using namespace std::chrono_literals;

namespace {

// The handler passed to start returns an empty reply; these tests send no requests through it.
QCoro::Task<QByteArray> noReply(QByteArray, CancelToken) { co_return QByteArray(); }

// A wss URL on a loopback port where nothing listens, so every attempt fails at once.
QUrl closedLoopbackURL() {
  // Listening on port 0 picks a free port. Closing the listener at once leaves that port with
  // nothing listening, so each connection attempt is refused.
  QTcpServer probe;
  probe.listen(QHostAddress::LocalHost, 0);
  const auto port = probe.serverPort();
  probe.close();
  return QUrl(QStringLiteral("wss://127.0.0.1:%1/v1/tunnel").arg(port));
}

// The model over an in-memory keyring, with a factory that records what it was given and builds
// real clients on a manual clock for `url`.
struct ModelHarness {
  std::shared_ptr<InMemorySecretItemStore> items = std::make_shared<InMemorySecretItemStore>();
  DeviceSecretStore store{items};
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
  QUrl url = closedLoopbackURL();
  int factoryCalls = 0;
  bool factoryFails = false;
  RelayTunnelClient::TokenProvider lastProvider;
  std::unique_ptr<RelayConnectionModel> model;
  int notifications = 0;

  ModelHarness() {
    model = std::make_unique<RelayConnectionModel>(
        store, [this](RelayTunnelClient::TokenProvider tokens, RelayTunnelClient::Handler handler) {
          ++factoryCalls;
          lastProvider = tokens;
          // A throw here stands for a factory failure. The model must show it as disconnected and
          // build no client.
          if (factoryFails) throw RelayTunnelError(RelayTunnelError::Kind::insecureURL);
          RelayTunnelClient::Options options;
          options.clock = clock;
          // Returning the upper bound takes the randomness out of the backoff delay, so the clock
          // advances below are deterministic.
          options.uniform = [](double, double high) { return high; };
          options.tls = TlsMaterial::shared().clientConfiguration();
          return RelayTunnelClient::create(url, 1e6, RelayBackoffPolicy::standard(), nullptr, std::move(tokens),
                                           std::move(handler), options);
        });
    // Counts every indicatorChanged signal so tests can check that only real changes notify.
    QObject::connect(model.get(), &RelayConnectionModel::indicatorChanged, [this] { ++notifications; });
  }
  ~ModelHarness() {
    // The model is destroyed first, then pending events run, so that work queued by its teardown
    // still finds the clock and keyring alive.
    model.reset();
    drainEvents();
  }

  void setToken(const std::string &token) { runTask(store.store(token, std::string(RelayConnectionModel::sessionAccount))); }
  void start() { runTask(model->start(noReply)); }
  QString label() const { return model->label(); }
};

} // namespace

// A new status notifies once. Applying the same status again notifies nobody.
TEST(RelayConnectionModel, LabelsFollowStatusesAndEqualValuesNotifyNobody) {
  ModelHarness h;
  EXPECT_EQ(h.label(), QStringLiteral("Relay not available yet"));
  const WallTime t{};
  const std::vector<std::pair<RelayStatus, const char *>> cases = {
      {RelayStatus::disconnected(), "Relay disconnected"},
      {RelayStatus::connecting(), "Relay connecting"},
      {RelayStatus::connected(t), "Relay connected"},
      {RelayStatus::reconnecting(2, t), "Relay reconnecting (attempt 2)"},
      {RelayStatus::reconnecting(12, t), "Relay reconnecting (attempt 12)"},
      {RelayStatus::stopped(), "Relay stopped"},
  };
  for (const auto &[status, label] : cases) {
    const int before = h.notifications;
    h.model->apply(status);
    EXPECT_EQ(h.label(), QString::fromLatin1(label));
    EXPECT_EQ(h.notifications, before + 1) << label;
    h.model->apply(status);
    EXPECT_EQ(h.notifications, before + 1) << "an equal value notifies nobody: " << label;
  }
  // connected(t + 5s) differs from stopped and notifies. connected(t + 9s) differs only in its
  // since time and does not, so the total is 6 + 1 = 7.
  h.model->apply(RelayStatus::connected(t + 5s));
  h.model->apply(RelayStatus::connected(t + 9s));
  EXPECT_EQ(h.notifications, static_cast<int>(cases.size()) + 1) << "another since is the same indicator";
}

TEST(RelayConnectionModel, NoTokenBuildsNoClient) {
  // All three setups leave the initial label, with no factory call and no client. These setups are
  // a missing token, an empty one, and a stored one whose read fails.
  for (const auto *setup : {"missing", "empty", "read error"}) {
    ModelHarness h;
    if (std::string(setup) == "empty") h.items->add(DeviceSecretStore::defaultService, "relay.session", "");
    if (std::string(setup) == "read error") {
      h.setToken("t");
      // The token is stored first, so only the failing read keeps the model from using it.
      h.items->failAllWith(-25308);
    }
    h.start();
    EXPECT_EQ(h.label(), QStringLiteral("Relay not available yet")) << setup;
    EXPECT_EQ(h.factoryCalls, 0) << setup;
    EXPECT_EQ(h.model->client(), nullptr) << setup;
  }
}

TEST(RelayConnectionModel, FactoryFailureShowsDisconnectedAndALaterStartRetries) {
  ModelHarness h;
  h.setToken("t1");
  h.factoryFails = true;
  h.start();
  EXPECT_EQ(h.label(), QStringLiteral("Relay disconnected"));
  EXPECT_EQ(h.model->client(), nullptr);
  h.factoryFails = false;
  // Start builds only when no client exists. The second start builds one and the third does
  // nothing, which gives two factory calls in all.
  h.start();
  h.start();
  EXPECT_EQ(h.factoryCalls, 2) << "a built client is never built again";
  ASSERT_NE(h.model->client(), nullptr);
}

TEST(RelayConnectionModel, BackoffShowsAttemptsAndTheTokenIsReadAtEveryAttempt) {
  ModelHarness h;
  h.setToken("t1");
  h.start();
  // With nothing listening at the URL, the first attempt fails at once and shows attempt 1.
  // Advancing the clock by 1 s brings attempt 2.
  ASSERT_TRUE(waitUntil([&] { return h.label() == QStringLiteral("Relay reconnecting (attempt 1)"); }, 10s));
  h.clock->advance(1s);
  ASSERT_TRUE(waitUntil([&] { return h.label() == QStringLiteral("Relay reconnecting (attempt 2)"); }, 10s));

  // The provider reads the keyring on every call, so it returns whatever token is stored at that
  // moment.
  EXPECT_EQ(runTask(h.lastProvider()), "t1");
  h.setToken("t2");
  EXPECT_EQ(runTask(h.lastProvider()), "t2") << "a replaced token is used at the next attempt";
  runTask(h.store.remove(std::string(RelayConnectionModel::sessionAccount)));
  // Once the token is removed, the provider throws RelayConnectionError rather than returning an
  // empty token.
  EXPECT_THROW(runTask(h.lastProvider()), RelayConnectionError);
  h.clock->advance(2s);
  ASSERT_TRUE(waitUntil([&] { return h.label() == QStringLiteral("Relay reconnecting (attempt 3)"); }, 10s))
      << "a token gone later keeps the client retrying";
}

TEST(RelayConnectionModel, ConnectsWithTheStoredToken) {
  WebSocketRelayPeer peer;
  ModelHarness h;
  // The factory reads h.url when it builds the client, so the peer's address must be set before
  // start.
  h.url = peer.url();
  h.setToken("session-token");
  h.start();
  ASSERT_TRUE(waitUntil([&] { return h.label() == QStringLiteral("Relay connected"); }, 10s));
  // The stored token reaches the peer as a Bearer authorization header.
  EXPECT_EQ(peer.last().authorization, QByteArray("Bearer session-token"));
}

TEST(RelayConnectionModel, ProductionFactoryWithoutRelayHostFailsClosed) {
  // This test runs only in builds whose default relay URL has no host.
  if (!RelayTunnelClient::defaultURL().host().isEmpty()) GTEST_SKIP() << "this build has a relay host";
  auto items = std::make_shared<InMemorySecretItemStore>();
  DeviceSecretStore store(items);
  runTask(store.store("t", std::string(RelayConnectionModel::sessionAccount)));
  RelayConnectionModel model(store, RelayConnectionModel::productionFactory());
  runTask(model.start(noReply));
  // Without a host, the production factory yields no client, and the model shows disconnected.
  EXPECT_EQ(model.label(), QStringLiteral("Relay disconnected"));
  EXPECT_EQ(model.client(), nullptr);
}
