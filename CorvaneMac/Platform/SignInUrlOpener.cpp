#include "Platform/SignInUrlOpener.h"

#include "Auth/CallbackHandOff.h"

namespace corvane {

SignInUrlOpener::SignInUrlOpener(QString executable, QString dataHome, UrlOpener *browser)
    : executable_(std::move(executable)), dataHome_(std::move(dataHome)), browser_(browser ? browser : &desktop_) {}

bool SignInUrlOpener::open(const QUrl &url) {
  if (!SchemeHandler::install(executable_, dataHome_)) return false;
  return browser_->open(url);
}

} // namespace corvane
