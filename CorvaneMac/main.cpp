// Program entry: the command line is read before any Qt application object exists, so the
// headless modes (the self-test, the hand-off of a "corvane:" address) never load a display or
// GUI plugin.
#include "Auth/CallbackHandOff.h"
#include "LaunchMode.h"
#include "SmokeCheck.h"

#include <QCoreApplication>
#include <QTimer>
#include <QCoro/QCoroTask>

#include <chrono>
#include <cstdio>

namespace {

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

QCoro::Task<void> selfTest() {
  auto running = corvane::SmokeCheck::run();
  const int status = co_await running;
  QCoreApplication::exit(status);
}

} // namespace

int main(int argc, char **argv) {
  using namespace corvane;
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
  std::fputs("corvane: the application window is not built yet; run with --smoke for the self-test.\n",
             stderr);
  return 1;
}
