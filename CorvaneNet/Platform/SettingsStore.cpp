#include "Platform/SettingsStore.h"

#include <QIODevice>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>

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

// Reads a flat JSON object; Booleans, texts and numbers keep their types, other values (arrays,
// objects, null) are left out. A file that is not a JSON object is refused as a whole.
bool readJSONSettings(QIODevice &device, QSettings::SettingsMap &map) {
  QJsonParseError error{};
  const QJsonDocument document = QJsonDocument::fromJson(device.readAll(), &error);
  if (error.error != QJsonParseError::NoError || !document.isObject()) return false;
  const QJsonObject object = document.object();
  for (auto it = object.begin(); it != object.end(); ++it) {
    const QJsonValue value = it.value();
    if (value.isBool()) {
      map.insert(it.key(), value.toBool());
    } else if (value.isString()) {
      map.insert(it.key(), value.toString());
    } else if (value.isDouble()) {
      map.insert(it.key(), value.toDouble());
    }
  }
  return true;
}

// Writes Booleans, texts and numbers; a value of any other type is written as its text form.
bool writeJSONSettings(QIODevice &device, const QSettings::SettingsMap &map) {
  QJsonObject object;
  for (auto it = map.begin(); it != map.end(); ++it) {
    const QVariant &value = it.value();
    switch (value.typeId()) {
    case QMetaType::Bool: object.insert(it.key(), value.toBool()); break;
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::Double: object.insert(it.key(), value.toDouble()); break;
    default: object.insert(it.key(), value.toString()); break;
    }
  }
  return device.write(QJsonDocument(object).toJson(QJsonDocument::Indented)) >= 0;
}

} // namespace

QSettings::Format jsonSettingsFormat() {
  static const QSettings::Format format =
      QSettings::registerFormat(QStringLiteral("json"), readJSONSettings, writeJSONSettings);
  return format;
}

QSettingsStore::QSettingsStore()
    : settings_(std::make_unique<QSettings>(jsonSettingsFormat(), QSettings::UserScope, QStringLiteral("Corvane"),
                                            QStringLiteral("Corvane"))) {}

QSettingsStore::QSettingsStore(const QString &path)
    : settings_(std::make_unique<QSettings>(path, jsonSettingsFormat())) {}

std::optional<bool> QSettingsStore::boolValue(const QString &key) const { return strictBool(settings_->value(key)); }

void QSettingsStore::setBool(const QString &key, bool value) {
  settings_->setValue(key, value);
  settings_->sync();
}

void QSettingsStore::setString(const QString &key, const QString &value) {
  settings_->setValue(key, value);
  settings_->sync();
}

void QSettingsStore::remove(const QString &key) {
  settings_->remove(key);
  settings_->sync();
}

std::optional<bool> InMemorySettingsStore::boolValue(const QString &key) const { return strictBool(values_.value(key)); }

} // namespace corvane
