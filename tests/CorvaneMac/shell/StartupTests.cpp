// The application's start-up over the real models: the roster file, the old token's removal, the
// once-per-process bootstrap across windows, the scope mirror and the workspace bootstrap.
#include "ShellHarness.h"

#include "Shell/FirstFrameHold.h"

#include <QObject>
#include <QTest>
#include <gtest/gtest.h>

using namespace corvane;
using namespace corvane::test;

// A roster cut off partway through its bot list cannot be parsed; the test checks that neither the
// start-up load nor a retry rewrites the file, by comparing its bytes with the broken text
// afterwards.
TEST(ShellStartup, UnreadableRosterShowsTheBannerTextAndIsNeverWritten) {
  ShellHarness harness;
  const std::string broken = "{\"version\": 1, \"bots\": [tru";
  harness.rosterBytes = QByteArray::fromStdString(broken);
  auto &app = harness.make();
  runTask(app.bootstrapApplication());
  EXPECT_EQ(app.model().rosterError(), std::string(AppModel::rosterFailureText));
  EXPECT_TRUE(app.model().bots().empty());
  // The retry reads the same unreadable file again, so the banner text stays and the bot list
  // stays empty.
  app.commands().retryRoster();
  drainEvents();
  EXPECT_EQ(app.model().rosterError(), std::string(AppModel::rosterFailureText));
  EXPECT_EQ(readFile(harness.rosterFile()), broken);
}

// The first block is the baseline: with a working keyring no notice is set, so the notice in the
// second block can only come from the failing removal.
TEST(ShellStartup, OldTokenRemovalReportsOnlyAFailure) {
  {
    ShellHarness harness;
    auto &app = harness.make();
    runTask(app.bootstrapApplication());
    EXPECT_EQ(app.model().notice(), std::nullopt);
    EXPECT_FALSE(app.model().mcpEndpoint().value_or("").empty()) << "the server started";
  }
  {
    ShellHarness harness;
    // Every call on the in-memory keyring fails with this status. The removal fails, yet the
    // server endpoint is still set, so the failure is reported without stopping the start-up.
    harness.items->failAllWith(-25308);
    auto &app = harness.make();
    runTask(app.bootstrapApplication());
    EXPECT_EQ(app.model().notice(), std::string("An old local token could not be removed from the keyring."));
    EXPECT_FALSE(app.model().mcpEndpoint().value_or("").empty()) << "the start-up went on";
  }
}

TEST(ShellStartup, BootstrapRunsOnceAcrossWindowsAndOutlivesTheFirstWindow) {
  ShellHarness harness;
  auto &app = harness.make();
  QQuickWindow *first = app.openWindow();
  ASSERT_NE(first, nullptr) << app.loadError().toStdString();
  QQuickWindow *second = app.openWindow();
  ASSERT_NE(second, nullptr);
  // The first window goes while the roster loads and the server starts.
  first->close();
  runTask(app.bootstrapped());
  // One host build across two windows shows the bootstrap ran once, not once per window.
  EXPECT_EQ(harness.hostBuilds, 1);
  EXPECT_TRUE(app.model().bootstrapped());
  EXPECT_FALSE(app.model().mcpEndpoint().value_or("").empty());
  EXPECT_EQ(app.model().bots().size(), 3u) << "the starter bots were seeded";
  EXPECT_EQ(harness.exits, 0) << "another window is still open";
  EXPECT_EQ(&app.workspace(), second->property("workspace").value<MacRouterWorkspaceModel *>());
}

TEST(ShellStartup, WorkspaceScopeFollowsTheGateFromTheFirstWindow) {
  ShellHarness harness;
  harness.withGate = true;
  auto &app = harness.make();
  // A scope set before any window opens is replaced when the first window opens; the second reset
  // then shows the gate's state changes keep driving the scope afterwards.
  app.workspace().setCurrentScopeID(QStringLiteral("elsewhere"));
  ASSERT_NE(app.openWindow(), nullptr);
  EXPECT_EQ(app.workspace().currentScopeID(), AccountGate::currentScopeID());
  app.workspace().setCurrentScopeID(QStringLiteral("elsewhere"));
  Q_EMIT app.gate()->stateChanged();
  EXPECT_EQ(app.workspace().currentScopeID(), AccountGate::currentScopeID());
}

