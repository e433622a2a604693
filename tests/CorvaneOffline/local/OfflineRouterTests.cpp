// The local model router: which providers become route candidates, which one streams a local
// chat, the best provider for a role, and the MLX model for the machine's memory.
#include "LocalTestKit.h"

#include "FakeOfflineModelProvider.h"
#include "FakeOllamaServer.h"
#include "MLXProvider.h"
#include "OfflineRouter.h"
#include "OllamaProvider.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>

using namespace corvane;
using namespace corvane::test;
using namespace std::chrono_literals;
using Reason = OfflineAvailability::Reason;
using Fake = FakeOfflineModelProvider;

namespace {

std::shared_ptr<Fake> fake(OfflineEngine engine, std::string id, std::set<OfflineRole> roles,
                           OfflineAvailability availability = OfflineAvailability::available(),
                           std::int64_t context = 32768) {
  return std::make_shared<Fake>(engine, std::move(id), Fake::allowing(std::move(roles), context), availability);
}

std::shared_ptr<Fake> onDevice(OfflineAvailability availability = OfflineAvailability::available()) {
  return fake(OfflineEngine::appleFoundation, "system.default",
              {OfflineRole::triage, OfflineRole::writing, OfflineRole::summarize}, availability, 4096);
}

const std::set<OfflineRole> kLocalServerRoles = {OfflineRole::chat, OfflineRole::writing, OfflineRole::summarize,
                                                 OfflineRole::orchestrateWorker};

Candidate expected(ProviderID provider, std::string model) {
  return Candidate{provider, std::move(model), PoolSource::onDevice, PrivacyTier::onDevice, std::nullopt, std::nullopt};
}

/// The router the workspace builds: on-device model, Ollama for "llama3.2" on its port, MLX slot.
OfflineRouter workspaceRouter(std::shared_ptr<Fake> device) {
  const std::uint64_t memory = 16'000'000'000ULL;
  return OfflineRouter({device,
                        std::make_shared<OllamaProvider>("llama3.2", QUrl(QStringLiteral("http://127.0.0.1:11434"))),
                        std::make_shared<MLXProvider>(*OfflineRouter::recommendedMLXModel(memory, true), memory)},
                       memory);
}

} // namespace

