/*
 * Opens sign-in pages through the given browser, or its own desktop opener when none is given,
 * once `prepare` has installed the callback scheme handler.
 */
#include "Platform/SignInUrlOpener.h"

#include "Auth/CallbackHandOff.h"

namespace corvane {

SignInUrlOpener::SignInUrlOpener(QString executable, QString dataHome, UrlOpener *browser)
    : executable_(std::move(executable)), dataHome_(std::move(dataHome)), browser_(browser ? browser : &desktop_) {}

QCoro::Task<bool> SignInUrlOpener::prepare() { return SchemeHandler::install(executable_, dataHome_); }

bool SignInUrlOpener::open(const QUrl &url) { return browser_->open(url); }

} // namespace corvane
