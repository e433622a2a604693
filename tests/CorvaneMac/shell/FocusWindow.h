#pragma once

// The whole main window in this process (offscreen) over the shell's harness, its workspace
// ready, with the harness's browser and sign-in gate; driven by keys and clicks.

#include "../design/GuiFixture.h"
#include "ShellHarness.h"

#include <QQmlEngine>
#include <QQuickItem>
#include <QTest>

#include <functional>
#include <string>
#include <vector>

namespace corvane::test {

class FocusWindow : public corvane::testing::GuiFixture {
protected:
  void SetUp() override {
    GuiFixture::SetUp();
    harness.withGate = true;
    auto &app = harness.ready();
    app.workspace().connections.urlOpener = harness.browser;
    app.workspace().connections.openRouterTimeout = 1;
    QObject::connect(&app.engine(), &QQmlEngine::warnings, [this](const QList<QQmlError> &errors) {
      for (const auto &error : errors) warnings_.append(error.toString());
    });
    window_ = app.openWindow();
    ASSERT_NE(window_, nullptr) << app.loadError().toStdString();
    window_->requestActivate();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window_));
    ASSERT_TRUE(QTest::qWaitForWindowActive(window_));
  }

  CorvaneMacApp &app() { return *harness.app; }

  /// The first shown item named `name` (a hidden page of the set-up card holds its twins).
  static QQuickItem *findShown(QQuickItem *root, const QString &name) {
    if (!root) return nullptr;
    if (root->objectName() == name && root->isVisible()) return root;
    for (QQuickItem *child : root->childItems()) {
      if (QQuickItem *found = findShown(child, name)) return found;
    }
    return nullptr;
  }
  /// The shown item named `name`, waited for.
  QQuickItem *shown(const char *name) {
    QQuickItem *item = nullptr;
    waitUntil([&] {
      settle();
      item = findShown(window_->contentItem(), QString::fromLatin1(name));
      return item != nullptr;
    });
    return item;
  }
  /// Clicks `item` once it is scrolled into view.
  void clickShown(QQuickItem *item) {
    ASSERT_NE(item, nullptr);
    scrollIntoView(item);
    click(item);
  }
  void type(const QString &text) {
    for (const QChar c : text) QTest::keyClick(window_, c.toLatin1());
    settle();
  }
  void key(Qt::Key which, Qt::KeyboardModifiers modifiers = {}) {
    QTest::keyClick(window_, which, modifiers);
    QCoreApplication::processEvents();
  }
  /// The name of the focused item, or of the nearest named item around it.
  std::string focusName() {
    QQuickItem *item = window_->activeFocusItem();
    while (item && item->objectName().isEmpty()) item = item->parentItem();
    return item ? item->objectName().toStdString() : "(none)";
  }
  static bool isText(QQuickItem *item) {
    return item->inherits("QQuickTextInput") || item->inherits("QQuickTextEdit");
  }
  static QRectF sceneRect(QQuickItem *item) { return item->mapRectToScene(QRectF(0, 0, item->width(), item->height())); }
  /// Waits until the refresh that each shown screen (and the rail) starts when it appears has
  /// ended: what it finds may add, take away or swap the controls that Tab meets.
  void waitForAppearRefreshes() {
    const auto quiet = [&] {
      for (QObject *state : window_->contentItem()->findChildren<QObject *>()) {
        const QVariant started = state->property("refreshesStarted");
        if (started.isValid() && state->property("refreshesFinished").toInt() < started.toInt()) return false;
      }
      return true;
    };
    EXPECT_TRUE(waitUntil(quiet, std::chrono::seconds(60))) << "a screen's refresh never ended";
    settle();
  }
  /// Presses Tab until the item named `name` has focus; false when Tab never brings it there.
  bool tabTo(const QString &name) {
    for (int i = 0; i < 200; ++i) {
      key(Qt::Key_Tab);
      if (QQuickItem *focused = window_->activeFocusItem(); focused && focused->objectName() == name) return true;
    }
    return false;
  }
  /// Every focus mark that shows now (a mark named for its place ends in "focusMark").
  std::vector<QQuickItem *> shownMarks() {
    settle();
    std::vector<QQuickItem *> marks;
    std::function<void(QQuickItem *)> walk = [&](QQuickItem *item) {
      if (!item->isVisible() || item->opacity() <= 0) return;
      if (item->objectName().endsWith(u"focusMark") && item->width() > 0 && item->height() > 0) marks.push_back(item);
      for (QQuickItem *child : item->childItems()) walk(child);
    };
    walk(window_->contentItem());
    return marks;
  }
  /// Exactly one focus mark shows, and it shows at `item`.
  bool markedAlone(QQuickItem *item) {
    const std::vector<QQuickItem *> marks = shownMarks();
    return marks.size() == 1 && sceneRect(marks.front()).intersects(sceneRect(item));
  }

  ShellHarness harness;
};

} // namespace corvane::test
