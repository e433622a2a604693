#pragma once

// Shared helpers of the local-model tests: reading a provider's stream to its end, and the errors
// it ends with.

#include "CoroHarness.h"
#include "OfflineModelProvider.h"

#include "Net/ProviderError.h"

#include <gtest/gtest.h>

#include <exception>
#include <ostream>
#include <optional>
#include <string>
#include <vector>

namespace corvane {

inline void PrintTo(const OfflineProviderError &error, std::ostream *os) {
  *os << error.what();
  if (error.kind() == OfflineProviderError::Kind::unavailable) *os << " " << rawValue(error.reason());
  if (!error.description().empty()) *os << " \"" << error.description() << "\"";
}

inline void PrintTo(const OfflineAvailability &availability, std::ostream *os) {
  switch (availability.kind()) {
  case OfflineAvailability::Kind::available: *os << "available"; break;
  case OfflineAvailability::Kind::needsDownload: *os << "needsDownload(" << availability.bytes() << ")"; break;
  case OfflineAvailability::Kind::unavailable: *os << "unavailable(" << rawValue(availability.reason()) << ")"; break;
  }
}

} // namespace corvane

namespace corvane::test {

/// What a consumer saw of one stream.
struct StreamOutcome {
  std::vector<std::string> chunks;
  std::exception_ptr error;

  std::string joined() const {
    std::string all;
    for (const auto &chunk : chunks) all += chunk;
    return all;
  }
  std::optional<OfflineProviderError> offlineError() const {
    if (!error) return std::nullopt;
    try {
      std::rethrow_exception(error);
    } catch (const OfflineProviderError &e) {
      return e;
    } catch (...) {
      return std::nullopt;
    }
  }
  std::optional<ProviderError> providerError() const {
    if (!error) return std::nullopt;
    try {
      std::rethrow_exception(error);
    } catch (const ProviderError &e) {
      return e;
    } catch (...) {
      return std::nullopt;
    }
  }
};

inline QCoro::Task<StreamOutcome> readAll(AsyncStream<std::string> stream) {
  StreamOutcome outcome;
  try {
    while (auto chunk = co_await stream.next()) outcome.chunks.push_back(std::move(*chunk));
  } catch (...) {
    outcome.error = std::current_exception();
  }
  co_return outcome;
}

inline StreamOutcome drain(AsyncStream<std::string> stream) { return runTask(readAll(std::move(stream))); }

inline std::vector<ChatMessage> userSays(std::string text) {
  return {ChatMessage{ChatMessage::Role::user, std::move(text)}};
}

inline const OfflineProviderError kServerNotRunning =
    OfflineProviderError::unavailable(OfflineAvailability::Reason::serverNotRunning);
inline const OfflineProviderError kModelNotReady =
    OfflineProviderError::unavailable(OfflineAvailability::Reason::modelNotReady);

} // namespace corvane::test
