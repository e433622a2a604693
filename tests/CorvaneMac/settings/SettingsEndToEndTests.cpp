// The Settings screen end to end, in the whole main window in this process (offscreen): real
// SQLite files in a private storage folder, the settings file and the private test keyring. Two
// Groq keys saved through the workspace; one revoked from the security page leaves only its
// keyring item gone; Dark survives a rebuilt composition root; history off deletes the history
// database while the transcript stays.
#include "../shell/EndToEndWindow.h"

#include "Keys/MacKeyVault.h"

#include <QFile>
#include <QQuickItem>
#include <QTest>

using namespace corvane;
using namespace corvane::test;

namespace {

class SettingsEndToEnd : public EndToEndWindow {
protected:
  QQuickItem *shown(const QString &name) {
    QQuickItem *item = nullptr;
    waitUntil([&] {
      settle();
      item = find(name);
      return item && item->isVisible();
    });
    return item;
  }

  /// Gives the named control the keyboard and presses Space on it, as a keyboard user would
  /// reach a control below the fold.
  void activate(const QString &name) {
    QQuickItem *item = shown(name);
    ASSERT_NE(item, nullptr) << name.toStdString();
    item->forceActiveFocus(Qt::TabFocusReason);
    QTest::keyClick(window_, Qt::Key_Space);
    settle();
  }

  std::vector<std::string> keyringAccounts() {
    std::vector<SecretItemInfo> items;
    e.keyring->list(MacKeyVault::service, items);
    std::vector<std::string> names;
    for (const auto &item : items) names.push_back(item.account);
    std::sort(names.begin(), names.end());
    return names;
  }
};

} // namespace

TEST_F(SettingsEndToEnd, RevokeOneKeyKeepDarkAndTurnHistoryOff) {
  // The test keyring is shared by the suites that run before this one: compare with what it held.
  const auto before = keyringAccounts();
  const auto work = runTask(workspace().saveKey(ProviderID::groq, "gsk-fake-0000000000work", "Work", std::nullopt));
  const auto personal =
      runTask(workspace().saveKey(ProviderID::groq, "gsk-fake-000000personal", "Personal", std::nullopt));
  ASSERT_EQ(keyringAccounts().size(), before.size() + 2);

  shell.app->nav().open(MacSection::settings);
  activate(QStringLiteral("settings.security.button"));
  activate(QStringLiteral("security.revoke.") + QString::fromStdString(work.account.id));
  activate(QStringLiteral("security.confirm.") + QString::fromStdString(work.account.id));
  ASSERT_TRUE(waitUntil([&] { return workspace().accounts().size() == 1; }, std::chrono::seconds(10)));
  auto expected = before;
  expected.push_back(personal.account.keychainAccount);
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(keyringAccounts(), expected);
  QQuickItem *row = shown(QStringLiteral("security.key.") + QString::fromStdString(personal.account.id));
  ASSERT_TRUE(row);
  EXPECT_EQ(find(row, QStringLiteral("title"))->property("text").toString(), QStringLiteral("Groq"));
  EXPECT_FALSE(find(QStringLiteral("security.key.") + QString::fromStdString(work.account.id)));

  // Dark is kept in the settings file and read back by a new composition root.
  activate(QStringLiteral("security.back"));
  activate(QStringLiteral("settings.appearance.dark"));
  EXPECT_TRUE(shell.app->appearance().dark());
  QFile file(shell.settingsFile());
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const QByteArray stored = file.readAll();
  EXPECT_TRUE(stored.contains("ai.corvane.mac.appearance") && stored.contains("dark")) << stored.toStdString();
  file.close();
  window_ = nullptr;
  runTask(shell.app->bootstrapped());
  shell.app.reset();
  drainEvents();
  open();
  EXPECT_TRUE(shell.app->appearance().dark());

  // A chat, then history off: the database goes, the transcript stays.
  EndToEndWorkspace::addEndpoint(workspace(), e.server);
  workspace().setModelChoice(MacModelChoice{"custom", EndToEndWorkspace::servedModel});
  ASSERT_TRUE(workspace().submit(QStringLiteral("What is a ledger?")));
  EndToEndWorkspace::waitForEnd(workspace());
  const std::filesystem::path chats = e.storage / "Chats" / "chats.sqlite";
  ASSERT_TRUE(std::filesystem::exists(chats));
  const auto turns = workspace().turns().size();
  ASSERT_GE(turns, 2u);
  shell.app->nav().open(MacSection::settings);
  QQuickItem *history = shown(QStringLiteral("settings.keepHistory"));
  ASSERT_TRUE(history);
  history->forceActiveFocus();
  QTest::keyClick(window_, Qt::Key_Space);
  ASSERT_FALSE(workspace().keepChatHistory());
  runTask(workspace().historyIdle());
  EXPECT_TRUE(waitUntil([&] { return !std::filesystem::exists(chats); }, std::chrono::seconds(10)));
  EXPECT_EQ(workspace().turns().size(), turns);
}
