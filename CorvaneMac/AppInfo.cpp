#include "AppInfo.h"

#ifndef CORVANE_APP_VERSION
#define CORVANE_APP_VERSION ""
#endif

namespace corvane::AppInfo {

std::string version() {
  const std::string compiled = CORVANE_APP_VERSION;
  return compiled.empty() ? std::string("dev") : compiled;
}

} // namespace corvane::AppInfo
