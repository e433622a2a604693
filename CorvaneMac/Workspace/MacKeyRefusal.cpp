#include "Workspace/MacKeyRefusal.h"

#include "Bots/MacVendorMask.h"

namespace corvane::MacKeyRefusals {

namespace {

/// "The endpoint <url> refused the key “<label>” (HTTP 401 Unauthorized)"
std::string refusedClause(const MacKeyRefusal &refusal) {
  return endpointName(refusal.account) + " refused the key \u201C" + refusal.account.label + "\u201D (" +
         statusText(refusal.status) + ")";
}

} // namespace

std::vector<MacKeyRefusal> of(const std::vector<MacAccount> &accounts, const std::map<std::string, std::int64_t> &marks) {
  std::vector<MacKeyRefusal> refused;
  if (marks.empty()) return refused;
  for (const auto &account : accounts) {
    if (const auto found = marks.find(account.id); found != marks.end()) refused.push_back({account, found->second});
  }
  return refused;
}

std::string statusText(std::int64_t status) {
  if (status == 401) return "HTTP 401 Unauthorized";
  if (status == 403) return "HTTP 403 Forbidden";
  return "HTTP " + std::to_string(status);
}

std::string endpointName(const MacAccount &account) {
  if (account.provider == ProviderID::custom && !account.baseURL.empty()) return "The endpoint " + account.baseURL;
  return std::string(MacVendorMask::providerTitle(account.provider));
}

std::string chipReason(std::int64_t status) { return "Key refused: the server answered " + statusText(status) + "."; }

std::string notice(const MacKeyRefusal &refusal) {
  return refusedClause(refusal) + ". Check the key, or remove it and add the right one.";
}

std::string pickerEmptyText(const std::vector<MacKeyRefusal> &refusals) {
  std::string text = "No model matches that search.";
  if (refusals.size() == 1) {
    text += " " + refusedClause(refusals.front()) + ", so its models are not listed.";
  } else if (refusals.size() > 1) {
    text += " " + std::to_string(refusals.size()) + " keys were refused (see Connections), so their models are not listed.";
  }
  return text;
}

} // namespace corvane::MacKeyRefusals
