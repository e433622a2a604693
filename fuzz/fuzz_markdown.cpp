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

  // A reply that grows is parsed again only from its last block: for any split of the input,
  // the kept blocks and the resumed tail are exactly the blocks of the whole text.
  if (size > 0) {
    const qsizetype cut = static_cast<qsizetype>(data[0]) * text.size() / 255;
    corvane::MarkdownBlocks::Resume resume;
    const auto head = corvane::MarkdownBlocks::parse(QStringView(text).left(cut), &resume);
    if (!head.empty()) {
      auto joined = decltype(head)(head.begin(), head.begin() + resume.blocksBefore);
      const auto tail = corvane::MarkdownBlocks::parseFrom(text, resume);
      joined.insert(joined.end(), tail.begin(), tail.end());
      if (joined != blocks) std::abort();
    }
  }
  return 0;
}
