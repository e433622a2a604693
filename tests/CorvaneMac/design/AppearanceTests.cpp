/*
 * Tests MacAppearanceStore, which reads and writes a light, dark or system choice under one
 * QSettings key, and MacTheme, which turns the store's dark flag into colour tokens. Each fixture
 * case gets its settings from an INI file in its own temporary directory, cleared first, so no
 * stored choice carries over between cases. PaletteOverride swaps the application palette so that
 * system mode can be driven from the test. The store's signals and the theme's darkChanged are
 * counted with QSignalSpy to pin down when a change is announced. macColor and a theme without a
 * store are checked on their own.
 */
#include "Corvane/Design/MacAppearance.h"
#include "Corvane/Design/MacTheme.h"

#include <QGuiApplication>
#include <QMetaProperty>
#include <QPalette>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <memory>

using namespace corvane;

namespace {

class Appearance : public ::testing::Test {
protected:
  // An invalid QVariant leaves the key absent, which stands for nothing having been stored yet.
  std::unique_ptr<QSettings> settingsWith(const QVariant &stored) {
    auto settings = std::make_unique<QSettings>(dir.filePath(QStringLiteral("s.ini")), QSettings::IniFormat);
    settings->clear();
    if (stored.isValid()) settings->setValue(QLatin1StringView(MacAppearanceStore::settingsKey), stored);
    return settings;
  }
  // Reads the raw stored value, so a case can tell a write apart from an untouched key.
  QVariant stored(const QSettings &settings) {
    return settings.value(QLatin1StringView(MacAppearanceStore::settingsKey));
  }
  QTemporaryDir dir;
};

// Puts a light or dark application palette in place for the scope of one test.
class PaletteOverride {
public:
  // The palette is saved at construction and restored by the destructor. This keeps an override
  // from outlasting its test even when an assertion ends the test early.
  PaletteOverride() : saved_(QGuiApplication::palette()) {}
  ~PaletteOverride() { QGuiApplication::setPalette(saved_); }
  void set(bool dark) {
    QPalette palette;
    // Only the Window colour differs between the two palettes. Later cases show a dark Window
    // turning a system-mode store dark.
    palette.setColor(QPalette::Window, dark ? QColor(30, 30, 30) : QColor(240, 240, 240));
    QGuiApplication::setPalette(palette);
    // processEvents lets the palette change reach the store and theme before the caller checks
    // them.
    QCoreApplication::processEvents();
  }

private:
  QPalette saved_;
};

} // namespace

TEST_F(Appearance, StoredChoiceReadsStrictly) {
  // Only the three exact lower-case words are recognised. Absence, other casing, a trailing space,
  // an unknown word and the empty string all read as light.
  const std::vector<std::pair<QVariant, MacAppearanceMode>> cases = {
      {QVariant(), MacAppearanceMode::light},
      {QStringLiteral("light"), MacAppearanceMode::light},
      {QStringLiteral("dark"), MacAppearanceMode::dark},
      {QStringLiteral("system"), MacAppearanceMode::system},
      {QStringLiteral("Dark"), MacAppearanceMode::light},
      {QStringLiteral("dark "), MacAppearanceMode::light},
      {QStringLiteral("night"), MacAppearanceMode::light},
      {QStringLiteral(""), MacAppearanceMode::light},
  };
  for (const auto &[value, mode] : cases) {
    auto settings = settingsWith(value);
    const MacAppearanceStore store(*settings);
    EXPECT_EQ(store.mode(), mode) << value.toString().toStdString();
    // Reading writes nothing back.
    EXPECT_EQ(stored(*settings), value) << value.toString().toStdString();
  }
}

TEST_F(Appearance, SettingAlwaysWritesAndNotifiesOnlyOnChange) {
  PaletteOverride palette;
  palette.set(false);
  auto settings = settingsWith(QVariant());
  MacAppearanceStore store(*settings);
  QSignalSpy modeSpy(&store, &MacAppearanceStore::modeChanged);
  QSignalSpy darkSpy(&store, &MacAppearanceStore::darkChanged);

  // Light is already the mode read from empty settings, so the value is written but neither signal
  // fires.
  store.setMode(MacAppearanceMode::light);
  EXPECT_EQ(stored(*settings).toString(), u"light");
  EXPECT_EQ(modeSpy.count(), 0);
  EXPECT_EQ(darkSpy.count(), 0);

  store.setMode(MacAppearanceMode::dark);
  EXPECT_EQ(stored(*settings).toString(), u"dark");
  EXPECT_EQ(modeSpy.count(), 1);
  // Under a light palette, going to dark changes both the mode and the resolved dark flag, so each
  // signal fires once.
  EXPECT_EQ(darkSpy.count(), 1);
  EXPECT_TRUE(store.dark());

  store.setModeName(QStringLiteral("Light")); // not a raw value: ignored
  EXPECT_EQ(store.mode(), MacAppearanceMode::dark);
  EXPECT_EQ(modeSpy.count(), 1);

  // A fresh store over the same settings reads the choice back.
  const MacAppearanceStore reopened(*settings);
  EXPECT_EQ(reopened.mode(), MacAppearanceMode::dark);
}

