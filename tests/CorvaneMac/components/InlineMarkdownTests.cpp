/*
 * Tests the inline Markdown renderer, which turns one paragraph of source into HTML. Emphasis,
 * code spans and links become tags, while any HTML, entities or script in the source come out
 * escaped as text. A link becomes an anchor only when its address is a web or mail address. Any
 * other scheme, and any relative path, leaves just the link text. Mail addresses are narrowed to a
 * few fields before being rendered or opened, and a last test feeds long unmatched input with a
 * time bound to catch a quadratic search.
 */
#include "Design/InlineMarkdown.h"
#include "QtPrinters.h"

#include <QElapsedTimer>
#include <gtest/gtest.h>

using namespace corvane;

namespace {

// These are the code font and link colour found in every expected string below: 'Mono' in code
// spans and #0a64d8 in link styles.
const InlineMarkdown::Style style{QStringLiteral("Mono"), QStringLiteral("#0a64d8")};

/// The rendered body without the outer span that keeps white space.
QString body(const char16_t *source) {
  const QString html = InlineMarkdown::toHtml(QString::fromUtf16(source), style);
  const QString open = QStringLiteral("<span style=\"white-space:pre-wrap\">");
  const QString close = QStringLiteral("</span>");
  // Every render is wrapped in one pre-wrap span. This flags output that lacks it, and mid then
  // strips the span so that the cases compare only the inner HTML.
  EXPECT_TRUE(html.startsWith(open) && html.endsWith(close)) << html.toStdString();
  return html.mid(open.size(), html.size() - open.size() - close.size());
}

// One row of the table: name is printed on failure, source is the Markdown, and html is the
// expected body.
struct InlineCase {
  const char *name;
  const char16_t *source;
  const char16_t *html;
};

} // namespace

TEST(InlineMarkdown, RendersEmphasisCodeAndLinks) {
  // The cases show the rules. Triple stars nest bold inside italic. Stars emphasise inside words
  // and underscores do not, and runs with no closer stay as typed. Code spans escape their
  // content. A link's title is dropped, a space in an angle address becomes %20, and a quote in an
  // address is percent-encoded so it cannot end the href. Image syntax yields a '!' and a plain
  // link, so nothing is fetched. Line feeds become br, while spaces and tabs stay.
  const InlineCase cases[] = {
      {"strong", u"**b**", u"<b>b</b>"},
      {"emphasis", u"*i* and _j_", u"<i>i</i> and <i>j</i>"},
      {"both", u"***x***", u"<i><b>x</b></i>"},
      {"nested", u"*a **b** c*", u"<i>a <b>b</b> c</i>"},
      {"star works inside words", u"2*3*4", u"2<i>3</i>4"},
      {"underscore does not", u"snake_case_name", u"snake_case_name"},
      {"unclosed runs stay", u"**open and `tick", u"**open and `tick"},
      {"escaped stars", u"\\*not\\*", u"*not*"},
      {"code span", u"`c`", u"<span style=\"font-family:'Mono'\">c</span>"},
      {"code span keeps markup literal", u"`<b>*x*</b>`",
       u"<span style=\"font-family:'Mono'\">&lt;b&gt;*x*&lt;/b&gt;</span>"},
      {"double backticks", u"`` a`b ``", u"<span style=\"font-family:'Mono'\">a`b</span>"},
      {"link", u"[t](https://example.com/a?b=1&c=2)",
       u"<a href=\"https://example.com/a?b=1&amp;c=2\" style=\"color:#0a64d8\">t</a>"},
      {"link text with emphasis", u"[**go** now](http://a.example)",
       u"<a href=\"http://a.example\" style=\"color:#0a64d8\"><b>go</b> now</a>"},
      {"mail link", u"[me](mailto:me@example.com)", u"<a href=\"mailto:me@example.com\" style=\"color:#0a64d8\">me</a>"},
      {"angle address with space", u"[s](<https://a.example/x y>)",
       u"<a href=\"https://a.example/x%20y\" style=\"color:#0a64d8\">s</a>"},
      {"title is dropped", u"[t](https://a.example \"T\")", u"<a href=\"https://a.example\" style=\"color:#0a64d8\">t</a>"},
      {"autolink", u"<https://a.example/p>", u"<a href=\"https://a.example/p\" style=\"color:#0a64d8\">https://a.example/p</a>"},
      {"quote in address is encoded", u"[q](https://a.example/\"onmouseover=x)",
       u"<a href=\"https://a.example/%22onmouseover=x\" style=\"color:#0a64d8\">q</a>"},
      {"javascript link is inert", u"[t](javascript:alert(1))", u"t"},
      {"file link is inert", u"[t](file:///etc/passwd)", u"t"},
      {"custom scheme is inert", u"[t](corvane://open)", u"t"},
      {"relative link is inert", u"[t](/x)", u"t"},
      {"image syntax draws no image", u"![x](http://127.0.0.1:9/y)", u"!<a href=\"http://127.0.0.1:9/y\" style=\"color:#0a64d8\">x</a>"},
      {"brackets without address", u"[a] [b]()", u"[a] b"},
      {"html image tag is text", u"<img src=\"http://127.0.0.1:9/x\">",
       u"&lt;img src=&quot;http://127.0.0.1:9/x&quot;&gt;"},
      {"bold tag is text", u"<b>x</b>", u"&lt;b&gt;x&lt;/b&gt;"},
      {"entity is text", u"&amp; &#60;", u"&amp;amp; &amp;#60;"},
      {"script is text", u"<script>alert('x')</script>", u"&lt;script&gt;alert(&#39;x&#39;)&lt;/script&gt;"},
      {"javascript autolink is inert", u"<javascript:alert(1)>", u"javascript:alert(1)"},
      {"white space kept", u"a  b\n  c\t", u"a  b<br>  c\t"},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(body(c.source), QString::fromUtf16(c.html)) << c.name;
  }
}

