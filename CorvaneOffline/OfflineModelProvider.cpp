/*
 * Gives the value types their case-by-case equality and builds the provider errors. `serverError`
 * picks the text of a server-reported error. The role-aware `stream` checks the capabilities
 * before delegating to a provider's own `stream`, and `failedStream` makes a stream already ended
 * with an error.
 */
#include "OfflineModelProvider.h"

#include <utility>

namespace corvane {

// Payload is compared only for the case that uses it.
bool OfflineAvailability::operator==(const OfflineAvailability &other) const noexcept {
  if (kind_ != other.kind_) return false;
  switch (kind_) {
  case Kind::needsDownload: return bytes_ == other.bytes_;
  case Kind::unavailable: return reason_ == other.reason_;
  case Kind::available: return true;
  }
  // Reached only for a `kind_` outside the enumerators.
  return false;
}

OfflineProviderError OfflineProviderError::unavailable(OfflineAvailability::Reason reason) {
  OfflineProviderError error(Kind::unavailable);
  error.reason_ = reason;
  return error;
}

OfflineProviderError OfflineProviderError::network(std::string description) {
  OfflineProviderError error(Kind::network);
  error.description_ = std::move(description);
  return error;
}

OfflineProviderError OfflineProviderError::invalidResponse(std::string description) {
  OfflineProviderError error(Kind::invalidResponse);
  error.description_ = std::move(description);
  return error;
}

// E.g. {"message":"boom"} gives "boom", the string "busy" gives "busy", and {"code":5} gives its
// compact JSON text.
OfflineProviderError OfflineProviderError::serverError(const JSON &error) {
  if (error.is_string()) return invalidResponse(error.get<std::string>());
  if (error.is_object()) {
    const auto message = error.find("message");
    if (message != error.end() && message->is_string()) return invalidResponse(message->get<std::string>());
  }
  return invalidResponse(dumpJSON(error));
}

OfflineProviderError OfflineProviderError::roleNotAllowed() { return OfflineProviderError(Kind::roleNotAllowed); }

// The returned strings are literals, so the pointer stays valid for the whole program.
const char *OfflineProviderError::what() const noexcept {
  switch (kind_) {
  case Kind::unavailable: return "offline provider error: unavailable";
  case Kind::network: return "offline provider error: network";
  case Kind::invalidResponse: return "offline provider error: invalidResponse";
  case Kind::roleNotAllowed: return "offline provider error: roleNotAllowed";
  }
  return "offline provider error";
}

bool OfflineProviderError::operator==(const OfflineProviderError &other) const noexcept {
  if (kind_ != other.kind_) return false;
  switch (kind_) {
  case Kind::unavailable: return reason_ == other.reason_;
  case Kind::network:
  case Kind::invalidResponse: return description_ == other.description_;
  case Kind::roleNotAllowed: return true;
  }
  return false;
}

AsyncStream<std::string> OfflineModelProvider::stream(std::vector<ChatMessage> messages, OfflineRole role,
                                                      std::int64_t maxTokens) {
  // The check runs synchronously, before any provider work; the refusal still reaches the caller
  // only as the stream's end.
  if (!capabilities().allows(role)) {
    return failedStream(std::make_exception_ptr(OfflineProviderError::roleNotAllowed()));
  }
  // Dispatches to the subclass's two-argument override.
  return stream(std::move(messages), maxTokens);
}

AsyncStream<std::string> OfflineModelProvider::failedStream(std::exception_ptr error) {
  // The continuation is finished before the stream is returned, so the consumer's first read ends
  // with `error`.
  auto [stream, continuation] = AsyncStream<std::string>::make();
  continuation.finish(std::move(error));
  return std::move(stream);
}

} // namespace corvane
