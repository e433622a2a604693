#pragma once

// The lines of the first-launch plans card, worked out from the workspace's detected plans: one
// per plan whose tool was found, with its badge, title, and either the tool it is signed in
// through or the command to run. The card keeps nothing of its own.

#include "Bots/MacPlan.h"
#include "Plans/MacPlanDetector.h"
#include "Workspace/MacRouterWorkspaceModel.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantList>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

namespace corvane {

class PlansCardLines : public QObject {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(corvane::MacRouterWorkspaceModel *workspace READ workspace WRITE setWorkspace NOTIFY workspaceChanged FINAL)
  /// Maps of "plan" (raw value), "monogram", "tone", "title", "connected" and "detail".
  Q_PROPERTY(QVariantList lines READ lines NOTIFY linesChanged FINAL)

public:
  explicit PlansCardLines(QObject *parent = nullptr);

  MacRouterWorkspaceModel *workspace() const { return workspace_; }
  void setWorkspace(MacRouterWorkspaceModel *workspace);

  /// One plan's line; `status` is a detected plan (connected or waiting for its sign-in).
  static QVariantMap line(const MacPlanStatus &status);
  QVariantList lines() const;

  /// "Check again": detects the plans again (clicks are not debounced; the workspace shares one
  /// detection between overlapping calls).
  Q_INVOKABLE void checkAgain();

Q_SIGNALS:
  void workspaceChanged();
  void linesChanged();

private:
  QPointer<MacRouterWorkspaceModel> workspace_;
};

} // namespace corvane
