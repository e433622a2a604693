// The Connections screen end to end, in the whole main window in this process (offscreen): real
// SQLite files in a private storage folder, the private test keyring, the real engine over the
// real transport, and a scripted server on 127.0.0.1. The user opens Connections from the rail,
// saves an OpenAI key, adds the server as a custom endpoint through the modal, picks its model
// with Ctrl+K, reads a streamed answer with its verified receipt, and removes the OpenAI account.
#include "../shell/EndToEndWindow.h"

#include "Corvane/Design/MacTheme.h"
#include "Keys/MacKeyVault.h"

#include <QTest>

#include <functional>
#include <map>
#include <set>

using namespace corvane;
using namespace corvane::test;

namespace {

class ConnectionsEndToEnd : public EndToEndWindow {
protected:
  void SetUp() override {
    EndToEndWindow::SetUp();
    if (IsSkipped()) return;
    ASSERT_TRUE(e.server.isListening());
  }

  QQuickItem *shown(QQuickItem *root, const QString &name) {
    QQuickItem *item = nullptr;
    waitUntil([&] {
      settle();
      item = find(root, name);
      return item && item->isVisible();
    });
    return item;
  }
  QQuickItem *shown(const QString &name) { return shown(window_->contentItem(), name); }
  /// Scrolls the Connections page so that `item` is in the window.
  void reveal(QQuickItem *item) {
    QQuickItem *screen = find(QStringLiteral("keys.screen"));
    QQuickItem *flick = screen ? find(screen, QStringLiteral("keys.scroll")) : nullptr;
    flick = flick ? flick->property("contentItem").value<QQuickItem *>() : nullptr;
    if (!item || !flick) return;
    const qreal contentY = flick->property("contentY").toReal();
    const qreal top = item->mapToItem(flick, QPointF(0, 0)).y();
    flick->setProperty("contentY", std::max<qreal>(0, contentY + top - 40));
    settle();
  }
  void type(const QString &text) {
    for (const QChar c : text) QTest::keyClick(window_, c.toLatin1());
  }
  /// Opens the modal with `opener`, fills its fields and saves; returns the result line.
  QString saveThroughModal(const QString &opener, const QString &endpoint, const QString &label, const QString &key) {
    reveal(shown(opener));
    click(shown(opener));
    if (!shown(QStringLiteral("keys.modal"))) return QStringLiteral("(no modal)");
    if (!endpoint.isEmpty()) {
      click(shown(QStringLiteral("keys.endpoint")));
      type(endpoint);
    }
    click(shown(QStringLiteral("keys.label")));
    type(label);
    click(shown(QStringLiteral("keys.paste")));
    type(key);
    const QString before = find(QStringLiteral("keys.message"))->property("text").toString();
    click(shown(QStringLiteral("keys.modal.save")));
    waitUntil([&] {
      settle();
      return find(QStringLiteral("keys.message"))->property("text").toString() != before;
    }, std::chrono::seconds(30));
    return find(QStringLiteral("keys.message"))->property("text").toString();
  }
  /// Picks the endpoints' model with Ctrl+K in the chat (saving the screenshot `shot` of the
  /// picker, when named) and sends "Hello?"; false, with the failure reported, when the model is
  /// not in the picker or the reply does not end.
  bool askTheServedModel(const QString &shot = {}) {
    const auto fail = [](const char *what) {
      ADD_FAILURE() << what;
      return false;
    };
    click(shown(QStringLiteral("rail.chat")));
    if (!shown(QStringLiteral("chat.composer"))) return fail("no composer");
    QTest::keyClick(window_, Qt::Key_K, Qt::ControlModifier);
    QQuickItem *picker = shown(QStringLiteral("models.picker"));
    if (!picker) return fail("no picker");
    type(QStringLiteral("served"));
    QQuickItem *row = shown(picker, QStringLiteral("models.row.custom:") + QString::fromUtf8(EndToEndWorkspace::servedModel));
    if (!row) return fail("the endpoint's model is not in the picker");
    if (!shot.isEmpty()) screenshot(shot);
    click(row);
    if (!waitUntil([&] { return !workspace().showAllModels(); })) return fail("the picker stays");
    click(shown(QStringLiteral("chat.composer")));
    type(QStringLiteral("Hello?"));
    QTest::keyClick(window_, Qt::Key_Return);
    if (waitUntil([&] { return workspace().turns().size() == 2 && !workspace().hasSendTask(); },
                  std::chrono::seconds(30))) {
      return true;
    }
    return fail("the reply did not end");
  }
};

} // namespace

