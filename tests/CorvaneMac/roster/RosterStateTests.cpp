// The agents sidebar's, the new-conversation sheet's and the bot editor's own state over a real
// agent-conversation model and roster file: seeding and starting, rename and archive with their
// error texts, the selection by row, and adding a bot one at a time.
#include "../conversations/ConversationHarness.h"

#include "Corvane/App/Roster/BotEditorState.h"
#include "Corvane/App/Roster/NewConversationState.h"
#include "Corvane/App/Roster/SidebarState.h"

#include "UUIDText.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

using namespace corvane;
using namespace corvane::test;

namespace {

// Turns an id into the text form that the states' string-taking methods accept, so the tests pass
// ids the way the QML side passes them.
QString idText(const QUuid &id) { return QString::fromStdString(uuidText(id)); }

// Keeps the given order, so index i here matches index i of model.activeBots() and the starter
// order Claude Bot, Codex Bot, Ollama Local.
std::vector<QUuid> idsOf(const std::vector<BotProfile> &bots) {
  std::vector<QUuid> ids;
  for (const auto &bot : bots) ids.push_back(bot.id());
  return ids;
}

std::vector<QUuid> sorted(std::vector<QUuid> ids) {
  // Ordering by the text form lets two worker lists compare equal whatever order the state returns
  // them in. The vector is taken by value, so the caller's copy is left as it was.
  std::sort(ids.begin(), ids.end(), [](const QUuid &a, const QUuid &b) { return uuidText(a) < uuidText(b); });
  return ids;
}

/// Waits until the tasks the states started have ended.
void settle() {
  drainEvents(50);
  // The predicate never holds, so this just waits the full 50 ms and its result is dropped. The
  // drains before and after deliver what background tasks post back.
  waitUntil([] { return false; }, std::chrono::milliseconds(50));
  drainEvents(50);
}

/// A sidebar over the model with the starter bots.
struct SidebarHarness : ConversationHarness {
  // Constructed before the harness constructor body runs, but it gets no model until that body has
  // loaded one.
  SidebarState sidebar;
  SidebarHarness() {
    // Runs before setModel so that model.get() already points at the loaded model with the starter
    // roster.
    loaded();
    sidebar.setModel(model.get());
  }
};

} // namespace

// MARK: - New conversation

