#pragma once

// Symbol names used by the screens, drawn as glyphs of the compiled-in Material Icons font.

#include <QObject>
#include <QString>
#include <QStringList>
#include <QtQml/qqmlregistration.h>

class QQmlEngine;
class QJSEngine;

namespace corvane {

class MacSymbols : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_SINGLETON
  /// The icon font's family; registered on first use.
  Q_PROPERTY(QString family READ family CONSTANT FINAL)

public:
  using QObject::QObject;
  static MacSymbols *create(QQmlEngine *, QJSEngine *) { return new MacSymbols; }

  static QString family();
  /// The glyph of a symbol name as text; empty for a name the table lacks.
  Q_INVOKABLE QString glyph(const QString &name) const { return glyphOf(name); }
  static QString glyphOf(const QString &name);
  /// Every name the table knows.
  static QStringList names();
};

} // namespace corvane
