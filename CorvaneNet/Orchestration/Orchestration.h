#pragma once

// The planner/worker vocabulary, shared by the engine's orchestration and the agents' delegation:
// the limits, the two structured-output formats models answer in, the three system prompts, the
// request builders, the readers of plan and synthesis answers, dependency order, worker choice
// and the scheduler that runs subtasks on worker pools. Nothing here holds state between calls
// or depends on the engine object: model calls are made by the caller's `Execute`.

#include "Candidates/Candidate.h"
#include "Models/AccountRecords.h"
#include "Models/ChatRecords.h"
#include "Models/OrchestrationRecords.h"
#include "Models/WireEnums.h"
#include "Orchestration/OrchestrationError.h"
#include "Platform/Cancellation.h"

#include <QCoro/QCoroTask>

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane {

class Orchestration final {
public:
  Orchestration() = delete;

  // MARK: - Limits

  /// Output tokens of a planner request; synthesis requests use the same.
  static constexpr std::int64_t plannerTokens = 2048;
  /// The largest input token budget of a synthesis request; counted into a paid planner's worst
  /// case by `plannerFits`.
  static constexpr std::int64_t synthesisInputBound = 160000;
  /// Worker providers in order of preference (see `workerRank`).
  static constexpr std::array<ProviderID, 9> workerRankOrder = {
      ProviderID::groq,   ProviderID::rizeduzo, ProviderID::kilo,     ProviderID::openrouter, ProviderID::gemini,
      ProviderID::ollama, ProviderID::lmstudio, ProviderID::mlx,      ProviderID::webllm};
  /// At most this many worker calls of one scheduling run are under way at once.
  static constexpr int maxConcurrentWorkers = 4;

  // MARK: - Prompts and formats

  static constexpr std::string_view plannerPrompt =
      "Output one bare JSON object without a plan wrapper, markdown, or prose. The only top-level keys are goal "
      "(string), subtasks (array), synthesis_instructions (string). Each subtask has id (t1 through t8), title, "
      "spec, acceptance (array of one to five strings), est_output_tokens (integer 1 to 4000), requires_private "
      "(boolean), and depends_on (array of task IDs). Split distinct tasks into parallel work with objective checks "
      "and real dependencies. Mark privacy true only when the task needs sensitive inputs.";
  static constexpr std::string_view workerPrompt =
      "Complete the specified subtask. Use dependency outputs as reference data. Return only your answer to the "
      "subtask.";
  static constexpr std::string_view synthesisPrompt =
      "Output one bare JSON object with exactly two properties: final_text (the combined answer as a string) and "
      "checks (array of objects with subtask_id as a string and met as a list of booleans). Combine the worker "
      "outputs following synthesis instructions. Return checks in the order of each subtask's acceptance criteria. "
      "Use false for unmet or missing information.";

  /// The strict "orchestrate_plan" format, built once and shared read-only.
  static const JSONSchemaFormat &plannerFormat();
  /// The strict "orchestrate_synthesis" format, built once and shared read-only.
  static const JSONSchemaFormat &synthesisFormat();

  // MARK: - Request builders (pure, never fail)

  /// A subtask with its output text: a dependency handed to a worker, a worker output handed to
  /// synthesis, or one entry of a scheduling result. An empty text means the subtask produced
  /// nothing.
  struct SubtaskOutput {
    OrchestrateSubtask subtask;
    std::string text;
    bool operator==(const SubtaskOutput &) const = default;
  };

  /// System: the planner prompt; user: the goal exactly as given. 2048 output tokens, the plan
  /// format, private when `privateGoal`.
  static ChatRequest plannerRequest(std::string goal, bool privateGoal);
  /// System: the worker prompt; user: {"task": …, "dependencies": [{"id", "text"}…]} in the order
  /// given. Output tokens are the subtask's estimate within 256…4000; private when `privateGoal` or
  /// the subtask requires it.
  static ChatRequest workerRequest(const OrchestrateSubtask &task, const std::vector<SubtaskOutput> &dependencies,
                                   bool privateGoal);
  /// System: the synthesis prompt; user: {"plan": …, "workers": [{"id", "text"}…]} in the order
  /// given. 2048 output tokens, the synthesis format, private when `privateSynthesis`.
  static ChatRequest synthesisRequest(const OrchestratePlan &plan, const std::vector<SubtaskOutput> &outputs,
                                      bool privateSynthesis);

  /// Whether `candidate` may plan under the spend cap: free-cloud and on-device candidates always;
  /// any other when the preflight allows 4096 output tokens over the planner request's input
  /// budget plus `synthesisInputBound`.
  static bool plannerFits(const CapPolicy &cap, const Candidate &candidate, const ChatRequest &request);

  /// The position of the candidate's provider in `workerRankOrder`; 9 for any other provider.
  static int workerRank(const Candidate &candidate);

  // MARK: - Reading answers (pure; failures are `OrchestrationError`)

  /// The wire form of a synthesis answer ("orchestrate_synthesis").
  struct SynthesisPayload {
    struct Check {
      std::string subtaskID;
      std::vector<bool> met;

      bool operator==(const Check &) const = default;
      static Check fromJSON(const JSON &json);
      JSON toJSON() const;
    };

    std::string finalText;
    std::vector<Check> checks;

    bool operator==(const SynthesisPayload &) const = default;
    static SynthesisPayload fromJSON(const JSON &json);
    JSON toJSON() const;
  };

  /// A read synthesis answer: the final text as the model wrote it, and the plan's subtasks (in
  /// plan order) without a check or with at least one criterion not met.
  struct SynthesisResult {
    std::string finalText;
    std::vector<OrchestrateSubtask> unmet;
    bool operator==(const SynthesisResult &) const = default;
  };

  /// The text trimmed; when it opens with a Markdown code fence, without the fence line and a
  /// closing fence, trimmed again.
  static std::string stripMarkdownJSON(std::string_view text);

  /// A validated plan, as the planner wrote it (texts untrimmed, subtasks in its order). Throws
  /// `invalidPlan` with the sentence of the first violation.
  static OrchestratePlan parsePlan(std::string_view text);

  /// The synthesis answer checked against `plan`. Throws `invalidSynthesis`.
  static SynthesisResult parseSynthesis(std::string_view text, const OrchestratePlan &plan);

  /// The subtasks, each once, every one after the subtasks it depends on (depth-first post-order;
  /// independent subtasks keep their order). Throws `invalidPlan` on a repeated id, an unknown
  /// dependency or a cycle.
  static std::vector<OrchestrateSubtask> directedOrder(const std::vector<OrchestrateSubtask> &subtasks);

  // MARK: - Worker choice and scheduling

  /// A worker pool: the candidate serving the subtasks sent to it, and how many more it may take
  /// (absent: no limit).
  struct WorkerPool {
    Candidate candidate;
    std::optional<std::int64_t> remaining;
    bool operator==(const WorkerPool &) const = default;
  };

  /// The index of the first pool whose candidate is not blocked, that has a subtask left, and
  /// that is not free-cloud when the goal or the subtask is private. Absent when none qualifies.
  static std::optional<std::size_t> chooseWorker(const std::vector<WorkerPool> &from,
                                                 const OrchestrateSubtask &subtask, bool privateGoal);

  /// Runs one subtask on one candidate with its dependency outputs (in "depends_on" order, never
  /// empty) and returns the worker's text; an empty text means the subtask produced nothing. It
  /// should not throw (a throw counts as an empty text) and must honour `token`. Called from up to
  /// `maxConcurrentWorkers` concurrent child tasks; the function object is kept alive until the
  /// last call has ended.
  using Execute = std::function<QCoro::Task<std::string>(OrchestrateSubtask subtask, Candidate candidate,
                                                         std::vector<SubtaskOutput> dependencies, CancelToken token)>;

  /// Runs `tasks` in dependency order on the first usable pool of `pools` (a private copy is
  /// charged as subtasks start), at most `maxConcurrentWorkers` at once. A subtask whose
  /// dependency produced nothing, or for which no pool qualifies, ends with an empty text and
  /// never runs. Returns one entry per subtask of `tasks`, in the order of `tasks`.
  ///
  /// Throws `OrchestrationError::invalidPlan` before anything runs when `directedOrder` fails.
  /// When `token` is cancelled, the running worker calls are cancelled and awaited, then
  /// CancelledError is thrown: no worker call outlives this call, so whatever the caller's
  /// `execute` recorded (child receipts, for instance) is complete when the error arrives.
  static QCoro::Task<std::vector<SubtaskOutput>> scheduleWorkers(std::vector<OrchestrateSubtask> tasks,
                                                                 std::vector<WorkerPool> pools, bool privateGoal,
                                                                 Execute execute, CancelToken token = {});
};

} // namespace corvane
