// Which URLs count as loopback, the loopback session's timeouts, and the two model-list probes
// against scripted servers on the local servers' fixed ports.
#include "LocalTestKit.h"

#include "FakeOllamaServer.h"
#include "LocalServerDiscovery.h"
#include "ScriptedHttpServer.h"

#include <gtest/gtest.h>

#include <chrono>

using namespace corvane;
using namespace corvane::test;
using namespace std::chrono_literals;
using Strings = std::vector<std::string>;

namespace {

QUrl url(const char *text) { return QUrl(QString::fromUtf8(text)); }

} // namespace

TEST(LocalServerDiscovery, LoopbackMeansPlainHTTPOn127001Only) {
  const struct {
    const char *url;
    bool loopback;
  } cases[] = {
      {"http://127.0.0.1:11434", true},
      {"HTTP://127.0.0.1:11434", true},
      {"http://127.0.0.1/v1?x=1", true},
      {"http://user:secret@127.0.0.1:1234", true},
      {"http://localhost:11434", false},
      {"https://127.0.0.1:11434", false},
      {"http://127.0.0.2:11434", false},
      {"http://[::1]:11434", false},
      {"http:///api/tags", false},
      {"127.0.0.1", false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(LocalServerDiscovery::isLoopback(url(c.url)), c.loopback);
  }
}

TEST(LocalServerDiscovery, RefusedURLsAreNeverContacted) {
  FakeOllamaServer ollama;
  ASSERT_TRUE(ollama.isListening());
  for (const char *refused : {"http://localhost:11434", "https://127.0.0.1:11434", "http://127.0.0.2:11434",
                              "http://[::1]:11434"}) {
    SCOPED_TRACE(refused);
    EXPECT_EQ(runTask(LocalServerDiscovery::ollamaModels(url(refused))), Strings{});
  }
  // Loopback, but on a port the egress rules do not admit.
  ScriptedHttpServer other;
  other.setHandler(ScriptedHttpServer::replying(200, {}, FakeOllamaServer::tagsBody({"llama3.2"})));
  ASSERT_TRUE(other.isListening());
  ASSERT_NE(other.port(), 11434);
  EXPECT_EQ(runTask(LocalServerDiscovery::ollamaModels(other.url())), Strings{});
  EXPECT_EQ(runTask(LocalServerDiscovery::lmStudioModels(other.url(QStringLiteral("/v1")))), Strings{});
  EXPECT_EQ(runTask(LocalServerDiscovery::ollamaModels(url("http://127.0.0.1:8080"))), Strings{});

  drainEvents();
  EXPECT_EQ(ollama.server().connectionCount(), 0);
  EXPECT_EQ(other.connectionCount(), 0);
}

TEST(LocalServerDiscovery, SessionTimeouts) {
  EXPECT_EQ(LocalServerDiscovery::probeTimeout, 800ms);
  const LoopbackSession probe = LocalServerDiscovery::loopbackSession(800ms);
  EXPECT_EQ(probe.requestTimeout(), 800ms);
  EXPECT_EQ(probe.resourceTimeout(), 30s);
  const LoopbackSession chat = LocalServerDiscovery::loopbackSession(60s);
  EXPECT_EQ(chat.requestTimeout(), 60s);
  EXPECT_EQ(chat.resourceTimeout(), 60s);
}

TEST(LocalServerDiscovery, PathsAppendWithExactlyOneSlash) {
  EXPECT_EQ(LocalServerDiscovery::appendingPath(url("http://127.0.0.1:11434"), QStringLiteral("api/tags")),
            url("http://127.0.0.1:11434/api/tags"));
  EXPECT_EQ(LocalServerDiscovery::appendingPath(url("http://127.0.0.1:11434/"), QStringLiteral("api/tags")),
            url("http://127.0.0.1:11434/api/tags"));
  EXPECT_EQ(LocalServerDiscovery::appendingPath(url("http://127.0.0.1:1234/v1"), QStringLiteral("models")),
            url("http://127.0.0.1:1234/v1/models"));
  EXPECT_EQ(LocalServerDiscovery::appendingPath(url("http://127.0.0.1:1234/v1/"), QStringLiteral("models")),
            url("http://127.0.0.1:1234/v1/models"));
}

TEST(LocalServerDiscovery, ModelListBodies) {
  const struct {
    const char *body;
    std::optional<Strings> tags;
    std::optional<Strings> models;
  } cases[] = {
      {R"({"models":[]})", Strings{}, std::nullopt},
      {R"({"models":[{"name":"llama3.2:latest","size":1},{"name":"qwen3"}]})", Strings{"llama3.2:latest", "qwen3"},
       std::nullopt},
      {R"({"models":[{"name":"a"},{"model":"b"}]})", std::nullopt, std::nullopt},
      {R"({"models":[{"name":7}]})", std::nullopt, std::nullopt},
      {R"({"models":[{"name":"x"},{"name":"x"},{"name":""}]})", Strings{"x", "x", ""}, std::nullopt},
      {R"({"models":null})", std::nullopt, std::nullopt},
      {R"({"data":[{"id":"qwen/qwen3-8b","object":"model","owned_by":"organization_owner"}],"object":"list"})",
       std::nullopt, Strings{"qwen/qwen3-8b"}},
      {R"({"data":[{"id":"a"},{"name":"b"}]})", std::nullopt, std::nullopt},
      {R"([{"name":"a"}])", std::nullopt, std::nullopt},
      {"<html>not json</html>", std::nullopt, std::nullopt},
      {"", std::nullopt, std::nullopt},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.body);
    EXPECT_EQ(LocalServerDiscovery::readTagsResponse(c.body), c.tags);
    EXPECT_EQ(LocalServerDiscovery::readModelsResponse(c.body), c.models);
  }
}

