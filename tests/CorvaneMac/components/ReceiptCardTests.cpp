/*
 * Checks that the receipt card QML component shows each field of a MacReceiptDisplay with the
 * expected text, colour and visibility. Each case starts from the same base receipt, changes one
 * aspect of it, loads a fresh card through the fixture, and checks the named items inside the card
 * against the theme singleton's colours. Other tests pin locale-independent amounts on a narrow
 * card, light paper under the dark appearance, and screenshots of the sheet and column that host a
 * receipt.
 */
#include "../design/GuiFixture.h"

#include "Corvane/Design/MacTheme.h"
#include "QtPrinters.h"
#include "Workspace/MacReceiptDisplay.h"

#include <QLocale>
#include <QtQml/qqml.h>

#include <functional>
#include <optional>

using namespace corvane;
using corvane::testing::GuiFixture;

namespace {

// Every case starts from this receipt and changes only what it tests, so untouched rows keep these
// values; for example, the tokens row reads 1234 from 1000 in plus 234 out.
MacReceiptDisplay baseReceipt() {
  MacReceiptDisplay r;
  r.id = QStringLiteral("rcpt_01HZX9ab12cd");
  r.shortID = QStringLiteral("12CD");
  r.modelUsed = QStringLiteral("gpt-4o-mini");
  r.poolLabel = QStringLiteral("Your key · OpenAI");
  r.isPrivate = true;
  r.costUSD = 0.0123;
  r.savedUSD = 0.25;
  r.latencyMS = 1500;
  r.inputTokens = 1000;
  r.outputTokens = 234;
  r.isVerified = true;
  r.poolSource = PoolSource::byokPaid;
  r.trace = {MacReceiptDisplay::TraceRow{1, QStringLiteral("OpenAI"), QStringLiteral("OK 200"), true}};
  return r;
}

// Builds one trace attempt from plain C strings so the case tables stay short.
MacReceiptDisplay::TraceRow attempt(qint64 id, const char *provider, const char *outcome, bool ok) {
  return {id, QString::fromUtf8(provider), QString::fromUtf8(outcome), ok};
}

class ReceiptCard;

/// A change to the base receipt and what the card must show for it.
struct CardCase {
  const char *name;
  std::function<void(MacReceiptDisplay &)> change;
  std::function<void(ReceiptCard &, QQuickItem *)> check;
};

// Holds the MacTheme singleton so checks compare against live theme colours rather than fixed hex
// values.
class ReceiptCard : public GuiFixture {
public:
  using GuiFixture::find;

  void SetUp() override {
    GuiFixture::SetUp();
    // Loading a component imports the module, which registers the theme.
    delete createItem("import Corvane.Design\nMacHonestReceiptCard {}");
    // The type is looked up by module, version and name, and the engine returns its single
    // instance; the assertion stops SetUp if the import did not register it.
    theme = engine_->singletonInstance<MacTheme *>(qmlTypeId("Corvane.Design", 1, 0, "MacTheme"));
    ASSERT_NE(theme, nullptr);
  }

  QQuickItem *card(const MacReceiptDisplay &receipt, qreal width = 288) {
    // The scene is 32 wider than the card because the card sits 16 in from each side; the default
    // 288 gives a 320 window.
    QQuickItem *item = createItem("import Corvane.Design\nMacHonestReceiptCard {}", width + 32, 700);
    if (!item) return nullptr;
    item->setPosition({16, 16});
    item->setWidth(width);
    // The receipt is wrapped in a QVariant before settle(), so the card has taken it before any
    // check runs.
    item->setProperty("receipt", QVariant::fromValue(receipt));
    settle();
    return item;
  }

  // Finds the named item, then optionally a named child inside it, and returns its text. A missing
  // item records a failure that names it and returns an empty string, so the case goes on to its
  // other checks.
  QString text(QQuickItem *root, const char *name, const char *child = nullptr) {
    QQuickItem *item = find(root, QString::fromLatin1(name));
    if (item && child) item = find(item, QString::fromLatin1(child));
    EXPECT_NE(item, nullptr) << name;
    return item ? item->property("text").toString() : QString();
  }

  /// Colours as "#aarrggbb": QML keeps its own rounding of fractional alpha.
  static QString argb(const QColor &c) { return c.name(QColor::HexArgb); }
  // Reads a colour property, "color" unless told otherwise, and returns it in argb form so it
  // compares equal to theme colours passed through argb.
  static QString colour(QQuickItem *item, const char *property = "color") {
    return argb(item->property(property).value<QColor>());
  }
  // A Rectangle's border is a grouped property exposed as a QObject, so its width is read from
  // that object.
  static qreal borderWidth(QQuickItem *rectangle) {
    return rectangle->property("border").value<QObject *>()->property("width").toReal();
  }

