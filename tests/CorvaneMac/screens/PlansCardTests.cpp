// The first-launch plans card over the real workspace and a plan detector over a temporary home
// folder whose tools and sign-in files the test creates.

#include "ScreensFixture.h"

#include <QQuickItem>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace corvane::testing {
namespace {

namespace fs = std::filesystem;

class PlansCard : public ScreensFixture {
protected:
  // A fresh temporary home for each test, so files from earlier tests cannot affect detection.
  QTemporaryDir home;

  void SetUp() override {
    ScreensFixture::SetUp();
    const fs::path root = home.path().toStdString();
    // The detector reads its home from this temporary folder and looks for tools in its bin
    // folder.
    workspace->connections.planDetector = [root] {
      MacPlanDetector detector;
      detector.home = root;
      detector.searchDirectories = {root / "bin"};
      return detector;
    };
  }
  void install(const char *tool) {
    const fs::path bin = fs::path(home.path().toStdString()) / "bin";
    fs::create_directories(bin);
    // A stub script that exits 0, so the tool exists and can run.
    std::ofstream(bin / tool) << "#!/bin/sh\nexit 0\n";
    // Owner read, write and execute, so the stub counts as executable.
    fs::permissions(bin / tool, fs::perms::owner_all);
  }
  void signIn(const fs::path &file) {
    const fs::path path = fs::path(home.path().toStdString()) / file;
    fs::create_directories(path.parent_path());
    // The test only creates the sign-in file; its content is just an empty JSON object.
    std::ofstream(path) << "{}";
  }
  void detect() {
    // Runs detection to completion, then lets the card's bindings update.
    test::runTask(workspace->refreshPlans());
    settle();
  }
  QQuickItem *card() { return show("MacPlansCard { workspace: testWorkspace; nav: testNav }", 560, 420); }
  std::string text(const char *name) {
    QQuickItem *item = find(QString::fromLatin1(name));
    return item ? item->property("text").toString().toStdString() : "(missing)";
  }
  bool visible(const char *name) {
    QQuickItem *item = find(QString::fromLatin1(name));
    return item && item->isVisible();
  }
  bool dismissedInSettings() const {
    // A setting that was never written counts as not dismissed.
    return harness.settings->boolValue(QStringLiteral("ai.corvane.mac.plansCardDismissed")).value_or(false);
  }
};

TEST_F(PlansCard, ListsOnlyDetectedPlansAndCheckAgainSignsOneIn) {
  install("codex");
  install("gemini");
  // Gemini is installed and signed in; Codex is only installed.
  signIn(".gemini/oauth_creds.json");
  detect();
  ASSERT_NE(card(), nullptr);
  EXPECT_NE(find(QStringLiteral("chat.plans.line.chatGPT")), nullptr);
  EXPECT_NE(find(QStringLiteral("chat.plans.line.gemini")), nullptr);
  // Claude and Copilot were never installed, so they have no lines.
  EXPECT_EQ(find(QStringLiteral("chat.plans.line.claude")), nullptr);
  EXPECT_EQ(find(QStringLiteral("chat.plans.line.copilot")), nullptr);
  // Installed but not signed in: the line shows the login hint and a Check again button instead of
  // Use it.
  EXPECT_EQ(text("chat.plans.detail.chatGPT"), "Run `codex login` in a terminal, then check again.");
  EXPECT_TRUE(visible("chat.plans.check.chatGPT"));
  EXPECT_FALSE(visible("chat.plans.use.chatGPT"));
  EXPECT_EQ(text("chat.plans.detail.gemini"), "Signed in through Gemini CLI on this computer");
  screenshot(QStringLiteral("plans-card"));

  signIn(".codex/auth.json");
  // Check again runs detection again after the sign-in file has appeared.
  click(find(QStringLiteral("chat.plans.check.chatGPT")));
  ASSERT_TRUE(test::waitUntil([&] {
    // Settling inside the predicate lets the card update on each poll.
    settle();
    return visible("chat.plans.use.chatGPT");
  }));
  EXPECT_EQ(text("chat.plans.detail.chatGPT"), "Signed in through Codex CLI on this computer");
}

TEST_F(PlansCard, UseItSelectsThePlansBotAndDismissesForGood) {
  install("codex");
  signIn(".codex/auth.json");
  detect();
  ASSERT_TRUE(workspace->showsFirstLaunchPlansCard());
  ASSERT_NE(card(), nullptr);
  // Use it selects that plan's bot and dismisses the card in one click.
  click(find(QStringLiteral("chat.plans.use.chatGPT")));
  EXPECT_EQ(workspace->activeBotID(), QStringLiteral("plan.chatGPT"));
  EXPECT_TRUE(workspace->plansCardDismissed());
  EXPECT_FALSE(workspace->showsFirstLaunchPlansCard());
  EXPECT_TRUE(dismissedInSettings());
  // A restart reads the dismissal back.
  MacRouterWorkspaceModel restarted(harness.storage, harness.secrets, false, false, harness.settings, nullptr,
                                    harness.environment());
  EXPECT_TRUE(restarted.plansCardDismissed());
}

TEST_F(PlansCard, UseItWithoutAMatchingBotStillDismisses) {
  install("codex");
  signIn(".codex/auth.json");
  detect();
  // The plan's bot is gone (another rebuild of the bots), the line is still there.
  workspace->setBots({MacBot::auto_()});
  ASSERT_NE(card(), nullptr);
  click(find(QStringLiteral("chat.plans.use.chatGPT")));
  // The active bot stays "auto", but the card is still dismissed.
  EXPECT_EQ(workspace->activeBotID(), QStringLiteral("auto"));
  EXPECT_TRUE(workspace->plansCardDismissed());
}

TEST_F(PlansCard, LaterDismissesAndOpensConnections) {
  install("gemini");
  detect();
  ASSERT_NE(card(), nullptr);
  click(find(QStringLiteral("chat.plans.later")));
  EXPECT_TRUE(workspace->plansCardDismissed());
  EXPECT_TRUE(dismissedInSettings());
  // Later also moves navigation to the keys section.
  EXPECT_EQ(nav.section(), MacSection::keys);
}

TEST_F(PlansCard, ANewEmptyChatOffersTheCardAgainUntilDismissed) {
  harness.grantConsent();
  // Consent and bootstrap come first so that the chat accepts a message.
  test::runTask(workspace->bootstrap());
  install("codex");
  detect();
  EXPECT_TRUE(workspace->showsFirstLaunchPlansCard());
  ASSERT_TRUE(workspace->submit(QStringLiteral("Hello")));
  // A chat with a message hides the card.
  EXPECT_FALSE(workspace->showsFirstLaunchPlansCard());
  workspace->newChat();
  // The card is checked only after the send task has finished.
  EXPECT_TRUE(test::waitUntil([&] { return !workspace->hasSendTask(); }));
  // The new empty chat shows the card again, since it was never dismissed.
  EXPECT_TRUE(workspace->showsFirstLaunchPlansCard());
  workspace->dismissFirstLaunchPlansCard();
  // Once dismissed, the card no longer shows, even in an empty chat.
  EXPECT_FALSE(workspace->showsFirstLaunchPlansCard());
}

} // namespace
} // namespace corvane::testing
