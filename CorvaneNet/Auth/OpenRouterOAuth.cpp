/*
 * Builds the addresses and performs the exchange for OpenRouter's PKCE sign-in. siteURL makes
 * every https address from the build-time host. authorizeURL adds the callback and S256 challenge
 * to the authorization page, and parseCallbackCode pulls the code out of the browser's return
 * address. exchange posts that code with its verifier to obtain an API key. The caller makes the
 * pair with pkcePair, sends the user to authorizeURL, reads the callback code, then passes it and
 * the same verifier to exchange; nothing is kept between these calls.
 */
#include "Auth/OpenRouterOAuth.h"

#include "Auth/AuthSupport.h"
#include "Models/JSONCoding.h"
#include "Net/ProviderError.h"
#include "Net/ProviderHTTP.h"
#include "Platform/QtText.h"
#include "Platform/TextTrim.h"

#ifndef CORVANE_OPENROUTER_SITE_HOST
#define CORVANE_OPENROUTER_SITE_HOST "openrouter.ai"
#endif

namespace corvane {

namespace {

QUrl siteURL(const QString &path) {
  QUrl url;
  url.setScheme(QStringLiteral("https"));
  // The host is trimmed and lowered so that a build setting with spaces or capitals still gives
  // one canonical host name.
  url.setHost(QString::fromUtf8(CORVANE_OPENROUTER_SITE_HOST).trimmed().toLower(), QUrl::StrictMode);
  url.setPath(path);
  return url;
}

QCoro::Task<std::string> runExchange(std::string code, std::string verifier, std::shared_ptr<HTTPTransport> transport,
                                     QUrl endpoint) {
  JSON fields = JSON::object();
  fields["code"] = std::move(code);
  fields["code_verifier"] = std::move(verifier);
  fields["code_challenge_method"] = "S256";
  const std::string text = dumpJSON(fields);

  HTTPRequest request;
  request.url = std::move(endpoint);
  request.method = "POST";
  request.timeout = std::chrono::seconds(60);
  request.setHeader("Content-Type", "application/json");
  request.setHeader("Accept", "application/json");
  request.body = QByteArray(text.data(), static_cast<qsizetype>(text.size()));

  // The status is read before the body stream is handed on. The whole body is then collected up to
  // maxResponseBytes before the status is judged, so an oversized error answer fails on its size,
  // not its status.
  HTTPResponse response = co_await transport->send(std::move(request));
  const std::int64_t status = response.head.statusCode;
  QByteArray body = co_await ProviderHTTP::collectBody(std::move(response.body), OpenRouterOAuth::maxResponseBytes);
  if (status < 200 || status > 299) throw ProviderError::http(status);

  const JSON json = parseJSON(std::string_view(body.constData(), static_cast<std::size_t>(body.size())));
  // A missing or non-string "key" throws from the reader. Surrounding whitespace is dropped, so a
  // key of only spaces counts as blank below.
  const std::string key = TextTrim::whitespaceAndNewlines(ObjectReader(json).required<std::string>("key"));
  if (key.empty()) throw OpenRouterOAuthError::missingKey();
  co_return key;
}

} // namespace

const char *OpenRouterOAuthError::what() const noexcept {
  return kind_ == Kind::missingKey ? "OpenRouter: no key in the answer" : "OpenRouter: no authorization code";
}

std::ostream &operator<<(std::ostream &out, const OpenRouterOAuthError &error) {
  return out << (error.kind() == OpenRouterOAuthError::Kind::missingKey ? "missingKey" : "missingAuthorizationCode");
}

const QUrl &OpenRouterOAuth::authorizeEndpoint() {
  // Built once on first use and shared by every later call; exchangeEndpoint works the same way.
  static const QUrl url = siteURL(QStringLiteral("/auth"));
  return url;
}

const QUrl &OpenRouterOAuth::exchangeEndpoint() {
  static const QUrl url = siteURL(QStringLiteral("/api/v1/auth/keys"));
  return url;
}

std::pair<std::string, std::string> OpenRouterOAuth::pkcePair() {
  // Only the challenge goes into the authorization address, so the caller must keep the verifier
  // until exchange.
  std::string verifier = AuthSupport::randomToken();
  std::string challengeText = challenge(verifier);
  return {std::move(verifier), std::move(challengeText)};
}

std::string OpenRouterOAuth::challenge(std::string_view verifier) { return AuthSupport::s256Challenge(verifier); }

QUrl OpenRouterOAuth::authorizeURL(const QUrl &callback, std::string_view challengeText) {
  QUrl url = authorizeEndpoint();
  // Characters a query allows, such as ":" and "/", stay as they are.
  url.setQuery(
      AuthSupport::encodeQuery({{QStringLiteral("callback_url"), callback.toString(QUrl::FullyEncoded)},
                                {QStringLiteral("code_challenge"), qtText(challengeText)},
                                {QStringLiteral("code_challenge_method"), QStringLiteral("S256")}},
                               ":/@"),
      QUrl::StrictMode);
  return url;
}

std::string OpenRouterOAuth::parseCallbackCode(const QUrl &url) {
  // An address without a query cannot hold a code, so it fails the same way as one whose code is
  // absent or blank.
  if (!url.isValid() || !url.hasQuery()) throw OpenRouterOAuthError::missingAuthorizationCode();
  const auto items = AuthSupport::queryItems(url.query(QUrl::FullyEncoded));
  // Only the first "code" item counts; a later duplicate is ignored.
  const auto *code = AuthSupport::firstItem(items, u"code");
  if (!code || !code->value) throw OpenRouterOAuthError::missingAuthorizationCode();
  const std::string trimmed = TextTrim::whitespaceAndNewlines(code->value->toStdString());
  if (trimmed.empty()) throw OpenRouterOAuthError::missingAuthorizationCode();
  return trimmed;
}

QCoro::Task<std::string> OpenRouterOAuth::exchange(std::string code, std::string verifier,
                                                   std::shared_ptr<HTTPTransport> transport, QUrl endpoint) {
  // The by-value arguments are moved into the coroutine's own frame, so the caller's strings and
  // transport pointer need not outlive this call.
  return runExchange(std::move(code), std::move(verifier), std::move(transport), std::move(endpoint));
}

} // namespace corvane
