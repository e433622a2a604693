#include "Vault/KeyLastFour.h"

#include "Platform/Graphemes.h"

namespace corvane {

std::string keyLastFour(std::string_view cleanedKey) {
  const auto characters = Graphemes::split(cleanedKey);
  if (characters.size() < kKeyLastFourMinimumLength) return {};
  const std::string_view first = characters[characters.size() - 4];
  const std::size_t start = static_cast<std::size_t>(first.data() - cleanedKey.data());
  return std::string(cleanedKey.substr(start));
}

} // namespace corvane
