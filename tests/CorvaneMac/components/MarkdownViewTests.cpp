/*
 * Tests the QML Markdown view and its block model in a live engine. The fixture swaps the engine's
 * URL opener for one that records each address, so link clicks and openLink calls can be checked
 * without opening anything. view() makes a MacMarkdownBlocksView, sets its width and text and
 * settles. The tests cover several behaviours: markup shows as text and nothing is fetched, and
 * only web and mail links open. Delegates and rows survive growing and shrinking text. Code blocks
 * copy their exact code, updates wait for a frame, a view bound to a model item follows that item,
 * and a piece of a longer reply marks blocks cut at its edges.
 */
#include "../design/GuiFixture.h"

#include "Corvane/Design/MacMarkdown.h"
#include "Platform/UrlOpener.h"
#include "QtPrinters.h"

#include <QClipboard>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QQuickTextDocument>
#include <QSignalSpy>
#include <QStandardItemModel>
#include <QTcpServer>
#include <QTest>
#include <QTextDocument>

#include <algorithm>
#include <functional>
#include <tuple>
#include <vector>

using namespace corvane;
using corvane::testing::GuiFixture;

namespace {

// Records each address instead of opening it, and reports success.
class RecordingOpener final : public UrlOpener {
public:
  bool open(const QUrl &url) override {
    opened.push_back(url);
    return true;
  }
  std::vector<QUrl> opened;
};

class MarkdownView : public GuiFixture {
protected:
  void SetUp() override {
    GuiFixture::SetUp();
    // This runs after the base fixture has made the engine and before any test makes a view, so
    // every link opened in these tests lands in opened.
    MacMarkdown::useOpener(*engine_, &opener);
  }

  // Returns null when createItem fails, so each test asserts on it. Otherwise it applies width to
  // the item, then sets the text, then settles so that the first parse and layout have run before
  // the caller looks inside.
  QQuickItem *view(const QString &text, qreal width = 420) {
    QQuickItem *item = createItem("import Corvane.Design\nMacMarkdownBlocksView {}", width, 600);
    if (item) {
      item->setWidth(width);
      item->setProperty("text", text);
      settle();
    }
    return item;
  }

  // Reads what the text item shows through its QTextDocument, not its text property.
  static QString plainText(QQuickItem *textEdit) {
    auto *document = textEdit->property("textDocument").value<QQuickTextDocument *>();
    // Line breaks inside a paragraph come back as line separators.
    return document->textDocument()->toPlainText().replace(QChar(QChar::LineSeparator), u'\n');
  }

  RecordingOpener opener;
};

} // namespace

TEST_F(MarkdownView, RepliesShowTheirMarkupAsTextAndFetchNothing) {
  QTcpServer server;
  // Port 0 lets the system pick a free port. Every image address in the source points at this
  // server, so any fetch would show up as a connection.
  ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
  const QString port = QString::number(server.serverPort());
  const QString source = QStringLiteral("<img src=\"http://127.0.0.1:%1/x\"> <b>bold?</b> &amp; <script>alert(1)</script>\n"
                                        "![pic](http://127.0.0.1:%1/y) **real bold**")
                             .arg(port);
  QQuickItem *root = view(source);
  ASSERT_NE(root, nullptr);
  QQuickItem *paragraph = find(QStringLiteral("markdown.paragraph"));
  ASSERT_NE(paragraph, nullptr);
  // Tags, the entity and the script come through as literal characters, the image line reads
  // '!pic', and only the Markdown bold is styled, so its stars are gone.
  EXPECT_EQ(plainText(paragraph), QStringLiteral("<img src=\"http://127.0.0.1:%1/x\"> <b>bold?</b> &amp; "
                                                 "<script>alert(1)</script>\n!pic real bold")
                                      .arg(port));

  // The engine refuses remote addresses too, whatever asks for them.
  QQuickItem *image = createItem(QStringLiteral("import QtQuick\nImage { source: \"http://127.0.0.1:%1/z\" }")
                                     .arg(port)
                                     .toUtf8());
  ASSERT_NE(image, nullptr);
  QTRY_COMPARE(image->property("status").toInt(), 3 /* Image.Error */);
  // The wait gives a late fetch time to arrive before the server is checked twice.
  QTest::qWait(100);
  EXPECT_FALSE(server.hasPendingConnections());
  EXPECT_FALSE(server.waitForNewConnection(50));
  warnings_.clear(); // the refused image reports itself
}