  /// Runs each case on a card of its own.
  template <std::size_t N>
  void forEachCase(const CardCase (&cases)[N]) {
    // SCOPED_TRACE tags every failure with the case name. Each case gets a new copy of the base
    // receipt, so one change never leaks into the next. An ASSERT here returns from the whole
    // function, so a card that fails to load skips the remaining cases.
    for (const auto &c : cases) {
      SCOPED_TRACE(c.name);
      MacReceiptDisplay receipt = baseReceipt();
      c.change(receipt);
      QQuickItem *item = card(receipt);
      ASSERT_NE(item, nullptr);
      c.check(*this, item);
      // Deleting each card keeps only one card in the scene, so find never matches an item left
      // from an earlier case.
      delete item;
    }
  }

  // Set in SetUp from the engine's singleton; the engine owns it.
  MacTheme *theme = nullptr;
};

} // namespace

TEST_F(ReceiptCard, ShowsEveryFigureOfTheReceipt) {
  const CardCase cases[] = {
      {"zero cost in the green", [](auto &r) { r.costUSD = 0; },
       [](ReceiptCard &t, QQuickItem *c) {
         EXPECT_EQ(t.text(c, "receipt.cost"), QStringLiteral("$0.0000"));
         EXPECT_EQ(colour(t.find(c, QStringLiteral("receipt.cost"))), argb(t.theme->paperSignal()));
       }},
      {"a cost that prints as zero keeps the ink", [](auto &r) { r.costUSD = 0.00004; },
       [](ReceiptCard &t, QQuickItem *c) {
         // 0.00004 rounds to $0.0000 at four places but is not zero, so the amount keeps the ink
         // colour; only an exact zero turns to the signal colour.
         EXPECT_EQ(t.text(c, "receipt.cost"), QStringLiteral("$0.0000"));
         EXPECT_EQ(colour(t.find(c, QStringLiteral("receipt.cost"))), argb(t.theme->paperInk()));
       }},
      {"no grouping", [](auto &r) { r.costUSD = 1234.5678; },
       [](ReceiptCard &t, QQuickItem *c) { EXPECT_EQ(t.text(c, "receipt.cost"), QStringLiteral("$1234.5678")); }},
      {"saving always shown", [](auto &r) { r.savedUSD = 0; },
       [](ReceiptCard &t, QQuickItem *c) { EXPECT_EQ(t.text(c, "receipt.saved"), QStringLiteral("$0.0000")); }},
      {"private badge", [](auto &r) { r.isPrivate = true; },
       [](ReceiptCard &t, QQuickItem *c) {
         QQuickItem *badge = t.find(c, QStringLiteral("receipt.badge"));
         EXPECT_EQ(t.text(c, "receipt.badge", "text"), QStringLiteral("PRIVATE"));
         EXPECT_EQ(colour(badge), argb(t.theme->paperSignal()));
         // The private badge's text colour is checked against a fixed literal rather than a theme
         // value.
         EXPECT_EQ(colour(t.find(badge, QStringLiteral("text"))), QStringLiteral("#fffaf9f6"));
         EXPECT_EQ(borderWidth(badge), 0);
       }},
      {"public badge", [](auto &r) { r.isPrivate = false; },
       [](ReceiptCard &t, QQuickItem *c) {
         QQuickItem *badge = t.find(c, QStringLiteral("receipt.badge"));
         EXPECT_EQ(t.text(c, "receipt.badge", "text"), QStringLiteral("PUBLIC"));
         // The public badge has no fill, only an alpha of 0 and a one-pixel border, where the
         // private badge is filled with no border.
         EXPECT_EQ(badge->property("color").value<QColor>().alpha(), 0);
         EXPECT_EQ(colour(t.find(badge, QStringLiteral("text"))), argb(t.theme->paperInk()));
         EXPECT_EQ(borderWidth(badge), 1);
       }},
      {"rows", [](auto &) {},
       [](ReceiptCard &t, QQuickItem *c) {
         EXPECT_EQ(t.text(c, "receipt.title"), QStringLiteral("RECEIPT 12CD"));
         EXPECT_EQ(t.text(c, "receipt.row.model", "value"), QStringLiteral("gpt-4o-mini"));
         EXPECT_EQ(t.text(c, "receipt.row.pool", "value"), QStringLiteral("Your key · OpenAI"));
         EXPECT_EQ(t.text(c, "receipt.row.latency", "value"), QStringLiteral("1500ms"));
         // The markup row shows a zero fee and 0% in the signal colour.
         EXPECT_EQ(t.text(c, "receipt.row.markup", "value"), QStringLiteral("$0.0000 (0%)"));
         EXPECT_EQ(colour(t.find(t.find(c, QStringLiteral("receipt.row.markup")), QStringLiteral("value"))),
                   argb(t.theme->paperSignal()));
         // Solid rules under exactly the first four rows.
         for (const char *row : {"receipt.row.model", "receipt.row.pool", "receipt.row.privacy", "receipt.row.latency"}) {
           EXPECT_TRUE(t.find(t.find(c, QString::fromLatin1(row)), QStringLiteral("rule"))->isVisible()) << row;
         }
         for (const char *row : {"receipt.row.tokens", "receipt.row.markup"}) {
           EXPECT_FALSE(t.find(t.find(c, QString::fromLatin1(row)), QStringLiteral("rule"))->isVisible()) << row;
         }
       }},
      {"empty trace", [](auto &r) { r.trace.clear(); },
       [](ReceiptCard &t, QQuickItem *c) {
         // An empty trace shows its placeholder and creates no row item at all.
         EXPECT_TRUE(t.find(c, QStringLiteral("receipt.trace.empty"))->isVisible());
         EXPECT_EQ(t.find(c, QStringLiteral("receipt.trace.row")), nullptr);
       }},
      {"three attempts", [](auto &r) {
         r.trace = {attempt(1, "Groq", "retry 429", false), attempt(2, "OpenRouter", "error 500", false),
                    attempt(3, "OpenAI", "OK 200", true)};
       },
       [](ReceiptCard &t, QQuickItem *c) {
         EXPECT_FALSE(t.find(c, QStringLiteral("receipt.trace.empty"))->isVisible());
         QList<QQuickItem *> rows;
         // find returns a single item, so the rows are gathered by walking the whole item tree
         // recursively.
         std::function<void(QQuickItem *)> collect = [&](QQuickItem *i) {
           if (i->objectName() == u"receipt.trace.row") rows << i;
           for (QQuickItem *child : i->childItems()) collect(child);
         };
         collect(c);
         ASSERT_EQ(rows.size(), 3);
         // Sorting by y gives top-to-bottom screen order, so index i matches attempt i whatever
         // order the tree held them in.
         std::sort(rows.begin(), rows.end(), [](QQuickItem *a, QQuickItem *b) { return a->y() < b->y(); });
         // The two failed attempts expect the danger dot and the successful one the signal dot.
         const QString dots[] = {argb(t.theme->danger()), argb(t.theme->danger()), argb(t.theme->paperSignal())};
         const char *providers[] = {"Groq", "OpenRouter", "OpenAI"};
         for (int i = 0; i < 3; ++i) {
           EXPECT_EQ(colour(t.find(rows[i], QStringLiteral("dot"))), dots[i]) << i;
           EXPECT_EQ(t.text(rows[i], "provider"), QString::fromLatin1(providers[i]));
         }
         // Only the first row's outcome text is checked, the retry with status 429.
         EXPECT_EQ(t.text(rows[0], "outcome"), QStringLiteral("retry 429"));
       }},
      {"verified", [](auto &r) { r.isVerified = true; },
       [](ReceiptCard &t, QQuickItem *c) {
         EXPECT_EQ(t.text(c, "receipt.signature", "text"), QStringLiteral("Signature verified on this computer"));
         EXPECT_EQ(colour(t.find(t.find(c, QStringLiteral("receipt.signature")), QStringLiteral("text"))), argb(t.theme->paperSignal()));
       }},
      {"not verified", [](auto &r) { r.isVerified = false; },
       [](ReceiptCard &t, QQuickItem *c) {
         EXPECT_EQ(t.text(c, "receipt.signature", "text"), QStringLiteral("Signature not verified"));
         EXPECT_EQ(colour(t.find(t.find(c, QStringLiteral("receipt.signature")), QStringLiteral("text"))), argb(t.theme->paperMuted()));
       }},
  };
  forEachCase(cases);
}

