#pragma once

// Agent-conversation helpers for Qt Quick Tests over a ShellFixture: a started conversation,
// turns of every kind, bots held mid-call, subtask reports and a notice.
//
//   AgentFixture { id: agents; shell: shell }
//   const id = agents.startConversation()       // coordinator: first bot, worker: second
//   agents.append(id, "answer", "Text", "")      // "user", "answer", "answerAlone" (no subtasks), "reply", "failure"

#include "ShellFixture.h"

#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QQuickItem>

class AgentFixture : public QObject {
  Q_OBJECT
  Q_PROPERTY(ShellFixture *shell MEMBER shell_ FINAL)
  /// The calls the bots have answered or are holding.
  Q_PROPERTY(int calls READ calls FINAL)

public:
  using QObject::QObject;

  int calls() const;

  /// Loads the roster and starts a conversation (first bot coordinates, second works); its id.
  Q_INVOKABLE QString startConversation();
  /// Appends a turn: "user", "answer" (with a trace of one worker named `name`), "reply" (by
  /// `name`) or "failure".
  Q_INVOKABLE void append(const QString &conversationId, const QString &kind, const QString &text, const QString &name);
  Q_INVOKABLE void appendStopped(const QString &conversationId, const QDateTime &at);
  /// Appends a pending card whose action has no prompt.
  Q_INVOKABLE void appendToolCard(const QString &conversationId, const QString &tool);
  /// Bot calls wait until released.
  Q_INVOKABLE void holdBots();
  Q_INVOKABLE void releaseBots();
  /// A subtask report of the run in progress; `worker` -1 reports no roster bot.
  Q_INVOKABLE void reportSubtask(const QString &subtaskId, int worker, const QString &status);
  Q_INVOKABLE void setNotice(const QString &text);
  /// Saves the window of `item` as "<name>.png" in the build folder's screenshots; the path.
  Q_INVOKABLE QString screenshot(QQuickItem *item, const QString &name) const;

private:
  QPointer<ShellFixture> shell_;
};
