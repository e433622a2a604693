/*
 * Opens an address with the desktop's default handler and reports whether that started.
 */
#include "Corvane/Design/DesktopUrlOpener.h"

#include <QDesktopServices>

namespace corvane {

bool DesktopUrlOpener::open(const QUrl &url) {
  return QDesktopServices::openUrl(url);
}

} // namespace corvane
