// The agents sidebar and its two sheets in a whole main window (offscreen) over the real
// composition root, a temporary storage folder and a real roster file: a bot added, renamed
// through the keyboard menu and archived, a conversation started from the sidebar's header, and
// the roster read back by a new composition root.
#include "../shell/ShellHarness.h"

#include "UUIDText.h"

#include <QQmlEngine>
#include <QQuickItem>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

Q_IMPORT_QML_PLUGIN(Corvane_AppPlugin)

using namespace corvane;
using namespace corvane::test;
using namespace std::chrono_literals;

namespace {

QQuickItem *findItem(QQuickItem *root, const QString &name) {
  if (root->objectName() == name) return root;
  for (QQuickItem *child : root->childItems()) {
    if (QQuickItem *found = findItem(child, name)) return found;
  }
  return nullptr;
}

std::vector<std::string> namesOf(const std::vector<BotProfile> &bots) {
  std::vector<std::string> names;
  for (const auto &bot : bots) names.push_back(bot.displayName());
  return names;
}

class RosterWindow : public ::testing::Test {
protected:
  void SetUp() override { open(); }

  void open() {
    auto &app = harness.make();
    QObject::connect(&app.engine(), &QQmlEngine::warnings, [this](const QList<QQmlError> &errors) {
      for (const auto &error : errors) warnings.append(error.toString());
    });
    runTask(app.model().loadRoster());
    window = app.openWindow();
    ASSERT_NE(window, nullptr) << app.loadError().toStdString();
    window->requestActivate();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    app.nav().open(MacSection::agents);
  }

  /// What the harness's end does, so that a second composition root can be built.
  void close() {
    auto &app = *harness.app;
    waitUntil([&] { return app.commands().bootstrapsRunning() == 0; });
    if (app.model().mcpHost()) runTask(app.model().mcpHost()->stop());
    harness.app.reset();
    drainEvents();
    window = nullptr;
  }

  void TearDown() override { EXPECT_TRUE(warnings.isEmpty()) << warnings.join(u'\n').toStdString(); }

  AppModel &model() const { return harness.app->model(); }

  QQuickItem *item(const QString &name) {
    QQuickItem *found = nullptr;
    waitUntil([&] { return (found = findItem(window->contentItem(), name)) != nullptr && found->isVisible(); }, 30s);
    return found;
  }
  void click(QQuickItem *target, Qt::MouseButton button = Qt::LeftButton) {
    ASSERT_NE(target, nullptr);
    QTest::mouseClick(window, button, {}, target->mapToScene(QPointF(target->width() / 2, target->height() / 2)).toPoint());
  }
  void type(const QString &text) {
    for (const QChar c : text) QTest::keyClick(window, c.toLatin1());
  }
  QString focused() const { return window->activeFocusItem() ? window->activeFocusItem()->objectName() : QString(); }
  nlohmann::json rosterFile() const { return nlohmann::json::parse(readFile(harness.rosterFile())); }
  nlohmann::json storedBot(const QUuid &id) const {
    const nlohmann::json file = rosterFile();
    for (const auto &profile : file["profiles"]) {
      if (profile["id"] == uuidText(id)) return profile;
    }
    return {};
  }
  QString botRowName(const QUuid &id) const { return QStringLiteral("agents.sidebar.bot.") + QString::fromStdString(uuidText(id)); }

  ShellHarness harness;
  QQuickWindow *window = nullptr;
  QStringList warnings;
};

} // namespace

