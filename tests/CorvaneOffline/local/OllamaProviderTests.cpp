// The Ollama provider: its request, availability by exact model name, the reply line reader, and
// whole replies through the real transport from a fake server on Ollama's port.
#include "LocalTestKit.h"

#include "FakeOllamaServer.h"
#include "OllamaProvider.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>

using namespace corvane;
using namespace corvane::test;
using namespace std::chrono_literals;
using Exchange = ScriptedHttpServer::Exchange;
using Role = ChatMessage::Role;
using Strings = std::vector<std::string>;

namespace {

// Every test provider asks for "llama3.2". Only the base URL and, if given, the time-outs change.
std::shared_ptr<OllamaProvider> provider(const QUrl &baseURL, OllamaProvider::Timeouts timeouts = OllamaProvider::Timeouts()) {
  return std::make_shared<OllamaProvider>("llama3.2", baseURL, timeouts);
}

// What one readBody run produced: the texts passed to the sink, whether feed reported done, and
// any invalidResponse error the reader threw.
struct ReadResult {
  Strings chunks;
  bool done = false;
  std::optional<OfflineProviderError> error;
};

/// Feeds `body` to a line reader in pieces of `step` bytes, then ends it unless it stopped at done.
ReadResult readBody(std::string_view body, std::size_t step = SIZE_MAX) {
  ReadResult result;
  OllamaProvider::LineReader reader;
  const OllamaProvider::LineReader::Sink sink = [&](std::string text) { result.chunks.push_back(std::move(text)); };
  try {
    // The loop stops as soon as feed returns true, so bytes after the done line never reach the
    // reader. With the default step of SIZE_MAX the whole body goes in as one piece, and substr
    // shortens the last piece of any other step.
    for (std::size_t at = 0; at < body.size() && !result.done; at += step) {
      result.done = reader.feed(body.substr(at, step), sink);
    }
    // finish runs only when no done line was seen. It is what reads an unterminated last line.
    if (!result.done) reader.finish(sink);
  } catch (const OfflineProviderError &error) {
    result.error = error;
  }
  return result;
}

// Adds the newline that ends a line. Tests that need an unterminated last line call contentLine
// directly instead.
std::string line(std::string_view text, bool done = false) {
  return FakeOllamaServer::contentLine(text, done).toStdString() + "\n";
}

} // namespace

// modelID adds the "ollama:" prefix and keeps the model name's case. The role set excludes triage.
TEST(OllamaProvider, FieldsAndRequestBody) {
  const OllamaProvider ollama("Llama3.2:Latest", QUrl(QStringLiteral("http://127.0.0.1:11434")));
  EXPECT_EQ(ollama.engine(), OfflineEngine::ollama);
  EXPECT_EQ(ollama.modelID(), "ollama:Llama3.2:Latest");
  EXPECT_EQ(ollama.capabilities(),
            (OfflineCapabilities{32768, true, false,
                                 {OfflineRole::orchestrateWorker, OfflineRole::summarize, OfflineRole::writing,
                                  OfflineRole::chat}}));

  const std::vector<ChatMessage> messages = {{Role::system, "Be brief."}, {Role::user, "Hi \"you\""}};
  // The body keeps a fixed key order, escapes quotes in content, and always sends "stream":true
  // and "think":false.
  EXPECT_EQ(OllamaProvider::requestBody("llama3.2", messages, 100).toStdString(),
            R"({"model":"llama3.2","messages":[{"role":"system","content":"Be brief."},)"
            R"({"role":"user","content":"Hi \"you\""}],"stream":true,"think":false,"options":{"num_predict":100}})");
  // num_predict never goes below 32. For example 0, 10 and -5 all become 32, while 33 and 4096
  // pass through unchanged.
  const std::pair<std::int64_t, std::int64_t> predicts[] = {{0, 32}, {10, 32}, {32, 32}, {33, 33}, {4096, 4096}, {-5, 32}};
  for (const auto &[asked, sent] : predicts) {
    SCOPED_TRACE(asked);
    const JSON body = parseJSON(OllamaProvider::requestBody("m", {}, asked).toStdString());
    EXPECT_EQ(body["options"]["num_predict"].get<std::int64_t>(), sent);
  }
}

