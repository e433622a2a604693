// How the OpenAI-compatible client reads answers: event-stream chunks and whole bodies, their end,
// their errors and the usage they report.
#include "ProviderTestKit.h"

#include "Net/OpenAICompatibleProvider.h"
#include "Net/ProviderRegistry.h"

#include <gtest/gtest.h>

#include <memory>

using namespace corvane;
using namespace corvane::test;

namespace {

const ProviderError kInvalidCompletion = ProviderError::decoding("invalid_completion");
const ProviderError kUpstream = ProviderError::decoding("upstream_error");
const ProviderError kFiltered = ProviderError::http(400, std::nullopt, "content_filter");
const ProviderError kLost = ProviderError::network(URLError::networkConnectionLost);

struct StreamCase {
  const char *name;
  QByteArray body;
  std::vector<std::string> deltas;
  std::optional<ProviderError> error;
  UsageReport usage = {};
};

Outcome streamBody(ProviderID provider, std::optional<std::string> key, QByteArray body,
                   std::shared_ptr<FakeTransport> transport = std::make_shared<FakeTransport>()) {
  transport->enqueue(FakeTransport::Reply::ok(std::move(body)));
  auto client = ProviderRegistry(transport).provider(provider);
  return runTask(streamAll(client, chat({{ChatMessage::Role::user, "hi"}}), "m", std::move(key)));
}

std::string chunk(const char *content) {
  return std::string(R"({"choices":[{"delta":{"content":)") + content + "}}]}";
}

} // namespace

