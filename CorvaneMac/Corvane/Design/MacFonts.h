#pragma once

// The two type families of the design system, registered from a folder of font files (the
// compiled-in "Fonts" resource folder by default) and served as QFont values. A requested family
// that is not available gives the system font of the same size and weight, so text always draws.

#include <QFont>
#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

class QQmlEngine;
class QJSEngine;

namespace corvane {

class MacFontRegistry {
public:
  /// Registers every file directly in `root` whose extension is "ttf" or "otf" (any letter case)
  /// for this process. A file that registers, or that the font database already knows, counts.
  explicit MacFontRegistry(const QString &root);

  /// The compiled-in folder of font files.
  static QString defaultRoot();
  /// The process's registry over the default folder, made once on first use from any thread.
  static const MacFontRegistry &process();

  /// At least one file of the folder registered.
  bool registered() const { return registered_; }
  /// `registered` and the family is known to the font database.
  bool hasSans() const { return hasSans_; }
  bool hasMono() const { return hasMono_; }

  /// The sans or mono face for an OpenType weight class (400 regular … 700 bold) at `size`
  /// logical pixels (fractions kept); the system font (fixed-pitch for mono) when the family is
  /// not available.
  QFont sans(double size, int weightClass) const;
  QFont mono(double size, int weightClass) const;

private:
  bool registered_ = false;
  bool hasSans_ = false;
  bool hasMono_ = false;
};

/// The families for QML: `CVFont.sans(12.5, Font.Medium)`.
class MacFontsQml : public QObject {
  Q_OBJECT
  QML_NAMED_ELEMENT(CVFont)
  QML_SINGLETON
  Q_PROPERTY(QString sansFamily READ sansFamily CONSTANT FINAL)
  Q_PROPERTY(QString monoFamily READ monoFamily CONSTANT FINAL)
  Q_PROPERTY(bool registered READ registered CONSTANT FINAL)
  Q_PROPERTY(bool hasSans READ hasSans CONSTANT FINAL)
  Q_PROPERTY(bool hasMono READ hasMono CONSTANT FINAL)

public:
  explicit MacFontsQml(const MacFontRegistry &registry, QObject *parent = nullptr);
  static MacFontsQml *create(QQmlEngine *, QJSEngine *);

  static QString sansFamily();
  static QString monoFamily();
  bool registered() const { return registry_.registered(); }
  bool hasSans() const { return registry_.hasSans(); }
  bool hasMono() const { return registry_.hasMono(); }

  Q_INVOKABLE QFont sans(qreal size, int weight) const { return registry_.sans(size, weight); }
  Q_INVOKABLE QFont mono(qreal size, int weight) const { return registry_.mono(size, weight); }
  /// `font` with `tracking` logical pixels added between letters.
  Q_INVOKABLE QFont tracked(QFont font, qreal tracking) const;

private:
  const MacFontRegistry &registry_;
};

} // namespace corvane
