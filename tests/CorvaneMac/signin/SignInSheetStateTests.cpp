// The sign-in sheet's state over a real gate (fake account service on 127.0.0.1, manual clock):
// the rate-limit wait and its ticks, when Google sign-in is offered, a browser sign-in that is
// never answered, and the outside texts.
#include "../../CorvaneNet/accountgate/GateFixture.h"
#include "SignInTestSupport.h"

#include "Auth/AccountCopy.h"
#include "Corvane/App/Settings/AccountCardState.h"
#include "Corvane/App/SignIn/SignInSheetState.h"

#include <QSignalSpy>
#include <QUrlQuery>

namespace corvane::test {
namespace {

using namespace std::chrono_literals;

// The helpers share the fixture's manual clock_ and fake service_, so each state, card and gate
// made in one test sees the same time and the same answers. pages stands in for both the browser
// and the callback channel.
class SignInSheetStateTest : public GateTest {
protected:
  /// A 429 with this Retry-After on an e-mail sign-in: the gate then holds a deadline.
  void refuseWith(AccountGate &gate, const char *retryAfter) {
    // The 429 answer is registered before the sign-in, so the gate's request meets it. The empty
    // body leaves Retry-After, in seconds, as the only input to the gate's deadline.
    service_.answer("/api/auth/signin", 429, {{"Retry-After", retryAfter}}, "");
    runTask(gate.signIn("a@b.co", "pw"));
    ASSERT_TRUE(gate.retryUntil().has_value());
  }
  std::unique_ptr<SignInSheetState> makeState(AccountGate &gate) {
    auto state = std::make_unique<SignInSheetState>();
    // The state is wired to the same manual clock as the gate, so advance() moves both the gate's
    // deadline arithmetic and the state's wait.
    state->setClock(clock_);
    state->setWeb(&pages.web);
    state->setGate(&gate);
    return state;
  }
  /// Moves the clock; the sleepers it wakes resume from the event loop.
  void advance(Duration duration) {
    clock_->advance(duration);
    // Moving the clock only makes sleepers due. Draining the events lets them run, so any tick is
    // already visible when advance returns.
    drainEvents();
  }
  /// The time left before the gate's deadline.
  Duration left(const AccountGate &gate) const { return *gate.retryUntil() - clock_->now(); }
  /// The settings page's account card over the same browser sign-in.
  std::unique_ptr<AccountCardState> makeCard(AccountGate &gate) {
    auto card = std::make_unique<AccountCardState>();
    card->setClock(clock_);
    card->setWeb(&pages.web);
    card->setGate(&gate);
    return card;
  }
  /// The anti-forgery state that an authorize address asks the browser to send back.
  static QString callbackState(const QUrl &authorize) {
    // redirect_to is fully decoded first because it carries a query of its own. cv_state is then
    // read from that inner address, and it comes out empty if either parameter is absent.
    const QUrl redirect(QUrlQuery(authorize).queryItemValue(QStringLiteral("redirect_to"), QUrl::FullyDecoded));
    return QUrlQuery(redirect).queryItemValue(QStringLiteral("cv_state"));
  }

