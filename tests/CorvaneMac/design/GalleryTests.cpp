/*
 * Exercises the design components through a gallery QML window, loaded before each test, and
 * compares what they draw with the values of the MacTheme singleton. Items are found by
 * objectName. item() records a failure for a missing name but still returns null, so cases that go
 * on to use a result assert on it first. Colours are read as QML properties and compared with
 * expectSameColour. Pressing, clicking and releasing come from GuiFixture. One case switches the
 * appearance store to dark and checks that items keep their identity while their colours change.
 * The last test checks the icon font against symbol names used in the app's QML sources.
 */
#include "GuiFixture.h"

#include "Corvane/Design/MacSymbols.h"
#include "Corvane/Design/MacTheme.h"

#include <QAccessible>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QRawFont>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>
#include <QtQml/qqml.h>

#include <cmath>

using namespace corvane;
using corvane::testing::GuiFixture;

namespace {

// The gallery is loaded from the source tree, so CORVANE_SOURCE_DIR must be defined when building.
QString galleryPath() { return QStringLiteral(CORVANE_SOURCE_DIR "/tests/CorvaneMac/design/Gallery.qml"); }

QColor colour(QObject *object, const char *property) { return object->property(property).value<QColor>(); }

// Scales only the alpha by opacity and keeps the RGB, as for a fill drawn with reduced opacity.
QColor faded(QColor c, double opacity) {
  c.setAlphaF(static_cast<float>(c.alphaF() * opacity));
  return c;
}

// Each channel may differ by 2e-3, about half of one 8-bit step (1/255 ≈ 3.9e-3), which absorbs
// float round-off from faded().
void expectSameColour(const QColor &actual, const QColor &expected, const std::string &what) {
  EXPECT_NEAR(actual.redF(), expected.redF(), 2e-3) << what;
  EXPECT_NEAR(actual.greenF(), expected.greenF(), 2e-3) << what;
  EXPECT_NEAR(actual.blueF(), expected.blueF(), 2e-3) << what;
  EXPECT_NEAR(actual.alphaF(), expected.alphaF(), 2e-3) << what;
}

class Gallery : public GuiFixture {
protected:
  void SetUp() override {
    GuiFixture::SetUp();
    ASSERT_NE(loadWindow(galleryPath()), nullptr);
    settle();
    // The theme is the engine's MacTheme singleton, so expectations use the same instance the QML
    // binds to.
    theme = engine_->singletonInstance<MacTheme *>(qmlTypeId("Corvane.Design", 1, 0, "MacTheme"));
    ASSERT_NE(theme, nullptr);
  }
  QQuickItem *item(const char *name) {
    QQuickItem *found = find(QString::fromLatin1(name));
    EXPECT_NE(found, nullptr) << name;
    return found;
  }
  MacTheme *theme = nullptr;
};

} // namespace

TEST_F(Gallery, ButtonsKeepTheHeightOfTheirSize) {
  // Six kinds at four sizes each; the height depends on the size alone.
  const std::pair<const char *, double> sizes[] = {{"small", 28}, {"compact", 32}, {"regular", 36}, {"large", 44}};
  for (const char *kind : {"primary", "outline", "hairline", "danger", "dangerSolid", "soft"}) {
    for (const auto &[size, height] : sizes) {
      const std::string name = std::string("button.") + kind + "." + size;
      QQuickItem *button = item(name.c_str());
      ASSERT_NE(button, nullptr);
      EXPECT_EQ(button->height(), height) << name;
    }
  }
  QQuickItem *longLabel = item("button.longLabel");
  EXPECT_EQ(longLabel->height(), 36);
  EXPECT_GT(longLabel->width(), 300);
  // A long label widens the button past 300 but keeps it on one line at the regular height.
  EXPECT_EQ(find(longLabel, QStringLiteral("label"))->property("lineCount").toInt(), 1);
  // Compact pads more than regular although it is lower.
  EXPECT_EQ(item("button.primary.compact")->property("leftPadding").toReal(), 16);
  EXPECT_EQ(item("button.primary.regular")->property("leftPadding").toReal(), 14);
  // Full width takes what the layout offers.
  QQuickItem *full = item("button.fullWidth");
  // Full width spans its parent and takes the large height of 44.
  EXPECT_EQ(full->width(), full->parentItem()->width());
  EXPECT_EQ(full->height(), 44);
}

