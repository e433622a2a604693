// The receipts screen's filter, selection and hover over the real workspace's receipts and
// selected id.

#include "Corvane/App/Receipts/ReceiptsState.h"

#include "../workspace/WorkspaceFixture.h"
#include "SampleReceipts.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace corvane {
namespace {

/// Display records newest first; an id starting with "l" is on-device, every other one free cloud.
std::vector<MacReceiptDisplay> records(const std::vector<std::string> &ids) {
  std::vector<MacReceiptDisplay> rows;
  for (const auto &id : ids) {
    ReceiptV2 r = test::fullReceipt(id);
    r.kind = ReceiptV2::Kind::single;
    r.poolSource = id.starts_with("l") ? PoolSource::onDevice : PoolSource::freeCloud;
    rows.emplace_back(r, true);
  }
  return rows;
}

class ReceiptsStateTest : public ::testing::Test {
protected:
  test::WorkspaceHarness harness;
  MacRouterWorkspaceModel *workspace = &harness.make();
  ReceiptsState state;

  void SetUp() override { state.setWorkspace(workspace); }
  void seed(const std::vector<std::string> &ids) { workspace->receiptList()->setReceipts(records(ids)); }
};

struct SelectionCase {
  const char *name;
  std::vector<std::string> rows;
  const char *filter;
  std::optional<QString> modelID;
  int expectedRow;
  const char *expectedID;
};

class ReceiptsSelection : public ReceiptsStateTest, public ::testing::WithParamInterface<SelectionCase> {};

TEST_P(ReceiptsSelection, FollowsTheModelWithinTheRows) {
  const auto &c = GetParam();
  seed(c.rows);
  workspace->setSelectedReceiptID(c.modelID);
  state.setFilterText(QString::fromLatin1(c.filter));
  EXPECT_EQ(state.selectedRow(), c.expectedRow);
  EXPECT_EQ(state.selectedID().toStdString(), c.expectedID);
  EXPECT_EQ(state.selectedReceipt().isValid(), c.expectedRow >= 0);
  // Showing a row as selected never writes the model's id.
  EXPECT_EQ(workspace->selectedReceiptID(), c.modelID);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ReceiptsSelection,
    ::testing::Values(SelectionCase{"SelectedIDInRows", {"r3", "r2", "r1"}, "all", QStringLiteral("r2"), 1, "r2"},
                      SelectionCase{"SelectedIDOutsideTheFilter", {"r3", "l2", "l1"}, "local", QStringLiteral("r3"), 0,
                                    "l2"},
                      SelectionCase{"UnknownSelectedID", {"r3", "r2"}, "all", QStringLiteral("gone"), 0, "r3"},
                      SelectionCase{"NoSelectedID", {"r3", "r2"}, "all", std::nullopt, 0, "r3"},
                      SelectionCase{"FilterWithoutRows", {"r3", "r2"}, "plan", QStringLiteral("r2"), -1, ""},
                      SelectionCase{"NoReceipts", {}, "all", std::nullopt, -1, ""}),
    [](const ::testing::TestParamInfo<SelectionCase> &info) { return std::string(info.param.name); });

TEST_F(ReceiptsStateTest, AFilterThatHidesTheSelectionKeepsTheModelsID) {
  seed({"r3", "r2", "l1"});
  workspace->setSelectedReceiptID(QStringLiteral("r2"));
  ASSERT_EQ(state.selectedID(), QStringLiteral("r2"));

  state.setFilterText(QStringLiteral("local"));
  EXPECT_EQ(state.selectedID(), QStringLiteral("l1"));
  state.setFilterText(QStringLiteral("plan"));
  EXPECT_EQ(state.selectedRow(), -1);

  state.setFilterText(QStringLiteral("all"));
  EXPECT_EQ(state.selectedID(), QStringLiteral("r2"));
  EXPECT_EQ(workspace->selectedReceiptID(), std::optional<QString>(QStringLiteral("r2")));
}

TEST_F(ReceiptsStateTest, CountsPerFilterDoNotDependOnTheChosenOne) {
  seed({"r4", "l3", "r2", "l1", "r0"});
  state.setFilterText(QStringLiteral("local"));
  const QVariantMap counts = state.counts();
  EXPECT_EQ(counts.value(QStringLiteral("all")).toInt(), 5);
  EXPECT_EQ(counts.value(QStringLiteral("freeCloud")).toInt(), 3);
  EXPECT_EQ(counts.value(QStringLiteral("local")).toInt(), 2);
  EXPECT_EQ(counts.value(QStringLiteral("plan")).toInt(), 0);
  EXPECT_EQ(counts.value(QStringLiteral("byok")).toInt(), 0);
  EXPECT_EQ(state.rows()->count(), 2);
}

TEST_F(ReceiptsStateTest, AClickWritesTheModelAndARefreshMovesTheRows) {
  seed({"r3", "r2", "r1"});
  QSignalSpy changes(&state, &ReceiptsState::selectionChanged);

  state.select(QStringLiteral("r1"));
  EXPECT_EQ(workspace->selectedReceiptID(), std::optional<QString>(QStringLiteral("r1")));
  EXPECT_EQ(state.selectedRow(), 2);
  EXPECT_EQ(state.selectedReceipt().value<MacReceiptDisplay>().id, QStringLiteral("r1"));

  // A newer receipt arrives at the top: the same receipt stays selected one row lower.
  seed({"r4", "r3", "r2", "r1"});
  EXPECT_EQ(state.selectedID(), QStringLiteral("r1"));
  EXPECT_EQ(state.selectedRow(), 3);

  // The selected receipt leaves the list: the first row stands in for it.
  seed({"r4", "r3", "r2"});
  EXPECT_EQ(state.selectedID(), QStringLiteral("r4"));
  EXPECT_EQ(changes.count(), 3);
}

TEST_F(ReceiptsStateTest, UpAndDownMoveTheSelectionWithinTheFilteredRows) {
  struct Case {
    const char *filter;
    const char *selectedID;
    int step;
    const char *expectedID;
  };
  const Case cases[] = {
      {"all", "r4", 1, "l3"},
      {"all", "l3", -1, "r4"},
      {"all", "r1", 1, "r1"},  // the last row stays
      {"all", "r4", -1, "r4"}, // the first row stays
      {"local", "l3", 1, "l2"},
      {"local", "r4", 1, "l2"}, // the first filtered row stands for a selection outside them
      {"plan", "r4", 1, "r4"},  // no rows: nothing is written
  };
  seed({"r4", "l3", "l2", "r1"});
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.filter) + " " + c.selectedID + " " + std::to_string(c.step));
    workspace->setSelectedReceiptID(QString::fromLatin1(c.selectedID));
    state.setFilterText(QString::fromLatin1(c.filter));
    state.moveSelection(c.step);
    EXPECT_EQ(workspace->selectedReceiptID(), QString::fromLatin1(c.expectedID));
  }
}

