/*
 * Checks how a bot request is sent and how its failures are reported. BotTransportError::map folds
 * errors from child processes, network providers and offline providers into four kinds with
 * one-line summaries. CLIBotTransport finds an executable only in trusted folders, writes the
 * rendered prompt to its input and returns its trimmed output, failing on empty output, a nonzero
 * exit, a timeout or a stop through the shared ChildProcessRegistry. OfflineBotTransport asks a
 * model provider in a fixed role after checking its availability, and UnavailableBotTransport
 * always reports its name as unavailable.
 */
#include "../AgentTestSupport.h"
#include "BotTransport.h"
#include "ChildProcessRunner.h"
#include "CoroHarness.h"
#include "FakeOfflineModelProvider.h"
#include "Net/ProviderError.h"
#include "RunController.h"

#include <QTimer>

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <stdexcept>
#include <thread>

using namespace corvane;
using namespace std::chrono_literals;
using corvane::test::runTask;
using corvane::test::ScopedPath;
using corvane::test::writeScript;

namespace {

// Leaves maxTokens unset unless given, so the offline transport's default can be seen.
ChatRequest requestOf(std::vector<ChatMessage> messages, std::optional<std::int64_t> maxTokens = std::nullopt) {
  ChatRequest request;
  request.messages = std::move(messages);
  request.maxTokens = maxTokens;
  return request;
}

const ChatRequest kPrompt = requestOf({{ChatMessage::Role::system, "Be brief."}, {ChatMessage::Role::user, "Hi"}});

std::optional<BotTransportError> failureOf(std::function<void()> call) {
  return test::errorOf<BotTransportError>(std::move(call));
}

} // namespace

// Each case is mapped with the label "tool" to show where a label enters the message; a plain
// exception, an HTTP 500 and an unlisted decoding code all become "tool failed".
TEST(BotTransportError, MapTurnsEveryFailureIntoOneLine) {
  using E = BotTransportError;
  struct Case {
    std::exception_ptr error;
    E expected;
  };
  // A missing executable and a host that cannot be found or reached count as unavailable, while a
  // pipe that cannot be opened or a dropped connection is a provider failure; offline provider
  // errors keep their own message.
  const Case cases[] = {
      {std::make_exception_ptr(E::timeout()), E::timeout()},
      {std::make_exception_ptr(CancelledError()), E::cancelled()},
      {std::make_exception_ptr(ChildProcessError::spawnFailed(ENOENT)), E::unavailable("tool")},
      {std::make_exception_ptr(ChildProcessError::pipeFailed(EMFILE)), E::providerFailure("tool could not be started")},
      {std::make_exception_ptr(ChildProcessError::timedOut()), E::timeout()},
      {std::make_exception_ptr(ProviderError::network(URLError::timedOut)), E::timeout()},
      {std::make_exception_ptr(ProviderError::network(URLError::cancelled)), E::cancelled()},
      {std::make_exception_ptr(ProviderError::cancelled()), E::cancelled()},
      {std::make_exception_ptr(ProviderError::network(URLError::cannotConnectToHost)), E::unavailable("tool")},
      {std::make_exception_ptr(ProviderError::network(URLError::cannotFindHost)), E::unavailable("tool")},
      {std::make_exception_ptr(ProviderError::network(URLError::networkConnectionLost)), E::providerFailure("tool network error")},
      {std::make_exception_ptr(OfflineProviderError::unavailable(OfflineAvailability::Reason::serverNotRunning)), E::unavailable("tool")},
      {std::make_exception_ptr(OfflineProviderError::network("Ollama is not answering")), E::providerFailure("Ollama is not answering")},
      {std::make_exception_ptr(OfflineProviderError::invalidResponse("bad line")), E::providerFailure("bad line")},
      {std::make_exception_ptr(OfflineProviderError::roleNotAllowed()), E::providerFailure("tool does not accept this role")},
      {std::make_exception_ptr(ProviderError::http(500)), E::providerFailure("tool failed")},
      // The size bounds of an answer and of its event stream's lines and events.
      {std::make_exception_ptr(ProviderError::decoding("response_too_large")),
       E::providerFailure("tool sent an answer over the size limit")},
      {std::make_exception_ptr(ProviderError::decoding("sse_line_too_large")),
       E::providerFailure("tool sent a line of its answer over the size limit")},
      {std::make_exception_ptr(ProviderError::decoding("sse_event_too_large")),
       E::providerFailure("tool sent an event of its answer over the size limit")},
      {std::make_exception_ptr(ProviderError::decoding("invalid_completion")), E::providerFailure("tool failed")},
      {std::make_exception_ptr(std::runtime_error("x")), E::providerFailure("tool failed")},
  };
  for (const auto &c : cases) EXPECT_EQ(E::map(c.error, "tool"), c.expected) << c.expected.summary();

  EXPECT_EQ(E::unavailable("codex").summary(), "codex is unavailable");
  EXPECT_EQ(E::providerFailure("codex exited with status 2").summary(), "codex exited with status 2");
  EXPECT_EQ(E::timeout().summary(), "timed out");
  EXPECT_EQ(E::cancelled().summary(), "cancelled");
  // Rendering joins the message texts with a blank line between them; an empty list gives an empty
  // string.
  EXPECT_EQ(BotPrompt::render(kPrompt.messages), "Be brief.\n\nHi");
  EXPECT_EQ(BotPrompt::render({}), "");
}

