// Reads arbitrary bytes as a reply: the block parser must cover the whole text (every input gives
// blocks when it is not empty, ids count up from 0), and the inline renderer, run on every
// paragraph and list item, must leave no markup of the source in its output.
#include "Design/InlineMarkdown.h"
#include "Design/MarkdownBlocks.h"

#include <QString>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

const corvane::InlineMarkdown::Style style{QStringLiteral("Mono"), QStringLiteral("#112233")};

void render(const QString &source) {
  const QString html = corvane::InlineMarkdown::toHtml(source, style);
  // Only the renderer's own tags may appear: every "<" in the output opens one of them.
  for (qsizetype at = html.indexOf(u'<'); at >= 0; at = html.indexOf(u'<', at + 1)) {
    const QStringView tag = QStringView(html).mid(at);
    static const char16_t *const own[] = {u"<b>", u"</b>", u"<i>", u"</i>", u"<br>", u"<span style=", u"</span>", u"<a href=\"", u"</a>"};
    bool known = false;
    for (const auto *prefix : own) known = known || tag.startsWith(QStringView(prefix));
    if (!known) std::abort();
  }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
  const auto blocks = corvane::MarkdownBlocks::parse(text);
  if (!text.isEmpty() && blocks.empty()) std::abort();
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    if (blocks[i].id != static_cast<int>(i)) std::abort();
    if (!blocks[i].text.isEmpty()) render(blocks[i].text);
    for (const auto &item : blocks[i].items) render(item);
  }
  render(text);
  return 0;
}