TEST(LocalServerDiscovery, ProbesAnswerTheServersListOrNothing) {
  FakeOllamaServer ollama({"llama3.2:latest", "qwen3"});
  ASSERT_TRUE(ollama.isListening());
  EXPECT_EQ(runTask(LocalServerDiscovery::ollamaModels(ollama.baseURL())), (Strings{"llama3.2:latest", "qwen3"}));
  EXPECT_EQ(ollama.server().requests().back().method, "GET");
  EXPECT_EQ(ollama.server().requests().back().target, "/api/tags");

  ScriptedHttpServer lmStudio(1234);
  ASSERT_TRUE(lmStudio.isListening());
  lmStudio.setHandler(ScriptedHttpServer::replying(200, {}, R"({"data":[{"id":"qwen/qwen3-8b","object":"model"}]})"));
  EXPECT_EQ(runTask(LocalServerDiscovery::lmStudioModels(lmStudio.url(QStringLiteral("/v1")))),
            Strings{"qwen/qwen3-8b"});
  EXPECT_EQ(lmStudio.requests().back().target, "/v1/models");

  // Failure statuses whatever the body holds, redirects (never followed), and unreadable lists.
  const QByteArray listing = FakeOllamaServer::tagsBody({"llama3.2"});
  const struct {
    int status;
    HTTPHeaders headers;
    QByteArray body;
  } failures[] = {{404, {}, listing},
                  {500, {}, listing},
                  {301, {{"Location", "/api/tags"}}, listing},
                  {302, {{"Location", "/other"}}, listing},
                  {200, {}, "<html>Ollama is running</html>"},
                  {200, {}, R"({"models":[{"name":"llama3.2"},{"model":"qwen3"}]})"}};
  for (const auto &failure : failures) {
    SCOPED_TRACE(failure.body.toStdString());
    ollama.server().setHandler(ScriptedHttpServer::replying(failure.status, failure.headers, failure.body));
    const int before = ollama.server().requestCount();
    EXPECT_EQ(runTask(LocalServerDiscovery::ollamaModels(ollama.baseURL())), Strings{});
    EXPECT_EQ(runTask(LocalServerDiscovery::ollamaModelList(ollama.baseURL())), std::nullopt);
    EXPECT_EQ(ollama.server().requestCount(), before + 2);
  }
  // An empty list is a list: the server runs and serves no model.
  ollama.server().setHandler(ScriptedHttpServer::replying(200, {}, FakeOllamaServer::tagsBody({})));
  EXPECT_EQ(runTask(LocalServerDiscovery::ollamaModelList(ollama.baseURL())), std::optional<Strings>(Strings{}));
  lmStudio.setHandler(ScriptedHttpServer::replying(200, {}, R"({"data":[]})"));
  EXPECT_EQ(runTask(LocalServerDiscovery::lmStudioModelList(lmStudio.url(QStringLiteral("/v1")))),
            std::optional<Strings>(Strings{}));
  EXPECT_EQ(runTask(LocalServerDiscovery::lmStudioModelList(url("http://127.0.0.1:8080/v1"))), std::nullopt);
}

TEST(LocalServerDiscovery, NothingListeningOrAHungServerGivesAnEmptyList) {
  {
    // Nothing listens on the port: the connection is refused at once, long before the time-out.
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(runTask(LocalServerDiscovery::ollamaModels(url("http://127.0.0.1:11434"), 60s)), Strings{});
    EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);
  }
  ScriptedHttpServer hung(11434);
  ASSERT_TRUE(hung.isListening());
  hung.setHandler([](std::shared_ptr<ScriptedHttpServer::Exchange>) {}); // accepts and never answers
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(runTask(LocalServerDiscovery::ollamaModels(hung.url(), 60ms)), Strings{});
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_GE(waited, 50ms);
  EXPECT_LT(waited, 30s) << "the time-out ends the wait";
  EXPECT_EQ(hung.requestCount(), 1);
}
