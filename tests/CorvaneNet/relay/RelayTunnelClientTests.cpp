#include "CoroHarness.h"
#include "Platform/OneShot.h"
#include "RelayPeers.h"
#include "ScriptedHttpServer.h"
#include "Relay/RelayTunnelClient.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <algorithm>
#include <deque>
#include <set>
#include <limits>
#include <memory>
#include <string>
#include <vector>

using namespace corvane;
using namespace corvane::test;
using namespace std::chrono_literals;

namespace {

struct StatusLog {
  std::vector<RelayStatus> statuses;
  bool finished = false;

  std::size_t count(RelayStatus::Kind kind) const {
    return static_cast<std::size_t>(std::count_if(statuses.begin(), statuses.end(),
                                                  [kind](const RelayStatus &s) { return s.kind == kind; }));
  }
  const RelayStatus &last() const { return statuses.back(); }
};

QCoro::Task<void> consume(AsyncStream<RelayStatus> stream, std::shared_ptr<StatusLog> log) {
  for (;;) {
    auto status = co_await stream.next();
    if (!status) break;
    log->statuses.push_back(*status);
  }
  log->finished = true;
}

// A JSON-RPC result answering `body`, with keys out of order and a slash, so re-encoding shows.
std::string replyFor(const std::string &body) {
  const auto request = nlohmann::json::parse(body);
  return R"({"result":{"z":"a/b","a":1},"jsonrpc":"2.0","id":)" + request.value("id", nlohmann::json()).dump() + "}";
}

QCoro::Task<std::string> fixedToken() { co_return "secret-token"; }
QCoro::Task<std::string> missingToken() {
  throw std::runtime_error("no token");
  co_return "";
}

// Handler calls that wait until released (or cancelled).
struct Blocker {
  std::vector<std::string> bodies;
  std::vector<CancelToken> tokens;
  std::deque<OneShot<void>> releases;
  int finished = 0;

  void releaseOne() {
    releases.front().setValue();
    releases.pop_front();
  }
};

QCoro::Task<QByteArray> blockingCall(std::shared_ptr<Blocker> blocker, std::string body, CancelToken token) {
  blocker->bodies.push_back(body);
  blocker->tokens.push_back(token);
  OneShot<void> release;
  blocker->releases.push_back(release);
  auto registration = token.onCancel(
      [release]() mutable { release.setException(std::make_exception_ptr(CancelledError())); });
  co_await release;
  ++blocker->finished;
  co_return QByteArray::fromStdString(replyFor(body));
}

// Answers by method: "fail" throws, "empty" gives no reply, "garbage" gives bytes that are not
// JSON; anything else gets `replyFor`.
QCoro::Task<QByteArray> scriptedCall(std::shared_ptr<std::vector<std::string>> calls, std::string body) {
  calls->push_back(body);
  const auto method = nlohmann::json::parse(body).value("method", std::string());
  if (method == "fail") throw std::runtime_error("handler failed");
  if (method == "empty") co_return QByteArray();
  if (method == "garbage") co_return QByteArrayLiteral("not json");
  co_return QByteArray::fromStdString(replyFor(body));
}

std::string frame(const std::string &id, const std::string &body) {
  return R"({"type":"req","id":")" + id + R"(","body":)" + body + "}";
}

double drawZero(double, double) { return 0; }

constexpr std::chrono::milliseconds kWait = 10s;

// Builds clients on a manual clock and records their notes and statuses.
struct Harness {
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
  std::shared_ptr<std::vector<std::string>> notes = std::make_shared<std::vector<std::string>>();
  std::shared_ptr<StatusLog> log = std::make_shared<StatusLog>();
  std::shared_ptr<RelayTunnelClient> client;

  std::shared_ptr<RelayTunnelClient> make(QUrl url, RelayTunnelClient::Handler handler,
                                          RelayTunnelClient::TokenProvider tokens = fixedToken,
                                          double heartbeat = 1e6,
                                          RelayBackoffPolicy::UniformDraw draw = drawZero) {
    RelayTunnelClient::Options options;
    options.clock = clock;
    options.uniform = std::move(draw);
    options.tls = TlsMaterial::shared().clientConfiguration();
    auto sink = notes;
    client = RelayTunnelClient::create(std::move(url), heartbeat, RelayBackoffPolicy::standard(),
                                       [sink](const std::string &note) { sink->push_back(note); },
                                       std::move(tokens), std::move(handler), std::move(options));
    consume(client->statuses(), log);
    return client;
  }

