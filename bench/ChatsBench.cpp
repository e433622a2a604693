// Chat history hot paths: appending a turn through the store (a user message and the reply as it
// begins, on the store's worker), listing the newest 200 of 10,000 conversations (100,000
// messages), reading a 1,000-message conversation, and cutting the model context out of 10,000
// stored messages. Files live in a temporary folder on the local disk.
//
// The append reports p50_ms and p99_ms counters over its iterations.

#include "support/BenchPercentiles.h"
#include "CoroHarness.h"

#include "Chats/ChatContextWindow.h"
#include "Chats/ChatStore.h"
#include "Chats/ChatTitle.h"

#include <QTemporaryDir>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace corvane {
namespace {

using Steady = std::chrono::steady_clock;

std::filesystem::path chatFile(QTemporaryDir &dir) {
  return std::filesystem::path(dir.path().toStdString()) / "Chats" / "chats.sqlite";
}

/// An identifier: a prefix followed by a number.
std::string id(std::string_view prefix, std::size_t n) {
  std::string text(prefix);
  text += std::to_string(n);
  return text;
}

using corvane::bench::reportPercentiles;

/// A prompt-sized body: English prose with a few non-ASCII characters, so counting takes the full
/// Unicode path.
std::string body(std::size_t i) {
  return id("Message ", i) +
         ": could you plan a three-day trip to Lisbon \u2014 caf\u00E9s, museums and a day by the sea? "
         "Keep it cheap, walkable and family-friendly \U0001F468\u200D\U0001F469\u200D\U0001F467.";
}

MessageDraft draft(std::string id, StoredMessageRole role, std::string text,
                   StoredMessageStatus status = StoredMessageStatus::complete) {
  return {std::move(id), role, std::move(text), status, std::nullopt};
}

// One turn as the workspace writes it when a send starts: the user's message and the pending reply.
void BM_ChatAppend(benchmark::State &state) {
  QTemporaryDir dir;
  auto store = test::runTask(ChatStore::open(chatFile(dir)));
  std::vector<double> millis;
  std::size_t i = 0;
  for (auto _ : state) {
    const std::string conversation = id("C", i % 50);
    std::vector<MessageDraft> turn = {draft(id("U", i), StoredMessageRole::user, body(i)),
                                      draft(id("A", i), StoredMessageRole::assistant, "",
                                            StoredMessageStatus::pending)};
    ConversationDraft target{conversation, std::string(ChatStore::localScope), "bot", ChatTitle::make(body(i))};
    const auto start = Steady::now();
    test::runTask(store->append(std::move(turn), std::move(target)));
    const auto elapsed = std::chrono::duration<double>(Steady::now() - start).count();
    state.SetIterationTime(elapsed);
    millis.push_back(elapsed * 1000.0);
    ++i;
  }
  reportPercentiles(state, std::move(millis));
}
BENCHMARK(BM_ChatAppend)->UseManualTime()->Iterations(2000)->Unit(benchmark::kMillisecond);

/// A store holding `conversations` conversations of `perConversation` messages each, filled by one
/// legacy import (one transaction).
struct FilledStore {
  QTemporaryDir dir;
  std::unique_ptr<ChatStore> store;

  FilledStore(std::size_t conversations, std::size_t perConversation) {
    store = test::runTask(ChatStore::open(chatFile(dir)));
    std::vector<LegacyConversation> legacy;
    legacy.reserve(conversations);
    std::size_t message = 0;
    for (std::size_t c = 0; c < conversations; ++c) {
      LegacyConversation conversation{id("C", c), id("bot-", c % 7),
                                      id("Conversation ", c), {}};
      for (std::size_t m = 0; m < perConversation; ++m, ++message) {
        conversation.messages.push_back(draft(id("M", message),
                                              m % 2 ? StoredMessageRole::assistant : StoredMessageRole::user,
                                              body(message)));
      }
      legacy.push_back(std::move(conversation));
    }
    test::runTask(store->importLegacy("bench", std::string(ChatStore::localScope), std::move(legacy)));
  }
};

void BM_ChatConversations200(benchmark::State &state) {
  FilledStore filled(10'000, 10);
  for (auto _ : state) {
    auto list = test::runTask(filled.store->conversations(std::string(ChatStore::localScope), 200));
    benchmark::DoNotOptimize(list);
  }
}
BENCHMARK(BM_ChatConversations200)->Unit(benchmark::kMillisecond);

void BM_ChatMessages1000(benchmark::State &state) {
  FilledStore filled(1, 1'000);
  for (auto _ : state) {
    auto messages = test::runTask(filled.store->messages("C0"));
    benchmark::DoNotOptimize(messages);
  }
}
BENCHMARK(BM_ChatMessages1000)->Unit(benchmark::kMillisecond);

/// `history` over 10,000 stored messages with limits that keep all of them in play, so every
/// body is counted (the budget exceeds their total). Arg 0: prose with non-ASCII characters; arg 1: plain ASCII prose.
void BM_ChatHistory10000(benchmark::State &state) {
  std::vector<StoredMessage> stored;
  stored.reserve(10'000);
  for (std::int64_t i = 0; i < 10'000; ++i) {
    std::string text = state.range(0) == 0 ? body(static_cast<std::size_t>(i))
                                           : id("Message ", i) + ": could you plan a three-day trip to "
                                             "Lisbon - cafes, museums and a day by the sea? Keep it cheap.";
    stored.push_back({id("M", i), "C0", i, i % 2 ? StoredMessageRole::assistant : StoredMessageRole::user,
                      std::move(text), StoredMessageStatus::complete, std::nullopt});
  }
  for (auto _ : state) {
    auto window = ChatContextWindow::history(stored, 10'000, 2'000'000);
    benchmark::DoNotOptimize(window);
  }
}
BENCHMARK(BM_ChatHistory10000)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace corvane