TEST_F(MarkdownView, LinksOpenOnlyForWebAndMailAddresses) {
  QQuickItem *root = view(QStringLiteral("[site](https://example.com/a) and [bad](javascript:alert(1))"));
  ASSERT_NE(root, nullptr);
  QQuickItem *paragraph = find(QStringLiteral("markdown.paragraph"));
  ASSERT_NE(paragraph, nullptr);
  EXPECT_EQ(plainText(paragraph), QStringLiteral("site and bad"));

  // Click in the middle of each link's text.
  const auto clickCharacter = [&](int position) {
    QRectF r;
    QMetaObject::invokeMethod(paragraph, "positionToRectangle", Q_RETURN_ARG(QRectF, r), Q_ARG(int, position));
    QTest::mouseClick(window(), Qt::LeftButton, {}, paragraph->mapToScene(r.center() + QPointF(2, 0)).toPoint());
    settle();
  };
  clickCharacter(1);
  ASSERT_EQ(opener.opened.size(), 1u);
  EXPECT_EQ(opener.opened[0], QUrl(QStringLiteral("https://example.com/a")));
  // "bad" was rendered as plain text, so clicking it opens nothing and the count stays at 1.
  clickCharacter(10);
  EXPECT_EQ(opener.opened.size(), 1u);

  // The MacMarkdown singleton is fetched from the engine by its QML type id, so openLink can be
  // called directly with refused schemes.
  auto *markdown = engine_->singletonInstance<MacMarkdown *>(qmlTypeId("Corvane.Design", 1, 0, "MacMarkdown"));
  ASSERT_NE(markdown, nullptr);
  for (const char *link : {"javascript:alert(1)", "file:///etc/passwd", "corvane://open", "data:text/html,x"}) {
    EXPECT_FALSE(markdown->openLink(QString::fromUtf8(link))) << link;
  }
  // A mail address reaches the mail client without the fields that could attach a file.
  EXPECT_TRUE(markdown->openLink(QStringLiteral("mailto:a@example.com?attach=/home/u/.ssh/id_ed25519&subject=Hi")));
  ASSERT_EQ(opener.opened.size(), 2u);
  // The opener receives the narrowed address, with attach gone and subject kept.
  EXPECT_EQ(opener.opened[1], QUrl(QStringLiteral("mailto:a@example.com?subject=Hi")));
}

