/*
 * Builds the authorize address for a provider sign-in through the account service's auth server
 * and checks the custom-scheme callback that comes back. makeRequest validates the base address
 * and provider name. It then puts the verifier's S256 challenge and a redirect address carrying
 * the state into the query, and checks the result against the loopback or egress rule. The
 * returned request keeps verifier and state. code takes the callback URL with that same request,
 * matches the state, turns an auth-server error into a refusal, and returns the one-time code only
 * if its form is plausible.
 */
#include "Auth/ProviderSignIn.h"

#include "Auth/AuthSupport.h"
#include "Net/EgressPolicy.h"
#include "Platform/Graphemes.h"
#include "Platform/QtText.h"

namespace corvane {

namespace {

// A provider name is 2 to 32 lowercase ASCII letters or underscores: "google" passes, while
// "Google" and "g" fail.
bool isProviderName(std::string_view provider) {
  if (provider.size() < 2 || provider.size() > 32) return false;
  for (const char c : provider) {
    if (!((c >= 'a' && c <= 'z') || c == '_')) return false;
  }
  return true;
}

// A code is 8 to 128 ASCII letters, digits or '-'. Anything else, such as a '.' or a space, is
// treated as no code.
bool isCode(const QString &code) {
  if (code.size() < 8 || code.size() > 128) return false;
  for (const QChar c : code) {
    const char16_t u = c.unicode();
    const bool ok = (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') || u == '-';
    if (!ok) return false;
  }
  return true;
}

} // namespace

const char *ProviderSignInError::what() const noexcept {
  switch (kind_) {
  case Kind::refused: return "provider sign-in: refused";
  case Kind::cancelled: return "provider sign-in: cancelled";
  case Kind::unavailable: return "provider sign-in: unavailable";
  case Kind::stateMismatch: return "provider sign-in: state mismatch";
  case Kind::missingCode: return "provider sign-in: missing code";
  case Kind::notFinished: return "provider sign-in: not finished";
  }
  return "provider sign-in";
}

std::ostream &operator<<(std::ostream &out, const ProviderSignInError &error) {
  switch (error.kind()) {
  case ProviderSignInError::Kind::refused: return out << "refused(" << error.reason() << ")";
  case ProviderSignInError::Kind::cancelled: return out << "cancelled";
  case ProviderSignInError::Kind::unavailable: return out << "unavailable";
  case ProviderSignInError::Kind::stateMismatch: return out << "stateMismatch";
  case ProviderSignInError::Kind::missingCode: return out << "missingCode";
  case ProviderSignInError::Kind::notFinished: return out << "notFinished";
  }
  return out;
}

std::string ProviderSignIn::randomToken() { return AuthSupport::randomToken(); }

std::string ProviderSignIn::challenge(std::string_view verifier) { return AuthSupport::s256Challenge(verifier); }

QUrl ProviderSignIn::redirectURL(std::string_view state) {
  QUrl url;
  // fromLatin1 is enough here because both constants are plain ASCII.
  url.setScheme(QString::fromLatin1(callbackScheme.data(), static_cast<qsizetype>(callbackScheme.size())));
  url.setHost(QString::fromLatin1(callbackHost.data(), static_cast<qsizetype>(callbackHost.size())));
  url.setQuery(AuthSupport::encodeQuery({{QStringLiteral("cv_state"), qtText(state)}}), QUrl::StrictMode);
  return url;
}

ProviderSignInRequest ProviderSignIn::makeRequest(const QUrl &supabaseURL, std::string_view provider,
                                                  std::string verifier, std::string state,
                                                  std::optional<int> loopbackPort) {
  // Only a bare origin is accepted, since the path and query are replaced below. A query, a
  // fragment, or any path other than "/" makes the service unavailable.
  if (!supabaseURL.isValid() || supabaseURL.hasQuery() || supabaseURL.hasFragment()) {
    throw ProviderSignInError::unavailable();
  }
  const QString path = supabaseURL.path(QUrl::FullyEncoded);
  if (!path.isEmpty() && path != u"/") throw ProviderSignInError::unavailable();
  if (!isProviderName(provider)) throw ProviderSignInError::unavailable();

  QUrl url = supabaseURL;
  url.setPath(QStringLiteral("/auth/v1/authorize"));
  // The state travels inside the redirect address, which is how code() later ties a callback to
  // this request.
  const QString redirect = redirectURL(state).toString(QUrl::FullyEncoded);
  url.setQuery(AuthSupport::encodeQuery({
                   {QStringLiteral("provider"), QString::fromLatin1(provider.data(), static_cast<qsizetype>(provider.size()))},
                   {QStringLiteral("redirect_to"), redirect},
                   {QStringLiteral("code_challenge"), QString::fromStdString(challenge(verifier))},
                   {QStringLiteral("code_challenge_method"), QStringLiteral("s256")},
               }),
               QUrl::StrictMode);
  // Checked again after the StrictMode query is set, since a rejected query can leave the URL
  // invalid.
  if (!url.isValid()) throw ProviderSignInError::unavailable();

  if (!loopbackPort) {
    if (!EgressPolicy::allowsProviderSignIn(url)) throw ProviderSignInError::unavailable();
  } else {
    const bool local = url.scheme() == u"http" && url.host() == u"127.0.0.1" && url.port() != -1 &&
                       url.port() == *loopbackPort && url.userName().isEmpty() && url.password().isEmpty();
    if (!local) throw ProviderSignInError::unavailable();
  }
  // The request keeps the verifier and state, so the same object can be passed to code() and later
  // used for the code exchange.
  return ProviderSignInRequest{url, QString::fromLatin1(callbackScheme.data(), static_cast<qsizetype>(callbackScheme.size())),
                               std::move(verifier), std::move(state)};
}

std::string ProviderSignIn::code(const QUrl &callbackURL, const ProviderSignInRequest &request) {
  if (!callbackURL.isValid()) throw ProviderSignInError::missingCode();
  if (callbackURL.scheme().toLower() != QLatin1StringView(callbackScheme) ||
      callbackURL.host().toLower() != QLatin1StringView(callbackHost)) {
    throw ProviderSignInError::missingCode();
  }
  // Query items first, then the fragment read the same way, in its encoded form.
  std::vector<AuthSupport::QueryItem> items = AuthSupport::queryItems(callbackURL.query(QUrl::FullyEncoded));
  for (auto &item : AuthSupport::queryItems(callbackURL.fragment(QUrl::FullyEncoded))) items.push_back(std::move(item));

  // The first cv_state found wins, and query items come before fragment items. It must be present,
  // non-empty and equal to the request's state before anything else, including a reported error,
  // is believed.
  const auto *state = AuthSupport::firstItem(items, u"cv_state");
  if (!state || !state->value || state->value->isEmpty() || *state->value != qtText(request.state)) {
    throw ProviderSignInError::stateMismatch();
  }

  const auto *description = AuthSupport::firstItem(items, u"error_description");
  const auto *error = AuthSupport::firstItem(items, u"error");
  std::optional<QString> reason;
  // When both are present, error_description is preferred over error.
  if (description && description->value) {
    reason = description->value;
  } else if (error && error->value) {
    reason = error->value;
  }
  if (reason) {
    QString readable = *reason;
    // '+' and '_' become spaces, so error=access_denied reads "access denied". The text is then
    // cut to maxReasonCharacters.
    readable.replace(u'+', u' ');
    readable.replace(u'_', u' ');
    throw ProviderSignInError::refused(Graphemes::prefix(readable.toStdString(), maxReasonCharacters));
  }

  // Reached only with a matching state and no error item. A code of the wrong length or characters
  // is reported as missing.
  const auto *code = AuthSupport::firstItem(items, u"code");
  if (!code || !code->value || !isCode(*code->value)) throw ProviderSignInError::missingCode();
  return code->value->toStdString();
}

std::string ProviderSignIn::code(const QString &callbackURL, const ProviderSignInRequest &request) {
  // Browser text is parsed tolerantly, then checked exactly like a QUrl.
  return code(QUrl(callbackURL, QUrl::TolerantMode), request);
}

} // namespace corvane