TEST_F(ConnectionsEndToEnd, SaveKeysAddTheEndpointAskThroughItAndRemoveAKey) {
  click(shown(QStringLiteral("rail.keys")));
  ASSERT_TRUE(shown(QStringLiteral("keys.screen")));

  // A first OpenAI key brings the default cap of 50 dollars into the ledger.
  EXPECT_EQ(saveThroughModal(QStringLiteral("keys.add.openai"), {}, QStringLiteral("Work"),
                             QStringLiteral("sk-e2e0123456789")),
            QStringLiteral("OpenAI key saved. Monthly cap is $50."));
  EXPECT_EQ(runTask(workspace().ledger()->monthlyCapIfSet()), std::optional<std::int64_t>(50'000'000));
  ASSERT_EQ(workspace().accounts().size(), 1u);
  const MacAccount openai = workspace().accounts()[0];
  std::string stored;
  EXPECT_EQ(e.keyring->copy(MacKeyVault::service, openai.keychainAccount, stored), 0);
  EXPECT_EQ(stored, "sk-e2e0123456789");

  // The scripted server as the custom endpoint, through the modal.
  EXPECT_EQ(saveThroughModal(QStringLiteral("keys.custom.add"), e.server.url(QStringLiteral("/v1")).toString(),
                             QStringLiteral("Workbench"), QString::fromLatin1(EndToEndWorkspace::endpointKey)),
            QStringLiteral("Custom endpoint key saved."));
  ASSERT_TRUE(shown(QStringLiteral("keys.accounts.custom")));
  screenshot(QStringLiteral("keys-end-to-end-saved"));

  // Ctrl+K in the chat picks the endpoint's model; a prompt streams its answer with a receipt.
  ASSERT_TRUE(askTheServedModel());
  const MacChatTurn answer = workspace().turns().back();
  EXPECT_EQ(answer.text, QStringLiteral("Hello, ledger."));
  ASSERT_TRUE(answer.receipt);
  EXPECT_TRUE(answer.receipt->isVerified);
  EXPECT_EQ(e.chatRequests(), 1);

  // Removing the OpenAI account deletes its keyring item.
  click(shown(QStringLiteral("rail.keys")));
  reveal(shown(QStringLiteral("keys.remove.") + QString::fromStdString(openai.id)));
  click(shown(QStringLiteral("keys.remove.") + QString::fromStdString(openai.id)));
  ASSERT_TRUE(shown(QStringLiteral("keys.add.openai")));
  EXPECT_NE(e.keyring->copy(MacKeyVault::service, openai.keychainAccount, stored), 0);
  EndToEndWorkspace::waitForEnd(workspace());
}

