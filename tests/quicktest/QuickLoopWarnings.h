#pragma once

// Fails the Qt Quick test in progress when Qt Quick prints a polish loop or a binding loop.

class QQmlEngine;

namespace corvane::test {

/// Watches the warnings of the engine that runs one test file. Qt Quick Test's own message
/// handler takes the process's messages while tests run and passes none on, so the engine's
/// warnings (where Qt Quick reports a QML item's loops) are read instead.
void failQuickTestsOnLoops(QQmlEngine *engine);

} // namespace corvane::test
