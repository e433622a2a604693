#include "Engine/AnswerBounds.h"

#include "Net/ProviderError.h"

namespace corvane::AnswerBounds {

struct StallWatch::State {
  std::shared_ptr<Clock> clock;
  WallTime lastProgress;
  bool paused = false;
  bool stalled = false;
  bool done = false;
  AsyncStream<std::string> *deltas = nullptr;
};

namespace {

QCoro::Task<void> watch(std::shared_ptr<StallWatch::State> state, std::shared_ptr<Clock> clock, Duration idle,
                        CancelToken token) {
  while (!state->done) {
    const WallTime due = state->lastProgress + std::chrono::duration_cast<WallTime::duration>(idle);
    const WallTime now = clock->now();
    if (now >= due && !state->paused) {
      state->stalled = true;
      state->deltas->cancel();
      co_return;
    }
    const Duration wait = now >= due ? idle : std::chrono::duration_cast<Duration>(due - now);
    try {
      co_await clock->sleep(wait, token);
    } catch (...) {
      co_return;
    }
  }
}

} // namespace

void append(std::string &text, std::string_view chunk) {
  const std::size_t needed = text.size() + chunk.size();
  // Pages of the reserved buffer that no text reaches are never touched.
  if (needed > text.capacity() && needed > reserveWholeFrom) text.reserve(maxBytes);
  text.append(chunk);
}

std::optional<std::string_view> sizeLimitPassed(const ProviderError &error) {
  if (error.kind() != ProviderError::Kind::decoding || !error.code()) return std::nullopt;
  const std::string &code = *error.code();
  if (code == "response_too_large") return "sent an answer over the size limit";
  if (code == "sse_line_too_large") return "sent a line of its answer over the size limit";
  if (code == "sse_event_too_large") return "sent an event of its answer over the size limit";
  return std::nullopt;
}

std::exception_ptr stallFailure(bool gotText) {
  return gotText ? std::make_exception_ptr(ProviderError::network(URLError::timedOut))
                 : std::make_exception_ptr(ProviderError::ttfbTimeout());
}

StallWatch::StallWatch(AsyncStream<std::string> &deltas, std::shared_ptr<Clock> clock, Duration idle)
    : state_(std::make_shared<State>()) {
  state_->clock = clock;
  state_->lastProgress = clock->now();
  state_->deltas = &deltas;
  watch(state_, clock, idle, source_.token());
}

StallWatch::~StallWatch() {
  state_->done = true;
  source_.cancel();
}

void StallWatch::progress() { state_->lastProgress = state_->clock->now(); }

void StallWatch::pause() { state_->paused = true; }

void StallWatch::resume() {
  state_->paused = false;
  progress();
}

bool StallWatch::stalled() const { return state_->stalled; }

QCoro::Task<std::string> readAnswer(AsyncStream<std::string> deltas, std::shared_ptr<Clock> clock,
                                    std::optional<Duration> idle, CancelToken token) {
  // Cancelling ends the wait for the next chunk (and tells the producer).
  CancelRegistration stop = token.onCancel([&deltas] { deltas.cancel(); });
  std::optional<StallWatch> stall;
  if (idle) stall.emplace(deltas, clock, *idle);
  std::string text;
  bool gotText = false;
  std::exception_ptr failure;
  while (true) {
    std::optional<std::string> chunk;
    try {
      chunk = co_await deltas.next();
    } catch (...) {
      failure = std::current_exception();
      break;
    }
    if (token.isCancelled()) {
      failure = std::make_exception_ptr(CancelledError());
      break;
    }
    if (!chunk) {
      if (stall && stall->stalled()) failure = stallFailure(gotText);
      break;
    }
    if (!fits(text.size(), chunk->size())) {
      failure = std::make_exception_ptr(ProviderError::decoding("response_too_large"));
      break;
    }
    append(text, *chunk);
    if (!chunk->empty()) {
      gotText = true;
      if (stall) stall->progress();
    }
  }
  stall.reset();
  stop.reset();
  if (failure) {
    deltas.cancel();
    std::rethrow_exception(failure);
  }
  co_return text;
}

} // namespace corvane::AnswerBounds
