#include "Net/HostSettings.h"

#include <algorithm>

// Public providers' official API hosts. Each can be replaced at build time.
#ifndef CORVANE_RIZEDUZO_HOST
#define CORVANE_RIZEDUZO_HOST "" // no public host known: set it in the build to enable the service
#endif
#ifndef CORVANE_KILO_HOST
#define CORVANE_KILO_HOST "api.kilo.ai"
#endif
#ifndef CORVANE_POLLINATIONS_HOST
#define CORVANE_POLLINATIONS_HOST "gen.pollinations.ai"
#endif
#ifndef CORVANE_POLLINATIONS_TEXT_HOST
#define CORVANE_POLLINATIONS_TEXT_HOST "text.pollinations.ai"
#endif
#ifndef CORVANE_OPENROUTER_HOST
#define CORVANE_OPENROUTER_HOST "openrouter.ai"
#endif
#ifndef CORVANE_GROQ_HOST
#define CORVANE_GROQ_HOST "api.groq.com"
#endif
#ifndef CORVANE_GEMINI_HOST
#define CORVANE_GEMINI_HOST "generativelanguage.googleapis.com"
#endif
#ifndef CORVANE_OPENAI_HOST
#define CORVANE_OPENAI_HOST "api.openai.com"
#endif
#ifndef CORVANE_ANTHROPIC_HOST
#define CORVANE_ANTHROPIC_HOST "api.anthropic.com"
#endif
#ifndef CORVANE_XAI_HOST
#define CORVANE_XAI_HOST "api.x.ai"
#endif
#ifndef CORVANE_NVIDIA_HOST
#define CORVANE_NVIDIA_HOST "integrate.api.nvidia.com"
#endif
#ifndef CORVANE_CEREBRAS_HOST
#define CORVANE_CEREBRAS_HOST "api.cerebras.ai"
#endif
#ifndef CORVANE_DEEPSEEK_HOST
#define CORVANE_DEEPSEEK_HOST "api.deepseek.com"
#endif
#ifndef CORVANE_MOONSHOT_HOST
#define CORVANE_MOONSHOT_HOST "api.moonshot.ai"
#endif
#ifndef CORVANE_MINIMAX_HOST
#define CORVANE_MINIMAX_HOST "api.minimax.io"
#endif
#ifndef CORVANE_MODEL_HUB_HOST
#define CORVANE_MODEL_HUB_HOST "huggingface.co"
#endif
#ifndef CORVANE_MODEL_HUB_SHORT_DOMAIN
#define CORVANE_MODEL_HUB_SHORT_DOMAIN "hf.co"
#endif
#ifndef CORVANE_RAW_FILES_HOST
#define CORVANE_RAW_FILES_HOST "raw.githubusercontent.com"
#endif
#ifndef CORVANE_SIGN_IN_PROJECT_DOMAIN
#define CORVANE_SIGN_IN_PROJECT_DOMAIN "supabase.co"
#endif

// The maker's hosts: set by the build (CMake cache variables), empty when not configured.
#ifndef CORVANE_EDGE_HOST
#define CORVANE_EDGE_HOST ""
#endif
#ifndef CORVANE_ACCOUNT_HOST
#define CORVANE_ACCOUNT_HOST ""
#endif
#ifndef CORVANE_DOCUMENTS_ORIGIN
#define CORVANE_DOCUMENTS_ORIGIN ""
#endif
#ifndef CORVANE_WEBSITE_HOST
#define CORVANE_WEBSITE_HOST "" // the consumer web site
#endif

namespace corvane::HostSettings {

namespace {

QString setting(const char *value) { return QString::fromUtf8(value).trimmed().toLower(); }

struct Entry {
  const char *host;
  const char *path;
};

Entry entryFor(ProviderID provider) {
  switch (provider) {
  case ProviderID::rizeduzo: return {CORVANE_RIZEDUZO_HOST, "/v1"};
  case ProviderID::kilo: return {CORVANE_KILO_HOST, "/api/v1"};
  case ProviderID::pollinations: return {CORVANE_POLLINATIONS_HOST, "/v1"};
  case ProviderID::openrouter: return {CORVANE_OPENROUTER_HOST, "/api/v1"};
  case ProviderID::groq: return {CORVANE_GROQ_HOST, "/openai/v1"};
  case ProviderID::gemini: return {CORVANE_GEMINI_HOST, "/v1beta/openai"};
  case ProviderID::openai: return {CORVANE_OPENAI_HOST, "/v1"};
  case ProviderID::anthropic: return {CORVANE_ANTHROPIC_HOST, "/v1"};
  case ProviderID::xai: return {CORVANE_XAI_HOST, "/v1"};
  case ProviderID::nvidia: return {CORVANE_NVIDIA_HOST, "/v1"};
  case ProviderID::cerebras: return {CORVANE_CEREBRAS_HOST, "/v1"};
  case ProviderID::deepseek: return {CORVANE_DEEPSEEK_HOST, "/v1"};
  case ProviderID::moonshot: return {CORVANE_MOONSHOT_HOST, "/v1"};
  case ProviderID::minimax: return {CORVANE_MINIMAX_HOST, "/v1"};
  default: return {"", ""};
  }
}

/// The host of an origin setting written either as a URL ("https://host") or as a bare host.
QString hostOfOrigin(const char *value) {
  const QString text = QString::fromUtf8(value).trimmed();
  if (text.isEmpty()) return {};
  if (!text.contains(u"://")) return text.toLower();
  return QUrl(text, QUrl::StrictMode).host().toLower();
}

} // namespace

QString providerAPIHost(ProviderID provider) { return setting(entryFor(provider).host); }

QString providerBasePath(ProviderID provider) { return QString::fromUtf8(entryFor(provider).path); }

std::optional<QUrl> providerBaseURL(ProviderID provider) {
  const QString host = providerAPIHost(provider);
  if (host.isEmpty()) return std::nullopt;
  QUrl url;
  url.setScheme(QStringLiteral("https"));
  url.setHost(host);
  url.setPath(providerBasePath(provider));
  if (!url.isValid()) return std::nullopt;
  return url;
}

QString pollinationsTextHost() { return setting(CORVANE_POLLINATIONS_TEXT_HOST); }
QString modelHubHost() { return setting(CORVANE_MODEL_HUB_HOST); }
QString modelHubShortDomain() { return setting(CORVANE_MODEL_HUB_SHORT_DOMAIN); }
QString rawFilesHost() { return setting(CORVANE_RAW_FILES_HOST); }
QString signInProjectDomain() { return setting(CORVANE_SIGN_IN_PROJECT_DOMAIN); }

QString edgeHost() { return setting(CORVANE_EDGE_HOST); }

std::vector<QString> gatewayHosts() {
  std::vector<QString> hosts;
  for (const QString &host :
       {setting(CORVANE_ACCOUNT_HOST), hostOfOrigin(CORVANE_DOCUMENTS_ORIGIN), setting(CORVANE_WEBSITE_HOST)}) {
    if (!host.isEmpty() && std::find(hosts.begin(), hosts.end(), host) == hosts.end()) hosts.push_back(host);
  }
  return hosts;
}

} // namespace corvane::HostSettings
