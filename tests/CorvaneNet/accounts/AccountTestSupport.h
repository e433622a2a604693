#pragma once

// Shared pieces of the account tests: a sample session, an error catcher for tasks, and a
// secret-item store wrapper whose writes can be refused.

#include "Auth/StoredSession.h"
#include "Platform/SecretItemStore.h"

#include "CoroHarness.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <optional>
#include <string>

namespace corvane::test {

inline WallTime atSeconds(double seconds) { return *timeFromSeconds(seconds); }

inline StoredSession sampleSession(std::string token = "tok-123", std::optional<std::string> email = "a@b.co",
                                   double expires = 1'800'000'000) {
  return StoredSession("__Host-cv_session", std::move(token), "acct_1", std::move(email), atSeconds(1'700'000'000),
                       atSeconds(expires));
}

/// The error a task ends with; a failure when it ends otherwise.
template <typename Error, typename T>
std::optional<Error> taskError(QCoro::Task<T> task) {
  try {
    runTask(std::move(task));
  } catch (const Error &error) {
    return error;
  }
  ADD_FAILURE() << "the task did not fail with the expected error type";
  return std::nullopt;
}

/// Passes every call through to `inner`, except that writes fail with `refuseWritesWith` when set.
class RefusingWritesStore final : public SecretItemStore {
public:
  explicit RefusingWritesStore(std::shared_ptr<SecretItemStore> inner) : inner_(std::move(inner)) {}
  std::atomic<int> refuseWritesWith{0};
  std::atomic<int> refuseDeletesWith{0};

  int add(std::string_view s, std::string_view a, const std::string &v) override {
    return refuseWritesWith ? refuseWritesWith.load() : inner_->add(s, a, v);
  }
  int update(std::string_view s, std::string_view a, const std::string &v) override {
    return refuseWritesWith ? refuseWritesWith.load() : inner_->update(s, a, v);
  }
  int copy(std::string_view s, std::string_view a, std::string &v) override { return inner_->copy(s, a, v); }
  int remove(std::string_view s, std::string_view a) override {
    return refuseDeletesWith ? refuseDeletesWith.load() : inner_->remove(s, a);
  }
  int list(std::string_view s, std::vector<SecretItemInfo> &items) override { return inner_->list(s, items); }

private:
  std::shared_ptr<SecretItemStore> inner_;
};

} // namespace corvane::test
