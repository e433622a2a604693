/*
 * Tests MacFontRegistry, which registers the font files under a root directory and hands out sans
 * and mono QFonts for a design size and weight. It falls back to the system fonts when its own
 * families were not registered. The fixture clears all application fonts before each case, and
 * afterwards registers the bundled root and the icon font again, so no case leaves later tests
 * without fonts. Cases copy single bundled files into a temporary directory under chosen names to
 * control exactly what the registry sees.
 */
#include "Corvane/Design/MacFonts.h"

#include <QFile>
#include <QFontDatabase>
#include <QFontInfo>
#include <QGuiApplication>
#include <QGlyphRun>
#include <QRawFont>
#include <QScreen>
#include <QTextLayout>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace corvane;

namespace {

const QString sans = QStringLiteral("Plus Jakarta Sans");
const QString mono = QStringLiteral("JetBrains Mono");

// Path of a named file inside the bundled font root.
QString bundled(const QString &name) { return MacFontRegistry::defaultRoot() + u'/' + name; }

void copyInto(const QTemporaryDir &dir, const QString &from, const QString &to) {
  ASSERT_TRUE(QFile::copy(from, dir.filePath(to))) << to.toStdString();
}

// Converts point size to logical pixels at the primary screen's DPI, the unit in which design
// sizes are given.
double logicalPixels(const QFont &font) {
  return font.pointSizeF() * QGuiApplication::primaryScreen()->logicalDotsPerInchY() / 72.0;
}

// Each case starts from a font database without application fonts and leaves the bundled ones
// registered again for the other tests.
class FontRegistry : public ::testing::Test {
protected:
  void SetUp() override { QFontDatabase::removeAllApplicationFonts(); }
  void TearDown() override {
    QFontDatabase::removeAllApplicationFonts();
    MacFontRegistry restored(MacFontRegistry::defaultRoot());
    // The icon font is added back by path as well, since removeAllApplicationFonts dropped it too.
    QFontDatabase::addApplicationFont(QStringLiteral(":/qt/qml/Corvane/Design/Icons/MaterialIcons-Regular.ttf"));
  }
  QTemporaryDir dir;
};

} // namespace

TEST_F(FontRegistry, BundledFamiliesServeTheirFaces) {
  const MacFontRegistry registry(MacFontRegistry::defaultRoot());
  EXPECT_TRUE(registry.registered());
  EXPECT_TRUE(registry.hasSans());
  EXPECT_TRUE(registry.hasMono());

  struct Case {
    QFont font;
    QString family;
    int weight;
  };
  // Requested weights snap to the faces shipped: sans 800 gives 700 and 300 gives 400, while mono
  // 700 gives 600 and 450 gives 400. Sans 500 and mono 600 come back as asked.
  const Case cases[] = {
      {registry.sans(13.5, 500), sans, 500}, {registry.sans(12, 800), sans, 700},
      {registry.sans(11, 300), sans, 400},   {registry.mono(10.5, 700), mono, 600},
      {registry.mono(11, 600), mono, 600},   {registry.mono(11, 450), mono, 400},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(c.font.family(), c.family);
    EXPECT_EQ(c.font.weight(), c.weight) << c.family.toStdString();
    const QFontInfo info(c.font);
    // QFontInfo reports the family actually matched, which catches a QFont that names the family
    // but falls back when drawn.
    EXPECT_EQ(info.family(), c.family) << "resolved to " << info.family().toStdString();
  }
  // A design point is one logical pixel, fractions kept.
  EXPECT_NEAR(logicalPixels(registry.sans(13.5, 400)), 13.5, 1e-6);
}

TEST_F(FontRegistry, UpperCaseExtensionsAndRepeatedRegistrationCount) {
  // Upper- and mixed-case extensions must still be picked up. A second registry over the same
  // files must still count as registered although the fonts are already loaded.
  copyInto(dir, bundled(QStringLiteral("JetBrainsMono-Regular.ttf")), QStringLiteral("MONO.TTF"));
  copyInto(dir, bundled(QStringLiteral("PlusJakartaSans-Medium.ttf")), QStringLiteral("sans.OtF"));
  const MacFontRegistry first(dir.path());
  EXPECT_TRUE(first.registered());
  EXPECT_TRUE(first.hasSans());
  EXPECT_TRUE(first.hasMono());
  const MacFontRegistry second(dir.path());
  EXPECT_TRUE(second.registered());
}

