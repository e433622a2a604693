// Which client the registry hands out for each provider, and on which base URL.
#include "FakeTransport.h"

#include "Net/AnthropicProvider.h"
#include "Net/OpenAICompatibleProvider.h"
#include "Net/ProviderRegistry.h"

#include <gtest/gtest.h>

#include <memory>

using namespace corvane;
using corvane::test::FakeTransport;

TEST(ProviderRegistry, KnownProvidersGetTheirClientOnTheTableBaseURL) {
  struct Case {
    ProviderID provider;
    const char *base; // nullptr: no client
  };
  const std::vector<Case> cases = {
      {ProviderID::kilo, "https://api.kilo.ai/api/v1"},
      {ProviderID::pollinations, "https://gen.pollinations.ai/v1"},
      {ProviderID::openrouter, "https://openrouter.ai/api/v1"},
      {ProviderID::groq, "https://api.groq.com/openai/v1"},
      {ProviderID::gemini, "https://generativelanguage.googleapis.com/v1beta/openai"},
      {ProviderID::openai, "https://api.openai.com/v1"},
      {ProviderID::anthropic, "https://api.anthropic.com/v1"},
      {ProviderID::xai, "https://api.x.ai/v1"},
      {ProviderID::nvidia, "https://integrate.api.nvidia.com/v1"},
      {ProviderID::cerebras, "https://api.cerebras.ai/v1"},
      {ProviderID::deepseek, "https://api.deepseek.com/v1"},
      {ProviderID::moonshot, "https://api.moonshot.ai/v1"},
      {ProviderID::minimax, "https://api.minimax.io/v1"},
      {ProviderID::nanogpt, nullptr},
      {ProviderID::hyperbolic, nullptr},
      {ProviderID::venice, nullptr},
      {ProviderID::appleFoundation, nullptr},
      {ProviderID::mlx, nullptr},
      {ProviderID::ollama, nullptr},
      {ProviderID::lmstudio, nullptr},
      {ProviderID::webllm, nullptr},
  };
  auto transport = std::make_shared<FakeTransport>();
  const ProviderRegistry registry(transport);
  const std::optional<QUrl> ignored = QUrl(QStringLiteral("https://llm.example.com/v1"));
  for (const auto &c : cases) {
    SCOPED_TRACE(rawValue(c.provider));
    auto client = registry.provider(c.provider, ignored);
    if (!c.base) {
      EXPECT_FALSE(client);
      EXPECT_FALSE(ProviderRegistry::baseURL(c.provider));
      continue;
    }
    ASSERT_TRUE(client);
    EXPECT_EQ(client->id(), rawValue(c.provider));
    EXPECT_EQ(client->baseURL().toString(), QString::fromUtf8(c.base));
    EXPECT_EQ(ProviderRegistry::baseURL(c.provider), client->baseURL());
    if (c.provider == ProviderID::anthropic) {
      EXPECT_TRUE(std::dynamic_pointer_cast<AnthropicProvider>(client));
    } else {
      auto openAI = std::dynamic_pointer_cast<OpenAICompatibleProvider>(client);
      ASSERT_TRUE(openAI);
      EXPECT_FALSE(openAI->allowedCustomBaseURL());
      EXPECT_FALSE(openAI->preferPollinationsStreaming());
    }
  }
  // "rizeduzo" has a table entry, but its host is a build setting this build leaves empty.
  EXPECT_EQ(static_cast<bool>(registry.provider(ProviderID::rizeduzo)),
            ProviderRegistry::baseURL(ProviderID::rizeduzo).has_value());
}

TEST(ProviderRegistry, CustomEndpointNeedsAnAcceptableURL) {
  auto transport = std::make_shared<FakeTransport>();
  const ProviderRegistry registry(transport);
  EXPECT_FALSE(registry.provider(ProviderID::custom));
  for (const char *refused : {"http://llm.example.com/v1", "https://llm.example.com:8443/v1", "https://localhost/v1",
                              "http://127.0.0.1:0/v1", "https://user:pw@llm.example.com/v1"}) {
    EXPECT_FALSE(registry.provider(ProviderID::custom, QUrl(QString::fromUtf8(refused)))) << refused;
  }
  for (const char *accepted : {"https://llm.example.com/v1", "http://localhost:8080/v1", "http://127.0.0.1:5000"}) {
    SCOPED_TRACE(accepted);
    const QUrl url(QString::fromUtf8(accepted));
    auto client = std::dynamic_pointer_cast<OpenAICompatibleProvider>(registry.provider(ProviderID::custom, url));
    ASSERT_TRUE(client);
    EXPECT_EQ(client->id(), "custom");
    EXPECT_EQ(client->baseURL(), url);
    EXPECT_EQ(client->allowedCustomBaseURL(), url);
    EXPECT_EQ(client->http().allowedCustomBaseURL, url);
  }
}