// Each case runs with the whole body at once, one byte at a time, and in 7-byte pieces, so results
// must not depend on where pieces split a line.
TEST(OllamaProvider, LineReader) {
  // A line carrying only thinking text has empty content and yields no chunk. The cases also
  // expect: empty content is dropped; nothing after done is read, not even an error line; an
  // unterminated last line still emits its text but never reports done; CR and blank lines are
  // ignored; lines of the wrong shape are skipped; and a cut-off rest is dropped without error.
  const std::string thinking = R"({"message":{"role":"assistant","content":"","thinking":"hmm"},"done":false})";
  const struct {
    const char *name;
    std::string body;
    Strings chunks;
    bool done;
  } cases[] = {
      {"two texts, an empty one, done; later lines unread",
       line("Hel") + line("lo") + line("") + line("", true) + line("never") + R"({"error":"never read"})" "\n",
       {"Hel", "lo"}, true},
      {"the last object's text comes once", line("a") + line("b", true), {"a", "b"}, true},
      {"an unterminated last line still counts", line("a") + FakeOllamaServer::contentLine("b").toStdString(),
       {"a", "b"}, false},
      {"an unterminated last line with done", FakeOllamaServer::contentLine("z", true).toStdString(), {"z"}, false},
      {"CRLF and empty lines", "\n\r\n" + FakeOllamaServer::contentLine("a").toStdString() + "\r\n\n" + line("b"),
       {"a", "b"}, false},
      {"thinking only", thinking + "\n" + line("x"), {"x"}, false},
      {"unreadable lines are skipped",
       std::string(R"({"message":{"content":"no"},"done":"true"})" "\n" R"({"message":"no"})" "\n"
                   R"({"message":{"content":5}})" "\n" "[1,2]\n" "garbage\n" R"({"message":{"content":"ok"},"done":null})"
                   "\n"),
       {"ok"}, false},
      {"an unreadable rest is dropped", line("a") + "{\"message\":", {"a"}, false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    for (const std::size_t step : {SIZE_MAX, std::size_t{1}, std::size_t{7}}) {
      SCOPED_TRACE(step);
      const ReadResult result = readBody(c.body, step);
      EXPECT_EQ(result.chunks, c.chunks);
      EXPECT_EQ(result.done, c.done);
      EXPECT_EQ(result.error, std::nullopt);
    }
  }
}

// Each case ends the reply with invalidResponse and keeps the texts emitted before the bad line.
// An error string becomes the description as it is, an object yields its message, any other shape
// yields its compact JSON text, and a line over the limit gets a length message.
TEST(OllamaProvider, ErrorLinesAndOverlongLinesEndTheReplyAsInvalid) {
  const struct {
    const char *name;
    std::string body;
    Strings chunks;
    std::string description;
  } cases[] = {
      {"an error string after text", line("partial") + R"({"error":"model runner has unexpectedly stopped"})" "\n",
       {"partial"}, "model runner has unexpectedly stopped"},
      {"an error object", R"({"error":{"message":"out of memory","code":1}})" "\n", {}, "out of memory"},
      {"another error shape", R"({"error":["x",1]})" "\n", {}, R"(["x",1])"},
      {"an error in the unterminated last line", line("a") + R"({"error":"cut"})", {"a"}, "cut"},
      {"a line over the limit", line("a") + R"({"message":{"content":")" + std::string(1'000'000, 'x') + "\"}}\n",
       {"a"}, "reply line longer than 1000000 bytes"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    const ReadResult result = readBody(c.body, 4096);
    EXPECT_EQ(result.chunks, c.chunks);
    EXPECT_EQ(result.error, OfflineProviderError::invalidResponse(c.description));
  }
  // Exactly at the limit is still a line.
  const std::string prefix = R"({"message":{"content":")";
  const std::string suffix = "\"}}";
  const std::string fits = prefix + std::string(1'000'000 - prefix.size() - suffix.size(), 'y') + suffix;
  ASSERT_EQ(fits.size(), OllamaProvider::LineReader::maxLineBytes);
  const ReadResult result = readBody(fits + "\n", 65536);
  EXPECT_EQ(result.error, std::nullopt);
  ASSERT_EQ(result.chunks.size(), 1u);
}

