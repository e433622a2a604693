// Consent to the shared free pool: recording, revoking, declining, and the prompt's three ways
// out. The monthly cap is stored and read elsewhere; here the screens can start a store.

#include "Workspace/MacRouterWorkspaceModel.h"

#include "Models/WireDate.h"
#include "Platform/QtText.h"

namespace corvane {

namespace {

constexpr const char *consentNotSavedNotice = "Corvane Free consent could not be saved. Nothing was changed.";

} // namespace

/// Stores the free-cloud consent (none to revoke), keeping the stored receipts-sync choice. When
/// the stored consents cannot be read nothing is written: the user's choice would be lost. Whether
/// it was written.
static QCoro::Task<bool> writeFreeCloudConsent(std::shared_ptr<SQLiteLedgerStore> ledger,
                                        std::optional<ConsentState::FreeCloud> freeCloud) {
  ConsentState state;
  try {
    const ConsentState stored = co_await ledger->consent();
    state.receiptsSync = stored.receiptsSync;
  } catch (const std::exception &) {
    co_return false;
  }
  if (freeCloud) state.freeCloud = std::move(*freeCloud);
  try {
    co_await ledger->setConsent(state);
  } catch (const std::exception &) {
    co_return false;
  }
  co_return true;
}

QCoro::Task<void> MacRouterWorkspaceModel::recordFreeCloudConsent() {
  QPointer<MacRouterWorkspaceModel> guard(this);
  if (!bootstrapped_) {
    co_await bootstrap();
    if (!guard) co_return;
  }
  const std::shared_ptr<SQLiteLedgerStore> ledger = ledger_;
  if (!ledger) co_return;
  const std::string version = manifest_.consentVersion;
  auto writing = writeFreeCloudConsent(ledger, ConsentState::FreeCloud{version, WireDate::format(environment_.clock->now())});
  const bool saved = co_await std::move(writing);
  if (!guard) co_return;
  // Only what the ledger holds counts: the engine reads consent from there.
  if (saved) {
    setConsentVersion(version);
  } else {
    setNotice(QString::fromUtf8(consentNotSavedNotice));
  }
}

QCoro::Task<void> MacRouterWorkspaceModel::revokeFreeCloudConsent() {
  QPointer<MacRouterWorkspaceModel> guard(this);
  const std::shared_ptr<SQLiteLedgerStore> ledger = ledger_;
  if (!ledger) co_return;
  auto writing = writeFreeCloudConsent(ledger, std::nullopt);
  const bool saved = co_await std::move(writing);
  if (!guard) co_return;
  if (saved) {
    setConsentVersion(std::nullopt);
  } else {
    setNotice(QString::fromUtf8(consentNotSavedNotice));
  }
}

void MacRouterWorkspaceModel::declineFreeCloudConsent() {
  pendingConsentPrompt_.reset();
  setConsentPromptPresented(false);
}

std::optional<MacPlan> MacRouterWorkspaceModel::consentAlternativePlan() const {
  for (const auto &status : planStatuses_) {
    if (status.state == MacPlanState::connected) return status.plan;
  }
  return std::nullopt;
}

QString MacRouterWorkspaceModel::consentAlternativePlanText() const {
  const auto plan = consentAlternativePlan();
  return plan ? qtText(rawValue(*plan)) : QString();
}

QString MacRouterWorkspaceModel::consentAlternativePlanTitle() const {
  const auto plan = consentAlternativePlan();
  return plan ? qtText(MacPlans::title(*plan)) : QString();
}

QCoro::Task<bool> MacRouterWorkspaceModel::acceptFreeCloudConsentAndSend() {
  QPointer<MacRouterWorkspaceModel> guard(this);
  co_await recordFreeCloudConsent();
  if (!guard) co_return false;
  const std::optional<QString> prompt = std::exchange(pendingConsentPrompt_, std::nullopt);
  setConsentPromptPresented(false);
  if (!prompt || prompt->isEmpty()) co_return false;
  co_return submit(*prompt);
}

bool MacRouterWorkspaceModel::useConsentAlternativePlan() {
  const std::optional<QString> prompt = std::exchange(pendingConsentPrompt_, std::nullopt);
  setConsentPromptPresented(false);
  const auto plan = consentAlternativePlan();
  if (!plan) return false;
  useDetectedPlan(*plan);
  if (!prompt || prompt->isEmpty()) return false;
  return submit(*prompt);
}

// MARK: - The screens' forms

void MacRouterWorkspaceModel::startRecordFreeCloudConsent() { recordFreeCloudConsent(); }
void MacRouterWorkspaceModel::startRevokeFreeCloudConsent() { revokeFreeCloudConsent(); }
void MacRouterWorkspaceModel::startAcceptFreeCloudConsentAndSend() { acceptFreeCloudConsentAndSend(); }
void MacRouterWorkspaceModel::startSetMonthlyCap(int dollars) { setMonthlyCap(dollars); }

} // namespace corvane