  // Starts the client and sends eight requests ("b0".."b7", JSON-RPC ids 0..7) that stay held.
  bool startAndHoldEight(WebSocketRelayPeer &peer, const Blocker &blocker) {
    client->start();
    if (!waitUntil([&] { return log->count(RelayStatus::Kind::connected) == 1; }, kWait)) return false;
    for (int i = 0; i < 8; ++i) peer.sendText(frame("b" + std::to_string(i), R"({"id":)" + std::to_string(i) + "}"));
    return waitUntil([&] { return blocker.bodies.size() == 8; }, kWait);
  }

  bool noted(const std::string &note) const { return std::find(notes->begin(), notes->end(), note) != notes->end(); }

  ~Harness() {
    if (client) client->stop();
    drainEvents();
  }
};

RelayTunnelClient::Handler scripted(std::shared_ptr<std::vector<std::string>> calls) {
  return [calls](QByteArray body, CancelToken) { return scriptedCall(calls, body.toStdString()); };
}

RelayTunnelClient::Handler blocking(std::shared_ptr<Blocker> blocker) {
  return [blocker](QByteArray body, CancelToken token) { return blockingCall(blocker, body.toStdString(), token); };
}

} // namespace

TEST(RelayTunnelClient, ConstructionChecksURLAndHeartbeat) {
  const auto handler = scripted(std::make_shared<std::vector<std::string>>());
  const auto make = [&](const QString &url, double heartbeat) {
    return RelayTunnelClient::create(QUrl(url), heartbeat, RelayBackoffPolicy::standard(), nullptr, fixedToken,
                                     handler);
  };
  const double nan = std::nan("");
  const double inf = std::numeric_limits<double>::infinity();
  for (const auto *url : {"ws://relay.test/v1/tunnel", "https://relay.test/v1/tunnel", "wss:/v1/tunnel",
                          "wss:///v1/tunnel", "wss://:443/v1/tunnel", "relay.test"}) {
    try {
      make(QString::fromLatin1(url), 15);
      ADD_FAILURE() << url << " was accepted";
    } catch (const RelayTunnelError &error) {
      EXPECT_EQ(error.kind(), RelayTunnelError::Kind::insecureURL) << url;
    }
  }
  for (const double interval : {0.0, -1.0, inf, nan}) {
    try {
      make(QStringLiteral("wss://relay.test/v1/tunnel"), interval);
      ADD_FAILURE() << interval << " was accepted";
    } catch (const RelayTunnelError &error) {
      EXPECT_EQ(error.kind(), RelayTunnelError::Kind::invalidHeartbeatInterval) << interval;
    }
  }
  EXPECT_NO_THROW(make(QStringLiteral("WSS://relay.test/v1/tunnel"), 15));
  EXPECT_EQ(RelayTunnelClient::defaultURL().path(), QStringLiteral("/v1/tunnel"));
  EXPECT_EQ(RelayTunnelClient::defaultURL().scheme(), QStringLiteral("wss"));
}

TEST(RelayTunnelClient, FailingTokenProviderBacksOffWithGrowingCeilings) {
  Harness h;
  int tokenCalls = 0;
  auto client = h.make(QUrl(QStringLiteral("wss://relay.invalid/v1/tunnel")),
                       scripted(std::make_shared<std::vector<std::string>>()),
                       [&tokenCalls] {
                         ++tokenCalls;
                         return missingToken();
                       },
                       1e6, secureUniform);
  drainEvents();
  ASSERT_EQ(h.log->statuses, std::vector<RelayStatus>{RelayStatus::disconnected()});
  client->start();
  client->start();
  const auto policy = RelayBackoffPolicy::standard();
  for (std::int64_t attempt = 1; attempt <= 8; ++attempt) {
    ASSERT_TRUE(waitUntil([&] { return h.log->count(RelayStatus::Kind::reconnecting) == static_cast<std::size_t>(attempt); }, kWait));
    const auto &status = h.log->last();
    EXPECT_EQ(status.attempt, attempt);
    EXPECT_GE(status.nextRetryAt, h.clock->now());
    EXPECT_LE(status.nextRetryAt - h.clock->now(),
              std::chrono::duration_cast<WallTime::duration>(std::chrono::duration<double>(policy.ceiling(attempt))));
    EXPECT_EQ(h.log->statuses[h.log->statuses.size() - 2], RelayStatus::connecting());
    h.clock->advance(std::chrono::duration_cast<Duration>(std::chrono::duration<double>(policy.ceiling(attempt))));
  }
  EXPECT_EQ(tokenCalls, 8) << "start twice runs one loop";
  EXPECT_TRUE(h.noted("relay token unavailable; retrying"));

  client->stop();
  client->stop();
  ASSERT_TRUE(waitUntil([&] { return h.log->finished; }, kWait));
  EXPECT_EQ(h.log->count(RelayStatus::Kind::stopped), 1u);
  EXPECT_EQ(h.log->last(), RelayStatus::stopped());
  client->start();
  drainEvents();
  EXPECT_EQ(tokenCalls, 8) << "a stopped client never starts again";
  EXPECT_EQ(h.clock->sleepers(), 0u);
}

