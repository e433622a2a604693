#pragma once

// Opening addresses in the user's default browser through the desktop (xdg-open).

#include "Platform/UrlOpener.h"

#include <QString>

namespace corvane {

class DesktopUrlOpener : public UrlOpener {
public:
  bool open(const QUrl &url) override;
};

/// Opens a sign-in page. The browser sends its "corvane:" callback to a second `corvane`, so the
/// scheme's desktop entry for this executable is written and registered first; when that fails
/// nothing is opened, since the sign-in could never come back.
class SignInUrlOpener : public UrlOpener {
public:
  /// `executable` is this program's absolute path; `dataHome` the XDG data folder (empty: the
  /// environment's).
  explicit SignInUrlOpener(QString executable, QString dataHome = {}, UrlOpener *browser = nullptr);
  bool open(const QUrl &url) override;

private:
  QString executable_;
  QString dataHome_;
  DesktopUrlOpener desktop_;
  UrlOpener *browser_;
};

} // namespace corvane
