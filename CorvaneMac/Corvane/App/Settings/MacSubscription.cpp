/*
 * Supplies the subscription card's constant tiers and plan line, each built once in a
 * function-local static, and takes the upgrade page from the account copy's pricing address.
 */
#include "Corvane/App/Settings/MacSubscription.h"

#include "Auth/AccountCopy.h"

namespace corvane::MacSubscription {

const std::vector<Tier> &tiers() {
  static const std::vector<Tier> table = {{"Light", "$9.99"}, {"Medium", "$19.99"}, {"Heavy", "$29.99"}};
  return table;
}

const std::string &currentLine() {
  static const std::string line = "Corvane Free \u00b7 " + std::to_string(300) + " calls a day";
  return line;
}

std::optional<QUrl> upgradeURL() { return AccountCopy::pricingURL(); }

} // namespace corvane::MacSubscription
