#include "Corvane/Design/MacFormat.h"

#include "Design/DollarText.h"
#include "Design/ToolTipText.h"
#include "Models/Receipt.h"

namespace corvane {

namespace {

QString text(std::string_view utf8) { return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size())); }

std::optional<ReceiptSourceKind> kindOf(const QString &raw) { return fromRawValue<ReceiptSourceKind>(raw.toStdString()); }

} // namespace

QString MacFormat::dollars(double amount) const { return text(DollarText::fourDecimals(amount)); }

QString MacFormat::dollarsFromText(const QString &decimal) const {
  const std::string utf8 = decimal.toStdString();
  return text(DollarText::fourDecimals(std::string_view(utf8)));
}

QString MacFormat::integer(qint64 value) const { return QString::number(value); }

QString MacFormat::badgeTitle(const QString &kind) const {
  const auto k = kindOf(kind);
  return k ? text(corvane::badgeTitle(*k)) : QString();
}

QString MacFormat::badgeLabel(const QString &kind) const {
  const auto k = kindOf(kind);
  return k ? text(accessibilityLabel(*k)) : QString();
}

QString MacFormat::toolTip(const QString &text) const { return ToolTipText::capped(text); }

} // namespace corvane
