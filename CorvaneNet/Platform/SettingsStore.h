#pragma once

// The user's small settings (user defaults), typed and read strictly: a value of another type, or
// text that is not exactly "true" or "false" for a flag, reads as absent. The application's store
// is a QSettings file in a JSON format of its own, which keeps each value's type (a Boolean stays
// apart from the text "false"); tests use the in-memory one.

#include <QHash>
#include <QSettings>
#include <QString>
#include <QVariant>

#include <memory>
#include <optional>

namespace corvane {

class SettingsStore {
public:
  virtual ~SettingsStore() = default;
  virtual std::optional<bool> boolValue(const QString &key) const = 0;
  virtual void setBool(const QString &key, bool value) = 0;
  virtual void remove(const QString &key) = 0;
  /// The stored value with its type as stored; invalid when absent.
  virtual QVariant value(const QString &key) const = 0;
  /// Stores a text.
  virtual void setString(const QString &key, const QString &value) = 0;
};

/// The QSettings format that keeps settings as one flat JSON object (registered once).
QSettings::Format jsonSettingsFormat();

/// Over a QSettings file; every change is written out at once.
class QSettingsStore final : public SettingsStore {
public:
  /// The user's settings file of this application ($XDG_CONFIG_HOME/Corvane/Corvane.json).
  QSettingsStore();
  /// A settings file of its own (tests).
  explicit QSettingsStore(const QString &path);

  std::optional<bool> boolValue(const QString &key) const override;
  void setBool(const QString &key, bool value) override;
  void remove(const QString &key) override;
  QVariant value(const QString &key) const override { return settings_->value(key); }
  void setString(const QString &key, const QString &value) override;

private:
  std::unique_ptr<QSettings> settings_;
};

class InMemorySettingsStore final : public SettingsStore {
public:
  std::optional<bool> boolValue(const QString &key) const override;
  void setBool(const QString &key, bool value) override { values_.insert(key, value); }
  void remove(const QString &key) override { values_.remove(key); }
  QVariant value(const QString &key) const override { return values_.value(key); }
  void setString(const QString &key, const QString &value) override { values_.insert(key, value); }
  /// Stores any value as it is (to test strict reading).
  void setRaw(const QString &key, const QVariant &value) { values_.insert(key, value); }
  bool contains(const QString &key) const { return values_.contains(key); }

private:
  QHash<QString, QVariant> values_;
};

} // namespace corvane