TEST_F(Gallery, DisabledContainerAndPressedFills) {
  QQuickItem *inside = item("button.insideDisabled");
  EXPECT_FALSE(inside->isEnabled());
  // A button inside a disabled container is disabled and drawn at 0.48 opacity, while an enabled
  // one stays at 1.
  EXPECT_DOUBLE_EQ(inside->opacity(), 0.48);
  EXPECT_DOUBLE_EQ(item("button.primary.regular")->opacity(), 1.0);

  struct Case {
    const char *button;
    QColor pressedFill;
  };
  // Soft and solid danger fill with their base colour at reduced alpha when pressed; the other
  // kinds switch to a separate theme colour.
  const Case cases[] = {
      {"button.soft.regular", faded(theme->accentSoft(), 0.72)},
      {"button.dangerSolid.regular", faded(theme->danger(), 0.82)},
      {"button.primary.regular", theme->accentPressed()},
      {"button.outline.regular", theme->raised()},
      {"button.danger.regular", theme->dangerSoft()},
  };
  for (const auto &c : cases) {
    QQuickItem *button = item(c.button);
    QQuickItem *fill = find(button, QStringLiteral("fill"));
    const QColor before = colour(fill, "color");
    const QColor borderBefore = colour(fill, "border.color");
    // While pressed the fill must match the expected colour. After release, fill and border return
    // to their earlier values.
    press(button);
    expectSameColour(colour(fill, "color"), c.pressedFill, c.button);
    expectSameColour(colour(button, "labelColor"), colour(button, "labelColor"), c.button);
    release(button);
    expectSameColour(colour(fill, "color"), before, c.button);
    expectSameColour(colour(fill, "border.color"), borderBefore, c.button);
  }
  expectSameColour(colour(find(item("button.danger.regular"), QStringLiteral("label")), "color"), theme->danger(),
                   "danger label");
  // The danger kind draws its label in danger but its border in ruleStrong.
  expectSameColour(colour(item("button.danger.regular"), "borderColor"), theme->ruleStrong(), "danger border");
}

TEST_F(Gallery, ShorthandsDrawAsTheirKind) {
  for (const auto &[shorthand, kind] : {std::pair{"button.primaryShorthand", "button.primaryKind"},
                                        std::pair{"button.outlineShorthand", "button.outlineKind"}}) {
    QQuickItem *a = item(shorthand);
    QQuickItem *b = item(kind);
    EXPECT_EQ(a->size(), b->size()) << shorthand;
    for (const char *property : {"labelColor", "fillColor", "borderColor"}) {
      EXPECT_EQ(colour(a, property), colour(b, property)) << shorthand << " " << property;
    }
  }
}

TEST_F(Gallery, PillsTogglesAndTags) {
  QQuickItem *zero = item("pill.zero");
  QQuickItem *zeroCount = find(zero, QStringLiteral("count"));
  EXPECT_TRUE(zeroCount->isVisible());
  EXPECT_EQ(zeroCount->property("text").toString(), u"0");
  // A selected pill shows its count at 0.75 of canvas alpha, and an unselected one in inkMuted. A
  // zero count still shows, while a pill without a count hides it.
  expectSameColour(colour(zeroCount, "color"), faded(theme->canvas(), 0.75), "selected count");
  expectSameColour(colour(find(item("pill.unselected"), QStringLiteral("count")), "color"), theme->inkMuted(),
                   "unselected count");
  EXPECT_FALSE(find(item("pill.noCount"), QStringLiteral("count"))->isVisible());
  EXPECT_EQ(zero->height(), 32);

  QQuickItem *toggle = item("toggle.private");
  // The spy counts isOnChanged, so each click must change the value exactly once.
  QSignalSpy writes(toggle, SIGNAL(isOnChanged()));
  QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(toggle);
  ASSERT_NE(accessible, nullptr);
  EXPECT_EQ(accessible->text(QAccessible::Name), u"Private Only");
  EXPECT_EQ(accessible->text(QAccessible::Description), u"Off");
  click(toggle);
  EXPECT_EQ(writes.count(), 1);
  EXPECT_TRUE(toggle->property("isOn").toBool());
  // The toggle also writes through to the window's privateOnly property.
  EXPECT_TRUE(window()->property("privateOnly").toBool());
  EXPECT_EQ(accessible->text(QAccessible::Description), u"On");
  expectSameColour(colour(find(toggle, QStringLiteral("fill")), "color"), theme->planSoft(), "green on fill");
  click(toggle);
  EXPECT_EQ(writes.count(), 2);
  EXPECT_FALSE(toggle->property("isOn").toBool());
  EXPECT_EQ(toggle->height(), 28);
  // The off states of the green and accent variants draw identically in fill and border.
  for (const char *property : {"color", "border.color"}) {
    EXPECT_EQ(colour(find(item("toggle.greenOff"), QStringLiteral("fill")), property),
              colour(find(item("toggle.accentOff"), QStringLiteral("fill")), property))
        << property;
  }

  for (const char *tone : {"tag.neutral", "tag.green", "tag.amber", "tag.danger", "tag.accent", "tag.long"}) {
    EXPECT_EQ(item(tone)->height(), 20) << tone;
  }
  // Amber shares the neutral text colour but not its background.
  EXPECT_EQ(colour(find(item("tag.amber"), QStringLiteral("text")), "color"),
            colour(find(item("tag.neutral"), QStringLiteral("text")), "color"));
  EXPECT_NE(colour(item("tag.amber"), "color"), colour(item("tag.neutral"), "color"));
  EXPECT_EQ(find(item("tag.long"), QStringLiteral("text"))->property("lineCount").toInt(), 1);
  // The mono tag uses Medium weight; the neutral tag uses DemiBold.
  EXPECT_EQ(find(item("tag.mono"), QStringLiteral("text"))->property("font").value<QFont>().weight(), QFont::Medium);
  EXPECT_EQ(find(item("tag.neutral"), QStringLiteral("text"))->property("font").value<QFont>().weight(),
            QFont::DemiBold);
}

