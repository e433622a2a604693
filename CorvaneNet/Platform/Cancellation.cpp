#include "Platform/Cancellation.h"

#include "Platform/EventLoop.h"

namespace corvane {

CancelRegistration &CancelRegistration::operator=(CancelRegistration &&other) noexcept {
  if (this != &other) {
    reset();
    state_ = std::move(other.state_);
    id_ = std::exchange(other.id_, 0);
  }
  return *this;
}

void CancelRegistration::reset() {
  if (id_ == 0) return;
  if (auto state = state_.lock()) {
    std::lock_guard lock(state->mutex);
    std::erase_if(state->callbacks, [this](const auto &entry) { return entry.first == id_; });
  }
  id_ = 0;
  state_.reset();
}

bool CancelToken::isCancelled() const {
  if (!state_) return false;
  std::lock_guard lock(state_->mutex);
  return state_->cancelled;
}

void CancelToken::throwIfCancelled() const {
  if (isCancelled()) throw CancelledError();
}

CancelRegistration CancelToken::onCancel(std::function<void()> callback) const {
  if (!state_) return {};
  std::uint64_t id = 0;
  {
    std::lock_guard lock(state_->mutex);
    if (!state_->cancelled) {
      id = state_->nextID++;
      state_->callbacks.emplace_back(id, std::move(callback));
    }
  }
  if (id == 0) {
    callback();
    return {};
  }
  return CancelRegistration(state_, id);
}

namespace detail {

void CancelState::cancel() {
  std::vector<std::pair<std::uint64_t, std::function<void()>>> toRun;
  {
    std::lock_guard lock(mutex);
    if (cancelled) return;
    cancelled = true;
    toRun.swap(callbacks);
  }
  auto run = [toRun = std::move(toRun)]() {
    for (const auto &entry : toRun) entry.second();
  };
  if (owner == nullptr || owner == QThread::currentThread()) {
    run();
  } else {
    postToThread(owner, std::move(run));
  }
}

} // namespace detail

CancelSource::CancelSource() : state_(std::make_shared<detail::CancelState>()) {
  state_->owner = QThread::currentThread();
}

CancelSource::CancelSource(const CancelToken &parent) : CancelSource() {
  std::weak_ptr<detail::CancelState> weak = state_;
  state_->parentRegistration = parent.onCancel([weak] {
    if (auto state = weak.lock()) state->cancel();
  });
}

void CancelSource::cancel() {
  if (state_) state_->cancel();
}

bool CancelSource::isCancelled() const {
  return state_ && CancelToken(state_).isCancelled();
}

} // namespace corvane
