// The browser's second `corvane` handing a sign-in callback to the running instance: from the
// process being started to the address arriving at the instance's listener. And a second plain
// `corvane`: from its start to the running instance being asked for a window.
#include "Auth/CallbackHandOff.h"
#include "Auth/WebSignInSession.h"
#include "Shell/SingleInstance.h"

#include "ScriptedHttpServer.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <chrono>

namespace corvane {
namespace {

void BM_CallbackHandOff(benchmark::State &state) {
  QTemporaryDir home;
  const QString runtime = home.path() + QStringLiteral("/runtime");
  QDir().mkpath(runtime);
  QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  CallbackHandOffServer server(std::make_shared<SignInCallbacks>());
  if (!server.listen(runtime + u'/' + QString::fromUtf16(CallbackHandOff::socketName))) {
    state.SkipWithError("cannot listen");
    return;
  }
  int received = 0;
  QObject::connect(&server, &CallbackHandOffServer::received, [&](const QString &) { ++received; });
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
  environment.insert(QStringLiteral("HOME"), home.path());
  const QString url = QStringLiteral("corvane://auth-callback?cv_state=bench&code=abcd1234");
  for (auto _ : state) {
    const int before = received;
    QProcess process;
    process.setProcessEnvironment(environment);
    process.start(QStringLiteral(CORVANE_EXECUTABLE), {url});
    if (!test::waitUntil([&] { return received > before; }, std::chrono::seconds(5))) {
      state.SkipWithError("the address did not arrive");
      return;
    }
    state.PauseTiming();
    process.waitForFinished();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_CallbackHandOff)->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_SecondLaunchHandOff(benchmark::State &state) {
  QTemporaryDir home;
  const QString runtime = home.path() + QStringLiteral("/runtime");
  QDir().mkpath(runtime);
  QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  // The running instance: it holds the lock and listens, as the application does once started.
  const QString socket = runtime + u'/' + QString::fromUtf16(CallbackHandOff::socketName);
  const auto lock = SingleInstanceLock::tryClaim(socket);
  CallbackHandOffServer server(std::make_shared<SignInCallbacks>());
  if (!lock || !server.listen(socket)) {
    state.SkipWithError("cannot hold the instance");
    return;
  }
  int raised = 0;
  QObject::connect(&server, &CallbackHandOffServer::reopenRequested, [&] { ++raised; });
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
  environment.insert(QStringLiteral("HOME"), home.path());
  environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
  for (auto _ : state) {
    const int before = raised;
    QProcess process;
    process.setProcessEnvironment(environment);
    process.start(QStringLiteral(CORVANE_EXECUTABLE), {});
    if (!test::waitUntil([&] { return raised > before; }, std::chrono::seconds(5))) {
      state.SkipWithError("the window was not asked for");
      return;
    }
    state.PauseTiming();
    process.waitForFinished();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_SecondLaunchHandOff)->Unit(benchmark::kMillisecond)->Iterations(20);

} // namespace
} // namespace corvane
