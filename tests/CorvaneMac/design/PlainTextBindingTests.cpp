// A source check over the QML of both modules: an item that shows text and takes a non-literal
// value must draw it as plain text. Qt Quick's Text and every Controls type that shows text detect
// markup by default, and Qt 6.4 crashes laying out an <img> it cannot load, so a chat title, a
// model name or a reply that reaches such an item unprotected can take the window down.
//
// The rule, per QML object (nesting followed by braces; one statement per line or per ';'):
// - Text, Label: a non-literal `text:` needs `textFormat: Text.PlainText`.
// - Button, MenuItem, ItemDelegate, ToolTip and the other Controls types that draw their `text`
//   with a default content item: a non-literal `text:` needs the object to declare `contentItem:`
//   (a plain Text, itself checked by the first rule).
// - A file whose root is one of those types is checked as if its text were non-literal: its users
//   pass the text.
// - `ToolTip.text:` (the attached tool tip) must be literal; give the item a MacToolTip instead.
// - `placeholderText:` must be literal; `title:` of Dialog, Menu, GroupBox and Page too.
// - A `textFormat:` other than PlainText passes only with a trailing comment that names what
//   escapes the text (containing the word "escaped"), as the Markdown renderer's views do.
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <gtest/gtest.h>

#include <vector>