class CLIBotTransportTest : public ::testing::Test {
protected:
  // The mode is set to 0755 explicitly because create_directories follows the umask, and the trust
  // check refuses folders writable by group or others.
  std::filesystem::path folder(const char *name) {
    const auto path = storage_.root() / name;
    std::filesystem::create_directories(path);
    ::chmod(path.c_str(), 0755);
    return path;
  }
  CLIBotTransport tool(const char *name, std::vector<std::string> arguments, const std::string &body,
                       double timeout = 30.0) {
    const auto dir = folder("bin");
    writeScript(dir / name, body);
    return CLIBotTransport(name, std::move(arguments), timeout, std::vector<std::string>{dir.string()}, registry_);
  }
  std::string complete(CLIBotTransport transport, ChatRequest request = kPrompt) {
    return runTask(transport.complete(std::move(request), {}));
  }

  corvane::test::PrivateStorage storage_;
  std::shared_ptr<ChildProcessRegistry> registry_ = std::make_shared<ChildProcessRegistry>();
};

TEST_F(CLIBotTransportTest, RepliesAndFailuresOfATool) {
  // The script exits 9 unless its first argument is -p, then echoes its input: the prompt arrives
  // as rendered with no trailing newline, and only trailing whitespace is trimmed, so "  answer"
  // keeps its indent.
  EXPECT_EQ(complete(tool("claude", {"-p"}, "[ \"$1\" = -p ] || exit 9; cat; printf '\\n  answer \\n\\n'")),
            "Be brief.\n\nHi\n  answer");
  EXPECT_EQ(failureOf([&] { complete(tool("claude", {}, "printf '\\n   \\n'")); }),
            BotTransportError::providerFailure("claude returned no output"));
  // A nonzero exit fails the call even when the tool printed a full answer, and the summary
  // carries the status.
  EXPECT_EQ(failureOf([&] { complete(tool("codex", {}, "echo 'a full answer'; exit 2")); }),
            BotTransportError::providerFailure("codex exited with status 2"));
  // With a 0.3 second timeout the sleeping child is cut off and its partial output dropped; a
  // timeout of 0 fails even a tool that would answer at once.
  EXPECT_EQ(failureOf([&] { complete(tool("codex", {}, "echo partial; exec sleep 30", 0.3)); }), BotTransportError::timeout());
  EXPECT_EQ(failureOf([&] { complete(tool("codex", {}, "echo never", 0.0)); }), BotTransportError::timeout());
  // A byte that is not valid UTF-8 comes back as the replacement character instead of failing the
  // call.
  EXPECT_EQ(complete(tool("claude", {}, "printf 'ok \\377 done'")), "ok \xEF\xBF\xBD done");
  EXPECT_EQ(failureOf([&] {
              complete(CLIBotTransport("claude", {}, 30.0, std::vector<std::string>{folder("empty").string()}, registry_));
            }),
            BotTransportError::unavailable("claude"));

  // The tool writes 5 MiB (5242880 bytes); the transport keeps the first 4194304 bytes, which is
  // 381300 lines of 11 bytes plus "abcd", then appends a notice after a blank line.
  const std::string big = complete(tool("claude", {}, "yes abcdefghij | head -c 5242880"));
  std::string expected;
  while (expected.size() < 4'194'304u) expected += "abcdefghij\n";
  expected.resize(4'194'304u);
  EXPECT_EQ(big, expected + "\n\n[Output truncated: the child wrote more than 4 MiB]");
}

