#include "Net/EgressPolicy.h"

#include <gtest/gtest.h>

using namespace corvane;

namespace {

EgressPolicy::Hosts testHosts() {
  EgressPolicy::Hosts hosts = EgressPolicy::Hosts::fromBuild();
  hosts.edgeHost = QStringLiteral("edge.maker.test");
  hosts.gatewayHosts = {QStringLiteral("app.maker.test"), QStringLiteral("www.maker.test")};
  return hosts;
}

const EgressPolicy::Rules &rules() {
  static const EgressPolicy::Rules instance(testHosts());
  return instance;
}

QUrl url(const char *text) { return QUrl(QString::fromUtf8(text)); }

struct URLCase {
  const char *url;
  bool allowed;
};

HTTPRequest request(const char *text, QByteArray method = {}, HTTPHeaders headers = {},
                    std::optional<QByteArray> body = std::nullopt) {
  HTTPRequest result;
  result.url = url(text);
  result.method = std::move(method);
  result.headers = std::move(headers);
  result.body = std::move(body);
  return result;
}

} // namespace

TEST(EgressPolicy, URLRulesInDeviceOnlyMode) {
  const URLCase cases[] = {
      // Local model servers: http on 127.0.0.1 with one of the two ports only.
      {"http://127.0.0.1:11434/api/tags", true},
      {"http://127.0.0.1:1234/v1/models", true},
      {"http://localhost:11434/api/tags", false},
      {"http://127.0.0.1/api/tags", false},
      {"https://127.0.0.1:11434/api/tags", false},
      {"http://127.0.0.1:8080/", false},
      {"http://[::1]:11434/api/tags", false},
      {"https://[::1]/", false},
      {"https://localhost/", false},
      // Provider hosts: https, port absent or 443, any path; the host compared in lower case.
      {"https://api.openai.com/v1/chat/completions", true},
      {"https://API.OpenAI.COM/v1/models", true},
      {"https://api.openai.com:443/v1", true},
      {"https://api.openai.com:8443/v1", false},
      {"http://api.openai.com/v1", false},
      {"https://api.openai.com./v1", false},
      {"https://user:secret@api.openai.com/v1", false},
      {"https://user@api.openai.com/v1", false},
      {"https://api.openai.com/v1#section", false},
      {"https://api.openai.com.evil.test/v1", false},
      {"https://api.anthropic.com/v1/messages", true},
      {"https://text.pollinations.ai/openai", true},
      {"https://huggingface.co/api/models", true},
      {"https://raw.githubusercontent.com/a/b/main/c.json", true},
      {"api.openai.com/v1", false},
      {"https://evil.test/", false},
      // Subdomains of the model hub's short domain, never the bare domain.
      {"https://cdn-lfs.hf.co/repo/file", true},
      {"https://hf.co/repo", false},
      {"https://evilhf.co/repo", false},
      // The edge proxy: two path prefixes, no escapes, no dot pieces.
      {"https://edge.maker.test/v1/rizeduzo/chat/completions", true},
      {"https://edge.maker.test/v1/kilo/any/other/path", true},
      {"https://edge.maker.test/v1/rizeduzo/../admin", false},
      {"https://edge.maker.test/v1/rizeduzo/%2e%2e/admin", false},
      {"https://edge.maker.test/v1/rizeduzo/a%2Fb", false},
      {"https://edge.maker.test/v1/rizeduzo/./x", false},
      {"https://edge.maker.test/v1/rizeduzo", false},
      {"https://edge.maker.test/v1/other/chat/completions", false},
      {"https://edge.maker.test:8443/v1/kilo/x", false},
      // Gateway hosts in device-only mode.
      {"https://app.maker.test/api/me", true},
      {"https://app.maker.test/api/v2/model-index", true},
      {"https://app.maker.test/api/v2/model-index/", false},
      {"https://www.maker.test/api/v2/manifest/free-routes", true},
      {"https://app.maker.test/api/auth/session", true},
      {"https://app.maker.test/.well-known/jwks.json", true},
      {"https://app.maker.test/api/keys", false},
      {"https://app.maker.test/api/auth/../keys", false},
      {"https://app.maker.test/", false},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(rules().allows(url(c.url), VaultMode::deviceOnly), c.allowed) << c.url;
  }
}