TEST_F(MarkdownView, GrowingReplyKeepsTheDelegatesOfItsLeadingBlocks) {
  // Feeds the reply five characters at a time without settling in between, then checks that each
  // of the four blocks got one delegate and none was thrown away.
  QQuickItem *root = view({});
  ASSERT_NE(root, nullptr);
  QQuickItem *repeater = find(QStringLiteral("markdown.blocks"));
  ASSERT_NE(repeater, nullptr);
  QSignalSpy added(repeater, SIGNAL(itemAdded(int, QQuickItem *)));
  QSignalSpy removed(repeater, SIGNAL(itemRemoved(int, QQuickItem *)));

  const QString reply = QStringLiteral("First paragraph with *emphasis*.\n\n1. one\n2. two\n\n"
                                       "``` json \n{\"a\": 1}\n```\n\nLast words.");
  QQuickItem *first = nullptr;
  for (qsizetype end = 5; end <= reply.size(); end += 5) {
    root->setProperty("text", reply.left(end));
    // Remembers the first delegate made. itemAdded passes the index and then the item, and this
    // item is later compared with block 0's item.
    if (!first && added.count() > 0) first = added.first().at(1).value<QQuickItem *>();
  }
  root->setProperty("text", reply);
  settle();
  EXPECT_EQ(added.count(), 4); // each block's delegate made once
  EXPECT_EQ(removed.count(), 0);
  EXPECT_EQ(find(QStringLiteral("markdown.block.0")), first);

  QQuickItem *code = find(QStringLiteral("codeblock.language"));
  ASSERT_NE(code, nullptr);
  // The fence's " json " is shown trimmed and upper-cased.
  EXPECT_EQ(code->property("text").toString(), QStringLiteral("JSON"));
  QQuickItem *list = find(QStringLiteral("markdown.list"));
  ASSERT_NE(list, nullptr);
  QStringList markers;
  // Only the list's direct child rows are searched, each for its marker, so the markers come in
  // row order.
  for (QQuickItem *row : list->childItems()) {
    if (QQuickItem *marker = find(row, QStringLiteral("markdown.marker"))) markers << marker->property("text").toString();
  }
  EXPECT_EQ(markers, (QStringList{QStringLiteral("1."), QStringLiteral("2.")}));
  screenshot(QStringLiteral("markdown-blocks"));

  // A shorter text removes rows from the end only.
  root->setProperty("text", reply.left(20));
  EXPECT_EQ(removed.count(), 3);
  EXPECT_EQ(find(QStringLiteral("markdown.block.0")), first);
}

TEST_F(MarkdownView, CodeBlockCopiesExactlyTheCodeAndSaysSoForAWhile) {
  const QString code = QStringLiteral("  indented\n\nlast line with a very long tail that does not wrap at all, ever, however narrow");
  QQuickItem *root = view(QStringLiteral("Intro\n```python\n") + code + QStringLiteral("\n```"), 300);
  ASSERT_NE(root, nullptr);
  QQuickItem *copy = find(QStringLiteral("codeblock.copy"));
  QQuickItem *body = find(QStringLiteral("codeblock.code"));
  QQuickItem *scroll = find(QStringLiteral("codeblock.scroll"));
  ASSERT_TRUE(copy && body && scroll);
  // At width 300 the long last line scrolls sideways instead of wrapping, so the code keeps
  // exactly its 3 lines.
  EXPECT_GT(scroll->property("contentWidth").toReal(), scroll->width());
  EXPECT_EQ(body->property("lineCount").toInt(), 3);

  QGuiApplication::clipboard()->setText(QStringLiteral("before"));
  // Started before the press, so the label's 1.4 seconds cannot begin before it.
  QElapsedTimer sinceFirst;
  sinceFirst.start();
  click(copy);
  // The clipboard holds the code alone: no fence, no language and no closing line feed, with the
  // leading spaces and the blank line kept.
  EXPECT_EQ(QGuiApplication::clipboard()->text(), code);
  EXPECT_EQ(copy->property("text").toString(), QStringLiteral("Copied"));

  QTest::qWait(1000);
  // This is when the second click begins, about a second after the first.
  const qint64 secondPress = sinceFirst.elapsed();
  click(copy);
  QTest::qWait(150);
  // The second press does not extend the first one's 1.4 seconds.
  if (sinceFirst.elapsed() < 1300) {
    EXPECT_EQ(copy->property("text").toString(), QStringLiteral("Copied"));
  }
  // The label must come back within 3 seconds, and no earlier than 1.4 s after the first press.
  QTRY_COMPARE_WITH_TIMEOUT(copy->property("text").toString(), QStringLiteral("Copy"), 3000);
  EXPECT_GE(sinceFirst.elapsed(), 1400);
  // Had the second press started the time again, "Copy" would come back 1.4 s after it.
  EXPECT_LT(sinceFirst.elapsed(), secondPress + 1400);

  // The code is selectable as text.
  QMetaObject::invokeMethod(body, "selectAll");
  EXPECT_EQ(body->property("selectedText").toString(), code);
}

