#pragma once

// The agent conversation screen's own state: the transcript of the selected conversation, whether
// the pill row of the run in progress belongs on it, and the signal that brings the newest turn
// into view. Everything else the screen shows is read from the agent-conversation model.

#include "Agents/AppModel.h"
#include "Agents/TurnListModel.h"

#include <QDateTime>
#include <QLocale>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimeZone>
#include <QtQml/qqmlregistration.h>

namespace corvane {

class AgentConversationState : public QObject {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(corvane::AppModel *model READ model WRITE setModel NOTIFY modelChanged FINAL)
  /// The selected conversation's turns, following the model's selection.
  Q_PROPERTY(QAbstractItemModel *turns READ turns CONSTANT FINAL)
  /// The pills of the run in progress (the model's list).
  Q_PROPERTY(QAbstractItemModel *pills READ pills NOTIFY modelChanged FINAL)
  /// A conversation is selected and the model holds it.
  Q_PROPERTY(bool hasSelection READ hasSelection NOTIFY hasSelectionChanged FINAL)
  /// The run in progress belongs to the shown conversation and one of its subtasks has reported.
  Q_PROPERTY(bool showsPills READ showsPills NOTIFY showsPillsChanged FINAL)

public:
  explicit AgentConversationState(QObject *parent = nullptr);
  ~AgentConversationState() override;

  AppModel *model() const { return model_; }
  void setModel(AppModel *model);
  TurnListModel *turns() const { return turns_; }
  QAbstractItemModel *pills() const { return model_ ? model_->pillList() : nullptr; }
  bool hasSelection() const { return hasSelection_; }
  bool showsPills() const { return showsPills_; }

  /// "Stopped at " and the time of day of `at` in the locale's short time format, without date.
  static QString stoppedAtText(const QDateTime &at, const QLocale &locale = QLocale::system(),
                               const QTimeZone &zone = QTimeZone::systemTimeZone());
  /// A worker pill's text: the name ("Worker" when empty), " · " and the status word.
  static QString pillText(const QString &workerName, const QString &status);

  Q_INVOKABLE QString stoppedLabel(const QDateTime &at) const { return stoppedAtText(at); }
  Q_INVOKABLE QString pillLabel(const QString &workerName, const QString &status) const {
    return pillText(workerName, status);
  }

Q_SIGNALS:
  void modelChanged();
  void hasSelectionChanged();
  void showsPillsChanged();
  /// A turn was appended to the shown conversation: its end should come into view.
  void followRequested();

private:
  void attach();
  void updateSelection();
  void updateShowsPills();

  QPointer<AppModel> model_;
  TurnListModel *turns_;
  QList<QMetaObject::Connection> connections_;
  bool hasSelection_ = false;
  bool showsPills_ = false;
};

} // namespace corvane
