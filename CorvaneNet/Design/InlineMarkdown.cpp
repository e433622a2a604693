/*
 * Renders inline Markdown by scanning the source once into a linked list of nodes: plain text,
 * finished markup for code spans and links, and runs of "*" or "_", which are also recorded as
 * delimiters. processEmphasis then pairs delimiters and inserts tag nodes around the text between
 * them. run joins the list, escaping every node but markup. Tables of backtick runs and bracket
 * pairs are built before the scan, so code spans and links are found without searching the text
 * again.
 */
#include "Design/InlineMarkdown.h"

#include <QUrlQuery>

#include <algorithm>
#include <array>
#include <map>
#include <vector>

namespace corvane::InlineMarkdown {

namespace {

bool isAsciiPunctuation(QChar c) {
  const char16_t u = c.unicode();
  // The four ranges are the printable ASCII characters that are neither letters, digits nor space.
  return (u >= u'!' && u <= u'/') || (u >= u':' && u <= u'@') || (u >= u'[' && u <= u'`') || (u >= u'{' && u <= u'~');
}

bool isSpace(QChar c) { return c.isSpace(); }

bool isPunctuation(QChar c) { return c.isPunct() || c.isSymbol(); }

void appendEscaped(QString &out, QStringView text) {
  for (const QChar c : text) {
    switch (c.unicode()) {
    case u'&': out += QStringLiteral("&amp;"); break;
    case u'<': out += QStringLiteral("&lt;"); break;
    case u'>': out += QStringLiteral("&gt;"); break;
    case u'"': out += QStringLiteral("&quot;"); break;
    case u'\'': out += QStringLiteral("&#39;"); break;
    case u'\n': out += QStringLiteral("<br>"); break;
    default: out += c;
    }
  }
}

/// A family name as it may stand inside a quoted style value.
QString cssSafe(const QString &text) {
  QString out;
  for (const QChar c : text) {
    // Quotes, colons, semicolons and parentheses are dropped, so the value cannot end the quoted
    // attribute or add another property; letters outside ASCII stay.
    if (c.isLetterOrNumber() || c == u' ' || c == u'-' || c == u'_' || c == u'#' || c == u'.') out += c;
  }
  return out;
}

/// The address of a link as written: `<...>` or a run without spaces whose parentheses balance,
/// then an optional title, then ")". `pos` points after "(".
struct Destination {
  QString address;
  qsizetype end = -1; // after ")"; -1 when this is not a link
};

Destination parseDestination(QStringView s, qsizetype pos) {
  // Skips spaces and tabs and at most one line feed, so a blank line between the parts of a link
  // ends it.
  const auto skipSpace = [&](qsizetype p) {
    bool lineEnd = false;
    while (p < s.size() && (s[p] == u' ' || s[p] == u'\t' || (s[p] == u'\n' && !lineEnd))) {
      if (s[p] == u'\n') lineEnd = true;
      ++p;
    }
    return p;
  };
  Destination result;
  qsizetype p = skipSpace(pos);
  if (p < s.size() && s[p] == u'<') {
    ++p;
    while (p < s.size() && s[p] != u'>') {
      if (s[p] == u'\n' || s[p] == u'<') return {};
      // A backslash before ASCII punctuation is dropped and the punctuation kept, as in the bare
      // form.
      if (s[p] == u'\\' && p + 1 < s.size() && isAsciiPunctuation(s[p + 1])) ++p;
      result.address += s[p++];
    }
    if (p >= s.size()) return {};
    ++p;
  } else {
    // depth counts unmatched "(", so an address like "x_(y)" keeps its parentheses while an
    // unmatched ")" ends it; nesting past 32 gives up.
    int depth = 0;
    while (p < s.size()) {
      const QChar c = s[p];
      if (c.unicode() <= 0x20 || c.unicode() == 0x7f) break;
      if (c == u'\\' && p + 1 < s.size() && isAsciiPunctuation(s[p + 1])) {
        result.address += s[p + 1];
        p += 2;
        continue;
      }
      if (c == u'(') {
        if (++depth > 32) return {};
      } else if (c == u')') {
        if (depth == 0) break;
        --depth;
      }
      result.address += c;
      ++p;
    }
    // A "(" left open means the ")" that would end the link is missing.
    if (depth != 0) return {};
  }
  const qsizetype afterAddress = p;
  p = skipSpace(p);
  // A title needs white space before it; its text is read only to find the end and is discarded.
  if (p < s.size() && p > afterAddress && (s[p] == u'"' || s[p] == u'\'' || s[p] == u'(')) {
    const QChar close = s[p] == u'(' ? QChar(u')') : s[p];
    ++p;
    // A title ends at its closing mark; a blank line, or an unescaped "(" inside parentheses,
    // means there is none, which also keeps every scan short.
    while (p < s.size() && s[p] != close) {
      if ((close == u')' && s[p] == u'(') || (s[p] == u'\n' && p + 1 < s.size() && s[p + 1] == u'\n')) return {};
      if (s[p] == u'\\' && p + 1 < s.size()) ++p;
      ++p;
    }
    if (p >= s.size()) return {};
    p = skipSpace(p + 1);
  }
  if (p >= s.size() || s[p] != u')') return {};
  result.end = p + 1;
  return result;
}

/// The length of an autolink `<scheme:...>` starting at `pos`, 0 when there is none.
qsizetype autolinkLength(QStringView s, qsizetype pos) {
  qsizetype p = pos + 1;
  const qsizetype schemeStart = p;
  // The scheme is a letter, then letters, digits, "+", "." or "-", 2 to 32 characters in all; a
  // longer one stops the loop short of the colon and fails.
  while (p < s.size() && p - schemeStart < 32 &&
         ((s[p] >= u'a' && s[p] <= u'z') || (s[p] >= u'A' && s[p] <= u'Z') ||
          (p > schemeStart && ((s[p] >= u'0' && s[p] <= u'9') || s[p] == u'+' || s[p] == u'.' || s[p] == u'-')))) {
    ++p;
  }
  if (p - schemeStart < 2 || p >= s.size() || s[p] != u':') return 0;
  ++p;
  while (p < s.size() && s[p] != u'>') {
    if (s[p].unicode() <= 0x20 || s[p] == u'<') return 0;
    ++p;
  }
  return p < s.size() ? p + 1 - pos : 0;
}

class Renderer {
public:
  Renderer(QStringView source, const Style &style, bool allowLinks)
      : s_(source), style_(style), allowLinks_(allowLinks) {}