// Expected matching rule: the listed name equals the wanted one, or equals it plus ":latest".
// Matching is case-sensitive, "-latest" does not count, a wanted ":latest" does not match a bare
// listing, and an empty name matches nothing. "localhost:5000/model" shows that a colon in the
// host part still permits the ":latest" form.
TEST(OllamaProvider, ListedNamesMatchExactlyOrByTheLatestTag) {
  using Names = std::vector<std::string>;
  struct Case {
    Names listed;
    const char *wanted;
    bool matches;
  };
  const std::vector<Case> cases = {
      {{"llama3.2"}, "llama3.2", true},
      {{"llama3.2:latest"}, "llama3.2", true},
      {{"llama3.2:8b", "Llama3.2:latest", "llama3.2-latest"}, "llama3.2", false},
      {{"llama3.2:latest"}, "llama3.2:8b", false},
      {{"llama3.2:8b"}, "llama3.2:8b", true},
      {{"llama3.2"}, "llama3.2:latest", false},
      {{"hf.co/org/model:latest"}, "hf.co/org/model", true},
      {{"localhost:5000/model:latest"}, "localhost:5000/model", true},
      {{":latest"}, "", false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.wanted);
    EXPECT_EQ(OllamaProvider::listsModel(c.listed, c.wanted), c.matches);
  }
}

TEST(OllamaProvider, AvailabilityNeedsTheNameListed) {
  FakeOllamaServer ollama({"llama3.2"});
  ASSERT_TRUE(ollama.isListening());
  // A listed name that matches exactly reports available.
  EXPECT_EQ(runTask(provider(ollama.baseURL())->availability()), OfflineAvailability::available());

  // A pulled model as a real server lists it.
  ollama.setModels({"llama3.2:latest"});
  EXPECT_EQ(runTask(provider(ollama.baseURL())->availability()), OfflineAvailability::available());

  // A running server without the model is running: the model is what is missing.
  ollama.setModels({"llama3.2:8b", "Llama3.2"});
  // Neither the other tag nor the differently cased name counts, so the server is up but the model
  // is missing. An empty list gives the same result.
  EXPECT_EQ(runTask(provider(ollama.baseURL())->availability()), OfflineAvailability::unavailable(OfflineAvailability::Reason::modelMissing));
  ollama.setModels({});
  EXPECT_EQ(runTask(provider(ollama.baseURL())->availability()), OfflineAvailability::unavailable(OfflineAvailability::Reason::modelMissing));
  // An answer that is no model list does not show a running Ollama.
  ollama.server().setHandler(ScriptedHttpServer::replying(500, {}, FakeOllamaServer::tagsBody({"llama3.2"})));
  EXPECT_EQ(runTask(provider(ollama.baseURL())->availability()), OfflineAvailability::unavailable(OfflineAvailability::Reason::serverNotRunning));

  // The tag request count taken here must stay unchanged. A different host name, https, or a
  // different port is refused without any request to the fake, and streaming reports
  // serverNotRunning instead of a connection error.
  const int asked = ollama.tagsRequestCount();
  for (const char *elsewhere : {"http://localhost:11434", "https://127.0.0.1:11434", "http://127.0.0.1:8080"}) {
    SCOPED_TRACE(elsewhere);
    auto remote = provider(QUrl(QString::fromUtf8(elsewhere)));
    EXPECT_EQ(runTask(remote->availability()),
              OfflineAvailability::unavailable(OfflineAvailability::Reason::serverNotRunning));
    const StreamOutcome outcome = drain(remote->stream(userSays("hi"), 64));
    EXPECT_TRUE(outcome.chunks.empty());
    EXPECT_EQ(outcome.offlineError(), kServerNotRunning);
  }
  EXPECT_EQ(ollama.tagsRequestCount(), asked);
  EXPECT_TRUE(ollama.chatRequests().empty());
}

