// Tool tips over text from outside: the shared cut (characters, lines, grapheme clusters) and the
// tip drawn over a label of ten kilobytes.
#include "../design/GuiFixture.h"

#include "Design/ToolTipText.h"

#include <QQuickItem>

using corvane::testing::GuiFixture;
namespace ToolTipText = corvane::ToolTipText;

namespace {

const QString ellipsis(QChar(0x2026));

TEST(ToolTipText, CutsToAFewLinesAndCharacters) {
  const QString family = QString::fromUtf8("\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7");
  const QString accented = QStringLiteral("e\u0301");
  const QString sixLines = QStringLiteral("1\n2\n3\n4\n5\n6");
  struct Case {
    const char *name;
    QString in;
    QString out;
  };
  const std::vector<Case> cases = {
      {"short text as it is", QStringLiteral("Work <b>key</b>"), QStringLiteral("Work <b>key</b>")},
      {"empty", QString(), QString()},
      {"exactly the characters allowed", QString(300, u'x'), QString(300, u'x')},
      {"one character more", QString(301, u'x'), QString(300, u'x') + ellipsis},
      {"clusters count as one character", family.repeated(400), family.repeated(300) + ellipsis},
      {"combining marks stay with their letter", accented.repeated(301), accented.repeated(300) + ellipsis},
      {"six lines as they are", sixLines, sixLines},
      {"a seventh line is left out", sixLines + QStringLiteral("\n7\n8"), sixLines + ellipsis},
      {"CR LF is one break", QStringLiteral("1\r\n2\r\n3\r\n4\r\n5\r\n6\r\n7"),
       QStringLiteral("1\r\n2\r\n3\r\n4\r\n5\r\n6") + ellipsis},
      {"ten kilobytes of a label", QString(10240, u'a'), QString(300, u'a') + ellipsis},
      {"one cluster longer than what is read", QStringLiteral("a") + QString(20000, QChar(0x0301)), ellipsis},
  };
  for (const auto &c : cases) EXPECT_EQ(ToolTipText::capped(c.in), c.out) << c.name;
}

class ToolTipOverOutsideText : public GuiFixture {};

TEST_F(ToolTipOverOutsideText, ATenKilobyteLabelMakesASmallTip) {
  QQuickItem *root = createItem("import QtQuick\nimport Corvane.Design\n"
                                "Item {\n"
                                "  MacToolTip { objectName: 'tip'; visible: true; text: 'word '.repeat(2048) }\n"
                                "}",
                                1040, 680);
  ASSERT_NE(root, nullptr);
  settle();
  QObject *popup = root->findChild<QObject *>(QStringLiteral("tip"));
  ASSERT_NE(popup, nullptr);
  EXPECT_LE(popup->property("width").toReal(), 360.0);
  EXPECT_LE(popup->property("height").toReal(), 680.0 / 4) << "six lines at most";
  QObject *content = qvariant_cast<QObject *>(popup->property("contentItem"));
  ASSERT_NE(content, nullptr);
  EXPECT_TRUE(content->property("text").toString().endsWith(ellipsis));
  EXPECT_LE(content->property("text").toString().size(), 301);
}

} // namespace
