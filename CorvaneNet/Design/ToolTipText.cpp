#include "Design/ToolTipText.h"

#include "Platform/Graphemes.h"

#include <string>
#include <string_view>
#include <vector>

namespace corvane::ToolTipText {

namespace {

/// UTF-16 units read from the start of a text: enough for `maxCharacters` clusters of up to 32
/// units each, far more than any shown text needs.
constexpr qsizetype readUnits = qsizetype(maxCharacters) * 32;

bool isLineBreak(std::string_view cluster) {
  return cluster == "\n" || cluster == "\r" || cluster == "\r\n" || cluster == "\u2028" || cluster == "\u2029" ||
         cluster == "\v" || cluster == "\f" || cluster == "\u0085";
}

} // namespace

QString capped(const QString &text) {
  const bool truncated = text.size() > readUnits;
  const std::string utf8 = QStringView(text).left(readUnits).toString().toStdString();
  std::vector<std::string_view> clusters = Graphemes::split(utf8);
  // The last cluster read from a cut text may be the front of a longer one.
  if (truncated && !clusters.empty()) clusters.pop_back();
  std::string shown;
  std::size_t lines = 1;
  bool cut = truncated;
  std::size_t taken = 0;
  for (const std::string_view cluster : clusters) {
    if (taken == maxCharacters) {
      cut = true;
      break;
    }
    if (isLineBreak(cluster) && ++lines > maxLines) {
      cut = true;
      break;
    }
    shown.append(cluster);
    ++taken;
  }
  QString result = QString::fromStdString(shown);
  if (cut) result += QChar(0x2026);
  return result;
}

} // namespace corvane::ToolTipText
