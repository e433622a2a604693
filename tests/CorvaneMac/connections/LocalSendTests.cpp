// Sends that reach no model on this computer, over the real engine and a fake Ollama on its own
// port (the egress rules allow no other, so this label runs under the loopback port lock): the
// reply says why, and the receipt card does not name a pool that nothing was drawn from.

#include "ConnectionsFixture.h"

#include "FakeOllamaServer.h"

#include <QDateTime>

#include <functional>

#include <gtest/gtest.h>

namespace corvane::test {
namespace {

struct LocalSendHarness : WorkspaceHarness {
  // Frozen: a cooldown the engine sets lasts as long as the test needs it.
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
  std::shared_ptr<CorvaneWorkspaceEngine> real;

  MacRouterWorkspaceModel &offline() {
    vault = std::make_shared<FakeVault>();
    MacWorkspaceEnvironment env = environment();
    env.clock = clock;
    env.ollamaPort = FakeOllamaServer::defaultPort;
    env.engineFactory = [this](CorvaneEngine::Dependencies dependencies) -> std::shared_ptr<WorkspaceEngine> {
      real = std::make_shared<CorvaneWorkspaceEngine>(CorvaneEngine::create(std::move(dependencies)));
      return real;
    };
    model = std::make_unique<MacRouterWorkspaceModel>(storage, secrets, false, false, settings, nullptr, env);
    model->setOfflineMode(true);
    return *model;
  }