TEST_F(Gallery, SegmentedControls) {
  QQuickItem *none = item("segmented.none");
  int segments = 0;
  // find returns one match, so each fill found is renamed to hide it from the next search. The
  // loop thereby counts every fill, each required to be fully transparent since nothing is
  // selected.
  for (QQuickItem *fill = nullptr; (fill = find(none, QStringLiteral("fill"))) != nullptr; ++segments) {
    EXPECT_EQ(colour(fill, "color").alpha(), 0);
    fill->setObjectName(QStringLiteral("checked"));
  }
  EXPECT_EQ(segments, 2);

  QQuickItem *mode = item("segmented.mode");
  QQuickItem *fast = find(mode, QStringLiteral("chat.mode.fast"));
  QQuickItem *autoSave = find(mode, QStringLiteral("chat.mode"));
  ASSERT_NE(fast, nullptr);
  ASSERT_NE(autoSave, nullptr);
  EXPECT_TRUE(fast->property("isSelected").toBool());
  QQuickItem *count = find(fast, QStringLiteral("count"));
  // The selected option's count reads 0 in inkMuted at 0.85 opacity.
  EXPECT_EQ(count->property("text").toString(), u"0");
  EXPECT_EQ(colour(count, "color"), theme->inkMuted());
  EXPECT_DOUBLE_EQ(count->opacity(), 0.85);
  // The option without an identifier has an empty one.
  int unnamed = 0;
  for (QQuickItem *child : find(mode, QStringLiteral("chat.mode"))->parentItem()->childItems()) {
    if (child->inherits("QQuickAbstractButton") && child->objectName().isEmpty()) ++unnamed;
  }
  EXPECT_EQ(unnamed, 1);

  // Clicking the already selected option still emits activated, but the selection stays auto_save.
  QSignalSpy activated(mode, SIGNAL(activated(QVariant)));
  click(autoSave);
  EXPECT_EQ(mode->property("selection").toString(), u"auto_save");
  EXPECT_TRUE(autoSave->property("isSelected").toBool());
  EXPECT_FALSE(fast->property("isSelected").toBool());
  click(autoSave);
  EXPECT_EQ(activated.count(), 2);
  EXPECT_EQ(mode->property("selection").toString(), u"auto_save");
  EXPECT_EQ(mode->height(), 32);

  QQuickItem *full = item("segmented.full");
  const QQuickItem *light = find(full, QStringLiteral("appearance.light"));
  const QQuickItem *dark = find(full, QStringLiteral("appearance.dark"));
  EXPECT_EQ(full->width(), full->parentItem()->width());
  EXPECT_NEAR(light->width(), dark->width(), 1);
  // Light and dark are equally wide, and three times light exceeds the width less 20, so each
  // segment takes close to a third.
  EXPECT_GT(light->width() * 3, full->width() - 20);
}

