#pragma once

// Checks the three presence rules of a wire record member by member: a required member missing
// fails with key-not-found and null with value-not-found; a required-nullable member missing
// fails with key-not-found, null reads as absent and is written back as null; an optional member
// missing or null reads as absent and is left out when written.

#include "Models/JSONCoding.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace corvane::test {

enum class Presence { required, nullable, optional };

template <WireRecord T>
DecodingError::Kind decodingFailureKind(const JSON &json) {
  try {
    (void)T::fromJSON(json);
  } catch (const DecodingError &error) {
    return error.kind();
  }
  ADD_FAILURE() << "decoded: " << json.dump();
  return DecodingError::Kind::dataCorrupted;
}

/// `full` holds every member with a value; `rules` names every key of it.
template <WireRecord T>
void expectPresenceRules(const JSON &full, const std::vector<std::pair<std::string, Presence>> &rules) {
  ASSERT_EQ(rules.size(), full.size()) << "every member needs a rule";
  EXPECT_EQ(T::fromJSON(full).toJSON(), full);
  for (const auto &[key, rule] : rules) {
    SCOPED_TRACE(key);
    ASSERT_TRUE(full.contains(key));
    JSON missing = full;
    missing.erase(key);
    JSON null = full;
    null[key] = nullptr;
    switch (rule) {
    case Presence::required:
      EXPECT_EQ(decodingFailureKind<T>(missing), DecodingError::Kind::keyNotFound);
      EXPECT_EQ(decodingFailureKind<T>(null), DecodingError::Kind::valueNotFound);
      break;
    case Presence::nullable: {
      EXPECT_EQ(decodingFailureKind<T>(missing), DecodingError::Kind::keyNotFound);
      const JSON written = T::fromJSON(null).toJSON();
      EXPECT_EQ(written, null);
      break;
    }
    case Presence::optional:
      EXPECT_EQ(T::fromJSON(missing).toJSON(), missing);
      EXPECT_EQ(T::fromJSON(null).toJSON(), missing);
      break;
    }
  }
}

} // namespace corvane::test
