// The on-device provider over a scripted model: availability reasons, the session's instructions
// and prompt, snapshot diffing into chunks, roles, and guided triage.
#include "LocalTestKit.h"

#include "AppleFoundationProvider.h"
#include "FakeOnDeviceLanguageModel.h"
#include "GeneratedTriage.h"
#include "Platform/Graphemes.h"

#include <gtest/gtest.h>

#include <memory>

using namespace corvane;
using namespace corvane::test;
using Role = ChatMessage::Role;
using Reason = OfflineAvailability::Reason;
using System = OnDeviceLanguageModel::Availability;
using Options = OnDeviceLanguageModel::GenerationOptions;
using GenerationError = OnDeviceLanguageModel::GenerationError;
using Strings = std::vector<std::string>;

namespace {

struct Fixture {
  std::shared_ptr<FakeOnDeviceLanguageModel> model = std::make_shared<FakeOnDeviceLanguageModel>();
  std::shared_ptr<AppleFoundationProvider> provider = std::make_shared<AppleFoundationProvider>(model);
};

Strings diff(const Strings &snapshots) {
  AppleFoundationProvider::SnapshotDiffer differ;
  Strings chunks;
  for (const auto &snapshot : snapshots) {
    if (auto piece = differ.next(snapshot)) chunks.push_back(*piece);
  }
  return chunks;
}

template <typename E>
std::optional<E> errorOf(const std::function<void()> &run) {
  try {
    run();
  } catch (const E &error) {
    return error;
  }
  return std::nullopt;
}

} // namespace

TEST(AppleFoundationProvider, FieldsAndTexts) {
  Fixture f;
  EXPECT_EQ(f.provider->engine(), OfflineEngine::appleFoundation);
  EXPECT_EQ(f.provider->modelID(), "system.default");
  EXPECT_EQ(f.provider->capabilities(),
            (OfflineCapabilities{4096, true, true, {OfflineRole::triage, OfflineRole::writing, OfflineRole::summarize}}));
  EXPECT_EQ(AppleFoundationProvider::fallbackInstructions.size(), 30u);
  EXPECT_EQ(AppleFoundationProvider::triageInstructions().size(), 403u);
  EXPECT_EQ(std::count(AppleFoundationProvider::triageInstructions().begin(),
                       AppleFoundationProvider::triageInstructions().end(), '\n'),
            3);
}

TEST(AppleFoundationProvider, AvailabilityReasons) {
  const std::pair<System, OfflineAvailability> cases[] = {
      {System::available, OfflineAvailability::available()},
      {System::deviceNotEligible, OfflineAvailability::unavailable(Reason::deviceNotEligible)},
      {System::appleIntelligenceNotEnabled, OfflineAvailability::unavailable(Reason::appleIntelligenceOff)},
      {System::modelNotReady, OfflineAvailability::unavailable(Reason::modelNotReady)},
      {System::otherReason, OfflineAvailability::unavailable(Reason::modelNotReady)},
  };
  for (const auto &[system, expected] : cases) {
    Fixture f;
    f.model->answer = system;
    EXPECT_EQ(runTask(f.provider->availability()), expected);
    if (system == System::available) continue;
    // A stream or a triage tells every reason alike, and opens no session.
    const StreamOutcome outcome = drain(f.provider->stream(userSays("hi"), 100));
    EXPECT_TRUE(outcome.chunks.empty());
    EXPECT_EQ(outcome.offlineError(), kModelNotReady);
    EXPECT_EQ(errorOf<OfflineProviderError>([&] { runTask(f.provider->triage("hi")); }), kModelNotReady);
    EXPECT_TRUE(f.model->sessions.empty());
  }

  // This system has no on-device model.
  EXPECT_FALSE(OnDeviceLanguageModel::isSupportedBySystem());
  AppleFoundationProvider system;
  EXPECT_EQ(runTask(system.availability()), OfflineAvailability::unavailable(Reason::deviceNotEligible));
  EXPECT_EQ(drain(system.stream(userSays("hi"), 100)).offlineError(), kModelNotReady);
}