TEST_F(Appearance, SystemFollowsThePalette) {
  PaletteOverride palette;
  palette.set(false);
  auto settings = settingsWith(QStringLiteral("light"));
  MacAppearanceStore store(*settings);
  MacTheme theme(&store);
  QSignalSpy themeSpy(&theme, &MacTheme::darkChanged);

  palette.set(true);
  // In light mode the dark palette changes nothing, and the theme emits no darkChanged.
  EXPECT_FALSE(store.dark()) << "an explicit light choice ignores the desktop";
  EXPECT_EQ(themeSpy.count(), 0);

  // Switching to system picks up the already-dark palette at once, giving one theme signal.
  store.setMode(MacAppearanceMode::system);
  EXPECT_TRUE(store.dark());
  EXPECT_EQ(themeSpy.count(), 1);
  EXPECT_EQ(theme.canvas().name(), u"#0e0f12");

  // Back to a light palette: in system mode the store follows it and the theme signals a second
  // time.
  palette.set(false);
  EXPECT_FALSE(store.dark());
  EXPECT_EQ(themeSpy.count(), 2);
  EXPECT_EQ(theme.canvas().name(), u"#f8f8f6");
}

TEST_F(Appearance, ThemeResolvesEveryTokenForEachAppearance) {
  auto settings = settingsWith(QStringLiteral("light"));
  MacAppearanceStore store(*settings);
  MacTheme theme(&store);
  struct Expected {
    const char *token;
    const char *light;
    const char *dark;
  };
  // Each entry gives a token's light and dark hex values; paper, accentInk and paperInk keep one
  // value in both.
  const Expected expected[] = {
      {"canvas", "#f8f8f6", "#0e0f12"},   {"paper", "#faf9f6", "#faf9f6"},      {"accentInk", "#ffffff", "#ffffff"},
      {"link", "#1f5fd0", "#8fb8ff"},     {"plan", "#16a34a", "#34c983"},       {"free", "#d97706", "#f0b429"},
      {"inkSoft", "#3f3f46", "#d2d2d4"},  {"rule", "#e5e5e1", "#ffffff"},       {"paperInk", "#141413", "#141413"},
  };
  for (bool dark : {false, true}) {
    store.setMode(dark ? MacAppearanceMode::dark : MacAppearanceMode::light);
    ASSERT_EQ(theme.dark(), dark);
    for (const auto &e : expected) {
      const QColor colour = theme.property(e.token).value<QColor>();
      EXPECT_EQ(colour.name(), QLatin1StringView(dark ? e.dark : e.light)) << e.token;
    }
    // In dark, rule names #ffffff yet carries 0.08 alpha. name() hides the transparency, so the
    // alpha is checked separately.
    EXPECT_NEAR(theme.rule().alphaF(), dark ? 0.08 : 1.0, 1e-3);
    // Every colour token reads without falling back to black.
    const QMetaObject *meta = theme.metaObject();
    int colours = 0;
    // Starting at propertyOffset skips QObject's own properties, so only properties MacTheme
    // declares are scanned. Each QColor property must be valid and not black, since black is what
    // macColor yields for text it cannot read.
    for (int i = meta->propertyOffset(); i < meta->propertyCount(); ++i) {
      const QMetaProperty property = meta->property(i);
      if (property.metaType().id() != QMetaType::QColor) continue;
      ++colours;
      const QColor colour = property.read(&theme).value<QColor>();
      EXPECT_TRUE(colour.isValid()) << property.name();
      EXPECT_NE(colour, QColor(Qt::black)) << property.name();
    }
    // This pins the number of colour properties; adding or removing a token means changing it.
    EXPECT_EQ(colours, 31);
  }
  // tankColors holds four colours, and only the third is checked by value.
  const QList<QColor> tanks = theme.tankColors();
  ASSERT_EQ(tanks.size(), 4);
  EXPECT_EQ(tanks[2].name(), u"#8cc63f");
}

TEST(MacColor, ClampsOnlyWhenMakingAColour) {
  // Out-of-range parts are clamped when the colour is made: red 300 and alpha 2 both come out as
  // 1.0.
  const QColor bright = macColor("rgba(300,0,0,2)");
  EXPECT_TRUE(bright.isValid());
  EXPECT_EQ(bright.redF(), 1.0f);
  EXPECT_EQ(bright.alphaF(), 1.0f);
  // Text that is not a colour yields black. An rgba form with non-numeric parts yields alpha 0
  // instead.
  EXPECT_EQ(macColor("not a colour"), QColor(Qt::black));
  EXPECT_EQ(macColor("rgba(a,b,c,d)").alphaF(), 0.0f);
  // A theme with no store reports light, and candy lookups still work. An unknown key gives the
  // same value as the light link token.
  const MacTheme themeWithoutStore(nullptr);
  EXPECT_FALSE(themeWithoutStore.dark());
  EXPECT_EQ(themeWithoutStore.candyBackground(QStringLiteral("c2"), false).name(), u"#eadffb");
  EXPECT_EQ(themeWithoutStore.candyInk(QStringLiteral("c2"), true).name(), u"#c9aef5");
  EXPECT_EQ(themeWithoutStore.candyInk(QStringLiteral("nope"), false).name(), u"#1f5fd0");
}
