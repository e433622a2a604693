#pragma once

// Readable test output for network values.

#include "Net/ProviderError.h"

#include <ostream>

namespace corvane {

inline void PrintTo(const ProviderError &error, std::ostream *out) {
  switch (error.kind()) {
  case ProviderError::Kind::http:
    *out << "http(" << error.status();
    if (error.retryAfter()) *out << ", retryAfter " << *error.retryAfter();
    if (error.code()) *out << ", code " << *error.code();
    *out << ")";
    return;
  case ProviderError::Kind::network: *out << "network(" << error.networkCode() << ")"; return;
  case ProviderError::Kind::decoding: *out << "decoding(" << error.code().value_or("") << ")"; return;
  case ProviderError::Kind::ttfbTimeout: *out << "ttfbTimeout"; return;
  case ProviderError::Kind::cancelled: *out << "cancelled"; return;
  }
}

} // namespace corvane