TEST_F(FontRegistry, NoUsableFilesMeansSystemFontsEvenForInstalledFamilies) {
  // The mono family being installed system-wide is a precondition. The checks below then show the
  // registry does not use it when it registered nothing itself.
  ASSERT_TRUE(QFontDatabase::hasFamily(mono)) << "the mono family is installed system-wide here";
  copyInto(dir, bundled(QStringLiteral("PlusJakartaSans-OFL.txt")), QStringLiteral("licence.txt"));
  // The only contents are a text file and a font under a .woff extension, so nothing registers;
  // `missing` points at a directory that does not exist.
  copyInto(dir, bundled(QStringLiteral("JetBrainsMono-Regular.ttf")), QStringLiteral("mono.woff"));
  const MacFontRegistry otherFormats(dir.path());
  const MacFontRegistry missing(dir.filePath(QStringLiteral("Fonts")));
  for (const MacFontRegistry *registry : {&otherFormats, &missing}) {
    EXPECT_FALSE(registry->registered());
    EXPECT_FALSE(registry->hasSans());
    EXPECT_FALSE(registry->hasMono());
    const QFont sansFont = registry->sans(12.5, 600);
    const QFont monoFont = registry->mono(11, 500);
    // The fallbacks are the system general and fixed fonts, with weight and logical size passed
    // through unchanged.
    EXPECT_EQ(sansFont.family(), QFontDatabase::systemFont(QFontDatabase::GeneralFont).family());
    EXPECT_EQ(monoFont.family(), QFontDatabase::systemFont(QFontDatabase::FixedFont).family());
    EXPECT_NE(monoFont.family(), mono);
    EXPECT_EQ(sansFont.weight(), 600);
    EXPECT_EQ(monoFont.weight(), 500);
    EXPECT_NEAR(logicalPixels(sansFont), 12.5, 1e-6);
  }
}

TEST_F(FontRegistry, MonoFilesAloneLeaveSansToTheSystem) {
  // Sans must be absent from the system, so a sans family name could only come from the registry.
  ASSERT_FALSE(QFontDatabase::hasFamily(sans)) << "the sans family must not be installed system-wide";
  copyInto(dir, bundled(QStringLiteral("JetBrainsMono-Regular.ttf")), QStringLiteral("JetBrainsMono-Regular.ttf"));
  const MacFontRegistry registry(dir.path());
  EXPECT_TRUE(registry.registered());
  EXPECT_FALSE(registry.hasSans());
  EXPECT_TRUE(registry.hasMono());
  EXPECT_EQ(registry.mono(11, 400).family(), mono);
  EXPECT_NE(registry.sans(11, 400).family(), sans);
}

// The bundled families hold no emoji: an emoji in a sans or mono text falls back to the colour
// emoji font that the set-up script installs, not to a box.
TEST_F(FontRegistry, EmojiAreDrawnFromTheColourEmojiFont) {
  const QString emoji = QStringLiteral("Noto Color Emoji");
  const MacFontRegistry registry(MacFontRegistry::defaultRoot());
  ASSERT_TRUE(QFontDatabase::hasFamily(emoji))
      << "no colour emoji font: scripts/setup-debian.sh installs fonts-noto-color-emoji";
  for (const QFont &font : {registry.sans(13.5, 400), registry.mono(12, 400)}) {
    SCOPED_TRACE(font.family().toStdString());
    // The text mixes plain ASCII with two emoji, laid out as one line in the given font.
    QTextLayout layout(QString::fromUtf8("Hi \xF0\x9F\x98\x80 \xF0\x9F\x91\x8D"), font);
    layout.beginLayout();
    layout.createLine();
    layout.endLayout();
    QStringList families;
    // Each glyph run carries the raw font it was drawn with, so the family names show which fonts
    // the line really used.
    for (const QGlyphRun &run : layout.glyphRuns()) families << run.rawFont().familyName();
    EXPECT_TRUE(families.contains(font.family())) << families.join(u',').toStdString();
    EXPECT_TRUE(families.contains(emoji)) << families.join(u',').toStdString();
  }
}
