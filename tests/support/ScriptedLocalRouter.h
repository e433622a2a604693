#pragma once

// A local-model router whose every chat is answered by a handler, so that concurrent calls each
// get the answer meant for them, and whose answers can be held open until the test releases them.

#include "Engine/OfflineRouting.h"

#include <deque>
#include <exception>
#include <functional>
#include <string>
#include <vector>

namespace corvane::test {

class ScriptedLocalRouter final : public OfflineRouting {
public:
  struct Answer {
    std::vector<std::string> chunks;
    /// The stream ends with this error after its chunks.
    std::exception_ptr error;
    /// Nothing is delivered until `release()`.
    bool held = false;
  };
  using Handler = std::function<Answer(const std::string &model, const std::vector<ChatMessage> &messages)>;

  struct Call {
    std::string model;
    std::vector<ChatMessage> messages;
    std::int64_t maxTokens = 0;
  };

  QCoro::Task<std::vector<Candidate>> localCandidates() override;
  AsyncStream<std::string> streamChat(std::string modelID, std::vector<ChatMessage> messages,
                                      std::int64_t maxTokens) override;

  /// Delivers every held answer, oldest first.
  void release();
  /// How many held answers someone still waits for (answers whose reader has gone are dropped),
  /// and the most held at once.
  std::size_t held();
  std::size_t peakHeld() const { return peakHeld_; }

  std::vector<Candidate> candidates;
  /// Answers with no text when unset.
  Handler handler;
  std::vector<Call> calls;

private:
  struct Held {
    AsyncStream<std::string>::Continuation out;
    Answer answer;
  };
  static void deliver(const AsyncStream<std::string>::Continuation &out, const Answer &answer);
  std::deque<Held> held_;
  std::size_t peakHeld_ = 0;
};

} // namespace corvane::test
