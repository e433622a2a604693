/*
 * Turns one ledger receipt into the fixed display record that the receipts screens read. The
 * constructor copies and derives every field once: it masks the provider and model names and
 * parses the dollar texts into numbers. The const methods then build the chip, card and table
 * texts from those fields alone. Three local helpers map the pool, a failover attempt's outcome
 * and the receipt kind to labels. The promptSent and answered flags gate most texts: a prompt sent
 * nowhere shows the no-model texts, and one that no model answered shows no cost.
 */
#include "Workspace/MacReceiptDisplay.h"

#include "Bots/MacVendorMask.h"
#include "Design/DollarText.h"
#include "Platform/QtText.h"

#include <algorithm>
#include <charconv>

namespace corvane {

namespace {

// A decimal dollar text as a number; absent or unreadable text is none.
std::optional<double> dollars(const RequiredNullable<std::string> &value) {
  // An absent value and any text that is not a whole decimal number both give none, which the
  // constructor then turns into 0.
  if (!value.hasValue()) return std::nullopt;
  const std::string &digits = *value;
  double result = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), result);
  // Text with trailing characters, e.g. "0.0012 USD", stops parsing at the space. The end then
  // falls short of the text's end, so the value is rejected rather than read as 0.0012.
  if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return result;
}

using MacVendorMask::isFreePoolUpstream;

// With no pool named, or a value outside the listed cases, the free pool's title is used; only a
// paid own-key pool adds the provider's title.
QString poolLabelFor(std::optional<PoolSource> pool, std::optional<ProviderID> provider) {
  if (!pool) return qtText(MacVendorMask::freePoolTitle);
  switch (*pool) {
  case PoolSource::freeCloud: return qtText(MacVendorMask::freePoolTitle);
  case PoolSource::byokFree: return QStringLiteral("Your key · free tier");
  case PoolSource::byokPaid: return QStringLiteral("Your key · ") + qtText(MacVendorMask::providerTitle(provider));
  case PoolSource::referralCredit: return QStringLiteral("Referral credit");
  case PoolSource::onDevice: return QStringLiteral("On-device");
  }
  return qtText(MacVendorMask::freePoolTitle);
}

QString outcomeLabel(const FailoverTraceEntry &entry) {
  // A recorded HTTP status follows OK, retry and error, e.g. a retryable 429 reads "retry 429";
  // skipped, cancelled and timeout rows never show one.
  const QString status = entry.httpStatus ? QStringLiteral(" %1").arg(*entry.httpStatus) : QString();
  switch (entry.outcome) {
  case AttemptOutcome::ok: return QStringLiteral("OK") + status;
  case AttemptOutcome::skipped:
    return entry.skipReason ? QStringLiteral("skipped · ") + qtText(rawValue(*entry.skipReason)) : QStringLiteral("skipped");
  case AttemptOutcome::errorRetryable: return QStringLiteral("retry") + status;
  case AttemptOutcome::errorFatal: return QStringLiteral("error") + status;
  case AttemptOutcome::cancelled: return QStringLiteral("cancelled");
  case AttemptOutcome::timeoutTTFB: return QStringLiteral("timeout");
  }
  return QString();
}

QString kindLabelFor(ReceiptV2::Kind kind) {
  switch (kind) {
  case ReceiptV2::Kind::single: return QStringLiteral("Single");
  case ReceiptV2::Kind::orchestrated: return QStringLiteral("Orchestrated");
  case ReceiptV2::Kind::orchestratedChild: return QStringLiteral("Orchestrated child");
  }
  return QString();
}

} // namespace

MacReceiptDisplay::MacReceiptDisplay(const ReceiptV2 &receipt, bool verified) {
  const std::optional<ProviderID> provider = receipt.provider.wrappedValue;
  id = QString::fromStdString(receipt.id);
  // For an id ending in "a1f9" this gives "A1F9"; an id shorter than four characters is kept
  // whole.
  shortID = id.right(4).toUpper();
  createdAt = QString::fromStdString(receipt.createdAt);
  providerTitle = qtText(MacVendorMask::providerTitle(provider));
  // A free-pool upstream shows the free pool's title instead of a model. Otherwise the model used
  // is preferred to the one requested, and an empty name falls back to the provider title.
  if (isFreePoolUpstream(provider)) {
    modelUsed = qtText(MacVendorMask::freePoolTitle);
  } else {
    const std::string &name = receipt.modelUsed.hasValue() ? *receipt.modelUsed : receipt.modelRequested;
    modelUsed = name.empty() ? providerTitle : QString::fromStdString(MacVendorMask::sanitize(name));
  }
  poolSource = receipt.poolSource.wrappedValue;
  poolLabel = poolLabelFor(poolSource, provider);
  isPrivate = receipt.privacyTier != PrivacyTier::public_;
  const std::optional<double> cost = dollars(receipt.providerCostUSD);
  // A missing or unreadable cost reads as 0, which also makes isFree true below.
  costUSD = cost.value_or(0);
  savedUSD = dollars(receipt.savedVsFlagshipUSD).value_or(0);
  latencyMS = receipt.latencyMS;
  inputTokens = receipt.usage.inputTokens.wrappedValue;
  outputTokens = receipt.usage.outputTokens.wrappedValue;
  bool retried = false;
  for (const auto &entry : receipt.failoverTrace) {
    trace.append(TraceRow{entry.seq, qtText(MacVendorMask::providerTitle(entry.provider)), outcomeLabel(entry),
                          entry.outcome == AttemptOutcome::ok});
    // A receipt counts as retried after any retryable error, fatal error or first-byte timeout;
    // skipped and cancelled attempts don't count.
    retried = retried || entry.outcome == AttemptOutcome::errorRetryable ||
              entry.outcome == AttemptOutcome::errorFatal || entry.outcome == AttemptOutcome::timeoutTTFB;
  }
  isVerified = verified;
  // A receipt that names no pool fails both pool checks, so only a zero cost makes it free.
  isFree = poolSource == PoolSource::freeCloud || poolSource == PoolSource::onDevice || costUSD == 0;
  kindLabel = kindLabelFor(receipt.kind);
  succeeded = receipt.status == ReceiptV2::Status::ok;
  // Failed over only when the final status is ok after at least one attempt that failed as above.
  failedOver = succeeded && retried;
  sourceKind = receipt.sourceKind();
  promptSent = receipt.promptSent();
  answered = receipt.answered();
}

