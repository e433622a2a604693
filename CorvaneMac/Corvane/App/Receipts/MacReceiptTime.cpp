#include "Corvane/App/Receipts/MacReceiptTime.h"

#include <unicode/dtptngen.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <memory>

namespace corvane::MacReceiptTime {
namespace {

/// A cursor over the text that reads fixed-width digit groups and single characters.
struct Reader {
  QStringView text;
  qsizetype at = 0;

  bool digits(int count, int &out) {
    if (at + count > text.size()) return false;
    int value = 0;
    for (int i = 0; i < count; ++i) {
      const char16_t c = text[at + i].unicode();
      if (c < u'0' || c > u'9') return false;
      value = value * 10 + int(c - u'0');
    }
    at += count;
    out = value;
    return true;
  }
  bool literal(char16_t c) {
    if (at >= text.size() || text[at].unicode() != c) return false;
    ++at;
    return true;
  }
  bool atDigit() const { return at < text.size() && text[at].unicode() >= u'0' && text[at].unicode() <= u'9'; }
  bool done() const { return at == text.size(); }
};

/// The locale's pattern for an abbreviated month with its day ("MMM d", "d. MMM", "M月d日"),
/// written in QLocale's date format syntax. ICU chooses the order and the words between the two
/// fields; QLocale fills in the month names it knows.
QString monthDayFormat(const QLocale &locale) {
  // The table changes only with the locale; rows are formatted in long runs with one locale.
  thread_local QString cachedName;
  thread_local QString cachedFormat;
  const QString name = locale.name();
  if (!cachedFormat.isEmpty() && name == cachedName) return cachedFormat;

  UErrorCode status = U_ZERO_ERROR;
  const std::unique_ptr<icu::DateTimePatternGenerator> generator(
      icu::DateTimePatternGenerator::createInstance(icu::Locale(name.toUtf8().constData()), status));
  icu::UnicodeString pattern;
  if (U_SUCCESS(status) && generator) pattern = generator->getBestPattern(icu::UnicodeString(u"MMMd"), status);
  QString icuPattern;
  if (U_SUCCESS(status) && !pattern.isEmpty()) {
    icuPattern = QString(reinterpret_cast<const QChar *>(pattern.getBuffer()), pattern.length());
  } else {
    icuPattern = QStringLiteral("MMM d");
  }

  // ICU letters a-z and A-Z are fields and quoted runs are literal text; in QLocale's syntax only
  // some letters are fields, so every literal run is quoted again.
  QString format;
  QString literal;
  const auto flushLiteral = [&] {
    if (literal.isEmpty()) return;
    format += u'\'' + QString(literal).replace(u'\'', QStringLiteral("''")) + u'\'';
    literal.clear();
  };
  for (qsizetype i = 0; i < icuPattern.size();) {
    const QChar c = icuPattern[i];
    if (c == u'\'') {
      if (i + 1 < icuPattern.size() && icuPattern[i + 1] == u'\'') {
        literal += u'\'';
        i += 2;
        continue;
      }
      qsizetype end = i + 1;
      while (end < icuPattern.size()) {
        if (icuPattern[end] == u'\'') {
          if (end + 1 < icuPattern.size() && icuPattern[end + 1] == u'\'') {
            literal += u'\'';
            end += 2;
            continue;
          }
          break;
        }
        literal += icuPattern[end];
        ++end;
      }
      i = end + 1;
      continue;
    }
    const bool isField = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
    if (!isField) {
      literal += c;
      ++i;
      continue;
    }
    qsizetype run = 1;
    while (i + run < icuPattern.size() && icuPattern[i + run] == c) ++run;
    i += run;
    if (c == u'M' || c == u'L') {
      flushLiteral();
      format += QString(std::min<qsizetype>(run, 4), u'M');
    } else if (c == u'd') {
      flushLiteral();
      format += QString(std::min<qsizetype>(run, 2), u'd');
    }
    // Any other field (none is expected for a month-and-day skeleton) is left out.
  }
  flushLiteral();
  if (format.isEmpty()) format = QStringLiteral("MMM d");

  cachedName = name;
  cachedFormat = format;
  return format;
}

bool isLeap(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int daysIn(int year, int month) {
  static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && isLeap(year) ? 29 : days[month - 1];
}

} // namespace

std::optional<QDateTime> parse(QStringView text) {
  Reader r{text};
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  if (!r.digits(4, year) || !r.literal(u'-') || !r.digits(2, month) || !r.literal(u'-') || !r.digits(2, day) ||
      !r.literal(u'T') || !r.digits(2, hour) || !r.literal(u':') || !r.digits(2, minute) || !r.literal(u':') ||
      !r.digits(2, second)) {
    return std::nullopt;
  }
  int millis = 0;
  if (r.literal(u'.')) {
    // The fraction: one digit at least; digits after the milliseconds are read and dropped.
    if (!r.atDigit()) return std::nullopt;
    int place = 100;
    while (r.atDigit()) {
      int digit = 0;
      r.digits(1, digit);
      millis += digit * place;
      place /= 10;
    }
  }
  int offsetSeconds = 0;
  if (!r.literal(u'Z')) {
    int sign = 0;
    if (r.literal(u'+')) {
      sign = 1;
    } else if (r.literal(u'-')) {
      sign = -1;
    } else {
      return std::nullopt;
    }
    int offsetHours = 0, offsetMinutes = 0;
    if (!r.digits(2, offsetHours) || !r.literal(u':') || !r.digits(2, offsetMinutes)) return std::nullopt;
    if (offsetHours > 23 || offsetMinutes > 59) return std::nullopt;
    offsetSeconds = sign * (offsetHours * 3600 + offsetMinutes * 60);
  }
  if (!r.done()) return std::nullopt;
  if (month < 1 || month > 12 || day < 1 || day > daysIn(year, month) || hour > 23 || minute > 59 ||
      second > 59) {
    return std::nullopt;
  }
  QDateTime moment(QDate(year, month, day), QTime(hour, minute, second, millis), Qt::OffsetFromUTC, offsetSeconds);
  if (!moment.isValid()) return std::nullopt;
  return moment;
}

QString short_(const QString &createdAt, const QLocale &locale, const QTimeZone &zone, const QDateTime &now) {
  const auto moment = parse(createdAt);
  if (!moment) return createdAt;
  const QDateTime local = moment->toTimeZone(zone);
  const QDate today = now.toTimeZone(zone).date();
  const QDate date = local.date();
  if (date == today) return locale.toString(local.time(), QLocale::ShortFormat);
  if (date == today.addDays(-1)) return QStringLiteral("Yesterday");
  return locale.toString(date, monthDayFormat(locale));
}

} // namespace corvane::MacReceiptTime
