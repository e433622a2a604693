// A window test that makes Qt Quick print a polish loop or a binding loop fails, in both test
// runners: the GoogleTest harness (checked here in-process) and the Qt Quick Test runner (run as a
// second process on a test whose only fault is a binding loop).
#include "GuiFixture.h"

#include <QProcess>
#include <QQuickItem>
#include <gtest/gtest-spi.h>

#include <functional>

namespace {

/// An item that asks for a polish again from inside its own, `rounds` times in a row: the window
/// polishes it in one frame until it stops.
class RepolishingItem : public QQuickItem {
public:
  explicit RepolishingItem(int rounds) : rounds_(rounds) {}

protected:
  void updatePolish() override {
    if (--rounds_ > 0) polish();
  }

private:
  int rounds_;
};

class LoopWarning : public corvane::testing::GuiFixture {
protected:
  /// The failures `action` records, caught instead of failing this test.
  std::string failuresOf(const std::function<void()> &action) {
    ::testing::TestPartResultArray results;
    {
      ::testing::ScopedFakeTestPartResultReporter reporter(
          ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &results);
      action();
    }
    std::string text;
    for (int i = 0; i < results.size(); ++i) text += std::string(results.GetTestPartResult(i).message()) + "\n";
    return text;
  }
};

TEST_F(LoopWarning, APolishOrBindingLoopFailsTheWindowTest) {
  const std::string binding = failuresOf([&] {
    createItem("import QtQuick\nItem { id: item; property real first: item.second + 1; property real second: item.first + 1 }");
  });
  EXPECT_NE(binding.find("Binding loop detected"), std::string::npos) << binding;

  const std::string polish = failuresOf([&] {
    RepolishingItem item(1500);
    item.setParentItem(window()->contentItem());
    item.polish();
    settle();
  });
  EXPECT_NE(polish.find("polish() loop"), std::string::npos) << polish;
  // The engine's own record of the binding loop is this test's doing, not a fault of the fixture.
  warnings_.clear();
}

TEST_F(LoopWarning, TheQuickTestRunnerFailsATestThatPrintsABindingLoop) {
  QProcess runner;
  runner.setProcessChannelMode(QProcess::MergedChannels);
  runner.start(QStringLiteral(CORVANE_QUICK_TESTS),
               {QStringLiteral("-input"), QStringLiteral(CORVANE_SOURCE_DIR "/tests/quicktest/loops/tst_bindingloop.qml")});
  ASSERT_TRUE(runner.waitForFinished(120000));
  const QString output = QString::fromUtf8(runner.readAll());
  EXPECT_NE(runner.exitCode(), 0) << output.toStdString();
  EXPECT_TRUE(output.contains(QLatin1String("FAIL!  : corvane::BindingLoop::test_aBindingLoopFails()"))) << output.toStdString();
  EXPECT_TRUE(output.contains(QLatin1String("Binding loop detected"))) << output.toStdString();
}

} // namespace