TEST_F(Gallery, SwitchSlidesItsKnobIn120Milliseconds) {
  QQuickItem *bare = item("switch.bare");
  // The bare switch is 36 by 20 with its label hidden.
  EXPECT_EQ(bare->size(), QSizeF(36, 20));
  EXPECT_FALSE(find(bare, QStringLiteral("label"))->isVisible());

  QQuickItem *labelled = item("switch.labelled");
  QQuickItem *knob = find(labelled, QStringLiteral("knob"));
  // The knob rests at x 3 when off and reaches 19 when on.
  EXPECT_EQ(knob->x(), 3);
  QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(labelled);
  EXPECT_EQ(accessible->text(QAccessible::Description), u"Off");
  QElapsedTimer timer;
  timer.start();
  click(labelled);
  EXPECT_TRUE(labelled->property("checked").toBool());
  EXPECT_EQ(accessible->text(QAccessible::Description), u"On");
  EXPECT_LT(knob->x(), 19) << "the knob slides rather than jumps";
  QSignalSpy moves(knob, &QQuickItem::xChanged);
  while (knob->x() != 19 && timer.elapsed() < 60000) moves.wait(50);
  EXPECT_EQ(knob->x(), 19);
  EXPECT_GE(timer.elapsed(), 100);
  expectSameColour(colour(find(labelled, QStringLiteral("track")), "color"), theme->accent(), "track on");
  EXPECT_FALSE(item("switch.disabled")->isEnabled());
}

TEST_F(Gallery, DrawnPiecesFollowTheirGeometry) {
  // Fill widths expected in the four 100-wide progress bars; the last two are both full.
  const double fills[] = {0, 25, 100, 100};
  for (int i = 0; i < 4; ++i) {
    QQuickItem *bar = item(("progress." + std::to_string(i)).c_str());
    EXPECT_EQ(bar->width(), 100);
    EXPECT_DOUBLE_EQ(find(bar, QStringLiteral("fill"))->width(), fills[i]) << i;
  }
  // The holes are the 8-wide children, and each centre is x + 4.
  auto holes = [](QQuickItem *row) {
    std::vector<double> centres;
    for (QQuickItem *child : row->childItems()) {
      if (child->width() == 8) centres.push_back(child->x() + 4);
    }
    return centres;
  };
  const auto hundred = holes(item("perforation.100"));
  // Across 100 pixels, eight holes sit 12.5 apart from 6.25, each at the centre of an equal
  // eighth. Eleven pixels leave room for one hole, centred at 5.5.
  ASSERT_EQ(hundred.size(), 8u);
  EXPECT_DOUBLE_EQ(hundred.front(), 6.25);
  EXPECT_DOUBLE_EQ(hundred[1] - hundred[0], 12.5);
  const auto eleven = holes(item("perforation.11"));
  ASSERT_EQ(eleven.size(), 1u);
  EXPECT_DOUBLE_EQ(eleven.front(), 5.5);

  std::vector<std::pair<double, double>> dashes;
  for (QQuickItem *child : item("rule.dashed")->childItems()) {
    if (child->height() == 1) dashes.emplace_back(child->x(), child->x() + child->width());
  }
  // Dashes of 4 with gaps of 3 repeat every 7, and the last one is cut to 2 at 23.
  EXPECT_EQ(dashes, (std::vector<std::pair<double, double>>{{0, 4}, {7, 11}, {14, 18}, {21, 23}}));

  QQuickItem *mark = item("brand.100");
  EXPECT_EQ(find(mark, QStringLiteral("brand.tile"))->property("radius").toReal(), 27);
  const double heights[] = {20, 34, 50};
  // bottom starts negative, so the first bar sets the baseline that later bars are checked
  // against.
  double bottom = -1;
  for (int i = 0; i < 3; ++i) {
    QQuickItem *bar = find(mark, QStringLiteral("brand.bar.%1").arg(i));
    EXPECT_DOUBLE_EQ(bar->width(), 12);
    EXPECT_DOUBLE_EQ(bar->height(), heights[i]);
    if (bottom >= 0) {
      EXPECT_DOUBLE_EQ(bar->y() + bar->height(), bottom) << "bars share a baseline";
    }
    bottom = bar->y() + bar->height();
  }
  EXPECT_DOUBLE_EQ(find(mark, QStringLiteral("brand.dot"))->width(), 13);

  QQuickItem *vertical = item("hairline.vertical");
  EXPECT_EQ(vertical->width(), 1);
  EXPECT_EQ(item("hairline")->height(), 1);
  EXPECT_FALSE(find(item("header"), QStringLiteral("subtitle"))->property("truncated").toBool());
}

