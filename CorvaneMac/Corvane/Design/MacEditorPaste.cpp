/*
 * Catches the Paste key of one editor and replaces its selection with the clipboard's plain text
 * through a QTextCursor on the editor's QTextDocument, so the insertion is one edit. Before a long
 * insertion it sets PreferNoShaping on the editor's font, and a queued handler of contentsChanged
 * turns shaping back on once the text is short again. Nothing works until setEditor is given an
 * editor; it moves the event filter and the document connection from the old editor to the new
 * one.
 */
#include "Corvane/Design/MacEditorPaste.h"

#include <QClipboard>
#include <QFont>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QQuickTextDocument>
#include <QTextCursor>
#include <QTextDocument>

namespace corvane {

MacEditorPaste::MacEditorPaste(QObject *parent) : QObject(parent) {}

void MacEditorPaste::setEditor(QQuickItem *editor) {
  if (editor_ == editor) return;
  if (editor_) editor_->removeEventFilter(this);
  // The old document's connection is cut on every change, so follow never runs for an editor that
  // is no longer watched.
  QObject::disconnect(changed_);
  editor_ = editor;
  if (editor_) {
    editor_->installEventFilter(this);
    if (QTextDocument *text = document()) {
      // After the edit and its layout: a text cut short is shaped again outside of the edit.
      changed_ = connect(text, &QTextDocument::contentsChanged, this, &MacEditorPaste::follow, Qt::QueuedConnection);
    }
  }
  Q_EMIT editorChanged();
}

QTextDocument *MacEditorPaste::document() const {
  if (!editor_) return nullptr;
  auto *quick = editor_->property("textDocument").value<QQuickTextDocument *>();
  return quick ? quick->textDocument() : nullptr;
}

bool MacEditorPaste::paste() {
  if (!editor_ || !editor_->isEnabled() || editor_->property("readOnly").toBool()) return false;
  const QString text = QGuiApplication::clipboard()->text();
  if (text.isEmpty()) return false;
  insert(text);
  return true;
}

void MacEditorPaste::insert(const QString &text) {
  QTextDocument *target = document();
  if (!target) return;
  const int start = editor_->property("selectionStart").toInt();
  const int end = editor_->property("selectionEnd").toInt();
  // The font changes before the text arrives, so the long text is laid out once.
  if (target->characterCount() - (end - start) + text.size() > plainLayoutFrom) setShaped(false);
  QTextCursor cursor(target);
  cursor.setPosition(start);
  cursor.setPosition(end, QTextCursor::KeepAnchor);
  cursor.insertText(text);
  // The caret goes to the end of the inserted text, where the cursor stands after insertText.
  editor_->setProperty("cursorPosition", cursor.position());
}

bool MacEditorPaste::eventFilter(QObject *watched, QEvent *event) {
  if (watched == editor_ && event->type() == QEvent::KeyPress &&
      static_cast<QKeyEvent *>(event)->matches(QKeySequence::Paste)) {
    paste();
    event->accept();
    return true;
  }
  return QObject::eventFilter(watched, event);
}

void MacEditorPaste::follow() {
  const QTextDocument *text = document();
  // Shaping returns only below half the limit (32768), so a text of 40000 characters stays
  // unshaped and the font does not flip back and forth around one size.
  if (!shaped_ && text && text->characterCount() < plainLayoutFrom / 2) setShaped(true);
}

void MacEditorPaste::setShaped(bool shaped) {
  if (shaped_ == shaped || !editor_) return;
  shaped_ = shaped;
  QFont font = editor_->property("font").value<QFont>();
  // Only the PreferNoShaping bit is toggled; the other style-strategy bits of the editor's font
  // are kept.
  font.setStyleStrategy(shaped ? QFont::StyleStrategy(font.styleStrategy() & ~QFont::PreferNoShaping)
                               : QFont::StyleStrategy(font.styleStrategy() | QFont::PreferNoShaping));
  editor_->setProperty("font", font);
  Q_EMIT shapedChanged();
}

} // namespace corvane
