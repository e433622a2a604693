#include "AgentComposerState.h"

#include "Platform/TextTrim.h"

#include <algorithm>

namespace corvane {

namespace {

/// The text holds more than white space and line ends. Read up to its first such character, so
/// a long message is not copied or scanned whole on every keystroke. Every white-space character
/// lies in the basic plane, so a surrogate counts as content.
bool holdsContent(const QString &text) {
  return std::any_of(text.cbegin(), text.cend(),
                     [](QChar c) { return !TextTrim::isWhitespaceOrNewline(char32_t(c.unicode())); });
}

} // namespace

AgentComposerState::AgentComposerState(QObject *parent) : QObject(parent) {}

void AgentComposerState::setModel(AppModel *model) {
  if (model_ == model) return;
  QObject::disconnect(runChanged_);
  QObject::disconnect(notRecorded_);
  model_ = model;
  if (model) {
    runChanged_ = connect(model, &AppModel::activeRunChanged, this, &AgentComposerState::update);
    // Text typed meanwhile is never overwritten.
    notRecorded_ = connect(model, &AppModel::sendNotRecorded, this, [this](const QUuid &, const QString &text) {
      if (text_.isEmpty()) setText(text);
    });
  }
  update();
  Q_EMIT modelChanged();
}

void AgentComposerState::setText(const QString &text) {
  if (text_ == text) return;
  text_ = text;
  Q_EMIT textChanged();
  update();
}

void AgentComposerState::setRequireApproval(bool value) {
  if (requireApproval_ == value) return;
  requireApproval_ = value;
  Q_EMIT requireApprovalChanged();
}

void AgentComposerState::update() {
  const bool busy = model_ && model_->runActive();
  if (busy_ != busy) {
    busy_ = busy;
    Q_EMIT busyChanged();
  }
  const bool can = !busy && holdsContent(text_);
  if (canSend_ == can) return;
  canSend_ = can;
  Q_EMIT canSendChanged();
}

void AgentComposerState::send(const QString &conversationId) {
  const QString typed = text_;
  const bool approval = requireApproval_;
  setText(QString());
  if (!model_ || TextTrim::whitespaceAndNewlines(typed.toStdString()).empty()) return;
  model_->sendText(typed, conversationId, approval);
}

} // namespace corvane