TEST_F(ReceiptCard, ShowsTheRecordsPrivacyAndTokenTexts) {
  // The record's meta-object must expose both texts as properties; if either is missing the test
  // stops here with a message rather than failing each case on an empty value.
  const QMetaObject &record = MacReceiptDisplay::staticMetaObject;
  ASSERT_GE(record.indexOfProperty("privacyRowText"), 0) << "the receipt record does not offer privacyRowText to QML";
  ASSERT_GE(record.indexOfProperty("tokensText"), 0) << "the receipt record does not offer tokensText to QML";
  const CardCase cases[] = {
      {"tokens", [](auto &) {},
       [](ReceiptCard &t, QQuickItem *c) {
         EXPECT_EQ(t.text(c, "receipt.row.tokens", "value"), QStringLiteral("1234 (1000 in · 234 out)"));
       }},
      {"missing tokens", [](auto &r) { r.outputTokens.reset(); },
       [](ReceiptCard &t, QQuickItem *c) { EXPECT_EQ(t.text(c, "receipt.row.tokens", "value"), QStringLiteral("unknown")); }},
      {"own key privacy", [](auto &r) { r.poolSource = PoolSource::byokPaid; },
       [](ReceiptCard &t, QQuickItem *c) { EXPECT_EQ(t.text(c, "receipt.row.privacy", "value"), QStringLiteral("Your Key · Private")); }},
      {"on-device privacy whatever the badge", [](auto &r) { r.poolSource = PoolSource::onDevice; r.isPrivate = false; },
       [](ReceiptCard &t, QQuickItem *c) {
         // Only the start of the on-device text is pinned. The badge still follows isPrivate, so
         // the privacy row and the badge can disagree.
         EXPECT_TRUE(t.text(c, "receipt.row.privacy", "value").startsWith(QStringLiteral("On-device · Never leaves this ")));
         EXPECT_EQ(t.text(c, "receipt.badge", "text"), QStringLiteral("PUBLIC"));
       }},
      // Sent nowhere: no pool, no privacy, nothing charged, and nothing left this computer.
      {"sent nowhere: no pool, cost, saving or fee",
       [](auto &r) {
         // With nothing sent, pool and privacy both read "None: no model was reached". The badge
         // reads PRIVATE even though isPrivate is false. Cost is an em dash in the muted colour,
         // saving and markup are hidden, and the tokens row stays visible.
         r.promptSent = false;
         r.answered = false;
         r.isPrivate = false;
         r.costUSD = 0;
       },
       [](ReceiptCard &t, QQuickItem *c) {
         EXPECT_EQ(t.text(c, "receipt.row.pool", "value"), QStringLiteral("None: no model was reached"));
         EXPECT_EQ(t.text(c, "receipt.row.privacy", "value"), QStringLiteral("None: no model was reached"));
         EXPECT_EQ(t.text(c, "receipt.badge", "text"), QStringLiteral("PRIVATE"));
         EXPECT_EQ(t.text(c, "receipt.cost"), QStringLiteral("\u2014"));
         EXPECT_EQ(colour(t.find(c, QStringLiteral("receipt.cost"))), argb(t.theme->paperMuted()));
         EXPECT_FALSE(t.find(c, QStringLiteral("receipt.saving"))->isVisible());
         EXPECT_FALSE(t.find(c, QStringLiteral("receipt.row.markup"))->isVisible());
         EXPECT_TRUE(t.find(c, QStringLiteral("receipt.row.tokens"))->isVisible());
       }},
      // Sent, but refused before any answer: where it went is said, and nothing was charged.
      {"sent but unanswered: pool and privacy, no cost, saving or fee",
       [](auto &r) {
         // promptSent keeps its base value here, so the pool label and a "Not private" privacy
         // text still show, while cost becomes a dash and saving and markup are hidden as in the
         // unsent case.
         r.answered = false;
         r.isPrivate = false;
         r.poolSource = PoolSource::freeCloud;
         r.poolLabel = QStringLiteral("Corvane Free");
       },
       [](ReceiptCard &t, QQuickItem *c) {
         EXPECT_EQ(t.text(c, "receipt.row.pool", "value"), QStringLiteral("Corvane Free"));
         EXPECT_EQ(t.text(c, "receipt.row.privacy", "value"), QStringLiteral("Corvane Free · Not private"));
         EXPECT_EQ(t.text(c, "receipt.badge", "text"), QStringLiteral("PUBLIC"));
         EXPECT_EQ(t.text(c, "receipt.cost"), QStringLiteral("\u2014"));
         EXPECT_FALSE(t.find(c, QStringLiteral("receipt.saving"))->isVisible());
         EXPECT_FALSE(t.find(c, QStringLiteral("receipt.row.markup"))->isVisible());
       }},
  };
  forEachCase(cases);
}

