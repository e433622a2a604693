// The shared vocabulary of local providers, and the MLX slot that never becomes available.
#include "LocalTestKit.h"

#include "FakeOfflineModelProvider.h"
#include "MLXProvider.h"

#include <gtest/gtest.h>

using namespace corvane;
using namespace corvane::test;
using Reason = OfflineAvailability::Reason;

// Equality compares both the case and its payload: needsDownload(5) and needsDownload(6) differ,
// and available() differs from needsDownload(0) even though that payload is zero. Errors compare
// the same way, so network("a") and invalidResponse("a") differ despite equal text.
TEST(OfflineVocabulary, EqualityByCaseAndPayload) {
  EXPECT_NE(OfflineAvailability::needsDownload(5), OfflineAvailability::needsDownload(6));
  EXPECT_EQ(OfflineAvailability::needsDownload(5), OfflineAvailability::needsDownload(5));
  EXPECT_EQ(OfflineAvailability::unavailable(Reason::modelNotReady), OfflineAvailability::unavailable(Reason::modelNotReady));
  EXPECT_NE(OfflineAvailability::unavailable(Reason::modelNotReady), OfflineAvailability::unavailable(Reason::simulator));
  EXPECT_EQ(OfflineAvailability::available(), OfflineAvailability::available());
  EXPECT_NE(OfflineAvailability::available(), OfflineAvailability::needsDownload(0));

  EXPECT_NE(OfflineProviderError::network("a"), OfflineProviderError::network("b"));
  EXPECT_EQ(OfflineProviderError::invalidResponse("a"), OfflineProviderError::invalidResponse("a"));
  EXPECT_NE(OfflineProviderError::network("a"), OfflineProviderError::invalidResponse("a"));
  EXPECT_EQ(OfflineProviderError::roleNotAllowed(), OfflineProviderError::roleNotAllowed());

  // a and b differ only in the order of their roles and must still be equal, so roles compare as a
  // set; changing the third flag alone makes the values unequal.
  const OfflineCapabilities a{4096, true, true, {OfflineRole::triage, OfflineRole::writing}};
  const OfflineCapabilities b{4096, true, true, {OfflineRole::writing, OfflineRole::triage}};
  EXPECT_EQ(a, b);
  EXPECT_NE(a, (OfflineCapabilities{4096, true, false, {OfflineRole::writing, OfflineRole::triage}}));
}

// Raw values match exactly and are case-sensitive: fromRawValue gives nullopt for any other
// spelling, while decodeJSON throws DecodingError for the same kind of mismatch.
TEST(OfflineVocabulary, EngineRawValuesMatchExactly) {
  EXPECT_EQ(fromRawValue<OfflineEngine>("apple_foundation"), OfflineEngine::appleFoundation);
  EXPECT_EQ(fromRawValue<OfflineEngine>("lmstudio"), OfflineEngine::lmstudio);
  // "appleFoundation" is the enumerator's own spelling, not its raw value, and "Ollama" differs
  // from the accepted lower-case form only in case, so both are refused.
  for (const char *raw : {"Apple_foundation", "apple_Foundation", "APPLE_FOUNDATION", "Ollama", "appleFoundation"}) {
    SCOPED_TRACE(raw);
    EXPECT_EQ(fromRawValue<OfflineEngine>(raw), std::nullopt);
  }
  EXPECT_EQ(decodeJSON<OfflineEngine>(parseJSON(R"("mlx")")), OfflineEngine::mlx);
  EXPECT_THROW(decodeJSON<OfflineEngine>(parseJSON(R"("MLX")")), DecodingError);
  // Roles and availability reasons use the camelCase enumerator names as raw values, unlike the
  // engine's "apple_foundation".
  EXPECT_EQ(rawValue(OfflineRole::orchestrateWorker), "orchestrateWorker");
  EXPECT_EQ(rawValue(Reason::serverNotRunning), "serverNotRunning");
  EXPECT_EQ(rawValue(Reason::modelMissing), "modelMissing");
}

