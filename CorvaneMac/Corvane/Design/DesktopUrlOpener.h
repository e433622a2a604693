#pragma once

// Opening addresses in the user's default browser through the desktop (xdg-open).

#include "Platform/UrlOpener.h"

namespace corvane {

class DesktopUrlOpener final : public UrlOpener {
public:
  bool open(const QUrl &url) override;
};

} // namespace corvane