QString MacReceiptDisplay::cardPoolText() const {
  return promptSent ? poolLabel : QString::fromUtf8(noModelReachedText);
}

QString MacReceiptDisplay::cardPrivacyText() const {
  return promptSent ? privacyRowText() : QString::fromUtf8(noModelReachedText);
}

QString MacReceiptDisplay::chipPoolTitle() const {
  if (!promptSent) return QString::fromUtf8(noModelReachedTitle);
  // Both an unnamed pool and the free cloud pool end on this same default free title.
  if (!poolSource) return QStringLiteral("Corvane Free");
  switch (*poolSource) {
  case PoolSource::byokFree:
    return providerTitle + QStringLiteral(" Free");
  case PoolSource::byokPaid:
    return providerTitle + QStringLiteral(" Direct");
  case PoolSource::referralCredit:
    return QStringLiteral("Referral pool");
  case PoolSource::onDevice:
    return QStringLiteral("On-device");
  case PoolSource::freeCloud:
    break;
  }
  return QStringLiteral("Corvane Free");
}

QString MacReceiptDisplay::chipText() const {
  // With a latency of 840 and a cost of 0.0012 this gives "● <title> · 840ms · $0.0012";
  // QString::number ignores the user's locale.
  const QString text = QStringLiteral("\u25CF ") + chipPoolTitle() + QStringLiteral(" \u00B7 ") +
                       QString::number(latencyMS) + QStringLiteral("ms");
  const QString cost = chipCostText();
  return cost.isEmpty() ? text : text + QStringLiteral(" \u00B7 ") + cost;
}

QString MacReceiptDisplay::chipCostText() const {
  return answered ? QString::fromStdString(DollarText::fourDecimals(costUSD)) : QString();
}

QString MacReceiptDisplay::costText() const {
  return answered ? QString::fromStdString(DollarText::fourDecimals(costUSD)) : QStringLiteral("\u2014");
}

QString MacReceiptDisplay::savedColumnText() const {
  // A zero or negative saving shows the dash, just as an unanswered receipt does.
  return answered && savedUSD > 0 ? QString::fromStdString(DollarText::fourDecimals(savedUSD))
                                  : QStringLiteral("\u2014");
}

QString MacReceiptDisplay::privacyRowText() const {
  // On-device is checked first, so it wins over the stored privacy flag.
  if (poolSource == PoolSource::onDevice) return QStringLiteral("On-device \u00B7 Never leaves this computer");
  if (isPrivate) return QStringLiteral("Your Key \u00B7 Private");
  return QStringLiteral("Corvane Free \u00B7 Not private");
}

QString MacReceiptDisplay::tokensText() const {
  // Both counts are needed; with 120 in and 30 out the text is "150 (120 in · 30 out)".
  if (!inputTokens || !outputTokens) return QStringLiteral("unknown");
  return QString::number(*inputTokens + *outputTokens) + QStringLiteral(" (") + QString::number(*inputTokens) +
         QStringLiteral(" in \u00B7 ") + QString::number(*outputTokens) + QStringLiteral(" out)");
}

QString MacReceiptDisplay::routeColumnText() const {
  if (!promptSent) return QString::fromUtf8(noModelReachedTitle);
  // Compares against the text kindLabelFor gives, so only top-level orchestrated receipts take
  // this form; orchestrated children fall through to the model form.
  if (kindLabel == QStringLiteral("Orchestrated")) return QStringLiteral("Orchestrated \u00B7 ") + poolLabel;
  const QString title = chipPoolTitle();
  // The pool title is left off when it would repeat the model, e.g. for a free-pool upstream whose
  // modelUsed is already the free pool's title, which equals its poolLabel.
  if (modelUsed == title || modelUsed == poolLabel) return modelUsed;
  return modelUsed + QStringLiteral(" \u00B7 ") + title;
}

} // namespace corvane
