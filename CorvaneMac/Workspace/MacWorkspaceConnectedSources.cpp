// What the router bots and the pool meter take from the connected plans and the source catalog.

#include "Workspace/MacRouterWorkspaceModel.h"

namespace corvane {

std::optional<std::int64_t> MacRouterWorkspaceModel::dailyFreeRequests(ProviderID provider) {
  // The daily free requests of the providers whose keys come with some.
  switch (provider) {
  case ProviderID::openrouter: return 50;
  case ProviderID::groq: return 1000;
  case ProviderID::gemini: return 250;
  case ProviderID::nvidia: return 400;
  case ProviderID::cerebras: return 300;
  default: return std::nullopt;
  }
}

std::vector<MacPlan> MacRouterWorkspaceModel::connectedPlans() const { return {}; }

std::vector<MacPlanProfile> MacRouterWorkspaceModel::connectedPlanProfiles() const { return {}; }

} // namespace corvane
