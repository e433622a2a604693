#include "Net/HostSettings.h"

#include <algorithm>

// Every host below is a build setting (CMake cache variable, see cmake/CorvaneBuildSettings.cmake):
// public providers default to their official API hosts, the maker's hosts to empty.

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
