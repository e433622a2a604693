#pragma once

// The model picker's own state: its search text, its rows, which rows mark the route in use, and
// what a chosen row does. The rows are the workspace's, filtered by this picker's search in a list
// of its own, so a picker in another window is not filtered by it; the picker is created each
// time its popover opens, with an empty search.

#include "Shell/MacNavigation.h"
#include "Workspace/MacModelRow.h"
#include "Workspace/MacRouterWorkspaceModel.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QtQml/qqmlregistration.h>

namespace corvane {

class ModelPickerState : public QObject {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(corvane::MacRouterWorkspaceModel *workspace READ workspace WRITE setWorkspace NOTIFY workspaceChanged FINAL)
  /// Used to open Discover; may be none.
  Q_PROPERTY(corvane::MacNavigation *nav READ nav WRITE setNav NOTIFY navChanged FINAL)
  /// The search text, which filters `rows`.
  Q_PROPERTY(QString query READ query WRITE setQuery NOTIFY queryChanged FINAL)
  /// The workspace's rows that the search keeps.
  Q_PROPERTY(QAbstractItemModel *rows READ rows CONSTANT FINAL)
  /// The ids of the rows that are the route in use (several in offline mode).
  Q_PROPERTY(QStringList activeRowIDs READ activeRowIDs NOTIFY activeRowIDsChanged FINAL)
  /// What the picker says when no row is left: that nothing matches and, when a stored key is
  /// refused by its provider, that its models are not listed.
  Q_PROPERTY(QString emptyText READ emptyText NOTIFY emptyTextChanged FINAL)

public:
  explicit ModelPickerState(QObject *parent = nullptr);

  MacRouterWorkspaceModel *workspace() const { return workspace_; }
  void setWorkspace(MacRouterWorkspaceModel *workspace);
  MacNavigation *nav() const { return nav_; }
  void setNav(MacNavigation *nav);
  QString query() const { return query_; }
  void setQuery(const QString &query);
  QStringList activeRowIDs() const { return activeRowIDs_; }
  MacModelRowListModel *rows() { return &rows_; }
  QString emptyText() const;

  /// Whether `row` is the route the next prompt takes.
  static bool isActive(const MacModelRow &row, const MacRouterWorkspaceModel &workspace);
  /// Applies a chosen row: a plan's bot, offline mode, the free pool, Discover for a source not
  /// connected yet, or a model. Every choice but a row that does nothing closes the picker.
  void choose(const MacModelRow &row);
  /// `choose` for the row of the workspace's current list with `rowID`.
  Q_INVOKABLE void choose(const QString &rowID);
  /// Withdraws the free-pool consent; the picker stays open.
  Q_INVOKABLE void revoke();
  /// A group's heading ("plans" → "Your plans", ...); empty for unknown text.
  Q_INVOKABLE static QString groupHeading(const QString &group);

Q_SIGNALS:
  void workspaceChanged();
  void navChanged();
  void queryChanged();
  void activeRowIDsChanged();
  void emptyTextChanged();

private:
  void updateActive();

  QPointer<MacRouterWorkspaceModel> workspace_;
  QPointer<MacNavigation> nav_;
  QList<QMetaObject::Connection> connections_;
  QString query_;
  QStringList activeRowIDs_;
  MacModelRowListModel rows_;
};

} // namespace corvane