TEST(AppleFoundationProvider, SessionInstructionsPromptAndOptions) {
  Fixture f;
  f.model->snapshots = {"ok"};
  const std::vector<ChatMessage> messages = {
      {Role::system, "A"}, {Role::system, "B"}, {Role::user, "C"}, {Role::assistant, "D"}, {Role::user, "E"}};
  EXPECT_EQ(drain(f.provider->stream(messages, 0)).chunks, Strings{"ok"});
  ASSERT_EQ(f.model->sessions.size(), 1u);
  EXPECT_EQ(f.model->sessions[0]->instructions, "A\n\nB");
  EXPECT_EQ(f.model->sessions[0]->prompts, Strings{"user: C\nassistant: D\nuser: E"});
  EXPECT_EQ(f.model->sessions[0]->options, (std::vector<Options>{Options{std::nullopt, std::nullopt, 16}}));

  const struct {
    std::vector<ChatMessage> messages;
    std::int64_t maxTokens;
    std::string instructions;
    std::string prompt;
    std::int64_t limit;
  } cases[] = {
      {{{Role::user, "Hi"}}, 16, "Follow instructions concisely.", "user: Hi", 16},
      {{{Role::system, ""}, {Role::user, "Hi"}}, 17, "Follow instructions concisely.", "user: Hi", 17},
      {{{Role::system, "only"}}, -3, "only", "", 16},
      {{}, 4096, "Follow instructions concisely.", "", 4096},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.prompt);
    Fixture g;
    drain(g.provider->stream(c.messages, c.maxTokens));
    ASSERT_EQ(g.model->sessions.size(), 1u);
    EXPECT_EQ(g.model->sessions[0]->instructions, c.instructions);
    EXPECT_EQ(g.model->sessions[0]->prompts, Strings{c.prompt});
    EXPECT_EQ(g.model->sessions[0]->options[0].maximumResponseTokens, c.limit);
  }
}