TEST(ShellStartup, ARootBuiltAgainBootstrapsTheWorkspaceOnce) {
  ShellHarness harness;
  // Consent is recorded before the root is built, so the workspace bootstrap can reach ready and
  // the engine count below means something.
  harness.grantConsent();
  auto &app = harness.make();
  QQuickWindow *first = app.openWindow();
  ASSERT_NE(first, nullptr);
  ASSERT_TRUE(waitUntil([&] { return app.commands().bootstrapsRunning() == 0 && app.workspace().isReady(); }));
  EXPECT_EQ(harness.engineBuilds, 1);
  ASSERT_NE(app.openWindow(), nullptr);
  // The second root's bootstrap returns at once.
  EXPECT_EQ(app.commands().bootstrapsRunning(), 0);
  // The engine is still built only once after a second root.
  EXPECT_EQ(harness.engineBuilds, 1);
}

TEST(ShellStartup, TheStartUpWaitsForTheFirstFrameAndThenFinishes) {
  ShellHarness harness;
  harness.grantConsent();
  auto &app = harness.make();
  // Each default is the opposite of what the first frame should record (started true, hosts -1,
  // ready true), so the checks below fail unless a frame really filled the struct.
  struct AtFirstFrame {
    bool seen = false;
    bool held = false;
    bool started = true;
    int hosts = -1;
    int bootstraps = 0;
    bool ready = true;
  } at;
  QObject context;
  QObject::connect(&app, &CorvaneMacApp::windowOpened, &context, [&](QQuickWindow *window) {
    QObject::connect(window, &QQuickWindow::frameSwapped, &context, [&] {
      // Only the first swapped frame is recorded; later frames would see the start-up already
      // under way.
      if (at.seen) return;
      at = {true, FirstFrameHold::held(), app.model().bootstrapped(), harness.hostBuilds,
            app.commands().bootstrapsRunning(), app.workspace().isReady()};
    });
  });
  ASSERT_NE(app.openWindow(), nullptr) << app.loadError().toStdString();
  ASSERT_TRUE(waitUntil([&] { return at.seen; }));
  // The first frame shows the window before the keyring, the roster, the server and the ledger
  // are touched; the workspace's bootstrap counts as running while it waits.
  EXPECT_TRUE(at.held);
  EXPECT_FALSE(at.started);
  EXPECT_EQ(at.hosts, 0);
  EXPECT_EQ(at.bootstraps, 1);
  EXPECT_FALSE(at.ready);
  // Then everything still arrives.
  runTask(app.bootstrapped());
  EXPECT_FALSE(FirstFrameHold::held());
  EXPECT_EQ(harness.hostBuilds, 1);
  EXPECT_FALSE(app.model().mcpEndpoint().value_or("").empty());
  EXPECT_TRUE(waitUntil([&] { return app.commands().bootstrapsRunning() == 0 && app.workspace().isReady(); }));
}

TEST(ShellStartup, HeldWorkRunsInOrderOnReleaseOnlyForLivingContextsAndIsDroppedWithItsOwner) {
  std::vector<std::string> ran;
  QObject kept;
  auto gone = std::make_unique<QObject>();
  // With no hold active, the work runs during the call itself.
  FirstFrameHold::whenReleased(&kept, [&] { ran.push_back("unheld"); });
  EXPECT_EQ(ran, std::vector<std::string>{"unheld"}) << "nothing is held unless asked";

  ran.clear();
  FirstFrameHold::hold();
  FirstFrameHold::whenReleased(&kept, [&] {
    ran.push_back("first");
    // Handed over while the hold ends: runs at once.
    FirstFrameHold::whenReleased(&kept, [&] { ran.push_back("during"); });
  });
  FirstFrameHold::whenReleased(gone.get(), [&] { ran.push_back("gone"); });
  FirstFrameHold::whenReleased(&kept, [&] { ran.push_back("second"); });
  // The owner is destroyed while held, so its queued work must not run on release.
  gone.reset();
  EXPECT_TRUE(ran.empty());
  FirstFrameHold::release();
  // Release runs the held work in the order it was queued. Work queued during release runs at
  // once, between "first" and "second".
  EXPECT_EQ(ran, (std::vector<std::string>{"first", "during", "second"}));

  ran.clear();
  FirstFrameHold::hold();
  FirstFrameHold::whenReleased(&kept, [&] { ran.push_back("dropped"); });
  // Drop throws away the queued work, so the later release runs nothing and leaves nothing held.
  FirstFrameHold::drop();
  FirstFrameHold::release();
  EXPECT_TRUE(ran.empty());
  EXPECT_FALSE(FirstFrameHold::held());
}
