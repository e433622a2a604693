/*
 * Runs whole delegated goals through the app model. The coordinator and worker tools are replaced
 * by the kTool shell script, written as both tool names into a bin folder that a ScopedPath holds.
 * The script answers by matching the prompt text: the planning prompt gets a one-subtask plan and
 * the synthesis prompt a final answer. Any other prompt is treated as a worker, which prints
 * output or, while a hang file exists, records its pid and sleeps. RunHarness keeps every
 * non-empty pill list it sees, and the tests use the pid to check that stopping, or dropping the
 * model, ends the worker process.
 */
#include "ConversationHarness.h"
#include "FakeTransport.h"
#include "UUIDText.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <csignal>

using namespace corvane;
using namespace corvane::agentchat;
using namespace corvane::test;
using namespace std::chrono_literals;

namespace {

// The vendor tools as scripts: the coordinator answers the planning and the synthesis prompts,
// a worker answers its subtask, or (while "hang" exists beside it) records its pid and waits.
constexpr const char *kTool = R"SH(dir=$(dirname "$0")
input=$(cat)
case "$input" in
  *"synthesis_instructions (string)"*)
    printf '%s' '{"goal":"g","subtasks":[{"id":"t1","title":"One","spec":"Do one","acceptance":["ok"],"est_output_tokens":100,"requires_private":false,"depends_on":[]}],"synthesis_instructions":"Combine"}' ;;
  *"final_text (the combined answer"*)
    printf '%s' '{"final_text":"The combined answer","checks":[{"subtask_id":"t1","met":[true]}]}' ;;
  *)
    if [ -f "$dir/hang" ]; then echo $$ > "$dir/worker.pid"; exec sleep 30; fi
    echo "worker output" ;;
esac)SH";

struct RunHarness : ConversationHarness {
  std::filesystem::path bin;
  std::optional<ScopedPath> path;
  std::vector<std::vector<WorkerPill>> pillsSeen;
  QUuid id;

  // Order matters here. The scripts, the path and the real transport factory must all be in place
  // before loaded() builds the model, so the starter bots launch the scripts instead of the
  // counting transport.
  RunHarness() {
    bin = storage.root() / "bin";
    std::filesystem::create_directories(bin);
    ::chmod(bin.c_str(), 0755);
    writeScript(bin / "claude", kTool);
    writeScript(bin / "codex", kTool);
    path.emplace(bin.string());
    factory = BotTransportFactories::factory({items, [] { return std::make_shared<FakeTransport>(); }, 0});
    loaded();
    // Without the pump, run events never reach the model and pillsSeen stays empty.
    model->startEventPump();
    QObject::connect(model.get(), &AppModel::activeRunChanged, [this] {
      // Only non-empty lists are kept, so pillsSeen.back() is the last pill state the run showed.
      if (model->activeRun() && !model->activeRun()->pills.empty()) pillsSeen.push_back(model->activeRun()->pills);
    });
    id = conversation();
  }
  void hangWorkers() { writeFile(bin / "hang", ""); }
  void releaseWorkers() { std::filesystem::remove(bin / "hang"); }
  std::optional<pid_t> workerPid() {
    const std::string text = readFile(bin / "worker.pid");
    // An empty read is taken to mean the worker has not written its pid yet.
    if (text.empty()) return std::nullopt;
    return static_cast<pid_t>(std::stol(text));
  }
  // Signal 0 delivers nothing and only probes the process. Only ESRCH counts as gone, so a
  // permission error counts as still present.
  static bool gone(pid_t pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; }
};

} // namespace

// The goal is trimmed into the user turn and one subtask runs. The answer's text equals the
// trace's final text, and the title is the goal's first line, which a second goal leaves
// unchanged.
TEST(AppModelRuns, ASentGoalRunsThroughTheToolsAndEndsInAnAnswer) {
  RunHarness h;
  runTask(h.model->send("  Plan the launch\nwith details  ", h.id, false));
  const auto turns = h.turns(h.id);
  ASSERT_EQ(turns.size(), 2u);
  EXPECT_EQ(turns[0].body, ChatTurn::Body(ChatTurn::User{"Plan the launch\nwith details"}));
  const auto *answer = std::get_if<ChatTurn::Answer>(&turns[1].body);
  ASSERT_TRUE(answer) << "turn kind " << turns[1].body.index();
  EXPECT_EQ(answer->text, "The combined answer");
  EXPECT_EQ(answer->text, answer->trace.finalText);
  ASSERT_EQ(answer->trace.subtasks.size(), 1u);
  EXPECT_EQ(answer->trace.subtasks[0].text, "worker output");
  EXPECT_EQ(h.model->conversation(h.id)->title, "Plan the launch");
  EXPECT_FALSE(h.model->activeRun());
  ASSERT_FALSE(h.pillsSeen.empty());
  EXPECT_EQ(h.pillsSeen.back(), (std::vector<WorkerPill>{{"t1", "Codex Bot", SubtaskStatus::done}}));

  h.model->inspectTurn(QString::fromStdString(uuidText(turns[1].id)));
  EXPECT_TRUE(h.model->inspectorPresented());
  EXPECT_EQ(h.model->inspectedTrace(), answer->trace);

  // A second goal keeps the title.
  runTask(h.model->send("Another goal", h.id, false));
  EXPECT_EQ(h.model->conversation(h.id)->title, "Plan the launch");
  EXPECT_EQ(h.turns(h.id).size(), 4u);
}

