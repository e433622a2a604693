#include "LoopWarnings.h"

#include <QtGlobal>

#include <utility>

namespace corvane::test {

namespace {

QtMessageHandler below = nullptr;
std::function<void(const QString &)> loopSeen;
thread_local bool reporting = false;

void handle(QtMsgType type, const QMessageLogContext &context, const QString &message) {
  if (below) below(type, context, message);
  // A report that itself logs must not come back here.
  if (reporting || type != QtWarningMsg || !loopSeen || !isLoopWarning(message)) return;
  reporting = true;
  loopSeen(message);
  reporting = false;
}

} // namespace

bool isLoopWarning(const QString &message) {
  return message.contains(QLatin1String("polish() loop")) || message.contains(QLatin1String("called polish() inside updatePolish()")) ||
         message.contains(QLatin1String("Binding loop detected"));
}

void reportLoopWarnings(std::function<void(const QString &message)> onLoop) {
  loopSeen = std::move(onLoop);
  static const bool installed = [] {
    below = qInstallMessageHandler(&handle);
    return true;
  }();
  Q_UNUSED(installed);
}

} // namespace corvane::test
