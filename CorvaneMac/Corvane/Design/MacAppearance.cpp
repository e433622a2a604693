/*
 * Persists the appearance choice in QSettings and derives `dark` from it. The light and dark
 * choices are fixed, while system follows the application palette. The constructor reads the
 * stored choice once and filters application events, so palette changes refresh systemDark_.
 * setMode writes the raw name on every call and emits each signal only on a real change.
 */
#include "Corvane/Design/MacAppearance.h"

#include <QEvent>
#include <QGuiApplication>
#include <QPalette>
#include <QSettings>

namespace corvane {

namespace {

// A window colour with lightness below 0.5 counts as dark, for example 0.2.
bool paletteIsDark() {
  return QGuiApplication::palette().color(QPalette::Active, QPalette::Window).lightnessF() < 0.5;
}

} // namespace

MacAppearanceMode MacAppearanceStore::load(const QSettings &settings) {
  const QVariant stored = settings.value(QLatin1StringView(settingsKey));
  // A missing key gives an invalid variant, which like any non-string value reads as light.
  if (stored.typeId() != QMetaType::QString) return MacAppearanceMode::light;
  return fromRawValue<MacAppearanceMode>(stored.toString().toStdString()).value_or(MacAppearanceMode::light);
}

MacAppearanceStore::MacAppearanceStore(QSettings &settings, QObject *parent)
    : QObject(parent), settings_(settings), mode_(load(settings)), systemDark_(paletteIsDark()) {
  // Without an application instance no filter is installed, and systemDark_ stays as read here.
  if (auto *app = QGuiApplication::instance()) app->installEventFilter(this);
}

void MacAppearanceStore::setMode(MacAppearanceMode mode) {
  // Capturing `dark` first lets a change such as light to system under a dark palette emit both
  // signals.
  const bool wasDark = dark();
  const bool changed = mode != mode_;
  mode_ = mode;
  // QSettings writes the file on the next turn of the event loop and at exit.
  settings_.setValue(QLatin1StringView(settingsKey), modeName());
  if (changed) Q_EMIT modeChanged();
  if (dark() != wasDark) Q_EMIT darkChanged();
}

QString MacAppearanceStore::modeName() const {
  const auto raw = rawValue(mode_);
  return QString::fromLatin1(raw.data(), static_cast<qsizetype>(raw.size()));
}

void MacAppearanceStore::setModeName(const QString &raw) {
  // Unknown text changes nothing and writes nothing.
  if (const auto mode = fromRawValue<MacAppearanceMode>(raw.toStdString())) setMode(*mode);
}

bool MacAppearanceStore::dark() const {
  return mode_ == MacAppearanceMode::dark || (mode_ == MacAppearanceMode::system && systemDark_);
}

bool MacAppearanceStore::eventFilter(QObject *watched, QEvent *event) {
  if (watched == QGuiApplication::instance() && event->type() == QEvent::ApplicationPaletteChange) {
    updateSystemDark();
  }
  // The filter only observes, so the palette event still reaches the application.
  return QObject::eventFilter(watched, event);
}

void MacAppearanceStore::updateSystemDark() {
  const bool wasDark = dark();
  systemDark_ = paletteIsDark();
  // Outside the system mode a palette flip leaves `dark` unchanged and emits nothing.
  if (dark() != wasDark) Q_EMIT darkChanged();
}

} // namespace corvane
