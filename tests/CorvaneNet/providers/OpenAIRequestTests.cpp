// What the OpenAI-compatible client sends: exact bodies, headers and URLs per provider, the single
// retry, and what it refuses to send.
#include "ProviderTestKit.h"

#include "Net/OpenAICompatibleProvider.h"
#include "Net/ProviderRegistry.h"

#include <gtest/gtest.h>

#include <memory>

using namespace corvane;
using namespace corvane::test;

namespace {

const std::vector<ChatMessage> kMessages = {{ChatMessage::Role::system, "Be brief."},
                                            {ChatMessage::Role::user, "Héllo \"there\""}};
constexpr const char *kMessagesJSON =
    R"([{"role":"system","content":"Be brief."},{"role":"user","content":"Héllo \"there\""}])";

JSONSchemaFormat planSchema() {
  return JSONSchemaFormat{"orchestrate_plan", JSONValue(JSONValue::Object{{"type", JSONValue("object")}}), true};
}

using Fields = std::vector<std::pair<QByteArray, QByteArray>>;

/// OpenRouter's two extra fields (the referer only when the build sets the web-site address).
Fields openRouterFields() {
  Fields fields;
  if (!OpenAICompatibleProvider::openRouterReferer().isEmpty()) {
    fields.emplace_back("HTTP-Referer", OpenAICompatibleProvider::openRouterReferer());
  }
  fields.emplace_back("X-Title", "Corvane");
  return fields;
}

