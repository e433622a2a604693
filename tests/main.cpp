// Test entry point: a QCoreApplication for the coroutine harness (a QGuiApplication for the
// libraries that draw), and a --label=<folder> switch that runs only the tests whose source file
// sits in tests/<Library>/<folder>/.
#ifdef CORVANE_TEST_GUI_APP
#include "LoopWarnings.h"

#include <QGuiApplication>
using TestApplication = QGuiApplication;
#else
#include <QCoreApplication>
using TestApplication = QCoreApplication;
#endif

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

std::string filterForLabel(const std::string &label) {
  const std::string marker = "/" + label + "/";
  std::string filter;
  auto *unit = ::testing::UnitTest::GetInstance();
  for (int s = 0; s < unit->total_test_suite_count(); ++s) {
    const auto *suite = unit->GetTestSuite(s);
    for (int t = 0; t < suite->total_test_count(); ++t) {
      const auto *info = suite->GetTestInfo(t);
      if (std::string(info->file()).find(marker) == std::string::npos) continue;
      if (!filter.empty()) filter += ':';
      filter += std::string(info->test_suite_name()) + "." + info->name();
    }
  }
  return filter.empty() ? std::string("-*") : filter;
}

} // namespace

int main(int argc, char **argv) {
  std::vector<char *> args;
  std::string label;
  for (int i = 0; i < argc; ++i) {
    if (std::strncmp(argv[i], "--label=", 8) == 0) {
      label = argv[i] + 8;
    } else {
      args.push_back(argv[i]);
    }
  }
  int count = static_cast<int>(args.size());
  args.push_back(nullptr); // argv is null-terminated
  TestApplication app(count, args.data());
#ifdef CORVANE_TEST_GUI_APP
  // A window whose layout never settles fails the test that showed it.
  corvane::test::reportLoopWarnings(
      [](const QString &message) { ADD_FAILURE() << "Qt Quick reported a loop: " << message.toStdString(); });
#endif
  ::testing::InitGoogleTest(&count, args.data());
  // An explicit --gtest_filter (narrowing by hand) takes precedence over the label.
  const std::string current = ::testing::GTEST_FLAG(filter);
  if (!label.empty() && (current.empty() || current == "*")) {
    ::testing::GTEST_FLAG(filter) = filterForLabel(label);
  }
  return RUN_ALL_TESTS();
}
