#pragma once

// The base of the application's list models. Every row carries a stable key, so a change reaches
// a view as the smallest edit: an appended row is one insertion, a changed row one `dataChanged`,
// a reload of an equal list nothing, and nothing resets a list.

#include <QAbstractListModel>

#include <algorithm>
#include <cstddef>
#include <set>
#include <type_traits>
#include <utility>
#include <vector>

namespace corvane {

/// Shared edit operations over a vector of rows held by the subclass.
class StableListModel : public QAbstractListModel {
  Q_OBJECT
  Q_PROPERTY(int count READ count NOTIFY countChanged)

public:
  using QAbstractListModel::QAbstractListModel;
  int count() const { return rowCount(); }

Q_SIGNALS:
  void countChanged();

protected:
  /// A top-level index inside `size` rows.
  static bool isRow(const QModelIndex &index, std::size_t size) {
    return index.isValid() && !index.parent().isValid() && index.row() >= 0 && static_cast<std::size_t>(index.row()) < size;
  }

  template <typename Row>
  void appendRow(std::vector<Row> &rows, Row row) {
    const int at = static_cast<int>(rows.size());
    beginInsertRows({}, at, at);
    rows.push_back(std::move(row));
    endInsertRows();
    Q_EMIT countChanged();
  }

  /// Replaces row `at`; a view hears of it only when the row differs.
  template <typename Row>
  void changeRow(std::vector<Row> &rows, int at, Row row) {
    if (rows[static_cast<std::size_t>(at)] == row) return;
    rows[static_cast<std::size_t>(at)] = std::move(row);
    Q_EMIT dataChanged(index(at), index(at));
  }

  /// Makes `rows` equal to `next` by the fewest single-row edits: rows whose key is gone are
  /// removed, rows with a known key are moved into place and updated, new keys are inserted. When
  /// no key survives the whole list is swapped in one removal and one insertion.
  template <typename Row, typename KeyOf>
  void reconcile(std::vector<Row> &rows, std::vector<Row> next, KeyOf keyOf) {
    const auto before = rows.size();
    std::set<std::decay_t<decltype(keyOf(next.front()))>> nextKeys;
    for (const Row &row : next) nextKeys.insert(keyOf(row));
    const auto inNext = [&](const Row &row) { return nextKeys.count(keyOf(row)) > 0; };
    if (std::none_of(rows.begin(), rows.end(), inNext)) {
      if (!rows.empty()) {
        beginRemoveRows({}, 0, static_cast<int>(rows.size()) - 1);
        rows.clear();
        endRemoveRows();
      }
      if (!next.empty()) {
        beginInsertRows({}, 0, static_cast<int>(next.size()) - 1);
        rows = std::move(next);
        endInsertRows();
      }
    } else {
      for (auto i = static_cast<int>(rows.size()) - 1; i >= 0; --i) {
        if (inNext(rows[static_cast<std::size_t>(i)])) continue;
        beginRemoveRows({}, i, i);
        rows.erase(rows.begin() + i);
        endRemoveRows();
      }
      for (std::size_t i = 0; i < next.size(); ++i) {
        const auto at = static_cast<int>(i);
        if (i >= rows.size() || !(keyOf(rows[i]) == keyOf(next[i]))) {
          const auto found = std::find_if(rows.begin() + static_cast<std::ptrdiff_t>(std::min(i, rows.size())), rows.end(),
                                          [&](const Row &row) { return keyOf(row) == keyOf(next[i]); });
          if (found == rows.end()) {
            beginInsertRows({}, at, at);
            rows.insert(rows.begin() + at, next[i]);
            endInsertRows();
            continue;
          }
          const auto from = static_cast<int>(found - rows.begin());
          beginMoveRows({}, from, from, {}, at);
          Row moved = std::move(*found);
          rows.erase(found);
          rows.insert(rows.begin() + at, std::move(moved));
          endMoveRows();
        }
        changeRow(rows, at, next[i]);
      }
    }
    if (rows.size() != before) Q_EMIT countChanged();
  }

  /// Makes `rows` equal to `next` where both are ascending picks (by `<`) from one source list,
  /// as a filter over it gives: the rows that left are removed and the new ones inserted, each
  /// run of neighbours in one edit, so a narrower or wider filter is a few range edits.
  template <typename Row>
  void reconcileSubsequence(std::vector<Row> &rows, const std::vector<Row> &next) {
    const auto before = rows.size();
    // Which rows stay: a merge of the two ascending lists.
    std::vector<bool> stays(rows.size(), false);
    for (std::size_t i = 0, j = 0; i < rows.size() && j < next.size();) {
      if (rows[i] < next[j]) {
        ++i;
      } else if (next[j] < rows[i]) {
        ++j;
      } else {
        stays[i++] = true;
        ++j;
      }
    }
    for (auto end = static_cast<std::ptrdiff_t>(rows.size()); end > 0;) {
      if (stays[static_cast<std::size_t>(end - 1)]) {
        --end;
        continue;
      }
      auto first = end - 1;
      while (first > 0 && !stays[static_cast<std::size_t>(first - 1)]) --first;
      beginRemoveRows({}, static_cast<int>(first), static_cast<int>(end - 1));
      rows.erase(rows.begin() + first, rows.begin() + end);
      endRemoveRows();
      end = first;
    }
    // What is left is a pick from `next`: insert the rest where it belongs.
    std::size_t at = 0;
    for (std::size_t j = 0; j < next.size();) {
      if (at < rows.size() && !(rows[at] < next[j]) && !(next[j] < rows[at])) {
        ++at;
        ++j;
        continue;
      }
      std::size_t last = j + 1;
      while (last < next.size() && (at >= rows.size() || next[last] < rows[at])) ++last;
      beginInsertRows({}, static_cast<int>(at), static_cast<int>(at + (last - j)) - 1);
      rows.insert(rows.begin() + static_cast<std::ptrdiff_t>(at), next.begin() + static_cast<std::ptrdiff_t>(j),
                  next.begin() + static_cast<std::ptrdiff_t>(last));
      endInsertRows();
      at += last - j;
      j = last;
    }
    if (rows.size() != before) Q_EMIT countChanged();
  }

  /// Makes `rows` equal to `next` where rows are identified by their position only: changed rows
  /// are updated in place, and rows are added or taken away at the end.
  template <typename Row>
  void reconcileByPosition(std::vector<Row> &rows, std::vector<Row> next) {
    if (rows == next) return;
    const auto before = rows.size();
    const std::size_t shared = std::min(rows.size(), next.size());
    for (std::size_t i = 0; i < shared; ++i) changeRow(rows, static_cast<int>(i), next[i]);
    if (next.size() > shared) {
      beginInsertRows({}, static_cast<int>(shared), static_cast<int>(next.size()) - 1);
      rows.insert(rows.end(), std::make_move_iterator(next.begin() + static_cast<std::ptrdiff_t>(shared)),
                  std::make_move_iterator(next.end()));
      endInsertRows();
    } else if (rows.size() > shared) {
      beginRemoveRows({}, static_cast<int>(shared), static_cast<int>(rows.size()) - 1);
      rows.erase(rows.begin() + static_cast<std::ptrdiff_t>(shared), rows.end());
      endRemoveRows();
    }
    if (rows.size() != before) Q_EMIT countChanged();
  }
};

} // namespace corvane
