#pragma once

// Shared by the sign-in sheet's tests: a browser that records what it is asked to open, and the
// browser sign-in over it with its own callbacks.

#include "Platform/MacWebSignIn.h"

#include <QUrl>

#include <memory>
#include <vector>

namespace corvane::test {

class RecordingPages final : public UrlOpener {
public:
  bool open(const QUrl &url) override {
    opened.push_back(url);
    return true;
  }
  std::vector<QUrl> opened;
};

struct RecordedWebSignIn {
  std::shared_ptr<RecordingPages> browser = std::make_shared<RecordingPages>();
  std::shared_ptr<SignInCallbacks> callbacks = std::make_shared<SignInCallbacks>();
  MacWebSignIn web{callbacks, browser, browser};
};

} // namespace corvane::test
