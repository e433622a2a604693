#include "Engine/FirstByteRace.h"

#include <chrono>
#include <cmath>

namespace corvane {

Duration firstByteDelay(double seconds) {
  constexpr Duration floor(10);
  constexpr Duration ceiling = std::chrono::hours(24);
  const double nanoseconds = seconds * 1e9;
  // NaN fails both comparisons and takes the floor.
  if (!(nanoseconds > static_cast<double>(floor.count()))) return floor;
  if (nanoseconds >= static_cast<double>(ceiling.count())) return ceiling;
  return Duration(static_cast<Duration::rep>(nanoseconds));
}

} // namespace corvane
