// The receipts screen over the real workspace: figures, chips, the table's rows and selection,
// and the receipt column beside it.

#include "ScreensFixture.h"

#include "Crypto/ReceiptVerifier.h"
#include "SampleReceipts.h"
#include "Workspace/MacReceiptDisplay.h"

#include <QQuickItem>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

namespace corvane::testing {
namespace {

/// A receipt of the given cost source, cost and saving.
ReceiptV2 receiptOf(std::string id, ReceiptSourceKind kind, std::string cost = "0.0012", std::string saved = "0.01",
                    ReceiptV2::Kind receiptKind = ReceiptV2::Kind::single) {
  if (kind == ReceiptSourceKind::plan) id = "plan_" + id;
  ReceiptV2 r = test::fullReceipt(std::move(id));
  r.kind = receiptKind;
  r.parentID = std::nullopt;
  r.children = std::nullopt;
  r.providerCostUSD = std::move(cost);
  r.savedVsFlagshipUSD = std::move(saved);
  switch (kind) {
  case ReceiptSourceKind::plan:
  case ReceiptSourceKind::byok: r.poolSource = PoolSource::byokPaid; break;
  case ReceiptSourceKind::freeCloud: r.poolSource = PoolSource::freeCloud; break;
  case ReceiptSourceKind::local: r.poolSource = PoolSource::onDevice; break;
  }
  return r;
}

/// A request kept to this computer that reached no model, `how`: "cooldown" skipped its one
/// candidate, "egress" had it refused before sending, "missing" found no local model at all.
ReceiptV2 unreachedReceipt(std::string id, const std::string &how) {
  ReceiptV2 r = receiptOf(std::move(id), ReceiptSourceKind::local, "0", "0");
  r.routeMode = RouteMode::offline;
  r.provider = std::nullopt;
  r.poolSource = std::nullopt;
  test::reachNoModel(r, how);
  return r;
}

/// A request of cost source `kind` whose one attempt was sent and ended with `outcome` (and HTTP
/// `status`) before any answer: `status` of the request is failed, or cancelled when stopped.
ReceiptV2 unansweredReceipt(std::string id, ReceiptSourceKind kind, AttemptOutcome outcome,
                            std::optional<std::int64_t> status) {
  ReceiptV2 r = receiptOf(std::move(id), kind, "0", "0");
  if (kind == ReceiptSourceKind::freeCloud) r.provider = ProviderID::kilo;
  if (kind == ReceiptSourceKind::local) r.provider = ProviderID::ollama;
  test::rejectKey(r, status.value_or(0));
  r.failoverTrace.back().outcome = outcome;
  r.failoverTrace.back().httpStatus = status;
  if (outcome == AttemptOutcome::cancelled) r.status = ReceiptV2::Status::cancelled;
  return r;
}

class ReceiptsScreen : public ScreensFixture {
protected:
  QQuickItem *screen() { return show("MacReceiptsView { workspace: testWorkspace }", 1180, 760); }

  void seed(const std::vector<ReceiptV2> &receipts) {
    std::vector<MacReceiptDisplay> rows;
    for (const auto &r : receipts) rows.emplace_back(r, true);
    workspace->receiptList()->setReceipts(std::move(rows));
    settle();
  }

