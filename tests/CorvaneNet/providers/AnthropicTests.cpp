// The Anthropic Messages client: its request, its key and endpoint rules, and its stream events.
#include "ProviderTestKit.h"

#include "Net/AnthropicProvider.h"
#include "Net/ProviderRegistry.h"

#include <gtest/gtest.h>

#include <memory>

using namespace corvane;
using namespace corvane::test;

namespace {

using Role = ChatMessage::Role;

// The error expected for any missing or unusable key: status 401, no retry-after figure (the
// second argument; see the 529 test below) and the code "auth".
const ProviderError kAuth = ProviderError::http(401, std::nullopt, "auth");
// The error expected when a stream event is malformed.
const ProviderError kInvalid = ProviderError::decoding("invalid_completion");

std::shared_ptr<ChatProvider> anthropic(std::shared_ptr<HTTPTransport> transport) {
  // Goes through the registry, so the tests also cover how the registry builds the anthropic
  // client and its default endpoint.
  return ProviderRegistry(std::move(transport)).provider(ProviderID::anthropic);
}

std::string textDelta(const char *text) {
  // The text is spliced into the JSON unescaped, so callers pass only text without quotes or
  // backslashes.
  return std::string(R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":")") + text +
         "\"}}";
}

} // namespace

TEST(AnthropicRequests, GoldenBodiesAndHeaders) {
  struct Case {
    const char *name;
    std::vector<ChatMessage> messages;
    std::optional<std::int64_t> maxTokens;
    std::string body;
  };
  // System messages are removed from messages and joined with a blank line into "system"; an empty
  // one is dropped; max_tokens falls back to 4096 when no limit is given; stream is always true.
  const std::vector<Case> cases = {
      {"system messages joined by a blank line, kept out of messages",
       {{Role::system, "A"}, {Role::user, "Hi"}, {Role::system, "B"}, {Role::assistant, "Yo"}},
       1000,
       R"({"model":"claude-x","messages":[{"role":"user","content":"Hi"},{"role":"assistant","content":"Yo"}],)"
       R"("system":"A\n\nB","max_tokens":1000,"stream":true})"},
      {"no system message, no limit: 4096",
       {{Role::user, "Hi"}},
       std::nullopt,
       R"({"model":"claude-x","messages":[{"role":"user","content":"Hi"}],"max_tokens":4096,"stream":true})"},
      {"an empty system text is left out",
       {{Role::system, ""}, {Role::user, "Hi"}},
       std::nullopt,
       R"({"model":"claude-x","messages":[{"role":"user","content":"Hi"}],"max_tokens":4096,"stream":true})"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    auto transport = std::make_shared<FakeTransport>();
    // Every case streams a single "ok" delta, so only the request differs between cases.
    transport->enqueue(FakeTransport::Reply::ok(sse({textDelta("ok"), R"({"type":"message_stop"})"})));
    const Outcome outcome = runTask(streamAll(anthropic(transport), chat(c.messages, c.maxTokens), "claude-x", "sk-ant"));
    EXPECT_EQ(outcome.joined(), "ok");
    ASSERT_EQ(transport->sendCount(), 1);
    const HTTPRequest &sent = transport->requests()[0];
    EXPECT_EQ(sent.method, "POST");
    EXPECT_EQ(sent.url.toString(QUrl::FullyEncoded), QStringLiteral("https://api.anthropic.com/v1/messages"));
    EXPECT_EQ(text(*sent.body), c.body);
    EXPECT_EQ(sent.headers, (HTTPHeaders{{"x-api-key", "sk-ant"},
                                         {"anthropic-version", "2023-06-01"},
                                         {"Content-Type", "application/json"}}));
  }

  auto transport = std::make_shared<FakeTransport>();
  // Model ids are read from the entries of "data".
  transport->enqueue(FakeTransport::Reply::ok(R"({"data":[{"id":"claude-a","type":"model"}],"has_more":false})"));
  EXPECT_EQ(runTask(anthropic(transport)->listModels(std::string("sk-ant"))), std::vector<std::string>{"claude-a"});
  EXPECT_EQ(transport->requests()[0].url.toString(), QStringLiteral("https://api.anthropic.com/v1/models"));
  // Listing models sends the key and version headers but no Content-Type.
  EXPECT_EQ(transport->requests()[0].headers,
            (HTTPHeaders{{"x-api-key", "sk-ant"}, {"anthropic-version", "2023-06-01"}}));
}

TEST(AnthropicRequests, MissingOrUnusableKeyAndForeignHostAreRefusedWithNothingSent) {
  auto transport = std::make_shared<FakeTransport>();
  auto client = anthropic(transport);
  const ChatRequest request = chat({{Role::user, "Hi"}});
  // No key, an empty key, a key with CR LF and a key with a NUL byte each give kAuth from both
  // stream and listModels.
  for (const std::optional<std::string> &key :
       {std::optional<std::string>(), std::optional<std::string>(""), std::optional<std::string>("sk\r\nx: y"),
        std::optional<std::string>(std::string("sk\0", 3))}) {
    EXPECT_EQ(errorOf(client->stream(request, "claude-x", key)), kAuth);
    EXPECT_EQ(errorOf(client->listModels(key)), kAuth);
  }
  const auto blocked = ProviderError::decoding("egress_blocked");
  // Any base other than https on api.anthropic.com at the default port is refused with
  // egress_blocked: another host, plain http or another port.
  for (const char *base : {"https://api.openai.com/v1", "https://evil.example.com/v1", "http://api.anthropic.com/v1",
                           "https://api.anthropic.com:8443/v1"}) {
    SCOPED_TRACE(base);
    auto elsewhere = std::make_shared<AnthropicProvider>(transport, QUrl(QString::fromUtf8(base)));
    EXPECT_EQ(errorOf(elsewhere->stream(request, "claude-x", std::string("sk-ant"))), blocked);
    EXPECT_EQ(errorOf(elsewhere->listModels(std::string("sk-ant"))), blocked);
  }
  // Nothing reached the transport, so every refusal happened before a request was sent.
  EXPECT_EQ(transport->sendCount(), 0);
}

TEST(AnthropicStream, EventFixtures) {
  struct Case {
    const char *name;
    QByteArray body;
    std::vector<std::string> deltas;
    std::optional<ProviderError> error;
    UsageReport usage = {};
  };
  // Reports 12 input and 1 output token for model claude-x-1; later events may replace these
  // figures.
  const char *start =
      R"({"type":"message_start","message":{"id":"msg_1","model":"claude-x-1","usage":{"input_tokens":12,"output_tokens":1}}})";
  const char *stop = R"({"type":"message_stop"})";
  const std::vector<Case> cases = {
      {"usage from message_start, output replaced by message_delta; ping ignored",
       sse({start, R"({"type":"ping"})", R"({"type":"content_block_start","index":0,"content_block":{"type":"text","text":""}})",
            textDelta("Hel"), textDelta("lo"), R"({"type":"content_block_stop","index":0})",
            R"({"type":"message_delta","delta":{"stop_reason":"end_turn"},"usage":{"output_tokens":40}})", stop}),
       {"Hel", "lo"}, std::nullopt, UsageReport{12, 40, "claude-x-1"}},
      {"a negative figure leaves the earlier one",
       sse({start, R"({"type":"message_delta","usage":{"input_tokens":-1,"output_tokens":-5}})", stop}), {},
       std::nullopt, UsageReport{12, 1, "claude-x-1"}},
      {"non-text deltas and empty text yield nothing",
       sse({R"({"type":"content_block_delta","delta":{"type":"input_json_delta","partial_json":"{"}})", textDelta(""),
            R"({"type":"content_block_delta"})", textDelta("x"), stop}),
       {"x"}, std::nullopt},
      {"message_stop ends the stream; later bytes are not read", sse({textDelta("a"), stop, "not json"}), {"a"},
       std::nullopt},
      {"overloaded_error", sse({textDelta("a"), R"({"type":"error","error":{"type":"overloaded_error","message":"o"}})"}),
       {"a"}, ProviderError::http(503, std::nullopt, "upstream_5xx")},
      {"another error type", sse({R"({"type":"error","error":{"type":"api_error"}})"}), {},
       ProviderError::decoding("upstream_error")},
      {"an error event without an error object", sse({R"({"type":"error"})"}), {}, ProviderError::decoding("upstream_error")},
      {"an event that is not JSON", sse({textDelta("a"), "event: nope"}), {"a"}, kInvalid},
      {"an event without a type", sse({R"({"delta":{"type":"text_delta","text":"x"}})"}), {}, kInvalid},
      {"a member of the wrong type", sse({R"({"type":"message_delta","usage":{"output_tokens":"4"}})"}), {}, kInvalid},
      {"text then the end of the bytes without message_stop", sse({start, textDelta("part")}), {"part"},
       ProviderError::network(URLError::networkConnectionLost), UsageReport{12, 1, "claude-x-1"}},
      {"a body cut inside its last event", sse({start, textDelta("part")}) + R"(data: {"type":"content_block_d)",
       {"part"}, ProviderError::network(URLError::networkConnectionLost), UsageReport{12, 1, "claude-x-1"}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own transport, so one case's queued reply cannot reach another.
    auto transport = std::make_shared<FakeTransport>();
    transport->enqueue(FakeTransport::Reply::ok(c.body));
    const Outcome outcome = runTask(streamAll(anthropic(transport), chat({{Role::user, "Hi"}}), "claude-x", "sk-ant"));
    // Deltas that arrived before an error are still delivered, and usage keeps whatever was seen
    // before the failure.
    EXPECT_EQ(outcome.deltas, c.deltas);
    EXPECT_EQ(outcome.error, c.error);
    EXPECT_EQ(outcome.usage, c.usage);
  }
}

TEST(AnthropicStream, FailureStatusIsThrownBeforeAnyStream) {
  auto transport = std::make_shared<FakeTransport>();
  // A 529 status with retry-after 30 becomes an HTTP error carrying 30.0 seconds, raised before
  // any stream event is read.
  transport->enqueue(FakeTransport::Reply::withStatus(529, "{}", {{"retry-after", "30"}}));
  EXPECT_EQ(errorOf(anthropic(transport)->stream(chat({{Role::user, "Hi"}}), "claude-x", std::string("sk-ant"))),
            ProviderError::http(529, 30.0));
  // The request was sent only once: the failure is raised without retrying.
  EXPECT_EQ(transport->sendCount(), 1);
}
