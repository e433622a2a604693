#include "Platform/SettingsStore.h"

namespace corvane {

namespace {

std::optional<bool> strictBool(const QVariant &value) {
  if (!value.isValid()) return std::nullopt;
  if (value.typeId() == QMetaType::Bool) return value.toBool();
  if (value.typeId() == QMetaType::QString) {
    const QString text = value.toString();
    if (text == u"true") return true;
    if (text == u"false") return false;
  }
  return std::nullopt;
}

} // namespace

QSettingsStore::QSettingsStore()
    : settings_(std::make_unique<QSettings>(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("Corvane"),
                                            QStringLiteral("Corvane"))) {}

QSettingsStore::QSettingsStore(const QString &path)
    : settings_(std::make_unique<QSettings>(path, QSettings::IniFormat)) {}

std::optional<bool> QSettingsStore::boolValue(const QString &key) const { return strictBool(settings_->value(key)); }

void QSettingsStore::setBool(const QString &key, bool value) {
  settings_->setValue(key, value);
  settings_->sync();
}

void QSettingsStore::remove(const QString &key) {
  settings_->remove(key);
  settings_->sync();
}

std::optional<bool> InMemorySettingsStore::boolValue(const QString &key) const { return strictBool(values_.value(key)); }

} // namespace corvane