TEST_F(ReceiptCard, AmountsIgnoreTheUserLocaleAndShrinkOnANarrowCard) {
  // The German default would use a comma decimal and dot grouping. It is set only while the card
  // is created and restored before any assertion, so a failed ASSERT cannot leave the default
  // changed for later tests.
  const QLocale before;
  QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
  MacReceiptDisplay receipt = baseReceipt();
  receipt.costUSD = 1234.5678;
  receipt.latencyMS = 123456;
  // The 180 width is narrower than the default 288, so a long amount is tested on a tight card.
  QQuickItem *item = card(receipt, 180);
  QLocale::setDefault(before);
  ASSERT_NE(item, nullptr);
  QQuickItem *cost = find(item, QStringLiteral("receipt.cost"));
  // The cost keeps a dot decimal and no grouping: $1234.5678, not $1.234,5678.
  EXPECT_EQ(cost->property("text").toString(), QStringLiteral("$1234.5678"));
  EXPECT_EQ(text(item, "receipt.row.latency", "value"), QStringLiteral("123456ms"));
  // The cost must stay on one line, and its drawn width may exceed its implicit width by at most
  // half a pixel.
  EXPECT_EQ(cost->property("lineCount").toInt(), 1);
  EXPECT_LT(cost->property("contentWidth").toReal(), cost->property("implicitWidth").toReal() + 0.5);
}

