#pragma once

namespace corvane {

/// How the process runs, decided from the raw command line before any Qt application exists.
enum class LaunchMode { windowed, smoke };

/// `smoke` when any argument after the program name is exactly "--smoke"; otherwise `windowed`.
LaunchMode launchMode(int argc, const char *const *argv);

} // namespace corvane
