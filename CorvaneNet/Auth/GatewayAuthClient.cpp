/*
 * Implements the account API client: each call builds a request from the shared read-only State,
 * sends it through perform and reads the JSON answer into a session, a provider configuration or
 * an account. perform is the single place requests leave; it refuses an empty or invalid URL and a
 * gateway host the egress rules do not allow, reads the body up to maxBodyBytes, and turns every
 * transport failure into a network error. Refused statuses become server errors through from(),
 * which reads the error envelope and Retry-After. A sign-in's session expires at the clock's now
 * plus the cookie's Max-Age, or SessionCookie::defaultMaxAge.
 */
#include "Auth/GatewayAuthClient.h"

#include "Auth/SessionCookie.h"
#include "Models/JSONCoding.h"
#include "Net/ProviderError.h"
#include "Net/ProviderHTTP.h"
#include "Platform/NumberText.h"
#include "Platform/TextTrim.h"

#include <chrono>
#include <cmath>
#include <utility>

#ifndef CORVANE_ACCOUNT_HOST
// An empty host makes productionBaseURL empty, and perform then refuses every call before sending.
#define CORVANE_ACCOUNT_HOST ""
#endif

namespace corvane {

// Each coroutine holds its own shared pointer to the state, so a call in progress keeps it alive
// even if the client is destroyed.
struct GatewayAuthClient::State {
  std::shared_ptr<HTTPTransport> transport;
  QUrl baseURL;
  std::shared_ptr<Clock> clock;
  std::shared_ptr<const EgressPolicy::Rules> egress;
};

namespace {

using namespace std::chrono_literals;
using State = GatewayAuthClient::State;
using StatePtr = std::shared_ptr<const State>;

struct Answer {
  std::int64_t status = 0;
  HTTPHeaders headers;
  QByteArray body;
};

std::string_view view(const QByteArray &bytes) {
  return std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

QByteArray bytes(const std::string &text) { return QByteArray(text.data(), static_cast<qsizetype>(text.size())); }

/// The answer's header fields with one entry per name: repeated fields joined with ", ", as one
/// value per name. The transport hands repeated Set-Cookie lines over joined with line feeds; they
/// are joined with ", " too, the form the cookie parser splits.
HTTPHeaders mergedHeaders(const HTTPHeaders &fields) {
  HTTPHeaders merged;
  for (const auto &field : fields) {
    const QByteArray &name = field.first;
    QByteArray text = field.second;
    if (headerNameEquals(view(name), "set-cookie")) text.replace('\n', ", ");
    auto it = std::find_if(merged.begin(), merged.end(),
                           [&](const auto &field) { return headerNameEquals(view(field.first), view(name)); });
    if (it == merged.end()) {
      merged.emplace_back(name, text);
    } else {
      it->second += ", " + text;
    }
  }
  return merged;
}

HTTPRequest buildRequest(const State &state, const QString &path, const QByteArray &method,
                         std::chrono::milliseconds timeout, std::optional<QByteArray> body,
                         const std::optional<StoredSession> &session) {
  ProviderHTTP http;
  http.baseURL = state.baseURL;
  HTTPRequest request;
  // An empty base gives an empty URL, which perform refuses.
  request.url = state.baseURL.isEmpty() ? QUrl() : http.urlFor(path);
  request.method = method;
  request.timeout = timeout;
  request.setHeader("Accept", "application/json");
  // Only POST carries a body and the JSON and CSRF fields; a GET drops any body passed.
  if (method == "POST") {
    request.setHeader("Content-Type", "application/json");
    request.setHeader("x-corvane-csrf", "1");
    request.body = std::move(body);
  }
  // Sent only when a session is given.
  if (session) request.setHeader("Cookie", bytes(session->cookieName() + "=" + session->token()));
  return request;
}

/// Sends a request after the egress check and reads its whole answer.
QCoro::Task<Answer> perform(StatePtr state, HTTPRequest request) {
  // Without a configured service there is nowhere the request may go.
  if (request.url.isEmpty() || !request.url.isValid()) throw GatewayAuthError::egressRefused();
  const QString host = request.url.host().toLower();
  // Hosts the rules do not count as gateway hosts are sent without the allows check.
  if (!host.isEmpty() && state->egress->isGatewayHost(host) &&
      !state->egress->allows(request, VaultMode::deviceOnly)) {
    throw GatewayAuthError::egressRefused();
  }
  bool tooLarge = false;
  try {
    HTTPResponse response = co_await state->transport->send(std::move(request));
    Answer answer;
    answer.status = response.head.statusCode;
    answer.headers = mergedHeaders(response.head.headerFields);
    while (true) {
      std::optional<QByteArray> chunk = co_await response.body.next();
      if (!chunk) break;
      // Compared as a difference so no sum is formed: with 65,000 bytes read, a 600-byte chunk
      // exceeds the 536 left and ends the read.
      if (chunk->size() > GatewayAuthClient::maxBodyBytes - answer.body.size()) {
        tooLarge = true;
        break; // dropping the stream stops the download
      }
      answer.body += *chunk;
    }
    // A too-large body falls through to the network error at the end.
    if (!tooLarge) co_return answer;
  } catch (const ProviderError &error) {
    // Only a network ProviderError keeps its code; any other failure becomes URLError::unknown.
    if (error.kind() == ProviderError::Kind::network) throw GatewayAuthError::network(error.networkCode());
    throw GatewayAuthError::network(URLError::unknown);
  } catch (...) {
    throw GatewayAuthError::network(URLError::unknown);
  }
  throw GatewayAuthError::network(URLError::unknown);
}

// The status 200 with "invalid_response" marks an accepted answer that could not be read.
GatewayAuthError invalidResponse() { return GatewayAuthError::server(200, std::string("invalid_response")); }

/// The "account" of an account answer: absent when missing or null. Throws for any other shape.
std::optional<AccountSummary> readAccountAnswer(const QByteArray &body) {
  try {
    const JSON json = parseJSON(view(body));
    const ObjectReader answer(json);
    // A missing or null "account" is absent; any other shape, or no "id", throws and becomes
    // invalidResponse.
    if (!answer.contains("account") || answer.json()["account"].is_null()) return std::nullopt;
    const ObjectReader account(answer.json()["account"]);
    return AccountSummary{account.required<std::string>("id"), account.optional<std::string>("email")};
  } catch (...) {
    throw invalidResponse();
  }
}

QCoro::Task<GatewayAuthClient::SignIn> signInWith(StatePtr state, QString path, std::chrono::milliseconds timeout,
                                                  JSON fields, std::vector<std::int64_t> accepted) {
  std::string text;
  try {
    // Dumping throws for a string that is not valid UTF-8.
    text = dumpJSON(fields);
  } catch (...) {
    throw GatewayAuthError::network(URLError::unknown); // a text that is not UTF-8 cannot be sent
  }
  HTTPRequest request = buildRequest(*state, path, "POST", timeout, bytes(text), std::nullopt);
  // Kept before the request is moved away, because the cookie parser is given it.
  const QUrl url = request.url;
  Answer answer = co_await perform(state, std::move(request));
  if (std::find(accepted.begin(), accepted.end(), answer.status) == accepted.end()) {
    throw GatewayAuthError::from(answer.status, answer.headers, answer.body);
  }
  const std::optional<AccountSummary> account = readAccountAnswer(answer.body);
  // A sign-in answer must name an account.
  if (!account) throw invalidResponse();
  const WallTime issuedAt = state->clock->now();
  const auto cookie = SessionCookie::parse(answer.headers, url, issuedAt);
  if (!cookie) throw GatewayAuthError::missingSessionCookie();
  // A Max-Age of 3600 gives expiresAt = issuedAt + 3600 s; fractional seconds are truncated to the
  // clock's tick.
  const double lifetime = cookie->maxAge.value_or(SessionCookie::defaultMaxAge);
  const WallTime expiresAt =
      issuedAt + std::chrono::duration_cast<WallTime::duration>(std::chrono::duration<double>(lifetime));
  GatewayAuthClient::SignIn result{
      StoredSession(cookie->name, cookie->token, account->id, account->email, issuedAt, expiresAt), *account};
  co_return result;
}

QCoro::Task<std::optional<GatewayAuthClient::ProviderConfig>> fetchProviderConfig(StatePtr state) {
  HTTPRequest request = buildRequest(*state, QStringLiteral("auth/oauth-config"), "GET", 15s, std::nullopt, std::nullopt);
  Answer answer = co_await perform(state, std::move(request));
  if (answer.status != 200) throw GatewayAuthError::from(answer.status, answer.headers, answer.body);
  bool enabled = false;
  std::optional<std::string> address;
  std::vector<std::string> providers;
  try {
    const JSON json = parseJSON(view(answer.body));
    const ObjectReader reader(json);
    enabled = reader.required<bool>("enabled");
    address = reader.optional<std::string>("supabase_url");
    // A missing or null "providers" gives an empty list; any other non-array, or an entry without
    // "id", makes the answer invalid.
    if (json.contains("providers") && !json["providers"].is_null()) {
      const JSON &list = json["providers"];
      if (!list.is_array()) throw invalidResponse();
      for (const JSON &entry : list) providers.push_back(ObjectReader(entry).required<std::string>("id"));
    }
  } catch (...) {
    throw invalidResponse();
  }
  // Off, no address, an empty address or an unparsable one all give absent rather than an error.
  if (!enabled || !address) co_return std::nullopt;
  const QUrl url(QString::fromStdString(*address), QUrl::StrictMode);
  if (address->empty() || !url.isValid()) co_return std::nullopt;
  co_return GatewayAuthClient::ProviderConfig{url, std::move(providers)};
}

QCoro::Task<std::optional<AccountSummary>> fetchMe(StatePtr state, std::optional<StoredSession> session) {
  HTTPRequest request = buildRequest(*state, QStringLiteral("me"), "GET", 15s, std::nullopt, session);
  Answer answer = co_await perform(state, std::move(request));
  if (answer.status != 200) throw GatewayAuthError::from(answer.status, answer.headers, answer.body);
  // A 200 answer without an account gives absent.
  co_return readAccountAnswer(answer.body);
}

QCoro::Task<bool> postSignOut(StatePtr state, StoredSession session) {
  // Everything, the egress refusal included, sits inside the try, so each failure yields false.
  try {
    HTTPRequest request =
        buildRequest(*state, QStringLiteral("auth/signout"), "POST", 5s, QByteArray("{}"), std::optional(session));
    Answer answer = co_await perform(state, std::move(request));
    co_return answer.status == 200;
  } catch (...) {
    co_return false;
  }
}

} // namespace

// MARK: - GatewayAuthError

GatewayAuthError GatewayAuthError::server(std::int64_t status, std::optional<std::string> code,
                                          std::optional<std::string> message, std::optional<double> retryAfter) {
  GatewayAuthError error(Kind::server);
  error.status_ = status;
  error.code_ = std::move(code);
  error.message_ = std::move(message);
  error.retryAfter_ = retryAfter;
  return error;
}

GatewayAuthError GatewayAuthError::network(int urlErrorCode) {
  GatewayAuthError error(Kind::network);
  error.networkCode_ = urlErrorCode;
  return error;
}

GatewayAuthError GatewayAuthError::missingSessionCookie() { return GatewayAuthError(Kind::missingSessionCookie); }
GatewayAuthError GatewayAuthError::egressRefused() { return GatewayAuthError(Kind::egressRefused); }

GatewayAuthError GatewayAuthError::from(std::int64_t status, const HTTPHeaders &headers, const QByteArray &body) {
  std::optional<std::string> code;
  std::optional<std::string> message;
  try {
    const JSON json = parseJSON(view(body));
    // A body without the envelope leaves code and message absent instead of failing.
    if (!json.is_object() || !json.contains("error")) throw invalidResponse();
    const ObjectReader error(json["error"]);
    auto readCode = error.optional<std::string>("code");
    auto readMessage = error.optional<std::string>("message");
    code = std::move(readCode);
    message = std::move(readMessage);
  } catch (...) {
    code.reset();
    message.reset();
  }
  std::optional<double> retryAfter;
  // Only the first Retry-After is read; " 30 " is trimmed and read as 30.0.
  for (const auto &[name, value] : headers) {
    if (!headerNameEquals(view(name), "retry-after")) continue;
    const std::string text = TextTrim::spacesAndTabs(view(value));
    retryAfter = NumberText::floatingPoint(text);
    // Not-a-number is no wait at all.
    if (retryAfter && std::isnan(*retryAfter)) retryAfter.reset();
    break;
  }
  return server(status, std::move(code), std::move(message), retryAfter);
}

// Fixed text per kind; status, code and message are not included.
const char *GatewayAuthError::what() const noexcept {
  switch (kind_) {
  case Kind::server: return "account service: refused";
  case Kind::network: return "account service: network";
  case Kind::missingSessionCookie: return "account service: no session cookie";
  case Kind::egressRefused: return "account service: egress refused";
  }
  return "account service";
}

bool GatewayAuthError::operator==(const GatewayAuthError &other) const noexcept {
  return kind_ == other.kind_ && status_ == other.status_ && code_ == other.code_ && message_ == other.message_ &&
         retryAfter_ == other.retryAfter_ && networkCode_ == other.networkCode_;
}

// A server error with status 429, no code or message and a 30 s wait prints "server(429, none,
// none, 30)".
std::ostream &operator<<(std::ostream &out, const GatewayAuthError &error) {
  switch (error.kind()) {
  case GatewayAuthError::Kind::server:
    out << "server(" << error.status() << ", " << error.code().value_or("none") << ", "
        << error.message().value_or("none") << ", ";
    if (error.retryAfter()) {
      out << *error.retryAfter();
    } else {
      out << "none";
    }
    return out << ")";
  case GatewayAuthError::Kind::network: return out << "network(" << error.networkCode() << ")";
  case GatewayAuthError::Kind::missingSessionCookie: return out << "missingSessionCookie";
  case GatewayAuthError::Kind::egressRefused: return out << "egressRefused";
  }
  return out;
}

// MARK: - GatewayAuthClient

QUrl GatewayAuthClient::productionBaseURL() {
  const QString host = QString::fromUtf8(CORVANE_ACCOUNT_HOST).trimmed().toLower();
  if (host.isEmpty()) return {};
  QUrl url;
  url.setScheme(QStringLiteral("https"));
  url.setHost(host, QUrl::StrictMode);
  url.setPath(QStringLiteral("/api"));
  return url.isValid() ? url : QUrl();
}

GatewayAuthClient::GatewayAuthClient(std::shared_ptr<HTTPTransport> transport)
    : GatewayAuthClient(std::move(transport), productionBaseURL(), SystemClock::shared()) {}

GatewayAuthClient::GatewayAuthClient(std::shared_ptr<HTTPTransport> transport, QUrl baseURL,
                                     std::shared_ptr<Clock> clock, std::shared_ptr<const EgressPolicy::Rules> egress) {
  // The aliasing constructor with an empty owner points at the standard rules without owning them,
  // so they are never deleted through it.
  if (!egress) egress = std::shared_ptr<const EgressPolicy::Rules>(std::shared_ptr<void>(), &EgressPolicy::standard());
  state_ = std::make_shared<const State>(State{std::move(transport), std::move(baseURL), std::move(clock), std::move(egress)});
}

const QUrl &GatewayAuthClient::baseURL() const { return state_->baseURL; }

QCoro::Task<GatewayAuthClient::SignIn> GatewayAuthClient::signIn(std::string email, std::string password) const {
  JSON body = JSON::object();
  body["email"] = std::move(email);
  body["password"] = std::move(password);
  // Password sign-in accepts only 200 and waits at most 15 s.
  return signInWith(state_, QStringLiteral("auth/signin"), 15s, std::move(body), {200});
}

QCoro::Task<GatewayAuthClient::SignIn> GatewayAuthClient::signInWithCode(std::string code, std::string verifier) const {
  JSON body = JSON::object();
  body["code"] = std::move(code);
  body["code_verifier"] = std::move(verifier);
  // The code exchange accepts 200 or 201 and waits at most 20 s.
  return signInWith(state_, QStringLiteral("auth/oauth"), 20s, std::move(body), {200, 201});
}

QCoro::Task<std::optional<GatewayAuthClient::ProviderConfig>> GatewayAuthClient::providerConfig() const {
  return fetchProviderConfig(state_);
}

QCoro::Task<std::optional<AccountSummary>> GatewayAuthClient::me(std::optional<StoredSession> session) const {
  return fetchMe(state_, std::move(session));
}

QCoro::Task<bool> GatewayAuthClient::signOut(StoredSession session) const {
  return postSignOut(state_, std::move(session));
}

} // namespace corvane