TEST(AppleFoundationProvider, SnapshotsBecomeTheirNewCharacters) {
  const std::string family = "\U0001F468\u200D\U0001F469\u200D\U0001F467"; // one character, five code points
  const std::string man = "\U0001F468";
  const struct {
    const char *name;
    Strings snapshots;
    Strings chunks;
  } cases[] = {
      {"2, 5, 5 and 6 characters", {"He", "Hello", "Hello", "Hello!"}, {"He", "llo", "!"}},
      {"a shorter snapshot neither yields nor lowers the count", {"Hello", "Hel", "Help", "Hello!"}, {"Hello", "!"}},
      {"an emoji of several code points is one chunk", {"Hi ", "Hi " + family, "Hi " + family + "!"},
       {"Hi ", family, "!"}},
      {"a character completed across snapshots is handed on whole", {man, family, family + "?"},
       {man, family.substr(man.size()), "?"}},
      {"a revised text gives the characters past the count", {"abc", "xyzd"}, {"abc", "d"}},
      {"empty snapshots", {"", "", "a"}, {"a"}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(diff(c.snapshots), c.chunks);
  }
  EXPECT_EQ(Graphemes::count(family), 1u);

  // Through the provider, with a failure after some text.
  Fixture f;
  f.model->snapshots = {"He", "Hello", "Hello", "Hello!"};
  f.model->streamError = std::make_exception_ptr(GenerationError(GenerationError::Kind::guardrailViolation));
  const StreamOutcome outcome = drain(f.provider->stream(userSays("hi"), OfflineRole::summarize, 10));
  EXPECT_EQ(outcome.chunks, (Strings{"He", "llo", "!"}));
  EXPECT_EQ(errorOf<GenerationError>([&] { std::rethrow_exception(outcome.error); }),
            GenerationError(GenerationError::Kind::guardrailViolation));
}

TEST(AppleFoundationProvider, RolesOutsideTriageWritingAndSummarizeAreRefused) {
  for (const OfflineRole role : {OfflineRole::chat, OfflineRole::orchestrateWorker}) {
    Fixture f;
    f.model->snapshots = {"x"};
    const StreamOutcome outcome = drain(f.provider->stream(userSays("hi"), role, 10));
    EXPECT_TRUE(outcome.chunks.empty());
    EXPECT_EQ(outcome.offlineError(), OfflineProviderError::roleNotAllowed());
    EXPECT_TRUE(f.model->sessions.empty());
  }
  for (const OfflineRole role : {OfflineRole::triage, OfflineRole::writing, OfflineRole::summarize}) {
    Fixture f;
    f.model->snapshots = {"x"};
    EXPECT_EQ(drain(f.provider->stream(userSays("hi"), role, 10)).chunks, Strings{"x"});
    EXPECT_EQ(f.model->sessions[0]->prompts, Strings{"user: hi"});
  }
}

TEST(AppleFoundationProvider, TriageByGuidedGeneration) {
  Fixture f;
  f.model->generated = GeneratedTriage{"Hard", "MULTI_STEP", false, 5}.generatedContent();
  const std::string prompt = "  Plan my week?\n";
  EXPECT_EQ(runTask(f.provider->triage(prompt)),
            (PromptTriage{PromptTriage::Difficulty::hard, PromptTriage::Category::multiStep, false, 16}));
  ASSERT_EQ(f.model->sessions.size(), 1u);
  const auto &session = *f.model->sessions[0];
  EXPECT_EQ(session.instructions, AppleFoundationProvider::triageInstructions());
  EXPECT_EQ(session.prompts, Strings{prompt});
  EXPECT_EQ(session.options, std::vector<Options>{Options{}});
  EXPECT_TRUE(session.schemaInPrompt);
  ASSERT_TRUE(session.schema);
  EXPECT_EQ(session.schema->typeName, "GeneratedTriage");
  ASSERT_EQ(session.schema->properties.size(), 4u);
  EXPECT_EQ(session.schema->properties[0].name, "difficulty");
  EXPECT_EQ(session.schema->properties[1].description, "one of chat, writing, summarize, code, math, research, multi_step");
  EXPECT_EQ(session.schema->properties[2].name, "needsPrivacy");
  EXPECT_EQ(session.schema->properties[3].range, (std::pair<std::int64_t, std::int64_t>{16, 8000}));

  f.model->generated = GeneratedTriage{"easy", "code", false, 9000}.generatedContent();
  EXPECT_EQ(runTask(f.provider->triage("sk-abcdefghijklmnopqrstuvwx")),
            (PromptTriage{PromptTriage::Difficulty::easy, PromptTriage::Category::code, true, 8000}));

  // Content that cannot become a GeneratedTriage, and the framework's own failures, pass unchanged.
  for (const char *content : {R"({"difficulty":"easy","category":"chat","needsPrivacy":false})",
                              R"({"difficulty":"easy","category":"chat","needsPrivacy":"no","estimatedOutputTokens":1})",
                              R"({"difficulty":"easy","category":"chat","needsPrivacy":false,"estimatedOutputTokens":1.5})"}) {
    SCOPED_TRACE(content);
    f.model->generated = parseJSON(content);
    const auto error = errorOf<GenerationError>([&] { runTask(f.provider->triage("x")); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), GenerationError::Kind::decodingFailure);
  }
  f.model->respondError = std::make_exception_ptr(GenerationError(GenerationError::Kind::exceededContextWindowSize, "big"));
  EXPECT_EQ(errorOf<GenerationError>([&] { runTask(f.provider->triage("x")); }),
            GenerationError(GenerationError::Kind::exceededContextWindowSize, "big"));
}
