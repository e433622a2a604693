// Discover end to end, in the whole main window in this process (offscreen): real SQLite files in
// a private storage folder, the private test keyring, the real engine over the real transport. The
// user reaches Discover from the rail's "+ Stack", adds a scripted server on 127.0.0.1 as a custom
// endpoint with a key, picks its model with Ctrl+K and reads a streamed answer with a verified
// receipt; then approves OpenRouter through the real loopback callback and a scripted exchange.
#include "../plans/OpenRouterSignInFakes.h"
#include "../shell/EndToEndWindow.h"

using namespace corvane;
using namespace corvane::test;

namespace {

class DiscoverEndToEnd : public EndToEndWindow {
protected:
  void configure(MacRouterWorkspaceModel &workspace) override {
    workspace.connections.urlOpener = browser;
    workspace.connections.openRouterExchangeEndpoint = exchange.server.url(QStringLiteral("/api/v1/auth/keys"));
  }

  int addedPill() {
    QQuickItem *pill = shown(QStringLiteral("discover.pill.added"));
    return pill ? pill->property("count").toInt() : -1;
  }

  std::shared_ptr<BrowserStub> browser = std::make_shared<BrowserStub>("code-7");
  ExchangePeer exchange{"code-7", browser->challenge};
};

} // namespace

TEST_F(DiscoverEndToEnd, AddACustomEndpointAndAskItThenApproveOpenRouter) {
  ASSERT_TRUE(e.server.isListening());
  click(shown(QStringLiteral("rail.free.stack")));
  ASSERT_TRUE(shown(QStringLiteral("discover.screen")));
  EXPECT_EQ(addedPill(), 0);

  // The custom endpoint card: the scripted server's base URL and a key.
  click(shown(QStringLiteral("discover.add.custom")));
  QQuickItem *endpoint = shown(QStringLiteral("discover.endpoint"));
  ASSERT_TRUE(endpoint && endpoint->hasActiveFocus());
  type(e.server.url(QStringLiteral("/v1")).toString());
  click(shown(QStringLiteral("discover.key")));
  type(QString::fromLatin1(EndToEndWorkspace::endpointKey));
  screenshot(QStringLiteral("discover-end-to-end-custom"));
  QTest::keyClick(window_, Qt::Key_Return);
  ASSERT_TRUE(gone(QStringLiteral("discover.addCard"))) << "the card did not close";
  ASSERT_TRUE(shown(QStringLiteral("discover.added.custom")));
  EXPECT_EQ(addedPill(), 1);
  ASSERT_EQ(workspace().accounts().size(), 1u);
  const MacAccount account = workspace().accounts().front();
  std::string stored;
  EXPECT_EQ(e.keyring->copy(MacKeyVault::service, account.keychainAccount, stored), 0);
  EXPECT_EQ(stored, EndToEndWorkspace::endpointKey);

  // In the chat, Ctrl+K picks the endpoint's model; a prompt streams its answer with a verified
  // receipt.
  shell.app->nav().openChat();
  ASSERT_TRUE(shown(QStringLiteral("chat.composer")));
  QTest::keyClick(window_, Qt::Key_K, Qt::ControlModifier);
  ASSERT_TRUE(shown(QStringLiteral("models.picker")));
  type(QStringLiteral("served"));
  QQuickItem *row = shown(QStringLiteral("models.row.custom:") + QString::fromUtf8(EndToEndWorkspace::servedModel));
  ASSERT_TRUE(row) << "the endpoint's model is not in the picker";
  click(row);
  ASSERT_TRUE(waitUntil([&] { return !workspace().showAllModels(); }));
  QQuickItem *composer = shown(QStringLiteral("chat.composer"));
  ASSERT_TRUE(composer);
  click(composer);
  type(QStringLiteral("What is a ledger?"));
  QTest::keyClick(window_, Qt::Key_Return);
  ASSERT_TRUE(waitUntil([&] { return workspace().turns().size() == 2 && !workspace().hasSendTask(); },
                        std::chrono::seconds(30)));
  const MacChatTurn answer = workspace().turns().back();
  EXPECT_EQ(answer.text, QStringLiteral("Hello, ledger."));
  ASSERT_TRUE(answer.receipt);
  EXPECT_TRUE(answer.receipt->isVerified);
  EndToEndWorkspace::waitForEnd(workspace());

  // OpenRouter: the browser follows the loopback callback and the exchange hands out a key.
  shell.app->nav().openDiscover();
  click(shown(QStringLiteral("discover.add.openrouter")));
  click(shown(QStringLiteral("discover.approve")));
  ASSERT_TRUE(gone(QStringLiteral("discover.addCard"))) << "the approval did not close the card";
  EXPECT_EQ(exchange.checked, 1);
  ASSERT_TRUE(shown(QStringLiteral("discover.added.openrouter")));
  EXPECT_EQ(addedPill(), 2);
  screenshot(QStringLiteral("discover-end-to-end-added"));
}