TEST(RelayTunnelClient, AnswersFramesOverTLS) {
  WebSocketRelayPeer peer;
  Harness h;
  auto calls = std::make_shared<std::vector<std::string>>();
  auto client = h.make(peer.url(), scripted(calls));
  client->start();
  ASSERT_TRUE(waitUntil([&] { return h.log->count(RelayStatus::Kind::connected) == 1; }, kWait));
  EXPECT_EQ(h.log->last().since, h.clock->now());
  ASSERT_EQ(peer.sessions().size(), 1u);
  EXPECT_EQ(peer.last().authorization, QByteArray("Bearer secret-token"));

  struct Case {
    const char *name;
    std::string message;
    bool binary;
    std::string expected; // empty: no answer
    const char *note;
  };
  const std::string reply = R"({"id":1,"jsonrpc":"2.0","result":{"a":1,"z":"a\/b"}})";
  const std::vector<Case> cases = {
      {"request", frame("f1", R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})"), false,
       R"({"body":)" + reply + R"(,"id":"f1","type":"res"})", nullptr},
      {"binary request", frame("f2", R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})"), true,
       R"({"body":)" + reply + R"(,"id":"f2","type":"res"})", nullptr},
      {"notification", frame("n1", R"({"jsonrpc":"2.0","method":"notifications/x"})"), false, "", nullptr},
      {"failing notification", frame("n2", R"({"jsonrpc":"2.0","method":"fail"})"), false, "", nullptr},
      {"failing request", frame("f3", R"({"jsonrpc":"2.0","id":"r/3","method":"fail"})"), false,
       R"({"body":{"error":{"code":-32603,"message":"Relay handler failed"},"id":"r\/3","jsonrpc":"2.0"},"id":"f3","type":"res"})",
       nullptr},
      {"empty reply", frame("f4", R"({"jsonrpc":"2.0","id":4,"method":"empty"})"), false, "", nullptr},
      {"reply not JSON", frame("f5", R"({"jsonrpc":"2.0","id":5,"method":"garbage"})"), false,
       R"({"body":{"error":{"code":-32603,"message":"Relay handler failed"},"id":5,"jsonrpc":"2.0"},"id":"f5","type":"res"})",
       nullptr},
      {"body not an object", R"({"type":"req","id":"f6","body":[1]})", false,
       R"({"body":{"error":{"code":-32600,"message":"Invalid Request"},"id":null,"jsonrpc":"2.0"},"id":"f6","type":"res"})",
       "relay frame refused: body is not a JSON object"},
      {"ping frame", R"({"type":"ping"})", false, "", R"(relay frame dropped: unexpectedType("ping"))"},
      {"no id", R"({"type":"req","body":{}})", false, "", "relay frame dropped: missingID"},
      {"not JSON", "hello", true, "", "relay frame dropped: malformed"},
  };
  std::vector<std::string> expected;
  for (const auto &c : cases) {
    h.notes->clear();
    if (c.binary) {
      peer.sendBinary(c.message);
    } else {
      peer.sendText(c.message);
    }
    // A request answered at once after each case shows that nothing else was sent meanwhile.
    peer.sendText(frame("sync", R"({"id":0,"method":"sync"})"));
    if (!c.expected.empty()) expected.push_back(c.expected);
    expected.push_back(R"({"body":{"id":0,"jsonrpc":"2.0","result":{"a":1,"z":"a\/b"}},"id":"sync","type":"res"})");
    ASSERT_TRUE(waitUntil([&] { return peer.last().messages.size() >= expected.size(); }, kWait)) << c.name;
    EXPECT_EQ(peer.last().messages, expected) << c.name;
    if (c.note) {
      EXPECT_TRUE(h.noted(c.note)) << c.name;
    }
  }
  EXPECT_EQ(std::count_if(calls->begin(), calls->end(),
                          [](const std::string &body) { return body.find("\"fail\"") != std::string::npos; }),
            2)
      << "notifications reach the handler too";
  EXPECT_EQ(calls->front(), R"({"id":1,"jsonrpc":"2.0","method":"tools\/list"})") << "the body is re-encoded";
  EXPECT_EQ(peer.sessions().size(), 1u);
}

