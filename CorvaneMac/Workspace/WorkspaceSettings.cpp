/*
 * Handles the settings that need more than a plain store call: a flag that counts only a real
 * stored Boolean, and the default answer mode, which is kept as its raw text.
 */
#include "Workspace/WorkspaceSettings.h"

#include "Models/JSONCoding.h"
#include "Platform/QtText.h"

namespace corvane {

std::optional<bool> WorkspaceSettings::storedBoolean(const QString &key) const {
  const QVariant value = store_->value(key);
  if (value.typeId() != QMetaType::Bool) return std::nullopt;
  return value.toBool();
}

RouteMode WorkspaceSettings::defaultMode() const {
  const QVariant value = store_->value(WorkspaceSettingKeys::defaultMode);
  // A missing value, a value that is not a string, or text that is not exactly a route mode's raw
  // value all read as auto_save, and the store is left unchanged.
  if (value.typeId() != QMetaType::QString) return RouteMode::autoSave;
  const QByteArray raw = value.toString().toUtf8();
  return fromRawValue<RouteMode>(std::string_view(raw.constData(), std::size_t(raw.size()))).value_or(RouteMode::autoSave);
}

void WorkspaceSettings::setDefaultMode(RouteMode mode) {
  const auto raw = rawValue(mode);
  store_->setString(WorkspaceSettingKeys::defaultMode, qtText(raw));
}

} // namespace corvane
