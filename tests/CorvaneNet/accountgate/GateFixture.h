#pragma once

// The account gate over an in-memory secret store (with refusals), a fake account service on
// 127.0.0.1 that can hold any answer back, a manual clock, in-memory settings and a fake opener.

#include "../accounts/AccountTestSupport.h"
#include "ScriptedHttpServer.h"

#include "Auth/AccountGate.h"
#include "Net/URLSessionTransport.h"

#include <set>

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>

namespace corvane::test {

inline const QByteArray kAccountAnswer = R"({"account":{"id":"acct_1","email":"a@b.co"}})";

/// The fake account service: each path answers from its script (a fixed reply, or held for the
/// test to answer), and every request is recorded by the server.
class FakeAccountService {
public:
  using Exchange = ScriptedHttpServer::Exchange;
  using Reply = std::function<void(std::shared_ptr<Exchange>)>;

  FakeAccountService() {
    server.setHandler([this](std::shared_ptr<Exchange> exchange) {
      const QByteArray target = exchange->request().target;
      const auto it = replies.find(target);
      if (it != replies.end()) {
        it->second(exchange);
      } else if (holding.count(target) != 0) {
        held[target].push_back(exchange);
      } else {
        exchange->respond(404);
      }
    });
    reset();
  }

  /// Sign-ins succeed with a session cookie, "me" confirms the account, sign-out is confirmed,
  /// provider sign-in offers Google with its auth server on this same port.
  void reset() {
    answer("/api/auth/signin", 200, {{"Set-Cookie", "__Host-cv_session=tok-1; Max-Age=3600"}}, kAccountAnswer);
    answer("/api/auth/oauth", 200, {{"Set-Cookie", "__Host-cv_session=tok-g; Max-Age=3600"}}, kAccountAnswer);
    answer("/api/auth/signout", 200, {}, "{}");
    answer("/api/me", 200, {}, kAccountAnswer);
    answer("/api/auth/oauth-config", 200, {},
           QByteArray(R"({"enabled":true,"supabase_url":")") + server.url(QStringLiteral("/")).toString().toUtf8() +
               R"(","providers":[{"id":"google"}]})");
  }

  void answer(const QByteArray &target, int status, HTTPHeaders headers, QByteArray body) {
    holding.erase(target);
    replies[target] = ScriptedHttpServer::replying(status, std::move(headers), std::move(body));
  }
  /// Requests to `target` wait in `held` until the test answers them.
  void hold(const QByteArray &target) {
    replies.erase(target);
    holding.insert(target);
  }
  int count(const QByteArray &target) const {
    int n = 0;
    for (const auto &request : server.requests()) n += request.target == target ? 1 : 0;
    return n;
  }

  ScriptedHttpServer server;
  std::map<QByteArray, Reply> replies;
  std::set<QByteArray> holding;
  std::map<QByteArray, std::deque<std::shared_ptr<Exchange>>> held;
};

class GateTest : public ::testing::Test {
protected:
  GateTest()
      : memory_(std::make_shared<InMemorySecretItemStore>()), items_(std::make_shared<RefusingWritesStore>(memory_)),
        settings_(std::make_shared<InMemorySettingsStore>()), clock_(std::make_shared<ManualClock>()),
        transport_(std::make_shared<URLSessionTransport>()) {}

  AccountSessionStore store() const { return AccountSessionStore(items_); }
  GatewayAuthClient client() const {
    return GatewayAuthClient(transport_, service_.server.url(QStringLiteral("/api")), clock_);
  }

  /// A gate whose launch has ended.
  std::unique_ptr<AccountGate> makeGate() {
    auto gate = std::make_unique<AccountGate>(store(), client(), settings_, clock_);
    runTask(gate->launched());
    return gate;
  }

  void storeSession(const StoredSession &session) { runTask(store().write(session)); }
  std::optional<StoredSession> storedSession() { return runTask(store().read()); }
  bool pendingFlag() const { return settings_->boolValue(QString::fromUtf16(AccountGate::signOutPendingKey)).value_or(false); }
  void setPendingFlag() { settings_->setBool(QString::fromUtf16(AccountGate::signOutPendingKey), true); }

  /// A session valid for an hour from the clock's now.
  StoredSession validSession(std::string token = "tok-stored") const {
    return StoredSession("__Host-cv_session", std::move(token), "acct_1", "a@b.co", clock_->now(),
                         clock_->now() + std::chrono::hours(1));
  }

  /// Runs the event loop until `done` holds (at most five seconds).
  static bool eventually(const std::function<bool()> &done) { return waitUntil(done, std::chrono::seconds(5)); }

  std::shared_ptr<InMemorySecretItemStore> memory_;
  std::shared_ptr<RefusingWritesStore> items_;
  std::shared_ptr<InMemorySettingsStore> settings_;
  std::shared_ptr<ManualClock> clock_;
  std::shared_ptr<URLSessionTransport> transport_;
  FakeAccountService service_;
};

} // namespace corvane::test
