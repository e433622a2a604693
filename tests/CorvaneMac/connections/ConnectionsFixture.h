#pragma once

// The workspace harness plus what the connection tests set directly: the model index and the
// free-route manifest, and a detector whose tools and probes live in a temporary folder.

#include "../workspace/WorkspaceFixture.h"
#include "ThreadGate.h"

namespace corvane {

struct MacWorkspaceTestAccess {
  static void setIndex(MacRouterWorkspaceModel &model, std::vector<ModelIndexEntry> entries) {
    model.setIndex(std::move(entries));
  }
  static void setManifest(MacRouterWorkspaceModel &model, FreeRouteManifest manifest) {
    model.setManifest(std::move(manifest));
  }
  static void setLocalEngines(MacRouterWorkspaceModel &model, std::vector<MacLocalEngine> engines) {
    model.setLocalEngines(std::move(engines));
  }
  static void setPlanStatuses(MacRouterWorkspaceModel &model, std::vector<MacPlanStatus> statuses) {
    model.setPlanStatuses(std::move(statuses));
  }
  static void setPlanProfileStates(MacRouterWorkspaceModel &model, std::map<std::string, MacPlanState> states) {
    model.setPlanProfileStates(std::move(states));
  }
  static void setAddedPlanProfiles(MacRouterWorkspaceModel &model, std::vector<MacPlanProfile> profiles) {
    model.setAddedPlanProfiles(std::move(profiles));
  }
  static void setConsentVersion(MacRouterWorkspaceModel &model, std::optional<std::string> version) {
    model.setConsentVersion(std::move(version));
  }
  static void setRecents(MacRouterWorkspaceModel &model, std::vector<StoredConversation> conversations) {
    model.setRecents(std::move(conversations));
  }
  static void setActiveBotID(MacRouterWorkspaceModel &model, std::string id) { model.setActiveBotID(id); }
  static void setFreeLimit(MacRouterWorkspaceModel &model, int limit) { model.setFreeLimit(limit); }
  /// The pool figures as a refresh makes them from the engine's counters.
  static void applyTank(MacRouterWorkspaceModel &model, const QuotaLogic::Tank &tank) { model.applyTank(tank); }
  static void setActiveAccountIDs(MacRouterWorkspaceModel &model, std::map<ProviderID, std::string> ids) {
    model.setActiveAccountIDs(std::move(ids));
  }
  static void setConversationIDs(MacRouterWorkspaceModel &model, std::map<std::string, std::string> ids) {
    model.setConversationIDs(std::move(ids));
  }
};

namespace test {

inline ModelIndexEntry indexEntry(std::string id, std::string name, bool free = false) {
  ModelIndexEntry entry;
  entry.id = std::move(id);
  entry.name = std::move(name);
  entry.free = free;
  return entry;
}

inline ConnectedModel connectedModel(ProviderID provider, std::string liveID) {
  ConnectedModel model;
  model.provider = provider;
  model.liveID = std::move(liveID);
  return model;
}

/// The router bot of a vendor plan.
inline MacBot planBot(MacPlan plan) {
  return MacBot{"plan." + std::string(rawValue(plan)), std::string(MacPlans::title(plan)), std::nullopt, plan,
                std::nullopt};
}

inline MacAccount account(std::string id, ProviderID provider, bool enabled = true, std::string baseURL = {}) {
  MacAccount account;
  account.id = std::move(id);
  account.provider = provider;
  account.label = "Personal";
  account.enabled = enabled;
  account.createdAt = "2026-12-01T00:00:00.000Z";
  account.baseURL = std::move(baseURL);
  account.keychainAccount = "byok." + std::string(rawValue(provider)) + "." + account.id;
  return account;
}

} // namespace test
} // namespace corvane

namespace corvane::test {

/// A plan detector over a scratch home and tool folder: tools are empty executable files,
/// credential files are touched into the home, and every probe answers "no" once it has passed
/// the gate (a test closes it to hold a detection in its probes). It counts the detections and
/// notes the threads the probes ran on.
struct FakePlanTools {
  QTemporaryDir scratch;
  std::filesystem::path home = std::filesystem::path(scratch.path().toStdString()) / "home";
  std::filesystem::path tools = std::filesystem::path(scratch.path().toStdString()) / "tools";
  std::shared_ptr<std::atomic<int>> detections = std::make_shared<std::atomic<int>>(0);
  std::shared_ptr<std::atomic<bool>> probedOnMainThread = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<ThreadGate> gate = std::make_shared<ThreadGate>();

  FakePlanTools() {
    std::filesystem::create_directories(home);
    std::filesystem::create_directories(tools);
  }
  FakePlanTools(const FakePlanTools &) = delete;
  FakePlanTools &operator=(const FakePlanTools &) = delete;
  /// A test that failed with the gate closed leaves no probe waiting.
  ~FakePlanTools() { gate->open(); }

  void install(const std::string &name) const {
    const auto path = tools / name;
    std::FILE *file = std::fopen(path.c_str(), "w");
    if (file) std::fclose(file);
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
  }
  void touch(const std::filesystem::path &relative) const {
    std::filesystem::create_directories((home / relative).parent_path());
    std::FILE *file = std::fopen((home / relative).c_str(), "w");
    if (file) std::fclose(file);
  }

  /// The detector factory a workspace's connections take.
  std::function<MacPlanDetector()> factory() const {
    auto count = detections;
    auto onMain = probedOnMainThread;
    auto held = gate;
    auto folder = home;
    auto bin = tools;
    return [count, onMain, held, folder, bin]() {
      ++*count;
      return MacPlanDetector{folder, {bin}, [onMain, held](const std::filesystem::path &, const std::vector<std::string> &) {
                               if (QThread::currentThread() == QCoreApplication::instance()->thread()) *onMain = true;
                               held->pass();
                               return std::optional<std::int32_t>();
                             }};
    };
  }
};

/// Records the commands a terminal was asked to run.
struct RecordingTerminal final : TerminalLauncher {
  std::vector<std::string> commands;
  void run(const std::string &command) override { commands.push_back(command); }
};

} // namespace corvane::test
