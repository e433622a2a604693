/*
 * Registers the bundled font files with QFontDatabase once per process and turns family, size and
 * weight-class requests into QFont values. MacFontRegistry::process builds a function-local static
 * over the resource folder. MacFontsQml holds a reference to that registry and forwards to it, so
 * QML and C++ see the same availability flags. Sizes arrive in logical pixels and are converted to
 * points.
 */
#include "Corvane/Design/MacFonts.h"

#include "Design/CVFont.h"
#include "Platform/QtText.h"

#include <QDir>
#include <QFileInfo>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QScreen>

#include <algorithm>

namespace corvane {

namespace {

// A font's size is kept in points; one design point is one logical pixel at the screen's DPI.
void setLogicalPixelSize(QFont &font, double size) {
  const QScreen *screen = QGuiApplication::primaryScreen();
  const double dpi = screen ? screen->logicalDotsPerInchY() : 96.0;
  // Worked example: 13 logical pixels at 72 dpi is 13 points, and at 96 dpi is 13 * 72 / 96 = 9.75
  // points; a missing screen or a dpi of zero falls back to 96.
  font.setPointSizeF(size * 72.0 / (dpi > 0 ? dpi : 96.0));
}

QFont familyFont(bool available, std::string_view family, QFontDatabase::SystemFont fallback, double size,
                 int weightClass) {
  QFont font;
  if (available) {
    font = QFont(qtText(family));
    // The requested class goes through CVFont for the family before it becomes a QFont::Weight.
    const auto weight = CVFont::faceWeightClass(family, CVFont::weightFromClass(weightClass));
    font.setWeight(static_cast<QFont::Weight>(weight));
  } else {
    font = QFontDatabase::systemFont(fallback);
    // Clamping keeps the weight in QFont's 1 to 1000 range: 0 becomes 1 and 1200 becomes 1000.
    font.setWeight(static_cast<QFont::Weight>(std::clamp(weightClass, 1, 1000)));
  }
  // A zero or negative size is drawn at 1 logical pixel.
  setLogicalPixelSize(font, size > 0 ? size : 1);
  return font;
}

} // namespace

MacFontRegistry::MacFontRegistry(const QString &root) {
  const QDir folder(root);
  // Sorted by name, so the files register in the same order on every run.
  const auto entries = folder.entryInfoList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
  for (const QFileInfo &entry : entries) {
    const QString extension = entry.suffix().toLower();
    if (extension != u"ttf" && extension != u"otf") continue;
    // Registering a file again gives another id, so "already registered" counts like a success.
    if (QFontDatabase::addApplicationFont(entry.filePath()) != -1) registered_ = true;
  }
  // The families count only when a bundled file registered, so an empty folder leaves both flags
  // false.
  hasSans_ = registered_ && QFontDatabase::hasFamily(qtText(CVFont::sansFamily));
  hasMono_ = registered_ && QFontDatabase::hasFamily(qtText(CVFont::monoFamily));
}

QString MacFontRegistry::defaultRoot() { return QStringLiteral(":/qt/qml/Corvane/Design/Fonts"); }

const MacFontRegistry &MacFontRegistry::process() {
  // A function-local static is initialised once, and that is safe even when the first calls come
  // from several threads.
  static const MacFontRegistry registry(defaultRoot());
  return registry;
}

QFont MacFontRegistry::sans(double size, int weightClass) const {
  return familyFont(hasSans_, CVFont::sansFamily, QFontDatabase::GeneralFont, size, weightClass);
}

QFont MacFontRegistry::mono(double size, int weightClass) const {
  return familyFont(hasMono_, CVFont::monoFamily, QFontDatabase::FixedFont, size, weightClass);
}

MacFontsQml::MacFontsQml(const MacFontRegistry &registry, QObject *parent) : QObject(parent), registry_(registry) {}

MacFontsQml *MacFontsQml::create(QQmlEngine *, QJSEngine *) { return new MacFontsQml(MacFontRegistry::process()); }

QFont MacFontsQml::tracked(QFont font, qreal tracking) const {
  font.setLetterSpacing(QFont::AbsoluteSpacing, tracking);
  return font;
}

QString MacFontsQml::sansFamily() { return qtText(CVFont::sansFamily); }
QString MacFontsQml::monoFamily() { return qtText(CVFont::monoFamily); }

} // namespace corvane
