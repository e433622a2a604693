#pragma once

// Opening an address in the user's default web browser. The desktop application implements it over
// QDesktopServices (the libraries link no GUI module); tests use a recording fake.

#include <QCoro/QCoroTask>
#include <QUrl>

namespace corvane {

class UrlOpener {
public:
  virtual ~UrlOpener() = default;
  /// Hands `url` to the browser; false when it could not be opened.
  virtual bool open(const QUrl &url) = 0;
  /// What must be done before `open` may be called, run without blocking the caller's thread;
  /// false when opening could not serve its purpose. Nothing to do by default.
  virtual QCoro::Task<bool> prepare() { co_return true; }
};

} // namespace corvane
