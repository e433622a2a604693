/*
 * Adapts the shared formatting functions for QML: it converts each QString argument to UTF-8,
 * calls the dollar, badge or tooltip formatter and turns the result back into a QString.
 */
#include "Corvane/Design/MacFormat.h"

#include "Design/DollarText.h"
#include "Design/ToolTipText.h"
#include "Models/Receipt.h"
#include "Platform/QtText.h"

namespace corvane {

namespace {

// A raw value that matches no ReceiptSourceKind gives nullopt, which badgeTitle and badgeLabel
// turn into an empty string.
std::optional<ReceiptSourceKind> kindOf(const QString &raw) { return fromRawValue<ReceiptSourceKind>(raw.toStdString()); }

} // namespace

QString MacFormat::dollars(double amount) const { return qtText(DollarText::fourDecimals(amount)); }

QString MacFormat::dollarsFromText(const QString &decimal) const {
  // The UTF-8 copy is a named local, so the string_view passed to fourDecimals points at storage
  // that lives through the call.
  const std::string utf8 = decimal.toStdString();
  return qtText(DollarText::fourDecimals(std::string_view(utf8)));
}

// QString::number ignores the locale: -1234 gives "-1234", with no grouping separator.
QString MacFormat::integer(qint64 value) const { return QString::number(value); }

QString MacFormat::badgeTitle(const QString &kind) const {
  const auto k = kindOf(kind);
  return k ? qtText(corvane::badgeTitle(*k)) : QString();
}

QString MacFormat::badgeLabel(const QString &kind) const {
  const auto k = kindOf(kind);
  return k ? qtText(accessibilityLabel(*k)) : QString();
}

QString MacFormat::toolTip(const QString &text) const { return ToolTipText::capped(text); }

} // namespace corvane