  QString run() {
    scan();
    processEmphasis();
    QString out;
    out.reserve(s_.size() + s_.size() / 4 + 16);
    // Nodes are walked by their links, not in vector order, since inserted tags are pushed at the
    // vector's end.
    for (int n = head_; n != -1; n = nodes_[static_cast<std::size_t>(n)].next) {
      const Node &node = nodes_[static_cast<std::size_t>(n)];
      if (node.kind == Node::Kind::markup) {
        out += node.text;
      } else {
        // Text nodes and whatever delimiter characters no match used are escaped alike.
        appendEscaped(out, node.text);
      }
    }
    return out;
  }

private:
  // A piece of output. prev and next are vector indexes, -1 at the ends; a delimiter node holds
  // its run's unused characters.
  struct Node {
    enum class Kind { text, delimiter, markup };
    Kind kind = Kind::text;
    QString text;
    int prev = -1;
    int next = -1;
  };

  // A run that may still match: count is what is left, original the run length for the rule of
  // three, and prev and next link the runs still in play, in source order.
  struct Delimiter {
    int node = -1;
    QChar ch;
    int count = 0;
    int original = 0;
    bool canOpen = false;
    bool canClose = false;
    int prev = -1;
    int next = -1;
  };

  Node &node(int index) { return nodes_[static_cast<std::size_t>(index)]; }
  Delimiter &delimiter(int index) { return delimiters_[static_cast<std::size_t>(index)]; }

  // Pending text is flushed first, so it comes before the new node.
  int append(Node::Kind kind, QString text) {
    flushText();
    return appendNode(kind, std::move(text));
  }

  int appendNode(Node::Kind kind, QString text) {
    const int index = static_cast<int>(nodes_.size());
    nodes_.push_back({kind, std::move(text), tail_, -1});
    if (tail_ != -1) node(tail_).next = index;
    if (head_ == -1) head_ = index;
    tail_ = index;
    return index;
  }

  void flushText() {
    if (pending_.isEmpty()) return;
    QString text = std::move(pending_);
    pending_.clear();
    appendNode(Node::Kind::text, std::move(text));
  }

