/*
 * Wraps an HTTP transport so that a request answered with a failover status, as isFailoverStatus
 * judges it, can be retried with other accounts' keys from the key vault. send takes the key from
 * the request's credential headers, sends once, and tells the vault whether the provider accepted
 * or refused that key. On a failover status it asks the vault for alternates, marks exhausted
 * accounts with the clock's time, and tries each alternate key in order by rewriting the
 * credential headers. It returns the first answer that is not a failover status, or otherwise the
 * last answer received.
 */
#include "Keys/AccountFailoverTransport.h"

#include <array>
#include <string_view>
#include <utility>

namespace corvane {

namespace {

// Authorization values may carry a Bearer prefix; the two API-key headers carry the bare key.
enum class CredentialHeader { none, authorization, apiKey };

CredentialHeader credentialHeader(const QByteArray &name) {
  const std::string_view text(name.constData(), static_cast<std::size_t>(name.size()));
  if (headerNameEquals(text, "authorization")) return CredentialHeader::authorization;
  if (headerNameEquals(text, "x-api-key") || headerNameEquals(text, "x-goog-api-key")) return CredentialHeader::apiKey;
  return CredentialHeader::none;
}

constexpr std::string_view bearerPrefix = "bearer ";

// A case-insensitive prefix check that lowers only the first seven bytes, so "Bearer " and "BEARER
// " both match and a value shorter than the prefix never does.
bool startsWithBearer(const QByteArray &value) {
  return value.size() >= static_cast<qsizetype>(bearerPrefix.size()) &&
         value.first(static_cast<qsizetype>(bearerPrefix.size())).toLower() ==
             QByteArrayView(bearerPrefix.data(), static_cast<qsizetype>(bearerPrefix.size()));
}

QByteArray bytes(const std::string &text) { return QByteArray(text.data(), static_cast<qsizetype>(text.size())); }

/// Notes at once that the provider accepted the key a request carried (a 2xx answer; see
/// `MacKeyVault::noteAccepted`, which reads no keyring). Returns whether the answer refused the key
/// itself instead, which the caller notes with `MacKeyVault::noteRefused`.
bool noteAcceptance(MacKeyVault &vault, const QUrl &url, const std::optional<std::string> &key, std::int64_t status) {
  // Without a key or a URL there is nothing to attribute the answer to, so nothing is noted and no
  // refusal is reported.
  if (!key || url.isEmpty()) return false;
  if (status >= 200 && status < 300) vault.noteAccepted(url, *key);
  // A refusal is only reported back, because noteRefused is a task that the calling coroutine must
  // await.
  return MacKeyVault::isRefusalStatus(status);
}

} // namespace

AccountFailoverTransport::AccountFailoverTransport(std::shared_ptr<HTTPTransport> base,
                                                   std::shared_ptr<MacKeyVault> vault, std::shared_ptr<Clock> clock)
    : base_(std::move(base)), vault_(std::move(vault)), clock_(std::move(clock)) {}

// The first credential header in header order decides: "Authorization: bearer sk1" gives "sk1",
// while an Authorization value without the prefix is returned whole.
std::optional<std::string> AccountFailoverTransport::credential(const HTTPRequest &request) {
  for (const auto &[name, value] : request.headers) {
    switch (credentialHeader(name)) {
    case CredentialHeader::none:
      continue;
    case CredentialHeader::authorization:
      if (startsWithBearer(value)) return value.sliced(static_cast<qsizetype>(bearerPrefix.size())).toStdString();
      return value.toStdString();
    case CredentialHeader::apiKey:
      return value.toStdString();
    }
  }
  return std::nullopt;
}

// Works on a copy: each credential header that contains the old key has every occurrence replaced
// in place, keeping the text around it.
HTTPRequest AccountFailoverTransport::rewrite(const HTTPRequest &request, const std::optional<std::string> &oldKey,
                                              const std::string &newKey) {
  HTTPRequest copy = request;
  const QByteArray replacement = bytes(newKey);
  const QByteArray old = oldKey ? bytes(*oldKey) : QByteArray();
  for (auto &[name, value] : copy.headers) {
    const CredentialHeader kind = credentialHeader(name);
    if (kind == CredentialHeader::none) continue;
    // An empty old key would "occur" everywhere: the header is then set whole.
    if (!old.isEmpty() && value.contains(old)) {
      value.replace(old, replacement);
    } else {
      value = kind == CredentialHeader::authorization ? QByteArrayLiteral("Bearer ") + replacement : replacement;
    }
  }
  return copy;
}

QCoro::Task<HTTPResponse> AccountFailoverTransport::send(HTTPRequest request, CancelToken token) {
  // Copies keep the collaborators alive for the whole exchange.
  const auto base = base_;
  const auto vault = vault_;
  const auto clock = clock_;

  const std::optional<std::string> usedKey = credential(request);
  auto first = base->send(request, token);
  HTTPResponse response = co_await first;
  if (noteAcceptance(*vault, request.url, usedKey, response.head.statusCode)) {
    auto noting = vault->noteRefused(request.url, *usedKey, response.head.statusCode);
    co_await noting;
  }
  // A request without a URL cannot be matched to alternates in the vault, so its answer is
  // returned as it is.
  if (!isFailoverStatus(response.head.statusCode) || request.url.isEmpty()) co_return response;

  std::optional<MacKeyVault::Alternates> alternates;
  try {
    auto asking = vault->alternates(request.url, usedKey);
    alternates = co_await asking;
  } catch (...) {
    alternates.reset(); // the refusal stands
  }
  // With no alternates, the first refusal is the answer.
  if (!alternates || alternates->alternatives.empty()) co_return response;
  if (alternates->exhausted) vault->markExhausted(*alternates->exhausted, clock->now());

  for (const auto &alternative : alternates->alternatives) {
    // Cancellation stops further retries and returns the latest failover answer.
    if (token.isCancelled()) break;
    // Each retry rewrites the original request against the original key, not the previous
    // alternate, so every attempt carries exactly one alternate key.
    auto retrying = base->send(rewrite(request, usedKey, alternative.key), token);
    HTTPResponse next = co_await retrying;
    if (noteAcceptance(*vault, request.url, alternative.key, next.head.statusCode)) {
      auto noting = vault->noteRefused(request.url, alternative.key, next.head.statusCode);
      co_await noting;
    }
    if (!isFailoverStatus(next.head.statusCode)) co_return next;
    // An alternate that also gets a failover status has its account marked exhausted before the
    // next one is tried.
    vault->markExhausted(alternative.account.id, clock->now());
    response = std::move(next); // the earlier refusal is dropped unread
  }
  co_return response;
}

} // namespace corvane