// Empty content lines emit nothing, and the line after the done line is never delivered.
TEST(OllamaProvider, StreamsTheReplyAndReadsNothingAfterDone) {
  FakeOllamaServer ollama;
  ASSERT_TRUE(ollama.isListening());
  ollama.setReplyLines({FakeOllamaServer::contentLine("Hello"), FakeOllamaServer::contentLine(" world"),
                        FakeOllamaServer::contentLine(""), FakeOllamaServer::contentLine("", true),
                        FakeOllamaServer::contentLine("after done")});
  const std::vector<ChatMessage> messages = {{Role::system, "S"}, {Role::user, "U"}};
  const StreamOutcome outcome = drain(provider(ollama.baseURL())->stream(messages, 10));
  EXPECT_EQ(outcome.chunks, (Strings{"Hello", " world"}));
  EXPECT_EQ(outcome.error, nullptr);

  ASSERT_EQ(ollama.chatRequests().size(), 1u);
  const RecordedRequest sent = ollama.chatRequests()[0];
  EXPECT_EQ(sent.method, "POST");
  // The request is JSON, carries no Authorization header, and its body equals requestBody byte for
  // byte.
  EXPECT_EQ(sent.header("Content-Type"), QByteArray("application/json"));
  EXPECT_EQ(sent.header("Authorization"), std::nullopt);
  EXPECT_EQ(sent.body, OllamaProvider::requestBody("llama3.2", messages, 10));
}

// A 404, a 500, or a redirect all mean serverNotRunning, and the "hidden" text in the body is
// never delivered. The request count rising by exactly one shows the redirect is not followed.
TEST(OllamaProvider, FailureStatusesAndRedirectsMeanTheServerIsNotRunning) {
  FakeOllamaServer ollama;
  ASSERT_TRUE(ollama.isListening());
  const struct {
    int status;
    HTTPHeaders headers;
  } failures[] = {{404, {}}, {500, {}}, {302, {{"Location", "http://127.0.0.1:11434/api/chat"}}}};
  for (const auto &failure : failures) {
    SCOPED_TRACE(failure.status);
    ollama.setChatHandler([&](std::shared_ptr<Exchange> exchange) {
      exchange->respond(failure.status, failure.headers, FakeOllamaServer::contentLine("hidden", true) + '\n');
    });
    const int before = ollama.server().requestCount();
    const StreamOutcome outcome = drain(provider(ollama.baseURL())->stream(userSays("hi"), 64));
    EXPECT_TRUE(outcome.chunks.empty());
    EXPECT_EQ(outcome.offlineError(), kServerNotRunning);
    EXPECT_EQ(ollama.server().requestCount(), before + 1);
  }
}

TEST(OllamaProvider, ServerErrorMidReplyEndsTheStreamAsInvalid) {
  FakeOllamaServer ollama;
  ASSERT_TRUE(ollama.isListening());
  // The error line has no trailing newline, so the reader's finish step is what reports it, after
  // "Part" has already been delivered.
  ollama.setReplyLines({FakeOllamaServer::contentLine("Part"), R"({"error":"an error was encountered while running the model"})"});
  const StreamOutcome outcome = drain(provider(ollama.baseURL())->stream(userSays("hi"), 64));
  EXPECT_EQ(outcome.chunks, Strings{"Part"});
  EXPECT_EQ(outcome.offlineError(),
            OfflineProviderError::invalidResponse("an error was encountered while running the model"));
}