  // insertAfter and insertBefore place a tag right next to a delimiter node, so a tag added later
  // lies outside those added earlier at the same node.
  void insertAfter(int at, QString markup) {
    const int index = static_cast<int>(nodes_.size());
    const int next = node(at).next;
    nodes_.push_back({Node::Kind::markup, std::move(markup), at, next});
    node(at).next = index;
    if (next != -1) {
      node(next).prev = index;
    } else {
      tail_ = index;
    }
  }

  void insertBefore(int at, QString markup) {
    const int index = static_cast<int>(nodes_.size());
    const int prev = node(at).prev;
    nodes_.push_back({Node::Kind::markup, std::move(markup), prev, at});
    node(at).prev = index;
    if (prev != -1) {
      node(prev).next = index;
    } else {
      head_ = index;
    }
  }

  // backtickRuns_ gets each run's start under its length, in ascending order; closingBracket_
  // pairs each "[" with the nearest unpaired "]" after it. Escaped characters are skipped as scan
  // skips them.
  void prepareTables() {
    std::vector<qsizetype> open;
    for (qsizetype i = 0; i < s_.size(); ++i) {
      const QChar c = s_[i];
      if (c == u'\\' && i + 1 < s_.size() && isAsciiPunctuation(s_[i + 1])) {
        ++i;
      } else if (c == u'`') {
        qsizetype end = i;
        while (end < s_.size() && s_[end] == u'`') ++end;
        backtickRuns_[end - i].push_back(i);
        i = end - 1;
      } else if (allowLinks_ && c == u'[') {
        open.push_back(i);
      } else if (allowLinks_ && c == u']' && !open.empty()) {
        closingBracket_[open.back()] = i;
        open.pop_back();
      }
    }
  }

  /// Where the closing run of a code span opened by `length` backticks at `pos` starts; -1 when
  /// there is none.
  qsizetype codeSpanCloser(qsizetype pos, qsizetype length) const {
    const auto runs = backtickRuns_.find(length);
    if (runs == backtickRuns_.end()) return -1;
    // The first run of the same length starting after this one's last backtick: in "``a``" the
    // opener at 0 finds the run at 3.
    const auto it = std::upper_bound(runs->second.begin(), runs->second.end(), pos + length - 1);
    return it == runs->second.end() ? -1 : *it;
  }

  void codeSpan(QStringView content) {
    // One space comes off each end when both ends are spaces and the content is not all spaces, so
    // "`` `x` ``" shows "`x`".
    if (content.size() >= 2 && content.front() == u' ' && content.back() == u' ' &&
        std::any_of(content.begin(), content.end(), [](QChar c) { return c != u' '; })) {
      content = content.mid(1, content.size() - 2);
    }
    const QString family = cssSafe(style_.monoFamily);
    QString html = family.isEmpty() ? QStringLiteral("<code>")
                                    : QStringLiteral("<span style=\"font-family:'") + family + QStringLiteral("'\">");
    appendEscaped(html, content);
    html += family.isEmpty() ? QStringLiteral("</code>") : QStringLiteral("</span>");
    append(Node::Kind::markup, std::move(html));
  }

  void link(QStringView label, const QString &address, bool renderLabel) {
    QString html;
    const std::optional<QUrl> url = openableLink(QUrl(address, QUrl::TolerantMode));
    const bool live = url.has_value();
    if (live) {
      html += QStringLiteral("<a href=\"");
      appendEscaped(html, QString::fromLatin1(url->toEncoded()));
      html += u'"';
      const QString colour = cssSafe(style_.linkColor);
      if (!colour.isEmpty()) html += QStringLiteral(" style=\"color:") + colour + u'"';
      html += u'>';
    }
    // A bracketed label renders its own emphasis and code through a nested renderer with links
    // off, so anchors never nest; an autolink's label shows as written.
    if (renderLabel) {
      html += Renderer(label, style_, false).run();
    } else {
      appendEscaped(html, label);
    }
    if (live) html += QStringLiteral("</a>");
    append(Node::Kind::markup, std::move(html));
  }

