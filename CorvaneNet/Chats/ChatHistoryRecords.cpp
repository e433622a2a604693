#include "Chats/ChatHistoryRecords.h"

#include <algorithm>

namespace corvane {

std::int64_t chatMillis(WallTime time) {
  using namespace std::chrono;
  const auto ns = duration_cast<nanoseconds>(time.time_since_epoch()).count();
  constexpr std::int64_t perMilli = 1'000'000;
  constexpr std::int64_t half = perMilli / 2;
  // Division truncates toward zero; a remainder of half a millisecond or more, on either side of
  // 1970, moves the result one further away from zero.
  const std::int64_t millis = ns / perMilli;
  const std::int64_t rest = ns % perMilli;
  if (rest >= half) return millis + 1;
  if (rest <= -half) return millis - 1;
  return millis;
}

WallTime chatTime(std::int64_t millis) {
  // A stored count beyond what the clock can hold (only a damaged or foreign file has one) is held
  // at the clock's limit instead of overflowing.
  constexpr auto limit = std::chrono::duration_cast<std::chrono::milliseconds>(WallTime::duration::max()).count();
  millis = std::clamp<std::int64_t>(millis, -limit, limit);
  return WallTime(std::chrono::duration_cast<WallTime::duration>(std::chrono::milliseconds(millis)));
}

} // namespace corvane