TEST(RelayTunnelClient, AdmitsEightRequestsAtOnceAndAnswersBusyBeyond) {
  WebSocketRelayPeer peer;
  Harness h;
  auto blocker = std::make_shared<Blocker>();
  auto client = h.make(peer.url(), blocking(blocker));
  ASSERT_TRUE(h.startAndHoldEight(peer, *blocker));
  peer.sendText(frame("n9", R"({"method":"note"})"));
  peer.sendText(frame("b9", R"({"id":"nine","method":"m"})"));
  ASSERT_TRUE(waitUntil([&] { return peer.last().messages.size() == 1; }, kWait));
  EXPECT_EQ(peer.last().messages[0],
            R"({"body":{"error":{"code":-32002,"message":"Relay busy"},"id":"nine","jsonrpc":"2.0"},"id":"b9","type":"res"})");
  EXPECT_EQ(blocker->bodies.size(), 8u) << "neither the ninth request nor the ninth notification ran";
  EXPECT_TRUE(h.noted("relay busy; request refused"));

  blocker->releaseOne();
  ASSERT_TRUE(waitUntil([&] { return peer.last().messages.size() == 2; }, kWait));
  EXPECT_EQ(peer.last().messages[1], R"({"body":{"id":0,"jsonrpc":"2.0","result":{"a":1,"z":"a\/b"}},"id":"b0","type":"res"})");
  peer.sendText(frame("b10", R"({"id":10})"));
  ASSERT_TRUE(waitUntil([&] { return blocker->bodies.size() == 9; }, kWait)) << "a freed place admits the next request";
  EXPECT_EQ(blocker->bodies.back(), R"({"id":10})");
}

TEST(RelayTunnelClient, StopClosesNormallyAndCancelsHandlers) {
  WebSocketRelayPeer peer;
  Harness h;
  auto blocker = std::make_shared<Blocker>();
  auto client = h.make(peer.url(), blocking(blocker));
  ASSERT_TRUE(h.startAndHoldEight(peer, *blocker));

  client->stop();
  for (const auto &token : blocker->tokens) EXPECT_TRUE(token.isCancelled());
  ASSERT_TRUE(waitUntil([&] { return peer.last().closed && h.log->finished; }, kWait));
  EXPECT_EQ(peer.last().closeCode, 1000);
  drainEvents();
  EXPECT_TRUE(peer.last().messages.empty()) << "no frame after stop";
  EXPECT_EQ(h.log->last(), RelayStatus::stopped());
  EXPECT_EQ(h.log->count(RelayStatus::Kind::stopped), 1u);
  EXPECT_EQ(peer.sessions().size(), 1u);
  EXPECT_EQ(h.clock->sleepers(), 0u);
}

TEST(RelayTunnelClient, AnswersABurstOfFrames) {
  WebSocketRelayPeer peer;
  Harness h;
  auto client = h.make(peer.url(), scripted(std::make_shared<std::vector<std::string>>()));
  client->start();
  ASSERT_TRUE(waitUntil([&] { return h.log->count(RelayStatus::Kind::connected) == 1; }, kWait));
  constexpr int kBurst = 40;
  for (int i = 0; i < kBurst; ++i) peer.sendText(frame("burst" + std::to_string(i), R"({"id":)" + std::to_string(i) + "}"));
  ASSERT_TRUE(waitUntil([&] { return peer.last().messages.size() == kBurst; }, kWait));
  std::set<std::string> ids;
  for (const auto &message : peer.last().messages) {
    const auto response = nlohmann::json::parse(message);
    ASSERT_EQ(response["type"], "res");
    const auto id = response["id"].get<std::string>();
    EXPECT_EQ(response["body"]["id"].dump(), id.substr(5));
    ids.insert(id);
  }
  EXPECT_EQ(ids.size(), static_cast<std::size_t>(kBurst));
}