  void delimiterRun(qsizetype pos, qsizetype length) {
    const QChar ch = s_[pos];
    // Text edges count as spaces, so a run at the very start is left-flanking when a letter
    // follows.
    const QChar before = pos > 0 ? s_[pos - 1] : QChar(u' ');
    const QChar after = pos + length < s_.size() ? s_[pos + length] : QChar(u' ');
    const bool leftFlanking = !isSpace(after) && (!isPunctuation(after) || isSpace(before) || isPunctuation(before));
    const bool rightFlanking =
        !isSpace(before) && (!isPunctuation(before) || isSpace(after) || isPunctuation(after));
    Delimiter d;
    d.ch = ch;
    d.count = d.original = static_cast<int>(std::min<qsizetype>(length, 1 << 20));
    if (ch == u'*') {
      d.canOpen = leftFlanking;
      d.canClose = rightFlanking;
    } else {
      // An underscore between letters neither opens nor closes: in "a_b" both flanks hold but
      // neither neighbour is punctuation, so snake_case stays plain.
      d.canOpen = leftFlanking && (!rightFlanking || isPunctuation(before));
      d.canClose = rightFlanking && (!leftFlanking || isPunctuation(after));
    }
    d.node = append(Node::Kind::delimiter, s_.mid(pos, length).toString());
    d.prev = lastDelimiter_;
    const int index = static_cast<int>(delimiters_.size());
    if (lastDelimiter_ != -1) delimiter(lastDelimiter_).next = index;
    delimiters_.push_back(d);
    lastDelimiter_ = index;
  }

  void scan() {
    prepareTables();
    qsizetype i = 0;
    while (i < s_.size()) {
      const QChar c = s_[i];
      if (c == u'\\' && i + 1 < s_.size() && (isAsciiPunctuation(s_[i + 1]) || s_[i + 1] == u'\n')) {
        pending_ += s_[i + 1];
        i += 2;
      } else if (c == u'`') {
        qsizetype length = 0;
        while (i + length < s_.size() && s_[i + length] == u'`') ++length;
        const qsizetype closer = codeSpanCloser(i, length);
        if (closer < 0) {
          pending_ += s_.mid(i, length);
          i += length;
        } else {
          codeSpan(s_.mid(i + length, closer - i - length));
          i = closer + length;
        }
      } else if (c == u'[' && allowLinks_ && tryLink(i)) {
        // tryLink moved `i` past the link
      } else if (c == u'<' && allowLinks_ && autolinkLength(s_, i) > 0) {
        // autolinkLength runs again to get the length; the label is the address between the
        // brackets.
        const qsizetype length = autolinkLength(s_, i);
        const QStringView address = s_.mid(i + 1, length - 2);
        link(address, address.toString(), false);
        i += length;
      } else if (c == u'*' || c == u'_') {
        qsizetype length = 0;
        while (i + length < s_.size() && s_[i + length] == c) ++length;
        delimiterRun(i, length);
        i += length;
      } else {
        pending_ += c;
        ++i;
      }
      // Set only by tryLink; a link always ends past position 0, so 0 means none.
      if (linkEnd_ > 0) {
        i = linkEnd_;
        linkEnd_ = 0;
      }
    }
    flushText();
  }

  bool tryLink(qsizetype open) {
    const auto closing = closingBracket_.find(open);
    if (closing == closingBracket_.end()) return false;
    const qsizetype close = closing->second;
    if (close + 1 >= s_.size() || s_[close + 1] != u'(') return false;
    const Destination destination = parseDestination(s_, close + 2);
    if (destination.end < 0) return false;
    link(s_.mid(open + 1, close - open - 1), destination.address, true);
    linkEnd_ = destination.end;
    return true;
  }

  // Unlinks the run from its neighbours; lastDelimiter_ is left alone, as removal happens only in
  // processEmphasis, after the scan.
  void removeDelimiter(int index) {
    Delimiter &d = delimiter(index);
    if (d.prev != -1) delimiter(d.prev).next = d.next;
    if (d.next != -1) delimiter(d.next).prev = d.prev;
  }