// Only http, https and mailto are accepted, and only with something after the scheme. Scheme case
// does not matter, so the upper-case https address passes. The bare 'https:' and 'mailto:', the
// empty URL and ftp do not.
TEST(InlineMarkdown, OpensOnlyWebAndMailAddresses) {
  const std::pair<const char *, bool> cases[] = {
      {"https://example.com/x", true}, {"http://127.0.0.1:8080", true}, {"mailto:a@example.com", true},
      {"HTTPS://EXAMPLE.COM", true},   {"javascript:alert(1)", false},  {"file:///etc/passwd", false},
      {"corvane://callback", false},   {"data:text/html,x", false},     {"https:", false},
      {"mailto:", false},              {"", false},                     {"ftp://example.com", false},
  };
  for (const auto &[text, openable] : cases) {
    // StrictMode makes QUrl reject malformed text rather than correct it, so each case is judged
    // on the text as written.
    EXPECT_EQ(InlineMarkdown::isOpenableLink(QUrl(QString::fromUtf8(text), QUrl::StrictMode)), openable) << text;
  }
}

// openableLink returns an optional URL, in the form it will be handed on. For mailto it keeps the
// recipients and the subject, body and cc fields, matched in any letter case. It drops the others,
// attach, bcc and to among them, and the fragment too. Repeated kept fields stay in their order.
// Web addresses pass through unchanged, query and fragment included.
TEST(InlineMarkdown, MailAddressesKeepOnlyTheirRecipientsSubjectBodyAndCopy) {
  const std::pair<const char *, const char *> cases[] = {
      {"mailto:a@b.c?attach=/home/u/.ssh/id_ed25519", "mailto:a@b.c"},
      {"mailto:a@b.c?subject=Hi%20there&attach=/etc/passwd&body=x%26y", "mailto:a@b.c?subject=Hi%20there&body=x%26y"},
      {"mailto:a@b.c?ATTACHMENT=/x&Attach=/y&cc=d@e.f", "mailto:a@b.c?cc=d@e.f"},
      {"mailto:a@b.c?bcc=hidden@e.f&to=other@e.f&Subject=S", "mailto:a@b.c?Subject=S"},
      {"mailto:a@b.c,d@e.f?body=one&body=two", "mailto:a@b.c,d@e.f?body=one&body=two"},
      {"mailto:a@b.c#attach=/x", "mailto:a@b.c"},
      {"https://example.com/p?attach=x#f", "https://example.com/p?attach=x#f"},
  };
  for (const auto &[text, handed] : cases) {
    const auto link = InlineMarkdown::openableLink(QUrl(QString::fromUtf8(text), QUrl::StrictMode));
    ASSERT_TRUE(link) << text;
    EXPECT_EQ(link->toString(QUrl::FullyEncoded), QString::fromUtf8(handed)) << text;
  }
  // An address that cannot be opened gives an empty result, not a narrowed one.
  EXPECT_FALSE(InlineMarkdown::openableLink(QUrl(QStringLiteral("file:///etc/passwd"))));
  // The rendered reply links to the address as it will be handed on.
  EXPECT_EQ(body(u"[x](mailto:a@b.c?attach=/k&subject=s)"),
            QStringLiteral("<a href=\"mailto:a@b.c?subject=s\" style=\"color:#0a64d8\">x</a>"));
}

TEST(InlineMarkdown, LongUnmatchedInputStaysLinear) {
  // Every "_" closer could look back over every "*" opener before it, no bracket closes, and every
  // link title in parentheses is left open: a quadratic search would take minutes here. The bound
  // is loose, as the sanitizers on a busy two-core machine take seconds even when linear.
  QString text;
  // Each repeat opens an emphasis and a bracket that nothing closes: 7 characters, so 280000 in
  // all.
  for (int i = 0; i < 40000; ++i) text += QStringLiteral("*a_ [b ");
  // Each repeat here is a link address followed by an unclosed title: 9 characters, so 180000 in
  // all.
  for (int i = 0; i < 20000; ++i) text += QStringLiteral("[a](b (c ");
  QElapsedTimer timer;
  timer.start();
  const QString html = InlineMarkdown::toHtml(text, style);
  // The bound is in milliseconds.
  EXPECT_LT(timer.elapsed(), 30000);
  // Unmatched runs come through as typed, so pieces of the source sit side by side in the output.
  EXPECT_TRUE(html.contains(QStringLiteral("*a_ [b *a_")));
  EXPECT_TRUE(html.contains(QStringLiteral("[a](b (c [a](b (c")));
}
