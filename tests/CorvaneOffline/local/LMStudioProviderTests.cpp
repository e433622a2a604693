// The LM Studio provider: its request, availability by exact model id, the "data:" line reader,
// and whole replies through the real transport from a scripted server on LM Studio's port.
#include "LocalTestKit.h"

#include "LMStudioProvider.h"
#include "ScriptedHttpServer.h"

#include <gtest/gtest.h>

#include <memory>

using namespace corvane;
using namespace corvane::test;
using Exchange = ScriptedHttpServer::Exchange;
using Role = ChatMessage::Role;
using Reason = OfflineAvailability::Reason;
using Strings = std::vector<std::string>;

namespace {

std::string data(std::string_view text) {
  return R"(data: {"id":"c1","object":"chat.completion.chunk","choices":[{"index":0,"delta":{"content":")" +
         std::string(text) + "\"}}]}\n";
}

struct LMReadResult {
  Strings chunks;
  bool done = false;
  std::optional<OfflineProviderError> error;
};

LMReadResult readLMBody(std::string_view body, std::size_t step = SIZE_MAX) {
  LMReadResult result;
  LMStudioProvider::LineReader reader;
  const LMStudioProvider::LineReader::Sink sink = [&](std::string text) { result.chunks.push_back(std::move(text)); };
  try {
    for (std::size_t at = 0; at < body.size() && !result.done; at += step) {
      result.done = reader.feed(body.substr(at, step), sink);
    }
  } catch (const OfflineProviderError &error) {
    result.error = error;
  }
  return result;
}

QUrl base(const ScriptedHttpServer &server) { return server.url(QStringLiteral("/v1")); }

} // namespace

TEST(LMStudioProvider, FieldsAndRequestBody) {
  const LMStudioProvider lmStudio(" Qwen/Qwen3-8B ", QUrl(QStringLiteral("http://127.0.0.1:1234/v1")));
  EXPECT_EQ(lmStudio.engine(), OfflineEngine::lmstudio);
  EXPECT_EQ(lmStudio.modelID(), "lmstudio: Qwen/Qwen3-8B ");
  EXPECT_EQ(lmStudio.capabilities(),
            (OfflineCapabilities{32768, true, false,
                                 {OfflineRole::chat, OfflineRole::writing, OfflineRole::summarize,
                                  OfflineRole::orchestrateWorker}}));
  EXPECT_EQ(LMStudioProvider::requestBody("m", {{Role::system, "S"}, {Role::user, "U"}}, 100).toStdString(),
            R"({"model":"m","messages":[{"role":"system","content":"S"},{"role":"user","content":"U"}],)"
            R"("max_tokens":100,"stream":true})");
  const std::pair<std::int64_t, std::int64_t> limits[] = {{0, 32}, {10, 32}, {32, 32}, {33, 33}, {4096, 4096}};
  for (const auto &[asked, sent] : limits) {
    SCOPED_TRACE(asked);
    EXPECT_EQ(parseJSON(LMStudioProvider::requestBody("m", {}, asked).toStdString())["max_tokens"].get<std::int64_t>(),
              sent);
  }
}

