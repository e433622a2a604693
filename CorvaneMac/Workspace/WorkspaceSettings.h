#pragma once

// The router's settings in the user's settings store: offline mode, plans card dismissed, send
// with Enter, keep history, private by default and the default answer mode. A missing or
// malformed value reads as its default and is left as it is.

#include "Models/WireEnums.h"
#include "Platform/SettingsStore.h"

#include <QString>

#include <memory>

namespace corvane {

struct WorkspaceSettingKeys {
  static inline const QString offline = QStringLiteral("ai.corvane.mac.offline");
  static inline const QString plansCardDismissed = QStringLiteral("ai.corvane.mac.plansCardDismissed");
  static inline const QString sendWithEnter = QStringLiteral("ai.corvane.mac.sendWithEnter");
  static inline const QString keepHistory = QStringLiteral("ai.corvane.mac.keepHistory");
  static inline const QString privateOnlyDefault = QStringLiteral("ai.corvane.mac.privateOnlyDefault");
  static inline const QString defaultMode = QStringLiteral("ai.corvane.mac.defaultMode");
};

class WorkspaceSettings final {
public:
  explicit WorkspaceSettings(std::shared_ptr<SettingsStore> store) : store_(std::move(store)) {}

  /// Flags read leniently: a Boolean or the exact text "true"/"false"; anything else is false.
  bool offline() const { return store_->boolValue(WorkspaceSettingKeys::offline).value_or(false); }
  bool plansCardDismissed() const {
    return store_->boolValue(WorkspaceSettingKeys::plansCardDismissed).value_or(false);
  }
  bool privateOnlyDefault() const {
    return store_->boolValue(WorkspaceSettingKeys::privateOnlyDefault).value_or(false);
  }
  /// Flags that default to true count only a stored Boolean; a text (even "false") reads as absent.
  bool sendWithEnter() const { return storedBoolean(WorkspaceSettingKeys::sendWithEnter).value_or(true); }
  bool keepHistory() const { return storedBoolean(WorkspaceSettingKeys::keepHistory).value_or(true); }
  /// The exact raw value of a route mode; anything else is auto_save.
  RouteMode defaultMode() const;

  void setOffline(bool value) { store_->setBool(WorkspaceSettingKeys::offline, value); }
  void setPlansCardDismissed(bool value) { store_->setBool(WorkspaceSettingKeys::plansCardDismissed, value); }
  void setSendWithEnter(bool value) { store_->setBool(WorkspaceSettingKeys::sendWithEnter, value); }
  void setKeepHistory(bool value) { store_->setBool(WorkspaceSettingKeys::keepHistory, value); }
  void setPrivateOnlyDefault(bool value) { store_->setBool(WorkspaceSettingKeys::privateOnlyDefault, value); }
  void setDefaultMode(RouteMode mode);

  const std::shared_ptr<SettingsStore> &store() const { return store_; }

private:
  std::optional<bool> storedBoolean(const QString &key) const;

  std::shared_ptr<SettingsStore> store_;
};

} // namespace corvane
