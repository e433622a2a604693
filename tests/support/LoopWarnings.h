#pragma once

// Qt Quick's warnings of a layout that never settles: an item that polishes again inside its own
// (or another item's) polish, and a binding that feeds itself. Either one can hold a window busy
// and growing, so every window test treats one as a failure.

#include <QString>

#include <functional>

namespace corvane::test {

/// Whether `message` is one of Qt's polish-loop or binding-loop warnings.
bool isLoopWarning(const QString &message);

/// Puts a message handler on top of the current one: every message still reaches the handler
/// below, and each loop warning is also given to `onLoop`. Installed once per process; a later
/// call only replaces `onLoop`.
void reportLoopWarnings(std::function<void(const QString &message)> onLoop);

} // namespace corvane::test