TEST(RelayTunnelClient, OversizedMessageEndsTheConnectionThenReconnects) {
  WebSocketRelayPeer peer;
  Harness h;
  auto client = h.make(peer.url(), scripted(std::make_shared<std::vector<std::string>>()));
  client->start();
  ASSERT_TRUE(waitUntil([&] { return h.log->count(RelayStatus::Kind::connected) == 1; }, kWait));
  peer.sendText(std::string(RelayTunnelClient::kMaxIncomingMessageBytes + 1, 'x'));
  ASSERT_TRUE(waitUntil([&] { return h.log->count(RelayStatus::Kind::connected) == 2; }, 20s));
  EXPECT_TRUE(peer.sessions().front()->closed);
  ASSERT_EQ(peer.sessions().size(), 2u);
  const auto reconnecting = std::find_if(h.log->statuses.begin(), h.log->statuses.end(), [](const RelayStatus &s) {
    return s.kind == RelayStatus::Kind::reconnecting;
  });
  ASSERT_NE(reconnecting, h.log->statuses.end());
  EXPECT_EQ(reconnecting->attempt, 1);

  // The new connection serves requests.
  peer.sendText(frame("after", R"({"id":1})"));
  ASSERT_TRUE(waitUntil([&] { return peer.last().messages.size() == 1; }, kWait));
}

TEST(RelayTunnelClient, OnlyAConnectionUpForTheThresholdResetsTheCount) {
  WebSocketRelayPeer peer;
  Harness h;
  auto client = h.make(peer.url(), scripted(std::make_shared<std::vector<std::string>>()));
  client->start();
  const std::vector<std::pair<Duration, std::int64_t>> drops = {{10s, 1}, {10s, 2}, {30s, 1}, {29s, 2}};
  std::size_t connections = 0;
  for (const auto &[upFor, attempt] : drops) {
    ++connections;
    ASSERT_TRUE(waitUntil([&] { return h.log->count(RelayStatus::Kind::connected) == connections; }, kWait));
    h.clock->advance(upFor);
    peer.last().socket->close();
    ASSERT_TRUE(waitUntil([&] { return h.log->count(RelayStatus::Kind::reconnecting) == connections; }, kWait));
    const auto last = std::find_if(h.log->statuses.rbegin(), h.log->statuses.rend(), [](const RelayStatus &s) {
      return s.kind == RelayStatus::Kind::reconnecting;
    });
    EXPECT_EQ(last->attempt, attempt) << "after " << connections;
  }
}

TEST(RelayTunnelClient, MissedPongClosesWithGoingAwayAndReconnects) {
  RawRelayPeer peer(RawRelayPeer::Upgrade::accept, /*answerPings=*/false);
  Harness h;
  auto client = h.make(peer.url(), scripted(std::make_shared<std::vector<std::string>>()), fixedToken, 5);
  client->start();
  ASSERT_TRUE(waitUntil([&] { return h.log->count(RelayStatus::Kind::connected) == 1; }, kWait));
  ASSERT_TRUE(waitUntil([&] { return RawRelayPeer::count(peer.last(), 0x9) == 1; }, kWait)) << "the first ping goes out at once";
  EXPECT_TRUE(peer.last().head.contains("\r\nAuthorization: Bearer secret-token\r\n"));
  h.clock->advance(4900ms);
  drainEvents();
  EXPECT_FALSE(peer.last().closeCode);
  h.clock->advance(100ms);
  ASSERT_TRUE(waitUntil([&] { return peer.sessions().front()->closeCode.has_value(); }, kWait));
  EXPECT_EQ(*peer.sessions().front()->closeCode, 1001);
  EXPECT_TRUE(h.noted("relay heartbeat missed; reconnecting"));
  ASSERT_TRUE(waitUntil([&] { return h.log->count(RelayStatus::Kind::connected) == 2; }, kWait));
  EXPECT_EQ(peer.sessions().size(), 2u);
}

