#pragma once

#include <QThread>

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace corvane {

/// Thrown by cancellable operations when their token is cancelled.
class CancelledError : public std::exception {
public:
  const char *what() const noexcept override { return "The operation was cancelled."; }
};

namespace detail {
struct CancelState;
}

/// Keeps a cancellation callback registered; unregisters it when destroyed.
class CancelRegistration {
public:
  CancelRegistration() = default;
  CancelRegistration(std::weak_ptr<detail::CancelState> state, std::uint64_t id)
      : state_(std::move(state)), id_(id) {}
  CancelRegistration(CancelRegistration &&other) noexcept
      : state_(std::move(other.state_)), id_(std::exchange(other.id_, 0)) {}
  CancelRegistration &operator=(CancelRegistration &&other) noexcept;
  CancelRegistration(const CancelRegistration &) = delete;
  CancelRegistration &operator=(const CancelRegistration &) = delete;
  ~CancelRegistration() { reset(); }

  /// Unregisters the callback now; it will not run afterwards.
  void reset();

private:
  std::weak_ptr<detail::CancelState> state_;
  std::uint64_t id_ = 0;
};

/// The observing side of a cancellation. A default-constructed token is never cancelled.
/// Tokens are cheap to copy and may be read from any thread.
class CancelToken {
public:
  CancelToken() = default;

  bool isCancelled() const;
  bool canBeCancelled() const { return static_cast<bool>(state_); }
  /// Throws CancelledError when cancelled.
  void throwIfCancelled() const;

  /// Registers `callback` to run once when the token is cancelled, on the thread that owns the
  /// source. If the token is already cancelled the callback runs at once, before this returns.
  [[nodiscard]] CancelRegistration onCancel(std::function<void()> callback) const;

private:
  friend class CancelSource;
  explicit CancelToken(std::shared_ptr<detail::CancelState> state) : state_(std::move(state)) {}
  std::shared_ptr<detail::CancelState> state_;
};

/// The cancelling side. A source built from a parent token is cancelled with its parent.
class CancelSource {
public:
  CancelSource();
  explicit CancelSource(const CancelToken &parent);
  CancelSource(const CancelSource &) = delete;
  CancelSource &operator=(const CancelSource &) = delete;
  CancelSource(CancelSource &&) noexcept = default;
  CancelSource &operator=(CancelSource &&) noexcept = default;
  ~CancelSource() = default;

  CancelToken token() const { return CancelToken(state_); }
  /// Cancels the token; callbacks run once. Cancelling twice does nothing more.
  void cancel();
  bool isCancelled() const;

private:
  std::shared_ptr<detail::CancelState> state_;
};

namespace detail {

struct CancelState : std::enable_shared_from_this<CancelState> {
  std::mutex mutex;
  bool cancelled = false;
  std::uint64_t nextID = 1;
  std::vector<std::pair<std::uint64_t, std::function<void()>>> callbacks;
  QThread *owner = nullptr;
  CancelRegistration parentRegistration;

  void cancel();
};

} // namespace detail

} // namespace corvane
