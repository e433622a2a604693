// Program entry: the command line is read before any Qt application object exists, so the
// headless modes (the self-test, the hand-off of a "corvane:" address) never load a display or
// GUI plugin.
#include "Auth/CallbackHandOff.h"
#include "Corvane/Design/MacDesignSetup.h"
#include "LaunchMode.h"
#include "Shell/CorvaneMacApp.h"
#include "Shell/QuickBackend.h"
#include "Shell/SingleInstance.h"
#include "Shell/StartGuard.h"
#include "SmokeCheck.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QLoggingCategory>
#include <QQuickWindow>
#include <QTimer>
#include <QCoro/QCoroTask>
#include <QtQml/qqmlextensionplugin.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <optional>

Q_IMPORT_QML_PLUGIN(Corvane_DesignPlugin)
Q_IMPORT_QML_PLUGIN(Corvane_AppPlugin)

namespace {

// Where the time from launch to the first painted frame goes, for QT_LOGGING_RULES="corvane.startup.debug=true".
// Each mark carries the wall clock too, so that whoever started the process (scripts/startup-time.sh)
// can count from the launch, dynamic linking included, without watching the process.
Q_LOGGING_CATEGORY(startupLog, "corvane.startup", QtWarningMsg)

QElapsedTimer &sinceMain() {
  static QElapsedTimer timer;
  return timer;
}

/// When main() began, on the wall clock; marked once the logging rules can be read.
long long &mainWallClock() {
  static long long microseconds = 0;
  return microseconds;
}

long long &mainProcessorTime() {
  static long long milliseconds = 0;
  return milliseconds;
}

long long wallClockMicroseconds() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return static_cast<long long>(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}

/// The processor time of the whole process so far (loader and all threads), which tells a busy
/// machine's waiting apart from the start-up's own work.
long long processorMilliseconds() {
  timespec used{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &used);
  return static_cast<long long>(used.tv_sec) * 1000 + used.tv_nsec / 1000000;
}

void startupMark(const char *step) {
  qCDebug(startupLog, "%s: %lld ms after main, %lld ms processor time (wall clock %lld us)", step,
          sinceMain().elapsed(), processorMilliseconds(), wallClockMicroseconds());
}

/// Marks the window's first exposure: the display has mapped it.
class MappedMark : public QObject {
public:
  using QObject::QObject;

  bool eventFilter(QObject *watched, QEvent *event) override {
    auto *window = qobject_cast<QWindow *>(watched);
    if (event->type() == QEvent::Expose && window && window->isExposed()) {
      startupMark("window mapped");
      window->removeEventFilter(this);
    }
    return false;
  }
};

/// The second process the browser starts for a "corvane:" address: hands the address to the running
/// instance and ends, without a window.
int handOff(const char *argument) {
  using namespace corvane;
  const QString url = QString::fromLocal8Bit(argument);
  const auto path = CallbackHandOff::socketPath();
  const auto result = path ? CallbackHandOff::send(url, *path, std::chrono::seconds(2))
                           : CallbackHandOff::SendResult::noInstance;
  switch (result) {
  case CallbackHandOff::SendResult::delivered:
    return 0;
  case CallbackHandOff::SendResult::noInstance:
    std::fputs("corvane: Corvane is not running, so the sign-in cannot finish; open Corvane and sign in again.\n",
               stderr);
    return 1;
  case CallbackHandOff::SendResult::refused:
    break;
  }
  std::fputs("corvane: the running Corvane did not accept this address.\n", stderr);
  return 1;
}

/// The windowed application. Which process runs it is decided before anything is built: a
/// `corvane` started while another runs (or is still starting) asks that one for a window and
/// ends once it has shown one; otherwise this process becomes the running one. A start that ends
/// with no window shown, its own or the running one's, says why on standard error and ends with a
/// non-zero status.
int windowed(int argc, char **argv) {
  using namespace corvane;
  StartGuard::arm();
  const auto path = CallbackHandOff::socketPath();
  std::optional<SingleInstanceLock> lock;
  if (path) {
    switch (SingleInstanceLock::claimOrHandOff(*path, lock, std::chrono::seconds(30))) {
    case SingleInstanceLock::Outcome::owner:
      break;
    case SingleInstanceLock::Outcome::handedOff:
      // The running instance answered only once its window was shown.
      return 0;
    case SingleInstanceLock::Outcome::noAnswer:
      std::fputs("corvane: Corvane is already running but does not answer.\n", stderr);
      return 1;
    case SingleInstanceLock::Outcome::unavailable:
      std::fputs("corvane: the lock that keeps Corvane to one instance cannot be made.\n", stderr);
      return 1;
    }
  }
  QGuiApplication app(argc, argv);
  QGuiApplication::setApplicationName(QStringLiteral("Corvane"));
  QGuiApplication::setApplicationDisplayName(QStringLiteral("Corvane"));
  // The application ends through its own quit, after stopping what runs.
  QGuiApplication::setQuitOnLastWindowClosed(false);
  if (startupLog().isDebugEnabled()) qCDebug(startupLog, "main: 0 ms after main, %lld ms processor time (wall clock %lld us)",
                                                mainProcessorTime(), mainWallClock());
  startupMark("application object");
  // Decided before the first window: a machine whose OpenGL is a software rasteriser draws with Qt
  // Quick's software back-end, unless the user chose a back-end.
  startupMark(QuickBackend::apply() == QuickBackend::Choice::software ? "software graphics chosen"
                                                                      : "default graphics kept");
  MacDesign::prepareApplication();
  startupMark("style and fonts");

  // Declared before the shell, whose windows report into it until they go.
  bool shown = false;
  CorvaneMacApp shell(CorvaneMacApp::Environment::standard());
  startupMark("models");
  if (path && !shell.listenForHandOff(*path)) {
    // This process holds the lock, so nothing else listens there: the socket cannot be made.
    std::fputs("corvane: sign-in callbacks and later starts cannot reach this Corvane.\n", stderr);
  }
  QQuickWindow *window = shell.openWindow();
  if (!window) {
    std::fprintf(stderr, "corvane: the window could not be loaded: %s\n", qPrintable(shell.loadError()));
    return 1;
  }
  startupMark("window made and shown");
  StartGuard::disarmWhenShown(window, &shown);
  if (startupLog().isDebugEnabled()) window->installEventFilter(new MappedMark(window));
  QObject::connect(
      window, &QQuickWindow::frameSwapped, window, [] { startupMark("first frame swapped"); }, Qt::SingleShotConnection);
  const int status = QGuiApplication::exec();
  if (!shown) {
    std::fputs("corvane: Corvane ended before its window was shown.\n", stderr);
    return status != 0 ? status : 1;
  }
  return status;
}

QCoro::Task<void> selfTest() {
  auto running = corvane::SmokeCheck::run();
  const int status = co_await running;
  QCoreApplication::exit(status);
}

} // namespace

int main(int argc, char **argv) {
  using namespace corvane;
  sinceMain().start();
  mainWallClock() = wallClockMicroseconds();
  mainProcessorTime() = processorMilliseconds();
  if (launchMode(argc, argv) == LaunchMode::smoke) {
    QCoreApplication app(argc, argv);
    // Started inside the loop, so that its exit request always finds the loop running.
    QTimer::singleShot(0, [] { selfTest(); });
    return QCoreApplication::exec();
  }
  if (launchMode(argc, argv) == LaunchMode::handOff) {
    QCoreApplication app(argc, argv);
    return handOff(argv[1]);
  }
  return windowed(argc, argv);
}
