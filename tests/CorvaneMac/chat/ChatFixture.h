#pragma once

// The router chat screen's models for Qt Quick Tests: a real workspace over a temporary storage
// folder (real SQLite files, in-memory settings and secrets) with a scripted engine whose replies
// the test writes event by event, and a navigation state.
//
//   import Corvane.TestSupport
//   ChatFixture { id: chat; consent: false }   // no consent to the free pool recorded
//   chat.bootstrap()                           // makes the workspace and runs its bootstrap
//   chat.workspace.submit("Hello"); chat.delta("Hi"); chat.done({ pool: "freeCloud", latency: 842 })
//
// A receipt is described by a map: "id", "pool" ("freeCloud", "byokFree", "byokPaid", "onDevice"
// or "none"), "provider" (a wire string), "latency" (ms), "cost" (decimal text), "failedOver",
// "unreached" (a failed request that reached no model: "cooldown" skipped its one candidate,
// "egress" had it refused before sending, "missing" had no candidate at all), "refused" (an HTTP
// status: a failed request whose one attempt was sent and refused with it, so none answered).

#include "../workspace/WorkspaceFixture.h"

#include "Shell/MacNavigation.h"

#include <QObject>
#include <QStringList>
#include <QVariantMap>

#include <memory>

class ChatFixture : public QObject {
  Q_OBJECT
  /// Whether consent to the free pool is recorded before bootstrap (true unless set).
  Q_PROPERTY(bool consent MEMBER consent_ FINAL)
  /// The router bot state file's text, written before the workspace is made; empty writes none.
  Q_PROPERTY(QString botState MEMBER botState_ FINAL)
  /// Made by `bootstrap`.
  Q_PROPERTY(corvane::MacRouterWorkspaceModel *workspace READ workspace NOTIFY workspaceChanged FINAL)
  Q_PROPERTY(corvane::MacNavigation *nav READ nav CONSTANT FINAL)

public:
  explicit ChatFixture(QObject *parent = nullptr);
  ~ChatFixture() override;

  corvane::MacRouterWorkspaceModel *workspace() const { return harness_.model.get(); }
  corvane::MacNavigation *nav() const { return nav_.get(); }
  /// The streams the scripted engine has opened.
  Q_INVOKABLE int streams() const { return int(harness_.engine->streams.size()); }

  /// The workspace's bootstrap, run to its end.
  Q_INVOKABLE void bootstrap();
  /// One piece of text on the newest stream.
  Q_INVOKABLE void delta(const QString &text);
  /// Ends the newest stream with a signed receipt.
  Q_INVOKABLE void done(const QVariantMap &receipt);
  /// Ends the newest stream with a failure sentence, with a receipt unless `receipt` is empty.
  Q_INVOKABLE void fail(const QString &message, const QVariantMap &receipt);
  /// Ends the newest stream without an event.
  Q_INVOKABLE void finish();
  /// The text of the transcript's last turn (empty without one).
  Q_INVOKABLE QString lastText() const;
  /// Whether the workspace dropped the newest stream.
  Q_INVOKABLE bool dropped() const;
  /// Runs the event loop until no send runs and chat history is written.
  Q_INVOKABLE bool settle();
  /// Makes the router bots the automatic bot and one bot per provider wire string.
  Q_INVOKABLE void setProviderBots(const QStringList &providers);
  /// Gives the picker a row in every group: the signed-in Claude plan, an OpenRouter model, a
  /// Groq model and a paid OpenAI model through keys, two OpenAI and Anthropic models of the
  /// index not connected yet ("Frontier", "Claude"), and the on-device engine.
  Q_INVOKABLE void seedModels();
  /// Marks the plans with these raw values ("claude", "copilot", ...) signed in.
  Q_INVOKABLE void connectPlans(const QStringList &plans);
  /// Stored conversations: the active bot's own one, then `others` more ("Topic 1", ...) of the
  /// bot `ownerBotID`, which the control bar can link.
  Q_INVOKABLE void seedSessions(int others, const QString &ownerBotID);
  /// The same with the given titles, in order.
  Q_INVOKABLE void seedTitledSessions(const QStringList &titles, const QString &ownerBotID);
  /// Raises the consent sheet for `prompt` as a send to the free pool would.
  Q_INVOKABLE void presentConsent(const QString &prompt);

Q_SIGNALS:
  void workspaceChanged();

private:
  corvane::ReceiptV2 receipt(const QVariantMap &spec) const;

  bool consent_ = true;
  QString botState_;
  mutable corvane::test::WorkspaceHarness harness_;
  std::unique_ptr<corvane::MacNavigation> nav_;
};
