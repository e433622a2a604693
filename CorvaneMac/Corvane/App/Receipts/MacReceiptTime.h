#pragma once

// The receipts table's time column: a receipt's ISO 8601 creation time as the user reads it at a
// glance. Today's receipts show their time, yesterday's "Yesterday", older ones the month and day
// in the user's locale. Locale, time zone and the present moment are arguments so that tests can
// pin them; the defaults are the system's.

#include <QDateTime>
#include <QLocale>
#include <QString>
#include <QTimeZone>

#include <optional>

namespace corvane::MacReceiptTime {

/// Reads an internet date-time ("2026-12-15T19:42:07.123Z", "…+01:00"): first with fractional
/// seconds, then without. Anything else (no zone, a lower-case "t", a day that does not exist)
/// gives none.
std::optional<QDateTime> parse(QStringView text);

/// The time column's text for `createdAt`: the locale's short time when it falls on today in
/// `zone`, "Yesterday" for the day before, else the abbreviated month and the day. Text that does
/// not read as a date-time is returned unchanged.
QString short_(const QString &createdAt, const QLocale &locale = QLocale::system(),
               const QTimeZone &zone = QTimeZone::systemTimeZone(),
               const QDateTime &now = QDateTime::currentDateTimeUtc());

} // namespace corvane::MacReceiptTime