// A custom endpoint that refuses its key: the model listing behind the picker gets a 401, the
// picker's empty state says so, and Connections shows the refusal on the chip and in a notice
// naming the endpoint and the status. Once the server accepts the key, all of it goes.
TEST_F(ConnectionsEndToEnd, AKeyTheEndpointRefusesIsShownRefusedUntilItIsAccepted) {
  bool accepting = false;
  e.server.setHandler([&](std::shared_ptr<ScriptedHttpServer::Exchange> exchange) {
    const bool authorised = accepting && exchange->request().header("authorization") ==
                                             std::optional<QByteArray>("Bearer " + QByteArray(EndToEndWorkspace::endpointKey));
    if (!authorised) {
      exchange->respond(401, {{"Content-Type", "application/json"}}, R"({"error":{"message":"bad key"}})");
      return;
    }
    exchange->respond(200, {{"Content-Type", "application/json"}},
                      QByteArray::fromStdString(JSON{{"data", {{{"id", EndToEndWorkspace::servedModel}}}}}.dump()));
  });
  const QString base = e.server.url(QStringLiteral("/v1")).toString();
  const QString refusedNotice = QStringLiteral("The endpoint ") + base +
                                QStringLiteral(" refused the key \u201CWorkbench\u201D (HTTP 401 Unauthorized). Check "
                                               "the key, or remove it and add the right one.");

  click(shown(QStringLiteral("rail.keys")));
  ASSERT_EQ(saveThroughModal(QStringLiteral("keys.custom.add"), base, QStringLiteral("Workbench"),
                             QString::fromLatin1(EndToEndWorkspace::endpointKey)),
            QStringLiteral("Custom endpoint key saved."));
  ASSERT_EQ(workspace().accounts().size(), 1u);
  const QString chipName = QStringLiteral("keys.chip.") + QString::fromStdString(workspace().accounts()[0].id);
  EXPECT_FALSE(find(QStringLiteral("keys.refusals"))->isVisible()) << "nothing was refused yet";

  // The picker lists the endpoint's models, which the server refuses.
  const auto openPicker = [&] {
    click(shown(QStringLiteral("rail.chat")));
    QTest::keyClick(window_, Qt::Key_K, Qt::ControlModifier);
    QQuickItem *picker = shown(QStringLiteral("models.picker"));
    type(QStringLiteral("served"));
    return picker;
  };
  QQuickItem *picker = openPicker();
  ASSERT_TRUE(picker);
  QQuickItem *empty = shown(picker, QStringLiteral("models.empty"));
  ASSERT_TRUE(empty);
  EXPECT_TRUE(waitUntil([&] { return !workspace().keyRefusals().empty(); }, std::chrono::seconds(30)));
  settle();
  EXPECT_EQ(empty->property("text").toString(),
            QStringLiteral("No model matches that search. The endpoint ") + base +
                QStringLiteral(" refused the key \u201CWorkbench\u201D (HTTP 401 Unauthorized), so its models are not "
                               "listed."));
  screenshot(QStringLiteral("keys-refused-picker"));
  QTest::keyClick(window_, Qt::Key_Escape);

  // Connections: the chip is refused, with its reason, and the notice names endpoint and status.
  click(shown(QStringLiteral("rail.keys")));
  QQuickItem *notice = shown(QStringLiteral("keys.refusals"));
  ASSERT_TRUE(notice);
  reveal(notice);
  screenshot(QStringLiteral("keys-refused-notice"));
  EXPECT_EQ(workspace().property("keyRefusalNotices").toStringList(), QStringList{refusedNotice});
  QStringList shownLines;
  const std::function<void(QQuickItem *)> collect = [&](QQuickItem *item) {
    for (QQuickItem *child : item->childItems()) {
      if (child->isVisible() && !child->property("text").toString().isEmpty()) shownLines << child->property("text").toString();
      collect(child);
    }
  };
  collect(notice);
  EXPECT_EQ(shownLines, QStringList{refusedNotice});
  QQuickItem *chip = shown(chipName);
  ASSERT_TRUE(chip);
  EXPECT_EQ(chip->property("refusal").toString(),
            QStringLiteral("Key refused: the server answered HTTP 401 Unauthorized."));
  EXPECT_TRUE(find(chip, QStringLiteral("refused"))->isVisible());
  const QColor dot = find(chip, QStringLiteral("dot"))->property("color").value<QColor>();
  EXPECT_TRUE(dot == macColor(MacThemeTokens::danger.light) || dot == macColor(MacThemeTokens::danger.dark))
      << "the dot is not the danger colour: " << dot.name().toStdString();
  reveal(chip);
  screenshot(QStringLiteral("keys-refused-connections"));

  // The server takes the key again: the next listing clears every sign of the refusal.
  accepting = true;
  picker = openPicker();
  ASSERT_TRUE(picker);
  ASSERT_TRUE(shown(picker, QStringLiteral("models.row.custom:") + QString::fromUtf8(EndToEndWorkspace::servedModel)))
      << "the endpoint's model is not in the picker";
  EXPECT_TRUE(workspace().keyRefusals().empty());
  QTest::keyClick(window_, Qt::Key_Escape);
  click(shown(QStringLiteral("rail.keys")));
  chip = shown(chipName);
  ASSERT_TRUE(chip);
  EXPECT_EQ(chip->property("refusal").toString(), QString());
  EXPECT_FALSE(find(chip, QStringLiteral("refused"))->isVisible());
  EXPECT_FALSE(find(QStringLiteral("keys.refusals"))->isVisible());
  EndToEndWorkspace::waitForEnd(workspace());
}

