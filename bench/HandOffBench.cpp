// The browser's second `corvane` handing a sign-in callback to the running instance: from the
// process being started to the address arriving at the instance's listener.
#include "Auth/CallbackHandOff.h"
#include "Auth/WebSignInSession.h"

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

} // namespace
} // namespace corvane
