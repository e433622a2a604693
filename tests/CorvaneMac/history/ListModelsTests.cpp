// The workspace's list models announce only the rows that changed, keep row identity across
// reloads, and the filtered views follow the lists they filter.
#include "Workspace/MacWorkspaceLists.h"

#include "SampleReceipts.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

using namespace corvane;

namespace {

// A display record from the full sample receipt with the given ID and pool; true makes the record
// verified, as the roles test reads back.
MacReceiptDisplay display(const std::string &id, PoolSource pool = PoolSource::freeCloud) {
  ReceiptV2 receipt = test::fullReceipt(id);
  receipt.poolSource = pool;
  return MacReceiptDisplay(receipt, true);
}

// Every record uses the default free-cloud pool, so only the IDs differ.
std::vector<MacReceiptDisplay> displays(std::initializer_list<const char *> ids) {
  std::vector<MacReceiptDisplay> result;
  for (const char *id : ids) result.push_back(display(id));
  return result;
}

// Every structural signal of a model, counted.
struct Changes {
  // The spies attach on construction and count only later signals, so tests build this after the
  // first setReceipts.
  explicit Changes(QAbstractItemModel *model)
      : inserted(model, &QAbstractItemModel::rowsInserted), removed(model, &QAbstractItemModel::rowsRemoved),
        moved(model, &QAbstractItemModel::rowsMoved), changed(model, &QAbstractItemModel::dataChanged),
        reset(model, &QAbstractItemModel::modelReset) {}
  // The sum of every structural signal, used to check that a change emitted exactly one signal of
  // any kind.
  int total() const {
    return int(inserted.count() + removed.count() + moved.count() + changed.count() + reset.count());
  }
  QSignalSpy inserted, removed, moved, changed, reset;
};

// Receipt IDs in row order, for comparing with the expected list.
std::vector<std::string> ids(const MacReceiptListModel &model) {
  std::vector<std::string> result;
  for (const auto &receipt : model.receipts()) result.push_back(receipt.id.toStdString());
  return result;
}

TEST(HistoryListModels, KeyedReloadsAnnounceOnlyWhatChanged) {
  struct Case {
    const char *name;
    std::initializer_list<const char *> before, after;
    int inserted, removed, moved, changed;
  };
  // Rows are matched by receipt ID. A contiguous run of added or removed rows is announced as one
  // signal: two gone from the middle, or a list emptied of two rows, each give one removal. No
  // reload resets the model.
  const Case cases[] = {
      {"unchanged", {"a", "b", "c"}, {"a", "b", "c"}, 0, 0, 0, 0},
      {"one new at the top", {"a", "b", "c"}, {"n", "a", "b", "c"}, 1, 0, 0, 0},
      {"new at the top, oldest falls off", {"a", "b", "c"}, {"n", "a", "b"}, 1, 1, 0, 0},
      {"two gone from the middle", {"a", "b", "c", "d"}, {"a", "d"}, 0, 2, 0, 0},
      {"one moves to the top", {"a", "b", "c"}, {"c", "a", "b"}, 0, 0, 1, 0},
      {"emptied", {"a", "b"}, {}, 0, 1, 0, 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    MacReceiptListModel model;
    model.setReceipts(displays(c.before));
    Changes changes(&model);
    // countChanged fires only when the row count differs, as with three rows to four, and not when
    // rows are only reordered.
    QSignalSpy count(&model, &StableListModel::countChanged);
    model.setReceipts(displays(c.after));
    EXPECT_EQ(changes.inserted.count(), c.inserted);
    EXPECT_EQ(changes.removed.count(), c.removed);
    EXPECT_EQ(changes.moved.count(), c.moved);
    EXPECT_EQ(changes.changed.count(), c.changed);
    EXPECT_EQ(changes.reset.count(), 0);
    EXPECT_EQ(count.count(), c.before.size() == c.after.size() ? 0 : 1);
    std::vector<std::string> expected(c.after.begin(), c.after.end());
    EXPECT_EQ(ids(model), expected);
  }
}

TEST(HistoryListModels, ChangedRecordIsOneDataChangeAndRolesReadTheRecord) {
  MacReceiptListModel model;
  model.setReceipts(displays({"a", "b"}));
  Changes changes(&model);
  auto next = displays({"a", "b"});
  // Only the second record differs, in one field.
  next[1].isVerified = false;
  model.setReceipts(next);
  EXPECT_EQ(changes.total(), 1);
  ASSERT_EQ(changes.changed.count(), 1);
  // The dataChanged signal's first argument is the top-left index, here row 1.
  EXPECT_EQ(changes.changed.at(0).at(0).toModelIndex().row(), 1);

  const auto roles = model.roleNames();
  const auto role = [&](const QByteArray &name) { return roles.key(name, -1); };
  ASSERT_NE(role("receiptID"), -1);
  // There is no plain id role; the ID is exposed as receiptID.
  EXPECT_EQ(roles.key("id", -1), -1);
  EXPECT_EQ(model.data(model.index(1), role("receiptID")).toString(), QStringLiteral("b"));
  EXPECT_EQ(model.data(model.index(1), role("isVerified")).toBool(), false);
  EXPECT_EQ(model.data(model.index(0), role("chipText")).toString(), next[0].chipText());
  // The receipt role gives back the whole record in a QVariant, compared with operator==.
  EXPECT_EQ(model.data(model.index(0), role("receipt")).value<MacReceiptDisplay>(), next[0]);
}

TEST(HistoryListModels, SegmentsAreRowsByPositionEvenWithOneNameTwice) {
  MacPoolSegmentListModel model;
  // Two segments share a name, so rows cannot be keyed by name and are compared by position.
  model.setSegments({{"Corvane Free", 300, 300}, {"Corvane Free", 10, 20}});
  Changes changes(&model);
  // Row 1 goes from 10 to 9, giving one dataChanged, and the third row is appended with one
  // insert.
  model.setSegments({{"Corvane Free", 300, 300}, {"Corvane Free", 9, 20}, {"Groq", 1000, 1000}});
  EXPECT_EQ(changes.changed.count(), 1);
  EXPECT_EQ(changes.inserted.count(), 1);
  EXPECT_EQ(changes.reset.count(), 0);
  // Dropping the last two rows is a single removal.
  model.setSegments({{"Corvane Free", 300, 300}});
  EXPECT_EQ(changes.removed.count(), 1);
  EXPECT_EQ(model.rowCount(), 1);
}

TEST(HistoryListModels, FilterViewFollowsItsListAndItsFilter) {
  MacReceiptListModel list;
  // The view follows the list it is given, so later setReceipts calls reach it with no further
  // wiring.
  MacReceiptFilterModel filtered(&list);
  list.setReceipts({display("a", PoolSource::byokPaid), display("b"), display("c", PoolSource::byokFree)});
  EXPECT_EQ(filtered.count(), 3);
  QSignalSpy count(&filtered, &MacReceiptFilterModel::countChanged);
  // The text is parsed into a MacReceiptFilter; byok takes both the paid and the free own-key
  // pools.
  filtered.setFilterText(QStringLiteral("byok"));
  EXPECT_EQ(filtered.filter(), MacReceiptFilter::byok);
  ASSERT_EQ(filtered.count(), 2);
  EXPECT_EQ(filtered.receipts()[0].id, QStringLiteral("a"));
  EXPECT_EQ(filtered.receipts()[1].id, QStringLiteral("c"));
  // Text that names no filter leaves the previous filter in place.
  filtered.setFilterText(QStringLiteral("nonsense"));
  EXPECT_EQ(filtered.filter(), MacReceiptFilter::byok);
  list.setReceipts({display("n", PoolSource::byokPaid), display("a", PoolSource::byokPaid), display("b"),
                    display("c", PoolSource::byokFree)});
  // The new paid own-key receipt at the top passes, so the view grows to three rows in the list's
  // order.
  EXPECT_EQ(filtered.count(), 3);
  EXPECT_EQ(filtered.receipts()[0].id, QStringLiteral("n"));
  // Two emissions: the drop to two rows and the rise to three; the unknown text changed nothing.
  EXPECT_EQ(count.count(), 2);
}

TEST(HistoryListModels, SessionsFollowRecentsForOneBot) {
  MacConversationListModel recents;
  const auto conversation = [](const char *id, const char *bot) {
    // The title is the ID; the remaining fields are default.
    return StoredConversation{id, "local", bot, id, {}, {}};
  };
  // Sessions for one bot ID, taken from the recents list passed in.
  MacSessionListModel groq(&recents, QStringLiteral("bot.groq"));
  EXPECT_EQ(groq.count(), 0);
  recents.setConversations({conversation("1", "bot.groq"), conversation("2", "auto"), conversation("3", "bot.groq")});
  ASSERT_EQ(groq.count(), 2);
  // Sessions keep the order of recents, so the second row for that bot is "3".
  EXPECT_EQ(groq.conversations()[1].id, "3");
  recents.setConversations({conversation("3", "bot.groq"), conversation("1", "bot.groq"), conversation("2", "auto")});
  // Reordering recents reorders the sessions too.
  EXPECT_EQ(groq.conversations()[0].id, "3");
  recents.setConversations({});
  EXPECT_EQ(groq.count(), 0);
}

} // namespace
