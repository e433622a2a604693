#pragma once

// Opening an address in the user's default web browser. The desktop application implements it over
// QDesktopServices (the libraries link no GUI module); tests use a recording fake.

#include <QUrl>

namespace corvane {

class UrlOpener {
public:
  virtual ~UrlOpener() = default;
  /// Hands `url` to the browser; false when it could not be opened.
  virtual bool open(const QUrl &url) = 0;
};

} // namespace corvane
