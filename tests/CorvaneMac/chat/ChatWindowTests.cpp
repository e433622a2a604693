// The router chat screen in a window over a real workspace with a scripted engine: screenshots of
// its main states, the model picker and the consent sheet, and a large paste sent with Return.
#include "../connections/ConnectionsFixture.h"
#include "../design/GuiFixture.h"

#include "Crypto/ReceiptVerifier.h"
#include "Shell/MacNavigation.h"

#include <QElapsedTimer>
#include <QTest>

using namespace corvane;
using namespace corvane::test;

namespace {

class ChatWindow : public corvane::testing::GuiFixture {
protected:
  WorkspaceHarness h;
  MacNavigation nav;
  MacRouterWorkspaceModel *workspace = nullptr;

  QQuickWindow *open(bool consent = true) {
    if (consent) {
      workspace = &h.ready();
    } else {
      workspace = &h.make();
      runTask(workspace->bootstrap());
    }
    return loadWindow(QStringLiteral(CORVANE_SOURCE_DIR "/tests/CorvaneMac/chat/ChatWindow.qml"),
                      {{QStringLiteral("nav"), QVariant::fromValue(&nav)},
                       {QStringLiteral("workspace"), QVariant::fromValue(workspace)}});
  }

  // Sends `prompt`, streams `answer` and ends it with `receipt`.
  void exchange(const QString &prompt, const std::vector<std::string> &answer, const ReceiptV2 &receipt) {
    const std::size_t before = h.engine->streams.size();
    ASSERT_TRUE(workspace->submit(prompt));
    ASSERT_TRUE(waitUntil([&] { return h.engine->streams.size() == before + 1; }));
    for (const auto &piece : answer) h.engine->last().yield(ChatEvent::delta(piece));
    h.engine->last().yield(ChatEvent::done(receipt));
    ASSERT_TRUE(waitUntil([&] { return !workspace->hasSendTask(); }));
    runTask(workspace->historyIdle());
    settle();
  }

  // Lets the scene draw what changed: pending events, polish and a short pause for timers.
  void rest() {
    QTest::qWait(50);
    settle();
  }
};

ReceiptV2 withPool(ReceiptV2 receipt, PoolSource pool, ProviderID provider, std::int64_t latency, const char *cost) {
  receipt.poolSource = pool;
  receipt.provider = provider;
  receipt.latencyMS = latency;
  receipt.providerCostUSD = std::string(cost);
  return receipt;
}

} // namespace

TEST_F(ChatWindow, ScreenshotsOfTheMainStates) {
  ASSERT_TRUE(open());
  rest();
  ASSERT_TRUE(find(QStringLiteral("chat.empty.title")));
  screenshot(QStringLiteral("chat-empty"));

  exchange(QStringLiteral("How does the router pick a model?"),
           {"It tries each candidate **in order** and keeps the first answer:\n\n",
            "1. your plans\n2. your keys\n3. the free pool\n\n", "Every attempt lands in the receipt's `trace`."},
           h.signedReceipt("rcpt_01JSHOT1000000000000000000"));
  ReceiptV2 failedOver = withPool(fullReceipt("rcpt_01JSHOT2000000000000000000"), PoolSource::byokFree, ProviderID::groq,
                                  1250, "0");
  failedOver.kind = ReceiptV2::Kind::single;
  failedOver.parentID = std::nullopt;
  failedOver.children = std::nullopt;
  exchange(QStringLiteral("And when one is rate-limited? <b>literally</b>"),
           {"Then the next candidate answers, and the reply says so."},
           ReceiptVerifier::sign(failedOver, *workspace->signer()));
  rest();
  ASSERT_TRUE(find(QStringLiteral("chat.reply.failover")));
  screenshot(QStringLiteral("chat-turns"));
}

TEST_F(ChatWindow, ScreenshotsOfThePickerAndTheConsentSheet) {
  using Access = MacWorkspaceTestAccess;
  ASSERT_TRUE(open(/*consent=*/false));
  workspace->setConnectedModels({connectedModel(ProviderID::openrouter, "qwen/qwen3"),
                                 connectedModel(ProviderID::groq, "llama-3.3-70b-versatile")});
  Access::setIndex(*workspace, {indexEntry("anthropic/claude-sonnet", "Claude Sonnet")});
  Access::setLocalEngines(*workspace, {{"apple", "Apple FoundationModels", "", "Instant", true}});
  Access::setPlanStatuses(*workspace, {{MacPlan::copilot, MacPlanState::connected}});
  workspace->setShowAllModels(true);
  rest();
  QQuickItem *picker = find(QStringLiteral("models.picker"));
  ASSERT_TRUE(picker && picker->isVisible());
  ASSERT_TRUE(find(picker, QStringLiteral("models.group.plans")));
  screenshot(QStringLiteral("chat-picker"));

  workspace->setShowAllModels(false);
  QQuickItem *editor = find(QStringLiteral("chat.composer"));
  ASSERT_TRUE(editor);
  editor->setProperty("text", QStringLiteral("Summarise this contract for me"));
  editor->forceActiveFocus();
  QTest::keyClick(window(), Qt::Key_Return);
  ASSERT_TRUE(waitUntil([&] { return workspace->consentPromptPresented(); }));
  rest();
  ASSERT_TRUE(find(QStringLiteral("consent.sheet")));
  screenshot(QStringLiteral("chat-consent"));
  workspace->declineFreeCloudConsent();
}

TEST_F(ChatWindow, AMegabytePasteSendsWithoutAHang) {
  ASSERT_TRUE(open());
  QQuickItem *editor = find(QStringLiteral("chat.composer"));
  ASSERT_TRUE(editor);
  QString pasted;
  pasted.reserve(1 << 20);
  while (pasted.size() < (1 << 20)) pasted += QStringLiteral("A line of pasted log output, 0123456789.\n");
  pasted.truncate(1 << 20);
  QElapsedTimer timer;
  timer.start();
  editor->setProperty("text", pasted);
  settle();
  QTest::keyClick(window(), Qt::Key_Return);
  ASSERT_TRUE(waitUntil([&] { return !h.engine->streams.empty(); }, std::chrono::seconds(120)));
  rest();
  // Generous for a sanitised build on a busy machine: this catches a hang, not a slow frame.
  EXPECT_LT(timer.elapsed(), 120000);
  EXPECT_EQ(editor->property("text").toString(), QString());
  EXPECT_EQ(h.engine->requests.front().messages.back().content.size(),
            std::size_t(pasted.trimmed().toUtf8().size()));
  h.engine->last().yield(ChatEvent::done(h.signedReceipt()));
  ASSERT_TRUE(waitUntil([&] { return !workspace->hasSendTask(); }));
  runTask(workspace->historyIdle());
}
