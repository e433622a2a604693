#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace corvane {

/// Facts about the running build.
namespace AppInfo {

/// The project version compiled into the build, or "dev" when the build has none.
std::string version();

/// "Version <short> (<build>)": an empty short version reads "1.0" and an empty build "14", each
/// on its own.
std::string versionLine(std::string_view shortVersion, std::string_view build);
/// The version line of this build: the project version and the build number setting.
std::string versionLine();

/// "https://<host>/v1" for a gateway host setting; absent when the setting is empty or is not a
/// bare host name (a scheme, port, path, user or any other character makes no address).
std::optional<std::string> gatewayBaseURL(std::string_view host);
/// The gateway address of this build; absent when the build sets no usable host.
std::optional<std::string> gatewayBaseURL();

} // namespace AppInfo

} // namespace corvane
