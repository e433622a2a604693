#pragma once

// The screen-test harness: a QML engine over the compiled-in modules and a temporary appearance
// store, loading a window or one component; any QML warning fails the test. Items are found by
// objectName (delegates and popups too), driven with QTest and saved as screenshots.

#include "Corvane/Design/MacAppearance.h"

#include <QColor>
#include <QImage>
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

/// The contrast ratio of two opaque colours as the web's accessibility guidelines define it: the
/// lighter relative luminance plus 0.05 over the darker plus 0.05, from 1 to 21.
double contrastRatio(const QColor &a, const QColor &b);

/// The contrast that the text item `text` shows in `picture`, a grab of its window, measured from
/// the pixels of its rectangle: the colour most of them have is the background, and the text's
/// colour is the one, seen on at least three pixels, that differs most from it. 1 when the
/// rectangle shows a single colour (nothing drawn).
double shownTextContrast(const QImage &picture, QQuickItem *text);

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

  /// Waits until nothing in the window moves any more (no flickable in motion, no transition or
  /// animation running: a scroll bar's pause and fade after a scroll count) and the frame of the
  /// last change is drawn. The frames after that are the ones a window at rest must not draw.
  /// False when the window does not come to rest within 60 s.
  bool waitForRest();
  /// The frames the window draws in `ms` milliseconds.
  qsizetype framesIn(int ms);
  /// One step of a mouse wheel over the middle of `item`: up (towards the top) or down.
  void wheelStep(QQuickItem *item, bool up);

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