  /// The text of a named child of a named item.
  std::string textOf(const char *item, const char *child = nullptr) {
    QQuickItem *found = find(QString::fromLatin1(item));
    if (found && child) found = find(found, QString::fromLatin1(child));
    return found ? found->property("text").toString().toStdString() : "(missing)";
  }
  /// Scrolls the page so that `contentY` is `y` (clamped to the page).
  void scrollPage(qreal y) {
    QQuickItem *page = find(QStringLiteral("receipts.page"));
    ASSERT_NE(page, nullptr);
    const qreal bottom = page->property("contentHeight").toReal() - page->height();
    page->setProperty("contentY", std::clamp(y, 0.0, std::max(0.0, bottom)));
    settle();
  }
  /// The rows made right now, by their objectName.
  std::vector<QQuickItem *> madeRows() {
    std::vector<QQuickItem *> rows;
    QQuickItem *list = find(QStringLiteral("receipts.table.rows"));
    std::function<void(QQuickItem *)> walk = [&](QQuickItem *item) {
      if (item->objectName().startsWith(QStringLiteral("receipts.row."))) rows.push_back(item);
      for (QQuickItem *child : item->childItems()) walk(child);
    };
    if (list) walk(list);
    return rows;
  }
  /// Every made row stands at its own place in the table's grid and shows its own receipt.
  void expectRowsInPlace(const std::vector<ReceiptV2> &receipts) {
    QQuickItem *table = find(QStringLiteral("receipts.table"));
    ASSERT_NE(table, nullptr);
    const qreal top = table->property("rowsTop").toReal();
    const qreal pitch = table->property("rowHeight").toReal();
    for (QQuickItem *row : madeRows()) {
      if (!row->isVisible()) continue;
      const int index = row->objectName().section(QLatin1Char('.'), 2).toInt();
      EXPECT_EQ(row->mapToItem(table, QPointF(0, 0)).y(), top + index * pitch) << index;
      ASSERT_LT(std::size_t(index), receipts.size());
      EXPECT_EQ(find(row, QStringLiteral("request"))->property("text").toString(),
                MacReceiptDisplay(receipts[std::size_t(index)], true).modelUsed)
          << index;
    }
  }
  bool raised(int row) {
    QQuickItem *line = find(QStringLiteral("receipts.row.%1").arg(row));
    QQuickItem *fill = line ? find(line, QStringLiteral("fill")) : nullptr;
    return fill && fill->isVisible();
  }
};

TEST_F(ReceiptsScreen, WithNoReceiptsEverythingReadsZeroAndEmpty) {
  ASSERT_NE(screen(), nullptr);
  EXPECT_EQ(textOf("receipts.kpi.spent", "value"), "$0.00");
  EXPECT_EQ(textOf("receipts.kpi.spent", "caption"), "of $0 cap");
  EXPECT_EQ(textOf("receipts.kpi.requests", "value"), "0");
  EXPECT_EQ(textOf("receipts.kpi.zero", "value"), "0");
  for (const char *filter : {"all", "plan", "byok", "freeCloud", "local"}) {
    EXPECT_EQ(textOf((std::string("receipts.filter.") + filter).c_str(), "count"), "0") << filter;
  }
  EXPECT_TRUE(find(QStringLiteral("receipts.table.empty"))->isVisible());
  EXPECT_EQ(find(QStringLiteral("receipts.row.0")), nullptr);
  EXPECT_TRUE(find(QStringLiteral("receipt.column.empty"))->isVisible());
  EXPECT_EQ(textOf("receipt.column.emptyText"), "No requests in this view yet. Send a message in Chat.");
}

TEST_F(ReceiptsScreen, CapAndSpentFollowThePolicy) {
  ASSERT_NE(screen(), nullptr);
  workspace->setCapPolicy(CapPolicy{"12.5", true, "2026-12-01T00:00:00.000Z", "3.456", "0"});
  settle();
  EXPECT_EQ(textOf("receipts.kpi.spent", "value"), "$3.46");
  EXPECT_EQ(textOf("receipts.kpi.spent", "caption"), "of $13 cap");
  workspace->setCapPolicy(CapPolicy{"20", true, "2026-12-01T00:00:00.000Z", "not money", "0"});
  settle();
  EXPECT_EQ(textOf("receipts.kpi.spent", "value"), "$0.00");
}

TEST_F(ReceiptsScreen, SelectionFiltersAndHover) {
  // 20 receipts, newest first: 8 free cloud, 5 own key, 4 plan, 3 local.
  std::vector<ReceiptV2> receipts;
  const std::vector<std::pair<ReceiptSourceKind, int>> mix = {{ReceiptSourceKind::freeCloud, 8},
                                                              {ReceiptSourceKind::byok, 5},
                                                              {ReceiptSourceKind::plan, 4},
                                                              {ReceiptSourceKind::local, 3}};
  int n = 0;
  for (const auto &[kind, count] : mix) {
    for (int i = 0; i < count; ++i) receipts.push_back(receiptOf("r" + std::to_string(n++), kind));
  }
  ASSERT_NE(screen(), nullptr);
  seed(receipts);

  EXPECT_EQ(textOf("receipts.filter.all", "count"), "20");
  EXPECT_EQ(textOf("receipts.filter.freeCloud", "count"), "8");
  EXPECT_EQ(textOf("receipts.filter.byok", "count"), "5");
  EXPECT_EQ(textOf("receipts.filter.plan", "count"), "4");
  EXPECT_EQ(textOf("receipts.filter.local", "count"), "3");
  EXPECT_FALSE(find(QStringLiteral("receipts.table.empty"))->isVisible());
  // Every receipt is a row: the last one shows once the page is scrolled down to it.
  scrollPage(1e6);
  ASSERT_NE(find(QStringLiteral("receipts.row.19")), nullptr);
  hover(find(QStringLiteral("receipts.row.19")));
  screenshot(QStringLiteral("receipts-table-end"));
  scrollPage(0);
  // No selected id: the newest row is the selected one, and the model is not written.
  EXPECT_TRUE(raised(0));
  EXPECT_FALSE(workspace->selectedReceiptID().has_value());

  click(find(QStringLiteral("receipts.row.3")));
  EXPECT_EQ(workspace->selectedReceiptID(), std::optional<QString>(QStringLiteral("r3")));
  EXPECT_TRUE(raised(3));
  EXPECT_FALSE(raised(0));
  EXPECT_FALSE(find(QStringLiteral("receipt.column.empty"))->isVisible());

  // The selected row and a hovered one are raised together.
  hover(find(QStringLiteral("receipts.row.5")));
  EXPECT_TRUE(raised(5));
  EXPECT_TRUE(raised(3));

  // A filter without the selected receipt shows its first row; the model keeps its id.
  click(find(QStringLiteral("receipts.filter.local")));
  EXPECT_EQ(find(QStringLiteral("receipts.row.3")), nullptr);
  EXPECT_TRUE(raised(0));
  EXPECT_EQ(workspace->selectedReceiptID(), std::optional<QString>(QStringLiteral("r3")));
  screenshot(QStringLiteral("receipts-local"));

  click(find(QStringLiteral("receipts.filter.all")));
  EXPECT_TRUE(raised(3));
  EXPECT_FALSE(raised(0));
  screenshot(QStringLiteral("receipts-20-rows"));
}

TEST_F(ReceiptsScreen, ALongListMakesOnlyTheRowsInViewEachInItsPlace) {
  // 300 receipts, newest first, of each source in turn; the model name tells them apart.
  const std::array<ReceiptSourceKind, 3> kinds = {ReceiptSourceKind::freeCloud, ReceiptSourceKind::byok,
                                                  ReceiptSourceKind::local};
  const auto make = [&](int count, int first) {
    std::vector<ReceiptV2> receipts;
    for (int i = 0; i < count; ++i) {
      receipts.push_back(receiptOf("r" + std::to_string(first + i), kinds[std::size_t(first + i) % kinds.size()]));
      receipts.back().modelUsed = "model-" + std::to_string(first + i);
    }
    return receipts;
  };
  auto receipts = make(300, 0);
  ASSERT_NE(screen(), nullptr);
  seed(receipts);
  EXPECT_NE(find(QStringLiteral("receipts.row.0")), nullptr);
  EXPECT_EQ(find(QStringLiteral("receipts.row.299")), nullptr);
  EXPECT_LT(madeRows().size(), 40u);
  expectRowsInPlace(receipts);

  // Halfway down, then the end: the rows in view are made in their places.
  QQuickItem *page = find(QStringLiteral("receipts.page"));
  scrollPage(page->property("contentHeight").toReal() / 2);
  EXPECT_EQ(find(QStringLiteral("receipts.row.0")), nullptr);
  EXPECT_LT(madeRows().size(), 40u);
  expectRowsInPlace(receipts);
  scrollPage(1e6);
  QQuickItem *last = find(QStringLiteral("receipts.row.299"));
  ASSERT_NE(last, nullptr);
  const QRectF shown = last->mapRectToScene(QRectF(0, 0, last->width(), last->height()));
  EXPECT_GE(shown.top(), 0);
  EXPECT_LE(shown.bottom(), window()->height());

  // New receipts above the rows in view, as after a request, move every row down by their count.
  auto newer = make(5, 1000);
  newer.insert(newer.end(), receipts.begin(), receipts.end());
  receipts = newer;
  seed(receipts);
  scrollPage(1e6);
  EXPECT_NE(find(QStringLiteral("receipts.row.304")), nullptr);
  expectRowsInPlace(receipts);

  // A filter chosen while the page is scrolled shows that filter's rows, in their places.
  QObject *state = nullptr;
  for (QObject *child : find(QStringLiteral("receipts.screen"))->children()) {
    if (QByteArray(child->metaObject()->className()).contains("ReceiptsState")) state = child;
  }
  ASSERT_NE(state, nullptr);
  state->setProperty("filter", QStringLiteral("local"));
  settle();
  std::vector<ReceiptV2> local;
  std::copy_if(receipts.begin(), receipts.end(), std::back_inserter(local),
               [](const ReceiptV2 &r) { return r.poolSource == PoolSource::onDevice; });
  EXPECT_FALSE(madeRows().empty());
  expectRowsInPlace(local);
  scrollPage(1e6);
  EXPECT_NE(find(QStringLiteral("receipts.row.%1").arg(local.size() - 1)), nullptr);
  expectRowsInPlace(local);
}

TEST_F(ReceiptsScreen, AnEmptyFilterShowsTheEmptyTableAndColumn) {
  ASSERT_NE(screen(), nullptr);
  seed({receiptOf("r1", ReceiptSourceKind::freeCloud)});
  workspace->setSelectedReceiptID(QStringLiteral("r1"));
  click(find(QStringLiteral("receipts.filter.plan")));
  EXPECT_TRUE(find(QStringLiteral("receipts.table.empty"))->isVisible());
  EXPECT_TRUE(find(QStringLiteral("receipt.column.empty"))->isVisible());
  EXPECT_EQ(workspace->selectedReceiptID(), std::optional<QString>(QStringLiteral("r1")));
}

TEST_F(ReceiptsScreen, CellsOfARow) {
  ASSERT_NE(screen(), nullptr);
  seed({receiptOf("free", ReceiptSourceKind::freeCloud, "0", "0"),
        receiptOf("paid", ReceiptSourceKind::byok, "0.0123", "-0.5")});
  QQuickItem *free = find(QStringLiteral("receipts.row.0"));
  QQuickItem *paid = find(QStringLiteral("receipts.row.1"));
  ASSERT_TRUE(free && paid);
  EXPECT_EQ(find(free, QStringLiteral("cost"))->property("text").toString(), QStringLiteral("$0.0000"));
  EXPECT_EQ(colour(find(free, QStringLiteral("cost"))), theme(free, "freeInk"));
  EXPECT_EQ(colour(find(paid, QStringLiteral("cost"))), theme(paid, "ink"));
  EXPECT_EQ(find(free, QStringLiteral("saved"))->property("text").toString(), QStringLiteral("\u2014"));
  EXPECT_EQ(find(paid, QStringLiteral("cost"))->property("text").toString(), QStringLiteral("$0.0123"));
  EXPECT_EQ(find(paid, QStringLiteral("saved"))->property("text").toString(), QStringLiteral("\u2014"));
  // Without a recorded prompt the request column names the model.
  EXPECT_EQ(find(paid, QStringLiteral("request"))->property("text").toString(),
            QStringLiteral("llama-3.3-70b-versatile"));
  EXPECT_EQ(find(free, QStringLiteral("time"))->property("text").toString(), QStringLiteral("Jun 1"));
}

// A request whose prompt was sent (refused, rate-limited, failed or stopped before its first byte)
// names where it went in its route and is listed under its cost source, but shows no cost or
// saving since no model answered it; one sent nowhere names no pool and is listed only under
// "All"; one a model answered reads as before.
TEST_F(ReceiptsScreen, RoutesAndFiltersFollowWhereThePromptWentCostsWhetherAnswered) {
  using O = AttemptOutcome;
  using K = ReceiptSourceKind;
  struct Case {
    const char *name;
    ReceiptV2 receipt;
    const char *route;
    const char *cost;
    const char *filter; // the cost source it is listed under besides "all", if any
  };
  const Case cases[] = {
      {"key rejected with 401", unansweredReceipt("r401", K::byok, O::errorFatal, 401), "auto \u00B7 Groq Direct",
       "\u2014", "byok"},
      {"key refused with 403", unansweredReceipt("r403", K::byok, O::errorFatal, 403), "auto \u00B7 Groq Direct",
       "\u2014", "byok"},
      {"rate-limited with 429", unansweredReceipt("r429", K::freeCloud, O::errorRetryable, 429), "Corvane Free",
       "\u2014", "freeCloud"},
      {"failed with 503", unansweredReceipt("r503", K::local, O::errorRetryable, 503), "auto \u00B7 On-device",
       "\u2014", "local"},
      {"stopped before the first byte", unansweredReceipt("stopped", K::plan, O::cancelled, std::nullopt),
       "auto \u00B7 Groq Direct", "\u2014", "plan"},
      {"cooldown skip", unreachedReceipt("cooled", "cooldown"), "No model reached", "\u2014", nullptr},
      {"local model missing", unreachedReceipt("missing", "missing"), "No model reached", "\u2014", nullptr},
      {"egress refusal", unreachedReceipt("refused", "egress"), "No model reached", "\u2014", nullptr},
      {"answered on this computer", receiptOf("answered", K::local, "0", "0"),
       "llama-3.3-70b-versatile \u00B7 On-device", "$0.0000", "local"},
  };
  std::vector<ReceiptV2> receipts;
  for (const Case &c : cases) receipts.push_back(c.receipt);
  // Tall enough that every row is made at once.
  ASSERT_NE(show("MacReceiptsView { workspace: testWorkspace }", 1180, 1100), nullptr);
  seed(receipts);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].name);
    QQuickItem *row = find(QStringLiteral("receipts.row.%1").arg(i));
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(find(row, QStringLiteral("route"))->property("text").toString().toStdString(), cases[i].route);
    EXPECT_EQ(find(row, QStringLiteral("cost"))->property("text").toString().toStdString(), cases[i].cost);
    EXPECT_EQ(find(row, QStringLiteral("saved"))->property("text").toString().toStdString(), "\u2014");
  }
  screenshot(QStringLiteral("receipts-unanswered"));
  EXPECT_EQ(textOf("receipts.filter.all", "count"), std::to_string(std::size(cases)));
  for (const char *filter : {"plan", "byok", "freeCloud", "local"}) {
    SCOPED_TRACE(filter);
    std::vector<std::string> routes;
    for (const Case &c : cases) {
      if (c.filter && std::string(c.filter) == filter) routes.push_back(c.route);
    }
    EXPECT_EQ(textOf((std::string("receipts.filter.") + filter).c_str(), "count"), std::to_string(routes.size()));
    click(find(QStringLiteral("receipts.filter.") + QLatin1String(filter)));
    for (std::size_t i = 0; i < routes.size(); ++i) {
      EXPECT_EQ(textOf(("receipts.row." + std::to_string(i)).c_str(), "route"), routes[i]);
    }
    EXPECT_EQ(find(QStringLiteral("receipts.row.%1").arg(routes.size())), nullptr);
  }
}