TEST(LMStudioProvider, LineReader) {
  const struct {
    const char *name;
    std::string body;
    Strings chunks;
    bool done;
  } cases[] = {
      {"texts then the end marker; later lines unread", data("a") + data("b") + "data: [DONE]\n" + data("never"),
       {"a", "b"}, true},
      {"the marker right after the colon", data("a") + "data:[DONE]\n", {"a"}, true},
      {"the marker among spaces and tabs", "data: \t [DONE]\t \r\n" + data("never"), {}, true},
      {"the marker without the prefix is ignored", "[DONE]\n" + data("a"), {"a"}, false},
      {"CRLF line ends, comments and other fields", ": ping\r\nevent: x\r\n" + data("a").insert(data("a").size() - 1, "\r"),
       {"a"}, false},
      {"broken JSON, no choices, empty choices, empty content",
       "data: {\"choices\":[{\n" "data: {\"id\":\"x\"}\n" "data: {\"choices\":[]}\n" + data("") +
           "data: {\"choices\":[{\"delta\":{\"content\":5}}]}\n" "data: {\"choices\":[{\"delta\":{}}]}\n" + data("ok"),
       {"ok"}, false},
      {"only the first choice counts",
       "data: {\"choices\":[{\"delta\":{\"content\":\"1\"}},{\"delta\":{\"content\":\"2\"}}]}\n", {"1"}, false},
      {"an unterminated last line is not processed", data("a") + "data: [DONE]", {"a"}, false},
      {"an unterminated last text is not processed", data("a") + data("b").substr(0, data("b").size() - 1), {"a"},
       false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    for (const std::size_t step : {SIZE_MAX, std::size_t{1}, std::size_t{5}}) {
      SCOPED_TRACE(step);
      const LMReadResult result = readLMBody(c.body, step);
      EXPECT_EQ(result.chunks, c.chunks);
      EXPECT_EQ(result.done, c.done);
      EXPECT_EQ(result.error, std::nullopt);
    }
  }
  // Invalid UTF-8 reads as replacement characters.
  EXPECT_EQ(readLMBody("data: {\"choices\":[{\"delta\":{\"content\":\"a\xff\"}}]}\n").chunks, Strings{"a\uFFFD"});
}

TEST(LMStudioProvider, ErrorChunksAndOverlongLinesEndTheReplyAsInvalid) {
  EXPECT_EQ(readLMBody(data("part") + R"(data: {"error":{"message":"Model unloaded","type":"x"}})" "\n").error,
            OfflineProviderError::invalidResponse("Model unloaded"));
  EXPECT_EQ(readLMBody(R"(data: {"error":"context length exceeded"})" "\n").error,
            OfflineProviderError::invalidResponse("context length exceeded"));
  const LMReadResult overlong = readLMBody(data("a") + "data: " + std::string(1'000'001, 'x'), 65536);
  EXPECT_EQ(overlong.chunks, Strings{"a"});
  EXPECT_EQ(overlong.error, OfflineProviderError::invalidResponse("reply line longer than 1000000 bytes"));
}

TEST(LMStudioProvider, AvailabilityComparesTheRawModelId) {
  ScriptedHttpServer server(1234);
  ASSERT_TRUE(server.isListening());
  server.setHandler(ScriptedHttpServer::replying(200, {}, R"({"data":[{"id":"Qwen/Qwen3-8B","object":"model"}]})"));
  EXPECT_EQ(runTask(LMStudioProvider("Qwen/Qwen3-8B", base(server)).availability()), OfflineAvailability::available());
  EXPECT_EQ(runTask(LMStudioProvider("Qwen/Qwen3-8B", QUrl(QStringLiteral("HTTP://127.0.0.1:1234/v1"))).availability()),
            OfflineAvailability::available());
  EXPECT_EQ(runTask(LMStudioProvider("qwen/qwen3-8b", base(server)).availability()),
            OfflineAvailability::unavailable(Reason::modelMissing));
  const int asked = server.requestCount();
  for (const char *elsewhere : {"https://127.0.0.1:1234/v1", "http://localhost:1234/v1"}) {
    SCOPED_TRACE(elsewhere);
    LMStudioProvider remote("Qwen/Qwen3-8B", QUrl(QString::fromUtf8(elsewhere)));
    EXPECT_EQ(runTask(remote.availability()), OfflineAvailability::unavailable(Reason::serverNotRunning));
    EXPECT_EQ(drain(remote.stream(userSays("hi"), 10)).offlineError(), kServerNotRunning);
  }
  EXPECT_EQ(server.requestCount(), asked);
}

TEST(LMStudioProvider, StreamsTheReplyWithoutCredentials) {
  ScriptedHttpServer server(1234);
  ASSERT_TRUE(server.isListening());
  server.setHandler([](std::shared_ptr<Exchange> exchange) {
    exchange->sendHead(200, {{"Content-Type", "text/event-stream"}});
    exchange->sendChunk(QByteArray::fromStdString(data("Hel") + data("lo")));
    exchange->sendChunk("data: [DONE]\n\n" + QByteArray::fromStdString(data("after")));
  });
  auto lmStudio = std::make_shared<LMStudioProvider>("qwen", base(server));
  const std::vector<ChatMessage> messages = {{Role::user, "hi"}};
  const StreamOutcome outcome = drain(lmStudio->stream(messages, OfflineRole::writing, 5));
  EXPECT_EQ(outcome.chunks, (Strings{"Hel", "lo"}));
  EXPECT_EQ(outcome.error, nullptr);
  ASSERT_EQ(server.requestCount(), 1);
  const RecordedRequest sent = server.requests()[0];
  EXPECT_EQ(sent.method, "POST");
  EXPECT_EQ(sent.target, "/v1/chat/completions");
  EXPECT_EQ(sent.header("Content-Type"), QByteArray("application/json"));
  EXPECT_EQ(sent.header("Accept"), QByteArray("text/event-stream"));
  EXPECT_EQ(sent.header("Authorization"), std::nullopt);
  EXPECT_EQ(sent.body, LMStudioProvider::requestBody("qwen", messages, 5));
  EXPECT_TRUE(waitUntil([&] { return server.connectionClosedAt(0).has_value(); }, std::chrono::seconds(30)));

  EXPECT_EQ(drain(lmStudio->stream(messages, OfflineRole::triage, 5)).offlineError(),
            OfflineProviderError::roleNotAllowed());
  EXPECT_EQ(server.requestCount(), 1);
}

TEST(LMStudioProvider, FailureStatusesMeanTheServerIsNotRunning) {
  ScriptedHttpServer server(1234);
  ASSERT_TRUE(server.isListening());
  for (const int status : {500, 404, 301}) {
    SCOPED_TRACE(status);
    server.setHandler(ScriptedHttpServer::replying(status, {{"Location", "/v1/chat/completions"}},
                                                   QByteArray::fromStdString(data("hidden") + "data: [DONE]\n")));
    const StreamOutcome outcome = drain(LMStudioProvider("qwen", base(server)).stream(userSays("hi"), 10));
    EXPECT_TRUE(outcome.chunks.empty());
    EXPECT_EQ(outcome.offlineError(), kServerNotRunning);
  }
  // A reply that ends without the end marker ends normally.
  server.setHandler(ScriptedHttpServer::replying(200, {}, QByteArray::fromStdString(data("all"))));
  const StreamOutcome outcome = drain(LMStudioProvider("qwen", base(server)).stream(userSays("hi"), 10));
  EXPECT_EQ(outcome.chunks, Strings{"all"});
  EXPECT_EQ(outcome.error, nullptr);
}
