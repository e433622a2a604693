#pragma once

// The screen-test harness: a QML engine over the compiled-in modules and a temporary appearance
// store, loading a window or one component; any QML warning fails the test. Items are found by
// objectName (delegates and popups too), driven with QTest and saved as screenshots.

#include "Corvane/Design/MacAppearance.h"

#include <QObject>
#include <QPointF>
#include <QQmlApplicationEngine>
#include <QQmlError>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSettings>
#include <QStringList>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <memory>

namespace corvane::testing {

class GuiFixture : public ::testing::Test {
protected:
  void SetUp() override;
  void TearDown() override;

  /// Loads a QML file whose root is a Window, with `properties` as its initial properties.
  QQuickWindow *loadWindow(const QString &path, const QVariantMap &properties = {});
  /// Creates `qml` (a component text importing what it needs) inside a plain window.
  QQuickItem *createItem(const QByteArray &qml, qreal width = 400, qreal height = 300);

  /// The first item named `name` under the window's content item, popups and delegates included.
  QQuickItem *find(const QString &name) const;
  QQuickItem *find(QQuickItem *root, const QString &name) const;
  /// Every item named `name` under `root`, `root` included, in tree order.
  QList<QQuickItem *> findAll(QQuickItem *root, const QString &name) const;
  /// Runs pending polish and rendering, so geometry is current.
  void settle();
  void click(QQuickItem *item);
  /// Scrolls the flickables around `item`, as a user would, until it lies inside them.
  void scrollIntoView(QQuickItem *item);
  void press(QQuickItem *item);
  void release(QQuickItem *item);
  /// Saves the window under the build folder's screenshots and returns the file path.
  QString screenshot(const QString &name);

  QQuickWindow *window() const { return window_; }

  std::unique_ptr<QTemporaryDir> settingsDir_;
  std::unique_ptr<QSettings> settings_;
  std::unique_ptr<MacAppearanceStore> store_;
  std::unique_ptr<QQmlApplicationEngine> engine_;
  std::unique_ptr<QQuickWindow> ownedWindow_;
  QQuickWindow *window_ = nullptr;
  QStringList warnings_;
};

} // namespace corvane::testing