// The fake allows only chat. A triage request is refused before the fake records a call, so there
// are no chunks, the error is roleNotAllowed and streamCalls stays empty.
TEST(OfflineVocabulary, DefaultRoleFormRefusesRolesOutsideTheAllowedOnes) {
  auto provider = std::make_shared<FakeOfflineModelProvider>(
      OfflineEngine::ollama, "ollama:m", FakeOfflineModelProvider::allowing({OfflineRole::chat}));
  provider->chunks = {"a", "b"};
  const StreamOutcome refused = drain(provider->stream(userSays("hi"), OfflineRole::triage, 10));
  EXPECT_TRUE(refused.chunks.empty());
  EXPECT_EQ(refused.offlineError(), OfflineProviderError::roleNotAllowed());
  EXPECT_TRUE(provider->streamCalls.empty());

  const StreamOutcome chat = drain(provider->stream(userSays("hi"), OfflineRole::chat, 10));
  EXPECT_EQ(chat.chunks, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(chat.error, nullptr);
  // One recorded call for the allowed role, with the token limit of 10 passed through unchanged.
  ASSERT_EQ(provider->streamCalls.size(), 1u);
  EXPECT_EQ(provider->streamCalls[0].maxTokens, 10);
}

// MLX is never available, and the reason depends only on the memory value: 0 and 5,999,999,999
// give insufficientMemory; 6,000,000,000 and 64,000,000,000 give modelNotReady. The threshold
// therefore lies between the second and third cases.
TEST(MLXProvider, NeverAvailableForTheReasonItsMemoryGives) {
  const struct {
    std::uint64_t memory;
    Reason reason;
  } cases[] = {{0, Reason::insufficientMemory},
               {5'999'999'999ULL, Reason::insufficientMemory},
               {6'000'000'000ULL, Reason::modelNotReady},
               {64'000'000'000ULL, Reason::modelNotReady}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.memory);
    auto mlx = std::make_shared<MLXProvider>("not/a-known-model", c.memory);
    EXPECT_EQ(mlx->modelID(), "not/a-known-model");
    EXPECT_EQ(mlx->engine(), OfflineEngine::mlx);
    EXPECT_EQ(runTask(mlx->availability()), OfflineAvailability::unavailable(c.reason));

    bool progressed = false;
    try {
      // prepare must throw the same unavailable reason that availability reports, and it must
      // never call the progress callback.
      runTask(mlx->prepare([&](double) { progressed = true; }));
      ADD_FAILURE() << "prepare succeeded";
    } catch (const OfflineProviderError &error) {
      EXPECT_EQ(error, OfflineProviderError::unavailable(c.reason));
    }
    EXPECT_FALSE(progressed);

    const StreamOutcome outcome = drain(mlx->stream(userSays("anything"), 100));
    EXPECT_TRUE(outcome.chunks.empty());
    EXPECT_EQ(outcome.offlineError(), OfflineProviderError::unavailable(c.reason));
    // An allowed role such as orchestrateWorker fails with the memory-based reason. Triage is not
    // in the capability set below, so it fails with roleNotAllowed instead, which shows the role
    // is checked first.
    EXPECT_EQ(drain(mlx->stream(userSays("x"), OfflineRole::orchestrateWorker, 1)).offlineError(),
              OfflineProviderError::unavailable(c.reason));
    EXPECT_EQ(drain(mlx->stream(userSays("x"), OfflineRole::triage, 1)).offlineError(),
              OfflineProviderError::roleNotAllowed());
  }
  // Capabilities stay fixed whatever the memory value, even with 1. Triage is absent from the role
  // set, which is why the triage stream above is refused.
  EXPECT_EQ(MLXProvider("m", 1).capabilities(),
            (OfflineCapabilities{8192, true, false,
                                 {OfflineRole::chat, OfflineRole::writing, OfflineRole::summarize,
                                  OfflineRole::orchestrateWorker}}));
}