namespace {

struct Finding {
  int line = 0;
  QString message;
};

const QStringList &plainTextItems() {
  static const QStringList types{QStringLiteral("Text"), QStringLiteral("Label")};
  return types;
}

const QStringList &controlItems() {
  static const QStringList types{
      QStringLiteral("Button"),       QStringLiteral("ToolButton"),     QStringLiteral("RoundButton"),
      QStringLiteral("TabButton"),    QStringLiteral("DelayButton"),    QStringLiteral("CheckBox"),
      QStringLiteral("RadioButton"),  QStringLiteral("Switch"),         QStringLiteral("MenuItem"),
      QStringLiteral("MenuBarItem"),  QStringLiteral("ItemDelegate"),   QStringLiteral("CheckDelegate"),
      QStringLiteral("RadioDelegate"), QStringLiteral("SwitchDelegate"), QStringLiteral("SwipeDelegate"),
      QStringLiteral("ToolTip")};
  return types;
}

const QStringList &titledItems() {
  static const QStringList types{QStringLiteral("Dialog"), QStringLiteral("Menu"), QStringLiteral("GroupBox"),
                                 QStringLiteral("Page")};
  return types;
}

// The type name without a module qualifier ("T.Button" and "Controls.Label" count as their type).
QString baseType(const QString &type) { return type.section(u'.', -1); }

// The source with comments removed and string contents blanked (quotes kept), so that braces and
// separators inside strings and comments do not count. Line breaks stay where they were. The
// comment of each line is kept apart: the "escaped" marker lives there.
struct Stripped {
  QString code;
  std::vector<QString> comments; // by line, 1-based (index 0 unused)
};

Stripped strip(const QString &source) {
  Stripped out;
  out.comments.assign(static_cast<size_t>(source.count(u'\n')) + 2, QString());
  int line = 1;
  enum class State { Code, LineComment, BlockComment, String } state = State::Code;
  QChar quote;
  for (qsizetype i = 0; i < source.size(); ++i) {
    const QChar c = source.at(i);
    const QChar next = i + 1 < source.size() ? source.at(i + 1) : QChar();
    if (c == u'\n') {
      if (state == State::LineComment) state = State::Code;
      out.code += c;
      ++line;
      continue;
    }
    switch (state) {
    case State::Code:
      if (c == u'/' && next == u'/') {
        state = State::LineComment;
        ++i;
      } else if (c == u'/' && next == u'*') {
        state = State::BlockComment;
        ++i;
      } else if (c == u'"' || c == u'\'' || c == u'`') {
        state = State::String;
        quote = c;
        out.code += c;
      } else {
        out.code += c;
      }
      break;
    case State::LineComment:
      out.comments[static_cast<size_t>(line)] += c;
      break;
    case State::BlockComment:
      if (c == u'*' && next == u'/') {
        state = State::Code;
        ++i;
      }
      break;
    case State::String:
      if (c == u'\\') {
        ++i;
      } else if (c == quote) {
        state = State::Code;
        out.code += c;
      }
      break;
    }
  }
  return out;
}

struct Binding {
  int line = 0;
  QString value;
};

struct Object {
  QString type;
  int line = 0;
  bool isRoot = false;
  bool isCode = false; // a JavaScript block, not a QML object
  QString statement;   // the statement being read at this object's own level
  int statementLine = 0;
  int nesting = 0;     // open ( and [ within the statement
  std::vector<Binding> bindings;
  bool hasContentItem = false;
  QString textFormat;
  int textFormatLine = 0;
};

bool isLiteral(QString value) {
  value = value.trimmed();
  static const QRegularExpression literal(QStringLiteral(R"(^(qsTr\(\s*)?("[^"]*"|'[^']*')(\s*\))?$)"));
  return literal.match(value).hasMatch();
}

class Checker {
public:
  explicit Checker(const QString &source) : stripped(strip(source)) {}

  std::vector<Finding> run() {
    const QString &code = stripped.code;
    int line = 1;
    stack.push_back(Object{}); // the file level, holding imports and the root object
    stack.back().isCode = false;
    for (qsizetype i = 0; i < code.size(); ++i) {
      const QChar c = code.at(i);
      Object &top = stack.back();
      if (c == u'{') {
        openBrace(line);
      } else if (c == u'}') {
        endStatement();
        closeObject();
      } else if (top.isCode) {
        // Inside JavaScript: only braces matter.
      } else if (c == u'\n' || c == u';') {
        if (top.nesting == 0) endStatement();
        else top.statement += u' ';
      } else {
        if (top.statement.trimmed().isEmpty() && !c.isSpace()) top.statementLine = line;
        if (c == u'(' || c == u'[') ++top.nesting;
        if ((c == u')' || c == u']') && top.nesting > 0) --top.nesting;
        top.statement += c;
      }
      if (c == u'\n') ++line;
    }
    return findings;
  }

private:
  void openBrace(int line) {
    Object &top = stack.back();
    Object next;
    next.line = line;
    if (top.isCode) {
      next.isCode = true;
      stack.push_back(next);
      return;
    }
    static const QRegularExpression objectStart(
        QStringLiteral(R"((?:^|:)\s*([A-Z][\w]*(?:\.[A-Z]\w*)*)\s*$)"));
    const QString head = top.statement;
    const auto match = objectStart.match(head);
    const bool startsStatement = head.trimmed().isEmpty() || match.hasMatch();
    if (top.nesting == 0 && match.hasMatch() && startsStatement) {
      next.type = match.captured(1);
      next.isRoot = stack.size() == 1;
      const QString property = head.left(match.capturedStart(1)).trimmed();
      if (property.startsWith(QStringLiteral("contentItem"))) top.hasContentItem = true;
      top.statement.clear();
      stack.push_back(next);
      return;
    }
    // A JavaScript block: a binding's body, a handler, a function or an object literal. The
    // statement it belongs to is recorded as non-literal when it closes.
    top.statement += QStringLiteral("{...}");
    ++top.nesting;
    next.isCode = true;
    stack.push_back(next);
  }

  void closeObject() {
    if (stack.size() <= 1) return;
    Object done = stack.back();
    stack.pop_back();
    if (done.isCode) {
      Object &owner = stack.back();
      if (!owner.isCode && owner.nesting > 0) --owner.nesting;
      return;
    }
    judge(done);
  }

  void endStatement() {
    Object &top = stack.back();
    if (top.isCode) return;
    const QString statement = top.statement.trimmed();
    top.statement.clear();
    top.nesting = 0;
    if (statement.isEmpty()) return;
    static const QRegularExpression binding(QStringLiteral(R"(^([\w.]+)\s*:\s*(.*)$)"));
    const auto match = binding.match(statement);
    if (!match.hasMatch()) return;
    const QString name = match.captured(1);
    const QString value = match.captured(2);
    if (name == QStringLiteral("textFormat")) {
      top.textFormat = value.trimmed();
      top.textFormatLine = top.statementLine;
    } else if (name == QStringLiteral("contentItem")) {
      top.hasContentItem = true;
    } else if (name == QStringLiteral("ToolTip.text")) {
      if (!isLiteral(value)) {
        report(top.statementLine, QStringLiteral("the attached ToolTip.text shows non-literal text as rich text; "
                                                 "drop it and give the item a MacToolTip { text: ... }"));
      }
    } else {
      top.bindings.push_back(Binding{top.statementLine, name + u'=' + value});
    }
  }

  const Binding *boundNonLiteral(const Object &object, const QString &name) const {
    for (const Binding &b : object.bindings) {
      const QString bound = b.value.section(u'=', 0, 0);
      if (bound == name && !isLiteral(b.value.section(u'=', 1))) return &b;
    }
    return nullptr;
  }

  void judge(const Object &object) {
    const QString type = baseType(object.type);
    const bool plainFormat = object.textFormat.endsWith(QStringLiteral(".PlainText"));
    const bool markedEscaped =
        object.textFormatLine > 0 &&
        stripped.comments[static_cast<size_t>(object.textFormatLine)].contains(QStringLiteral("escaped"));
    if (!object.textFormat.isEmpty() && !plainFormat && !markedEscaped) {
      report(object.textFormatLine,
             QStringLiteral("%1 sets textFormat: %2; use Text.PlainText, or name what escapes the text in a "
                            "trailing comment containing \"escaped\"")
                 .arg(object.type, object.textFormat));
    }
    if (plainTextItems().contains(type) && object.textFormat.isEmpty()) {
      if (const Binding *b = boundNonLiteral(object, QStringLiteral("text"))) {
        report(b->line, QStringLiteral("%1 shows non-literal text in the default (rich) format; add "
                                       "textFormat: Text.PlainText")
                            .arg(object.type));
      } else if (object.isRoot) {
        report(object.line, QStringLiteral("%1 is this component's root, so its users pass the text; add "
                                           "textFormat: Text.PlainText")
                                .arg(object.type));
      }
    }
    if (controlItems().contains(type) && !object.hasContentItem) {
      if (const Binding *b = boundNonLiteral(object, QStringLiteral("text"))) {
        report(b->line, QStringLiteral("%1 draws non-literal text with its default content item, which "
                                       "detects markup; declare contentItem: Text { text: <control>.text; "
                                       "textFormat: Text.PlainText ... }")
                            .arg(object.type));
      } else if (object.isRoot) {
        report(object.line, QStringLiteral("%1 is this component's root, so its users pass the text; declare "
                                           "contentItem: Text { textFormat: Text.PlainText ... }")
                                .arg(object.type));
      }
    }
    // The design module's form field draws its placeholder itself, as plain text.
    const bool plainPlaceholder = type == QStringLiteral("MacInputField");
    if (const Binding *b = plainPlaceholder ? nullptr : boundNonLiteral(object, QStringLiteral("placeholderText"))) {
      report(b->line, QStringLiteral("placeholderText is drawn with markup detection; use a literal, or a "
                                     "plain Text shown while the field is empty"));
    }
    if (titledItems().contains(type)) {
      if (const Binding *b = boundNonLiteral(object, QStringLiteral("title"))) {
        report(b->line, QStringLiteral("%1's title is drawn with markup detection; use a literal, or draw the "
                                       "title with a plain Text")
                            .arg(object.type));
      }
    }
  }

  void report(int line, const QString &message) { findings.push_back(Finding{line, message}); }

  Stripped stripped;
  std::vector<Object> stack;
  std::vector<Finding> findings;
};

std::vector<Finding> check(const QString &source) { return Checker(source).run(); }

QString describe(const std::vector<Finding> &findings) {
  QStringList lines;
  for (const Finding &f : findings) lines << QStringLiteral("line %1: %2").arg(f.line).arg(f.message);
  return lines.join(u'\n');
}

struct RuleCase {
  const char *name;
  const char *qml;
  int expectedLine; // 0: no finding
};

// The rule itself, on small sources: each faulty case names the line the message must point at.
TEST(PlainTextBindings, TheRuleFlagsEachUnsafeFormAtItsLine) {
  const RuleCase cases[] = {
      {"literal text", "Item {\n  Text { text: \"Receipts\" }\n}\n", 0},
      {"bound text, plain", "Item {\n  Text {\n    text: chat.title\n    textFormat: Text.PlainText\n  }\n}\n", 0},
      {"bound text, default", "Item {\n  Text {\n    text: chat.title\n  }\n}\n", 3},
      {"label with a ternary over lines",
       "Item {\n  Label {\n    text: busy\n        ? \"Wait\"\n        : model.name\n  }\n}\n", 3},
      {"text from a block", "Item {\n  Text {\n    text: {\n      return name\n    }\n  }\n}\n", 3},
      {"literal with a brace inside", "Item {\n  Text { text: \"{ not an object }\" }\n}\n", 0},
      {"menu item from a model", "Menu {\n  Repeater {\n    delegate: MenuItem {\n      text: modelData.title\n    }\n  }\n}\n", 4},
      {"menu item with a plain content item",
       "Menu {\n  MenuItem {\n    id: m\n    text: modelData.title\n    contentItem: Text {\n      text: m.text\n"
       "      textFormat: Text.PlainText\n    }\n  }\n}\n",
       0},
      {"content item whose text is rich",
       "Item {\n  ItemDelegate {\n    id: d\n    text: name\n    contentItem: Text {\n      text: d.text\n    }\n  }\n}\n", 6},
      {"attached tool tip, bound", "Item {\n  Button {\n    ToolTip.text: \"New session on \" + agent.name\n  }\n}\n", 3},
      {"attached tool tip, literal", "Item {\n  ToolTip.text: \"Close (Esc)\"\n}\n", 0},
      {"qualified control, bound", "Item {\n  T.Button { text: name; contentItem: Item {} }\n  C.Label { text: name }\n}\n", 3},
      {"root control without content item", "// a push button\nButton {\n  id: b\n}\n", 2},
      {"root text with plain format", "Text {\n  textFormat: Text.PlainText\n}\n", 0},
      {"rich format without a marker", "TextEdit {\n  textFormat: TextEdit.RichText\n  text: html\n}\n", 2},
      {"rich format with the marker",
       "TextEdit {\n  textFormat: TextEdit.RichText // escaped by the renderer\n  text: html\n}\n", 0},
      {"placeholder, bound", "TextField {\n  placeholderText: \"Message \" + model.name\n}\n", 2},
      {"dialog title, bound", "Item {\n  Dialog {\n    title: chat.title\n  }\n}\n", 3},
      {"custom component's title", "Item {\n  MacPill {\n    title: chat.title\n  }\n}\n", 0},
      {"string in a comment", "Item {\n  // Text { text: x }\n  Text { text: \"a\" } /* Label { text: y } */\n}\n", 0},
      {"object literals in a model",
       "Item {\n  Repeater {\n    model: [\n      { value: \"all\", title: \"All\" }\n    ]\n  }\n  Text { text: x }\n}\n", 7},
  };
  for (const RuleCase &c : cases) {
    const auto findings = check(QString::fromUtf8(c.qml));
    if (c.expectedLine == 0) {
      EXPECT_TRUE(findings.empty()) << c.name << "\n" << describe(findings).toStdString();
    } else {
      ASSERT_EQ(findings.size(), 1u) << c.name << "\n" << describe(findings).toStdString();
      EXPECT_EQ(findings.front().line, c.expectedLine) << c.name << ": " << findings.front().message.toStdString();
    }
  }
}

// Every QML file of the Design and App modules follows the rule.
TEST(PlainTextBindings, EveryQmlFileOfBothModulesDrawsOutsideTextPlain) {
  const QString root = QStringLiteral(CORVANE_SOURCE_DIR "/CorvaneMac/Corvane");
  QDirIterator files(root, {QStringLiteral("*.qml")}, QDir::Files, QDirIterator::Subdirectories);
  int checked = 0;
  QStringList failures;
  while (files.hasNext()) {
    const QString path = files.next();
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
    ++checked;
    for (const Finding &f : check(QString::fromUtf8(file.readAll()))) {
      failures << QStringLiteral("%1:%2: %3").arg(QDir(QStringLiteral(CORVANE_SOURCE_DIR)).relativeFilePath(path))
                      .arg(f.line)
                      .arg(f.message);
    }
  }
  EXPECT_GT(checked, 20);
  EXPECT_TRUE(failures.isEmpty()) << failures.size() << " item(s) may draw outside text as rich text:\n"
                                  << failures.join(u'\n').toStdString();
}

} // namespace
