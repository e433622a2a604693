// The rail over the real workspace, navigation state, appearance store and account gate.

#include "ScreensFixture.h"

#include <QAccessible>
#include <QTest>
#include <QQuickItem>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace corvane::testing {
namespace {

// Builds a saved chat dated age minutes before a fixed instant, so a larger age means an older
// chat. For example, age 2 gives 1'765'000'000'000 − 120'000 ms. Its title is "Chat <id>", and
// both timestamps take the same moment.
StoredConversation conversation(const std::string &id, const std::string &botID, int age) {
  // age is widened to 64 bits before the multiply, so the product is computed in 64-bit
  // arithmetic.
  const WallTime updated(std::chrono::milliseconds(1'765'000'000'000 - std::int64_t{age} * 60'000));
  return StoredConversation{id, "local", botID, "Chat " + id, updated, updated};
}

// Mounts MacRailView over the fixture's nav, workspace, appearance store and gate, exposed to QML
// as testNav, testWorkspace, testAppearance and testGate.
class Rail : public ScreensFixture {
protected:
  // Shows the rail in a 640×760 window and returns what show() gives, which the tests check
  // against null before use.
  QQuickItem *rail() {
    return show("Item { MacRailView { height: parent.height; nav: testNav; workspace: testWorkspace; "
                "appearance: testAppearance; gate: testGate } }",
                640, 760);
  }
  /// Every item named `name`, popups and delegates included.
  std::vector<QQuickItem *> findAll(const QString &name) {
    // find() returns a single item. This walk collects every match instead, so tests can count
    // names repeated across delegates and popups.
    std::vector<QQuickItem *> found;
    std::function<void(QQuickItem *)> walk = [&](QQuickItem *item) {
      if (item->objectName() == name) found.push_back(item);
      for (QQuickItem *child : item->childItems()) walk(child);
    };
    walk(window()->contentItem());
    return found;
  }
  // Reads the "text" property of the named item, or of a named child inside it. Returns
  // "(missing)" when either is absent, so the comparison fails readably instead of crashing.
  std::string text(const char *name, const char *child = nullptr) {
    QQuickItem *item = find(QString::fromLatin1(name));
    if (item && child) item = find(item, QString::fromLatin1(child));
    return item ? item->property("text").toString().toStdString() : "(missing)";
  }
  // False both when the item is absent and when it is hidden.
  bool visible(const QString &name) {
    QQuickItem *item = find(name);
    return item && item->isVisible();
  }
  // Reads the accessible Description text. "(none)" marks an item with no accessibility interface.
  std::string accessibleValue(QQuickItem *item) {
    QAccessibleInterface *ai = QAccessible::queryAccessibleInterface(item);
    return ai ? ai->text(QAccessible::Description).toStdString() : "(none)";
  }
  /// Three bots (automatic, a plan and a key provider) and saved chats per bot.
  void seedAgents(int autoChats, int planChats) {
    // The single OpenAI key account makes the roster include the key provider's bot.
    MacAccount key;
    key.id = "acct_1";
    key.provider = ProviderID::openai;
    key.label = "Work";
    key.createdAt = "2026-12-01T00:00:00.000Z";
    workspace->setAccounts({key});
    workspace->setBots(MacBot::roster({ProviderID::openai}, {}, {}));
    std::vector<StoredConversation> recents;
    // Automatic chats are aged 0, 1, 2… minutes, so a0 is the newest. Plan chats start at 100
    // minutes and sort after every automatic one.
    for (int i = 0; i < autoChats; ++i) recents.push_back(conversation("a" + std::to_string(i), "auto", i));
    for (int i = 0; i < planChats; ++i) recents.push_back(conversation("p" + std::to_string(i), "bot.openai", 100 + i));
    workspace->recentList()->setConversations(std::move(recents));
    settle();
  }
};

// Checks the rail's fixed width and the new-chat row's shortcut hint.
TEST_F(Rail, IsExactly228Wide) {
  ASSERT_NE(rail(), nullptr);
  EXPECT_EQ(find(QStringLiteral("rail"))->width(), 228);
  EXPECT_EQ(text("rail.newchat", "hint"), "Ctrl+N");
  screenshot(QStringLiteral("rail-light"));
}

// For each button, a live reply is started from the receipts section. A click on the button must
// end the send task, clear the turns and show the chat page of the chat section. Receipts is
// reopened on every pass, so the second button's navigation is also proved.
TEST_F(Rail, BrandRowAndNewChatCancelTheReplyAndShowTheChatPage) {
  harness.grantConsent();
  test::runTask(workspace->bootstrap());
  ASSERT_NE(rail(), nullptr);
  for (const char *button : {"rail.brand", "rail.newchat"}) {
    SCOPED_TRACE(button);
    nav.open(MacSection::receipts);
    ASSERT_TRUE(workspace->submit(QStringLiteral("Hello")));
    // Waits until a stream exists, so the click cancels a reply that is actually running.
    ASSERT_TRUE(test::waitUntil([&] { return workspace->isSending() && !harness.engine->streams.empty(); }));
    click(find(QString::fromLatin1(button)));
    EXPECT_TRUE(test::waitUntil([&] { return !workspace->hasSendTask(); }));
    EXPECT_TRUE(workspace->turns().isEmpty());
    EXPECT_EQ(nav.section(), MacSection::chat);
    EXPECT_EQ(nav.chatPage(), MacChatPage::chat);
  }
}

// The chat row returns to chat without resetting the failover page. The brand row resets the page
// to chat.
TEST_F(Rail, TheChatRowKeepsTheFailoverPageAndTheBrandRowLeavesIt) {
  ASSERT_NE(rail(), nullptr);
  nav.open(MacSection::keys);
  nav.setChatPage(MacChatPage::botFailover);
  click(find(QStringLiteral("rail.chat")));
  EXPECT_EQ(nav.section(), MacSection::chat);
  EXPECT_EQ(nav.chatPage(), MacChatPage::botFailover);
  click(find(QStringLiteral("rail.brand")));
  EXPECT_EQ(nav.chatPage(), MacChatPage::chat);
}

// For each section, only its own row is active. The agents row is left out of that check, and it
// is visible only while the agents section is open.
TEST_F(Rail, TheActiveSectionRowIsSelectedAndTheAgentsRowShowsOnlyInAgents) {
  ASSERT_NE(rail(), nullptr);
  const std::vector<QString> rows = {QStringLiteral("chat"), QStringLiteral("keys"), QStringLiteral("receipts"),
                                     QStringLiteral("discover"), QStringLiteral("settings"), QStringLiteral("agents")};
  for (const auto &section : rows) {
    SCOPED_TRACE(section.toStdString());
    nav.open(section);
    settle();
    for (const auto &row : rows) {
      if (row == QStringLiteral("agents")) continue;
      QQuickItem *item = find(QStringLiteral("rail.") + row);
      ASSERT_NE(item, nullptr);
      EXPECT_EQ(item->property("active").toBool(), row == section) << row.toStdString();
    }
    EXPECT_EQ(visible(QStringLiteral("rail.agents")), section == QStringLiteral("agents"));
  }
}

// The brand row's fill becomes the theme's "raised" colour under the pointer. It returns to
// transparent once the pointer leaves. The keys row's fill stays transparent even while hovered.
TEST_F(Rail, OnlyTheBrandRowRisesUnderThePointer) {
  ASSERT_NE(rail(), nullptr);
  QQuickItem *brandFill = find(find(QStringLiteral("rail.brand")), QStringLiteral("fill"));
  QQuickItem *keysFill = find(find(QStringLiteral("rail.keys")), QStringLiteral("fill"));
  EXPECT_EQ(colour(brandFill), "transparent");
  hover(find(QStringLiteral("rail.brand")));
  EXPECT_EQ(colour(brandFill), theme(brandFill, "raised"));
  hover(find(QStringLiteral("rail.keys")));
  EXPECT_EQ(colour(brandFill), "transparent");
  EXPECT_EQ(colour(keysFill), "transparent");
}

// The free meter shows 300 remaining. A click on the stack empties the discover query before
// opening discover.
TEST_F(Rail, StackClearsTheSearchThenOpensDiscover) {
  ASSERT_NE(rail(), nullptr);
  workspace->setDiscoverQuery(QStringLiteral("groq"));
  EXPECT_EQ(text("rail.free.remaining", "number"), "300");
  click(find(QStringLiteral("rail.free.stack")));
  EXPECT_EQ(workspace->discoverQuery(), QString());
  EXPECT_EQ(nav.section(), MacSection::discover);
}

// With no gate the chip shows the guest title, subtitle and outline icon. The click has no
// assertion, so it only needs to complete.
TEST_F(Rail, AccountChipAsAGuestWithoutAGate) {
  ASSERT_NE(rail(), nullptr);
  EXPECT_EQ(text("rail.account.title"), "Sign in to sync");
  EXPECT_EQ(text("rail.account.subtitle"), "Optional \u00b7 Chat works without it");
  EXPECT_EQ(find(QStringLiteral("rail.account.icon"))->property("name").toString(),
            QStringLiteral("person.crop.circle"));
  click(find(QStringLiteral("rail.account")));
}

// A guest gate, meaning one without an account, presents its sign-in sheet when the chip is
// clicked.
TEST_F(Rail, AccountChipOfAGuestOpensTheSignInSheetOfTheGate) {
  AccountGate *guest = gateWith(std::nullopt);
  ASSERT_NE(rail(), nullptr);
  EXPECT_EQ(text("rail.account.title"), "Sign in to sync");
  EXPECT_FALSE(guest->signInSheetPresented());
  click(find(QStringLiteral("rail.account")));
  EXPECT_TRUE(guest->signInSheetPresented());
}

// The long address is kept whole in the text property, and the item reports it as truncated. A
// signed-in chip shows the filled icon and does not present the sign-in sheet.
TEST_F(Rail, AccountChipSignedInWithALongAddress) {
  AccountGate *signedIn = signedInGate(std::string("a.very.long.address.for.testing.elision@example.co.uk"));
  ASSERT_NE(rail(), nullptr);
  QQuickItem *title = find(QStringLiteral("rail.account.title"));
  EXPECT_EQ(title->property("text").toString(),
            QStringLiteral("a.very.long.address.for.testing.elision@example.co.uk"));
  EXPECT_TRUE(title->property("truncated").toBool());
  EXPECT_EQ(text("rail.account.subtitle"), "Synced \u00b7 keys stay on this computer");
  EXPECT_EQ(find(QStringLiteral("rail.account.icon"))->property("name").toString(),
            QStringLiteral("person.crop.circle.fill"));
  click(find(QStringLiteral("rail.account")));
  EXPECT_FALSE(signedIn->signInSheetPresented());
  screenshot(QStringLiteral("rail-signed-in"));
}

// Signed in but without an address, the chip falls back to the guest title, and a click still
// presents no sheet.
TEST_F(Rail, AccountChipWithoutAnAddressLooksLikeAGuestsAndIgnoresClicks) {
  AccountGate *signedIn = signedInGate(std::nullopt);
  ASSERT_NE(rail(), nullptr);
  EXPECT_EQ(text("rail.account.title"), "Sign in to sync");
  click(find(QStringLiteral("rail.account")));
  EXPECT_FALSE(signedIn->signInSheetPresented());
}

// In system mode the light choice shows as selected. Choosing dark updates the store and persists
// to settings, which load() reads back. A mode set directly on the store also moves the selector.
TEST_F(Rail, ThemeShowsLightForSystemAndStoresAChoice) {
  store_->setMode(MacAppearanceMode::system);
  ASSERT_NE(rail(), nullptr);
  EXPECT_TRUE(find(QStringLiteral("appearance.light"))->property("isSelected").toBool());
  click(find(QStringLiteral("appearance.dark")));
  EXPECT_EQ(store_->mode(), MacAppearanceMode::dark);
  EXPECT_EQ(MacAppearanceStore::load(*settings_), MacAppearanceMode::dark);
  EXPECT_TRUE(find(QStringLiteral("appearance.dark"))->property("isSelected").toBool());
  screenshot(QStringLiteral("rail-dark"));
  click(find(QStringLiteral("appearance.light")));
  EXPECT_EQ(store_->mode(), MacAppearanceMode::light);
  // A change made elsewhere still moves the selector.
  store_->setMode(MacAppearanceMode::dark);
  settle();
  EXPECT_TRUE(find(QStringLiteral("appearance.dark"))->property("isSelected").toBool());
}

// seedAgents(15, 1) gives 15 automatic chats and 1 plan chat. The counts and accessible
// descriptions report them, and the singular form is not special-cased ("1 sessions"). Every agent
// starts folded, so no session row exists.
TEST_F(Rail, AgentsFoldAndListTheirTwelveNewestSessions) {
  ASSERT_NE(rail(), nullptr);
  seedAgents(15, 1);
  QQuickItem *autoAgent = find(QStringLiteral("rail.bot.auto"));
  ASSERT_NE(autoAgent, nullptr);
  EXPECT_EQ(text("rail.agentRow.auto", "count"), "15");
  EXPECT_EQ(accessibleValue(autoAgent), "15 sessions");
  EXPECT_EQ(accessibleValue(find(QStringLiteral("rail.bot.bot.openai"))), "1 sessions");
  EXPECT_EQ(find(QStringLiteral("rail.recent.0")), nullptr);

  nav.open(MacSection::settings);
  // Clicking an agent selects its bot, leaves settings for chat and unfolds that agent.
  click(find(QStringLiteral("rail.bot.bot.openai")));
  EXPECT_EQ(workspace->activeBotID(), QStringLiteral("bot.openai"));
  EXPECT_EQ(nav.section(), MacSection::chat);
  // findAll, because each unfolded agent has its own row 0.
  EXPECT_EQ(findAll(QStringLiteral("rail.recent.0")).size(), 1u);

  // Two unfolded agents each have their own first session row; only twelve are listed.
  click(find(QStringLiteral("rail.bot.auto")));
  EXPECT_EQ(workspace->activeBotID(), QStringLiteral("auto"));
  // Automatic has 15 chats, but only rows 0 to 11 exist: twelve listed.
  EXPECT_NE(find(QStringLiteral("rail.recent.11")), nullptr);
  EXPECT_EQ(find(QStringLiteral("rail.recent.12")), nullptr);
  EXPECT_EQ(findAll(QStringLiteral("rail.recent.0")).size(), 2u);
  screenshot(QStringLiteral("rail-agents"));

  // A second click folds and keeps the bot selected; a new session keeps the folds.
  click(find(QStringLiteral("rail.bot.auto")));
  EXPECT_EQ(workspace->activeBotID(), QStringLiteral("auto"));
  EXPECT_EQ(findAll(QStringLiteral("rail.recent.0")).size(), 1u);
  // Starting a new session for the plan bot selects it, and the automatic agent stays folded.
  click(find(QStringLiteral("rail.agent.new.bot.openai")));
  EXPECT_EQ(workspace->activeBotID(), QStringLiteral("bot.openai"));
  EXPECT_EQ(findAll(QStringLiteral("rail.recent.0")).size(), 1u);
}

// The trash icon shows only on the hovered row. A right-click menu on a row and the trash icon
// both open the same popover. Cancel and an outside click close it without deleting. Confirm
// deletes a1, the middle chat, leaving a0 and a2.
TEST_F(Rail, TheTrashFollowsThePointerAndThePopoverConfirms) {
  ASSERT_NE(rail(), nullptr);
  seedAgents(3, 0);
  click(find(QStringLiteral("rail.bot.auto")));
  hover(find(QStringLiteral("rail.sessionRow.0")));
  EXPECT_TRUE(visible(QStringLiteral("rail.recent.delete.0")));
  hover(find(QStringLiteral("rail.sessionRow.1")));
  EXPECT_FALSE(visible(QStringLiteral("rail.recent.delete.0")));
  EXPECT_TRUE(visible(QStringLiteral("rail.recent.delete.1")));

  // A secondary click on a row offers the same deletion.
  QQuickItem *row = find(QStringLiteral("rail.sessionRow.2"));
  ASSERT_NE(row, nullptr);
  // Right-clicks the row's centre, mapped into window coordinates.
  QTest::mouseClick(window(), Qt::RightButton, {}, row->mapToScene(QPointF(row->width() / 2, row->height() / 2)).toPoint());
  settle();
  click(find(QStringLiteral("rail.recent.menu.delete")));
  ASSERT_TRUE(visible(QStringLiteral("rail.deletePopover.title")));
  click(find(QStringLiteral("rail.recents.delete.cancel")));
  EXPECT_FALSE(visible(QStringLiteral("rail.deletePopover.title")));

  hover(find(QStringLiteral("rail.sessionRow.1")));
  click(find(QStringLiteral("rail.recent.delete.1")));
  ASSERT_TRUE(visible(QStringLiteral("rail.deletePopover.title")));
  EXPECT_EQ(text("rail.deletePopover.title"), "Delete this chat?");
  screenshot(QStringLiteral("rail-delete-popover"));
  // A click outside closes it and forgets the deletion.
  QTest::mouseClick(window(), Qt::LeftButton, {}, QPoint(600, 700));
  settle();
  EXPECT_FALSE(visible(QStringLiteral("rail.deletePopover.title")));
  EXPECT_EQ(workspace->recents().size(), 3u);

  hover(find(QStringLiteral("rail.sessionRow.1")));
  click(find(QStringLiteral("rail.recent.delete.1")));
  click(find(QStringLiteral("rail.recents.delete.confirm")));
  EXPECT_FALSE(visible(QStringLiteral("rail.deletePopover.title")));
  // a1 sat at row 1 because chats are listed newest first.
  ASSERT_EQ(workspace->recents().size(), 2u);
  EXPECT_EQ(workspace->recents()[0].id, "a0");
  EXPECT_EQ(workspace->recents()[1].id, "a2");
  // The row below the deleted one moves up with its own title and id.
  settle();
  QQuickItem *moved = find(QStringLiteral("rail.sessionRow.1"));
  ASSERT_NE(moved, nullptr);
  EXPECT_EQ(moved->property("title").toString(), QStringLiteral("Chat a2"));
  EXPECT_EQ(moved->property("conversationID").toString(), QStringLiteral("a2"));
}

// Two automatic chats are saved through the chat store and listed by refresh. Clicking row 0 shows
// the chat section at once, and the transcript arrives later. Deleting the chat not shown leaves
// the transcript's single turn. Deleting the shown chat empties the turns.
TEST_F(Rail, ResumeShowsTheChatAtOnceAndDeletingEmptiesOnlyTheShownOne) {
  harness.grantConsent();
  test::runTask(workspace->bootstrap());
  // Two saved chats of the automatic bot. Written in the same millisecond they tie on time, and
  // the list's own order decides which is row 0; the test follows that row.
  for (const std::string id : {"c1", "c2"}) {
    MessageDraft message;
    message.id = id + "-m";
    message.body = "Asked in " + id;
    // Each chat gets one message with id "<id>-m" and body "Asked in <id>", stored for the
    // automatic bot.
    auto appended = workspace->chatStore()->append({message}, ConversationDraft{id, "local", "auto", "Chat " + id});
    test::runTask(std::move(appended));
  }
  test::runTask(workspace->refresh());
  ASSERT_EQ(workspace->recents().size(), 2u);
  ASSERT_NE(rail(), nullptr);
  click(find(QStringLiteral("rail.bot.auto")));
  nav.open(MacSection::settings);

  // The chat page shows at once; the transcript follows when the store has answered.
  click(find(QStringLiteral("rail.recent.0")));
  EXPECT_EQ(nav.section(), MacSection::chat);
  ASSERT_TRUE(test::waitUntil([&] { return !workspace->turns().isEmpty(); }));
  // Compared against whatever chat is row 0, since a tie on time leaves the order to the list.
  EXPECT_EQ(workspace->turns().front().text, QString::fromStdString("Asked in " + workspace->recents()[0].id));

  // Hovering reveals the row's trash icon, which must be visible before it can be clicked. Then
  // the popover is confirmed.
  const auto remove = [&](int row) {
    hover(find(QStringLiteral("rail.sessionRow.%1").arg(row)));
    click(find(QStringLiteral("rail.recent.delete.%1").arg(row)));
    click(find(QStringLiteral("rail.recents.delete.confirm")));
  };
  remove(1);
  ASSERT_TRUE(test::waitUntil([&] { return workspace->recents().size() == 1; }));
  EXPECT_EQ(workspace->turns().size(), 1);
  remove(0);
  ASSERT_TRUE(test::waitUntil([&] { return workspace->recents().empty(); }));
  EXPECT_TRUE(test::waitUntil([&] { return workspace->turns().isEmpty(); }));
}

// 14 automatic and 2 plan chats stay folded, and automatic has more than twelve. Delete all must
// still remove all 16, and its button hides once nothing is left.
TEST_F(Rail, DeleteAllTakesFoldedAndUnlistedChats) {
  ASSERT_NE(rail(), nullptr);
  seedAgents(14, 2);
  click(find(QStringLiteral("rail.recents.deleteAll")));
  EXPECT_EQ(text("rail.deletePopover.title"), "Delete all chats?");
  click(find(QStringLiteral("rail.recents.delete.confirm")));
  EXPECT_TRUE(workspace->recents().empty());
  EXPECT_FALSE(visible(QStringLiteral("rail.recents.deleteAll")));
}

// At height 680, unfolding 12 automatic chats overflows the agents area. That area scrolls, shown
// by contentHeight exceeding its height. The appearance footer still ends within the window, and
// the width stays 228 in both modes.
TEST_F(Rail, ShortWindowScrollsTheAgents) {
  ASSERT_NE(show("Item { MacRailView { height: parent.height; nav: testNav; workspace: testWorkspace; "
                 "appearance: testAppearance; gate: testGate } }",
                 640, 680),
            nullptr);
  seedAgents(12, 12);
  click(find(QStringLiteral("rail.bot.auto")));
  // At the window's least height the agents keep a scrolling area of their own, and the footer shows whole.
  QQuickItem *scroll = find(QStringLiteral("rail.scroll"));
  ASSERT_NE(scroll, nullptr);
  EXPECT_GT(scroll->height(), 0);
  EXPECT_GT(scroll->property("contentHeight").toReal(), scroll->height());
  QQuickItem *dark = find(QStringLiteral("appearance.dark"));
  ASSERT_NE(dark, nullptr);
  // The bottom edge of the dark choice, mapped to the scene, must not pass the window's bottom.
  EXPECT_LE(dark->mapToScene(QPointF(0, dark->height())).y(), window()->height());
  EXPECT_EQ(find(QStringLiteral("rail"))->width(), 228);
  screenshot(QStringLiteral("rail-short"));
  store_->setMode(MacAppearanceMode::dark);
  settle();
  screenshot(QStringLiteral("rail-short-dark"));
}

} // namespace
} // namespace corvane::testing