TEST_F(ReceiptCard, PaperStaysLightInTheDarkWhileItsPerforationFollowsThePanel) {
  MacReceiptDisplay receipt = baseReceipt();
  receipt.trace = {attempt(1, "Groq", "retry 429", false), attempt(2, "OpenAI", "OK 200", true)};
  // The card sits on a panel-coloured Rectangle so the perforation can be compared with the
  // surface behind it.
  QQuickItem *item = createItem("import QtQuick\nimport Corvane.Design\n"
                                "Rectangle { width: 320; height: 640; color: MacTheme.panel\n"
                                "  MacHonestReceiptCard { objectName: \"card\"; x: 16; y: 16; width: 288 } }",
                                320, 640);
  ASSERT_NE(item, nullptr);
  window()->resize(320, 640);
  QQuickItem *cardItem = find(item, QStringLiteral("card"));
  cardItem->setProperty("receipt", QVariant::fromValue(receipt));
  settle();
  screenshot(QStringLiteral("receipt-card-light"));
  const QColor paperLight = theme->paper();
  // After switching to dark, the paper colour must not change, the perforation's surface must
  // match the dark panel, and panel and paper must differ, otherwise the perforation check would
  // prove nothing.
  store_->setMode(MacAppearanceMode::dark);
  settle();
  screenshot(QStringLiteral("receipt-card-dark"));
  EXPECT_EQ(theme->paper(), paperLight);
  EXPECT_EQ(colour(find(cardItem, QStringLiteral("receipt.perforation")), "surface"), argb(theme->panel()));
  EXPECT_NE(theme->panel(), paperLight);
}

TEST_F(ReceiptCard, SheetAndColumnScreenshots) {
  MacReceiptDisplay receipt = baseReceipt();
  receipt.trace = {attempt(1, "Groq", "retry 429", false), attempt(2, "OpenAI", "OK 200", true)};
  // The sheet is sized 380 by 580 and the window resized to match before its screenshot.
  QQuickItem *sheet = createItem("import Corvane.Design\nMacHonestReceiptSheet {}", 380, 580);
  ASSERT_NE(sheet, nullptr);
  window()->resize(380, 580);
  sheet->setProperty("receipt", QVariant::fromValue(receipt));
  settle();
  screenshot(QStringLiteral("receipt-sheet"));
  // The sheet is deleted before the column loads so the column's screenshot shows it alone.
  delete sheet;

  QQuickItem *column = createItem("import Corvane.Design\nMacReceiptColumn { height: 700\n"
                                  "  promptCaption: \"Summarise the attached meeting notes in three bullet points.\"\n"
                                  "  emptyText: \"Send a message and its honest receipt prints here.\" }");
  ASSERT_NE(column, nullptr);
  window()->resize(320, 700);
  column->setProperty("receipt", QVariant::fromValue(receipt));
  settle();
  screenshot(QStringLiteral("receipt-column"));
  // Setting an empty QVariant clears the receipt, and the column must then show its empty
  // placeholder.
  column->setProperty("receipt", QVariant());
  settle();
  EXPECT_TRUE(find(column, QStringLiteral("receipt.column.empty"))->isVisible());
  screenshot(QStringLiteral("receipt-column-empty"));
}
