#pragma once

// The whole main window in this process (offscreen) over an end-to-end workspace: real SQLite
// files in a private storage folder, the private test keyring, the real settings file and the
// real transport. `configure` adjusts the workspace before the window opens; by default nothing
// on this computer is detected and no local engine is reached beyond loopback. `open` builds the
// composition root again over the same files and keyring, as a restart does.
//
// The keyring cases run only inside scripts/with-test-keyring.sh: elsewhere the test skips.

#include "../design/GuiFixture.h"
#include "../workspace/EndToEndWorkspace.h"
#include "ShellHarness.h"

#include <QQmlEngine>
#include <QTest>

namespace corvane::test {

class EndToEndWindow : public corvane::testing::GuiFixture {
protected:
  void SetUp() override {
    GuiFixture::SetUp();
    if (!e.keyring) GTEST_SKIP() << "needs the private keyring of scripts/with-test-keyring.sh";
    open();
  }

  /// A composition root over the files and keyring, with its window open and its workspace ready.
  void open() {
    CorvaneMacApp::Environment environment = shell.environment();
    environment.secretItems = e.keyring;
    environment.makeWorkspace = [this](std::shared_ptr<SecretItemStore> items, std::shared_ptr<SettingsStore> settings) {
      appSettings = settings;
      auto workspace = e.build(std::move(items), std::move(settings));
      const std::filesystem::path home = e.files.root() / "home";
      workspace->connections.planDetector = [home] {
        return MacPlanDetector{home, {}, [](const std::filesystem::path &, const std::vector<std::string> &) {
                                 return std::optional<std::int32_t>();
                               }};
      };
      workspace->connections.lmStudioPort = closedPort();
      workspace->connections.loopbackProbeTimeout = std::chrono::milliseconds(300);
      configure(*workspace);
      return workspace;
    };
    shell.app = std::make_unique<CorvaneMacApp>(std::move(environment));
    QObject::connect(&shell.app->engine(), &QQmlEngine::warnings, [this](const QList<QQmlError> &errors) {
      for (const auto &error : errors) warnings_.append(error.toString());
    });
    window_ = shell.app->openWindow();
    ASSERT_NE(window_, nullptr) << shell.app->loadError().toStdString();
    window_->requestActivate();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window_));
    ASSERT_TRUE(QTest::qWaitForWindowActive(window_));
    ASSERT_TRUE(waitUntil([&] { return workspace().isReady(); }, std::chrono::seconds(30)));
  }

  /// Called on the workspace before the window opens.
  virtual void configure(MacRouterWorkspaceModel &) {}

  MacRouterWorkspaceModel &workspace() { return shell.app->workspace(); }

  /// The item named `name` once it is visible, scrolled into view; null when it does not show in
  /// time.
  QQuickItem *shown(const QString &name) {
    QQuickItem *item = nullptr;
    waitUntil([&] {
      settle();
      item = find(name);
      return item && item->isVisible();
    });
    if (item && item->isVisible()) scrollIntoView(item);
    return item;
  }
  /// Whether the item named `name` is gone or hidden in time.
  bool gone(const QString &name) {
    return waitUntil([&] {
      settle();
      QQuickItem *item = find(name);
      return !item || !item->isVisible();
    });
  }
  void type(const QString &text) {
    for (const QChar c : text) QTest::keyClick(window_, c.toLatin1());
    settle();
  }

  EndToEndWorkspace e;
  ShellHarness shell;
  /// The settings store the window's workspace was made over.
  std::shared_ptr<SettingsStore> appSettings;
};

} // namespace corvane::test
