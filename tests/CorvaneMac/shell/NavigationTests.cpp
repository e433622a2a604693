/*
 * Checks MacNavigation's starting state, how section moves and page setters keep or reset the chat
 * and settings pages, and which change signals each step emits. The table test builds a fresh
 * navigation for each case, runs its setUp, attaches signal spies, then runs act, so only act's
 * emissions are counted. Further checks cover showSetup's change-only notification and the static
 * rail list, titles and icons looked up by enum or by raw name.
 */
#include "Shell/MacNavigation.h"

#include <QSignalSpy>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

using namespace corvane;

namespace {

// Expected emission counts of sectionChanged, chatPageChanged and settingsPageChanged, in that
// order.
struct Counts {
  int section = 0;
  int chatPage = 0;
  int settingsPage = 0;
};

// One table row: the state expected after act, plus the signals act alone should emit.
struct NavigationCase {
  std::string name;
  std::function<void(MacNavigation &)> setUp;
  std::function<void(MacNavigation &)> act;
  MacSection section;
  MacChatPage chatPage;
  MacSettingsPage settingsPage;
  /// Notifications during `act` only.
  Counts notified;
};

} // namespace

TEST(MacNavigation, StartsOnTheChatPageWithTheMainSettingsPage) {
  MacNavigation nav;
  EXPECT_EQ(nav.section(), MacSection::chat);
  EXPECT_EQ(nav.chatPage(), MacChatPage::chat);
  EXPECT_EQ(nav.settingsPage(), MacSettingsPage::main);
  EXPECT_FALSE(nav.showSetup());
}

TEST(MacNavigation, OperationsKeepOrResetThePages) {
  // Leaves the section on chat with a non-default chat page, so a case can tell whether that page
  // is kept or reset.
  const auto onFailover = [](MacNavigation &nav) { nav.setChatPage(MacChatPage::botFailover); };
  const auto onSecurity = [](MacNavigation &nav) {
    nav.open(MacSection::settings);
    nav.setSettingsPage(MacSettingsPage::security);
  };
  const std::vector<NavigationCase> cases = {
      {"failover page kept by open(chat)", onFailover, [](MacNavigation &n) { n.open(MacSection::chat); },
       MacSection::chat, MacChatPage::botFailover, MacSettingsPage::main, {0, 0, 0}},
      {"failover page left by openChat", onFailover, [](MacNavigation &n) { n.openChat(); }, MacSection::chat,
       MacChatPage::chat, MacSettingsPage::main, {0, 1, 0}},
      {"failover page kept across openDiscover",
       onFailover,
       [](MacNavigation &n) {
         // Leaving chat and coming back emits two section changes, {2, 0, 0}, yet the failover
         // chat page survives.
         n.openDiscover();
         n.open(MacSection::chat);
       },
       MacSection::chat, MacChatPage::botFailover, MacSettingsPage::main, {2, 0, 0}},
      {"open(keys) from the chat section resets the chat page", onFailover,
       [](MacNavigation &n) { n.open(MacSection::keys); }, MacSection::keys, MacChatPage::chat, MacSettingsPage::main,
       {1, 1, 0}},
      {"security page kept by open(settings)", onSecurity, [](MacNavigation &n) { n.open(MacSection::settings); },
       MacSection::settings, MacChatPage::chat, MacSettingsPage::security, {0, 0, 0}},
      {"security page reset by open(keys)",
       onSecurity,
       [](MacNavigation &n) {
         // Passing through keys resets the settings page to main, so returning to settings emits
         // one settings page change, {2, 0, 1}.
         n.open(MacSection::keys);
         n.open(MacSection::settings);
       },
       MacSection::settings, MacChatPage::chat, MacSettingsPage::main, {2, 0, 1}},
      {"security page kept across openChat",
       onSecurity,
       [](MacNavigation &n) {
         n.openChat();
         n.open(MacSection::settings);
       },
       MacSection::settings, MacChatPage::chat, MacSettingsPage::security, {2, 0, 0}},
      {"open(keys) on keys resets both pages",
       [](MacNavigation &n) {
         // Both pages are made non-default while already on keys, so the following open(keys)
         // shows resets without any section change.
         n.open(MacSection::keys);
         n.setChatPage(MacChatPage::botFailover);
         n.setSettingsPage(MacSettingsPage::security);
       },
       [](MacNavigation &n) { n.open(MacSection::keys); }, MacSection::keys, MacChatPage::chat, MacSettingsPage::main,
       {0, 1, 1}},
      {"open by an unknown raw value does nothing", onFailover, [](MacNavigation &n) { n.open(QStringLiteral("Chat")); },
       MacSection::chat, MacChatPage::botFailover, MacSettingsPage::main, {0, 0, 0}},
      {"a page name of no page is ignored", onFailover,
       [](MacNavigation &n) { n.setChatPageName(QStringLiteral("failover")); }, MacSection::chat,
       MacChatPage::botFailover, MacSettingsPage::main, {0, 0, 0}},
  };
  for (const auto &c : cases) {
    MacNavigation nav;
    c.setUp(nav);
    // The spies are created after setUp so that setUp's own emissions stay out of the counts.
    QSignalSpy section(&nav, &MacNavigation::sectionChanged);
    QSignalSpy chatPage(&nav, &MacNavigation::chatPageChanged);
    QSignalSpy settingsPage(&nav, &MacNavigation::settingsPageChanged);
    c.act(nav);
    // Streaming the case name labels any failure with its row, since all rows share one test.
    EXPECT_EQ(nav.section(), c.section) << c.name;
    EXPECT_EQ(nav.chatPage(), c.chatPage) << c.name;
    EXPECT_EQ(nav.settingsPage(), c.settingsPage) << c.name;
    EXPECT_EQ(section.count(), c.notified.section) << c.name;
    EXPECT_EQ(chatPage.count(), c.notified.chatPage) << c.name;
    EXPECT_EQ(settingsPage.count(), c.notified.settingsPage) << c.name;
  }
}

TEST(MacNavigation, ShowSetupNotifiesOnlyOnChange) {
  MacNavigation nav;
  QSignalSpy spy(&nav, &MacNavigation::showSetupChanged);
  nav.setShowSetup(true);
  // Setting the same value again emits nothing, so the count stays at 1.
  nav.setShowSetup(true);
  EXPECT_EQ(spy.count(), 1);
  nav.setShowSetup(false);
  EXPECT_EQ(spy.count(), 2);
}

TEST(MacNavigation, SectionsHaveTheirTitlesAndIcons) {
  EXPECT_EQ(MacNavigation::railSections(),
            (QStringList{QStringLiteral("chat"), QStringLiteral("keys"), QStringLiteral("receipts"),
                         QStringLiteral("discover"), QStringLiteral("settings")}));
  EXPECT_EQ(MacNavigation::title(MacSection::keys), QStringLiteral("Connections"));
  // title also takes a section's raw name, here "agents", besides the enum.
  EXPECT_EQ(MacNavigation::title(QStringLiteral("agents")), QStringLiteral("Agents & Approvals"));
  EXPECT_EQ(MacNavigation::icon(MacSection::agents), QStringLiteral("person.2.badge.gearshape"));
  // A name that matches no section gives an empty string.
  EXPECT_EQ(MacNavigation::title(QStringLiteral("nowhere")), QString());
}
