// Qt Quick Test runner for the design system's components, the window root and single screens.
// The QML test files are passed with -input; the modules come compiled in. `ShellFixture`
// (import Corvane.TestSupport) gives a test the application's real models over temporary folders
// and a scripted engine.
#include "Corvane/Design/MacAppearance.h"
#include "Corvane/Design/MacDesignSetup.h"

#include "AgentFixture.h"
#include "QuickLoopWarnings.h"
#include "SetupFixture.h"
#include "ShellFixture.h"
#include "chat/ChatFixture.h"

#include <QObject>
#include <QQmlContext>
#include <QQmlEngine>
#include <QSettings>
#include <QTemporaryDir>
#include <QtQml/qqmlextensionplugin.h>
#include <QtQuickTest/quicktest.h>

#include <memory>

Q_IMPORT_QML_PLUGIN(Corvane_DesignPlugin)
Q_IMPORT_QML_PLUGIN(Corvane_AppPlugin)

class Setup : public QObject {
  Q_OBJECT

public Q_SLOTS:
  void applicationAvailable() {
    corvane::MacDesign::prepareApplication();
  }

  void qmlEngineAvailable(QQmlEngine *engine) {
    settings_ = std::make_unique<QSettings>(dir_.filePath(QStringLiteral("settings.ini")), QSettings::IniFormat);
    store_ = std::make_unique<corvane::MacAppearanceStore>(*settings_);
    corvane::MacDesign::prepareEngine(*engine, store_.get());
    corvane::test::failQuickTestsOnLoops(engine);
    // The store the theme follows, so a test can turn the appearance (and must turn it back).
    engine->rootContext()->setContextProperty(QStringLiteral("themeAppearance"), store_.get());
    qmlRegisterType<ShellFixture>("Corvane.TestSupport", 1, 0, "ShellFixture");
    qmlRegisterType<ChatFixture>("Corvane.TestSupport", 1, 0, "ChatFixture");
    qmlRegisterType<AgentFixture>("Corvane.TestSupport", 1, 0, "AgentFixture");
    qmlRegisterType<SetupFixture>("Corvane.TestSupport", 1, 0, "SetupFixture");
    qmlRegisterSingletonInstance("Corvane.TestSupport", 1, 0, "TestAppearance", store_.get());
  }

private:
  QTemporaryDir dir_;
  std::unique_ptr<QSettings> settings_;
  std::unique_ptr<corvane::MacAppearanceStore> store_;
};

QUICK_TEST_MAIN_WITH_SETUP(corvane, Setup)

#include "QuickTestMain.moc"