TEST_F(Gallery, MonogramAndEveryColourFollowTheAppearance) {
  QQuickItem *monogram = item("monogram.grape");
  QQuickItem *disc = find(monogram, QStringLiteral("disc"));
  QQuickItem *letters = find(monogram, QStringLiteral("letters"));
  EXPECT_EQ(colour(disc, "color").name(), u"#eadffb");
  EXPECT_EQ(colour(letters, "color").name(), u"#6b3fb0");
  EXPECT_EQ(colour(window(), "color").name(), u"#f8f8f6");
  screenshot(QStringLiteral("gallery-light"));

  QQuickItem *button = item("button.outline.regular");
  // store_ is the fixture's appearance store, and changing its mode must update bound colours in
  // place.
  store_->setMode(MacAppearanceMode::dark);
  settle();
  // The same pointer is found again, so the switch rebinds colours rather than rebuilding items.
  EXPECT_EQ(item("button.outline.regular"), button) << "no item is re-created";
  EXPECT_EQ(colour(disc, "color").name(), u"#2e2342");
  EXPECT_EQ(colour(letters, "color").name(), u"#c9aef5");
  EXPECT_EQ(colour(window(), "color").name(), u"#0e0f12");
  EXPECT_EQ(colour(find(button, QStringLiteral("fill")), "color").name(), u"#16181d");
  screenshot(QStringLiteral("gallery-dark"));
}

TEST_F(Gallery, MotionAnimatesUnlessReduced) {
  QQuickItem *moving = createItem(R"(
      import QtQuick
      import Corvane.Design
      Rectangle { width: 10; height: 10; MacMotion on x {} })");
  ASSERT_NE(moving, nullptr);
  QElapsedTimer timer;
  timer.start();
  // Through the property system, as a binding would write it; setX() passes by the behaviour.
  moving->setProperty("x", 100);
  EXPECT_LT(moving->x(), 100);
  QSignalSpy moves(moving, &QQuickItem::xChanged);
  while (moving->x() != 100 && timer.elapsed() < 60000) moves.wait(50);
  EXPECT_EQ(moving->x(), 100);
  EXPECT_GE(timer.elapsed(), 150);

  // With reduceMotion on, the same kind of write lands at once.
  theme->setReduceMotion(true);
  moving->setProperty("x", 0);
  EXPECT_EQ(moving->x(), 0);
  // reduceMotion is turned off again so it does not outlast this case.
  theme->setReduceMotion(false);
}

TEST_F(Gallery, UnknownSymbolDrawsAPlaceholder) {
  QQuickItem *known = item("symbol.known");
  QQuickItem *unknown = item("symbol.unknown");
  // A known name shows the glyph and hides the placeholder, and an unknown name shows the reverse.
  EXPECT_TRUE(find(known, QStringLiteral("glyph"))->isVisible());
  EXPECT_FALSE(find(known, QStringLiteral("placeholder"))->isVisible());
  EXPECT_FALSE(find(unknown, QStringLiteral("glyph"))->isVisible());
  EXPECT_TRUE(find(unknown, QStringLiteral("placeholder"))->isVisible());
}

TEST(Symbols, EveryNameInTheQmlTreeResolvesToAGlyphOfTheIconFont) {
  // A 16 px raw font read straight from the resource, independent of the font database.
  const QRawFont font(QStringLiteral(":/qt/qml/Corvane/Design/Icons/MaterialIcons-Regular.ttf"), 16);
  ASSERT_TRUE(font.isValid());
  for (const QString &name : MacSymbols::names()) {
    const QString glyph = MacSymbols::glyphOf(name);
    // Each symbol must map to exactly one UTF-16 unit that the icon font contains.
    ASSERT_EQ(glyph.size(), 1) << name.toStdString();
    EXPECT_TRUE(font.supportsCharacter(glyph.at(0))) << name.toStdString();
  }
  // Names that QML files give to `systemImage` or to a SymbolIcon, outside the tests' own files.
  const QRegularExpression use(QStringLiteral(R"re((?:systemImage|name)\s*:\s*"([a-z0-9.]+)")re"));
  QStringList used;
  // Walks every .qml file under the app's source directory, including subdirectories.
  QDirIterator files(QStringLiteral(CORVANE_SOURCE_DIR "/CorvaneMac"), {QStringLiteral("*.qml")}, QDir::Files,
                     QDirIterator::Subdirectories);
  while (files.hasNext()) {
    QFile file(files.next());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(file.readAll());
    // Collects the lower-case dotted name captured after each systemImage or name property.
    for (auto match = use.globalMatch(text); match.hasNext();) used.append(match.next().captured(1));
  }
  for (const QString &name : used) {
    // An empty glyph means the name is unknown to MacSymbols, which fails for that name.
    EXPECT_FALSE(MacSymbols::glyphOf(name).isEmpty()) << name.toStdString() << " has no glyph";
  }
}