// Triage is refused before any chat request is made. The other roles stream the fake's reply,
// expected here to be "Hello" and " there".
TEST(OllamaProvider, RolesOtherThanTriageStream) {
  FakeOllamaServer ollama;
  ASSERT_TRUE(ollama.isListening());
  auto ollamaProvider = provider(ollama.baseURL());
  const StreamOutcome triage = drain(ollamaProvider->stream(userSays("hi"), OfflineRole::triage, 64));
  EXPECT_TRUE(triage.chunks.empty());
  EXPECT_EQ(triage.offlineError(), OfflineProviderError::roleNotAllowed());
  EXPECT_TRUE(ollama.chatRequests().empty());

  for (const OfflineRole role : {OfflineRole::chat, OfflineRole::writing, OfflineRole::orchestrateWorker}) {
    const StreamOutcome outcome = drain(ollamaProvider->stream(userSays("hi"), role, 64));
    EXPECT_EQ(outcome.chunks, (Strings{"Hello", " there"}));
    EXPECT_EQ(outcome.error, nullptr);
  }
}

// Transport failures are not turned into offline errors: with nothing listening, the error is
// ProviderError::network(cannotConnectToHost) rather than serverNotRunning.
TEST(OllamaProvider, ConnectionFailuresAndTimeOutsArriveAsTheTransportReportsThem) {
  {
    // Nothing listens on the port.
    const StreamOutcome outcome = drain(provider(QUrl(QStringLiteral("http://127.0.0.1:11434")))->stream(userSays("hi"), 64));
    EXPECT_TRUE(outcome.chunks.empty());
    EXPECT_EQ(outcome.providerError(), ProviderError::network(URLError::cannotConnectToHost));
  }
  FakeOllamaServer ollama;
  ASSERT_TRUE(ollama.isListening());
  // A server that sends one line and then stalls: the text so far stays delivered and the end is
  // the transport's time-out.
  ollama.setChatHandler([](std::shared_ptr<Exchange> exchange) {
    exchange->sendHead(200);
    exchange->sendChunk(FakeOllamaServer::contentLine("so far") + '\n');
  });
  const auto start = std::chrono::steady_clock::now();
  // With time-outs of 800 ms and 60 ms the stalled reply ends in timedOut after at least 50 ms,
  // which leaves margin below 60 ms. "so far" stays delivered.
  const StreamOutcome outcome = drain(provider(ollama.baseURL(), {800ms, 60ms})->stream(userSays("hi"), 64));
  EXPECT_GE(std::chrono::steady_clock::now() - start, 50ms);
  EXPECT_EQ(outcome.chunks, Strings{"so far"});
  EXPECT_EQ(outcome.providerError(), ProviderError::network(URLError::timedOut));
  // After the time-out, the client side must close the connection. The test waits for that for up
  // to 30 seconds.
  EXPECT_TRUE(waitUntil([&] { return ollama.server().connectionClosedAt(0).has_value(); }, 30s));
}

TEST(OllamaProvider, DroppingTheStreamMidReplyClosesTheConnection) {
  FakeOllamaServer ollama;
  ASSERT_TRUE(ollama.isListening());
  ollama.setChatHandler([](std::shared_ptr<Exchange> exchange) {
    exchange->sendHead(200);
    exchange->sendChunk(FakeOllamaServer::contentLine("first") + '\n'); // and then nothing more
  });
  // The coroutine takes one chunk and returns, which destroys the stream while the server is still
  // holding the reply open. That destruction must close the connection.
  auto task = [](std::shared_ptr<OllamaProvider> ollama) -> QCoro::Task<std::optional<std::string>> {
    AsyncStream<std::string> stream = ollama->stream(userSays("hi"), 64);
    std::optional<std::string> first = co_await stream.next();
    co_return first; // the stream is dropped here
  };
  EXPECT_EQ(runTask(task(provider(ollama.baseURL()))), std::optional<std::string>("first"));
  EXPECT_TRUE(waitUntil([&] { return ollama.server().connectionClosedAt(0).has_value(); }, 30s));
}
