#pragma once

// One screen of the application in an offscreen window over the real workspace, for the GUI
// benchmarks: the workspace lives in a temporary folder and is never bootstrapped, plan detection
// looks in an empty scratch home unless a detector is given, and no local engine is reached. The
// screen's QML reads `testWorkspace` and `testNav`.

#include "Corvane/Design/MacAppearance.h"
#include "Corvane/Design/MacDesignSetup.h"
#include "Plans/MacPlanDetector.h"
#include "Shell/MacNavigation.h"
#include "Workspace/MacRouterWorkspaceModel.h"

#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSettings>
#include <QTemporaryDir>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace corvane::bench {

struct ScreenBench {
  QTemporaryDir dir;
  std::filesystem::path root{dir.path().toStdString()};
  QSettings settings{dir.filePath(QStringLiteral("s.ini")), QSettings::IniFormat};
  MacAppearanceStore store{settings};
  MacNavigation nav;
  std::unique_ptr<MacRouterWorkspaceModel> workspace;
  QQmlEngine engine;
  QQuickWindow window;
  QQmlComponent component{&engine};

  /// `qml` is the screen's component text; `width` by `height` the window.
  ScreenBench(const char *qml, int width, int height) {
    MacWorkspaceEnvironment environment;
    environment.physicalMemory = [] { return std::uint64_t{16} << 30; };
    environment.ollamaPort = 1;
    workspace = std::make_unique<MacRouterWorkspaceModel>(root / "Corvane", std::make_shared<InMemorySecretItemStore>(),
                                                          false, false, std::make_shared<InMemorySettingsStore>(),
                                                          nullptr, environment);
    workspace->connections.planDetector = [home = root / "home"] {
      return MacPlanDetector{home, {}, [](const std::filesystem::path &, const std::vector<std::string> &) {
                               return std::optional<std::int32_t>();
                             }};
    };
    workspace->connections.lmStudioPort = 1;
    MacDesign::prepareEngine(engine, &store);
    engine.rootContext()->setContextProperty(QStringLiteral("testWorkspace"), workspace.get());
    engine.rootContext()->setContextProperty(QStringLiteral("testNav"), &nav);
    component.setData(qml, QUrl(QStringLiteral("qrc:/bench/Screen.qml")));
    window.resize(width, height);
    window.show();
  }

  /// The screen made, sized to the window when `fill`, and drawn once.
  std::unique_ptr<QQuickItem> showFrame(bool fill = true) {
    std::unique_ptr<QQuickItem> item(qobject_cast<QQuickItem *>(component.create()));
    if (!item) return item;
    item->setParentItem(window.contentItem());
    if (fill) item->setSize(window.size());
    frame();
    return item;
  }
  void frame() { window.grabWindow(); }
};

} // namespace corvane::bench
