#pragma once

// Provider sign-in in the user's default browser. `open` hands the authorize URL to the browser
// and waits for the "corvane:" callback URL, which reaches this process through SignInCallbacks
// (the running instance receives it from the second process the browser starts). There is no
// sign-in window of our own: a cancelled wait leaves the browser tab as it is.

#include "Auth/ProviderSignIn.h"
#include "Platform/Cancellation.h"
#include "Platform/OneShot.h"
#include "Platform/UrlOpener.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QUrl>

#include <memory>
#include <string>
#include <vector>

namespace corvane {

/// The sign-in attempts waiting for a callback, and the callbacks that arrive. Main thread only.
class SignInCallbacks {
public:
  struct Pending {
    std::string state;
    OneShot<QUrl> callback;
  };

  /// Registers a wait for the callback of the attempt with this state; newest last.
  std::shared_ptr<Pending> expect(std::string state);
  /// Removes a wait (finished or given up).
  void withdraw(const std::shared_ptr<Pending> &pending);

  /// A callback URL (already checked to be corvane://auth-callback): finishes the wait whose state
  /// it carries in "cv_state". One whose state matches no wait (or that carries none) is dropped.
  /// Returns whether a wait took it.
  bool deliver(const QUrl &url);

  std::size_t pendingCount() const { return pending_.size(); }

private:
  std::vector<std::shared_ptr<Pending>> pending_;
};

class WebSignInSession {
public:
  WebSignInSession(std::shared_ptr<UrlOpener> opener, std::shared_ptr<SignInCallbacks> callbacks);

  /// Opens `request.authorizeURL` in the browser and returns the callback URL. Throws
  /// ProviderSignInError: cancelled when `token` is cancelled (before anything is opened, or while
  /// waiting), unavailable when the browser cannot be opened, notFinished once the session is
  /// abandoned. A second `open` replaces the first as this session's current attempt without
  /// cancelling it.
  QCoro::Task<QUrl> open(ProviderSignInRequest request, CancelToken token = {});

  /// The screen that started this session's sign-ins is gone: every wait still running ends as
  /// notFinished (its callback is dropped from then on), and a later `open` fails the same way.
  void abandon() { abandoned_->cancel(); }

  /// The wait of the latest `open`, if it is still waiting.
  std::shared_ptr<SignInCallbacks::Pending> current() const { return current_.lock(); }

private:
  std::shared_ptr<UrlOpener> opener_;
  std::shared_ptr<SignInCallbacks> callbacks_;
  std::weak_ptr<SignInCallbacks::Pending> current_;
  std::shared_ptr<CancelSource> abandoned_ = std::make_shared<CancelSource>();
};

} // namespace corvane
