#include "Corvane/App/Root/AppearRefresh.h"

#include "Shell/FirstFrameHold.h"

namespace corvane {

namespace {

QCoro::Task<void> nothing() { co_return; }

} // namespace

void AppearRefresh::setWorkspace(MacRouterWorkspaceModel *workspace) {
  if (replaced_) return;
  // The guard covers a workspace gone before a step starts.
  QPointer<MacRouterWorkspaceModel> target(workspace);
  plans_ = [target]() -> QCoro::Task<void> { return target ? target->refreshPlans() : nothing(); };
  localEngines_ = [target]() -> QCoro::Task<void> { return target ? target->refreshLocalEngines() : nothing(); };
}

void AppearRefresh::setSteps(Step plans, Step localEngines) {
  replaced_ = true;
  plans_ = std::move(plans);
  localEngines_ = std::move(localEngines);
}

void AppearRefresh::start() {
  const int generation = generation_;
  // A screen hidden again before the task could start leaves it unstarted.
  FirstFrameHold::whenReleased(this, [this, generation] {
    if (generation_ == generation) run(generation);
  });
}

QCoro::Task<void> AppearRefresh::run(int generation) {
  QPointer<AppearRefresh> self(this);
  // Copies: the steps may be replaced while this task waits.
  const Step plans = plans_;
  const Step engines = localEngines_;
  ++started_;
  Q_EMIT countsChanged();
  try {
    if (plans) {
      QCoro::Task<void> detected = plans();
      co_await detected;
    }
  } catch (...) {
    // The workspace reports plan problems through its own properties.
  }
  if (!self || self->generation_ != generation) co_return;
  try {
    if (engines) {
      QCoro::Task<void> probed = engines();
      co_await probed;
    }
  } catch (...) {
    // The same holds for the local engines.
  }
  if (!self) co_return;
  ++finished_;
  Q_EMIT countsChanged();
}

} // namespace corvane