TEST_F(MarkdownView, GrowingTextIsParsedAndLaidOutOncePerFrame) {
  QQuickItem *root = view(QStringLiteral("First words."));
  ASSERT_NE(root, nullptr);
  QQuickItem *paragraph = find(QStringLiteral("markdown.paragraph"));
  ASSERT_NE(paragraph, nullptr);
  QSignalSpy redrawn(paragraph, SIGNAL(textChanged()));

  QString text = QStringLiteral("First words.");
  // Twenty appends go in before any frame. The text property follows each one, but the paragraph
  // is redrawn once, on the next frame, with one textChanged.
  for (int piece = 0; piece < 20; ++piece) {
    text += QStringLiteral(" more");
    root->setProperty("text", text);
  }
  // The view's text is current at once; what it draws waits for the next frame.
  EXPECT_EQ(root->property("text").toString(), text);
  EXPECT_EQ(plainText(paragraph), QStringLiteral("First words."));
  settle();
  EXPECT_EQ(plainText(paragraph), text);
  EXPECT_EQ(redrawn.count(), 1);

  // A text that does not continue the drawn one is drawn at once.
  root->setProperty("text", QStringLiteral("Other words."));
  // "Other words." does not extend what was drawn, so it is drawn without waiting for a frame.
  EXPECT_EQ(plainText(paragraph), QStringLiteral("Other words."));

  // A view that leaves its window while a piece waits draws it at once, since no frame will come.
  root->setProperty("text", QStringLiteral("Other words, and more."));
  root->setParentItem(nullptr);
  EXPECT_EQ(plainText(paragraph), QStringLiteral("Other words, and more."));
}

TEST_F(MarkdownView, TextReadFromAModelItemFollowsThatItemAlone) {
  QStandardItemModel rows;
  rows.appendRow(new QStandardItem(QStringLiteral("Another row")));
  rows.appendRow(new QStandardItem());
  QQuickItem *root = view({});
  ASSERT_NE(root, nullptr);
  root->setProperty("textRole", QStringLiteral("display"));
  // The view follows one model index and a role. Here it reads "display" from row 1, which is
  // still empty, so the view reports itself empty.
  root->setProperty("textSource", QVariant::fromValue(rows.index(1, 0)));
  EXPECT_TRUE(root->property("empty").toBool());

  rows.item(1)->setText(QStringLiteral("Hello"));
  // The text follows the item without settling, and a change to another row leaves it alone.
  EXPECT_EQ(root->property("text").toString(), QStringLiteral("Hello"));
  EXPECT_FALSE(root->property("empty").toBool());
  rows.item(0)->setText(QStringLiteral("Changed elsewhere"));
  EXPECT_EQ(root->property("text").toString(), QStringLiteral("Hello"));

  // Rows inserted above do not lose the item.
  rows.insertRow(0, new QStandardItem(QStringLiteral("Inserted above")));
  // The item that was row 1 is now row 2, and the view still follows the item, not the row number.
  rows.item(2)->setText(QStringLiteral("Hello there"));
  settle();
  EXPECT_EQ(root->property("text").toString(), QStringLiteral("Hello there"));
  QQuickItem *paragraph = find(QStringLiteral("markdown.paragraph"));
  ASSERT_NE(paragraph, nullptr);
  EXPECT_EQ(plainText(paragraph), QStringLiteral("Hello there"));

  // Clearing the item's text empties the view and removes its paragraph delegate.
  rows.item(2)->setText({});
  EXPECT_TRUE(root->property("empty").toBool());
  EXPECT_EQ(find(QStringLiteral("markdown.paragraph")), nullptr);
}

