#pragma once

#include <string>

namespace corvane {

/// Facts about the running build.
namespace AppInfo {

/// The project version compiled into the build, or "dev" when the build has none.
std::string version();

} // namespace AppInfo

} // namespace corvane
