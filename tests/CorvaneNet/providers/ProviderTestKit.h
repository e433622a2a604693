#pragma once

// Helpers of the cloud-client tests: requests, event-stream bodies, and running a streamed answer
// to its end.

#include "CoroHarness.h"
#include "FakeTransport.h"
#include "NetPrinters.h"

#include "Models/ChatRecords.h"
#include "Net/ChatProvider.h"
#include "Net/ProviderError.h"

#include <gtest/gtest.h>

#include <chrono>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::test {

inline ChatRequest chat(std::vector<ChatMessage> messages, std::optional<std::int64_t> maxTokens = std::nullopt) {
  ChatRequest request;
  request.messages = std::move(messages);
  request.maxTokens = maxTokens;
  return request;
}

/// An event-stream body: each payload as one "data:" event.
inline QByteArray sse(std::initializer_list<std::string_view> payloads) {
  QByteArray body;
  for (std::string_view payload : payloads) {
    body += "data: ";
    body += QByteArray(payload.data(), static_cast<qsizetype>(payload.size()));
    body += "\n\n";
  }
  return body;
}

inline std::string text(const QByteArray &bytes) { return std::string(bytes.constData(), static_cast<std::size_t>(bytes.size())); }

/// How a streamed answer went: its deltas, how it ended, and the usage read after the end.
struct Outcome {
  std::vector<std::string> deltas;
  std::optional<ProviderError> error;
  UsageReport usage;

  std::string joined() const {
    std::string all;
    for (const auto &delta : deltas) all += delta;
    return all;
  }
};

inline QCoro::Task<Outcome> drain(ProviderStream stream) {
  Outcome outcome;
  try {
    while (auto delta = co_await stream.deltas.next()) outcome.deltas.push_back(std::move(*delta));
  } catch (const ProviderError &error) {
    outcome.error = error;
  }
  outcome.usage = stream.usage();
  co_return outcome;
}

inline QCoro::Task<Outcome> streamAll(std::shared_ptr<ChatProvider> provider, ChatRequest request, std::string model,
                                      std::optional<std::string> key) {
  auto stream = co_await provider->stream(std::move(request), std::move(model), std::move(key));
  co_return co_await drain(std::move(stream));
}

/// The ProviderError thrown by `task`; fails the test when it returns or throws anything else.
template <typename T>
ProviderError errorOf(QCoro::Task<T> task) {
  try {
    runTask(std::move(task), std::chrono::seconds(5));
  } catch (const ProviderError &error) {
    return error;
  }
  ADD_FAILURE() << "expected a ProviderError";
  return ProviderError::decoding("none");
}

} // namespace corvane::test
