#include "Platform/EventLoop.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QMetaObject>

#include <deque>

namespace corvane {

namespace {

/// Work posted from a thread to itself runs from one queue, drained by a single posted event: a
/// burst of resumptions costs one trip through the event loop, not one each.
struct LocalQueue {
  std::deque<std::function<void()>> tasks;
  bool drainPosted = false;
};

thread_local LocalQueue localQueue;

// Bounds one drain so a coroutine that keeps rescheduling itself cannot starve timers and I/O.
constexpr int kMaxTasksPerDrain = 4096;

QObject *loopObject(QThread *thread) {
  QObject *target = thread ? QAbstractEventDispatcher::instance(thread) : nullptr;
  return target ? target : QCoreApplication::instance();
}

void drainLocalQueue();

void postDrain() {
  localQueue.drainPosted = true;
  QMetaObject::invokeMethod(loopObject(QThread::currentThread()), &drainLocalQueue, Qt::QueuedConnection);
}

void drainLocalQueue() {
  auto &queue = localQueue;
  queue.drainPosted = false;
  for (int i = 0; i < kMaxTasksPerDrain && !queue.tasks.empty(); ++i) {
    auto task = std::move(queue.tasks.front());
    queue.tasks.pop_front();
    task();
  }
  if (!queue.tasks.empty() && !queue.drainPosted) postDrain();
}

} // namespace

void postToThread(QThread *thread, std::function<void()> fn) {
  if (thread == nullptr || thread != QThread::currentThread()) {
    QMetaObject::invokeMethod(loopObject(thread), std::move(fn), Qt::QueuedConnection);
    return;
  }
  localQueue.tasks.push_back(std::move(fn));
  if (!localQueue.drainPosted) postDrain();
}

void postResume(QThread *thread, std::coroutine_handle<> handle) {
  postToThread(thread, [handle] { handle.resume(); });
}

} // namespace corvane
