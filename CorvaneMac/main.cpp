// Program entry: the command line is read before any Qt application object exists, so the
// headless self-test never loads a display or GUI plugin. No environment variable is read here.
#include "LaunchMode.h"
#include "SmokeCheck.h"

#include <QCoreApplication>
#include <QTimer>
#include <QCoro/QCoroTask>

#include <cstdio>

namespace {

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
  std::fputs("corvane: the application window is not built yet; run with --smoke for the self-test.\n",
             stderr);
  return 1;
}