// At the window's least size, beside the rail, every header of the table stands apart inside its
// own column, and the cells of a row with long texts stay in theirs, the request's cut short.
TEST_F(ReceiptsScreen, AtTheLeastWindowEveryHeaderStandsApart) {
  ASSERT_NE(show("Item { MacRailView { id: rail; height: parent.height; nav: testNav; workspace: testWorkspace; "
                 "appearance: testAppearance; gate: testGate } "
                 "MacReceiptsView { x: rail.width; width: parent.width - rail.width; height: parent.height; "
                 "workspace: testWorkspace } }",
                 1040, 680),
            nullptr);
  ReceiptV2 wordy = receiptOf("wordy", ReceiptSourceKind::byok, "12.3456", "7.891");
  wordy.modelUsed = std::string("a-model-with-a-name-far-longer-than-any-column-of-this-table");
  seed({wordy});
  QQuickItem *table = find(QStringLiteral("receipts.table"));
  ASSERT_NE(table, nullptr);
  const auto inTable = [&](QQuickItem *item, qreal width) {
    return item->mapRectToItem(table, QRectF(0, 0, width, item->height()));
  };
  const char *columns[] = {"time", "request", "route", "cost", "saved"};
  std::vector<QRectF> heads;
  for (const char *column : columns) {
    QQuickItem *head = find(QStringLiteral("receipts.table.head.") + QLatin1String(column));
    ASSERT_NE(head, nullptr) << column;
    heads.push_back(inTable(head, head->implicitWidth()));
  }
  std::vector<QRectF> cells;
  QQuickItem *row = find(QStringLiteral("receipts.row.0"));
  ASSERT_NE(row, nullptr);
  for (const char *column : columns) {
    QQuickItem *cell = find(row, QString::fromLatin1(column));
    ASSERT_NE(cell, nullptr) << column;
    cells.push_back(inTable(cell, cell->width()));
    EXPECT_LE(cell->property("contentWidth").toReal(), cell->width() + 0.5) << column;
  }
  for (std::size_t i = 0; i < heads.size(); ++i) {
    SCOPED_TRACE(columns[i]);
    // Every header lies inside its own column, and the columns inside the table.
    EXPECT_GE(heads[i].left(), cells[i].left() - 0.5);
    EXPECT_LE(heads[i].right(), cells[i].right() + 0.5);
    EXPECT_GE(cells[i].left(), 0);
    EXPECT_LE(cells[i].right(), table->width());
    if (i > 0) {
      EXPECT_GE(cells[i].left() - cells[i - 1].right(), 12);
    }
  }
  EXPECT_TRUE(find(row, QStringLiteral("request"))->property("truncated").toBool());
  screenshot(QStringLiteral("receipts-least-window"));
}

