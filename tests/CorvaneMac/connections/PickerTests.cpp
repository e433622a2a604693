// The model picker's rows: what is offered, in which section, found by which search.

#include "ConnectionsFixture.h"

#include <gtest/gtest.h>

namespace corvane::test {
namespace {

std::vector<std::string> ids(const std::vector<MacModelRow> &rows) {
  std::vector<std::string> out;
  for (const auto &row : rows) out.push_back(row.id);
  return out;
}

TEST(Picker, NothingConnectedOffersOnlyTheFreeRow) {
  WorkspaceHarness harness;
  auto &model = harness.make();
  MacWorkspaceTestAccess::setIndex(model, {});
  const auto rows = model.allModelRows(QString());
  ASSERT_EQ(ids(rows), std::vector<std::string>{"builtin.free"});
  const MacModelRow &free = rows.front();
  EXPECT_EQ(free.name, "Corvane Free");
  EXPECT_EQ(free.subtitle, "Shared \u00B7 asks once before first use");
  EXPECT_EQ(free.group, MacModelGroup::free);
  EXPECT_EQ(free.kind, ReceiptSourceKind::freeCloud);
  ASSERT_TRUE(free.choice.has_value());
  EXPECT_FALSE(free.choice->has_value());
  EXPECT_EQ(model.modelRowList()->count(), 1);
}

} // namespace
} // namespace corvane::test
