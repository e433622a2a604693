#include "Net/EgressPolicy.h"

#include "Net/HostSettings.h"

namespace corvane {

namespace {

const QString kLoopbackHost = QStringLiteral("127.0.0.1");

bool hasPercentOrDotPiece(QStringView path) {
  if (path.contains(u'%')) return true;
  qsizetype start = 0;
  while (start <= path.size()) {
    qsizetype end = path.indexOf(u'/', start);
    if (end < 0) end = path.size();
    const QStringView piece = path.sliced(start, end - start);
    if (piece == u"." || piece == u"..") return true;
    start = end + 1;
  }
  return false;
}

/// The path of a URL as written: after the authority, up to the query or fragment.
QStringView writtenPath(QStringView text) {
  const qsizetype schemeEnd = text.indexOf(u"://");
  if (schemeEnd < 0) return {};
  qsizetype start = schemeEnd + 3;
  while (start < text.size() && text[start] != u'/' && text[start] != u'?' && text[start] != u'#') ++start;
  qsizetype end = start;
  while (end < text.size() && text[end] != u'?' && text[end] != u'#') ++end;
  return text.sliced(start, end - start);
}

} // namespace

struct EgressPolicy::Rules::Parts {
  QString scheme;
  QString host;
  int port = -1;
  QString encodedPath;
  bool hasUserOrPassword = false;
  bool hasFragment = false;

