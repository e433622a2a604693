#include "Workspace/MacShownText.h"

#include "Platform/Graphemes.h"
#include "Platform/QtText.h"

namespace corvane {

QString shownPrefix(std::string_view text) {
  // A text of no more bytes than the limit has no more characters either.
  if (text.size() <= shownTextCharacters) return qtText(text);
  // The walk over clusters stops at the limit: only the start of the text is read.
  return QString::fromStdString(Graphemes::prefix(text, shownTextCharacters));
}

QString shownPrefix(const QString &text) {
  if (std::size_t(text.size()) <= shownTextCharacters) return text;
  return shownPrefix(std::string_view(text.toStdString()));
}

} // namespace corvane
