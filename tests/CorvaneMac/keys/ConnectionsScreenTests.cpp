// The Connections screen by its identifiers over the real workspace, key vault (in-memory keyring)
// and ledger: "Discover more", the appear task, the add-key modal, the account chips and the inline
// add bar, hostile labels, and screenshots.

#include "../screens/ScreensFixture.h"
#include "../connections/ConnectionsFixture.h"
#include "../history/HistoryFixture.h"

#include "CoroHarness.h"
#include "Corvane/App/Connections/ConnectionsKeyRows.h"
#include "Keys/MacKeyVault.h"

#include <QAccessible>
#include <QQuickWindow>
#include <QScopedValueRollback>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>

namespace corvane::testing {
namespace {

// Shows MacKeysView over the fixture's workspace and drives it like a user would. Items are found
// by objectName, keys are sent one at a time, and `named` settles the window first, except while
// `until` has just drawn it.
class ConnectionsScreen : public ScreensFixture {
protected:
  void SetUp() override {
    ScreensFixture::SetUp();
    // With the English (US) locale, counts format with grouping, as in "50/1,000 left". TearDown
    // sets the default back to C after the base teardown.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    // The appear task re-detects plans: over a scratch home, never the real one.
    workspace->connections.planDetector = tools.factory();
  }
  // Runs the base teardown before restoring the C locale, so tests that come later don't inherit
  // English formatting.
  void TearDown() override {
    ScreensFixture::TearDown();
    QLocale::setDefault(QLocale::c());
  }

  // The 2400-pixel-tall default window lets the whole page lay out, so rows far down can still be
  // found. The result is whatever `show` returns, and tests assert on it.
  QQuickItem *screen(qreal width = 1000, qreal height = 2400) {
    return show("MacKeysView { nav: testNav; workspace: testWorkspace }", width, height);
  }
  QQuickItem *named(const QString &name) {
    // Inside one look of `until` the window was just drawn: drawing it again shows nothing new.
    if (!justSettled_) settle();
    // Searches the whole window by identifier and returns null when nothing carries that name.
    return find(name);
  }
  // A null root gives null without searching. This lets lookups like `named(chip(x), "active")`
  // run safely after the chip has gone.
  QQuickItem *named(QQuickItem *root, const char *name) { return root ? find(root, QString::fromLatin1(name)) : nullptr; }
  // A missing item reads as "(missing)", so a failed lookup shows up in the assertion message
  // instead of dereferencing null.
  std::string text(QQuickItem *item) { return item ? item->property("text").toString().toStdString() : "(missing)"; }
  // Absent and invisible count the same, so "closed" checks pass whether an item is hidden or
  // destroyed.
  bool shown(const QString &name) {
    QQuickItem *item = named(name);
    return item && item->isVisible();
  }
  /// Waits for `done`, processing events.
  bool until(const std::function<bool()> &done) {
    // Each poll settles and then evaluates `done` with `justSettled_` raised. The rollback lowers
    // the flag again after `done` returns. It gives up after 15 seconds and returns false, which
    // the callers assert on.
    return QTest::qWaitFor([&] {
      settle();
      const QScopedValueRollback<bool> drawn(justSettled_, true);
      return done();
    }, 15000);
  }
  void type(const QString &value) {
    // Each character goes through `toLatin1` as one key click, so only Latin-1 text can be typed
    // this way. The window is settled once, after the whole string.
    for (const QChar c : value) QTest::keyClick(window(), c.toLatin1());
    settle();
  }
  // Gives the identifier of the focused control, or "(none)" when no item with a name holds focus.
  std::string focused() {
    QQuickItem *item = window()->activeFocusItem();
    // The field's inner text editor has focus inside the control that carries the identifier.
    while (item && item->objectName().isEmpty()) item = item->parentItem();
    return item ? item->objectName().toStdString() : "(none)";
  }
  /// A field or button ("label", "key", "add") of one provider's inline add bar.
  QQuickItem *field(const char *provider, const char *part) {
    // The part is searched only inside that provider's bar, so parts with the same name in other
    // bars never match. A closed bar yields null.
    QQuickItem *bar = named(QStringLiteral("keys.addbar.") + QString::fromLatin1(provider));
    return bar ? find(bar, QStringLiteral("keys.addbar.") + QString::fromLatin1(part)) : nullptr;
  }
  MacAccount save(ProviderID provider, const char *key, const char *label) {
    // Saves through the workspace without an endpoint and waits for the task to finish, returning
    // the stored account.
    return test::runTask(workspace->saveKey(provider, key, label, std::nullopt)).account;
  }