TEST(OpenAICompatibleStream, EventStreamFixtures) {
  const std::vector<StreamCase> cases = {
      {"[DONE] ends the stream; later bytes are not read",
       sse({chunk("\"Hel\""), chunk("\"lo\""), "[DONE]", chunk("\"after\""), "not json"}), {"Hel", "lo"}, std::nullopt},
      {"[DONE] with a trailing space is not the end marker", sse({chunk("\"a\""), "[DONE] "}), {"a"}, kInvalidCompletion},
      {"an event with empty data", sse({chunk("\"a\""), ""}), {"a"}, kInvalidCompletion},
      {"null, empty and missing content yield nothing; whitespace is text",
       sse({chunk("null"), chunk("\"\""), R"({"choices":[{"delta":{}}]})", R"({"choices":[{}]})",
            R"({"choices":[]})", chunk("\" \\n\""), "[DONE]"}),
       {" \n"}, std::nullopt},
      {"usage-only closing chunk is recorded; the last usage and model win",
       sse({R"({"model":"m-1","choices":[{"delta":{"content":"x"}}],"usage":{"prompt_tokens":3,"completion_tokens":1}})",
            R"({"model":"","choices":[{"delta":{"content":"y"},"finish_reason":"stop"}]})",
            R"({"model":"m-2","choices":[],"usage":{"prompt_tokens":7,"completion_tokens":-1}})",
            R"({"choices":[],"usage":{"completion_tokens":9}})", "[DONE]"}),
       {"x", "y"}, std::nullopt, UsageReport{7, 9, "m-2"}},
      {"ending without [DONE] after text is a lost connection after the text",
       sse({chunk("\"partial\"")}), {"partial"}, kLost},
      {"a body with no events at all is a lost connection", QByteArray(": keep-alive\n\n"), {}, kLost},
      {"a body cut inside its last event is a lost connection, not a bad answer",
       sse({chunk("\"a\"")}) + R"(data: {"choices":[{"delta":{"con)", {"a"}, kLost},
      {"a last event that lacks only its blank line is still delivered",
       sse({chunk("\"a\"")}) + "data: " + QByteArray::fromStdString(chunk("\"b\"")) + "\n", {"a", "b"}, kLost},
      {"an unreadable event with its blank line is still a bad answer",
       sse({chunk("\"a\""), R"({"choices":[{"delta":{"con)"}), {"a"}, kInvalidCompletion},
      {"error object with an integer code", sse({chunk("\"a\""), R"({"error":{"code":429,"message":"slow down"}})"}),
       {"a"}, kUpstream},
      {"error object without code or message", sse({R"({"error":{}})"}), {}, kUpstream},
      {"error as a bare string", sse({R"({"error":"boom"})"}), {}, kUpstream},
      {"error as a number", sse({R"({"error":5})"}), {}, kUpstream},
      {"null error is no error", sse({R"({"error":null,"choices":[{"delta":{"content":"ok"}}]})", "[DONE]"}), {"ok"},
       std::nullopt},
      {"error code content_filter", sse({R"({"error":{"code":"content_filter"}})"}), {}, kFiltered},
      {"finish_reason content_filter after text",
       sse({chunk("\"a\""), R"({"choices":[{"delta":{},"finish_reason":"content_filter"}]})", "[DONE]"}), {"a"},
       kFiltered},
      {"content of the wrong type", sse({R"({"choices":[{"delta":{"content":["a"]}}]})"}), {}, kInvalidCompletion},
      {"a later choice of the wrong shape", sse({R"({"choices":[{"delta":{"content":"a"}},7]})"}), {}, kInvalidCompletion},
      {"usage of the wrong type", sse({R"({"choices":[],"usage":{"prompt_tokens":"3"}})"}), {}, kInvalidCompletion},
      {"a failed chunk's usage is not recorded",
       sse({R"({"choices":[],"usage":{"prompt_tokens":2}})", R"({"usage":{"prompt_tokens":5},"error":"x"})"}), {},
       kUpstream, UsageReport{2, std::nullopt, std::nullopt}},
      {"a chunk that is not an object", sse({"[1,2]"}), {}, kInvalidCompletion},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome outcome = streamBody(ProviderID::groq, "k", c.body);
    EXPECT_EQ(outcome.deltas, c.deltas);
    EXPECT_EQ(outcome.error, c.error);
    EXPECT_EQ(outcome.usage, c.usage);
  }
}

TEST(OpenAICompatibleStream, WholeBodyFixtures) {
  std::string exact = R"({"choices":[{"message":{"content":"big"}}]})";
  exact.resize(4'000'000, ' ');
  const std::vector<StreamCase> cases = {
      {"the message, untrimmed, as the one delta",
       R"({"model":"openai-fast","choices":[{"message":{"content":"  Hi\n"}}],"usage":{"prompt_tokens":4,"completion_tokens":2}})",
       {"  Hi\n"}, std::nullopt, UsageReport{4, 2, "openai-fast"}},
      {"content of spaces and a line break", R"({"choices":[{"message":{"content":"  \n "}}]})", {},
       ProviderError::decoding("empty_response")},
      {"no choices", R"({"choices":[]})", {}, ProviderError::decoding("empty_response")},
      {"no content", R"({"choices":[{"message":{}}]})", {}, ProviderError::decoding("empty_response")},
      {"a body of whitespace is not a completion", "  \n\t ", {}, kInvalidCompletion},
      {"error member", R"({"error":{"message":"quota"}})", {}, kUpstream},
      {"content filter", R"({"choices":[{"message":{"content":"x"},"finish_reason":"content_filter"}]})", {},
       kFiltered},
      {"exactly 4,000,000 bytes", QByteArray::fromStdString(exact), {"big"}, std::nullopt},
      {"one byte more", QByteArray::fromStdString(exact + " "), {}, ProviderError::decoding("response_too_large")},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome outcome = streamBody(ProviderID::pollinations, std::nullopt, c.body);
    EXPECT_EQ(outcome.deltas, c.deltas);
    EXPECT_EQ(outcome.error, c.error);
    EXPECT_EQ(outcome.usage, c.usage);
  }
}

TEST(OpenAICompatibleStream, ErrorPayloadCodesAreReadWithoutFailing) {
  struct Case {
    const char *json;
    const char *code; // nullptr: absent
    const char *message;
  };
  const std::vector<Case> cases = {
      {R"({"code":"content_filter","message":"m"})", "content_filter", "m"},
      {R"({"code":429})", "429", nullptr},
      {R"({"code":-3.9,"message":7})", "-3", nullptr},
      {R"({"code":1e300})", nullptr, nullptr},
      {R"({"code":true,"message":null})", nullptr, nullptr},
      {R"("plain text")", nullptr, "plain text"},
      {R"([1])", nullptr, nullptr},
  };
  auto optional = [](const char *text) { return text ? std::optional<std::string>(text) : std::nullopt; };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.json);
    const auto payload = OpenAICompatibleProvider::ErrorPayload::fromJSON(parseJSON(c.json));
    EXPECT_EQ(payload.code, optional(c.code));
    EXPECT_EQ(payload.message, optional(c.message));
  }
}
