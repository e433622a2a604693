// Which catalog sources count as connected, and the catalog filtered for the Discover screen.

#include "Workspace/MacRouterWorkspaceModel.h"

#include <algorithm>

namespace corvane {

namespace {

bool isPreset(const std::string &baseURL) {
  return baseURL == DiscoverCatalog::zhipuPresetURL() || baseURL == DiscoverCatalog::qwenPresetURL();
}

} // namespace

// Key sources count as added when any account has their provider; preset sources need a custom
// account with that exact base URL.
bool MacRouterWorkspaceModel::isAdded(const DiscoverSource &source) const {
  using Kind = DiscoverSource::Action::Kind;
  const auto anyAccount = [this](auto predicate) { return std::any_of(accounts_.begin(), accounts_.end(), predicate); };
  switch (source.action.kind) {
  case Kind::addKey:
    return anyAccount([&source](const MacAccount &account) { return account.provider == source.action.provider; });
  case Kind::addPreset:
    return anyAccount([&source](const MacAccount &account) {
      return account.provider == ProviderID::custom && account.baseURL == source.action.baseURL;
    });
  case Kind::addCustomEndpoint:
    // A preset's account is that preset's, not a custom endpoint of the user's own.
    return anyAccount([](const MacAccount &account) {
      // Any custom account whose base URL is neither preset counts as the user's own endpoint.
      return account.provider == ProviderID::custom && !isPreset(account.baseURL);
    });
  case Kind::planCLI:
    // A CLI plan counts as added when it is detected as connected, or when its source ID was
    // recorded as added.
    if (source.action.plan && planStatus(*source.action.plan).state == MacPlanState::connected) return true;
    return addedSourceIDs_.count(source.id) > 0;
  case Kind::localEngine: return addedSourceIDs_.count(source.id) > 0;
  }
  return false;
}

int MacRouterWorkspaceModel::addedCount() const {
  const auto &all = DiscoverCatalog::all();
  return int(std::count_if(all.begin(), all.end(), [this](const DiscoverSource &source) { return isAdded(source); }));
}

// With added set, the tier is ignored and the whole catalog is filtered by isAdded; in both cases
// the Discover query is applied last.
std::vector<DiscoverSource> MacRouterWorkspaceModel::filteredSources(std::optional<DiscoverTier> tier, bool added) const {
  std::vector<DiscoverSource> base;
  if (added) {
    for (const auto &source : DiscoverCatalog::all()) {
      if (isAdded(source)) base.push_back(source);
    }
  } else {
    base = tier ? DiscoverCatalog::sources(*tier) : DiscoverCatalog::all();
  }
  return DiscoverCatalog::search(discoverQuery_.toStdString(), base);
}

} // namespace corvane