TEST_F(CLIBotTransportTest, PresetsAndPath) {
  const auto claude = CLIBotTransport::claude(registry_);
  EXPECT_EQ(claude.executableName(), "claude");
  EXPECT_EQ(claude.arguments(), std::vector<std::string>{"-p"});
  EXPECT_EQ(claude.timeout(), 180.0);
  EXPECT_EQ(CLIBotTransport::codex(registry_).arguments(), (std::vector<std::string>{"exec", "-"}));

  // The child finds programs installed beside the tool, after the fixed PATH.
  const auto dir = folder("bin");
  // The transport's search folder is appended after the fixed default PATH, and a PATH given in
  // the environment replaces the whole value.
  EXPECT_EQ(complete(tool("claude", {}, "echo $PATH")), std::string(ChildEnvironment::defaultPath) + ":" + dir.string());
  CLIBotTransport replaced("claude", {}, 30.0, std::vector<std::string>{dir.string()}, registry_, {{"PATH", "/only"}});
  EXPECT_EQ(complete(replaced), "/only");
}

TEST_F(CLIBotTransportTest, OnlyTrustedFoldersAreSearched) {
  const auto open = folder("open");
  ::chmod(open.c_str(), 0777);
  const auto safe = folder("safe");
  const auto groupWritable = folder("group");
  ::chmod(groupWritable.c_str(), 0775);
  // Folders writable by others (0777) or by the group (0775) and relative paths are refused, while
  // 0755 is accepted.
  EXPECT_FALSE(CLIBotTransport::isTrustedDirectory(open.string()));
  EXPECT_FALSE(CLIBotTransport::isTrustedDirectory(groupWritable.string()));
  EXPECT_TRUE(CLIBotTransport::isTrustedDirectory(safe.string()));
  EXPECT_FALSE(CLIBotTransport::isTrustedDirectory("relative/bin"));
  EXPECT_TRUE(CLIBotTransport::isTrustedDirectory("/bin")) << "a symbolic link to a trusted folder counts";

  {
    // The PATH holds a relative entry, an open folder, an empty entry and /usr/local/bin twice;
    // only trusted absolute folders are kept, each once, in PATH order.
    ScopedPath path("bin:" + open.string() + ":/usr/local/bin:" + safe.string() + "::/usr/local/bin");
    const auto directories = CLIBotTransport::defaultSearchDirectories();
    ASSERT_FALSE(directories.empty());
    EXPECT_EQ(directories.front(), "/usr/local/bin");
    EXPECT_EQ(std::count(directories.begin(), directories.end(), "/usr/local/bin"), 1);
    EXPECT_EQ(std::count(directories.begin(), directories.end(), open.string()), 0);
    EXPECT_EQ(std::count(directories.begin(), directories.end(), "bin"), 0);
    EXPECT_EQ(std::count(directories.begin(), directories.end(), safe.string()), 1);
  }

  const auto first = folder("first");
  writeScript(first / "claude", "echo first");
  ::chmod((first / "claude").c_str(), 0777);
  writeScript(safe / "claude", "echo safe");
  writeScript(open / "claude", "echo open");
  const std::vector<std::string> search = {open.string(), first.string(), safe.string()};
  // The search skips the open folder and also the first folder, whose script is itself writable by
  // others, so the copy in safe is chosen.
  EXPECT_EQ(CLIBotTransport::resolveExecutable("claude", search), safe / "claude");
  // An absolute path is returned as given, even inside an untrusted folder and with no search
  // folders.
  EXPECT_EQ(CLIBotTransport::resolveExecutable((open / "claude").string(), {}), open / "claude");
  // A relative name with a slash is not looked up in the search folders, and an empty name or a
  // file without execute bits never resolves.
  EXPECT_FALSE(CLIBotTransport::resolveExecutable("safe/claude", {storage_.root().string()}));
  EXPECT_FALSE(CLIBotTransport::resolveExecutable("", search));
  writeScript(safe / "plain", "exit 0");
  ::chmod((safe / "plain").c_str(), 0644);
  EXPECT_FALSE(CLIBotTransport::resolveExecutable("plain", search));
}