TEST(EgressPolicy, PercentEscapesAreJudgedAsWritten) {
  // A parsed URL has already decoded escapes of unreserved characters ("%41" is sent as "A"); the
  // written form is refused wherever the path rules refuse escapes.
  const URLCase cases[] = {
      {"https://edge.maker.test/v1/kilo/%41", false},
      {"https://edge.maker.test/v1/kilo/%2e%2e/x", false},
      {"https://edge.maker.test/v1/kilo/A", true},
      {"https://app.maker.test/api/auth/%41", false},
      {"https://api.openai.com/v1/%41", true},
      {"https://edge.maker.test/v1/kilo/%zz", false},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(rules().allows(QString::fromUtf8(c.url), VaultMode::deviceOnly), c.allowed) << c.url;
  }
  EXPECT_EQ(url("https://edge.maker.test/v1/kilo/%41").path(), QStringLiteral("/v1/kilo/A"));
}

TEST(EgressPolicy, RequestRulesOnGatewayHosts) {
  struct Case {
    HTTPRequest request;
    VaultMode mode;
    bool allowed;
    const char *what;
  };
  const QByteArray json = R"({"email":"a@b.c"})";
  const Case cases[] = {
      {request("https://app.maker.test/api/me"), VaultMode::deviceOnly, true, "GET /api/me"},
      {request("https://app.maker.test/api/me", "HEAD"), VaultMode::deviceOnly, true, "HEAD /api/me"},
      {request("https://app.maker.test/api/me?x=1"), VaultMode::deviceOnly, false, "query"},
      {request("https://app.maker.test/api/me?"), VaultMode::deviceOnly, false, "empty query"},
      {request("https://app.maker.test/api/me", "POST"), VaultMode::deviceOnly, false, "POST"},
      {request("https://app.maker.test/api/me", "get"), VaultMode::deviceOnly, false, "lower-case method"},
      {request("https://app.maker.test/api/me", "GET", {}, QByteArray()), VaultMode::deviceOnly, false, "empty body"},
      {request("https://app.maker.test/api/v2/manifest/free-routes", "GET", {{"Authorization", "Bearer k"}}),
       VaultMode::deviceOnly, false, "manifest with Authorization"},
      {request("https://app.maker.test/api/auth/session", "POST", {{"Content-Type", "application/json"}}, json),
       VaultMode::deviceOnly, true, "auth POST with body"},
      {request("https://app.maker.test/api/auth/session?next=1", "DELETE"), VaultMode::deviceOnly, true,
       "auth with query"},
      {request("https://app.maker.test/api/auth/session", "POST", {{"x-api-key", "k"}}, json),
       VaultMode::deviceOnly, false, "auth with X-API-Key"},
      {request("https://app.maker.test/api/auth/session", "POST", {{"AUTHORIZATION", "Bearer k"}}, json),
       VaultMode::deviceOnly, false, "auth with Authorization in capitals"},
      {request("https://app.maker.test/api/keys"), VaultMode::deviceOnly, false, "other /api/ path"},
      {request("https://app.maker.test/anything/else?q=1", "PUT", {{"Authorization", "Bearer k"}}, json),
       VaultMode::cloudVault, true, "cloud vault: anything"},
      {request("https://api.openai.com/v1/chat/completions", "POST", {{"Authorization", "Bearer k"}}, json),
       VaultMode::deviceOnly, true, "provider host with key"},
      {request("https://evil.test/v1", "GET"), VaultMode::cloudVault, false, "unknown host"},
      {HTTPRequest{}, VaultMode::deviceOnly, false, "no URL"},
  };
  for (const auto &c : cases) EXPECT_EQ(rules().allows(c.request, c.mode), c.allowed) << c.what;
}

