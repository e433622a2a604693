// Ctrl+V in an editor with the paste helper: the clipboard's plain text replaces the selection as
// the editor's own paste would put it, in one undo step, with the caret after it; nothing changes
// in a read-only editor; a long text is laid out without shaping and shaped again once cut short.
// Tab and Shift+Tab in an editor with the Tab helper move the focus and type nothing.
#include "GuiFixture.h"

#include <QClipboard>
#include <QFont>
#include <QGuiApplication>
#include <QTest>

using corvane::testing::GuiFixture;

namespace {

// The TextField before and the plain TextArea after the helped editor are the targets for
// Shift+Tab and Tab. `own` has no helpers, so its built-in paste is the reference the helped
// editor is compared with.
constexpr const char *editorsQml = R"qml(
import QtQuick
import QtQuick.Controls
import Corvane.Design

Column {
    TextField {
        objectName: "before"
        width: 300
    }
    TextArea {
        id: helped
        objectName: "helped"
        width: 300
        textFormat: TextEdit.PlainText
        wrapMode: TextEdit.Wrap
        MacEditorPaste {
            objectName: "paste"
            editor: helped
        }
        MacEditorTab {
            editor: helped
        }
    }
    TextArea {
        objectName: "own"
        width: 300
        textFormat: TextEdit.PlainText
        wrapMode: TextEdit.Wrap
    }
}
)qml";

class EditorPaste : public GuiFixture {
protected:
  void SetUp() override {
    GuiFixture::SetUp();
    ASSERT_NE(createItem(editorsQml), nullptr);
    helped = find(QStringLiteral("helped"));
    own = find(QStringLiteral("own"));
    // The paste helper is found with findChild over QObject children of the content item and kept
    // as a QObject.
    paste = window()->contentItem()->findChild<QObject *>(QStringLiteral("paste"));
    ASSERT_TRUE(helped && own && paste);
    // The window is activated and the helped editor focused, so key clicks sent to the window
    // reach that editor.
    window()->requestActivate();
    helped->forceActiveFocus();
  }

  // Shaping counts as preferred unless the PreferNoShaping bit is set in the font's style
  // strategy.
  static bool prefersShaping(QQuickItem *editor) {
    return !(editor->property("font").value<QFont>().styleStrategy() & QFont::PreferNoShaping);
  }

  QQuickItem *helped = nullptr;
  QQuickItem *own = nullptr;
  QObject *paste = nullptr;
};

} // namespace

TEST_F(EditorPaste, CtrlVPutsWhatTheEditorsOwnPasteWould) {
  const QString before = QStringLiteral("before after");
  // The clips cover a single character, a trailing newline, CRLF and lone CR line ends, and markup
  // that must stay literal in plain text. They also cover multi-code-point emoji, a combining
  // mark, right-to-left text, and a tab with a paragraph separator.
  const QStringList clips = {
      QStringLiteral("x"),
      QStringLiteral("two\nlines\n"),
      QStringLiteral("crlf\r\nline\rcr"),
      QStringLiteral("<b>bold</b> &amp; <img src=x>"),
      QStringLiteral("\U0001F469\u200D\U0001F469\u200D\U0001F467 e\u0301 \u05E9\u05DC\u05D5\u05DD"),
      QStringLiteral("tab\there\u2029paragraph"),
  };
  for (const QString &clip : clips) {
    SCOPED_TRACE(clip.toStdString());
    for (QQuickItem *editor : {helped, own}) {
      editor->setProperty("text", before);
      // select(7, 12) covers "after" in "before after", so each clip replaces a selection rather
      // than being inserted at a caret.
      QMetaObject::invokeMethod(editor, "select", Q_ARG(int, 7), Q_ARG(int, 12));
    }
    QGuiApplication::clipboard()->setText(clip);
    // Ctrl+V reaches the focused helped editor through its helper, while `own` pastes the same
    // clipboard with its own paste(). Text and caret must then match.
    QTest::keyClick(window(), Qt::Key_V, Qt::ControlModifier);
    QMetaObject::invokeMethod(own, "paste");
    EXPECT_EQ(helped->property("text").toString(), own->property("text").toString());
    EXPECT_EQ(helped->property("cursorPosition").toInt(), own->property("cursorPosition").toInt());
    EXPECT_EQ(helped->property("selectedText").toString(), QString());
    // One undo restores the original text, which proves the replacement was a single edit step.
    QMetaObject::invokeMethod(helped, "undo");
    EXPECT_EQ(helped->property("text").toString(), before) << "the paste is one undo step";
  }

  helped->setProperty("text", before);
  // With readOnly set, Ctrl+V must leave the text as it was.
  helped->setProperty("readOnly", true);
  QGuiApplication::clipboard()->setText(QStringLiteral("x"));
  QTest::keyClick(window(), Qt::Key_V, Qt::ControlModifier);
  EXPECT_EQ(helped->property("text").toString(), before);
}

TEST_F(EditorPaste, ALongTextIsLaidOutUnshapedUntilItIsCutShort) {
  // The helper starts out shaped while the editor is short.
  EXPECT_TRUE(paste->property("shaped").toBool());
  QString words;
  while (words.size() < 70000) words += QStringLiteral("word ");
  QGuiApplication::clipboard()->setText(words);
  QTest::keyClick(window(), Qt::Key_V, Qt::ControlModifier);
  // The whole text lands, the helper reports unshaped, and the editor's font carries
  // PreferNoShaping.
  EXPECT_EQ(helped->property("length").toInt(), words.size());
  EXPECT_FALSE(paste->property("shaped").toBool());
  EXPECT_FALSE(prefersShaping(helped));

  // Still past half of the bound: the font stays as it is, so a deletion lays out nothing twice.
  QMetaObject::invokeMethod(helped, "remove", Q_ARG(int, 0), Q_ARG(int, 20000));
  // Events are processed so any reaction to the shorter text has run before the check.
  QCoreApplication::processEvents();
  EXPECT_FALSE(paste->property("shaped").toBool());

  QMetaObject::invokeMethod(helped, "clear");
  // After clear, shaping returns, but not within the same call, so the check waits for it.
  EXPECT_TRUE(QTest::qWaitFor([&] { return paste->property("shaped").toBool(); }));
  EXPECT_TRUE(prefersShaping(helped));
}

TEST_F(EditorPaste, TabAndShiftTabLeaveTheEditor) {
  // Both spellings of going back are tried: Backtab with or without Shift, and Tab with Shift.
  // Each must reach the field before the editor.
  const struct {
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
    const char *to;
  } cases[] = {
      {Qt::Key_Tab, Qt::NoModifier, "own"},
      {Qt::Key_Backtab, Qt::ShiftModifier, "before"},
      {Qt::Key_Backtab, Qt::NoModifier, "before"},
      {Qt::Key_Tab, Qt::ShiftModifier, "before"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.to);
    // Text and caret are reset each round, so a tab typed into the editor would show as changed
    // text.
    helped->setProperty("text", QStringLiteral("ab"));
    helped->setProperty("cursorPosition", 1);
    helped->forceActiveFocus();
    QTest::keyClick(window(), c.key, c.modifiers);
    EXPECT_EQ(helped->property("text").toString(), QStringLiteral("ab"));
    EXPECT_EQ(window()->activeFocusItem(), find(QString::fromLatin1(c.to)));
  }
}