TEST_F(MarkdownView, GrowingListKeepsTheRowsItHas) {
  QQuickItem *root = view(QStringLiteral("- one"));
  ASSERT_NE(root, nullptr);
  // Collects every item named markdown.item at any depth under root, in tree order.
  const auto items = [&] {
    std::vector<QQuickItem *> found;
    const std::function<void(QQuickItem *)> walk = [&](QQuickItem *item) {
      if (item->objectName() == QStringLiteral("markdown.item")) found.push_back(item);
      for (QQuickItem *child : item->childItems()) walk(child);
    };
    walk(root);
    return found;
  };
  ASSERT_EQ(items().size(), 1u);
  QQuickItem *first = items()[0];

  // A half-typed second item and then a third: the first row must survive both steps.
  for (const char *text : {"- one\n- tw", "- one\n- two\n- three"}) {
    root->setProperty("text", QString::fromUtf8(text));
    settle();
  }
  auto rows = items();
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0], first);
  EXPECT_EQ(plainText(rows[1]), QStringLiteral("two"));
  EXPECT_EQ(plainText(rows[2]), QStringLiteral("three"));

  // An edited item keeps its row too.
  root->setProperty("text", QStringLiteral("- one!\n- two"));
  rows = items();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0], first);
  EXPECT_EQ(plainText(first), QStringLiteral("one!"));
}

