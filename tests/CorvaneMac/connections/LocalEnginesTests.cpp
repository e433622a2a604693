// The engines on this computer: each probed for a status, against loopback servers on ports the
// system picks.

#include "ConnectionsFixture.h"

#include "ScriptedHttpServer.h"

#include <QLocale>

#include <clocale>

#include <gtest/gtest.h>

namespace corvane::test {
namespace {

struct EnginesHarness : WorkspaceHarness {
  FakePlanTools tools;

  MacRouterWorkspaceModel &workspace(quint16 ollamaPort, quint16 lmStudioPort) {
    MacWorkspaceEnvironment env = environment();
    env.ollamaPort = ollamaPort;
    model = std::make_unique<MacRouterWorkspaceModel>(storage, secrets, false, false, settings, nullptr, env);
    model->connections.planDetector = tools.factory();
    model->connections.lmStudioPort = lmStudioPort;
    return *model;
  }
};

std::vector<std::string> engineIDs(const std::vector<MacLocalEngine> &engines) {
  std::vector<std::string> ids;
  for (const auto &engine : engines) ids.push_back(engine.id);
  return ids;
}

// Ollama is reached only on its own port (the egress rules allow no other), so this case binds
// 11434 and its label runs under the loopback port lock.
TEST(LocalEngines, FiveRowsWithWhatEachProbeFound) {
  ScriptedHttpServer ollama(11434);
  if (!ollama.isListening()) GTEST_SKIP() << "port 11434 is taken";
  ollama.setHandler(ScriptedHttpServer::replying(200, {}, R"({"models":[{"name":"llama3.2:latest"}]})"));
  ScriptedHttpServer lmStudio;
  lmStudio.setHandler(ScriptedHttpServer::replying(500));
  EnginesHarness harness;
  harness.tools.install("opencode");
  auto &model = harness.workspace(11434, lmStudio.port());
  runTask(model.refreshLocalEngines());
  const auto &engines = model.localEngines();
  ASSERT_EQ(engineIDs(engines), (std::vector<std::string>{"apple", "ollama", "mlx", "lmstudio", "opencode"}));
  // No on-device model on this system: the older-system row, without a provider.
  EXPECT_EQ(engines[0], (MacLocalEngine{"apple", "Apple FoundationModels", "Needs macOS 26 or later.", "Unavailable", false}));
  EXPECT_EQ(engines[1], (MacLocalEngine{"ollama", "Ollama", "Local server on 127.0.0.1:11434.", "Instant", true}));
  EXPECT_FALSE(engines[2].ready);
  // Any answer counts as running, a server error too.
  EXPECT_EQ(engines[3], (MacLocalEngine{"lmstudio", "LM Studio", "Local server on 127.0.0.1:1234.", "Instant", true}));
  EXPECT_EQ(engines[4].status, "Installed");
  EXPECT_TRUE(engines[4].ready);
  ASSERT_EQ(lmStudio.requestCount(), 1);
  EXPECT_EQ(lmStudio.requests().front().target, QByteArray("/v1/models"));

  // The ready engines become picker rows.
  const auto rows = model.allModelRows(QStringLiteral("ollama"));
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows.front().id, "local:ollama");

  // Without the model the server runs but is not ready: the row says what is missing and how to
  // get it, Discover's "use" says the same, and the picker no longer offers the engine.
  ollama.setHandler(ScriptedHttpServer::replying(200, {}, R"({"models":[{"name":"qwen2.5:7b"}]})"));
  runTask(model.refreshLocalEngines());
  const std::string pull = "Ollama is running but has no llama3.2 model. Run `ollama pull llama3.2`, then check again.";
  EXPECT_EQ(model.localEngines()[1],
            (MacLocalEngine{"ollama", "Ollama", "Local server on 127.0.0.1:11434.", "llama3.2 not installed", false, pull}));
  EXPECT_TRUE(model.allModelRows(QStringLiteral("ollama")).empty());
  DiscoverSource ollamaSource;
  for (const auto &entry : DiscoverCatalog::all()) {
    if (entry.id == "ollama") ollamaSource = entry;
  }
  runTask(model.useLocalSource(ollamaSource));
  EXPECT_EQ(model.notice(), std::optional<QString>(QString::fromStdString(pull)));
  EXPECT_EQ(model.addedSourceIDs().count("ollama"), 0u);

