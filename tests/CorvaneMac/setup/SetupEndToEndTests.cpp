// The set-up assistant end to end, in the whole main window in this process (offscreen): the real
// settings file, real SQLite files in a private storage folder and the private test keyring. A
// Groq key saved by the workspace shows as added; "Remove" takes its keyring item away and the
// card falls back to four steps; the last step's "Start Chatting" stores that the assistant was
// seen and closes the card.
#include "../shell/EndToEndWindow.h"

#include "Shell/MacShellCommands.h"

#include <QAccessible>

using namespace corvane;
using namespace corvane::test;

namespace {

class SetupEndToEnd : public EndToEndWindow {
protected:
  void key(Qt::Key which) {
    QTest::keyClick(window_, which);
    settle();
  }
  QString step() {
    QQuickItem *card = find(QStringLiteral("setup.card"));
    QObject *state = card ? card->findChild<QObject *>(QStringLiteral("setup.state")) : nullptr;
    return state ? state->property("step").toString() : QString();
  }
  /// The progress dots' accessible label.
  QString dots() {
    QQuickItem *row = find(QStringLiteral("setup.dots"));
    QAccessibleInterface *accessible = row ? QAccessible::queryAccessibleInterface(row) : nullptr;
    return accessible ? accessible->text(QAccessible::Name) : QString();
  }
};

} // namespace

TEST_F(SetupEndToEnd, RemoveAKeyFromTheCardAndFinish) {
  runTask(workspace().saveKey(ProviderID::groq, "gsk_fixture0123456789abcdefghijklmnopqrstuv", "Personal", std::nullopt));
  ASSERT_EQ(workspace().accounts().size(), 1u);
  const MacAccount account = workspace().accounts().front();
  std::string stored;
  ASSERT_EQ(e.keyring->copy(MacKeyVault::service, account.keychainAccount, stored), 0);

  // "Run Setup Assistant…" from the application's menu.
  QObject *menuItem = window_->findChild<QObject *>(QStringLiteral("menu.setupAssistant"));
  ASSERT_NE(menuItem, nullptr);
  QMetaObject::invokeMethod(menuItem, "trigger");
  ASSERT_TRUE(shown(QStringLiteral("setup.card")));
  ASSERT_TRUE(waitUntil([&] { return shown(QStringLiteral("setup.next"))->hasActiveFocus(); }));
  EXPECT_EQ(step(), QStringLiteral("welcome"));
  key(Qt::Key_Return);
  key(Qt::Key_Return);
  ASSERT_EQ(step(), QStringLiteral("addFree"));
  EXPECT_TRUE(shown(QStringLiteral("setup.added.groq")));
  EXPECT_EQ(dots(), QStringLiteral("Step 3 of 5"));
  QQuickItem *detail = find(find(QStringLiteral("setup.choice.groq")), QStringLiteral("second"));
  ASSERT_NE(detail, nullptr);
  EXPECT_EQ(detail->property("text").toString(), QStringLiteral("Added \u00b7 1,000 free messages a day \u00b7 very fast"));
  screenshot(QStringLiteral("setup-end-to-end-added"));

  // "Remove" takes every Groq key away: the keyring item goes and the row offers "Add" again.
  click(shown(QStringLiteral("setup.remove.groq")));
  ASSERT_TRUE(shown(QStringLiteral("setup.add.groq"))) << "the row did not return to Add";
  EXPECT_TRUE(gone(QStringLiteral("setup.remove.groq")));
  EXPECT_TRUE(workspace().accounts().empty());
  EXPECT_EQ(e.keyring->copy(MacKeyVault::service, account.keychainAccount, stored), -25300);
  EXPECT_EQ(dots(), QStringLiteral("Step 3 of 4"));

  // On to the end: the last of four steps finishes.
  key(Qt::Key_Return);
  ASSERT_EQ(step(), QStringLiteral("alreadyPay"));
  EXPECT_EQ(shown(QStringLiteral("setup.next"))->property("text").toString(), QStringLiteral("Start Chatting"));
  key(Qt::Key_Return);
  EXPECT_TRUE(gone(QStringLiteral("setup.card")));
  EXPECT_FALSE(shell.app->nav().showSetup());
  const QSettingsStore file(shell.settingsFile());
  EXPECT_EQ(file.boolValue(QString::fromUtf16(MacShellCommands::setupSeenKey)), std::optional<bool>(true));
}
