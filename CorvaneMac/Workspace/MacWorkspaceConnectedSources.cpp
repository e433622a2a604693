// What the router bots and the pool meter take from the connected plans and the source catalog.

#include "Workspace/ConnectedModelsRefresh.h"
#include "Workspace/MacRouterWorkspaceModel.h"

#include <QPointer>

namespace corvane {

namespace {

QCoro::Task<void> listConnectedModels(QPointer<MacRouterWorkspaceModel> workspace,
                                      std::shared_ptr<WorkspaceEngine> engine) {
  std::vector<ConnectedModel> models;
  try {
    auto asking = engine->connectedModels();
    models = co_await std::move(asking);
  } catch (const std::exception &) {
    co_return;
  }
  if (workspace) workspace->setConnectedModels(std::move(models));
}

} // namespace

void refreshConnectedModels(MacRouterWorkspaceModel &workspace) {
  if (std::shared_ptr<WorkspaceEngine> engine = workspace.engine()) {
    listConnectedModels(QPointer<MacRouterWorkspaceModel>(&workspace), std::move(engine));
  }
}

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

// Until the first plan detection has finished, the plan bots already in the roster stand for
// the connected plans, so a refresh at start-up keeps the bot the user left active.
std::vector<MacPlan> MacRouterWorkspaceModel::connectedPlans() const {
  std::vector<MacPlan> plans;
  if (planStatuses_.empty()) {
    for (const auto &bot : bots_) {
      if (bot.plan && !(bot.profile && bot.profile->configDir)) plans.push_back(*bot.plan);
    }
    return plans;
  }
  for (const auto &status : planStatuses_) {
    if (status.state == MacPlanState::connected) plans.push_back(status.plan);
  }
  return plans;
}

std::vector<MacPlanProfile> MacRouterWorkspaceModel::connectedPlanProfiles() const {
  std::vector<MacPlanProfile> profiles;
  if (planStatuses_.empty()) {
    for (const auto &bot : bots_) {
      if (bot.plan && bot.profile && bot.profile->configDir) profiles.push_back(*bot.profile);
    }
    return profiles;
  }
  for (const auto &profile : addedPlanProfiles_) {
    if (profile.configDir && profileState(profile) == MacPlanState::connected) profiles.push_back(profile);
  }
  return profiles;
}

} // namespace corvane
