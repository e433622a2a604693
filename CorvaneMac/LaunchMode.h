#pragma once

namespace corvane {

/// How the process runs, decided from the raw command line before any Qt application exists.
enum class LaunchMode { windowed, smoke, handOff };

/// `smoke` when any argument after the program name is exactly "--smoke"; `handOff` when the only
/// argument is an address of the "corvane:" scheme (in any case), which the browser passes to a
/// second process for the running instance; otherwise `windowed`.
LaunchMode launchMode(int argc, const char *const *argv);

} // namespace corvane