// Checks the model's flags for a piece of a longer reply. codeAbove says the piece opens inside
// code, codeBelow that it ends inside code, and listStart how many list items came before it. In
// these cases only a first code block continues above and only a last code block continues below.
// A list that opens the piece numbers from listStart plus 1, so 2 gives 3. A list after another
// block starts at 1.
TEST(MarkdownBlocksPiece, TheFirstAndLastBlocksSayWhatGoesOnAcrossThePiecesEdges) {
  struct Case {
    const char *name;
    const char *text;
    bool codeAbove;
    bool codeBelow;
    int listStart;
    /// For each block: it goes on from above, it goes on below, the number of its first item.
    std::vector<std::tuple<bool, bool, int>> rows;
  };
  const std::vector<Case> cases = {
      {"code through the whole piece", "```py\nx = 1", true, true, 4, {{true, true, 1}}},
      {"code from above, then a list",
       "```py\nx = 1\n```\n\n1. a\n2. b",
       true,
       true,
       4,
       {{true, false, 1}, {false, false, 1}}},
      {"a list counted on, code going on below",
       "3. c\n4. d\n\n```\ncode",
       false,
       true,
       2,
       {{false, false, 3}, {false, true, 1}}},
      {"a list after a paragraph counts from 1",
       "Para\n\n1. a",
       false,
       false,
       5,
       {{false, false, 1}, {false, false, 1}}},
      {"a whole text", "```\ncode\n```\n\n1. a", false, false, 0, {{false, false, 1}, {false, false, 1}}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    MacMarkdownBlocksModel blocks;
    blocks.setText(QString::fromUtf8(c.text));
    blocks.setCodeAbove(c.codeAbove);
    blocks.setCodeBelow(c.codeBelow);
    blocks.setListStart(c.listStart);
    // Row counts are checked first, since the loop below indexes c.rows by row.
    ASSERT_EQ(blocks.rowCount(), int(c.rows.size()));
    for (int row = 0; row < blocks.rowCount(); ++row) {
      const QModelIndex at = blocks.index(row);
      const auto [above, below, number] = c.rows[std::size_t(row)];
      EXPECT_EQ(at.data(MacMarkdownBlocksModel::ContinuesAboveRole).toBool(), above) << row;
      EXPECT_EQ(at.data(MacMarkdownBlocksModel::ContinuesBelowRole).toBool(), below) << row;
      EXPECT_EQ(at.data(MacMarkdownBlocksModel::FirstNumberRole).toInt(), number) << row;
    }
  }

  // A block that stops being the last is told so, though its own text stays the same.
  MacMarkdownBlocksModel growing;
  growing.setCodeBelow(true);
  growing.setText(QStringLiteral("```\na"));
  EXPECT_TRUE(growing.index(0).data(MacMarkdownBlocksModel::ContinuesBelowRole).toBool());
  QSignalSpy changed(&growing, &QAbstractItemModel::dataChanged);
  growing.setText(QStringLiteral("```\na\n```\n\nAfter."));
  EXPECT_FALSE(growing.index(0).data(MacMarkdownBlocksModel::ContinuesBelowRole).toBool());
  EXPECT_TRUE(std::any_of(changed.cbegin(), changed.cend(), [](const QList<QVariant> &args) {
    return args[0].value<QModelIndex>().row() == 0 &&
           args[2].value<QList<int>>().contains(MacMarkdownBlocksModel::ContinuesBelowRole);
  }));
}

TEST_F(MarkdownView, APieceOfALongerReplyDrawsOneHeaderPerBlockAndCopiesBlocksWhole) {
  // continuedCode gets true for the block cut at the bottom and false for the block cut at the
  // top, and returns the text to copy for that whole block.
  QQuickItem *root =
      createItem("import Corvane.Design\n"
                 "MacMarkdownBlocksView {\n"
                 "  codeAbove: true\n"
                 "  codeBelow: true\n"
                 "  continuedCode: below => below ? \"the next block, whole\" : \"the first block, whole\"\n"
                 "}",
                 420, 600);
  ASSERT_NE(root, nullptr);
  root->setProperty(
      "text", QStringLiteral("```py\nend of a block\n```\n\n```js\nshort\n```\n\n```\nstart of a block"));
  settle();
  // The three fences are one begun before the piece, one whole, and one opened but not closed.
  const QList<QQuickItem *> code = findAll(root, QStringLiteral("codeblock"));
  ASSERT_EQ(code.size(), 3);
  // The block that began before the piece has no header; the other two have theirs.
  const auto headerShown = [&](QQuickItem *block) {
    // A block's header counts as shown when its copy button exists and is visible.
    QQuickItem *copy = find(block, QStringLiteral("codeblock.copy"));
    return copy && copy->isVisible();
  };
  EXPECT_FALSE(headerShown(code[0]));
  EXPECT_TRUE(headerShown(code[1]));
  EXPECT_TRUE(headerShown(code[2]));
  // Each copies its whole block: the cut ones through the function, the short one itself.
  const QStringList expected = {QStringLiteral("the first block, whole"), QStringLiteral("short"),
                                QStringLiteral("the next block, whole")};
  // copy is invoked on each block, and the last block is also copied through its button, so both
  // ways give the same text.
  for (int i = 0; i < code.size(); ++i) {
    QGuiApplication::clipboard()->setText(QStringLiteral("before"));
    QMetaObject::invokeMethod(code[i], "copy");
    EXPECT_EQ(QGuiApplication::clipboard()->text(), expected[i]) << i;
  }
  click(find(code[2], QStringLiteral("codeblock.copy")));
  EXPECT_EQ(QGuiApplication::clipboard()->text(), expected[2]);
  screenshot(QStringLiteral("markdown-code-piece"));

  // A list that begins the piece counts on from the items before it.
  root->setProperty("codeAbove", false);
  // listStart 6 numbers the opening list 7 and 8, whatever its written numbers are, while the list
  // after "Then:" starts at 1.
  root->setProperty("listStart", 6);
  root->setProperty("text", QStringLiteral("7. seven\n8. eight\n\nThen:\n\n1. one"));
  settle();
  QStringList markers;
  for (QQuickItem *marker : findAll(root, QStringLiteral("markdown.marker")))
    markers << marker->property("text").toString();
  EXPECT_EQ(markers, (QStringList{QStringLiteral("7."), QStringLiteral("8."), QStringLiteral("1.")}));
}
