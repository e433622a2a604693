/*
 * Gives each screen test a fresh harness. SetUp prepares the application, a settings file in a
 * temporary folder, an appearance store over it and a QML engine whose warnings are collected;
 * TearDown fails the test if any were collected. A test then either loads a window file or creates
 * inline components in a window the fixture owns; both set `window_`, which every lookup, input
 * helper, settle, rest wait and screenshot uses. Input goes through QTest at an item's scene
 * centre, and each click, press, release or scroll ends with `settle` so geometry is current. Free
 * functions measure colour contrast in a grabbed picture.
 */
#include "GuiFixture.h"

#include "Corvane/Design/MacDesignSetup.h"

#include "ScriptedHttpServer.h"

#include <QDateTime>
#include <QDir>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlContext>
#include <QSet>
#include <QSignalSpy>
#include <QTest>
#include <QWheelEvent>
#include <QUrl>
#include <QtQml/qqmlextensionplugin.h>

#include <algorithm>
#include <cmath>
#include <map>

// Registers the statically linked design plugin so its QML module can be imported without a plugin
// file on disk.
Q_IMPORT_QML_PLUGIN(Corvane_DesignPlugin)

namespace corvane::testing {

namespace {
// Linearises each sRGB channel (divided by 12.92 at or below 0.04045, else raised to 2.4) and
// weights them; white gives 1, black 0.
double relativeLuminance(const QColor &c) {
  const auto channel = [](double v) { return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
  return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
}
} // namespace

// Symmetric in its arguments: white against black gives (1 + 0.05) / (0 + 0.05) = 21, a colour
// against itself gives 1.
double contrastRatio(const QColor &a, const QColor &b) {
  const double la = relativeLuminance(a);
  const double lb = relativeLuminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

double shownTextContrast(const QImage &picture, QQuickItem *text) {
  if (!text) return 1;
  const qreal ratio = picture.devicePixelRatio();
  const QRectF scene = text->mapRectToScene(QRectF(0, 0, text->width(), text->height()));
  // Scene coordinates are logical pixels, so they are scaled by the device pixel ratio to address
  // the image's pixels, rounded outward, and cut to the image so no pixel outside it is read.
  const QRect area = QRectF(scene.topLeft() * ratio, scene.size() * ratio).toAlignedRect().intersected(picture.rect());
  std::map<QRgb, int> counts;
  for (int y = area.top(); y <= area.bottom(); ++y) {
    // Alpha is forced to opaque so colours differing only in alpha count as one.
    for (int x = area.left(); x <= area.right(); ++x) ++counts[picture.pixel(x, y) | 0xff000000u];
  }
  if (counts.empty()) return 1;
  // On a tie the map's order decides: the lowest RGB value among the most common colours is taken.
  const auto background = std::max_element(counts.begin(), counts.end(), [](const auto &a, const auto &b) {
                            return a.second < b.second;
                          })->first;
  double best = 1;
  for (const auto &[rgb, count] : counts) {
    // At least three pixels are needed, so one or two stray pixels cannot set the result.
    if (count >= 3) best = std::max(best, contrastRatio(QColor(background), QColor(rgb)));
  }
  return best;
}

void GuiFixture::SetUp() {
  MacDesign::prepareApplication();
  // Settings live in a throwaway folder, so each test starts from an empty INI file.
  settingsDir_ = std::make_unique<QTemporaryDir>();
  settings_ = std::make_unique<QSettings>(settingsDir_->filePath(QStringLiteral("settings.ini")), QSettings::IniFormat);
  store_ = std::make_unique<MacAppearanceStore>(*settings_);
  engine_ = std::make_unique<QQmlApplicationEngine>();
  MacDesign::prepareEngine(*engine_, store_.get());
  // Collected here for TearDown's check and for loadWindow's failure message.
  QObject::connect(engine_.get(), &QQmlEngine::warnings, [this](const QList<QQmlError> &errors) {
    for (const auto &error : errors) warnings_.append(error.toString());
  });
}

void GuiFixture::TearDown() {
  EXPECT_TRUE(warnings_.isEmpty()) << warnings_.join(u'\n').toStdString();
  // Torn down in reverse of creation: the window holding created items, then the engine, then the
  // store the engine was prepared with.
  ownedWindow_.reset();
  engine_.reset();
  store_.reset();
}

QQuickWindow *GuiFixture::loadWindow(const QString &path, const QVariantMap &properties) {
  engine_->setInitialProperties(properties);
  engine_->load(QUrl::fromLocalFile(path));
  // No root object means the load failed; the collected warnings carry the reason.
  if (engine_->rootObjects().isEmpty()) {
    ADD_FAILURE() << "nothing loaded from " << path.toStdString() << ": " << warnings_.join(u'\n').toStdString();
    return nullptr;
  }
  // Null when the root is not a window; the window is then neither shown nor waited for.
  window_ = qobject_cast<QQuickWindow *>(engine_->rootObjects().constFirst());
  if (window_) {
    window_->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(window_));
  }
  return window_;
}

QQuickItem *GuiFixture::createItem(const QByteArray &qml, qreal width, qreal height) {
  // The window is made once per test, sized by the first call; later calls add into the same
  // window and their sizes are ignored.
  if (!ownedWindow_) {
    ownedWindow_ = std::make_unique<QQuickWindow>();
    ownedWindow_->resize(static_cast<int>(width), static_cast<int>(height));
    ownedWindow_->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(ownedWindow_.get()));
    window_ = ownedWindow_.get();
  }
  QQmlComponent component(engine_.get());
  component.setData(qml, QUrl(QStringLiteral("qrc:/test/Inline.qml")));
  QObject *object = component.create();
  if (!object) {
    ADD_FAILURE() << component.errorString().toStdString();
    return nullptr;
  }
  auto *item = qobject_cast<QQuickItem *>(object);
  if (!item) {
    ADD_FAILURE() << "the component is not an item";
    delete object;
    return nullptr;
  }
  // The QObject parent makes the content item own the item; the parent item places it in the
  // visual tree. Both are needed.
  item->setParent(window_->contentItem());
  item->setParentItem(window_->contentItem());
  settle();
  return item;
}

QQuickItem *GuiFixture::find(const QString &name) const { return window_ ? find(window_->contentItem(), name) : nullptr; }

// Depth-first, parent before children, so the first match in tree order wins.
QQuickItem *GuiFixture::find(QQuickItem *root, const QString &name) const {
  if (!root) return nullptr;
  if (root->objectName() == name) return root;
  for (QQuickItem *child : root->childItems()) {
    if (QQuickItem *found = find(child, name)) return found;
  }
  return nullptr;
}

QList<QQuickItem *> GuiFixture::findAll(QQuickItem *root, const QString &name) const {
  QList<QQuickItem *> found;
  if (!root) return found;
  if (root->objectName() == name) found << root;
  for (QQuickItem *child : root->childItems())
    found << findAll(child, name);
  return found;
}

void GuiFixture::settle() {
  QCoreApplication::processEvents();
  // Grabbing renders synchronously, which runs pending polishes first.
  if (window_) window_->grabWindow();
}

namespace {
/// Whether something in `root`'s object tree or item tree still moves: a flickable in motion, or a
/// transition or an animation running (a scroll bar's pause and fade run as a transition).
bool moving(QObject *root) {
  // An item may be reached both as an object child and as a child item; `seen` keeps it from being
  // visited twice.
  QSet<QObject *> seen;
  QList<QObject *> pending{root};
  while (!pending.isEmpty()) {
    QObject *object = pending.takeLast();
    if (seen.contains(object)) continue;
    seen.insert(object);
    if (object->inherits("QQuickFlickable") && object->property("moving").toBool()) return true;
    if ((object->inherits("QQuickTransition") || object->inherits("QQuickAbstractAnimation")) &&
        object->property("running").toBool())
      return true;
    pending.append(object->children());
    if (auto *item = qobject_cast<QQuickItem *>(object)) {
      for (QQuickItem *child : item->childItems()) pending.append(child);
    }
  }
  return false;
}

QPoint centreOf(QQuickItem *item) {
  return item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint();
}
} // namespace

bool GuiFixture::waitForRest() {
  if (!window_) return false;
  using namespace std::chrono_literals;
  // Polls until nothing moves, giving up after 60 s.
  if (!corvane::test::waitUntil([&] { return !moving(window_->contentItem()); }, 60s)) return false;
  // The last change may have asked for a frame not drawn yet. One more update joins it, and once
  // that frame is drawn nothing is left to draw.
  QSignalSpy swapped(window_, &QQuickWindow::frameSwapped);
  window_->update();
  // Re-checked after the frame, since drawing it may have started movement again.
  return corvane::test::waitUntil([&] { return !swapped.isEmpty(); }, 60s) && !moving(window_->contentItem());
}

qsizetype GuiFixture::framesIn(int ms) {
  QSignalSpy swapped(window_, &QQuickWindow::frameSwapped);
  QTest::qWait(ms);
  return swapped.count();
}

void GuiFixture::wheelStep(QQuickItem *item, bool up) {
  const QPointF at = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
  // 120 is one wheel notch in Qt's eighths of a degree; no pixel delta is given.
  QWheelEvent event(at, window_->mapToGlobal(at), QPoint(), QPoint(0, up ? 120 : -120), Qt::NoButton, Qt::NoModifier,
                    Qt::NoScrollPhase, false);
  // A list reads the wheel's speed from the events' times, as a device gives them.
  event.setTimestamp(ulong(QDateTime::currentMSecsSinceEpoch()));
  QGuiApplication::sendEvent(window_, &event);
}

void GuiFixture::click(QQuickItem *item) {
  ASSERT_NE(item, nullptr);
  QTest::mouseClick(window_, Qt::LeftButton, {}, centreOf(item));
  settle();
}

void GuiFixture::scrollIntoView(QQuickItem *item) {
  ASSERT_NE(item, nullptr);
  // Every flickable between the item and the root is checked in turn, from the nearest outward,
  // and only vertically.
  for (QQuickItem *view = item->parentItem(); view; view = view->parentItem()) {
    if (!view->inherits("QQuickFlickable")) continue;
    auto *content = view->property("contentItem").value<QQuickItem *>();
    if (!content) continue;
    const qreal top = item->mapToItem(content, QPointF(0, 0)).y();
    const qreal at = view->property("contentY").toReal();
    // Already wholly shown in this view: left as it is.
    if (top >= at && top + item->height() <= at + view->height()) continue;
    const qreal most = std::max(0.0, view->property("contentHeight").toReal() - view->height());
    // Puts the item 40 px below the view's top, kept within 0 to contentHeight minus height.
    // Example: top 500, view 300, content 1000 gives most 700 and contentY 460; top 20 gives 0.
    view->setProperty("contentY", std::clamp(top - 40, 0.0, most));
  }
  settle();
}

void GuiFixture::press(QQuickItem *item) {
  ASSERT_NE(item, nullptr);
  QTest::mousePress(window_, Qt::LeftButton, {}, centreOf(item));
  settle();
}

void GuiFixture::release(QQuickItem *item) {
  ASSERT_NE(item, nullptr);
  QTest::mouseRelease(window_, Qt::LeftButton, {}, centreOf(item));
  settle();
}

QString GuiFixture::screenshot(const QString &name) {
  // The folder comes from a compile-time definition and is created on demand; a file of the same
  // name is written over.
  const QString folder = QStringLiteral(CORVANE_SCREENSHOT_DIR);
  QDir().mkpath(folder);
  const QString path = folder + u'/' + name + QStringLiteral(".png");
  EXPECT_TRUE(window_->grabWindow().save(path)) << path.toStdString();
  return path;
}

} // namespace corvane::testing
