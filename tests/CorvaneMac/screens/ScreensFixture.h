#pragma once

// One screen of the application over the real workspace (temporary storage, in-memory settings
// and keyring, a scripted engine), the real navigation state and appearance store, and optionally
// a real account gate signed in from its stored session. The screen is made from an inline
// component that reads `testWorkspace`, `testNav`, `testAppearance` and `testGate`.

#include "../design/GuiFixture.h"
#include "../workspace/WorkspaceFixture.h"

#include "Auth/AccountGate.h"
#include "Auth/StoredSession.h"
#include "Shell/MacNavigation.h"

#include <QQuickItem>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace corvane::testing {

class ScreensFixture : public GuiFixture {
protected:
  void SetUp() override;
  void TearDown() override;

  /// Shows `qml` (the body of one component, `import`s excluded) in a window of that size.
  QQuickItem *show(const QByteArray &qml, qreal width, qreal height);
  /// A gate signed in with `email` (none for an account without an address).
  AccountGate *signedInGate(std::optional<std::string> email);
  /// The same over the stored session given, or none: a guest.
  AccountGate *gateWith(std::optional<StoredSession> session);

  /// Moves the pointer over the item's centre (and out of the one it was over).
  void hover(QQuickItem *item);
  /// A colour property as "#rrggbb" text.
  static std::string colour(QQuickItem *item, const char *property = "color");
  /// A theme colour token as "#rrggbb" text, read where `item` lives.
  static std::string theme(QQuickItem *item, const char *token);

  test::WorkspaceHarness harness;
  MacRouterWorkspaceModel *workspace = nullptr;
  MacNavigation nav;
  std::unique_ptr<AccountGate> gate;
};

} // namespace corvane::testing