TEST(NewConversationState, SeedsThePrimaryActiveCoordinatorOrElseTheFirstCandidate) {
  // Starter roster: Claude Bot (primary), Codex Bot, Ollama Local.
  enum class Setup { secondPrimary, noPrimary, primaryArchived, oneBot, none };
  struct Case {
    const char *name;
    Setup setup;
    // Indices refer to the active bots read after the setup and the reload, not to the starter
    // order.
    int coordinator; // index into the active bots, -1 for none
    // Ids of the bots expected to be toggled on after seeding; compared sorted, so their order
    // does not matter.
    std::vector<int> workers;
    // "one bot" expects false: a coordinator alone, with no worker, cannot start.
    bool canStart;
  };
  // Trace "the primary was archived": Claude Bot goes, so active is {Codex, Ollama}. No primary is
  // left, so row 0 (Codex) is seeded as coordinator and every other candidate (Ollama, row 1)
  // becomes a worker.
  const Case cases[] = {
      {"the second bot is primary", Setup::secondPrimary, 1, {0, 2}, true},
      {"no primary coordinator", Setup::noPrimary, 0, {1, 2}, true},
      {"the primary was archived", Setup::primaryArchived, 0, {1}, true},
      {"one bot", Setup::oneBot, 0, {}, false},
      {"no bots", Setup::none, -1, {}, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh harness for each case, so archives and primary changes never carry over to the next
    // case.
    ConversationHarness h;
    AppModel &model = h.loaded();
    // Captured before the setup, so the switch can still reach bots that the setup archives.
    const auto bots = model.activeBots();
    switch (c.setup) {
    case Setup::secondPrimary: runTask(model.registry()->setPrimaryCoordinator(bots[1].id())); break;
    case Setup::noPrimary: runTask(model.registry()->setPrimaryCoordinator(std::nullopt)); break;
    case Setup::primaryArchived: runTask(model.archiveBot(bots[0].id())); break;
    case Setup::oneBot:
      runTask(model.archiveBot(bots[1].id()));
      runTask(model.archiveBot(bots[2].id()));
      break;
    case Setup::none:
      for (const auto &bot : bots) runTask(model.archiveBot(bot.id()));
      break;
    }
    // The expectations read `active`, taken after this reload, because archived bots are no longer
    // candidate rows.
    runTask(model.reloadRoster());
    const auto active = model.activeBots();

    NewConversationState sheet;
    sheet.setModel(&model);
    EXPECT_FALSE(sheet.seeded());
    // Before seeding there is no coordinator and no worker, whatever the roster holds.
    EXPECT_FALSE(sheet.canStart()) << "nothing is chosen before seeding";
    sheet.seed();
    EXPECT_TRUE(sheet.seeded());
    if (c.coordinator < 0) {
      EXPECT_FALSE(sheet.coordinator());
      EXPECT_EQ(sheet.coordinatorRow(), -1);
    } else {
      EXPECT_EQ(sheet.coordinator(), active[static_cast<std::size_t>(c.coordinator)].id());
      // The row is the coordinator's position among the active bots, so it follows the same
      // indices as `active`.
      EXPECT_EQ(sheet.coordinatorRow(), c.coordinator);
    }
    std::vector<QUuid> workers;
    for (int i : c.workers) workers.push_back(active[static_cast<std::size_t>(i)].id());
    // Seeding turns on every active bot except the coordinator; the cases check this with each
    // setup.
    EXPECT_EQ(sorted(sheet.workers()), sorted(workers));
    EXPECT_EQ(sheet.canStart(), c.canStart);
  }
}

TEST(NewConversationState, SeedsOnceAndLaterChoicesAreTheUsersOwn) {
  ConversationHarness h;
  AppModel &model = h.loaded();
  const auto bots = idsOf(model.activeBots());
  NewConversationState sheet;
  sheet.setModel(&model);
  sheet.seed();
  // Attached after seed(), so only the user's later changes are counted.
  QSignalSpy canStart(&sheet, &NewConversationState::canStartChanged);

  // A picker change leaves the toggles as they were.
  sheet.setCoordinatorId(idText(bots[1]));
  // The new coordinator bots[1] stays toggled on as a worker, and bots[0] is not toggled on in its
  // place. The picker and the toggles are independent.
  EXPECT_EQ(sorted(sheet.workers()), sorted({bots[1], bots[2]}));
  // The coordinator row now points at bots[1].
  EXPECT_EQ(sheet.coordinatorRow(), 1);
  EXPECT_TRUE(sheet.isWorker(idText(bots[1])));
  EXPECT_FALSE(sheet.isWorker(idText(bots[0])));

  // Every worker off disables Start; one on enables it again.
  sheet.setWorker(idText(bots[1]), false);
  // With bots[2] also off, no worker is left. The earlier call left bots[2] on, so Start stayed
  // enabled and nothing was emitted then.
  sheet.setWorker(idText(bots[2]), false);
  EXPECT_FALSE(sheet.canStart());
  sheet.setWorker(idText(bots[0]), true);
  // A repeated toggle-on adds no duplicate and emits nothing. The check below sees one worker and
  // two signals.
  sheet.setWorker(idText(bots[0]), true);
  EXPECT_TRUE(sheet.canStart());
  EXPECT_EQ(sheet.workers(), std::vector<QUuid>{bots[0]});
  // Two emissions: true→false when the last worker went off, and false→true at the first toggle
  // back on.
  EXPECT_EQ(canStart.count(), 2);
  EXPECT_EQ(sheet.workerIds(), QStringList{idText(bots[0])});

  // A second seed (the sheet shown again within one presentation) keeps the choice.
  sheet.seed();
  // The second seed() call left both the coordinator and the worker list as the user set them.
  EXPECT_EQ(sheet.coordinator(), bots[1]);
  EXPECT_EQ(sheet.workers(), std::vector<QUuid>{bots[0]});

  // Chosen ids are not pruned when the bot leaves; the row follows the live candidates.
  runTask(model.archiveBot(bots[1]));
  EXPECT_EQ(sheet.coordinator(), bots[1]);
  // The id is still held, but bots[1] is no longer among the live candidates, so no row matches.
  EXPECT_EQ(sheet.coordinatorRow(), -1);
  // Text that does not parse as an id clears the coordinator and does not keep the previous one.
  sheet.setCoordinatorId(QStringLiteral("not an id"));
  EXPECT_FALSE(sheet.coordinator());
}

TEST(NewConversationState, StartHandsTheChoiceToTheModelAndAlwaysDismisses) {
  struct Case {
    const char *name;
    bool onlyOwnToggle;
    bool archiveCoordinator;
    bool clearCoordinator;
    bool creates;
  };
  // Trace "only the coordinator's own toggle": Claude Bot (bots[0]) is seeded as coordinator; only
  // its toggle is left on, so the conversation is made with workerIDs {bots[0]}.
  const Case cases[] = {
      {"seeded", false, false, false, true},
      {"only the coordinator's own toggle", true, false, false, true},
      {"the coordinator left the roster", false, true, false, false},
      {"no coordinator", false, false, true, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ConversationHarness h;
    AppModel &model = h.loaded();
    const auto bots = idsOf(model.activeBots());
    NewConversationState sheet;
    sheet.setModel(&model);
    sheet.seed();
    if (c.onlyOwnToggle) {
      // Sets every toggle, on for bots[0] and off for the rest, so the toggles do not depend on
      // the seeded state.
      for (const auto &id : bots) sheet.setWorker(idText(id), id == bots[0]);
    }
    // The archive happens after seeding, so the sheet still holds the departed coordinator's id
    // when Start is pressed.
    if (c.archiveCoordinator) runTask(model.archiveBot(bots[0]));
    if (c.clearCoordinator) sheet.setCoordinatorId(QString());
    // Attached just before start(), so only the dismissal from Start is counted.
    QSignalSpy dismissed(&sheet, &NewConversationState::dismissed);
    sheet.start();
    // Start dismisses exactly once, including when the model creates nothing.
    EXPECT_EQ(dismissed.count(), 1);
    // ASSERT, because the code below reads front() and would be wrong on an empty list.
    ASSERT_EQ(model.conversations().size(), c.creates ? 1u : 0u);
    EXPECT_FALSE(model.notice()) << "a refused coordinator leaves no notice";
    if (!c.creates) continue;
    const auto &conversation = model.conversations().front();
    // Claude Bot is primary in the starter roster, so seeding chose bots[0].
    EXPECT_EQ(conversation.coordinatorID, bots[0]);
    EXPECT_EQ(conversation.title, "New conversation");
    // The new conversation becomes the model's selection.
    EXPECT_EQ(model.selectedConversationID(), conversation.id);
    if (c.onlyOwnToggle) {
      EXPECT_EQ(conversation.workerIDs, std::vector<QUuid>{bots[0]}) << "the coordinator is its own only worker";
    } else {
      EXPECT_EQ(conversation.workerIDs, (std::vector<QUuid>{bots[1], bots[2]}));
    }
  }
}

// MARK: - Sidebar

TEST(SidebarState, RenameOpensWithTheCurrentNameAndStoresTheTrimmedOne) {
  SidebarHarness h;
  AppModel &model = *h.model;
  SidebarState &sidebar = h.sidebar;
  const BotProfile codex = h.botNamed("Codex Bot");

  // The sidebar takes the id as text, as the QML row passes it.
  sidebar.beginRename(idText(codex.id()));
  EXPECT_EQ(sidebar.renamingId(), idText(codex.id()));
  // The dialog opens prefilled with the bot's current display name.
  EXPECT_EQ(sidebar.renameText(), QStringLiteral("Codex Bot"));
  sidebar.setRenameText(QStringLiteral("Typed then cancelled"));
  sidebar.cancelRename();
  EXPECT_TRUE(sidebar.renamingId().isEmpty());
  // Lets any background write land before the check, so an unwanted rename would show here.
  settle();
  EXPECT_EQ(model.bot(codex.id())->displayName(), "Codex Bot") << "Cancel leaves the name";

  sidebar.beginRename(idText(codex.id()));
  // Opening the dialog again resets the text to the stored name, not the draft left by the cancel.
  EXPECT_EQ(sidebar.renameText(), QStringLiteral("Codex Bot")) << "not the text typed before";
  sidebar.setRenameText(QStringLiteral("  Ada  "));
  // The stored name is the trimmed text: "  Ada  " becomes "Ada".
  sidebar.saveRename();
  EXPECT_TRUE(sidebar.renamingId().isEmpty()) << "the dialog closes before the outcome";
  // The write runs in a background task, so the test polls for the new name.
  ASSERT_TRUE(waitUntil([&] { return model.bot(codex.id())->displayName() == "Ada"; }));
  EXPECT_TRUE(sidebar.errorMessage().isEmpty());
  // Checks the roster file on disk, not only the model, for the quoted JSON string.
  EXPECT_NE(readFile(h.rosterFile()).find("\"Ada\""), std::string::npos);

  // Save without an open dialog, and rename of an unknown or archived bot, open nothing.
  sidebar.saveRename();
  // Text that does not parse as an id.
  sidebar.beginRename(QStringLiteral("not an id"));
  // A well-formed id that matches no bot.
  sidebar.beginRename(idText(QUuid::createUuid()));
  EXPECT_TRUE(sidebar.renamingId().isEmpty());
  // settle() gives any started task time to report, so an empty message here means none reported a
  // failure.
  settle();
  EXPECT_TRUE(sidebar.errorMessage().isEmpty());
}

TEST(SidebarState, EveryFailedRenameShowsTheNameLengthText) {
  enum class Fault { spacesOnly, tooLong, archivedMeanwhile, noRoster };
  const std::pair<const char *, Fault> cases[] = {
      {"spaces only", Fault::spacesOnly},
      {"41 characters", Fault::tooLong},
      {"archived meanwhile", Fault::archivedMeanwhile},
      {"no roster", Fault::noRoster},
  };
  for (const auto &[name, fault] : cases) {
    SCOPED_TRACE(name);
    SidebarHarness h;
    AppModel &model = *h.model;
    SidebarState &sidebar = h.sidebar;
    const BotProfile bot = h.botNamed("Codex Bot");
    // A different message is preset so that the wait below can see the rename's message arrive and
    // replace it.
    sidebar.setErrorMessage(QString::fromUtf8(SidebarState::archiveFailedText));
    sidebar.beginRename(idText(bot.id()));
    QString text = QStringLiteral("Fine");
    // Spaces and a line break trim to nothing, which is below the 1-character minimum.
    if (fault == Fault::spacesOnly) text = QStringLiteral("   \n ");
    // One character over the 40-character limit.
    if (fault == Fault::tooLong) text = QString(41, u'x');
    // The bot leaves the roster after the dialog opened but before Save.
    if (fault == Fault::archivedMeanwhile) runTask(model.archiveBot(bot.id()));
    // A model without a roster (its file unreadable) takes over before Save.
    std::unique_ptr<AppModel> unreadable;
    if (fault == Fault::noRoster) {
      // A file that does not parse as JSON, so the new model has no roster.
      writeFile(h.storage.root() / "other.json", "{ not json");
      // Same controller, factory and clock as the harness; only the registry reads the broken
      // file.
      unreadable = std::make_unique<AppModel>(
          [path = h.storage.root() / "other.json"] { return std::make_shared<BotRegistry>(path); },
          DeviceSecretStore(h.items), h.controller, h.factory, RelayConnectionModel::ClientFactory{}, h.clock);
      ASSERT_FALSE(unreadable->rosterAvailable());
      // The sidebar switches models while the rename dialog for the first model's bot is open.
      sidebar.setModel(unreadable.get());
    }
    sidebar.setRenameText(text);
    sidebar.saveRename();
    // Polls until the preset text is replaced, since the failure is reported by a background task.
    ASSERT_TRUE(waitUntil([&] { return sidebar.errorMessage() != QLatin1String(SidebarState::archiveFailedText); }));
    // All four faults report the same name-length text.
    EXPECT_EQ(sidebar.errorMessage(), QStringLiteral("The name must be 1 to 40 characters.")) << "it replaces a shown text";
    // In the no-roster case this checks the original model, which the failed rename must not have
    // changed.
    EXPECT_EQ(model.bot(bot.id())->displayName(), "Codex Bot");
  }
}

TEST(SidebarState, ArchiveActsAtOnceAndAFailureShowsItsOwnText) {
  SidebarHarness h;
  AppModel &model = *h.model;
  SidebarState &sidebar = h.sidebar;
  const BotProfile primary = h.botNamed("Claude Bot");
  // Archiving opens no confirmation; the call starts the task at once.
  sidebar.archive(idText(primary.id()));
  ASSERT_TRUE(waitUntil([&] { return model.activeBots().size() == 2; }));
  // Archiving the primary leaves the model with no primary coordinator.
  EXPECT_FALSE(model.primaryCoordinatorID()) << "no other bot becomes primary";
  EXPECT_TRUE(sidebar.errorMessage().isEmpty());

  // Preset with the rename text, so the archive failure has to replace it with its own text.
  sidebar.setErrorMessage(QString::fromUtf8(SidebarState::renameFailedText));
  // A random id matches no bot, so the archive fails.
  sidebar.archive(idText(QUuid::createUuid()));
  ASSERT_TRUE(waitUntil([&] { return sidebar.errorMessage() == QLatin1String("The bot could not be archived."); }));
  EXPECT_EQ(model.activeBots().size(), 2u);

  // A task outlives the sidebar that started it and touches nothing of it.
  auto gone = std::make_unique<SidebarState>();
  gone->setModel(&model);
  gone->archive(idText(QUuid::createUuid()));
  gone.reset();
  // The test passes if the task can finish after the sidebar is gone.
  settle();
}

TEST(SidebarState, TheSelectedRowFollowsTheModelAndKeysMoveIt) {
  SidebarHarness h;
  AppModel &model = *h.model;
  SidebarState &sidebar = h.sidebar;
  // There are no conversations yet, so no row is selected.
  EXPECT_EQ(sidebar.selectedRow(), -1);
  sidebar.moveSelection(1);
  EXPECT_EQ(sidebar.selectedRow(), -1) << "nothing to move over";

  // Each call creates a conversation; the newest is listed first and becomes selected.
  const QUuid first = h.conversation();
  const QUuid second = h.conversation();
  const QUuid third = h.conversation();
  EXPECT_EQ(sidebar.selectedRow(), 0) << "the newest stands first and is selected";
  EXPECT_EQ(model.selectedConversationID(), third);

  const struct {
    int delta;
    QUuid selected;
  } moves[] = {{1, second}, {1, first}, {1, first}, {-1, second}, {-5, third}};
  for (const auto &move : moves) {
    sidebar.moveSelection(move.delta);
    EXPECT_EQ(model.selectedConversationID(), move.selected);
  }
  // Row 2 is the oldest conversation, since the list runs newest first.
  sidebar.select(2);
  EXPECT_EQ(model.selectedConversationID(), first);
  EXPECT_EQ(sidebar.selectedRow(), 2);
  sidebar.select(3);
  // Row 3 is past the end and row -1 is before the start; neither changes the selection.
  sidebar.select(-1);
  EXPECT_EQ(model.selectedConversationID(), first) << "rows outside the list select nothing";

  model.setSelectedConversationID(std::nullopt);
  EXPECT_EQ(sidebar.selectedRow(), -1);
  // With nothing selected, -1 wraps to the last row, which is the oldest conversation.
  sidebar.moveSelection(-1);
  EXPECT_EQ(model.selectedConversationID(), first) << "up from no selection takes the last row";
  // A zero step leaves the selection where it is.
  sidebar.moveSelection(0);
  EXPECT_EQ(model.selectedConversationID(), first);
}

TEST(SidebarState, ABotRowsAccessibleNameJoinsItsParts) {
  // The parts are joined with ", ", and "Coordinator" is added only when the flag is true.
  EXPECT_EQ(SidebarState::botAccessibleName(QStringLiteral("Ada"), true, QStringLiteral("Codex CLI")),
            QStringLiteral("Ada, Coordinator, Codex CLI"));
  EXPECT_EQ(SidebarState::botAccessibleName(QStringLiteral("Ada"), false, QStringLiteral("MLX · m")), QStringLiteral("Ada, MLX · m"));
}

// MARK: - Bot editor

TEST(BotEditorState, EnginesAreTakenByTheirExactTitleOnly) {
  // Matching is exact and case-sensitive: a different case, a trailing space, a shortened title or
  // empty text all give nullopt.
  const std::pair<const char *, std::optional<BotEditorState::Engine>> cases[] = {
      {"Claude Code CLI", BotEditorState::Engine::claudeCode},
      {"Codex CLI", BotEditorState::Engine::codex},
      {"Ollama (loopback)", BotEditorState::Engine::ollama},
      {"Apple Foundation Models", BotEditorState::Engine::appleFoundation},
      {"MLX", BotEditorState::Engine::mlx},
      {"ollama", std::nullopt},
      {"Ollama", std::nullopt},
      {"mlx", std::nullopt},
      {"MLX ", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto &[text, engine] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(BotEditorState::engineFromText(QString::fromUtf8(text)), engine);
  }
  BotEditorState editor;
  // The engines list in this fixed order, and the first is the default.
  EXPECT_EQ(editor.engines(), (QStringList{QStringLiteral("Claude Code CLI"), QStringLiteral("Codex CLI"),
                                           QStringLiteral("Ollama (loopback)"), QStringLiteral("Apple Foundation Models"),
                                           QStringLiteral("MLX")}));
  EXPECT_EQ(editor.engine(), QStringLiteral("Claude Code CLI"));
  editor.setEngine(QStringLiteral("ollama"));
  // setEngine goes through the same exact matching, so an unknown title is dropped.
  EXPECT_EQ(editor.engine(), QStringLiteral("Claude Code CLI")) << "an unknown title changes nothing";
}

TEST(BotEditorState, AddNeedsANameBeyondSpacesAndTabs) {
  // Spaces and tabs alone do not count as a name, but a line break does, and so does inner text
  // surrounded by spaces.
  const std::pair<const char *, bool> cases[] = {
      {"", false}, {" \t", false}, {"\xC2\xA0", false}, {"\n", true}, {" a ", true},
  };
  for (const auto &[name, can] : cases) {
    SCOPED_TRACE(name);
    BotEditorState editor;
    editor.setName(QString::fromUtf8(name));
    EXPECT_EQ(editor.canAdd(), can);
  }
}

TEST(BotEditorState, TheModelTextIsKeptAcrossEnginesAndShownOnlyWhereNeeded) {
  BotEditorState editor;
  const std::pair<const char *, bool> rows[] = {
      {"Claude Code CLI", false}, {"Ollama (loopback)", true}, {"Codex CLI", false},
      {"Apple Foundation Models", false}, {"MLX", true},
  };
  // The text is typed while Ollama is selected, with its spaces kept.
  editor.setEngine(QStringLiteral("Ollama (loopback)"));
  editor.setModelName(QStringLiteral(" llama3.2 "));
  for (const auto &[engine, shows] : rows) {
    SCOPED_TRACE(engine);
    editor.setEngine(QString::fromUtf8(engine));
    EXPECT_EQ(editor.showsModel(), shows);
    // Switching engines never clears or trims the model text, even where it is hidden.
    EXPECT_EQ(editor.modelName(), QStringLiteral(" llama3.2 "));
  }
  // kindFor passes the model through untrimmed and fixes the endpoint at the loopback address,
  // port 11434.
  EXPECT_EQ(BotEditorState::kindFor(BotEditorState::Engine::ollama, " llama3.2 "),
            BotKind::ollama(" llama3.2 ", QUrl(QStringLiteral("http://127.0.0.1:11434"))))
      << "the fixed loopback endpoint and the model as typed";
  EXPECT_EQ(BotEditorState::kindFor(BotEditorState::Engine::mlx, "m"), BotKind::mlx("m"));
  // Engines without a model field ignore the text they are given.
  EXPECT_EQ(BotEditorState::kindFor(BotEditorState::Engine::codex, "ignored"), BotKind::codexCLI());
  EXPECT_EQ(BotEditorState::kindFor(BotEditorState::Engine::appleFoundation, ""), BotKind::appleFoundationModels());
}

TEST(BotEditorState, AFailedAddShowsTheOneLineAndKeepsTheFields) {
  struct Case {
    const char *name;
    const char *engine;
    const char *model;
    const char *botName;
  };
  // "\n\n" passes canAdd, which accepts line breaks, but the add itself still fails on the name.
  const Case cases[] = {
      {"Ollama without a model", "Ollama (loopback)", "", "Local"},
      {"MLX with a blank model", "MLX", " \n ", "Local"},
      {"a name of 41 characters", "Codex CLI", "", "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx"},
      {"a name of line breaks", "Codex CLI", "", "\n\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ConversationHarness h;
    AppModel &model = h.loaded();
    BotEditorState editor;
    editor.setModel(&model);
    editor.setName(QString::fromUtf8(c.botName));
    editor.setEngine(QString::fromUtf8(c.engine));
    editor.setModelName(QString::fromUtf8(c.model));
    QSignalSpy dismissed(&editor, &BotEditorState::dismissed);
    editor.add();
    // add() runs in the background; the outcome is known once busy drops.
    ASSERT_TRUE(waitUntil([&] { return !editor.busy(); }));
    // Every failure shows this one line, whatever field caused it.
    EXPECT_EQ(editor.errorMessage(), QStringLiteral("Check the name and the model. Names are 1 to 40 characters."));
    EXPECT_EQ(dismissed.count(), 0);
    // All three fields keep exactly what was typed, so the user can correct them.
    EXPECT_EQ(editor.name(), QString::fromUtf8(c.botName));
    EXPECT_EQ(editor.engine(), QString::fromUtf8(c.engine));
    EXPECT_EQ(editor.modelName(), QString::fromUtf8(c.model));
    // The starter roster holds three bots, and a failed add leaves it at three.
    EXPECT_EQ(model.bots().size(), 3u) << "nothing is added";
  }
}

TEST(BotEditorState, OneAddAtATimeAndSuccessDismisses) {
  ConversationHarness h;
  AppModel &model = h.loaded();
  BotEditorState editor;
  editor.setModel(&model);
  // The padded name is stored trimmed as "Local Llama".
  editor.setName(QStringLiteral("  Local Llama "));
  editor.setEngine(QStringLiteral("Ollama (loopback)"));
  editor.setModelName(QStringLiteral("llama3.2"));
  QSignalSpy dismissed(&editor, &BotEditorState::dismissed);
  QSignalSpy busy(&editor, &BotEditorState::busyChanged);
  editor.add();
  // busy turns on synchronously inside add(), before the write finishes.
  EXPECT_TRUE(editor.busy()) << "the roster file is written on another thread";
  EXPECT_TRUE(editor.canAdd()) << "the name still qualifies; busy holds the button";
  // Ignored because an add is in flight, so a double click adds only one bot.
  editor.add();
  ASSERT_TRUE(waitUntil([&] { return dismissed.count() == 1; }));
  EXPECT_FALSE(editor.busy());
  // One emission turning busy on and one turning it off; the ignored second add caused neither.
  EXPECT_EQ(busy.count(), 2);
  settle();
  // After settling, no late second add has run and dismissed again.
  EXPECT_EQ(dismissed.count(), 1);
  ASSERT_EQ(model.bots().size(), 4u) << "a double click stores one bot";
  // The new bot is appended after the three starter bots.
  const BotProfile &added = model.bots().back();
  EXPECT_EQ(added.displayName(), "Local Llama");
  EXPECT_EQ(added.kind(), BotKind::ollama("llama3.2", QUrl(QStringLiteral("http://127.0.0.1:11434"))));
  // The list model for the active bots shows the new row too.
  EXPECT_EQ(model.activeBotList()->rowCount(), 4);
  EXPECT_TRUE(editor.errorMessage().isEmpty());
}

TEST(BotEditorState, WithoutARosterTheAddFails) {
  ConversationHarness h;
  std::filesystem::create_directories(h.rosterFile().parent_path());
  // The unreadable roster is written before the model exists, and make() is used in place of
  // loaded().
  writeFile(h.rosterFile(), "{ not json");
  AppModel &model = h.make();
  BotEditorState editor;
  editor.setModel(&model);
  editor.setName(QStringLiteral("Ada"));
  editor.add();
  // The failure is reported only in the message; the test polls for it.
  ASSERT_TRUE(waitUntil([&] { return !editor.errorMessage().isEmpty(); }));
  EXPECT_FALSE(editor.busy());
  // The unreadable file stays byte for byte as it was; the failed add does not overwrite it.
  EXPECT_EQ(readFile(h.rosterFile()), "{ not json");
}