Fields concat(std::initializer_list<Fields> parts) {
  Fields all;
  for (const auto &part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

const Fields kSSE = {{"Accept", "text/event-stream"}, {"Content-Type", "application/json"}};
const Fields kWhole = {{"Accept", "application/json"}, {"Content-Type", "application/json"}};
Fields bearer(const char *key) { return {{"Authorization", QByteArray("Bearer ") + key}}; }

struct GoldenCase {
  const char *name;
  ProviderID provider;
  std::string model;
  std::optional<std::int64_t> maxTokens;
  bool schema = false;
  std::optional<std::string> key;
  const char *url;
  std::string body;
  Fields headers;
  std::optional<QUrl> customBase = std::nullopt;
};

std::string body(const char *head, const char *tail) {
  return std::string(head) + R"(,"messages":)" + kMessagesJSON + tail;
}

std::shared_ptr<OpenAICompatibleProvider> client(ProviderID provider, std::shared_ptr<HTTPTransport> transport,
                                                 const std::optional<QUrl> &customBase = std::nullopt) {
  auto built = ProviderRegistry(std::move(transport)).provider(provider, customBase);
  return std::dynamic_pointer_cast<OpenAICompatibleProvider>(built);
}

FakeTransport::Reply answerFor(const HTTPRequest &request) {
  if (request.header("Accept") == QByteArray("application/json")) {
    return FakeTransport::Reply::ok(R"({"choices":[{"message":{"content":"ok"}}]})");
  }
  return FakeTransport::Reply::ok(sse({R"({"choices":[{"delta":{"content":"ok"}}]})", "[DONE]"}));
}

} // namespace

TEST(OpenAICompatibleRequests, GoldenBodiesHeadersAndURLsPerProvider) {
  const std::vector<GoldenCase> cases = {
      {"openai: limit in max_completion_tokens, usage requested", ProviderID::openai, "gpt-4o-mini", 512, false,
       "sk-1", "https://api.openai.com/v1/chat/completions",
       body(R"({"model":"gpt-4o-mini")",
            R"(,"stream":true,"max_completion_tokens":512,"stream_options":{"include_usage":true}})"),
       concat({bearer("sk-1"), kSSE})},
      {"groq: limit in max_tokens, usage requested", ProviderID::groq, "llama-3.1-8b-instant", 512, false, "gsk",
       "https://api.groq.com/openai/v1/chat/completions",
       body(R"({"model":"llama-3.1-8b-instant")",
            R"(,"stream":true,"max_tokens":512,"stream_options":{"include_usage":true}})"),
       concat({bearer("gsk"), kSSE})},
      {"gemini: models/ removed, no usage request, no limit", ProviderID::gemini, "models/gemini-2.5-flash",
       std::nullopt, false, "g", "https://generativelanguage.googleapis.com/v1beta/openai/chat/completions",
       body(R"({"model":"gemini-2.5-flash")", R"(,"stream":true})"), concat({bearer("g"), kSSE})},
      {"gemini: an id without the prefix is unchanged", ProviderID::gemini, "gemini-2.5-pro", 64, false, "g",
       "https://generativelanguage.googleapis.com/v1beta/openai/chat/completions",
       body(R"({"model":"gemini-2.5-pro")", R"(,"stream":true,"max_tokens":64})"), concat({bearer("g"), kSSE})},
      {"openrouter: two extra headers", ProviderID::openrouter, "openai/gpt-4o", 100, false, "or",
       "https://openrouter.ai/api/v1/chat/completions",
       body(R"({"model":"openai/gpt-4o")",
            R"(,"stream":true,"max_tokens":100,"stream_options":{"include_usage":true}})"),
       concat({bearer("or"), openRouterFields(), kSSE})},
      {"custom: usage requested, models/ kept", ProviderID::custom, "models/local", std::nullopt, false, "ck",
       "https://llm.example.com/v1/chat/completions",
       body(R"({"model":"models/local")", R"(,"stream":true,"stream_options":{"include_usage":true}})"),
       concat({bearer("ck"), kSSE}), QUrl(QStringLiteral("https://llm.example.com/v1"))},
      {"pollinations without a key: whole body, no Authorization", ProviderID::pollinations, "openai", 300, false,
       std::nullopt, "https://gen.pollinations.ai/v1/chat/completions",
       body(R"({"model":"openai")", R"(,"stream":false,"max_tokens":300})"), kWhole},
      {"pollinations with a key: event stream, no usage request", ProviderID::pollinations, "openai", std::nullopt,
       false, "pk", "https://gen.pollinations.ai/v1/chat/completions",
       body(R"({"model":"openai")", R"(,"stream":true})"), concat({bearer("pk"), kSSE})},
      {"schema request to openai", ProviderID::openai, "gpt-4o", 2048, true, "sk-2",
       "https://api.openai.com/v1/chat/completions",
       body(R"({"model":"gpt-4o")",
            R"(,"stream":true,"max_completion_tokens":2048,"stream_options":{"include_usage":true},)"
            R"("response_format":{"type":"json_schema","json_schema":{"name":"orchestrate_plan","schema":{"type":"object"},"strict":true}}})"),
       concat({bearer("sk-2"), kSSE})},
      {"schema request to gemini", ProviderID::gemini, "gemini-2.5-flash", std::nullopt, true, "g",
       "https://generativelanguage.googleapis.com/v1beta/openai/chat/completions",
       body(R"({"model":"gemini-2.5-flash")",
            R"(,"stream":true,"response_format":{"type":"json_schema","json_schema":{"name":"orchestrate_plan","schema":{"type":"object"},"strict":true}}})"),
       concat({bearer("g"), kSSE})},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    auto transport = std::make_shared<FakeTransport>();
    transport->setHandler(answerFor);
    auto provider = client(c.provider, transport, c.customBase);
    ASSERT_TRUE(provider);
    ChatRequest request = chat(kMessages, c.maxTokens);
    if (c.schema) request.jsonSchema = planSchema();
    const Outcome outcome = runTask(streamAll(provider, request, c.model, c.key));
    EXPECT_EQ(outcome.joined(), "ok");
    EXPECT_FALSE(outcome.error);
    ASSERT_EQ(transport->sendCount(), 1);
    const HTTPRequest &sent = transport->requests()[0];
    EXPECT_EQ(sent.method, "POST");
    EXPECT_EQ(sent.url.toString(QUrl::FullyEncoded).toStdString(), c.url);
    EXPECT_EQ(text(sent.body.value_or(QByteArray())), c.body);
    EXPECT_EQ(sent.headers, c.headers);
    EXPECT_EQ(sent.timeout, std::chrono::seconds(60));
  }
}

TEST(OpenAICompatibleRequests, ModelListCarriesTheProviderHeadersButNoAccept) {
  struct Case {
    ProviderID provider;
    std::optional<std::string> key;
    const char *url;
    Fields headers;
  };
  const std::vector<Case> cases = {
      {ProviderID::openai, "sk", "https://api.openai.com/v1/models", bearer("sk")},
      {ProviderID::openrouter, "or", "https://openrouter.ai/api/v1/models", concat({bearer("or"), openRouterFields()})},
      {ProviderID::pollinations, std::nullopt, "https://gen.pollinations.ai/v1/models", {}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(rawValue(c.provider));
    auto transport = std::make_shared<FakeTransport>();
    transport->enqueue(FakeTransport::Reply::ok(R"({"data":[{"id":"b"},{"id":"a"}]})"));
    auto provider = client(c.provider, transport);
    EXPECT_EQ(runTask(provider->listModels(c.key)), (std::vector<std::string>{"b", "a"}));
    ASSERT_EQ(transport->sendCount(), 1);
    const HTTPRequest &sent = transport->requests()[0];
    EXPECT_EQ(sent.effectiveMethod(), "GET");
    EXPECT_FALSE(sent.body);
    EXPECT_EQ(sent.url.toString(QUrl::FullyEncoded).toStdString(), c.url);
    EXPECT_EQ(sent.headers, c.headers);
  }
}

TEST(OpenAICompatibleRequests, UsageRequestRefusedWith400Or422IsRetriedOnceWithoutStreamOptions) {
  struct Case {
    ProviderID provider;
    std::vector<std::int64_t> statuses; // the scripted failures, in order; then success
    int expectedRequests;
    std::optional<ProviderError> expectedError;
  };
  const std::vector<Case> cases = {
      {ProviderID::groq, {400}, 2, std::nullopt},
      {ProviderID::openai, {422}, 2, std::nullopt},
      {ProviderID::groq, {400, 503}, 2, ProviderError::http(503, 20.0)},
      {ProviderID::groq, {422, 400}, 2, ProviderError::http(400, 20.0)}, // never a third request
      {ProviderID::groq, {429}, 1, ProviderError::http(429, 20.0)},
      {ProviderID::groq, {401}, 1, ProviderError::http(401, 20.0)},
      {ProviderID::groq, {500}, 1, ProviderError::http(500, 20.0)},
      {ProviderID::gemini, {400}, 1, ProviderError::http(400, 20.0)}, // no stream_options was sent
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(rawValue(c.provider)) + " " + std::to_string(c.statuses.front()));
    auto transport = std::make_shared<FakeTransport>();
    for (const auto status : c.statuses) {
      transport->enqueue(FakeTransport::Reply::withStatus(status, "{\"error\":{}}", {{"Retry-After", "20"}}));
    }
    transport->setHandler(answerFor);
    auto provider = client(c.provider, transport);
    if (c.expectedError) {
      EXPECT_EQ(errorOf(provider->stream(chat(kMessages, 256), "m", std::string("k"))), *c.expectedError);
    } else {
      EXPECT_EQ(runTask(streamAll(provider, chat(kMessages, 256), "m", std::string("k"))).joined(), "ok");
    }
    ASSERT_EQ(transport->sendCount(), c.expectedRequests);
    if (c.expectedRequests == 2) {
      const HTTPRequest &first = transport->requests()[0];
      const HTTPRequest &second = transport->requests()[1];
      EXPECT_EQ(text(*first.body), text(OpenAICompatibleProvider::encodeBody(c.provider, chat(kMessages, 256), "m",
                                                                            true, true)));
      EXPECT_EQ(text(*second.body), text(OpenAICompatibleProvider::encodeBody(c.provider, chat(kMessages, 256), "m",
                                                                             true, false)));
      EXPECT_EQ(second.url, first.url);
      EXPECT_EQ(second.headers, first.headers);
    }
  }
}

TEST(OpenAICompatibleRequests, KeylessPollinationsStreamingRefusedWith401FallsBackToOneWholeBodyRequest) {
  auto transport = std::make_shared<FakeTransport>();
  transport->enqueue(FakeTransport::Reply::withStatus(401));
  transport->setHandler(answerFor);
  const auto base = ProviderRegistry::baseURL(ProviderID::pollinations);
  ASSERT_TRUE(base);
  auto provider = std::make_shared<OpenAICompatibleProvider>(ProviderID::pollinations, *base, transport, true);
  EXPECT_EQ(runTask(streamAll(provider, chat(kMessages), "openai", std::nullopt)).joined(), "ok");
  ASSERT_EQ(transport->sendCount(), 2);
  EXPECT_EQ(text(*transport->requests()[0].body), body(R"({"model":"openai")", R"(,"stream":true})"));
  EXPECT_EQ(text(*transport->requests()[1].body), body(R"({"model":"openai")", R"(,"stream":false})"));
  EXPECT_EQ(transport->requests()[1].headers, kWhole);

  // Already in whole-body mode: a 401 is final.
  auto plain = std::make_shared<FakeTransport>();
  plain->enqueue(FakeTransport::Reply::withStatus(401));
  EXPECT_EQ(errorOf(client(ProviderID::pollinations, plain)->stream(chat(kMessages), "openai", std::nullopt)),
            ProviderError::http(401));
  EXPECT_EQ(plain->sendCount(), 1);
}

TEST(OpenAICompatibleRequests, EndpointOffTheProviderHostIsRefusedBeforeAnySend) {
  auto transport = std::make_shared<FakeTransport>();
  const auto blocked = ProviderError::decoding("egress_blocked");
  const std::vector<std::shared_ptr<OpenAICompatibleProvider>> refused = {
      // A known provider on another allowed provider's host: its key must never go there.
      std::make_shared<OpenAICompatibleProvider>(ProviderID::openai, QUrl(QStringLiteral("https://api.groq.com/v1")),
                                                 transport),
      std::make_shared<OpenAICompatibleProvider>(ProviderID::groq, QUrl(QStringLiteral("https://evil.example.com/v1")),
                                                 transport),
      std::make_shared<OpenAICompatibleProvider>(ProviderID::openai, QUrl(QStringLiteral("http://api.openai.com/v1")),
                                                 transport),
      // No table entry and no approved endpoint.
      std::make_shared<OpenAICompatibleProvider>(ProviderID::nanogpt, QUrl(QStringLiteral("https://nano-gpt.com/api/v1")),
                                                 transport),
      // The custom endpoint must match the approved base.
      std::make_shared<OpenAICompatibleProvider>(ProviderID::custom, QUrl(QStringLiteral("https://llm.example.com:8443/v1")),
                                                 transport, false, QUrl(QStringLiteral("https://llm.example.com/v1"))),
      std::make_shared<OpenAICompatibleProvider>(ProviderID::custom, QUrl(QStringLiteral("https://other.example.com/v1")),
                                                 transport, false, QUrl(QStringLiteral("https://llm.example.com/v1"))),
      // An approved base is only for the custom provider.
      std::make_shared<OpenAICompatibleProvider>(ProviderID::openai, QUrl(QStringLiteral("https://llm.example.com/v1")),
                                                 transport, false, QUrl(QStringLiteral("https://llm.example.com/v1"))),
      // Loopback passes only for LM Studio, and only on its port.
      std::make_shared<OpenAICompatibleProvider>(ProviderID::ollama, QUrl(QStringLiteral("http://127.0.0.1:11434/v1")),
                                                 transport),
      std::make_shared<OpenAICompatibleProvider>(ProviderID::lmstudio, QUrl(QStringLiteral("http://127.0.0.1:8080/v1")),
                                                 transport),
  };
  for (const auto &provider : refused) {
    SCOPED_TRACE(provider->baseURL().toString().toStdString() + " as " + provider->id());
    EXPECT_EQ(errorOf(provider->stream(chat(kMessages), "m", std::string("secret"))), blocked);
    EXPECT_EQ(errorOf(provider->listModels(std::string("secret"))), blocked);
  }
  EXPECT_EQ(transport->sendCount(), 0);

  // LM Studio on its loopback port passes the client's check.
  transport->setHandler(answerFor);
  auto lmstudio = std::make_shared<OpenAICompatibleProvider>(ProviderID::lmstudio,
                                                             QUrl(QStringLiteral("http://127.0.0.1:1234/v1")), transport);
  EXPECT_EQ(runTask(streamAll(lmstudio, chat(kMessages), "qwen", std::nullopt)).joined(), "ok");
  EXPECT_EQ(transport->sendCount(), 1);
}

TEST(OpenAICompatibleRequests, KeyThatCannotBeAHeaderValueIsRefusedBeforeAnySend) {
  auto transport = std::make_shared<FakeTransport>();
  auto provider = client(ProviderID::openai, transport);
  for (const std::string &key : {std::string("sk-1\r\nX-Evil: 1"), std::string("sk-1\n"), std::string("sk\r"),
                                std::string("sk-1\0tail", 9)}) {
    EXPECT_EQ(errorOf(provider->stream(chat(kMessages), "m", key)), ProviderError::http(401, std::nullopt, "auth"));
    EXPECT_EQ(errorOf(provider->listModels(key)), ProviderError::http(401, std::nullopt, "auth"));
  }
  EXPECT_EQ(transport->sendCount(), 0);
}
