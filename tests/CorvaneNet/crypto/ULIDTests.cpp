#include "Crypto/ULID.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <set>
#include <string>

using namespace corvane;
using namespace std::chrono;

namespace {

constexpr std::string_view kAlphabet = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";

// The millisecond count held by the first 10 characters.
std::uint64_t decodeTime(const std::string &ulid) {
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < 10; ++i) value = value * 32 + kAlphabet.find(ulid[i]);
  return value;
}

system_clock::time_point at(std::int64_t millis) { return system_clock::time_point(milliseconds(millis)); }

} // namespace

TEST(ULID, TwentySixCrockfordCharactersWithTheMillisecondFirst) {
  const struct {
    system_clock::time_point now;
    std::uint64_t millis;
  } cases[] = {
      {at(0), 0},
      {at(1'700'000'000'123), 1'700'000'000'123},
      {at(1'700'000'000'123) + microseconds(999), 1'700'000'000'123}, // truncated, not rounded
      {system_clock::time_point::max(), 9'223'372'036'854}, // the latest time the clock holds
      {at(-1), 0},                                          // before 1970
      {at(-86'400'000), 0},
  };
  for (const auto &c : cases) {
    const std::string ulid = ULID::generate(c.now);
    ASSERT_EQ(ulid.size(), 26u);
    EXPECT_EQ(ulid.find_first_not_of(kAlphabet), std::string::npos) << ulid;
    EXPECT_GE(ulid[0], '0');
    EXPECT_LE(ulid[0], '7');
    EXPECT_EQ(decodeTime(ulid), c.millis) << ulid;
  }
  EXPECT_EQ(ULID::generate(at(0)).substr(0, 10), "0000000000");
}

TEST(ULID, SameMillisecondSharesTheTimePartAndDiffersAfter) {
  const auto now = at(1'750'000'000'000) + microseconds(250);
  std::set<std::string> randomParts;
  const std::string first = ULID::generate(now);
  for (int i = 0; i < 1000; ++i) {
    const std::string ulid = ULID::generate(now);
    EXPECT_EQ(ulid.substr(0, 10), first.substr(0, 10));
    randomParts.insert(ulid.substr(10));
  }
  EXPECT_EQ(randomParts.size(), 1000u);
}