TEST_F(CLIBotTransportTest, StopAllCancelsTheCallAndLeavesNoChild) {
  RunController controller(registry_);
  const auto pidFile = storage_.root() / "child.pid";
  // The script writes its own pid and then execs sleep, so the recorded pid is the sleeping child
  // itself.
  auto transport = tool("claude", {}, "echo $$ > " + pidFile.string() + "; exec sleep 30");
  // Stop once the tool is running.
  QTimer poll;
  // The timer fires while runTask waits on the call and stops everything once the pid file has
  // content, so the stop lands while the child is running.
  QObject::connect(&poll, &QTimer::timeout, [&] {
    if (std::filesystem::exists(pidFile) && std::filesystem::file_size(pidFile) > 0) {
      poll.stop();
      controller.stopAll();
    }
  });
  poll.start(10ms);
  // No cancel token is passed to the call; the stop reaches it through the registry shared by the
  // controller and the transport, and nothing is left registered.
  EXPECT_EQ(failureOf([&] { complete(transport); }), BotTransportError::cancelled());
  EXPECT_EQ(registry_->registeredCount(), 0u);
  std::ifstream in(pidFile);
  pid_t pid = 0;
  in >> pid;
  ASSERT_GT(pid, 0);
  // kill with signal 0 only checks whether the process exists, so a failure means no process with
  // that pid remains.
  EXPECT_NE(::kill(pid, 0), 0) << "the child was reaped";
}

TEST(OfflineBotTransport, AsksTheProviderInItsRole) {
  using test::FakeOfflineModelProvider;
  const auto caps = FakeOfflineModelProvider::allowing({OfflineRole::orchestrateWorker});
  auto provider = std::make_shared<FakeOfflineModelProvider>(OfflineEngine::ollama, "qwen3:8b", caps);
  provider->chunks = {"  Hel", "lo \n"};
  OfflineBotTransport transport(provider, OfflineRole::orchestrateWorker);
  // The streamed chunks are joined and trimmed at both ends, "  Hel" plus "lo \n" giving "Hello".
  EXPECT_EQ(runTask(transport.complete(kPrompt, {})), "Hello");
  EXPECT_EQ(runTask(transport.complete(requestOf(kPrompt.messages, 300), {})), "Hello");
  ASSERT_EQ(provider->streamCalls.size(), 2u);
  // A request without maxTokens is sent with 2048, one with 300 keeps it, and the messages pass
  // through unchanged.
  EXPECT_EQ(provider->streamCalls[0].maxTokens, 2048);
  EXPECT_EQ(provider->streamCalls[1].maxTokens, 300);
  EXPECT_EQ(provider->streamCalls[0].messages, kPrompt.messages);

  provider->error = std::make_exception_ptr(OfflineProviderError::network("the server went away"));
  EXPECT_EQ(failureOf([&] { runTask(transport.complete(kPrompt, {})); }),
            BotTransportError::providerFailure("the server went away"));
  provider->error = nullptr;
  provider->chunks = {" \n"};
  // Whitespace-only output, like a role the capabilities do not allow, is reported with the
  // provider's model name in the message.
  EXPECT_EQ(failureOf([&] { runTask(transport.complete(kPrompt, {})); }),
            BotTransportError::providerFailure("qwen3:8b returned no output"));

  OfflineBotTransport wrongRole(provider, OfflineRole::writing);
  EXPECT_EQ(failureOf([&] { runTask(wrongRole.complete(kPrompt, {})); }),
            BotTransportError::providerFailure("qwen3:8b does not accept this role"));

  provider->answer = OfflineAvailability::needsDownload(1 << 30);
  const auto streamsBefore = provider->streamCalls.size();
  // When the provider answers that it needs a download, the call fails as unavailable before any
  // stream is opened, so the stream count stays the same.
  EXPECT_EQ(failureOf([&] { runTask(transport.complete(kPrompt, {})); }), BotTransportError::unavailable("qwen3:8b"));
  EXPECT_EQ(provider->streamCalls.size(), streamsBefore);

  EXPECT_EQ(failureOf([&] { runTask(UnavailableBotTransport("Apple Foundation Models").complete(kPrompt, {})); }),
            BotTransportError::unavailable("Apple Foundation Models"));
}