TEST(OfflineRouter, RecommendedMLXModelByMemory) {
  const struct {
    std::uint64_t memory;
    bool mac;
    std::optional<std::string> model;
  } cases[] = {
      {5'999'999'999ULL, true, std::nullopt},
      {6'000'000'000ULL, true, "mlx-community/Qwen3-4B-4bit"},
      {14'999'999'999ULL, true, "mlx-community/Qwen3-4B-4bit"},
      {15'000'000'000ULL, true, "mlx-community/Qwen3-8B-4bit"},
      {22'999'999'999ULL, true, "mlx-community/Qwen3-8B-4bit"},
      {23'000'000'000ULL, true, "mlx-community/Qwen3-14B-4bit"},
      {2'999'999'999ULL, false, std::nullopt},
      {3'000'000'000ULL, false, "mlx-community/Qwen3-1.7B-4bit"},
      {7'499'999'999ULL, false, "mlx-community/Qwen3-1.7B-4bit"},
      {7'500'000'000ULL, false, "mlx-community/Qwen3-4B-4bit"},
      {UINT64_MAX, false, "mlx-community/Qwen3-4B-4bit"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.memory);
    EXPECT_EQ(OfflineRouter::recommendedMLXModel(c.memory, c.mac), c.model);
  }
  EXPECT_GT(OfflineRouter::machinePhysicalMemory(), 0u);
}

TEST(OfflineRouter, CandidatesComeFromAvailableChatProvidersInOrder) {
  auto device = onDevice();
  auto unavailableServer = fake(OfflineEngine::ollama, "ollama:a", kLocalServerRoles,
                                OfflineAvailability::unavailable(Reason::serverNotRunning));
  auto needsDownload = fake(OfflineEngine::mlx, "mlx:b", kLocalServerRoles, OfflineAvailability::needsDownload(10));
  auto lmStudio = fake(OfflineEngine::lmstudio, "lmstudio:c", kLocalServerRoles);
  auto ollama = fake(OfflineEngine::ollama, "ollama:d", kLocalServerRoles);
  OfflineRouter router({device, unavailableServer, needsDownload, lmStudio, ollama}, 1);

  EXPECT_EQ(runTask(router.localCandidates()),
            (std::vector<Candidate>{expected(ProviderID::lmstudio, "lmstudio:c"), expected(ProviderID::ollama, "ollama:d")}));
  EXPECT_EQ(device->availabilityCalls, 0); // no chat role: never probed
  EXPECT_EQ(unavailableServer->availabilityCalls, 1);
  EXPECT_EQ(needsDownload->availabilityCalls, 1);

  EXPECT_EQ(OfflineRouter::candidate(*device), expected(ProviderID::appleFoundation, "system.default"));
  EXPECT_EQ(OfflineRouter::candidate(MLXProvider("x", 1)), expected(ProviderID::mlx, "x"));
}

TEST(OfflineRouter, EmptyRouter) {
  OfflineRouter router({}, 0);
  EXPECT_EQ(runTask(router.best(OfflineRole::chat, 1)), nullptr);
  EXPECT_TRUE(runTask(router.localCandidates()).empty());
  const StreamOutcome outcome = drain(router.streamChat("ollama:llama3.2", userSays("hi"), 100));
  EXPECT_TRUE(outcome.chunks.empty());
  EXPECT_EQ(outcome.offlineError(), kModelNotReady);
}

TEST(OfflineRouter, StreamChatUsesTheFirstChatProviderWithTheIdentifier) {
  auto device = onDevice();
  auto withoutChat = fake(OfflineEngine::ollama, "ollama:same", {OfflineRole::writing});
  auto second = fake(OfflineEngine::ollama, "ollama:same", kLocalServerRoles);
  second->chunks = {"from", " second"};
  auto third = fake(OfflineEngine::ollama, "ollama:same", kLocalServerRoles);
  auto failing = fake(OfflineEngine::lmstudio, "lmstudio:x", kLocalServerRoles,
                      OfflineAvailability::unavailable(Reason::serverNotRunning));
  failing->chunks = {"partial"};
  failing->error = std::make_exception_ptr(OfflineProviderError::network("lost"));
  OfflineRouter router({device, withoutChat, second, third, failing}, 1);

  const std::vector<ChatMessage> messages = {{ChatMessage::Role::system, "s"}, {ChatMessage::Role::user, "u"}};
  const StreamOutcome outcome = drain(router.streamChat("ollama:same", messages, 777));
  EXPECT_EQ(outcome.chunks, (std::vector<std::string>{"from", " second"}));
  EXPECT_EQ(outcome.error, nullptr);
  EXPECT_TRUE(withoutChat->streamCalls.empty());
  EXPECT_TRUE(third->streamCalls.empty());
  ASSERT_EQ(second->streamCalls.size(), 1u);
  EXPECT_EQ(second->streamCalls[0].messages, messages);
  EXPECT_EQ(second->streamCalls[0].maxTokens, 777);

  // The on-device model matches its identifier but does not chat.
  EXPECT_EQ(drain(router.streamChat("system.default", messages, 10)).offlineError(), kModelNotReady);
  EXPECT_TRUE(device->streamCalls.empty());
  // Identifiers compare exactly; availability is never asked; the provider's own failure passes.
  EXPECT_EQ(drain(router.streamChat("OLLAMA:same", messages, 10)).offlineError(), kModelNotReady);
  const StreamOutcome failed = drain(router.streamChat("lmstudio:x", messages, 10));
  EXPECT_EQ(failed.chunks, std::vector<std::string>{"partial"});
  EXPECT_EQ(failed.offlineError(), OfflineProviderError::network("lost"));
  EXPECT_EQ(failing->availabilityCalls, 0);
}

TEST(OfflineRouter, BestProbesOnlyProvidersThatFitTheRoleAndContext) {
  auto device = onDevice();
  auto mlx = fake(OfflineEngine::mlx, "mlx", kLocalServerRoles, OfflineAvailability::available(), 8192);
  auto ollama = fake(OfflineEngine::ollama, "ollama:x", kLocalServerRoles);
  OfflineRouter router({device, mlx, ollama}, 1);

  EXPECT_EQ(runTask(router.best(OfflineRole::triage, 4096)), device);
  EXPECT_EQ(runTask(router.best(OfflineRole::triage, 4097)), nullptr);
  EXPECT_EQ(runTask(router.best(OfflineRole::chat, 10000)), ollama);
  EXPECT_EQ(mlx->availabilityCalls, 0);
  EXPECT_EQ(runTask(router.best(OfflineRole::chat, 8192)), mlx);

  device->answer = OfflineAvailability::unavailable(Reason::appleIntelligenceOff);
  EXPECT_EQ(runTask(router.best(OfflineRole::writing, 100)), mlx);
  mlx->answer = OfflineAvailability::needsDownload(1);
  EXPECT_EQ(runTask(router.best(OfflineRole::writing, 100)), ollama);
}

TEST(OfflineRouter, WorkspaceRouterOffersOllamaOnlyWhenItServesTheModel) {
  auto device = onDevice();
  OfflineRouter router = workspaceRouter(device);
  {
    // Nothing listens on Ollama's port.
    EXPECT_TRUE(runTask(router.localCandidates()).empty());
  }
  FakeOllamaServer ollama({"llama3.2"});
  ASSERT_TRUE(ollama.isListening());
  EXPECT_EQ(runTask(router.localCandidates()), std::vector<Candidate>{expected(ProviderID::ollama, "ollama:llama3.2")});
  EXPECT_EQ(ollama.tagsRequestCount(), 1);
  EXPECT_EQ(device->availabilityCalls, 0);

  const StreamOutcome reply = drain(router.streamChat("ollama:llama3.2", userSays("hi"), 4096));
  EXPECT_EQ(reply.joined(), "Hello there");
  EXPECT_EQ(reply.error, nullptr);

  ollama.setModels({"llama3.2:8b"});
  EXPECT_TRUE(runTask(router.localCandidates()).empty());
  EXPECT_EQ(drain(router.streamChat("mlx-community/Qwen3-8B-4bit", userSays("hi"), 10)).offlineError(),
            OfflineProviderError::unavailable(Reason::modelNotReady));
}
