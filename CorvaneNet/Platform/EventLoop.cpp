#include "Platform/EventLoop.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QMetaObject>

namespace corvane {

void postToThread(QThread *thread, std::function<void()> fn) {
  QObject *target = thread ? QAbstractEventDispatcher::instance(thread) : nullptr;
  if (!target) target = QCoreApplication::instance();
  QMetaObject::invokeMethod(target, std::move(fn), Qt::QueuedConnection);
}

void postResume(QThread *thread, std::coroutine_handle<> handle) {
  postToThread(thread, [handle] { handle.resume(); });
}

} // namespace corvane
