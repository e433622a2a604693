#pragma once

// The workspace's observed values notify only when they change: `assign` stores a value and says
// whether it differed.

#include <utility>

namespace corvane {

template <typename T>
bool assign(T &member, T value) {
  if (member == value) return false;
  member = std::move(value);
  return true;
}

} // namespace corvane