TEST(RelayTunnelClient, ARelayThatStopsReadingIsClosedOnceItsAnswersPassTheCapAndReadsTheCloseWhenItReadsAgain) {
  // Small answers leave the socket holding little when the cap trips; large ones leave a whole
  // answer and the close waiting in it when the connection ends. The relay reads again after the
  // connection has ended, or at once.
  struct Case {
    std::size_t answerBytes;
    bool readsAgainAtOnce;
  };
  for (const Case c : {Case{std::size_t{256} * 1024, false}, Case{std::size_t{3} * 1024 * 1024, false},
                       Case{std::size_t{256} * 1024, true}}) {
    const std::size_t answerBytes = c.answerBytes;
    SCOPED_TRACE(answerBytes);
    SCOPED_TRACE(c.readsAgainAtOnce);
    RawRelayPeer peer(RawRelayPeer::Upgrade::accept, /*answerPings=*/true);
    peer.keepReadingAfterClose();
    Harness h;
    auto answered = std::make_shared<int>(0);
    const std::string pad(answerBytes, 'p');
    auto client = h.make(
        peer.url(),
        [answered, pad](QByteArray body, CancelToken) -> QCoro::Task<QByteArray> {
          ++*answered;
          const auto id = nlohmann::json::parse(body.toStdString()).value("id", nlohmann::json());
          co_return QByteArray::fromStdString(R"({"jsonrpc":"2.0","result":")" + pad + R"(","id":)" + id.dump() + "}");
        },
        fixedToken, 5);
    client->start();
    ASSERT_TRUE(waitUntil([&] { return h.log->count(RelayStatus::Kind::connected) == 1; }, kWait));
    ASSERT_TRUE(waitUntil([&] { return RawRelayPeer::count(peer.last(), 0x9) == 1; }, kWait));
    peer.stopReading();

    // A JSON-RPC id longer than a frame id is refused, not echoed.
    peer.sendFrame(0x1, QByteArray::fromStdString(frame("long", R"({"id":")" + std::string(129, 'i') + R"("})")));
    ASSERT_TRUE(waitUntil([&] { return h.noted("relay frame dropped: idTooLong"); }, kWait));
    EXPECT_EQ(*answered, 0);

    // One request at a time, each answered before the next request comes: no turn of the event
    // loop writes much, yet what the client holds unsent grows.
    for (int i = 0; i < 150 && !h.noted("relay not reading; closing"); ++i) {
      const int before = *answered;
      peer.sendFrame(0x1, QByteArray::fromStdString(frame("r" + std::to_string(i), R"({"id":)" + std::to_string(i) + "}")));
      ASSERT_TRUE(waitUntil([&] { return *answered > before; }, kWait)) << i;
      drainEvents();
    }
    ASSERT_TRUE(h.noted("relay not reading; closing"));
    // What is held unsent stays near the cap and the socket buffers, far short of 150 answers.
    EXPECT_LT(*answered, 100);
    // The relay keeps asking: what it sends after the close is read and dropped, never answered,
    // and never left unread to reset the connection before the relay has read the close.
    const int answeredAtClose = *answered;
    for (int i = 0; i < 5; ++i) peer.sendFrame(0x1, QByteArray::fromStdString(frame("late" + std::to_string(i), R"({"id":"late"})")));
    drainEvents();
    EXPECT_EQ(*answered, answeredAtClose);
    // The relay does not read the close yet: the connection ends once the socket has handed the
    // close to the network, or one heartbeat interval later.
    drainEvents();
    if (!c.readsAgainAtOnce) {
      h.clock->advance(5s);
      ASSERT_TRUE(waitUntil([&] { return h.log->count(RelayStatus::Kind::reconnecting) == 1; }, kWait));
    }

    // Reading again, the relay gets what the socket had taken and then the close, with 1008: the
    // answers still held back when the cap tripped are dropped, not sent before it (besides the
    // answer that tripped it, at least one more).
    auto &first = *peer.sessions().front();
    EXPECT_FALSE(first.closeCode);
    peer.sendFrame(first, 0x9, "after the close");
    peer.resumeReading(first);
    ASSERT_TRUE(waitUntil([&] { return first.closeCode.has_value(); }, kWait)) << "the close never came";
    ASSERT_TRUE(waitUntil([&] { return h.log->count(RelayStatus::Kind::reconnecting) == 1; }, kWait));
    EXPECT_EQ(*first.closeCode, 1008);
    EXPECT_LT(RawRelayPeer::count(first, 0x1) + 1, static_cast<std::size_t>(*answered)) << "no held answer was dropped";
    // The relay answers the close and reads on until the client lets the connection go: the
    // client's one close is the last thing it sent, with no second close and no pong after it.
    h.clock->advance(10s);
    ASSERT_TRUE(waitUntil([&] { return first.disconnected; }, kWait)) << "the connection was never let go";
    EXPECT_EQ(RawRelayPeer::count(first, 0x8), 1u);
    EXPECT_EQ(RawRelayPeer::count(first, 0xA), 0u);
    EXPECT_EQ(first.frames.back().opcode, 0x8) << "something came after the close";
  }
}

