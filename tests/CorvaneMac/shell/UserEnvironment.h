#pragma once
// The environment of a `corvane` started for a user of its own: home, data and settings under
// `home`, `runtime` as the runtime folder, the offscreen platform, no session bus and no leak
// report from the child.

#include <QProcessEnvironment>
#include <QString>

inline QProcessEnvironment separateUserEnvironment(const QString &home, const QString &runtime) {
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert(QStringLiteral("HOME"), home);
  environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
  environment.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/data"));
  environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/config"));
  environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
  environment.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
  environment.insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("detect_leaks=0"));
  return environment;
}
