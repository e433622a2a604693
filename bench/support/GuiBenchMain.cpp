// Entry point of the GUI benchmark programs: a QGuiApplication prepared as the application
// prepares its own (style, fonts, icon font), on the offscreen platform with the software
// renderer unless the environment names others.
#include "Corvane/Design/MacDesignSetup.h"

#include <QGuiApplication>
#include <benchmark/benchmark.h>

int main(int argc, char **argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  if (qEnvironmentVariableIsEmpty("QT_QUICK_BACKEND")) qputenv("QT_QUICK_BACKEND", "software");
  QGuiApplication app(argc, argv);
  corvane::MacDesign::prepareApplication();
  ::benchmark::Initialize(&argc, argv);
  if (::benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  ::benchmark::RunSpecifiedBenchmarks();
  ::benchmark::Shutdown();
  return 0;
}