TEST(RelayTunnelClient, AnsweredPingsKeepTheConnection) {
  RawRelayPeer peer(RawRelayPeer::Upgrade::accept, /*answerPings=*/true);
  Harness h;
  auto client = h.make(peer.url(), scripted(std::make_shared<std::vector<std::string>>()), fixedToken, 5);
  client->start();
  ASSERT_TRUE(waitUntil([&] { return h.log->count(RelayStatus::Kind::connected) == 1; }, kWait));
  for (std::size_t ping = 1; ping <= 3; ++ping) {
    ASSERT_TRUE(waitUntil([&] { return RawRelayPeer::count(peer.last(), 0x9) == ping; }, kWait));
    drainEvents();
    h.clock->advance(5s);
  }
  EXPECT_FALSE(peer.last().closeCode);
  EXPECT_EQ(peer.sessions().size(), 1u);
  EXPECT_FALSE(h.noted("relay heartbeat missed; reconnecting"));
}

TEST(RelayTunnelClient, FailedUpgradesAreRetriedAfterBackoff) {
  CountingListener elsewhere;
  const QUrl location(QStringLiteral("wss://127.0.0.1:%1/v1/tunnel").arg(elsewhere.port()));
  for (const auto upgrade : {RawRelayPeer::Upgrade::redirect, RawRelayPeer::Upgrade::unauthorized,
                             RawRelayPeer::Upgrade::silent}) {
    SCOPED_TRACE(static_cast<int>(upgrade));
    RawRelayPeer peer(upgrade, false, location);
    Harness h;
    auto client = h.make(peer.url(), scripted(std::make_shared<std::vector<std::string>>()), fixedToken, 1e6,
                         [](double, double high) { return high; });
    client->start();
    ASSERT_TRUE(waitUntil([&] { return peer.sessions().size() == 1 && !peer.last().head.isEmpty(); }, kWait));
    if (upgrade == RawRelayPeer::Upgrade::silent) {
      drainEvents();
      EXPECT_EQ(h.log->count(RelayStatus::Kind::reconnecting), 0u);
      h.clock->advance(10s);
    }
    ASSERT_TRUE(waitUntil([&] { return h.log->count(RelayStatus::Kind::reconnecting) == 1; }, kWait));
    EXPECT_EQ(h.log->last(), RelayStatus::reconnecting(1, h.clock->now() + 1s));
    EXPECT_TRUE(h.noted("relay handshake failed; retrying"));
    EXPECT_EQ(h.log->count(RelayStatus::Kind::connected), 0u);
    drainEvents();
    EXPECT_EQ(peer.sessions().size(), 1u) << "no retry before the backoff delay";
    h.clock->advance(1s);
    ASSERT_TRUE(waitUntil([&] { return peer.sessions().size() == 2; }, kWait));
    EXPECT_EQ(elsewhere.connections(), 0) << "the redirect is never followed";
  }
}

TEST(RelayTunnelClient, UntrustedCertificateFailsTheHandshake) {
  WebSocketRelayPeer peer;
  Harness h;
  RelayTunnelClient::Options options;
  options.clock = h.clock;
  options.uniform = drawZero;
  auto sink = h.notes;
  h.client = RelayTunnelClient::create(peer.url(), 1e6, RelayBackoffPolicy::standard(),
                                       [sink](const std::string &note) { sink->push_back(note); }, fixedToken,
                                       scripted(std::make_shared<std::vector<std::string>>()), options);
  consume(h.client->statuses(), h.log);
  h.client->start();
  ASSERT_TRUE(waitUntil([&] { return h.log->count(RelayStatus::Kind::reconnecting) >= 1; }, kWait));
  EXPECT_EQ(h.log->count(RelayStatus::Kind::connected), 0u);
  EXPECT_TRUE(h.noted("relay handshake failed; retrying"));
  h.client->stop();
  drainEvents();
  EXPECT_TRUE(peer.sessions().empty()) << "no upgrade reached the untrusted server";
}