TEST(EgressPolicy, ProviderSignInPages) {
  const URLCase cases[] = {
      {"https://abcdefghij0123456789.supabase.co/auth/v1/authorize?provider=google", true},
      {"https://abcdefghijklmnop.supabase.co/auth/v1/authorize", true},                  // 16
      {"https://abcdefghijklmnopqrstuvwxyz012345.supabase.co/auth/v1/authorize", true},  // 32
      {"https://abcdefghijklmno.supabase.co/auth/v1/authorize", false},                  // 15
      {"https://abcdefghijklmnopqrstuvwxyz0123456.supabase.co/auth/v1/authorize", false}, // 33
      {"https://abcdefghij0123456789.supabase.co/auth/v1/authorize/", false},
      {"https://abcdefghij0123456789.supabase.co/auth/v1/authorize#x", false},
      {"https://a.abcdefghij0123456789.supabase.co/auth/v1/authorize", false},
      {"https://abcdefghij-123456789.supabase.co/auth/v1/authorize", false},
      {"http://abcdefghij0123456789.supabase.co/auth/v1/authorize", false},
      {"https://abcdefghij0123456789.supabase.co:8443/auth/v1/authorize", false},
      {"https://abcdefghij0123456789.supabase.co:443/auth/v1/authorize", true},
      {"https://user@abcdefghij0123456789.supabase.co/auth/v1/authorize", false},
      {"https://abcdefghij0123456789.supabase.co.evil.test/auth/v1/authorize", false},
  };
  for (const auto &c : cases) EXPECT_EQ(rules().allowsProviderSignIn(url(c.url)), c.allowed) << c.url;
}

TEST(EgressPolicy, CustomEndpoints) {
  struct Case {
    const char *url;
    const char *base;
    bool allowed;
  };
  const Case cases[] = {
      {"http://localhost:8080/v1", "http://localhost:8080/v1", true},
      {"http://localhost:8080/v1/chat/completions", "http://localhost:8080/v1", true},
      {"http://127.0.0.1/v1", "http://127.0.0.1/v1", true},
      {"https://localhost/v1", "https://localhost/v1", false},
      {"http://127.0.0.1:0/v1", "http://127.0.0.1:0/v1", false},
      {"https://llm.example.test/v1", "https://llm.example.test/v1", true},
      {"https://llm.example.test:443/v1", "https://llm.example.test:443/v1", true},
      {"https://llm.example.test:8443/v1", "https://llm.example.test:8443/v1", false},
      {"http://llm.example.test/v1", "http://llm.example.test/v1", false},
      {"https://llm.example.test:443/v1", "https://llm.example.test/v1", false},
      {"http://localhost:8081/v1", "http://localhost:8080/v1", false},
      {"https://other.example.test/v1", "https://llm.example.test/v1", false},
      {"http://localhost:8080/v1", "https://localhost:8080/v1", false},
      {"https://user:pw@llm.example.test/v1", "https://llm.example.test/v1", false},
      {"https://llm.example.test/v1#x", "https://llm.example.test/v1", false},
      {"https://app.maker.test/v1", "https://app.maker.test/v1", false},
      {"https://www.maker.test/v1", "https://www.maker.test/v1", false},
      {"https://edge.maker.test/v1/kilo/", "https://edge.maker.test/v1/kilo/", false},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(rules().allowsCustomEndpoint(url(c.url), url(c.base)), c.allowed) << c.url << " / " << c.base;
  }
}

TEST(EgressPolicy, BuildTablesKnowTheProvidersAndBlockUnsetMakerHosts) {
  for (const char *text : {"https://api.openai.com/v1", "https://api.groq.com/openai/v1", "https://openrouter.ai/api/v1",
                           "https://generativelanguage.googleapis.com/v1beta/openai", "https://api.x.ai/v1",
                           "https://integrate.api.nvidia.com/v1", "https://api.cerebras.ai/v1",
                           "https://api.deepseek.com/v1", "https://api.moonshot.ai/v1", "https://api.minimax.io/v1",
                           "https://api.kilo.ai/api/v1", "https://gen.pollinations.ai/v1"}) {
    EXPECT_TRUE(EgressPolicy::allows(url(text), VaultMode::deviceOnly)) << text;
  }
  // Maker hosts left empty by the build match nothing.
  EXPECT_FALSE(EgressPolicy::allows(url("https:///v1/kilo/x"), VaultMode::cloudVault));
}
