#pragma once

// Sortable identifiers: 48 bits of milliseconds since 1970 and 80 random bits, written as 26
// Crockford base-32 characters, most significant first. There is no monotonic counter: two
// identifiers of the same millisecond share their first 10 characters and differ at random after.

#include <chrono>
#include <string>

namespace corvane {

class ULID final {
public:
  ULID() = delete;

  /// A new identifier for `now`. Times before 1970 encode as 0; only the low 48 bits of the
  /// millisecond count are kept. The random part comes from libsodium's generator.
  static std::string generate(std::chrono::system_clock::time_point now);
};

} // namespace corvane
