// Vendor plans in the workspace: detection off the main thread, plan and profile states, the
// first-launch plans card, extra account profiles and the terminal sign-in of a profile.

#include "Workspace/MacRouterWorkspaceModel.h"

#include "Plans/MacPlanProfileStore.h"
#include "Platform/QtText.h"
#include "Platform/StorageFolder.h"
#include "Platform/TextTrim.h"
#include "SQLite/SerialExecutor.h"

namespace corvane {

namespace {

// Shown whenever addPlanProfile rejects an empty name, an empty folder or a folder that is neither
// absolute nor under home.
constexpr const char *profileFormNotice =
    "Give the account a name and the folder its CLI signs in to, such as ~/.claude-work.";

// Each plan's built-in profile has the id "<plan>.default" and no config folder. With no folder,
// profileState follows the plan-wide detection instead of a per-profile state.
MacPlanProfile defaultPlanProfile(MacPlan plan) {
  return MacPlanProfile{std::string(rawValue(plan)) + ".default", plan, "Personal", std::nullopt};
}

/// A folder the tool can be pointed at: absolute, or under the user's home ("~" or "~/…").
bool isUsableFolder(const std::string &folder) {
  // "/a" and "~/x" pass. A relative "x" and "~other" are rejected.
  if (folder.starts_with('/')) return true;
  return folder == "~" || folder.starts_with("~/");
}

// The names returned here are the strings that detectedPlanList hands to the screens as "state".
std::string_view stateName(MacPlanState state) {
  switch (state) {
  case MacPlanState::connected: return "connected";
  case MacPlanState::needsSignIn: return "needsSignIn";
  case MacPlanState::notInstalled: return "notInstalled";
  }
  return "notInstalled";
}

/// `value` as one single-quoted shell word.
std::string shellQuoted(std::string_view value) {
  // Wraps the value in single quotes and turns each embedded quote into '\'' (close, escaped
  // quote, reopen). For example, it's becomes 'it'\''s'. Inside single quotes the shell expands
  // nothing.
  std::string quoted = "'";
  for (const char c : value) {
    if (c == '\'') {
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  quoted += '\'';
  return quoted;
}

} // namespace

// One default profile per plan comes first, in MacPlans::allCases order, followed by the
// user-added profiles in their stored order.
std::vector<MacPlanProfile> MacRouterWorkspaceModel::allPlanProfiles() const {
  std::vector<MacPlanProfile> profiles;
  profiles.reserve(MacPlans::allCases.size() + addedPlanProfiles_.size());
  for (const MacPlan plan : MacPlans::allCases) profiles.push_back(defaultPlanProfile(plan));
  profiles.insert(profiles.end(), addedPlanProfiles_.begin(), addedPlanProfiles_.end());
  return profiles;
}

// Keeps every plan whose state is anything other than notInstalled, including ones that still need
// sign-in.
std::vector<MacPlanStatus> MacRouterWorkspaceModel::detectedPlans() const {
  std::vector<MacPlanStatus> found;
  for (const auto &status : planStatuses_) {
    if (status.state != MacPlanState::notInstalled) found.push_back(status);
  }
  return found;
}

QVariantList MacRouterWorkspaceModel::detectedPlanList() const {
  QVariantList list;
  for (const auto &status : detectedPlans()) {
    list.append(QVariantMap{{QStringLiteral("plan"), qtText(rawValue(status.plan))},
                            {QStringLiteral("title"), qtText(MacPlans::title(status.plan))},
                            {QStringLiteral("state"), qtText(stateName(status.state))},
                            {QStringLiteral("message"), QString::fromStdString(status.message())}});
  }
  return list;
}

// The card shows only when it was never dismissed, the chat has no turns and at least one plan was
// detected.
bool MacRouterWorkspaceModel::showsFirstLaunchPlansCard() const {
  return !plansCardDismissed_ && turns_.isEmpty() && !detectedPlans().empty();
}

// Caches the value and emits only on change. Callers must invoke this after anything the card
// depends on changes, as dismissFirstLaunchPlansCard does.
void MacRouterWorkspaceModel::updatePlansCard() {
  const bool shows = showsFirstLaunchPlansCard();
  if (shows == showsFirstLaunchPlansCard_) return;
  showsFirstLaunchPlansCard_ = shows;
  Q_EMIT showsFirstLaunchPlansCardChanged();
}

// The dismissal is saved to settings before the signals go out, so it lasts across launches. A
// second call does nothing.
void MacRouterWorkspaceModel::dismissFirstLaunchPlansCard() {
  if (plansCardDismissed_) return;
  plansCardDismissed_ = true;
  settings_.setPlansCardDismissed(true);
  Q_EMIT plansCardDismissedChanged();
  updatePlansCard();
}

// The bot id is "plan." plus the plan's raw value. If no such bot exists yet, nothing is switched,
// but the card is still dismissed.
void MacRouterWorkspaceModel::useDetectedPlan(MacPlan plan) {
  const std::string botID = "plan." + std::string(rawValue(plan));
  const bool hasBot = std::any_of(bots_.begin(), bots_.end(), [&botID](const MacBot &bot) { return bot.id == botID; });
  if (hasBot) {
    switchBot(botID);
    // The plan answers from now on, also when its bot was already the active one.
    setModelChoice(std::nullopt);
  }
  dismissFirstLaunchPlansCard();
}

// A string that names no plan is ignored, and the card stays.
void MacRouterWorkspaceModel::useDetectedPlan(const QString &plan) {
  const QByteArray raw = plan.toUtf8();
  if (const auto parsed = fromRawValue<MacPlan>(std::string_view(raw.constData(), std::size_t(raw.size())))) {
    useDetectedPlan(*parsed);
  }
}

// A plan missing from the last detection counts as notInstalled.
MacPlanStatus MacRouterWorkspaceModel::planStatus(MacPlan plan) const {
  for (const auto &status : planStatuses_) {
    if (status.plan == plan) return status;
  }
  return MacPlanStatus{plan, MacPlanState::notInstalled};
}

std::vector<MacPlanProfile> MacRouterWorkspaceModel::profiles(MacPlan plan) const {
  std::vector<MacPlanProfile> kept;
  for (auto &profile : allPlanProfiles()) {
    if (profile.plan == plan) kept.push_back(std::move(profile));
  }
  return kept;
}

// Default profiles share their plan's state. An added profile uses its own detected state and
// reads needsSignIn until a detection has recorded one.
MacPlanState MacRouterWorkspaceModel::profileState(const MacPlanProfile &profile) const {
  if (!profile.configDir) return planStatus(profile.plan).state;
  const auto found = planProfileStates_.find(profile.id);
  return found == planProfileStates_.end() ? MacPlanState::needsSignIn : found->second;
}

std::vector<MacPlanProfile> MacRouterWorkspaceModel::connectedProfiles(MacPlan plan) const {
  std::vector<MacPlanProfile> kept;
  for (auto &profile : profiles(plan)) {
    if (profileState(profile) == MacPlanState::connected) kept.push_back(std::move(profile));
  }
  return kept;
}

// MARK: - Detection

QCoro::Task<void> MacRouterWorkspaceModel::refreshPlans() {
  // Hands detectPlansOnce to runCoalesced with planRun_. The guard makes a run that starts after
  // the model's destruction an already finished no-op.
  QPointer<MacRouterWorkspaceModel> guard(this);
  auto run = [guard]() -> QCoro::Task<void> {
    if (!guard) return []() -> QCoro::Task<void> { co_return; }();
    return guard->detectPlansOnce();
  };
  auto joined = runCoalesced(planRun_, std::move(run));
  co_await std::move(joined);
}

// Fire-and-forget: the task is dropped, and results arrive through the state signals.
void MacRouterWorkspaceModel::startRefreshPlans() { refreshPlans(); }

QCoro::Task<void> MacRouterWorkspaceModel::detectPlansOnce() {
  QPointer<MacRouterWorkspaceModel> guard(this);
  // Carries both results out of the worker in one value: the plan-wide statuses and one state per
  // profile id.
  struct Detection {
    std::vector<MacPlanStatus> statuses;
    std::vector<std::pair<std::string, MacPlanState>> states;
  };
  // The profile list is copied before the work starts, so profiles added or removed meanwhile do
  // not change this run.
  const std::vector<MacPlanProfile> profiles = allPlanProfiles();
  MacPlanDetector detector = connections.planDetector ? connections.planDetector() : MacPlanDetector::forCurrentUser();
  // The probes block for seconds: they run on a thread of their own.
  auto job = [detector, profiles]() {
    Detection detection;
    detection.statuses = detector.statuses();
    for (const auto &profile : profiles) detection.states.emplace_back(profile.id, detector.state(profile));
    return detection;
  };
  auto worker = std::make_shared<SerialExecutor>();
  Detection detection;
  bool detected = true;
  try {
    detection = co_await worker->run(std::move(job));
  } catch (const std::exception &) {
    // On failure the previous statuses and profile states are kept. plansDetected_ is still set so
    // that refreshBots stops waiting for plan bots.
    detected = false;
  }
  if (!guard) co_return;
  plansDetected_ = true;
  if (!detected) {
    refreshBotsAfterPlans();
    co_return;
  }
  std::map<std::string, MacPlanState> states;
  // Turns the pairs into a map. If two profiles share an id, the later one wins.
  for (auto &[id, state] : detection.states) states[id] = state;
  setPlanStatuses(std::move(detection.statuses));
  setPlanProfileStates(std::move(states));
  refreshBotsAfterPlans();
}

// Equal vectors emit nothing.
void MacRouterWorkspaceModel::setPlanStatuses(std::vector<MacPlanStatus> statuses) {
  if (planStatuses_ == statuses) return;
  planStatuses_ = std::move(statuses);
  Q_EMIT planStatusesChanged();
}

// Equal maps emit nothing.
void MacRouterWorkspaceModel::setPlanProfileStates(std::map<std::string, MacPlanState> states) {
  if (planProfileStates_ == states) return;
  planProfileStates_ = std::move(states);
  Q_EMIT planProfileStatesChanged();
}

// Equal lists emit nothing.
void MacRouterWorkspaceModel::setAddedPlanProfiles(std::vector<MacPlanProfile> profiles) {
  if (addedPlanProfiles_ == profiles) return;
  addedPlanProfiles_ = std::move(profiles);
  Q_EMIT addedPlanProfilesChanged();
}

// MARK: - Extra profiles

QCoro::Task<std::optional<MacPlanProfile>> MacRouterWorkspaceModel::addPlanProfile(MacPlan plan, std::string label,
                                                                                   std::string configDir) {
  QPointer<MacRouterWorkspaceModel> guard(this);
  const std::string name = TextTrim::whitespaceAndNewlines(label);
  const std::string folder = TextTrim::whitespaceAndNewlines(configDir);
  // Name and folder are judged after trimming. Any failure shows profileFormNotice and returns no
  // profile.
  if (name.empty() || folder.empty() || !isUsableFolder(folder)) {
    setNotice(QString::fromUtf8(profileFormNotice));
    co_return std::nullopt;
  }
  MacPlanProfile profile = MacPlanProfile::custom(plan, name, folder);
  // The id built by MacPlanProfile::custom is compared against the default profiles too, so a name
  // that yields a default's id is refused as a duplicate.
  for (const auto &existing : allPlanProfiles()) {
    if (existing.id == profile.id) {
      setNotice(QString::fromStdString(std::string(MacPlans::title(plan)) + " already has an account called " + name + "."));
      co_return std::nullopt;
    }
  }
  std::vector<MacPlanProfile> added = addedPlanProfiles_;
  added.push_back(profile);
  // The list is saved to storage before the in-memory copy changes. A refresh then gives the new
  // profile a detected state before it is returned.
  MacPlanProfileStore(storageDirectory_).save(added);
  setAddedPlanProfiles(std::move(added));
  setNotice(std::nullopt);
  co_await refreshPlans();
  co_return profile;
}

// Only user-added profiles can be removed. A default or unknown id returns at once and saves
// nothing.
QCoro::Task<void> MacRouterWorkspaceModel::removePlanProfile(std::string id) {
  const bool known = std::any_of(addedPlanProfiles_.begin(), addedPlanProfiles_.end(),
                                 [&id](const MacPlanProfile &profile) { return profile.id == id; });
  if (!known) co_return;
  std::vector<MacPlanProfile> kept;
  for (const auto &profile : addedPlanProfiles_) {
    if (profile.id != id) kept.push_back(profile);
  }
  MacPlanProfileStore(storageDirectory_).save(kept);
  setAddedPlanProfiles(std::move(kept));
  // If the removed profile's bot was active, the workspace falls back to "auto" before detection
  // runs again.
  if (activeBotID_ == "plan." + id) switchBot("auto");
  co_await refreshPlans();
}

// A default profile gets the plain sign-in command. An added profile's command is prefixed with
// the plan's config-folder variable, set to its folder after expandingTilde with home, and
// shell-quoted. For example, "/h/x" gives VAR='/h/x' followed by the command.
std::string MacRouterWorkspaceModel::planSignInCommand(const MacPlanProfile &profile, std::string_view home) {
  const std::string command(MacPlans::signInCommand(profile.plan));
  if (!profile.configDir) return command;
  return std::string(MacPlans::configDirectoryVariable(profile.plan)) + "=" +
         shellQuoted(expandingTilde(*profile.configDir, home)) + " " + command;
}

void MacRouterWorkspaceModel::openPlanSignIn(const MacPlanProfile &profile) {
  // Without a terminal connection nothing happens.
  if (!connections.terminal) return;
  std::string home;
  try {
    // If the home folder cannot be found, an empty home is passed on to planSignInCommand.
    home = StorageFolder::home().string();
  } catch (const std::exception &) {
    home.clear();
  }
  connections.terminal->run(planSignInCommand(profile, home));
}

} // namespace corvane
