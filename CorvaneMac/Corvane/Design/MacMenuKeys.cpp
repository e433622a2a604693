/*
 * Keeps an altHeld flag through an application-wide event filter, which is installed in the
 * constructor and removed in the destructor. The filter only reads events and lets every one go
 * on. It also picks, for each menu title, a letter no earlier title uses as its access letter, and
 * turns a key sequence or standard key into native shortcut text.
 */
#include "MacMenuKeys.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QKeySequence>

#include <set>

namespace corvane {

MacMenuKeys::MacMenuKeys(QObject *parent) : QObject(parent) {
  if (auto *app = QGuiApplication::instance()) app->installEventFilter(this);
}

MacMenuKeys::~MacMenuKeys() {
  if (auto *app = QGuiApplication::instance()) app->removeEventFilter(this);
}

QList<int> MacMenuKeys::accessLetters(const QStringList &titles) {
  std::set<char32_t> taken;
  QList<int> places;
  places.reserve(titles.size());
  // Returns the index of the first letter whose case-folded form no earlier title has taken, and
  // takes it. With initialsOnly, only letters that begin a word count. For "File" then "Find",
  // File takes F at 0; Find's initial F is already taken, so the second pass takes i at 1.
  const auto take = [&taken](const QString &title, bool initialsOnly) -> int {
    for (qsizetype i = 0; i < title.size(); ++i) {
      const QChar c = title.at(i);
      if (!c.isLetter()) continue;
      if (initialsOnly && i > 0 && title.at(i - 1).isLetterOrNumber()) continue;
      const char32_t folded = c.toCaseFolded().unicode();
      if (taken.insert(folded).second) return static_cast<int>(i);
    }
    // -1 when the title has no letter left that is not taken. A failed insert adds nothing to the
    // set.
    return -1;
  };
  for (const QString &title : titles) {
    int place = take(title, true);
    if (place < 0) place = take(title, false);
    places.append(place);
  }
  return places;
}

QString MacMenuKeys::shortcutText(const QVariant &sequence) {
  if (!sequence.isValid() || sequence.isNull()) return {};
  QKeySequence keys;
  // A string is read as a key sequence text, and a number as a QKeySequence::StandardKey, using
  // the first binding the platform lists for it. A standard key with no binding gives an empty
  // sequence.
  if (sequence.typeId() == QMetaType::QString) {
    keys = QKeySequence(sequence.toString());
  } else if (sequence.canConvert<int>()) {
    const auto standard = QKeySequence::keyBindings(static_cast<QKeySequence::StandardKey>(sequence.toInt()));
    if (!standard.isEmpty()) keys = standard.constFirst();
  }
  // An empty sequence gives an empty string.
  return keys.toString(QKeySequence::NativeText);
}

bool MacMenuKeys::eventFilter(QObject *watched, QEvent *event) {
  switch (event->type()) {
  case QEvent::KeyPress:
  case QEvent::KeyRelease: {
    // Only the events a window receives: the application passes each one through its window and
    // then its items.
    if (!watched->isWindowType()) break;
    const auto *key = static_cast<const QKeyEvent *>(event);
    // An Alt press sets the flag and an Alt release clears it. Any other key without the Alt
    // modifier also clears it, while a key pressed with Alt held keeps it set.
    if (key->key() == Qt::Key_Alt)
      setAltHeld(event->type() == QEvent::KeyPress);
    else if (!(key->modifiers() & Qt::AltModifier))
      setAltHeld(false);
    break;
  }
  case QEvent::FocusOut:
  case QEvent::ApplicationDeactivate:
    // The release may go to another application.
    if (watched->isWindowType() || event->type() == QEvent::ApplicationDeactivate) setAltHeld(false);
    break;
  default: break;
  }
  return false;
}

void MacMenuKeys::setAltHeld(bool held) {
  // The signal is sent only when the value changes.
  if (held == altHeld_) return;
  altHeld_ = held;
  Q_EMIT altHeldChanged();
}

} // namespace corvane
