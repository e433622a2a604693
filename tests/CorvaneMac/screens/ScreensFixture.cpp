/*
 * Builds the fixture the screen tests share. The harness workspace gets a key vault over the
 * in-memory keyring and is published to QML as "testWorkspace", next to "testNav",
 * "testAppearance" and a null "testGate". show() wraps a QML snippet in the app's imports, turns
 * motion off and settles, so its geometry can be read at once. The other helpers drive the
 * pointer, read colours and theme tokens, and can publish a signed-in or stored-session gate in
 * place of the null one.
 */
#include "ScreensFixture.h"

#include "Auth/AccountSessionStore.h"
#include "Auth/GatewayAuthClient.h"
#include "CoroHarness.h"
#include "Keys/MacKeyVault.h"
#include "Net/URLSessionTransport.h"
#include "Platform/SecretItemStore.h"

#include <QColor>
#include <QQmlContext>
#include <QQmlExpression>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>

// Links the app's QML plugin statically, so "import Corvane.App" resolves in show().
Q_IMPORT_QML_PLUGIN(Corvane_AppPlugin)

namespace corvane::testing {

void ScreensFixture::SetUp() {
  GuiFixture::SetUp();
  // A real key vault over the in-memory keyring, so a bootstrapped workspace refreshes.
  harness.vault = std::make_shared<MacKeyVault>(DeviceSecretStore(harness.secrets, std::string(MacKeyVault::service)),
                                                harness.storage / "mac-accounts.json", std::nullopt,
                                                SystemClock::shared());
  workspace = &harness.make();
  auto *context = engine_->rootContext();
  context->setContextProperty(QStringLiteral("testWorkspace"), workspace);
  context->setContextProperty(QStringLiteral("testNav"), &nav);
  context->setContextProperty(QStringLiteral("testAppearance"), store_.get());
  // Starts null; gateWith() replaces it once a test needs an account gate.
  context->setContextProperty(QStringLiteral("testGate"), nullptr);
}

void ScreensFixture::TearDown() {
  // The screens go before the models they read.
  GuiFixture::TearDown();
  // The gate is released only after the QML that may bind to testGate is gone.
  gate.reset();
}

QQuickItem *ScreensFixture::show(const QByteArray &qml, qreal width, qreal height) {
  // The imports are prepended, so a snippet names only its own types.
  const QByteArray text = "import QtQuick\nimport Corvane.Design\nimport Corvane.App\n" + qml;
  QQuickItem *item = createItem(text, width, height);
  if (item) {
    // Changes land at once, so geometry is final after one frame.
    QQmlExpression(qmlContext(item), item, QStringLiteral("MacTheme.reduceMotion = true")).evaluate();
    // This comes after reduceMotion is set, so the resize applies without animating.
    item->setSize(QSizeF(width, height));
    settle();
  }
  return item;
}

AccountGate *ScreensFixture::signedInGate(std::optional<std::string> email) {
  auto clock = SystemClock::shared();
  // The session ends one hour after now, so it stays current for the whole test.
  return gateWith(StoredSession("__Host-cv_session", "tok-screens", "acct_1", std::move(email), clock->now(),
                                clock->now() + std::chrono::hours(1)));
}

AccountGate *ScreensFixture::gateWith(std::optional<StoredSession> session) {
  auto secrets = std::make_shared<InMemorySecretItemStore>();
  auto clock = SystemClock::shared();
  AccountSessionStore store(secrets);
  if (session) test::runTask(store.write(*session));
  // The gate reads the stored session at launch; nothing here reaches the service.
  gate = std::make_unique<AccountGate>(
      store, GatewayAuthClient(std::make_shared<URLSessionTransport>(), QUrl(QStringLiteral("http://127.0.0.1:9/api")), clock),
      std::make_shared<InMemorySettingsStore>(), clock);
  // Runs to the end before the gate is published, so screens see the stored session from their
  // first frame.
  test::runTask(gate->launched());
  engine_->rootContext()->setContextProperty(QStringLiteral("testGate"), gate.get());
  return gate.get();
}

void ScreensFixture::hover(QQuickItem *item) {
  ASSERT_NE(item, nullptr);
  // Two moves: the first may only tell the window where the pointer is.
  const QPoint centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint();
  // Moving one pixel left of the centre first makes the second move a real change of position,
  // which delivers the hover.
  QTest::mouseMove(window_, centre - QPoint(1, 0));
  settle();
  QTest::mouseMove(window_, centre);
  settle();
}

std::string ScreensFixture::colour(QQuickItem *item, const char *property) {
  if (!item) return "(none)";
  const QColor c = item->property(property).value<QColor>();
  // Any colour with alpha 0 reads as "transparent" whatever its RGB, because name() in its default
  // form drops alpha.
  return c.alpha() == 0 ? "transparent" : c.name().toStdString();
}

std::string ScreensFixture::theme(QQuickItem *item, const char *token) {
  // Evaluated in the item's own context, so MacTheme resolves as that item sees it; the result is
  // in the same #rrggbb form that colour() gives.
  QQmlExpression expression(qmlContext(item), item, QStringLiteral("MacTheme.") + QString::fromLatin1(token));
  const QColor c = expression.evaluate().value<QColor>();
  return c.name().toStdString();
}

} // namespace corvane::testing
