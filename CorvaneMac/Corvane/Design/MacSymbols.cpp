/*
 * Maps the symbol names the screens use to single glyphs of an icon font bundled as a Qt resource,
 * and makes that font available for text rendering. One fixed array is the only table: glyphOf
 * searches it entry by entry and names lists it in the same order. The font is registered the
 * first time family is read, so a view that sets its font family before drawing a glyph draws with
 * a font that is already loaded.
 */
#include "Corvane/Design/MacSymbols.h"

#include <QFontDatabase>

#include <mutex>
#include <string_view>
#include <utility>

namespace corvane {

namespace {

// Symbol name → Material Icons code point.
constexpr std::pair<std::string_view, char16_t> symbols[] = {
    {"arrow.triangle.2.circlepath", 0xe627},   // sync
    {"arrow.triangle.swap", 0xe8d4},           // swap_horiz
    {"arrow.up", 0xe5d8},                      // arrow_upward
    {"arrow.up.circle.fill", 0xf182},          // arrow_circle_up
    {"bubble.left", 0xe0cb},                   // chat_bubble_outline
    {"bubble.left.and.bubble.right", 0xe0bf},  // forum
    {"checkmark", 0xe5ca},                     // check
    {"checkmark.circle", 0xe92d},              // check_circle_outline
    {"checkmark.circle.fill", 0xe86c},         // check_circle
    {"checkmark.seal.fill", 0xef76},           // verified
    {"checkmark.shield", 0xe8e8},              // verified_user
    {"chevron.down", 0xe5cf},                  // expand_more
    {"chevron.right", 0xe5cc},                 // chevron_right
    {"circle.dotted", 0xe836},                 // radio_button_unchecked
    {"cloud.fill", 0xe2bd},                    // cloud
    {"doc.text", 0xe873},                      // description
    {"dot.radiowaves.left.and.right", 0xe51e}, // sensors
    {"exclamationmark.triangle", 0xf083},      // warning_amber
    {"exclamationmark.triangle.fill", 0xe002}, // warning
    {"gearshape", 0xe8b8},                     // settings
    {"gift", 0xe8f6},                          // card_giftcard
    {"hourglass", 0xe88b},                     // hourglass_empty
    {"info.circle", 0xe88f},                   // info_outline
    {"key", 0xe73c},                           // key
    {"key.fill", 0xe0da},                      // vpn_key
    {"laptopcomputer", 0xe31e},                // laptop
    {"link", 0xe157},                          // link
    {"lock", 0xe899},                          // lock_outline
    {"lock.fill", 0xe897},                     // lock
    {"person.2.badge.gearshape", 0xf02e},      // manage_accounts
    {"person.crop.circle", 0xe7ff},            // person_outline
    {"person.crop.circle.fill", 0xe853},       // account_circle
    {"plus", 0xe145},                          // add
    {"safari", 0xe87a},                        // explore
    {"square.and.pencil", 0xe745},             // edit_note
    {"stop.circle", 0xef71},                   // stop_circle
    {"stop.circle.fill", 0xef71},              // stop_circle
    {"stop.fill", 0xe047},                     // stop
    {"trash", 0xe872},                         // delete
    {"xmark", 0xe5cd},                         // close
    {"xmark.circle", 0xe888},                  // highlight_off
    {"xmark.circle.fill", 0xe5c9},             // cancel
};

// Adds the bundled font file to the application's font database at most once per process;
// std::call_once also makes a concurrent first call wait instead of registering the file a second
// time.
void registerIconFont() {
  static std::once_flag once;
  std::call_once(once, [] {
    QFontDatabase::addApplicationFont(QStringLiteral(":/qt/qml/Corvane/Design/Icons/MaterialIcons-Regular.ttf"));
  });
}

} // namespace

// Registration is tied to this read rather than to a constructor, so the static glyphOf and names
// never load the font, and the CONSTANT property that QML reads is what triggers it.
QString MacSymbols::family() {
  registerIconFont();
  return QStringLiteral("Material Icons");
}

// Converts the name to UTF-8 once, then compares it with each entry in turn; the first match wins,
// and a name the table lacks gives an empty QString.
QString MacSymbols::glyphOf(const QString &name) {
  const std::string utf8 = name.toStdString();
  for (const auto &[symbol, codePoint] : symbols) {
    // Each code point fits in one UTF-16 unit, so the glyph is a one-character string.
    if (symbol == utf8) return QString(QChar(codePoint));
  }
  return {};
}

QStringList MacSymbols::names() {
  QStringList list;
  // fromLatin1 is enough because every name in the table is plain ASCII; the explicit length means
  // no terminator is needed.
  for (const auto &[symbol, codePoint] : symbols) list.append(QString::fromLatin1(symbol.data(), static_cast<qsizetype>(symbol.size())));
  return list;
}

} // namespace corvane