TEST_F(ReceiptsScreen, ChildReceiptsAreRowsButNotRequestsAndUnansweredOnesCostNothingShown) {
  test::runTask(workspace->bootstrap());
  const QString month = QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyy-MM"));
  auto single = receiptOf("rcpt_01JSINGLE00000000000000000", ReceiptSourceKind::freeCloud, "0");
  auto parent = receiptOf("rcpt_01JPARENT00000000000000000", ReceiptSourceKind::byok, "0.002",
                          "0", ReceiptV2::Kind::orchestrated);
  auto child = receiptOf("rcpt_01JCHILD000000000000000000", ReceiptSourceKind::byok, "0.001", "0",
                         ReceiptV2::Kind::orchestratedChild);
  // A request that reached no model is a request, but not one answered at $0.00.
  auto unreached = unreachedReceipt("rcpt_01JCOOLED000000000000000", "cooldown");
  for (ReceiptV2 *r : {&single, &parent, &child, &unreached}) {
    r->createdAt = month.toStdString() + "-02T10:00:00.000Z";
    r->prevHash = test::runTask(workspace->ledger()->lastHash());
    *r = ReceiptVerifier::sign(*r, *workspace->signer());
    test::runTask(workspace->ledger()->append(*r));
  }
  test::runTask(workspace->refresh());
  ASSERT_NE(screen(), nullptr);
  EXPECT_EQ(textOf("receipts.filter.all", "count"), "4");
  EXPECT_EQ(textOf("receipts.kpi.requests", "value"), "3");
  EXPECT_EQ(textOf("receipts.kpi.zero", "value"), "1");
}

} // namespace
} // namespace corvane::testing