TEST_F(RosterWindow, ABotIsAddedRenamedAndArchivedAndAConversationStartedThroughTheWindow) {
  ASSERT_NE(window, nullptr);
  ASSERT_EQ(model().activeBots().size(), 3u);
  const QUuid primary = *model().primaryCoordinatorID();

  // "Add Bot..." → Ollama with a model, by keyboard from the focused name field.
  click(item(QStringLiteral("agents.sidebar.addBot")));
  ASSERT_TRUE(waitUntil([&] { return focused() == QStringLiteral("agents.botEditor.name"); }, 30s)) << focused().toStdString();
  type(QStringLiteral("Llama"));
  QTest::keyClick(window, Qt::Key_Tab);
  ASSERT_EQ(focused(), QStringLiteral("agents.botEditor.engine"));
  QTest::keyClick(window, Qt::Key_Down);
  QTest::keyClick(window, Qt::Key_Down);
  ASSERT_TRUE(item(QStringLiteral("agents.botEditor.model")) != nullptr) << "the Model row shows for Ollama";
  QTest::keyClick(window, Qt::Key_Tab);
  ASSERT_EQ(focused(), QStringLiteral("agents.botEditor.model"));
  type(QStringLiteral("llama3.2"));
  QTest::keyClick(window, Qt::Key_Return);
  ASSERT_TRUE(waitUntil([&] { return model().activeBots().size() == 4 && !model().showAddBot(); }, 5s));
  const BotProfile added = model().activeBots().back();
  EXPECT_EQ(added.displayName(), "Llama");
  QQuickItem *row = item(botRowName(added.id()));
  ASSERT_NE(row, nullptr);
  EXPECT_EQ(findItem(row, QStringLiteral("agents.sidebar.bot.provider"))->property("text").toString(),
            QStringLiteral("Ollama (loopback) · llama3.2"));
  EXPECT_EQ(storedBot(added.id())["kind"]["ollama"]["endpoint"], "http://127.0.0.1:11434") << rosterFile().dump();

  // Rename through the keyboard menu: Menu key, "Rename..." (the first item), a new name, Return.
  row->forceActiveFocus();
  QTest::keyClick(window, Qt::Key_Menu);
  ASSERT_TRUE(item(QStringLiteral("agents.sidebar.bot.menu.rename")) != nullptr);
  QTest::keyClick(window, Qt::Key_Return);
  ASSERT_TRUE(waitUntil([&] { return focused() == QStringLiteral("agents.sidebar.rename.field"); }, 30s)) << focused().toStdString();
  type(QStringLiteral("Renamed"));
  QTest::keyClick(window, Qt::Key_Return);
  ASSERT_TRUE(waitUntil([&] { return storedBot(added.id())["displayName"] == "Renamed"; }, 5s)) << rosterFile().dump();
  EXPECT_TRUE(waitUntil([&] { return model().bot(added.id())->displayName() == "Renamed"; }, 30s));
  EXPECT_TRUE(waitUntil([&] { return focused() == botRowName(added.id()); }, 30s)) << "focus returns to the row";

  // The header's button opens a seeded sheet; Start selects the new conversation.
  click(item(QStringLiteral("agents.sidebar.newConversation")));
  QQuickItem *start = item(QStringLiteral("agents.newConversation.start"));
  ASSERT_NE(start, nullptr);
  EXPECT_TRUE(start->isEnabled()) << "seeded with the primary and every other bot";
  click(start);
  ASSERT_TRUE(waitUntil([&] { return !model().showNewConversation(); }, 30s));
  ASSERT_EQ(model().conversations().size(), 1u);
  const auto &conversation = model().conversations().front();
  EXPECT_EQ(conversation.coordinatorID, primary);
  EXPECT_EQ(conversation.workerIDs.size(), 3u);
  EXPECT_EQ(model().selectedConversationID(), conversation.id);
  EXPECT_EQ(model().selectedConversationTitle(), QStringLiteral("New conversation"));
  QQuickItem *first = item(QStringLiteral("agents.sidebar.conversation.0"));
  ASSERT_NE(first, nullptr);
  EXPECT_TRUE(first->property("selected").toBool());

  // Archiving the primary writes its archive date and clears the primary coordinator.
  EXPECT_FALSE(storedBot(primary).contains("archivedAt"));
  click(item(botRowName(primary)), Qt::RightButton);
  click(item(QStringLiteral("agents.sidebar.bot.menu.archive")));
  ASSERT_TRUE(waitUntil([&] { return storedBot(primary).contains("archivedAt"); }, 5s)) << rosterFile().dump();
  EXPECT_TRUE(waitUntil([&] { return findItem(window->contentItem(), botRowName(primary)) == nullptr; }, 30s));
  EXPECT_TRUE(waitUntil([&] { return !model().primaryCoordinatorID(); }, 30s));
  const auto before = model().bots();

  // A new composition root lists the same bots.
  close();
  open();
  ASSERT_NE(window, nullptr);
  // The file keeps whole seconds of the archive date, so the bots are compared without it.
  ASSERT_EQ(model().bots().size(), before.size());
  for (std::size_t i = 0; i < before.size(); ++i) {
    const BotProfile &read = model().bots()[i];
    EXPECT_EQ(read.id(), before[i].id());
    EXPECT_EQ(read.displayName(), before[i].displayName());
    EXPECT_EQ(read.kind(), before[i].kind());
    EXPECT_EQ(read.isArchived(), before[i].isArchived());
  }
  EXPECT_EQ(namesOf(model().activeBots()), (std::vector<std::string>{"Codex Bot", "Ollama Local", "Renamed"}));
  EXPECT_NE(item(botRowName(added.id())), nullptr);
}