  // Once the model is pulled the notice goes with the next probe.
  ollama.setHandler(ScriptedHttpServer::replying(200, {}, R"({"models":[{"name":"llama3.2:latest"}]})"));
  runTask(model.useLocalSource(ollamaSource));
  EXPECT_EQ(model.localEngines()[1].notice, "");
  EXPECT_TRUE(model.addedSourceIDs().count("ollama"));
  EXPECT_EQ(model.notice(), std::nullopt);
}

TEST(LocalEngines, NothingRunningReadsNotRunning) {
  EnginesHarness harness;
  auto &model = harness.workspace(closedPort(), closedPort());
  runTask(model.refreshLocalEngines());
  const auto &engines = model.localEngines();
  ASSERT_EQ(engines.size(), 5u);
  EXPECT_EQ(engines[1].status, "Not running");
  EXPECT_EQ(engines[1].notice, "");
  EXPECT_FALSE(engines[1].ready);
  EXPECT_EQ(engines[3].status, "Not running");
  EXPECT_EQ(engines[4].status, "Not installed");
  EXPECT_FALSE(runTask(MacRouterWorkspaceModel::probeLoopback(closedPort(), "/v1/models")));
  EXPECT_FALSE(runTask(MacRouterWorkspaceModel::probeLoopback(0, "/")));
}

TEST(LocalEngines, UsingASourceMarksItOrSaysItIsNotRunning) {
  ScriptedHttpServer lmStudio;
  lmStudio.setHandler(ScriptedHttpServer::replying(404));
  EnginesHarness harness;
  auto &model = harness.workspace(closedPort(), lmStudio.port());
  const auto source = [](std::string_view id) {
    for (const auto &entry : DiscoverCatalog::all()) {
      if (entry.id == id) return entry;
    }
    return DiscoverSource{};
  };
  model.setNotice(QStringLiteral("old"));
  runTask(model.useLocalSource(source("lmstudio")));
  EXPECT_TRUE(model.addedSourceIDs().count("lmstudio"));
  EXPECT_EQ(model.notice(), std::nullopt);

  runTask(model.useLocalSource(source("mlx")));
  EXPECT_EQ(model.notice(), std::optional<QString>(QStringLiteral(
                                "MLX Swift is not running on this computer yet. Start it, then press Use again.")));
  runTask(model.useLocalSource(source("custom")));
  EXPECT_EQ(model.notice(),
            std::optional<QString>(QStringLiteral(
                "Custom OpenAI-compatible endpoint is not running on this computer yet. Start it, then press Use again.")));
  EXPECT_EQ(model.addedSourceIDs(), std::set<std::string>{"lmstudio"});
}

TEST(LocalEngines, DownloadSizeIsNeverInTheUsersLocale) {
  const QLocale before;
  QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
  std::setlocale(LC_ALL, "de_DE.UTF-8");
  EXPECT_EQ(MacRouterWorkspaceModel::engineStatus(OfflineAvailability::needsDownload(2'345'000'000)),
            (std::pair<std::string, bool>{"Download 2.3 GB", false}));
  EXPECT_EQ(MacRouterWorkspaceModel::engineStatus(OfflineAvailability::unavailable(OfflineAvailability::Reason::modelMissing),
                                                  "llama3.2"),
            (std::pair<std::string, bool>{"llama3.2 not installed", false}));
  std::setlocale(LC_ALL, "C");
  QLocale::setDefault(before);
}

} // namespace
} // namespace corvane::test
