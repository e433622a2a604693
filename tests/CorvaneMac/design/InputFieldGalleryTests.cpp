// The form text field in every height it is used at, sans and mono, plain and secure, empty,
// filled and overflowing, on the light and the dark window, and a light-scheme card on the dark
// one: saved as screenshots to be looked at, with the box heights checked.
#include "GuiFixture.h"

#include "Corvane/Design/MacAppearance.h"

#include <QQuickItem>

using corvane::MacAppearanceMode;
using corvane::testing::GuiFixture;

namespace {

// Each Row the Repeater makes holds four fields named by a kind prefix plus its height, such as
// "mono.40". The test rebuilds these names from the same heights and prefixes, so both sides must
// change together. The lightScheme card sits below the rows in the same Column.
constexpr const char *galleryQml = R"qml(
import QtQuick
import Corvane.Design

Rectangle {
    color: MacTheme.canvas
    Column {
        x: 20
        y: 20
        spacing: 10
        Repeater {
            model: [34, 36, 40, 44]
            delegate: Row {
                id: row
                required property int modelData
                spacing: 10
                MacInputField {
                    objectName: "plain." + row.modelData
                    width: 200
                    height: row.modelData
                    placeholderText: "Label (Work, Team\u2026)"
                }
                MacInputField {
                    objectName: "mono." + row.modelData
                    width: 200
                    height: row.modelData
                    mono: true
                    text: "https://api.example.com/v1/a/long/path/that/scrolls"
                }
                MacInputField {
                    objectName: "secure." + row.modelData
                    width: 200
                    height: row.modelData
                    mono: true
                    secure: true
                    text: "sk-proj-0123456789abcdef"
                }
                MacInputField {
                    objectName: "securePlaceholder." + row.modelData
                    width: 160
                    height: row.modelData
                    mono: true
                    secure: true
                    placeholderText: "Paste API key"
                }
            }
        }
        // A card that stays light on a dark window.
        Rectangle {
            width: 420
            height: 64
            radius: 12
            color: "#ffffff"
            Row {
                x: 12
                y: 12
                spacing: 10
                MacInputField {
                    objectName: "lightScheme.plain"
                    width: 190
                    height: 40
                    lightScheme: true
                    text: "Team"
                }
                MacInputField {
                    objectName: "lightScheme.secure"
                    width: 190
                    height: 40
                    mono: true
                    secure: true
                    lightScheme: true
                    placeholderText: "Paste API key"
                }
            }
        }
    }
}
)qml";

// An empty subclass, so that TEST_F gets a suite of this name with GuiFixture's helpers.
class InputFieldGallery : public GuiFixture {};

// The box heights are checked and the light screenshot is taken first; only then does the
// appearance switch, so the same item is captured again in dark.
TEST_F(InputFieldGallery, EveryHeightAndKindInLightAndDark) {
  QQuickItem *gallery = createItem(galleryQml, 900, 360);
  ASSERT_NE(gallery, nullptr);
  // The root Rectangle declares no width or height in its QML, so the size set here is what gives
  // the canvas color an area of 900 by 360 to fill.
  gallery->setSize(QSizeF(900, 360));
  settle();
  // These loops mirror the QML model and the objectName prefixes: four heights by four kinds gives
  // sixteen lookups, for example "secure." with 44 gives "secure.44".
  for (const int height : {34, 36, 40, 44}) {
    for (const char *kind : {"plain.", "mono.", "secure.", "securePlaceholder."}) {
      const QString name = QString::fromLatin1(kind) + QString::number(height);
      QQuickItem *field = find(name);
      ASSERT_NE(field, nullptr) << name.toStdString();
      EXPECT_EQ(field->height(), height) << name.toStdString();
      // The background item must also match the height set on the field from outside. The cast
      // result is dereferenced directly, so every field must expose a non-null background.
      EXPECT_EQ(qvariant_cast<QQuickItem *>(field->property("background"))->height(), height) << name.toStdString();
    }
  }
  // The secure field shows no character of its text.
  const QString masked = find(QStringLiteral("secure.44"))->property("displayText").toString();
  // 's' is the first character of the field's text and '0' is among its digits, so finding either
  // in displayText means some character shows through the mask.
  EXPECT_FALSE(masked.contains(u's') || masked.contains(u'0')) << masked.toStdString();
  screenshot(QStringLiteral("inputfield-gallery-light"));
  store_->setMode(MacAppearanceMode::dark);
  settle();
  screenshot(QStringLiteral("inputfield-gallery-dark"));
}

} // namespace
