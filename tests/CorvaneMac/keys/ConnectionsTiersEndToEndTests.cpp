// The one-click and this-computer tiers end to end, in the whole main window in this process
// (offscreen): real SQLite files, the private test keyring, the OpenRouter sign-in's real loopback
// callback listener and a scripted key exchange on 127.0.0.1. The user connects OpenRouter, leaves
// Connections while the approval is pending, approves, and finds the account when coming back;
// the offline switch outlives the workspace.
#include "../connections/ConnectionsFixture.h"
#include "../plans/OpenRouterSignInFakes.h"
#include "../shell/EndToEndWindow.h"

#include "Keys/MacKeyVault.h"

#include <QQmlEngine>
#include <QTest>

using namespace corvane;
using namespace corvane::test;

namespace {

/// A browser that keeps the approval page until the test approves it.
struct PendingBrowser final : UrlOpener {
  QUrl page;
  bool open(const QUrl &url) override {
    page = url;
    return true;
  }
};

class ConnectionsTiersEndToEnd : public EndToEndWindow {
protected:
  void SetUp() override {
    EndToEndWindow::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    auto &connections = workspace().connections;
    connections.urlOpener = browser;
    connections.openRouterExchangeEndpoint = peer.server.url(QStringLiteral("/api/v1/auth/keys"));
    connections.planDetector = tools.factory();
    connections.terminal = std::make_shared<RecordingTerminal>();
  }

  /// Scrolls the Connections page so that `item` is in the window.
  void reveal(QQuickItem *item) {
    QQuickItem *flick = find(QStringLiteral("keys.scroll"));
    flick = flick ? flick->property("contentItem").value<QQuickItem *>() : nullptr;
    if (!item || !flick) return;
    const qreal top = item->mapToItem(flick, QPointF(0, 0)).y();
    flick->setProperty("contentY", std::max<qreal>(0, flick->property("contentY").toReal() + top - 40));
    settle();
  }
  void clickShown(const QString &name) {
    QQuickItem *item = shown(name);
    ASSERT_TRUE(item) << name.toStdString();
    reveal(item);
    click(item);
    settle();
  }

  std::shared_ptr<PendingBrowser> browser = std::make_shared<PendingBrowser>();
  BrowserStub approver{std::string("code-e2e")};
  ExchangePeer peer{"code-e2e", approver.challenge};
  FakePlanTools tools;
};

} // namespace

TEST_F(ConnectionsTiersEndToEnd, OpenRouterConnectsWhileAwayAndOfflineOutlivesTheWorkspace) {
  const auto keyringItems = [&] {
    std::vector<SecretItemInfo> items;
    e.keyring->list(MacKeyVault::service, items);
    return items.size();
  };
  const std::size_t before = keyringItems();
  clickShown(QStringLiteral("rail.keys"));
  clickShown(QStringLiteral("keys.openrouter.connect"));
  ASSERT_TRUE(waitUntil([&] { return !browser->page.isEmpty(); }));
  EXPECT_EQ(find(QStringLiteral("keys.openrouter.connect"))->property("text").toString().toStdString(),
            "Waiting for OpenRouter\u2026");

  // Away from Connections, the approval arrives and the key is stored.
  clickShown(QStringLiteral("rail.chat"));
  ASSERT_EQ(find(QStringLiteral("keys.screen")), nullptr);
  approver.open(browser->page);
  ASSERT_TRUE(waitUntil([&] { return !workspace().accounts(ProviderID::openrouter).empty(); }, std::chrono::seconds(20)));
  EXPECT_EQ(peer.checked, 1);
  const MacAccount account = workspace().accounts(ProviderID::openrouter)[0];
  EXPECT_EQ(account.label, "OpenRouter sign-in");
  std::string stored;
  EXPECT_EQ(e.keyring->copy(MacKeyVault::service, account.keychainAccount, stored), 0);
  EXPECT_EQ(stored, "sk-or-test");

  // Back on Connections: connected, with the account's chip and no failure line.
  clickShown(QStringLiteral("rail.keys"));
  ASSERT_TRUE(shown(QStringLiteral("keys.openrouter.connected")));
  QQuickItem *chip = shown(QStringLiteral("keys.chip.") + QString::fromStdString(account.id));
  ASSERT_TRUE(chip);
  EXPECT_EQ(find(chip, QStringLiteral("label"))->property("text").toString().toStdString(), "OpenRouter sign-in");
  EXPECT_FALSE(find(QStringLiteral("keys.openrouter.error"))->isVisible());
  screenshot(QStringLiteral("keys-tiers-end-to-end"));

  // Offline on, then a new workspace over the same settings.
  clickShown(QStringLiteral("offline.toggle"));
  ASSERT_TRUE(workspace().offlineMode());
  ASSERT_TRUE(appSettings);
  auto again = e.build(e.keyring, appSettings);
  EXPECT_TRUE(again->offlineMode());

  // The account leaves the keyring as it came.
  runTask(workspace().removeAccount(account.id));
  EXPECT_EQ(keyringItems(), before);
  EndToEndWorkspace::waitForEnd(workspace());
}