  void processEmphasis() {
    // The lowest opener worth looking at again, by closer character, whether the closer can open,
    // and its run length modulo 3: keeps the search linear on long texts of unmatched runs.
    std::array<int, 12> bottom;
    bottom.fill(-1);
    // Delimiter indexes follow source order, so comparing an opener's index with bottom tells
    // whether it lies above the floor.
    int current = delimiters_.empty() ? -1 : 0;
    while (current != -1) {
      Delimiter &closer = delimiter(current);
      if (!closer.canClose) {
        current = closer.next;
        continue;
      }
      const auto key = static_cast<std::size_t>((closer.ch == u'*' ? 0 : 6) + (closer.canOpen ? 3 : 0) + closer.original % 3);
      int opener = closer.prev;
      while (opener != -1 && opener > bottom[key]) {
        const Delimiter &o = delimiter(opener);
        if (o.ch == closer.ch && o.canOpen) {
          // The rule of three: when either run can both open and close, lengths summing to a
          // multiple of 3 do not pair unless both are multiples of 3; "*" then cannot pair with a
          // closing "**" that can also open (1 + 2 = 3).
          const bool oddMatch = (o.canClose || closer.canOpen) && (o.original + closer.original) % 3 == 0 &&
                                !(o.original % 3 == 0 && closer.original % 3 == 0);
          // A same-character opener that passes ends the search; one failing the rule is stepped
          // over.
          if (!oddMatch) break;
        }
        opener = o.prev;
      }
      if (opener != -1 && opener > bottom[key]) {
        Delimiter &o = delimiter(opener);
        // Two characters from each side make strong emphasis, else one: "***a***" first gives
        // "*<b>a</b>*", then the same closer matches again, giving "<i><b>a</b></i>".
        const int use = (o.count >= 2 && closer.count >= 2) ? 2 : 1;
        o.count -= use;
        closer.count -= use;
        // Characters come off the sides facing the content: the opener's end and the closer's
        // start.
        node(o.node).text.chop(use);
        node(closer.node).text.remove(0, use);
        insertAfter(o.node, use == 2 ? QStringLiteral("<b>") : QStringLiteral("<i>"));
        insertBefore(closer.node, use == 2 ? QStringLiteral("</b>") : QStringLiteral("</i>"));
        // Runs between the two can no longer match anything.
        o.next = current;
        closer.prev = opener;
        if (o.count == 0) removeDelimiter(opener);
        if (closer.count == 0) {
          const int next = closer.next;
          removeDelimiter(current);
          current = next;
        }
      } else {
        // Every run up to closer.prev failed for this key, so later closers with the same key stop
        // searching there.
        bottom[key] = closer.prev;
        const int next = closer.next;
        // A closer that can also open stays as an opener for later closers.
        if (!closer.canOpen) removeDelimiter(current);
        current = next;
      }
    }
  }

  QStringView s_;
  const Style &style_;
  bool allowLinks_;
  std::vector<Node> nodes_;
  int head_ = -1;
  int tail_ = -1;
  QString pending_;
  std::vector<Delimiter> delimiters_;
  int lastDelimiter_ = -1;
  std::map<qsizetype, std::vector<qsizetype>> backtickRuns_;
  std::map<qsizetype, qsizetype> closingBracket_;
  qsizetype linkEnd_ = 0;
};

} // namespace

// pre-wrap keeps runs of spaces as written; line feeds were already turned into breaks.
QString toHtml(QStringView source, const Style &style) {
  return QStringLiteral("<span style=\"white-space:pre-wrap\">") + Renderer(source, style, true).run() +
         QStringLiteral("</span>");
}

bool isOpenableLink(const QUrl &url) {
  if (!url.isValid()) return false;
  const QString scheme = url.scheme();
  // http and https need a host, so "http:foo" is refused; mailto needs an address in its path.
  if (scheme == u"http" || scheme == u"https") return !url.host().isEmpty();
  if (scheme == u"mailto") return !url.path().isEmpty();
  return false;
}

std::optional<QUrl> openableLink(const QUrl &url) {
  if (!isOpenableLink(url)) return std::nullopt;
  if (url.scheme() != u"mailto") return url;
  QUrl mail;
  mail.setScheme(QStringLiteral("mailto"));
  // Only the path and the allowed fields are copied, so a fragment or other query fields never
  // reach the mail client.
  mail.setPath(url.path(QUrl::FullyEncoded), QUrl::TolerantMode);
  QString fields;
  const QUrlQuery query(url);
  for (const auto &[key, value] : query.queryItems(QUrl::FullyEncoded)) {
    // Field names are compared after percent-decoding and lowering case, so "Subject" or a
    // percent-encoded name counts; kept pairs stay encoded as written.
    const QString name = QUrl::fromPercentEncoding(key.toUtf8()).toLower();
    if (name != u"subject" && name != u"body" && name != u"cc") continue;
    if (!fields.isEmpty()) fields += u'&';
    fields += key + u'=' + value;
  }
  if (!fields.isEmpty()) mail.setQuery(fields, QUrl::TolerantMode);
  return mail;
}

} // namespace corvane::InlineMarkdown
