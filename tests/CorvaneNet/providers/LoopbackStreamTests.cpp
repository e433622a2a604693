// Both clients streaming through the real transport from a scripted server on 127.0.0.1, with the
// body cut into small pieces so that boundaries fall inside UTF-8 sequences.
#include "ProviderTestKit.h"
#include "ScriptedHttpServer.h"

#include "Net/AnthropicProvider.h"
#include "Net/ProviderRegistry.h"
#include "Net/URLSessionTransport.h"

#include <QTimer>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>

using namespace corvane;
using namespace corvane::test;
using namespace std::chrono_literals;
using Exchange = ScriptedHttpServer::Exchange;

namespace {

const std::vector<std::string> kPieces = {"Grüße, ", "👋 ", "日本語", " — ", "ça va?"};

/// `body` cut just after the first byte of every multi-byte UTF-8 sequence (and once more in the
/// middle of four-byte ones), so that no sequence arrives whole.
std::vector<QByteArray> cutInsideSequences(const QByteArray &body) {
  std::vector<QByteArray> pieces;
  qsizetype from = 0;
  for (qsizetype at = 0; at < body.size(); ++at) {
    const auto byte = static_cast<unsigned char>(body[at]);
    if (byte >= 0xC0) {
      pieces.push_back(body.mid(from, at + 1 - from));
      from = at + 1;
      if (byte >= 0xF0) {
        pieces.push_back(body.mid(from, 2));
        from += 2;
        at += 2;
      }
    }
  }
  pieces.push_back(body.mid(from));
  return pieces;
}

/// Sends `pieces` as a chunked event stream, one piece per millisecond timer tick.
void streamInPieces(std::shared_ptr<Exchange> exchange, std::vector<QByteArray> pieces) {
  exchange->sendHead(200, {{"Content-Type", "text/event-stream"}});
  int tick = 0;
  for (auto &piece : pieces) {
    QTimer::singleShot(std::chrono::milliseconds(++tick), [exchange, piece] { exchange->sendChunk(piece); });
  }
  QTimer::singleShot(std::chrono::milliseconds(++tick + 1), [exchange] { exchange->endChunks(); });
}

/// Sends every request to the scripted server instead of the host in its URL.
class LoopbackOverride final : public HTTPTransport {
public:
  LoopbackOverride(std::shared_ptr<HTTPTransport> inner, quint16 port) : inner_(std::move(inner)), port_(port) {}
  QCoro::Task<HTTPResponse> send(HTTPRequest request, CancelToken token) override {
    request.url.setScheme(QStringLiteral("http"));
    request.url.setHost(QStringLiteral("127.0.0.1"));
    request.url.setPort(port_);
    return inner_->send(std::move(request), std::move(token));
  }

private:
  std::shared_ptr<HTTPTransport> inner_;
  quint16 port_;
};

} // namespace

TEST(LoopbackStreaming, OpenAICompatibleClientAsACustomEndpoint) {
  std::vector<std::string> events;
  for (const auto &piece : kPieces) {
    events.push_back(R"({"model":"local-1","choices":[{"delta":{"content":")" + piece + R"("}}]})");
  }
  events.push_back(R"({"choices":[],"usage":{"prompt_tokens":11,"completion_tokens":5}})");
  events.push_back("[DONE]");
  QByteArray body;
  for (const auto &event : events) body += "data: " + QByteArray::fromStdString(event) + "\r\n\r\n";
  const auto pieces = cutInsideSequences(body);
  ASSERT_GE(pieces.size(), 9u);

  ScriptedHttpServer server;
  server.setHandler([&](std::shared_ptr<Exchange> exchange) { streamInPieces(exchange, pieces); });
  auto client = ProviderRegistry(std::make_shared<URLSessionTransport>())
                    .provider(ProviderID::custom, server.url(QStringLiteral("/v1")));
  ASSERT_TRUE(client);
  const Outcome outcome =
      runTask(streamAll(client, chat({{ChatMessage::Role::user, "Salut"}}, 64), "local", "key-1"), 10s);

  EXPECT_FALSE(outcome.error);
  EXPECT_EQ(outcome.deltas, kPieces);
  EXPECT_EQ(outcome.usage, (UsageReport{11, 5, "local-1"}));
  ASSERT_EQ(server.requestCount(), 1);
  const RecordedRequest &request = server.requests()[0];
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.target, "/v1/chat/completions");
  EXPECT_EQ(request.header("authorization"), QByteArray("Bearer key-1"));
  EXPECT_EQ(request.header("accept"), QByteArray("text/event-stream"));
  EXPECT_EQ(request.header("content-type"), QByteArray("application/json"));
  EXPECT_EQ(text(request.body),
            R"({"model":"local","messages":[{"role":"user","content":"Salut"}],"stream":true,"max_tokens":64,)"
            R"("stream_options":{"include_usage":true}})");
}