  // Serves as the plan detector. `detections` counts the detector runs that EachShowingDetectsOnce
  // compares.
  test::FakePlanTools tools;
  /// Set while `until` looks at the window it has just drawn.
  bool justSettled_ = false;
};

TEST_F(ConnectionsScreen, DiscoverMoreOpensDiscoverUnfiltered) {
  // A query is set first so the test can see that the Discover button clears it.
  workspace->setDiscoverQuery(QStringLiteral("groq"));
  ASSERT_TRUE(screen());
  click(named(QStringLiteral("keys.discover")));
  EXPECT_EQ(nav.sectionName().toStdString(), "discover");
  EXPECT_TRUE(workspace->discoverQuery().isEmpty());
}

TEST_F(ConnectionsScreen, EachShowingDetectsOnce) {
  // The window makes the screen again each time its section is opened, and a screen hidden and
  // shown again counts as a showing too. One showing detects plans, then local engines; the
  // second step reads the same detector for the command-line tools.
  const auto refreshState = [](QQuickItem *screen) -> QObject * {
    for (QObject *child : screen->children()) {
      // The state object is found among the screen's QObject children by its class name.
      if (QByteArray(child->metaObject()->className()).contains("ConnectionsScreenState")) return child;
    }
    return nullptr;
  };
  const auto finished = [&](QObject *state, int count) {
    // Waits until this state object reports `count` finished refreshes.
    return until([&] { return state->property("refreshesFinished").toInt() == count; });
  };
  QQuickItem *first = screen();
  ASSERT_TRUE(first);
  QObject *state = refreshState(first);
  ASSERT_TRUE(state);
  ASSERT_TRUE(finished(state, 1));
  EXPECT_EQ(state->property("refreshesStarted").toInt(), 1);
  // Detector runs per showing. The checks below expect exact multiples of this, so any extra
  // detection would show.
  const int perShowing = *tools.detections;
  ASSERT_GT(perShowing, 0);
  // Deleting the screen stands in for leaving the section. The settle lets the destruction and any
  // pending events finish before the next screen is made.
  delete first;
  settle();

  QQuickItem *second = screen();
  ASSERT_TRUE(second);
  state = refreshState(second);
  ASSERT_TRUE(finished(state, 1));
  EXPECT_EQ(state->property("refreshesStarted").toInt(), 1);
  // The new screen has its own state, so its started count is 1 again while the detector total
  // doubles.
  EXPECT_EQ(*tools.detections, 2 * perShowing);

  // Hiding and showing the same screen counts as a second showing on the same state object.
  second->setVisible(false);
  settle();
  second->setVisible(true);
  ASSERT_TRUE(finished(state, 2));
  // After the second refresh ends, a short wait gives any extra refresh time to start before the
  // counts are checked.
  QTest::qWait(200);
  EXPECT_EQ(state->property("refreshesStarted").toInt(), 2);
  EXPECT_EQ(*tools.detections, 3 * perShowing);
}

TEST_F(ConnectionsScreen, AGroqKeyThroughTheModal) {
  ASSERT_TRUE(screen());
  EXPECT_FALSE(shown(QStringLiteral("keys.modal")));
  click(named(QStringLiteral("keys.add.groq")));
  ASSERT_TRUE(shown(QStringLiteral("keys.modal")));
  EXPECT_EQ(focused(), "keys.paste") << "opening focuses the key field";
  // The pasted key has a space on each side. The chip below still ends in 0001, so the surrounding
  // spaces are not stored.
  type(QStringLiteral(" gsk_test000000000001 "));
  // Return from the focused key field saves.
  QTest::keyClick(window(), Qt::Key_Return);
  ASSERT_TRUE(until([&] { return !shown(QStringLiteral("keys.modal")); }));
  EXPECT_EQ(text(named(QStringLiteral("keys.message"))), "Groq key saved.");
  // Once the provider has an account, its row offers "add account" instead of the first Add
  // button.
  ASSERT_TRUE(until([&] { return shown(QStringLiteral("keys.addaccount.groq")); }));
  EXPECT_FALSE(shown(QStringLiteral("keys.add.groq")));
  ASSERT_EQ(workspace->accounts().size(), 1u);
  const std::string id = workspace->accounts()[0].id;
  QQuickItem *chip = named(QStringLiteral("keys.chip.") + QString::fromStdString(id));
  ASSERT_TRUE(chip);
  // Four bullets followed by the key's last four characters.
  EXPECT_EQ(text(named(chip, "key")), "\u2022\u2022\u2022\u20220001");
  EXPECT_FALSE(named(chip, "active")->isVisible()) << "one account shows no Active mark";
}

TEST_F(ConnectionsScreen, RefusedKeysAndClosingKeepTheOtherFields) {
  ASSERT_TRUE(screen());
  // A key with a space inside: refused, the key field empties, the label stays.
  click(named(QStringLiteral("keys.add.groq")));
  click(named(QStringLiteral("keys.label")));
  type(QStringLiteral("Work"));
  click(named(QStringLiteral("keys.paste")));
  type(QStringLiteral("gsk_a b"));
  click(named(QStringLiteral("keys.modal.save")));
  ASSERT_TRUE(until([&] { return shown(QStringLiteral("keys.modal.error")); }));
  EXPECT_EQ(text(named(QStringLiteral("keys.modal.error"))), "That key could not be saved.");
  EXPECT_EQ(text(named(QStringLiteral("keys.paste"))), "");
  EXPECT_EQ(text(named(QStringLiteral("keys.label"))), "Work");
  // The refused key was emptied, and an empty key field disables Save.
  EXPECT_FALSE(named(QStringLiteral("keys.modal.save"))->isEnabled());
  // Return with an empty key does nothing.
  click(named(QStringLiteral("keys.paste")));
  QTest::keyClick(window(), Qt::Key_Return);
  settle();
  EXPECT_TRUE(shown(QStringLiteral("keys.modal")));
  // Escape closes this modal so the custom endpoint case starts from a fresh one.
  QTest::keyClick(window(), Qt::Key_Escape);
  settle();

  // A custom endpoint without an endpoint.
  click(named(QStringLiteral("keys.custom.add")));
  // A custom endpoint modal puts focus on the endpoint field rather than the key field.
  EXPECT_EQ(focused(), "keys.endpoint");
  click(named(QStringLiteral("keys.paste")));
  type(QStringLiteral("k-1"));
  click(named(QStringLiteral("keys.modal.save")));
  ASSERT_TRUE(until([&] { return shown(QStringLiteral("keys.modal.error")); }));
  EXPECT_EQ(text(named(QStringLiteral("keys.modal.error"))), "Endpoint URL must be https, or http on 127.0.0.1.");
  screenshot(QStringLiteral("keys-modal-error"));
  QTest::keyClick(window(), Qt::Key_Escape);
  settle();

  // Escape, Cancel and the backdrop close the modal, keep label and endpoint and empty the key.
  const std::vector<std::function<void()>> closers = {
      [&] { QTest::keyClick(window(), Qt::Key_Escape); },
      [&] { click(named(QStringLiteral("keys.modal.cancel"))); },
      [&] {
        // A click near the window's top-left corner, which the test treats as the backdrop outside
        // the modal card.
        QTest::mouseClick(window(), Qt::LeftButton, {}, QPoint(10, 10));
      },
  };
  for (std::size_t i = 0; i < closers.size(); ++i) {
    // Opening the custom modal again resets label and endpoint for that source (see
    // OpeningTheModalResetsItsFieldsForTheSource). Typing them again therefore doesn't append to
    // the previous round's text.
    click(named(QStringLiteral("keys.custom.add")));
    click(named(QStringLiteral("keys.endpoint")));
    type(QStringLiteral("http://127.0.0.1:9/v1"));
    click(named(QStringLiteral("keys.label")));
    type(QStringLiteral("Lab"));
    click(named(QStringLiteral("keys.paste")));
    type(QStringLiteral("k-2"));
    closers[i]();
    settle();
    EXPECT_FALSE(shown(QStringLiteral("keys.modal"))) << i;
    EXPECT_EQ(text(named(QStringLiteral("keys.endpoint"))), "http://127.0.0.1:9/v1") << i;
    EXPECT_EQ(text(named(QStringLiteral("keys.label"))), "Lab") << i;
    EXPECT_EQ(text(named(QStringLiteral("keys.paste"))), "") << i;
  }
  // None of the refused or closed attempts stored an account.
  EXPECT_TRUE(workspace->accounts().empty());
}

TEST_F(ConnectionsScreen, TabStaysInsideTheModalAndClosingReturnsFocus) {
  ASSERT_TRUE(screen());
  QQuickItem *opener = named(QStringLiteral("keys.add.openai"));
  // The opener takes focus before the click, so there is a focus item that closing can return to.
  opener->forceActiveFocus();
  click(opener);
  ASSERT_TRUE(shown(QStringLiteral("keys.modal")));
  // The key field has focus on opening, so "sk-x" lands there.
  type(QStringLiteral("sk-x"));
  std::vector<std::string> order;
  // The OpenAI modal has six focus stops. The seventh Tab must wrap back to Cancel, which shows
  // that focus cycles inside the modal.
  for (int i = 0; i < 7; ++i) {
    QTest::keyClick(window(), Qt::Key_Tab);
    settle();
    order.push_back(focused());
  }
  EXPECT_EQ(order, (std::vector<std::string>{"keys.modal.cancel", "keys.modal.save", "keys.modal.close",
                                             "keys.provider", "keys.label", "keys.paste", "keys.modal.cancel"}));
  QTest::keyClick(window(), Qt::Key_Escape);
  settle();
  EXPECT_EQ(focused(), "keys.add.openai");
}

TEST_F(ConnectionsScreen, ReturnOnAFocusedButtonDoesThatButtonsAction) {
  // Return and Space press the focused button; Return from a field or the provider picker saves.
  // Each save connects its provider, so each saving case opens the modal for another one.
  struct Case {
    const char *provider;
    const char *focus;
    Qt::Key key;
    bool saves;
  };
  // The groq case that saves comes after the non-saving groq cases. After groq is connected, its
  // "keys.add.groq" button is no longer shown.
  const std::vector<Case> cases = {
      {"groq", "keys.modal.close", Qt::Key_Return, false},   {"groq", "keys.modal.cancel", Qt::Key_Return, false},
      {"groq", "keys.modal.close", Qt::Key_Space, false},    {"groq", "keys.modal.cancel", Qt::Key_Space, false},
      {"openai", "keys.modal.save", Qt::Key_Return, true},   {"anthropic", "keys.modal.save", Qt::Key_Space, true},
      {"cerebras", "keys.label", Qt::Key_Return, true},      {"groq", "keys.provider", Qt::Key_Return, true},
  };
  ASSERT_TRUE(screen());
  // Counts the saves so far. It is also appended to each key, so every key differs.
  std::size_t saved = 0;
  for (const Case &c : cases) {
    const std::string which = std::string(c.focus) + (c.key == Qt::Key_Return ? " Return" : " Space");
    click(named(QStringLiteral("keys.add.") + QString::fromLatin1(c.provider)));
    ASSERT_TRUE(shown(QStringLiteral("keys.modal"))) << which;
    click(named(QStringLiteral("keys.paste")));
    type(QStringLiteral("k-return-000") + QString::number(saved));
    // Tab onto the control, as a keyboard user would.
    for (int i = 0; i < 8 && focused() != c.focus; ++i) {
      QTest::keyClick(window(), Qt::Key_Tab);
      settle();
    }
    ASSERT_EQ(focused(), c.focus) << which;
    QTest::keyClick(window(), c.key);
    // Every case closes the modal, whether or not it saves.
    ASSERT_TRUE(until([&] { return !shown(QStringLiteral("keys.modal")); })) << which;
    if (c.saves) ++saved;
    // The account count grows only in the cases marked as saving.
    ASSERT_TRUE(until([&] { return workspace->accounts().size() == saved; })) << which;
  }
}

TEST_F(ConnectionsScreen, ChipsMarkTheActiveAccountAndPauseOrRemoveIt) {
  // Saved before the screen opens, so the screen starts with one account.
  const auto work = save(ProviderID::groq, "gsk_work0001", "Work");
  ASSERT_TRUE(screen());
  const auto chip = [&](const MacAccount &account) {
    return named(QStringLiteral("keys.chip.") + QString::fromStdString(account.id));
  };
  const auto activeShown = [&](const MacAccount &account) {
    QQuickItem *mark = named(chip(account), "active");
    return mark && mark->isVisible();
  };
  // A lone account gets no Active mark.
  EXPECT_FALSE(activeShown(work));
  // A second key saved while the screen is open. The screen picks it up without being made again.
  const auto home = save(ProviderID::groq, "gsk_home0002", "Home");
  ASSERT_TRUE(until([&] { return chip(home) != nullptr; }));
  // With two accounts, the active one is marked: Work here, since both are enabled.
  EXPECT_TRUE(activeShown(work));
  EXPECT_FALSE(activeShown(home));
  QQuickItem *toggle = named(QStringLiteral("keys.toggle.") + QString::fromStdString(work.id));
  // The toggle's tooltip text is read through its accessible name.
  const auto tip = [&](QQuickItem *t) { return QAccessible::queryAccessibleInterface(t)->text(QAccessible::Name).toStdString(); };
  EXPECT_EQ(tip(toggle), "Click to pause Work");

  click(toggle);
  // Pausing Work moves the Active mark to Home.
  ASSERT_TRUE(until([&] { return activeShown(home); }));
  EXPECT_FALSE(activeShown(work));
  EXPECT_EQ(tip(named(QStringLiteral("keys.toggle.") + QString::fromStdString(work.id))), "Click to enable Work");
  click(named(QStringLiteral("keys.toggle.") + QString::fromStdString(home.id)));
  // `accounts()[1]` is Home, the second account saved.
  ASSERT_TRUE(until([&] { return !workspace->accounts()[1].enabled; }));
  settle();
  EXPECT_FALSE(activeShown(work));
  EXPECT_FALSE(activeShown(home));
  // A paused chip's dot takes the theme's "ruleStrong" colour.
  EXPECT_EQ(colour(named(chip(home), "dot")), theme(chip(home), "ruleStrong"));

  // Removing both takes the provider back to its add row, without confirmation.
  click(named(QStringLiteral("keys.remove.") + QString::fromStdString(work.id)));
  ASSERT_TRUE(until([&] { return chip(work) == nullptr; }));
  click(named(QStringLiteral("keys.remove.") + QString::fromStdString(home.id)));
  // The chip goes once the key has left the keyring; the add row is there, hidden, before.
  ASSERT_TRUE(until([&] { return chip(home) == nullptr && shown(QStringLiteral("keys.add.groq")); }));
  std::string stored;
  // A nonzero result from `copy` means the keyring has no secret left for Home's keychain account.
  EXPECT_NE(harness.secrets->copy(MacKeyVault::service, home.keychainAccount, stored), 0);
}

TEST_F(ConnectionsScreen, TheInlineAddBar) {
  save(ProviderID::groq, "gsk_work0001", "Work");
  save(ProviderID::openai, "sk-open0001", "Personal");
  // The custom endpoint account is saved with its endpoint, which the `save` helper doesn't pass.
  test::runTask(workspace->saveKey(ProviderID::custom, "k-endpoint", "Lab", std::string("http://127.0.0.1:9/v1")));
  ASSERT_TRUE(screen());
  // The saves above ran before the screen opened, so the test waits for the custom strip to
  // appear.
  ASSERT_TRUE(until([&] { return shown(QStringLiteral("keys.accounts.custom")); }));
  EXPECT_FALSE(shown(QStringLiteral("keys.addaccount.custom"))) << "the custom strip has no add button";

  QQuickItem *add = named(QStringLiteral("keys.addaccount.groq"));
  click(add);
  ASSERT_TRUE(shown(QStringLiteral("keys.addbar.groq")));
  // Typed into whichever bar field takes focus on opening. The point is that reopening empties it.
  type(QStringLiteral("half"));
  // Pressing the same add button again closes the bar.
  click(named(QStringLiteral("keys.addaccount.groq")));
  EXPECT_FALSE(shown(QStringLiteral("keys.addbar.groq")));
  click(named(QStringLiteral("keys.addaccount.groq")));
  EXPECT_EQ(text(field("groq", "key")), "") << "each press empties the fields";
  // Opening another provider's bar closes groq's, so only one bar is open at a time.
  click(named(QStringLiteral("keys.addaccount.openai")));
  EXPECT_FALSE(shown(QStringLiteral("keys.addbar.groq")));
  ASSERT_TRUE(shown(QStringLiteral("keys.addbar.openai")));

  // An empty label on a second account, then "work" beside "Work".
  struct Case {
    const char *provider;
    const char *label;
    const char *stored;
    const char *message;
  };
  // With one OpenAI account already stored, an empty label becomes "Account 2". "work" beside the
  // existing "Work" is stored as "work 2".
  for (const Case &c : {Case{"openai", "", "Account 2", "OpenAI account added."},
                        Case{"groq", "work", "work 2", "Groq account added."}}) {
    const QString provider = QString::fromLatin1(c.provider);
    // The OpenAI bar is still open from above, and its add button toggles, so it is pressed only
    // when the bar is closed.
    if (!shown(QStringLiteral("keys.addbar.") + provider)) click(named(QStringLiteral("keys.addaccount.") + provider));
    click(field(c.provider, "label"));
    type(QString::fromLatin1(c.label));
    click(field(c.provider, "key"));
    type(QStringLiteral("key-") + provider + QStringLiteral("-2"));
    click(field(c.provider, "add"));
    ASSERT_TRUE(until([&] { return !shown(QStringLiteral("keys.addbar.") + provider); })) << c.stored;
    EXPECT_EQ(text(named(QStringLiteral("keys.message"))), c.message);
    // `back()` is the provider's newest account, the one just added.
    EXPECT_EQ(workspace->accounts(fromRawValue<ProviderID>(c.provider).value()).back().label, c.stored);
  }

  // A refused key: the tier's line says so, the bar stays open with its label.
  click(named(QStringLiteral("keys.addaccount.groq")));
  click(field("groq", "label"));
  type(QStringLiteral("Team"));
  click(field("groq", "key"));
  type(QStringLiteral("gsk a"));
  click(field("groq", "add"));
  // The bar stays open on failure, so the test waits on the result line instead.
  ASSERT_TRUE(until([&] { return text(named(QStringLiteral("keys.message"))) == "That key could not be saved."; }));
  EXPECT_TRUE(shown(QStringLiteral("keys.addbar.groq")));
  EXPECT_EQ(text(field("groq", "label")), "Team");
  EXPECT_EQ(text(field("groq", "key")), "");
}

TEST_F(ConnectionsScreen, HostileLabelsShowAsPlainTextAndChipsWrap) {
  const std::string markup = "<b>bold</b><img src=\"x\">";
  // 300 characters, far wider than a chip.
  const std::string longLabel(300, 'W');
  std::vector<MacAccount> accounts;
  for (int i = 0; i < 6; ++i) {
    MacAccount a = test::account("acct_" + std::to_string(i), ProviderID::groq);
    a.label = i == 0 ? markup : i == 1 ? longLabel : "Key " + std::to_string(i);
    // acct_2 has no last four characters. Its chip shows bullets only, as checked further down.
    a.keyLast4 = i == 2 ? "" : "00" + std::to_string(10 + i);
    accounts.push_back(a);
  }
  workspace->setAccounts(accounts);
  // A 640-pixel width is narrow enough that six chips must wrap.
  ASSERT_TRUE(screen(640, 2400));
  QQuickItem *first = named(QStringLiteral("keys.chip.acct_0"));
  ASSERT_TRUE(first);
  QQuickItem *label = named(first, "label");
  EXPECT_EQ(text(label), markup);
  // Plain-text format makes the markup show as literal characters rather than being rendered.
  EXPECT_EQ(label->property("textFormat").toInt(), int(Qt::PlainText));
  QQuickItem *longChip = named(QStringLiteral("keys.chip.acct_1"));
  EXPECT_LE(named(longChip, "label")->width(), 180) << "a long label elides";
  EXPECT_TRUE(named(longChip, "label")->property("truncated").toBool());
  // Its tool tip shows the start of the label, a few wrapped lines inside the window.
  QQuickItem *toggle = named(QStringLiteral("keys.toggle.acct_1"));
  ASSERT_TRUE(toggle);
  hover(toggle);
  QObject *tip = nullptr;
  for (QObject *child : toggle->children()) {
    // The tooltip is found among the toggle's children by its type.
    if (child->inherits("QQuickToolTip")) tip = child;
  }
  ASSERT_TRUE(tip);
  ASSERT_TRUE(until([&] { return tip->property("opened").toBool(); }));
  auto *tipText = qvariant_cast<QQuickItem *>(tip->property("contentItem"));
  ASSERT_TRUE(tipText);
  // The label is cut to its first 285 characters, followed by an ellipsis.
  EXPECT_EQ(text(tipText), "Click to pause " + longLabel.substr(0, 285) + "\u2026");
  EXPECT_EQ(tipText->property("textFormat").toInt(), int(Qt::PlainText));
  EXPECT_GT(tipText->property("lineCount").toInt(), 1);
  EXPECT_LE(tipText->property("lineCount").toInt(), 6);
  // The text's box is mapped into scene coordinates so its edges can be compared with the
  // window's.
  const QRectF tipBox = tipText->mapRectToScene(QRectF(0, 0, tipText->width(), tipText->height()));
  EXPECT_GE(tipBox.left(), 0);
  EXPECT_LE(tipBox.right(), window()->width());
  screenshot(QStringLiteral("keys-chip-tooltip"));
  // Moving the mouse to the bottom-left corner leaves the toggle, so the tip hides.
  QTest::mouseMove(window(), QPoint(2, window()->height() - 2));
  ASSERT_TRUE(until([&] { return !tip->property("visible").toBool(); }));
  EXPECT_EQ(text(named(named(QStringLiteral("keys.chip.acct_2")), "key")), "\u2022\u2022\u2022\u2022");
  // At the least width the chips take more than one line.
  QQuickItem *last = named(QStringLiteral("keys.chip.acct_5"));
  // The last chip starting lower than the first means the row wrapped.
  EXPECT_GT(last->mapToScene({0, 0}).y(), first->mapToScene({0, 0}).y());
  screenshot(QStringLiteral("keys-chips-wrapping"));
}

TEST_F(ConnectionsScreen, EachKeyRowIsMadeOnceInItsGroupWithNoClosedBars) {
  // Every key source is one row, under "Chinese providers" or above it, and the inline add bar
  // exists only while it is open.
  save(ProviderID::groq, "gsk_work0001", "Work");
  ASSERT_TRUE(screen());
  settle();
  std::map<std::string, int> rows;
  int bars = 0; // key fields of add bars: one per bar
  const std::function<void(QQuickItem *)> walk = [&](QQuickItem *item) {
    const std::string name = item->objectName().toStdString();
    // `rfind` at position 0 is a prefix test for "keys.row.".
    if (name.rfind("keys.row.", 0) == 0) {
      ++rows[name];
      EXPECT_TRUE(item->isVisible()) << name;
    }
    if (name == "keys.addbar.key") ++bars;
    for (QQuickItem *child : item->childItems()) walk(child);
  };
  walk(window()->contentItem());
  // The expected rows come from the same row builder for this workspace and locale. The size check
  // catches extra rows, and the loop catches repeats.
  const auto expected = ConnectionsKeys::rows(*workspace, QLocale());
  ASSERT_EQ(rows.size(), expected.size());
  for (const auto &row : expected) EXPECT_EQ(rows["keys.row." + row.sourceID], 1) << row.sourceID;
  EXPECT_EQ(bars, 0);
  // Opening groq's bar makes exactly one key field appear. Rows are cleared but not checked again.
  click(named(QStringLiteral("keys.addaccount.groq")));
  bars = 0;
  rows.clear();
  walk(window()->contentItem());
  EXPECT_EQ(bars, 1);
}

TEST_F(ConnectionsScreen, PageInLightAndDark) {
  save(ProviderID::groq, "gsk_work0001", "Work");
  save(ProviderID::openai, "sk-open0001", "Personal");
  QuotaLogic::Tank tank;
  // Two counters, which the texts below show as 240/300 and 50/1,000 left.
  tank.pools = {test::counter("free_cloud", 240, 300), test::counter("groq", 50, 1000)};
  MacWorkspaceTestAccess::applyTank(*workspace, tank);
  ASSERT_TRUE(screen(1000, 2000));
  EXPECT_EQ(text(named(QStringLiteral("keys.freePool.count"))), "240/300 left");
  QQuickItem *groq = named(QStringLiteral("keys.row.groq"));
  EXPECT_EQ(text(named(groq, "allowanceText")), "50/1,000 left");
  // With 50 of 1,000 left, the groq row shows its near-limit mark.
  EXPECT_TRUE(named(groq, "nearLimit")->isVisible());
  screenshot(QStringLiteral("keys-page-light"));
  // Switches to dark appearance for the second screenshot of the same page.
  store_->setMode(MacAppearanceMode::dark);
  settle();
  screenshot(QStringLiteral("keys-page-dark"));
}

} // namespace
} // namespace corvane::testing
