#pragma once

// What the keyboard needs of menus, for QML: the access letters of a row of titles, chosen so that
// no two share one; the text of a key sequence as a menu shows it beside its item; and whether the
// Alt key is held down now, while which the access letters show underlined.

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

class QQmlEngine;
class QJSEngine;

namespace corvane {

class MacMenuKeys : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_SINGLETON
  /// The Alt key is held down in one of the application's windows.
  Q_PROPERTY(bool altHeld READ altHeld NOTIFY altHeldChanged FINAL)

public:
  /// Watches the application's key events; none without an application.
  explicit MacMenuKeys(QObject *parent = nullptr);
  ~MacMenuKeys() override;
  static MacMenuKeys *create(QQmlEngine *, QJSEngine *) { return new MacMenuKeys; }

  /// For each title in order, the place of its access letter, or -1 when every letter it has is
  /// taken: the first free initial of its words, else its first free letter. Letters compare
  /// without regard to case; a title takes no letter another before it took.
  Q_INVOKABLE static QList<int> accessLetters(const QStringList &titles);
  /// A key sequence (text such as "Ctrl+Shift+N", or a standard key) as a menu writes it beside its
  /// item; empty for none.
  Q_INVOKABLE static QString shortcutText(const QVariant &sequence);

  bool altHeld() const { return altHeld_; }

Q_SIGNALS:
  void altHeldChanged();

protected:
  bool eventFilter(QObject *watched, QEvent *event) override;

private:
  void setAltHeld(bool held);

  bool altHeld_ = false;
};

} // namespace corvane