TEST_F(ReceiptsStateTest, UnknownFilterTextIsIgnored) {
  state.setFilterText(QStringLiteral("byok"));
  state.setFilterText(QStringLiteral("BYOK"));
  state.setFilterText(QString());
  EXPECT_EQ(state.filterText(), QStringLiteral("byok"));
}

TEST_F(ReceiptsStateTest, HoverLeaveClearsOnlyItsOwnRow) {
  state.enterRow(QStringLiteral("r1"));
  state.enterRow(QStringLiteral("r2")); // the next row's enter came first
  state.leaveRow(QStringLiteral("r1"));
  EXPECT_EQ(state.hoveredID(), QStringLiteral("r2"));
  state.leaveRow(QStringLiteral("r2"));
  EXPECT_EQ(state.hoveredID(), QString());
}

TEST_F(ReceiptsStateTest, AWorkspaceGoneFirstLeavesNoRows) {
  seed({"r1"});
  harness.model.reset();
  EXPECT_EQ(state.rows(), nullptr);
  EXPECT_EQ(state.selectedRow(), -1);
  EXPECT_EQ(state.spentText(), QStringLiteral("$0.00"));
}

TEST(ReceiptsSavedColumn, AmountAboveZeroElseADash) {
  const auto saved = [](double amount) {
    MacReceiptDisplay receipt;
    receipt.savedUSD = amount;
    return receipt.savedColumnText().toStdString();
  };
  EXPECT_EQ(saved(0.0123), "$0.0123");
  EXPECT_EQ(saved(0), "\u2014");
  EXPECT_EQ(saved(-1), "\u2014");
}

// The route keeps its full width while the request keeps a readable one; below that the route
// gives way first, then the two share what is left. Time, cost and saved never change, and the
// cells always fill the table from margin to margin.
TEST(ReceiptsColumns, RequestAndRouteShareWhatTheOthersLeave) {
  struct Case {
    qreal table, request, route;
  };
  const Case cases[] = {
      {1000, 476, 228}, // wide: the request takes the rest
      {684, 160, 228},  // the least width with both at full size
      {620, 160, 164},  // the route gives way first
      {600, 152, 152},  // then the two share evenly
      {435, 69.5, 69.5},
      {296, 0, 0}, // only the fixed columns fit
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.table);
    const ReceiptsGrid grid = ReceiptsGrid::at(c.table);
    EXPECT_EQ(grid.requestWidth, c.request);
    EXPECT_EQ(grid.routeWidth, c.route);
    EXPECT_EQ(grid.timeX, 14);
    EXPECT_EQ(grid.timeWidth, 76);
    EXPECT_EQ(grid.costWidth, 72);
    EXPECT_EQ(grid.savedWidth, 72);
    const qreal cells[][2] = {{grid.timeX, grid.timeWidth},
                              {grid.requestX, grid.requestWidth},
                              {grid.routeX, grid.routeWidth},
                              {grid.costX, grid.costWidth},
                              {grid.savedX, grid.savedWidth}};
    for (std::size_t i = 1; i < std::size(cells); ++i) EXPECT_EQ(cells[i][0], cells[i - 1][0] + cells[i - 1][1] + 12) << i;
    EXPECT_EQ(grid.savedX + grid.savedWidth + 14, c.table);
  }
  // Narrower still, nothing goes below zero.
  EXPECT_EQ(ReceiptsGrid::at(100).requestWidth, 0);
  EXPECT_EQ(ReceiptsGrid::at(100).routeWidth, 0);
}

} // namespace
} // namespace corvane