// While one run holds a hanging worker, sends to any conversation get the in-progress notice and
// add no turn. stopAll ends the run with a Stopped turn at the stop time, ends the worker and
// empties the process registry. The next send clears both the stop and the notice.
TEST(AppModelRuns, OneRunAtATimeAndStopAllEndsItWithAStoppedTurn) {
  RunHarness h;
  const auto other = *h.model->startConversation(h.botNamed("Claude Bot").id(), {h.botNamed("Codex Bot").id()});
  h.hangWorkers();
  auto running = h.model->send("Long goal", h.id, false);
  ASSERT_TRUE(waitUntil([&] { return h.workerPid().has_value(); }));
  const pid_t worker = *h.workerPid();

  runTask(h.model->send("Meanwhile", other, false));
  runTask(h.model->send("Meanwhile", h.id, false));
  EXPECT_EQ(h.model->notice(), std::string(AppModel::runInProgressNotice));
  EXPECT_TRUE(h.turns(other).empty());
  EXPECT_EQ(h.turns(h.id).size(), 1u);

  // Advancing the clock first makes the expected stop time distinct from the time the run began.
  h.clock->advance(3s);
  const WallTime stopTime = h.clock->now();
  runTask(h.model->stopAll());
  runTask(std::move(running));
  const auto turns = h.turns(h.id);
  ASSERT_EQ(turns.size(), 2u);
  EXPECT_EQ(turns[1].body, ChatTurn::Body(ChatTurn::Stopped{stopTime}));
  EXPECT_EQ(h.model->stoppedAt(), stopTime);
  EXPECT_FALSE(h.model->activeRun());
  EXPECT_TRUE(waitUntil([&] { return RunHarness::gone(worker) && h.processes->registeredCount() == 0; }, 5s))
      << "no child is left";

  h.releaseWorkers();
  runTask(h.model->send("Again", h.id, false));
  EXPECT_FALSE(h.model->stoppedAt());
  EXPECT_FALSE(h.model->notice());
  EXPECT_TRUE(std::holds_alternative<ChatTurn::Answer>(h.turns(h.id).back().body));
}

// A blank goal adds nothing, not even a notice. A conversation whose only worker is archived gets
// one failure turn. An archive made during the runResume handover, reached because a stop is
// latched, is caught by a later coordinator check that leaves the title and the stop time
// untouched.
TEST(AppModelRuns, RefusalsAppendOnlyAFailureTurn) {
  RunHarness h;
  runTask(h.model->send(" \n\t ", h.id, false));
  EXPECT_TRUE(h.turns(h.id).empty());
  EXPECT_FALSE(h.model->notice());

  const auto workersGone = *h.model->startConversation(h.botNamed("Claude Bot").id(), {h.botNamed("Ollama Local").id()});
  runTask(h.model->archiveBot(h.botNamed("Ollama Local").id()));
  runTask(h.model->send("Goal", workersGone, false));
  EXPECT_EQ(h.turns(workersGone).size(), 1u);
  EXPECT_EQ(h.turns(workersGone)[0].body, ChatTurn::Body(ChatTurn::Failure{"No worker bots are available for this conversation."}));

  // The coordinator is archived while the run waits to resume the stopped controller: the second
  // check catches it.
  runTask(h.model->stopAll());
  AppModel *model = h.model.get();
  const QUuid claude = h.botNamed("Claude Bot").id();
  h.model->setHandoverHook([model, claude](AppModel::Handover point) -> QCoro::Task<void> {
    if (point == AppModel::Handover::runResume) {
      auto archiving = model->archiveBot(claude);
      co_await archiving;
    }
  });
  runTask(h.model->send("Goal", h.id, false));
  EXPECT_EQ(h.turns(h.id).size(), 1u);
  EXPECT_EQ(h.turns(h.id)[0].body, ChatTurn::Body(ChatTurn::Failure{
                                       "The coordinator for this conversation is archived. Start a new conversation with "
                                       "an active coordinator."}));
  EXPECT_EQ(h.model->conversation(h.id)->title, "New conversation");
  EXPECT_TRUE(h.model->stoppedAt()) << "a refused run does not clear the stop banner";
}

// The model is destroyed while its worker hangs. Stopping through the controller must still finish
// the send task and end the child process.
TEST(AppModelRuns, TheModelMayGoWhileARunIsInFlight) {
  RunHarness h;
  h.hangWorkers();
  auto running = h.model->send("Long goal", h.id, false);
  ASSERT_TRUE(waitUntil([&] { return h.workerPid().has_value(); }));
  const pid_t worker = *h.workerPid();
  // Testers go first because they watch lists owned by the model.
  h.testers.clear();
  h.model.reset();
  h.controller->stopAll();
  runTask(std::move(running));
  EXPECT_TRUE(waitUntil([&] { return RunHarness::gone(worker) && h.processes->registeredCount() == 0; }, 5s));
}
