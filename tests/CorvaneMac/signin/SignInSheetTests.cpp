// The sign-in sheet by its identifiers over a real gate whose client talks to a fake account
// service on 127.0.0.1, with a recording browser: what it shows for each of the gate's states,
// "Not now", the rate-limit wait on the real clock, the links and the keyboard.
#include "../screens/ScreensFixture.h"
#include "../../CorvaneNet/accountgate/GateFixture.h"
#include "SignInTestSupport.h"

#include "Auth/AccountCopy.h"
#include "Net/URLSessionTransport.h"

#include <QElapsedTimer>
#include <QQmlContext>
#include <QTest>
#include <QUrlQuery>

#include <gtest/gtest.h>

namespace corvane::testing {
namespace {

using namespace std::chrono_literals;

// Each test shows the QML sheet over a real gate, bound as testGate, with pages exposed as
// testWebSignIn. The gate's client reaches the fake service on the system clock, so waits here
// take real time.
class SignInSheet : public ScreensFixture {
protected:
  void SetUp() override {
    ScreensFixture::SetUp();
    makeGate();
    // Both context properties are set before sheet() creates the QML that binds to them.
    engine_->rootContext()->setContextProperty(QStringLiteral("testWebSignIn"), &pages.web);
  }

  /// A gate whose launch has ended, over the keyring items as they are.
  void makeGate() {
    // Calling this again replaces the gate and rebinds testGate. items lives across calls, so a
    // session written beforehand is what the new gate launches with.
    gate = std::make_unique<AccountGate>(
        AccountSessionStore(items),
        GatewayAuthClient(std::make_shared<URLSessionTransport>(), service.server.url(QStringLiteral("/api")),
                          SystemClock::shared()),
        std::make_shared<InMemorySettingsStore>(), SystemClock::shared());
    // Waiting for launch to end means the sheet never sees a gate that is still launching.
    test::runTask(gate->launched());
    engine_->rootContext()->setContextProperty(QStringLiteral("testGate"), gate.get());
  }

  QQuickItem *sheet() {
    return show("MacSignInSheet { gate: testGate; appearance: testAppearance; webSignIn: testWebSignIn }", 460,
                560);
  }
  void refuseWith(const char *retryAfter) {
    service.answer("/api/auth/signin", 429, {{"Retry-After", retryAfter}}, "");
    test::runTask(gate->signIn("a@b.co", "pw"));
  }
  bool eventually(const std::function<bool()> &done, std::chrono::milliseconds limit = 5s) {
    return test::waitUntil(done, limit);
  }

