// The Chat Properties pane on a laptop's screen, 1280x800, narrower than the window's least width
// and the pane's side by side (run on the offscreen platform given that screen; skipped on any
// other): the window grows only to the screen's width and stays on it, every control of the pane
// is in view, and every control of the section's screen that Tab reaches is scrolled into view.
#include "FocusWindow.h"

#include <QGuiApplication>
#include <QScreen>

#include <gtest/gtest.h>

namespace corvane::test {
namespace {

class PaneOnANarrowScreen : public FocusWindow {
protected:
  void SetUp() override {
    const QScreen *screen = QGuiApplication::primaryScreen();
    if (!screen || screen->availableGeometry().size() != QSize(1280, 800)) GTEST_SKIP() << "needs a 1280x800 screen";
    FocusWindow::SetUp();
  }

  /// Every shown item under `root` with a size, `root` included.
  static void collectShown(QQuickItem *root, std::vector<QQuickItem *> &into) {
    if (!root->isVisible() || root->opacity() <= 0) return;
    if (root->width() > 0 && root->height() > 0) into.push_back(root);
    for (QQuickItem *child : root->childItems()) collectShown(child, into);
  }
  static bool within(const QRectF &outer, const QRectF &inner) { return outer.adjusted(-0.5, -0.5, 0.5, 0.5).contains(inner); }
  static std::string describe(QQuickItem *item) {
    const QRectF r = sceneRect(item);
    return (item->objectName().isEmpty() ? std::string(item->metaObject()->className()) : item->objectName().toStdString()) +
           " at " + std::to_string(r.x()) + "," + std::to_string(r.y()) + " " + std::to_string(r.width()) + "x" +
           std::to_string(r.height());
  }
};

TEST_F(PaneOnANarrowScreen, TheWindowStaysOnTheScreenAndEveryControlOfBothIsReachable) {
  const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
  window_->setPosition(60, 10);
  ASSERT_TRUE(waitUntil([&] { return window_->x() == 60; }));
  const int before = window_->width();
  ASSERT_LT(before + 60, area.width()) << "the window starts on the screen";

  app().model().setInspectorPresented(true);
  ASSERT_TRUE(waitUntil([&] { return window_->width() != before; }));
  settle();
  const QMargins frame = window_->frameMargins();
  EXPECT_TRUE(area.contains(window_->frameGeometry()))
      << window_->frameGeometry().x() << "," << window_->frameGeometry().width();
  EXPECT_EQ(window_->width(), area.width() - frame.left() - frame.right()) << "it took the whole width, no more";
  EXPECT_LE(window_->minimumWidth(), window_->width());

  // The pane: whole, inside the window, with every control of it in view.
  QQuickItem *pane = shown("inspector");
  ASSERT_NE(pane, nullptr);
  const QRectF inWindow(QPointF(0, 0), QSizeF(window_->size()));
  EXPECT_TRUE(within(inWindow, sceneRect(pane))) << describe(pane);
  std::vector<QQuickItem *> paneItems;
  collectShown(pane, paneItems);
  ASSERT_GT(paneItems.size(), 3u);
  for (QQuickItem *item : paneItems) EXPECT_TRUE(within(sceneRect(pane), sceneRect(item))) << describe(item);
  QQuickItem *close = shown("inspector.close");
  ASSERT_NE(close, nullptr);
  EXPECT_TRUE(within(inWindow, sceneRect(close))) << describe(close);

  // The section's side keeps the least width and scrolls sideways.
  QQuickItem *side = shown("root.screenSide");
  ASSERT_NE(side, nullptr);
  EXPECT_LT(side->width(), 1040);
  EXPECT_EQ(side->property("contentWidth").toReal(), 1040);
  QQuickItem *bar = shown("root.screenSide.bar");
  ASSERT_NE(bar, nullptr);
  EXPECT_TRUE(bar->isVisible());
  screenshot(QStringLiteral("shell-pane-screen-1280"));

  // Tab through each section's screen: whatever takes the focus on this side is in view there.
  qreal farthest = 0; // the farthest right a focused control ends, in the side's content
  for (const MacSection section :
       {MacSection::chat, MacSection::keys, MacSection::receipts, MacSection::discover, MacSection::settings}) {
    app().nav().open(section);
    waitForAppearRefreshes();
    SCOPED_TRACE(app().nav().sectionName().toStdString());
    QQuickItem *first = nullptr;
    for (int i = 0; i < 300; ++i) {
      key(Qt::Key_Tab);
      settle();
      QQuickItem *focused = window_->activeFocusItem();
      if (!focused || focused == first) break;
      if (!first) first = focused;
      QQuickItem *above = focused->parentItem();
      while (above && above != side) above = above->parentItem();
      if (!above) continue;
      const QRectF shownPart = sceneRect(side);
      const QRectF box = sceneRect(focused);
      EXPECT_GE(box.left(), shownPart.left() - 0.5) << focusName();
      EXPECT_LE(box.right(), shownPart.right() + 0.5) << focusName();
      farthest = std::max(farthest, box.right() - shownPart.left() + side->property("contentX").toReal());
    }
    if (section == MacSection::chat) screenshot(QStringLiteral("shell-pane-screen-1280-scrolled"));
  }
  EXPECT_GT(farthest, side->width()) << "some control lies past the side's width and was scrolled to";

  // Closed again: the window's own width is back, and the side needs no scrolling.
  clickShown(close);
  ASSERT_TRUE(waitUntil([&] { return !app().model().inspectorPresented() && window_->width() == before; }));
  settle();
  EXPECT_EQ(window_->minimumWidth(), 1040);
  EXPECT_EQ(side->property("contentWidth").toReal(), side->width());
  EXPECT_FALSE(bar->isVisible());
}

} // namespace
} // namespace corvane::test