  RecordedWebSignIn pages;
};

// With no deadline, no sleeper is ever registered, so ten minutes pass with no tick and Google
// stays offered.
TEST_F(SignInSheetStateTest, NoDeadlineRunsNoWait) {
  auto gate = makeGate();
  auto state = makeState(*gate);
  EXPECT_FALSE(state->waiting());
  EXPECT_EQ(clock_->sleepers(), 0u);
  advance(10min);
  EXPECT_EQ(state->waitTick(), 0);
  EXPECT_TRUE(state->googleEnabled());
}

// With Retry-After 1 followed by 5s, the deadline is 4s in the past when the state is made. Google
// is on at once, yet the state is still waiting, and its single tick lands only after a further
// 200ms margin, never again.
TEST_F(SignInSheetStateTest, APastDeadlineTicksOnceAfterTheMargin) {
  auto gate = makeGate();
  refuseWith(*gate, "1");
  advance(5s);
  auto state = makeState(*gate);
  EXPECT_TRUE(state->googleEnabled());
  EXPECT_TRUE(state->waiting());
  // 199ms followed by 1ms pins the margin at exactly 200ms.
  advance(199ms);
  EXPECT_EQ(state->waitTick(), 0);
  advance(1ms);
  EXPECT_EQ(state->waitTick(), 1);
  EXPECT_FALSE(state->waiting());
  advance(10s);
  EXPECT_EQ(state->waitTick(), 1);
}

// With Retry-After 30, advancing by left() lands exactly on the deadline. Google comes on only at
// the tick 200ms later, and the spy sees one change signal for the whole wait.
TEST_F(SignInSheetStateTest, ADeadlineAheadKeepsGoogleOffUntilItAndTheMarginPass) {
  auto gate = makeGate();
  refuseWith(*gate, "30");
  auto state = makeState(*gate);
  QSignalSpy enabled(state.get(), &SignInSheetState::googleEnabledChanged);
  EXPECT_FALSE(state->googleEnabled());
  advance(left(*gate));
  // Past the deadline, but nothing reads it again before the wait ends.
  EXPECT_FALSE(state->googleEnabled());
  EXPECT_EQ(state->waitTick(), 0);
  advance(199ms);
  EXPECT_FALSE(state->googleEnabled());
  advance(1ms);
  EXPECT_EQ(state->waitTick(), 1);
  EXPECT_TRUE(state->googleEnabled());
  EXPECT_EQ(enabled.count(), 1);
}

// A refusal at deadline plus 100ms ends the running wait with a tick. It then starts a wait on the
// later deadline, whose tick again comes 200ms after that deadline.
TEST_F(SignInSheetStateTest, ANewDeadlineMidWaitTicksOnceAndWaitsAgain) {
  auto gate = makeGate();
  refuseWith(*gate, "1");
  auto state = makeState(*gate);
  // Past the deadline, inside the margin: a new attempt is refused with a longer wait.
  advance(left(*gate) + 100ms);
  ASSERT_EQ(state->waitTick(), 0);
  refuseWith(*gate, "2");
  EXPECT_EQ(state->waitTick(), 1);
  EXPECT_TRUE(state->waiting());
  // One sleeper, not two: the old wait is replaced rather than kept beside the new one.
  EXPECT_EQ(clock_->sleepers(), 1u);
  EXPECT_FALSE(state->googleEnabled());
  advance(left(*gate) + 199ms);
  EXPECT_EQ(state->waitTick(), 1);
  advance(1ms);
  EXPECT_EQ(state->waitTick(), 2);
  EXPECT_TRUE(state->googleEnabled());
}

TEST_F(SignInSheetStateTest, AStateGoneMidWaitLeavesNothingWaiting) {
  auto gate = makeGate();
  refuseWith(*gate, "30");
  auto state = makeState(*gate);
  ASSERT_EQ(clock_->sleepers(), 1u);
  // Destroying the state mid-wait must withdraw its sleeper. This is checked after a minute has
  // carried the clock past the 30s deadline.
  state.reset();
  advance(1min);
  EXPECT_EQ(clock_->sleepers(), 0u);
}

TEST_F(SignInSheetStateTest, GoogleIsOfferedOnlyWhenNeitherBusyNorLimited) {
  struct Case {
    const char *name;
    bool busy;
    bool limited;
  };
  const std::vector<Case> cases = {
      {"neither", false, false}, {"busy", true, false}, {"limited", false, true}, {"both", true, true}};
  for (const auto &c : cases) {
    // The service is reset for each case, so held requests and counts from the previous case do
    // not carry over.
    service_.reset();
    auto gate = makeGate();
    std::optional<QCoro::Task<void>> attempt;
    if (c.limited) refuseWith(*gate, "30");
    if (c.busy) {
      // A held attempt, started while the deadline is out of sight of the wall clock.
      const WallTime now = clock_->now();
      // In the busy-and-limited case, the clock jumps a second past the deadline only while the
      // attempt starts. It is then put back, so the gate ends up both busy and limited.
      if (c.limited) clock_->setNow(*gate->retryUntil() + 1s);
      // Holding oauth-config stalls the attempt at its first request, which keeps the gate busy.
      service_.hold("/api/auth/oauth-config");
      attempt = gate->signIn(std::string(ProviderSignIn::google),
                             [](ProviderSignInRequest, CancelToken) -> QCoro::Task<QUrl> { co_return QUrl(); });
      ASSERT_TRUE(eventually([&] { return service_.held["/api/auth/oauth-config"].size() == 1; })) << c.name;
      clock_->setNow(now);
    }
    ASSERT_EQ(gate->busy(), c.busy) << c.name;
    ASSERT_EQ(gate->isRateLimited(), c.limited) << c.name;
    auto state = makeState(*gate);
    EXPECT_EQ(state->busy(), c.busy) << c.name;
    EXPECT_EQ(state->googleEnabled(), !c.busy && !c.limited) << c.name;
    if (attempt) {
      // The attempt ends: Google comes back unless the deadline still holds.
      service_.held["/api/auth/oauth-config"].front()->respond(200, {}, R"({"enabled":false})");
      runTask(std::move(*attempt));
      EXPECT_FALSE(state->busy()) << c.name;
      EXPECT_EQ(state->googleEnabled(), !c.limited) << c.name;
    }
  }
}

// There are two halves. First, a second press while the first attempt's oauth-config is held sends
// no second request. Second, a rate-limited gate sends nothing and opens no browser.
TEST_F(SignInSheetStateTest, SignInWithGoogleStartsNoAttemptWhileBusyOrLimited) {
  auto gate = makeGate();
  auto state = makeState(*gate);
  service_.hold("/api/auth/oauth-config");
  state->signInWithGoogle();
  ASSERT_TRUE(eventually([&] { return service_.held["/api/auth/oauth-config"].size() == 1; }));
  EXPECT_TRUE(state->busy());
  state->signInWithGoogle();
  drainEvents();
  EXPECT_EQ(service_.count("/api/auth/oauth-config"), 1);
  // The first attempt is dismissed and its held request answered, so nothing of it is still
  // pending during the second half.
  gate->dismissSignInSheet();
  service_.held["/api/auth/oauth-config"].front()->respond(200, {}, R"({"enabled":false})");
  drainEvents();

  auto limitedGate = makeGate();
  refuseWith(*limitedGate, "30");
  auto limited = makeState(*limitedGate);
  // Counting every request, not just one path, shows that the limited press reaches the service in
  // no way at all.
  const auto before = service_.server.requests().size();
  limited->signInWithGoogle();
  drainEvents();
  EXPECT_EQ(service_.server.requests().size(), before);
  EXPECT_TRUE(pages.browser->opened.empty());
}

TEST_F(SignInSheetStateTest, GoogleSignInOpensTheBrowserAndTheCallbackSignsIn) {
  auto gate = makeGate();
  auto state = makeState(*gate);
  state->signInWithGoogle();
  ASSERT_TRUE(eventually([&] { return !pages.browser->opened.empty(); }));
  const QUrl authorize = pages.browser->opened.front();
  EXPECT_EQ(authorize.path(), QStringLiteral("/auth/v1/authorize"));
  const QString stateParam = QUrlQuery(authorize).queryItemValue(QStringLiteral("redirect_to"), QUrl::FullyDecoded);
  const QString cvState = QUrlQuery(QUrl(stateParam)).queryItemValue(QStringLiteral("cv_state"));
  ASSERT_FALSE(cvState.isEmpty());
  // The redirect's cv_state is sent back with a code through the callback channel. deliver accepts
  // it because an attempt is waiting for that state.
  EXPECT_TRUE(pages.callbacks->deliver(
      QUrl(QStringLiteral("corvane://auth-callback?cv_state=") + cvState + QStringLiteral("&code=abcd-1234"))));
  ASSERT_TRUE(eventually([&] { return gate->state().kind == GateState::Kind::signedIn; }));
  EXPECT_FALSE(state->busy());
  EXPECT_TRUE(state->errorText().isEmpty());
}

TEST_F(SignInSheetStateTest, ABrowserSignInNeverAnsweredEndsAndItsLateCallbackIsDropped) {
  const std::string sentence(AccountCopy::errorNotFinishedInBrowser);
  enum class From { sheet, card };
  enum class End { window, leaving };
  struct Case {
    const char *name;
    From from;
    End end;
  };
  // Three ways an attempt ends unanswered: the browser window runs out for an attempt from the
  // sheet or from the card, or the card that started the attempt is destroyed.
  for (const Case &c : {Case{"from the sheet, the window ends", From::sheet, End::window},
                        Case{"from the account card, the window ends", From::card, End::window},
                        Case{"from the account card, the page is left", From::card, End::leaving}}) {
    SCOPED_TRACE(c.name);
    pages.browser->opened.clear();
    auto gate = makeGate();
    auto sheet = makeState(*gate);
    auto card = makeCard(*gate);
    if (c.from == From::sheet) {
      sheet->signInWithGoogle();
    } else {
      card->signIn();
    }
    ASSERT_TRUE(eventually([&] { return pages.browser->opened.size() == 1; }));
    const QString state = callbackState(pages.browser->opened.front());
    ASSERT_FALSE(state.isEmpty());
    ASSERT_TRUE(gate->busy());

    if (c.end == End::window) {
      // One second short of browserSignInWindow, the gate is still busy and the card refuses a
      // second sign-in. The last second ends the attempt.
      advance(AccountGate::browserSignInWindow - 1s);
      EXPECT_TRUE(gate->busy());
      EXPECT_FALSE(card->canSignIn());
      advance(1s);
    } else {
      // Destroying the card that started the attempt ends it, with the same error line as an
      // expired window.
      card.reset();
    }
    ASSERT_TRUE(eventually([&] { return !gate->busy(); }));
    EXPECT_EQ(gate->errorText(), sentence);
    EXPECT_TRUE(sheet->googleEnabled());
    EXPECT_EQ(sheet->errorText().toStdString(), sentence);
    // The card (made anew when the page is shown again) offers Google with the same line.
    if (!card) card = makeCard(*gate);
    EXPECT_TRUE(card->canSignIn());
    EXPECT_EQ(card->errorText().toStdString(), sentence);

    // The browser answering after that is dropped as an unknown attempt's callback.
    EXPECT_FALSE(pages.callbacks->deliver(
        QUrl(QStringLiteral("corvane://auth-callback?cv_state=") + state + QStringLiteral("&code=late"))));
    // After the late callback is refused, no exchange reaches /api/auth/oauth, the error line
    // stays and nothing is left pending.
    drainEvents();
    EXPECT_EQ(gate->state().kind, GateState::Kind::guest);
    EXPECT_EQ(service_.count("/api/auth/oauth"), 0);
    EXPECT_EQ(gate->errorText(), sentence);
    EXPECT_EQ(pages.callbacks->pendingCount(), 0u);
  }
}

// displayText turns each control character (LF, tab, BEL, DEL, U+0085, CR) into one space and
// leaves markup as literal text. It cuts at 500 characters and adds U+2026. For example, 501 x
// give 500 x plus the ellipsis. Each emoji copy is one surrogate pair, so 600 of them give 500
// plus the ellipsis.
TEST(SignInSheetText, OutsideTextIsCleanedAndCut) {
  const QString emoji = QString::fromUtf8("\xF0\x9F\x98\x80");
  struct Case {
    const char *name;
    QString in;
    QString out;
  };
  const std::vector<Case> cases = {
      {"a fixed text", QString::fromUtf8(AccountCopy::errorTooMany), QString::fromUtf8(AccountCopy::errorTooMany)},
      {"markup stays literal", QStringLiteral("<b>Down</b> <img src=x>"), QStringLiteral("<b>Down</b> <img src=x>")},
      {"control characters", QStringLiteral("a\nb\tc\u0007d\u007fe\u0085f\rg"), QStringLiteral("a b c d e f g")},
      {"exactly the limit", QString(500, u'x'), QString(500, u'x')},
      {"one over the limit", QString(501, u'x'), QString(500, u'x') + QChar(0x2026)},
      {"pairs count as one character", emoji.repeated(600), emoji.repeated(500) + QChar(0x2026)},
      {"empty", QString(), QString()},
  };
  for (const auto &c : cases) EXPECT_EQ(SignInSheetState::displayText(c.in), c.out) << c.name;
}

} // namespace
} // namespace corvane::test
