#pragma once

// The subscription card's fixed data: the free plan's line, the paid tiers with their monthly
// prices and the pricing page. Nothing here is read from or sent to the service.

#include <QUrl>

#include <optional>
#include <string>
#include <vector>

namespace corvane::MacSubscription {

struct Tier {
  std::string name;
  /// Formatted with its currency sign.
  std::string price;
  friend bool operator==(const Tier &, const Tier &) = default;
};

/// "Light", "Medium" and "Heavy", in display order.
const std::vector<Tier> &tiers();
/// "Corvane Free · 300 calls a day".
const std::string &currentLine();
/// The maker's pricing page; absent when the build sets no web application base.
std::optional<QUrl> upgradeURL();

} // namespace corvane::MacSubscription