  static std::optional<Parts> of(const QUrl &url) {
    if (!url.isValid()) return std::nullopt;
    Parts parts;
    parts.scheme = url.scheme();
    parts.host = url.host().toLower();
    parts.port = url.port();
    parts.encodedPath = url.path(QUrl::FullyEncoded);
    parts.hasUserOrPassword = !url.userName().isEmpty() || !url.password().isEmpty() ||
                              url.authority().contains(u'@');
    parts.hasFragment = url.hasFragment();
    return parts;
  }
};

EgressPolicy::Hosts EgressPolicy::Hosts::fromBuild() {
  Hosts hosts;
  hosts.edgeHost = HostSettings::edgeHost();
  hosts.gatewayHosts = HostSettings::gatewayHosts();
  for (int i = static_cast<int>(ProviderID::rizeduzo); i <= static_cast<int>(ProviderID::minimax); ++i) {
    hosts.providerHosts.push_back(HostSettings::providerAPIHost(static_cast<ProviderID>(i)));
  }
  hosts.providerHosts.push_back(HostSettings::pollinationsTextHost());
  hosts.providerHosts.push_back(HostSettings::modelHubHost());
  hosts.providerHosts.push_back(HostSettings::rawFilesHost());
  hosts.modelHubShortDomain = HostSettings::modelHubShortDomain();
  hosts.signInProjectDomain = HostSettings::signInProjectDomain();
  return hosts;
}

EgressPolicy::Rules::Rules(const Hosts &hosts) : edgeHost_(hosts.edgeHost.toLower()) {
  for (const QString &host : hosts.gatewayHosts) {
    if (!host.isEmpty()) gatewayHosts_.insert(host.toLower());
  }
  for (const QString &host : hosts.providerHosts) {
    if (!host.isEmpty()) providerHosts_.insert(host.toLower());
  }
  if (!hosts.modelHubShortDomain.isEmpty()) hubSuffix_ = u'.' + hosts.modelHubShortDomain.toLower();
  if (!hosts.signInProjectDomain.isEmpty()) signInSuffix_ = u'.' + hosts.signInProjectDomain.toLower();
}

const EgressPolicy::Rules &EgressPolicy::standard() {
  static const Rules rules(Hosts::fromBuild());
  return rules;
}

bool EgressPolicy::Rules::allowsParts(const Parts &parts, VaultMode vaultMode) const {
  const QString &host = parts.host;
  if (host.isEmpty()) return false;
  if (parts.hasUserOrPassword || parts.hasFragment) return false;

  if (host == kLoopbackHost) {
    return parts.scheme == u"http" && (parts.port == 11434 || parts.port == 1234);
  }
  if (parts.scheme != u"https" || (parts.port != -1 && parts.port != 443)) return false;

  if (isEdgeHost(host)) {
    if (hasPercentOrDotPiece(parts.encodedPath)) return false;
    return parts.encodedPath.startsWith(u"/v1/rizeduzo/") || parts.encodedPath.startsWith(u"/v1/kilo/");
  }
  if (isGatewayHost(host)) {
    if (vaultMode == VaultMode::cloudVault) return true;
    if (hasPercentOrDotPiece(parts.encodedPath)) return false;
    const QString &path = parts.encodedPath;
    return path == u"/api/v2/model-index" || path == u"/api/me" || path.startsWith(u"/api/auth/") ||
           path.startsWith(u"/api/v2/manifest/") || path.startsWith(u"/.well-known/");
  }
  if (providerHosts_.contains(host)) return true;
  return !hubSuffix_.isEmpty() && host.endsWith(hubSuffix_);
}

bool EgressPolicy::Rules::allows(const QUrl &url, VaultMode vaultMode) const {
  const auto parts = Parts::of(url);
  return parts && allowsParts(*parts, vaultMode);
}

bool EgressPolicy::Rules::allows(QStringView urlText, VaultMode vaultMode) const {
  // Both the written form and the parsed form must pass: the written path shows escapes that
  // parsing has already decoded, the parsed form is what is sent.
  const QUrl url(urlText.toString(), QUrl::StrictMode);
  auto parts = Parts::of(url);
  if (!parts || !allowsParts(*parts, vaultMode)) return false;
  parts->encodedPath = writtenPath(urlText).toString();
  return allowsParts(*parts, vaultMode);
}

bool EgressPolicy::Rules::allows(const HTTPRequest &request, VaultMode vaultMode) const {
  if (request.url.isEmpty()) return false;
  if (!allows(request.url, vaultMode)) return false;
  const QString host = request.url.host().toLower();
  if (!isGatewayHost(host) || vaultMode == VaultMode::cloudVault) return true;
  if (!request.url.path(QUrl::FullyDecoded).startsWith(u"/api/auth/")) {
    const QByteArray method = request.effectiveMethod();
    if (method != "GET" && method != "HEAD") return false;
    if (request.url.hasQuery() || request.body) return false;
  }
  return !request.hasHeader("Authorization") && !request.hasHeader("X-API-Key");
}

bool EgressPolicy::Rules::allowsProviderSignIn(const QUrl &url) const {
  const auto parts = Parts::of(url);
  if (!parts || parts->host.isEmpty() || parts->hasUserOrPassword || parts->hasFragment) return false;
  if (parts->scheme != u"https" || (parts->port != -1 && parts->port != 443)) return false;
  if (signInSuffix_.isEmpty() || !parts->host.endsWith(signInSuffix_)) return false;
  const QStringView label = QStringView(parts->host).first(parts->host.size() - signInSuffix_.size());
  if (label.size() < 16 || label.size() > 32) return false;
  for (const QChar c : label) {
    if (!((c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9'))) return false;
  }
  return parts->encodedPath == u"/auth/v1/authorize";
}

bool EgressPolicy::Rules::allowsCustomEndpoint(const QUrl &url, const QUrl &base) const {
  const auto target = Parts::of(url);
  const auto approved = Parts::of(base);
  if (!target || !approved || target->host.isEmpty() || approved->host.isEmpty()) return false;
  if (target->hasUserOrPassword || target->hasFragment) return false;
  if (target->host != approved->host) return false;
  if (target->scheme.toLower() != approved->scheme.toLower()) return false;
  if (target->port != approved->port) return false;
  if (isEdgeHost(target->host) || isGatewayHost(target->host)) return false;
  const QString scheme = target->scheme.toLower();
  if (target->host == kLoopbackHost || target->host == u"localhost") {
    return scheme == u"http" && (target->port == -1 || target->port >= 1);
  }
  return scheme == u"https" && (target->port == -1 || target->port == 443);
}

} // namespace corvane
