#pragma once

// The persisted appearance choice. "system" follows the desktop: Qt 6.4 has no colour-scheme
// setting, so the application palette's window lightness stands for it and its change events
// move the store.

#include "Models/JSONCoding.h"

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <array>
#include <string_view>

class QSettings;

namespace corvane {

enum class MacAppearanceMode { system, light, dark };

template <>
struct EnumTraits<MacAppearanceMode> {
  static constexpr std::array<std::string_view, 3> rawValues = {"system", "light", "dark"};
};

class MacAppearanceStore : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("The application makes the appearance store.")
  /// The choice as its raw value: "system", "light" or "dark". Other text is ignored.
  Q_PROPERTY(QString mode READ modeName WRITE setModeName NOTIFY modeChanged FINAL)
  /// Whether surfaces draw in their dark colours now.
  Q_PROPERTY(bool dark READ dark NOTIFY darkChanged FINAL)

public:
  static constexpr const char *settingsKey = "ai.corvane.mac.appearance";

  /// The stored choice; missing or unknown text (other letter case included) reads as light.
  static MacAppearanceMode load(const QSettings &settings);

  /// Reads the choice once; writes nothing back.
  explicit MacAppearanceStore(QSettings &settings, QObject *parent = nullptr);

  MacAppearanceMode mode() const { return mode_; }
  /// Always writes the raw value; notifies only when the value changes.
  void setMode(MacAppearanceMode mode);
  QString modeName() const;
  void setModeName(const QString &raw);

  bool dark() const;
  /// The desktop's own lightness, as the application palette shows it.
  bool systemDark() const { return systemDark_; }

Q_SIGNALS:
  void modeChanged();
  void darkChanged();

protected:
  bool eventFilter(QObject *watched, QEvent *event) override;

private:
  void updateSystemDark();

  QSettings &settings_;
  MacAppearanceMode mode_;
  bool systemDark_ = false;
};

} // namespace corvane