  // items outlives every gate, so a test can read AccountSessionStore(items) afterwards to check
  // what was stored.
  std::shared_ptr<InMemorySecretItemStore> items = std::make_shared<InMemorySecretItemStore>();
  test::FakeAccountService service;
  test::RecordedWebSignIn pages;
};

// Google takes focus first. Tab then visits Not now and only the enabled links, since a link with
// no address is disabled and skipped.
TEST_F(SignInSheet, ShowsEveryItemAndStartsOnGoogle) {
  ASSERT_NE(sheet(), nullptr);
  for (const char *name : {"login.screen", "login.google", "login.dismiss", "login.inviteNote", "login.requestInvite",
                           "login.haveInvite", "login.privacy", "login.terms", "login.notice", "login.error"}) {
    EXPECT_NE(find(QString::fromLatin1(name)), nullptr) << name;
  }
  EXPECT_FALSE(find(QStringLiteral("login.notice"))->isVisible());
  EXPECT_FALSE(find(QStringLiteral("login.error"))->isVisible());
  EXPECT_EQ(find(QStringLiteral("login.card"))->width(), 400);
  EXPECT_GE(find(QStringLiteral("login.card"))->y(), 24);
  EXPECT_TRUE(find(QStringLiteral("login.google"))->isEnabled());
  EXPECT_EQ(window()->activeFocusItem(), find(QStringLiteral("login.google")));

  // Tab runs Google, Not now, then the links that have an address.
  std::vector<QString> order = {QStringLiteral("login.dismiss")};
  for (const char *link : {"login.requestInvite", "login.haveInvite", "login.privacy", "login.terms"}) {
    if (find(QString::fromLatin1(link))->isEnabled()) order.push_back(QString::fromLatin1(link));
  }
  for (const auto &next : order) {
    QTest::keyClick(window(), Qt::Key_Tab);
    ASSERT_NE(window()->activeFocusItem(), nullptr);
    EXPECT_EQ(window()->activeFocusItem()->objectName(), next);
  }
}

TEST_F(SignInSheet, LinksOpenTheAccountPagesOrStayDisabled) {
  ASSERT_NE(sheet(), nullptr);
  const std::pair<const char *, std::optional<QUrl>> links[] = {
      {"login.requestInvite", AccountCopy::requestInviteURL()},
      {"login.haveInvite", AccountCopy::haveInviteURL()},
      {"login.privacy", AccountCopy::privacyURL()},
      {"login.terms", AccountCopy::termsURL()},
  };
  std::vector<QUrl> expected;
  // Every link is clicked, enabled or not. Only those with an address reach the recording browser,
  // in order, so opened must equal expected exactly.
  for (const auto &[name, url] : links) {
    QQuickItem *link = find(QString::fromLatin1(name));
    ASSERT_NE(link, nullptr) << name;
    EXPECT_EQ(link->isEnabled(), url.has_value()) << name;
    EXPECT_EQ(link->property("address").toString(), url ? url->toString() : QString()) << name;
    click(link);
    if (url) expected.push_back(*url);
  }
  EXPECT_EQ(pages.browser->opened, expected);
}

TEST_F(SignInSheet, BusyShowsTheSpinnerAndNotNowDropsTheAttempt) {
  ASSERT_NE(sheet(), nullptr);
  // The exchange at oauth is held, not oauth-config, so the browser opens and the attempt stalls
  // only after the callback.
  service.hold("/api/auth/oauth");
  QQuickItem *google = find(QStringLiteral("login.google"));
  click(google);
  ASSERT_TRUE(eventually([&] { return !pages.browser->opened.empty(); }));
  settle();
  EXPECT_FALSE(google->isEnabled());
  EXPECT_TRUE(find(QStringLiteral("login.google.spinner"))->isVisible());
  EXPECT_FALSE(find(QStringLiteral("login.google.mark"))->isVisible());
  // A second press starts nothing more.
  click(google);
  EXPECT_EQ(service.count("/api/auth/oauth-config"), 1);
  EXPECT_TRUE(find(QStringLiteral("login.dismiss"))->isEnabled());

  // The callback arrives; the exchange is held while the user says "Not now".
  const QUrl redirect(QUrlQuery(pages.browser->opened.front()).queryItemValue(QStringLiteral("redirect_to"),
                                                                            QUrl::FullyDecoded));
  const QString state = QUrlQuery(redirect).queryItemValue(QStringLiteral("cv_state"));
  ASSERT_TRUE(pages.callbacks->deliver(QUrl(QStringLiteral("corvane://auth-callback?cv_state=") + state +
                                             QStringLiteral("&code=abcd-1234"))));
  ASSERT_TRUE(eventually([&] { return service.held["/api/auth/oauth"].size() == 1; }));
  // The handler is connected after requestSignIn, so only the change made by Not now is counted.
  gate->requestSignIn();
  int dismissals = 0;
  QObject::connect(gate.get(), &AccountGate::signInSheetPresentedChanged, [&] { ++dismissals; });
  click(find(QStringLiteral("login.dismiss")));
  EXPECT_EQ(dismissals, 1);
  EXPECT_FALSE(gate->signInSheetPresented());
  EXPECT_FALSE(gate->busy());
  settle();
  EXPECT_TRUE(google->isEnabled());
  EXPECT_FALSE(find(QStringLiteral("login.error"))->isVisible());

  // The late success is signed out at the service and never stored.
  service.held["/api/auth/oauth"].front()->respond(200, {{"Set-Cookie", "__Host-cv_session=late"}},
                                                  test::kAccountAnswer);
  ASSERT_TRUE(eventually([&] { return service.count("/api/auth/signout") == 1; }));
  EXPECT_EQ(gate->state().kind, GateState::Kind::guest);
  EXPECT_EQ(test::runTask(AccountSessionStore(items).read()), std::nullopt);
}

TEST_F(SignInSheet, ACancelledBrowserWaitLeavesNoErrorLine) {
  ASSERT_NE(sheet(), nullptr);
  click(find(QStringLiteral("login.google")));
  ASSERT_TRUE(eventually([&] { return gate->busy() && !pages.browser->opened.empty(); }));
  // Dismissing during the browser wait withdraws the pending callback. Unlike an unanswered
  // window, it leaves no error line.
  gate->dismissSignInSheet();
  ASSERT_TRUE(eventually([&] { return pages.callbacks->pendingCount() == 0; }));
  settle();
  EXPECT_FALSE(find(QStringLiteral("login.error"))->isVisible());
  EXPECT_TRUE(find(QStringLiteral("login.google"))->isEnabled());
}

TEST_F(SignInSheet, NoticeAboveErrorAndALongErrorGrowsOnlyTheHeight) {
  // A stored sign-in that has ended: the gate starts with its notice.
  const auto now = SystemClock::shared()->now();
  // Both stored times lie in the past, so the gate made over this session starts with the
  // sessionEnded notice.
  test::runTask(AccountSessionStore(items).write(
      StoredSession("__Host-cv_session", "tok-old", "acct_1", "a@b.co", now - 2h, now - 1h)));
  makeGate();
  ASSERT_TRUE(gate->loginNotice().has_value());
  ASSERT_NE(sheet(), nullptr);
  QQuickItem *card = find(QStringLiteral("login.card"));
  QQuickItem *notice = find(QStringLiteral("login.notice"));
  QQuickItem *error = find(QStringLiteral("login.error"));
  EXPECT_TRUE(notice->isVisible());
  EXPECT_EQ(notice->property("text").toString(), QString::fromUtf8(AccountCopy::sessionEnded));
  EXPECT_FALSE(error->isVisible());
  const qreal noticeOnly = card->height();

  // A service message several lines long, with markup that must show literally.
  QByteArray message = "<b>Refused</b> <img src=x>";
  // Forty extra words make the message wrap to at least three lines inside the 400-wide card.
  for (int i = 0; i < 40; ++i) message += " word";
  service.answer("/api/auth/signin", 403, {}, R"({"error":{"message":")" + message + R"("}})");
  test::runTask(gate->signIn("a@b.co", "pw"));
  ASSERT_TRUE(gate->errorText().has_value());
  settle();
  ASSERT_TRUE(error->isVisible());
  EXPECT_EQ(error->property("text").toString(), QString::fromUtf8(message));
  EXPECT_EQ(error->property("textFormat").toInt(), int(Qt::PlainText));
  EXPECT_GE(error->property("lineCount").toInt(), 3);
  EXPECT_LT(notice->mapToScene({0, 0}).y(), error->mapToScene({0, 0}).y());
  // The card must grow by more than twice the notice's height while its width stays at 400.
  EXPECT_GT(card->height(), noticeOnly + 2 * notice->height());
  EXPECT_EQ(card->width(), 400);
  screenshot(QStringLiteral("signin-light"));
  store_->setModeName(QStringLiteral("dark"));
  settle();
  screenshot(QStringLiteral("signin-dark"));
}

TEST_F(SignInSheet, ATooManyAnswerDisablesGoogleUntilTheWaitEnds) {
  ASSERT_NE(sheet(), nullptr);
  // The timer starts before the refusal, so the elapsed time covers the whole deadline and its
  // margin.
  QElapsedTimer elapsed;
  elapsed.start();
  refuseWith("2");
  settle();
  QQuickItem *error = find(QStringLiteral("login.error"));
  EXPECT_TRUE(error->isVisible());
  EXPECT_EQ(error->property("text").toString(), QString::fromUtf8(AccountCopy::errorTooMany));
  QQuickItem *google = find(QStringLiteral("login.google"));
  EXPECT_FALSE(google->isEnabled());
  ASSERT_TRUE(eventually([&] { return google->isEnabled(); }, 6s));
  // Two seconds and up to one of rounding, plus the margin.
  EXPECT_GE(elapsed.elapsed(), 2000);
  EXPECT_LE(elapsed.elapsed(), 4500);
}

} // namespace
} // namespace corvane::testing
