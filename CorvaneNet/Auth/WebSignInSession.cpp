#include "Auth/WebSignInSession.h"

#include "Auth/AuthSupport.h"

#include <algorithm>

namespace corvane {

namespace {

QCoro::Task<QUrl> waitForCallback(std::shared_ptr<UrlOpener> opener, std::shared_ptr<SignInCallbacks> callbacks,
                                  std::shared_ptr<SignInCallbacks::Pending> pending, QUrl authorizeURL,
                                  CancelToken token, CancelToken abandoned) {
  // Registered before the browser opens, so that a quick callback finds its wait.
  bool prepared = false;
  try {
    prepared = co_await opener->prepare();
  } catch (...) {
    prepared = false;
  }
  if (token.isCancelled()) {
    callbacks->withdraw(pending);
    throw ProviderSignInError::cancelled();
  }
  if (abandoned.isCancelled()) {
    callbacks->withdraw(pending);
    throw ProviderSignInError::notFinished();
  }
  if (!prepared || !opener->open(authorizeURL)) {
    callbacks->withdraw(pending);
    throw ProviderSignInError::unavailable();
  }
  // Either end withdraws the wait at once: a callback that comes after it is dropped as one of
  // an unknown attempt.
  const auto end = [callbacks, pending](ProviderSignInError error) {
    callbacks->withdraw(pending);
    pending->callback.setException(std::make_exception_ptr(std::move(error)));
  };
  CancelRegistration registration = token.onCancel([end] { end(ProviderSignInError::cancelled()); });
  CancelRegistration leaving = abandoned.onCancel([end] { end(ProviderSignInError::notFinished()); });
  std::optional<QUrl> url;
  std::exception_ptr failure;
  try {
    url = co_await pending->callback;
  } catch (...) {
    failure = std::current_exception();
  }
  registration.reset();
  leaving.reset();
  callbacks->withdraw(pending);
  if (failure) std::rethrow_exception(failure);
  co_return *url;
}

QCoro::Task<QUrl> refused(ProviderSignInError error) {
  throw error;
  co_return QUrl();
}

} // namespace

std::shared_ptr<SignInCallbacks::Pending> SignInCallbacks::expect(std::string state) {
  auto pending = std::make_shared<Pending>();
  pending->state = std::move(state);
  pending_.push_back(pending);
  return pending;
}

void SignInCallbacks::withdraw(const std::shared_ptr<Pending> &pending) { std::erase(pending_, pending); }

bool SignInCallbacks::deliver(const QUrl &url) {
  if (pending_.empty()) return false;
  std::vector<AuthSupport::QueryItem> items = AuthSupport::queryItems(url.query(QUrl::FullyEncoded));
  for (auto &item : AuthSupport::queryItems(url.fragment(QUrl::FullyEncoded))) items.push_back(std::move(item));
  // A callback reaches only the sign-in whose state it carries: one of another (or no) attempt is
  // dropped, so that it cannot fail a sign-in still waiting for its own.
  const auto *state = AuthSupport::firstItem(items, u"cv_state");
  if (!state || !state->value) return false;
  const std::string wanted = state->value->toStdString();
  const auto it = std::find_if(pending_.begin(), pending_.end(), [&](const auto &p) { return p->state == wanted; });
  if (it == pending_.end()) return false;
  std::shared_ptr<Pending> target = *it;
  withdraw(target);
  target->callback.setValue(url);
  return true;
}

WebSignInSession::WebSignInSession(std::shared_ptr<UrlOpener> opener, std::shared_ptr<SignInCallbacks> callbacks)
    : opener_(std::move(opener)), callbacks_(std::move(callbacks)) {}

QCoro::Task<QUrl> WebSignInSession::open(ProviderSignInRequest request, CancelToken token) {
  if (token.isCancelled()) {
    return refused(ProviderSignInError::cancelled());
  }
  if (abandoned_->isCancelled()) {
    return refused(ProviderSignInError::notFinished());
  }
  auto pending = callbacks_->expect(request.state);
  current_ = pending;
  return waitForCallback(opener_, callbacks_, std::move(pending), request.authorizeURL, std::move(token),
                         abandoned_->token());
}

} // namespace corvane
