#include "Net/ProviderError.h"

#include "Platform/Cancellation.h"

#include <utility>

namespace corvane {

ProviderError ProviderError::http(std::int64_t status, std::optional<double> retryAfter,
                                  std::optional<std::string> code) {
  ProviderError error(Kind::http);
  error.status_ = status;
  error.retryAfter_ = retryAfter;
  error.code_ = std::move(code);
  return error;
}

ProviderError ProviderError::network(int urlErrorCode) {
  ProviderError error(Kind::network);
  error.networkCode_ = urlErrorCode;
  return error;
}

ProviderError ProviderError::decoding(std::string code) {
  ProviderError error(Kind::decoding);
  error.code_ = std::move(code);
  return error;
}

ProviderError ProviderError::ttfbTimeout() { return ProviderError(Kind::ttfbTimeout); }

ProviderError ProviderError::cancelled() { return ProviderError(Kind::cancelled); }

ProviderError ProviderError::fromURLError(int urlErrorCode) {
  return urlErrorCode == URLError::cancelled ? cancelled() : network(urlErrorCode);
}

ProviderError ProviderError::fromTransport(std::exception_ptr error) {
  if (!error) return decoding("invalid_response");
  try {
    std::rethrow_exception(error);
  } catch (const ProviderError &providerError) {
    return providerError;
  } catch (const CancelledError &) {
    return cancelled();
  } catch (...) {
    return decoding("invalid_response");
  }
}

const char *ProviderError::what() const noexcept {
  switch (kind_) {
  case Kind::http: return "provider error: http";
  case Kind::network: return "provider error: network";
  case Kind::decoding: return "provider error: decoding";
  case Kind::ttfbTimeout: return "provider error: ttfbTimeout";
  case Kind::cancelled: return "provider error: cancelled";
  }
  return "provider error";
}

bool ProviderError::operator==(const ProviderError &other) const noexcept {
  if (kind_ != other.kind_) return false;
  switch (kind_) {
  case Kind::http:
    return status_ == other.status_ && retryAfter_ == other.retryAfter_ && code_ == other.code_;
  case Kind::network: return networkCode_ == other.networkCode_;
  case Kind::decoding: return code_ == other.code_;
  case Kind::ttfbTimeout:
  case Kind::cancelled: return true;
  }
  return false;
}

} // namespace corvane
