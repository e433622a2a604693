#include "Shell/StartGuard.h"

#include <QEvent>
#include <QObject>
#include <QWindow>

#include <array>
#include <csignal>
#include <cstring>

#include <unistd.h>

namespace corvane::StartGuard {

namespace {

struct GuardedSignal {
  int signal;
  const char *line;
};

constexpr std::array<GuardedSignal, 5> guardedSignals{{
    {SIGSEGV, "corvane: Corvane stopped while starting: it read or wrote memory it does not own (SIGSEGV).\n"},
    {SIGBUS, "corvane: Corvane stopped while starting: a memory access failed (SIGBUS).\n"},
    {SIGILL, "corvane: Corvane stopped while starting: the processor met an illegal instruction (SIGILL).\n"},
    {SIGFPE, "corvane: Corvane stopped while starting: an arithmetic fault (SIGFPE).\n"},
    {SIGABRT, "corvane: Corvane stopped while starting: it aborted (SIGABRT).\n"},
}};

/// The handlers in place before arm(), by the position of their signal in guardedSignals.
std::array<struct sigaction, guardedSignals.size()> &earlierHandlers() {
  static std::array<struct sigaction, guardedSignals.size()> handlers{};
  return handlers;
}

volatile sig_atomic_t startGuardArmed = 0;

void onFatalSignal(int signal, siginfo_t *info, void *) {
  for (std::size_t i = 0; i < guardedSignals.size(); ++i) {
    if (guardedSignals[i].signal != signal) continue;
    const char *line = guardedSignals[i].line;
    // Only async-signal-safe calls from here on.
    [[maybe_unused]] const auto written = ::write(STDERR_FILENO, line, std::strlen(line));
    ::sigaction(signal, &earlierHandlers()[i], nullptr);
    // A fault the processor raised recurs when this handler returns, now under the earlier
    // handler; a signal that was sent (abort() among them) is sent again.
    if (!info || info->si_code <= 0) ::raise(signal);
    return;
  }
}

/// Disarms on the window's first exposure.
class StartGuardShownMark : public QObject {
public:
  StartGuardShownMark(QWindow *window, bool *shown) : QObject(window), shown_(shown) { window->installEventFilter(this); }

  bool eventFilter(QObject *watched, QEvent *event) override {
    auto *window = qobject_cast<QWindow *>(watched);
    if (event->type() == QEvent::Expose && window && window->isExposed()) {
      *shown_ = true;
      disarm();
      window->removeEventFilter(this);
      deleteLater();
    }
    return false;
  }

private:
  bool *shown_;
};

} // namespace

void arm() {
  if (startGuardArmed) return;
  struct sigaction action {};
  action.sa_sigaction = onFatalSignal;
  action.sa_flags = SA_SIGINFO;
  ::sigemptyset(&action.sa_mask);
  for (std::size_t i = 0; i < guardedSignals.size(); ++i) ::sigaction(guardedSignals[i].signal, &action, &earlierHandlers()[i]);
  startGuardArmed = 1;
}

void disarm() {
  if (!startGuardArmed) return;
  startGuardArmed = 0;
  for (std::size_t i = 0; i < guardedSignals.size(); ++i) {
    // A handler set since arm() stays.
    struct sigaction current {};
    if (::sigaction(guardedSignals[i].signal, nullptr, &current) == 0 && (current.sa_flags & SA_SIGINFO) &&
        current.sa_sigaction == onFatalSignal) {
      ::sigaction(guardedSignals[i].signal, &earlierHandlers()[i], nullptr);
    }
  }
}

void disarmWhenShown(QWindow *window, bool *shown) { new StartGuardShownMark(window, shown); }

} // namespace corvane::StartGuard