  /// Sends `prompt` and waits for its reply to end.
  MacChatTurn send(const char *prompt) {
    const qsizetype before = model->turns().size();
    EXPECT_TRUE(model->submit(QString::fromUtf8(prompt)));
    EXPECT_TRUE(waitUntil([&] { return !model->hasSendTask(); }, std::chrono::seconds(30)));
    EXPECT_EQ(model->turns().size(), before + 2);
    return model->turns().back();
  }
};

constexpr const char *noneReached = "None: no model was reached";

TEST(LocalSend, OllamaWithoutItsModelSaysSoAndTheReceiptNamesNoPool) {
  FakeOllamaServer ollama({"qwen2.5:7b"});
  if (!ollama.isListening()) GTEST_SKIP() << "port 11434 is taken";
  LocalSendHarness harness;
  harness.offline();
  const MacChatTurn reply = harness.send("hello");
  EXPECT_TRUE(reply.failed);
  EXPECT_EQ(reply.text.toStdString(),
            "Ollama is running but has no llama3.2 model. Run `ollama pull llama3.2`, then check again.");
  EXPECT_TRUE(ollama.chatRequests().empty()) << "nothing was sent to a model";
  ASSERT_TRUE(reply.receipt);
  EXPECT_FALSE(reply.receipt->promptSent);
  EXPECT_EQ(reply.receipt->cardPoolText().toStdString(), noneReached);
  EXPECT_EQ(reply.receipt->cardPrivacyText().toStdString(), noneReached);
  // The display rule only: the record keeps what the stored receipt says.
  EXPECT_EQ(reply.receipt->poolLabel.toStdString(), "Corvane Free");

  // Not running at all: the reply says that instead, and still names no pool.
  ollama.server().setHandler(ScriptedHttpServer::replying(503));
  const MacChatTurn second = harness.send("hello again");
  EXPECT_EQ(second.text.toStdString(), "No model on this computer is ready. Start Ollama, then try again.");
  ASSERT_TRUE(second.receipt);
  EXPECT_EQ(second.receipt->cardPoolText().toStdString(), noneReached);
}

TEST(LocalSend, ACooldownNamesItselfAndItsEnd) {
  FakeOllamaServer ollama({"llama3.2"});
  if (!ollama.isListening()) GTEST_SKIP() << "port 11434 is taken";
  ollama.setChatFailure(500);
  LocalSendHarness harness;
  harness.offline();

  // The first reply reaches Ollama and fails, which starts Ollama's cooldown. The prompt went to
  // Ollama, so its card says so, though no model answered and nothing was charged.
  const MacChatTurn first = harness.send("hello");
  EXPECT_TRUE(first.failed);
  ASSERT_EQ(ollama.chatRequests().size(), 1u);
  ASSERT_TRUE(first.receipt);
  EXPECT_TRUE(first.receipt->promptSent);
  EXPECT_FALSE(first.receipt->answered);
  EXPECT_EQ(first.receipt->cardPoolText().toStdString(), "On-device");
  EXPECT_EQ(first.receipt->cardPrivacyText().toStdString(), "On-device \u00B7 Never leaves this computer");
  EXPECT_EQ(first.receipt->costText().toStdString(), "\u2014");
  ASSERT_TRUE(harness.real);
  const std::optional<std::string> until = harness.real->cooldownUntil(ProviderID::ollama, "ollama:llama3.2");
  ASSERT_TRUE(until);

  // The next one is kept from Ollama by that cooldown: nothing is sent, and the reply and the
  // receipt card say so.
  const MacChatTurn second = harness.send("hello again");
  EXPECT_EQ(ollama.chatRequests().size(), 1u);
  EXPECT_TRUE(second.failed);
  EXPECT_EQ(second.text.toStdString(), MacRouterWorkspaceModel::cooldownText(ProviderID::ollama, until));
  ASSERT_TRUE(second.receipt);
  ASSERT_EQ(second.receipt->trace.size(), 1);
  EXPECT_EQ(second.receipt->trace.front().outcome.toStdString(), "skipped \u00b7 cooldown");
  EXPECT_EQ(second.receipt->cardPoolText().toStdString(), noneReached);
  EXPECT_EQ(second.receipt->cardPrivacyText().toStdString(), noneReached);
}

// The notice that Ollama lacks its model goes as soon as Ollama is seen with it: by the next probe
// of the engines, or by a reply from it. A probe that still misses the model, and a notice about
// something else, leave the notice as it is.
TEST(LocalSend, TheMissingModelNoticeGoesOnceOllamaHasTheModel) {
  FakeOllamaServer ollama({"qwen2.5:7b"});
  if (!ollama.isListening()) GTEST_SKIP() << "port 11434 is taken";
  LocalSendHarness harness;
  MacRouterWorkspaceModel &model = harness.offline();
  DiscoverSource source;
  for (const auto &entry : DiscoverCatalog::all()) {
    if (entry.id == "ollama") source = entry;
  }
  const std::optional<QString> missing = QString::fromStdString(MacRouterWorkspaceModel::ollamaModelMissingNotice());
  struct Path {
    const char *name;
    std::function<void()> seeTheModel;
  };
  const Path paths[] = {
      {"a probe", [&] { runTask(model.refreshLocalEngines()); }},
      {"a reply",
       [&] {
         const MacChatTurn reply = harness.send("hello");
         EXPECT_FALSE(reply.failed);
         EXPECT_EQ(reply.text.toStdString(), "Hello there");
       }},
  };
  for (const Path &path : paths) {
    SCOPED_TRACE(path.name);
    ollama.setModels({"qwen2.5:7b"});
    runTask(model.useLocalSource(source));
    EXPECT_EQ(model.notice(), missing);
    runTask(model.refreshLocalEngines());
    EXPECT_EQ(model.notice(), missing);
    ollama.setModels({"llama3.2"});
    path.seeTheModel();
    EXPECT_EQ(model.notice(), std::nullopt);
  }
  const std::optional<QString> other = QString::fromUtf8(MacRouterWorkspaceModel::historyNotice);
  model.setNotice(other);
  runTask(model.refreshLocalEngines());
  harness.send("hello again");
  EXPECT_EQ(model.notice(), other);
}

TEST(LocalSend, CooldownTexts) {
  const std::string end = "2026-12-16T09:30:15.000Z";
  const QString local = QDateTime::fromString(QString::fromStdString(end), Qt::ISODateWithMs)
                            .toLocalTime()
                            .toString(QStringLiteral("HH:mm:ss"));
  EXPECT_EQ(MacRouterWorkspaceModel::cooldownText(ProviderID::ollama, end),
            "No model was reached: Ollama is cooling down after a failed reply until " + local.toStdString() +
                ". Try again then.");
  // A free-pool upstream keeps its pool's name; an unreadable or missing end is left out.
  EXPECT_EQ(MacRouterWorkspaceModel::cooldownText(ProviderID::kilo, std::string("soon")),
            "No model was reached: Corvane Free is cooling down after a failed reply. Try again shortly.");
  EXPECT_EQ(MacRouterWorkspaceModel::cooldownText(ProviderID::groq, std::nullopt),
            "No model was reached: Groq is cooling down after a failed reply. Try again shortly.");
}

} // namespace
} // namespace corvane::test
