#pragma once

// Inline Markdown of one paragraph or list item turned into the small rich-text subset that a
// text view draws: emphasis, strong emphasis, code spans and links. Every character of the source
// is escaped, so markup, entities and image tags written in a reply show as the characters they
// are; the only tags in the result are the renderer's own. Line feeds and runs of spaces stay as
// written. A link becomes clickable only when its address is one the user may open (http, https,
// mailto); any other link shows its text alone.

#include <QString>
#include <QStringView>
#include <QUrl>

#include <optional>

namespace corvane::InlineMarkdown {

struct Style {
  /// Family of code spans; left to the text view's font when empty.
  QString monoFamily;
  /// Colour of link text as "#rrggbb"; the text view's link colour when empty.
  QString linkColor;
};

/// The rich text of `source`.
QString toHtml(QStringView source, const Style &style = {});

/// An address the application hands to the browser: http, https or mailto, with something after
/// the scheme.
bool isOpenableLink(const QUrl &url);

/// What is handed on for an openable address, none for any other: http and https as they are; a
/// mail address with its recipients and only the "subject", "body" and "cc" fields, so that a
/// reply's link cannot have the mail client attach a local file ("attach=") or add hidden
/// recipients.
std::optional<QUrl> openableLink(const QUrl &url);

} // namespace corvane::InlineMarkdown
