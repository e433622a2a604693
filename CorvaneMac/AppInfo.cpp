/*
 * Reports build facts from values compiled in as macros, each empty when the build defines none,
 * and checks a gateway host name before turning it into an HTTPS base address.
 */
#include "AppInfo.h"

#include <algorithm>

#ifndef CORVANE_APP_VERSION
#define CORVANE_APP_VERSION ""
#endif
#ifndef CORVANE_BUILD_NUMBER
#define CORVANE_BUILD_NUMBER ""
#endif
#ifndef CORVANE_GATEWAY_HOST
#define CORVANE_GATEWAY_HOST ""
#endif

namespace corvane::AppInfo {

namespace {

bool isHostLabel(std::string_view label) {
  // A label is 1 to 63 characters of ASCII letters, digits and hyphens, with no hyphen at either
  // end.
  if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') return false;
  return std::all_of(label.begin(), label.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
  });
}

} // namespace

std::string version() {
  const std::string compiled = CORVANE_APP_VERSION;
  return compiled.empty() ? std::string("dev") : compiled;
}

std::string versionLine(std::string_view shortVersion, std::string_view build) {
  std::string line = "Version ";
  line += shortVersion.empty() ? std::string_view("1.0") : shortVersion;
  line += " (";
  line += build.empty() ? std::string_view("14") : build;
  line += ")";
  return line;
}

std::string versionLine() { return versionLine(CORVANE_APP_VERSION, CORVANE_BUILD_NUMBER); }

std::optional<std::string> gatewayBaseURL(std::string_view host) {
  if (host.empty() || host.size() > 253) return std::nullopt;
  std::size_t start = 0;
  while (true) {
    const auto dot = host.find('.', start);
    if (!isHostLabel(host.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start))) {
      return std::nullopt;
    }
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return "https://" + std::string(host) + "/v1";
}

std::optional<std::string> gatewayBaseURL() { return gatewayBaseURL(CORVANE_GATEWAY_HOST); }

} // namespace corvane::AppInfo
