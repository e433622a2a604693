#pragma once

// What the failover page draws, worked out from the workspace at every change: the bot shown (the
// active bot, or the automatic bot when the active id names none), its subtitle, and its chain
// of steps, the primary first. The page keeps nothing of its own; a switch goes straight to the
// workspace, and the page redraws from the chain the workspace then gives.

#include "Bots/MacBot.h"
#include "Crypto/DocumentRecords.h"
#include "Workspace/MacRouterWorkspaceModel.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantList>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include <vector>

namespace corvane {

class BotFailoverPage : public QObject {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(corvane::MacRouterWorkspaceModel *workspace READ workspace WRITE setWorkspace NOTIFY workspaceChanged FINAL)
  Q_PROPERTY(QString botID READ botID NOTIFY changed FINAL)
  Q_PROPERTY(QString botName READ botName NOTIFY changed FINAL)
  Q_PROPERTY(QString botMonogram READ botMonogram NOTIFY changed FINAL)
  /// The monogram's tone ("c1" … "c6").
  Q_PROPERTY(QString botTone READ botTone NOTIFY changed FINAL)
  Q_PROPERTY(QString botSubtitle READ botSubtitleText NOTIFY changed FINAL)
  /// The first step as a map of "id", "title", "detail", "position" and "enabled"; empty when the
  /// chain is empty.
  Q_PROPERTY(QVariantMap primary READ primary NOTIFY changed FINAL)
  /// Whether the chain has a first step.
  Q_PROPERTY(bool hasPrimary READ hasPrimary NOTIFY changed FINAL)
  /// The steps after the first, in chain order, as maps like `primary`.
  Q_PROPERTY(QVariantList failoverSteps READ failoverSteps NOTIFY changed FINAL)

public:
  explicit BotFailoverPage(QObject *parent = nullptr);

  MacRouterWorkspaceModel *workspace() const { return workspace_; }
  void setWorkspace(MacRouterWorkspaceModel *workspace);

  /// The subtitle under a bot's name: the bot's own line, and for a key bot the first connected
  /// model of its provider (masked when it names an upstream of the free pool).
  static std::string botSubtitle(const MacBot &bot, const std::vector<ConnectedModel> &connected);

  QString botID() const;
  QString botName() const;
  QString botMonogram() const;
  QString botTone() const;
  QString botSubtitleText() const;
  QVariantMap primary() const;
  bool hasPrimary() const { return !steps().empty(); }
  QVariantList failoverSteps() const;

  /// A step's switch: turns the step on or off for the bot shown.
  Q_INVOKABLE void setStep(const QString &stepID, bool enabled);

Q_SIGNALS:
  void workspaceChanged();
  void changed();

private:
  const MacBot &bot() const;
  std::vector<MacFailoverStep> steps() const;

  QPointer<MacRouterWorkspaceModel> workspace_;
};

} // namespace corvane
