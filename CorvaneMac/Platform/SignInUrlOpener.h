#pragma once

// Opening a provider's sign-in page in the user's default browser.

#include "Corvane/Design/DesktopUrlOpener.h"

#include <QString>

namespace corvane {

/// Opens a sign-in page. The browser sends its "corvane:" callback to a second `corvane`, so
/// `prepare` writes and registers the scheme's desktop entry for this executable first; when that
/// fails nothing is opened, since the sign-in could never come back.
class SignInUrlOpener : public UrlOpener {
public:
  /// `executable` is this program's absolute path; `dataHome` the XDG data folder (empty: the
  /// environment's).
  explicit SignInUrlOpener(QString executable, QString dataHome = {}, UrlOpener *browser = nullptr);
  QCoro::Task<bool> prepare() override;
  bool open(const QUrl &url) override;

private:
  QString executable_;
  QString dataHome_;
  DesktopUrlOpener desktop_;
  UrlOpener *browser_;
};

} // namespace corvane