TEST(LoopbackStreaming, AnthropicClientThroughATransportOverride) {
  std::vector<std::string> events = {
      R"({"type":"message_start","message":{"model":"claude-x-1","usage":{"input_tokens":9,"output_tokens":1}}})"};
  for (const auto &piece : kPieces) {
    events.push_back(R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":")" + piece +
                     R"("}})");
  }
  events.push_back(R"({"type":"message_delta","usage":{"output_tokens":6}})");
  events.push_back(R"({"type":"message_stop"})");
  QByteArray body;
  for (const auto &event : events) body += "event: x\ndata: " + QByteArray::fromStdString(event) + "\n\n";
  const auto pieces = cutInsideSequences(body);
  ASSERT_GE(pieces.size(), 9u);

  ScriptedHttpServer server;
  server.setHandler([&](std::shared_ptr<Exchange> exchange) { streamInPieces(exchange, pieces); });
  auto transport = std::make_shared<LoopbackOverride>(std::make_shared<URLSessionTransport>(), server.port());
  auto client = ProviderRegistry(transport).provider(ProviderID::anthropic);
  ASSERT_TRUE(client);
  const Outcome outcome = runTask(streamAll(client, chat({{ChatMessage::Role::user, "Hi"}}), "claude-x", "sk-ant"), 10s);

  EXPECT_FALSE(outcome.error);
  EXPECT_EQ(outcome.deltas, kPieces);
  EXPECT_EQ(outcome.usage, (UsageReport{9, 6, "claude-x-1"}));
  ASSERT_EQ(server.requestCount(), 1);
  const RecordedRequest &request = server.requests()[0];
  EXPECT_EQ(request.target, "/v1/messages");
  EXPECT_EQ(request.header("x-api-key"), QByteArray("sk-ant"));
  EXPECT_EQ(request.header("anthropic-version"), QByteArray("2023-06-01"));
  EXPECT_FALSE(request.header("authorization"));
}

TEST(LoopbackStreaming, DroppingTheDeltasClosesTheConnection) {
  struct Case {
    const char *name;
    ProviderID provider;
    QByteArray firstEvent;
  };
  const std::vector<Case> cases = {
      {"openai-compatible", ProviderID::custom, R"(data: {"choices":[{"delta":{"content":"first"}}]})" "\n\n"},
      {"anthropic", ProviderID::anthropic,
       R"(data: {"type":"content_block_delta","delta":{"type":"text_delta","text":"first"}})" "\n\n"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedHttpServer server;
    server.setHandler([&](std::shared_ptr<Exchange> exchange) {
      exchange->sendHead(200, {{"Content-Type", "text/event-stream"}});
      exchange->sendChunk(c.firstEvent); // and nothing more: the answer stalls
    });
    auto transport = std::make_shared<LoopbackOverride>(std::make_shared<URLSessionTransport>(), server.port());
    auto client = ProviderRegistry(transport).provider(c.provider, server.url(QStringLiteral("/v1")));
    ASSERT_TRUE(client);
    auto firstThenDrop = [](std::shared_ptr<ChatProvider> client, ChatRequest request) -> QCoro::Task<std::string> {
      auto stream = co_await client->stream(std::move(request), std::string("m"), std::string("key"));
      auto first = co_await stream.deltas.next();
      co_return first ? *first : std::string();
    };
    EXPECT_EQ(runTask(firstThenDrop(client, chat({{ChatMessage::Role::user, "Hi"}})), 5s), "first");
    // An open connection would stay open: the server never ends the answer.
    EXPECT_TRUE(waitUntil([&] { return server.connectionClosedAt(0).has_value(); }, 5s));
  }
}
