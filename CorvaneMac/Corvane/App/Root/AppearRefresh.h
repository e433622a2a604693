#pragma once

// The task a screen starts each time it is shown: re-detect the vendor plans, then probe the
// local engines, so that what the screen shows is current. The task belongs to its screen: once
// the screen has gone, or was hidden again (`cancel`), it never starts its second step. The
// workspace operations it awaits run to their end either way.

#include "Workspace/MacRouterWorkspaceModel.h"

#include <QObject>
#include <QPointer>

#include <qcoro/qcorotask.h>

#include <functional>

namespace corvane {

class AppearRefresh final : public QObject {
  Q_OBJECT

public:
  /// One step of the task; it never throws.
  using Step = std::function<QCoro::Task<void>()>;

  using QObject::QObject;

  /// The steps become the workspace's own, unless tests replaced them.
  void setWorkspace(MacRouterWorkspaceModel *workspace);
  void setSteps(Step plans, Step localEngines);
  /// Starts the task, or, while the application holds work for its first frame, once it is painted.
  void start();
  void cancel() { ++generation_; }
  int started() const { return started_; }
  int finished() const { return finished_; }

Q_SIGNALS:
  /// `started` or `finished` moved.
  void countsChanged();

private:
  QCoro::Task<void> run(int generation);

  Step plans_;
  Step localEngines_;
  bool replaced_ = false;
  int generation_ = 0;
  int started_ = 0;
  int finished_ = 0;
};

} // namespace corvane
