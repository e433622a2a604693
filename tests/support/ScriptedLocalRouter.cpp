/*
 * Answers each chat from the handler at call time and records the call. It then either streams the
 * answer's chunks into a new stream at once, or parks the writing end with the answer until
 * release(). held() discards parked entries whose readers have terminated.
 */
#include "ScriptedLocalRouter.h"

#include <algorithm>

namespace corvane::test {

QCoro::Task<std::vector<Candidate>> ScriptedLocalRouter::localCandidates() {
  std::vector<Candidate> copy = candidates;
  co_return copy;
}

AsyncStream<std::string> ScriptedLocalRouter::streamChat(std::string modelID, std::vector<ChatMessage> messages,
                                                         std::int64_t maxTokens) {
  // The handler sees the messages before they are moved into the recorded call.
  Answer answer = handler ? handler(modelID, messages) : Answer{};
  calls.push_back(Call{std::move(modelID), std::move(messages), maxTokens});
  auto [stream, out] = AsyncStream<std::string>::make();
  if (answer.held) {
    held_.push_back(Held{out, std::move(answer)});
    // peakHeld_ only changes when an answer is held.
    peakHeld_ = std::max(peakHeld_, held_.size());
  } else {
    deliver(out, answer);
  }
  return std::move(stream);
}

std::size_t ScriptedLocalRouter::held() {
  std::erase_if(held_, [](const Held &entry) { return entry.out.isTerminated(); });
  return held_.size();
}

void ScriptedLocalRouter::release() {
  // The queue is moved out first, so answers held while this loop delivers stay for the next
  // release.
  auto held = std::move(held_);
  held_.clear();
  for (const auto &entry : held) deliver(entry.out, entry.answer);
}

void ScriptedLocalRouter::deliver(const AsyncStream<std::string>::Continuation &out, const Answer &answer) {
  for (const auto &chunk : answer.chunks) out.yield(chunk);
  // All chunks are yielded first, then the stream ends with the error if one is set, otherwise
  // normally.
  if (answer.error) {
    out.finish(answer.error);
  } else {
    out.finish();
  }
}

} // namespace corvane::test