// Two custom endpoints, the first added with a key its server refuses: the picker lists the second
// endpoint's model, a prompt is answered by the second, the first stays shown refused, and each
// server only ever sees its own key.
TEST_F(ConnectionsEndToEnd, AnEndpointThatRefusesItsKeyLeavesTheNextOneToAnswer) {
  ScriptedHttpServer refusing;
  ASSERT_TRUE(refusing.isListening());
  refusing.setHandler([](std::shared_ptr<ScriptedHttpServer::Exchange> exchange) {
    exchange->respond(401, {{"Content-Type", "application/json"}}, R"({"error":{"message":"bad key"}})");
  });
  const QString wrongKey = QStringLiteral("ck-wrong-0123456789abcdef");

  click(shown(QStringLiteral("rail.keys")));
  ASSERT_EQ(saveThroughModal(QStringLiteral("keys.custom.add"), refusing.url(QStringLiteral("/v1")).toString(),
                             QStringLiteral("Old server"), wrongKey),
            QStringLiteral("Custom endpoint key saved."));
  ASSERT_EQ(saveThroughModal(QStringLiteral("keys.custom.add"), e.server.url(QStringLiteral("/v1")).toString(),
                             QStringLiteral("Workbench"), QString::fromLatin1(EndToEndWorkspace::endpointKey)),
            QStringLiteral("Custom endpoint key saved."));
  ASSERT_EQ(workspace().accounts().size(), 2u);
  const MacAccount refused = workspace().accounts()[0];

  ASSERT_TRUE(askTheServedModel(QStringLiteral("keys-refused-first-endpoint-picker")));
  EXPECT_EQ(workspace().turns().back().text, QStringLiteral("Hello, ledger."));
  EXPECT_EQ(e.chatRequests(), 1);

  EXPECT_EQ(workspace().keyRefusals(), (std::map<std::string, std::int64_t>{{refused.id, 401}}));
  const std::string working = workspace().accounts()[1].id;
  EXPECT_TRUE(waitUntil([&] {
    const auto active = workspace().activeAccountIDs().find(ProviderID::custom);
    return active != workspace().activeAccountIDs().end() && active->second == working;
  })) << "the working endpoint's key is not the one in use";
  const auto keysSeen = [](const ScriptedHttpServer &server) {
    std::set<QByteArray> keys;
    for (const auto &request : server.requests()) keys.insert(request.header("Authorization").value_or(""));
    return keys;
  };
  EXPECT_EQ(keysSeen(refusing), std::set<QByteArray>{"Bearer " + wrongKey.toLatin1()});
  EXPECT_EQ(keysSeen(e.server), std::set<QByteArray>{"Bearer " + QByteArray(EndToEndWorkspace::endpointKey)});

  click(shown(QStringLiteral("rail.keys")));
  QQuickItem *chip = shown(QStringLiteral("keys.chip.") + QString::fromStdString(refused.id));
  ASSERT_TRUE(chip);
  EXPECT_TRUE(find(chip, QStringLiteral("refused"))->isVisible());
  EndToEndWorkspace::waitForEnd(workspace());
}
