#pragma once

// Texts the shared views compute from numbers and kinds, for QML: amounts with four decimals and
// plain whole numbers in no locale, and the cost-source badge's words.

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

class QQmlEngine;
class QJSEngine;

namespace corvane {

class MacFormat : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_SINGLETON

public:
  using QObject::QObject;
  static MacFormat *create(QQmlEngine *, QJSEngine *) { return new MacFormat; }

  /// "$" and the amount with four decimals ("$0.0000" when not a finite number).
  Q_INVOKABLE QString dollars(double amount) const;
  /// The same for a decimal USD text; unreadable text gives "$0.0000".
  Q_INVOKABLE QString dollarsFromText(const QString &decimal) const;
  /// Plain decimal digits with a leading "-" when negative, no grouping.
  Q_INVOKABLE QString integer(qint64 value) const;
  /// A cost-source kind ("plan", "byok", "freeCloud" or "local"): its badge text and its spoken
  /// label ("Cost source: " and the text); empty for any other kind.
  Q_INVOKABLE QString badgeTitle(const QString &kind) const;
  Q_INVOKABLE QString badgeLabel(const QString &kind) const;
  /// A tip's text cut to a few lines and a few hundred characters, ending in "…" when cut.
  Q_INVOKABLE QString toolTip(const QString &text) const;
};

} // namespace corvane
