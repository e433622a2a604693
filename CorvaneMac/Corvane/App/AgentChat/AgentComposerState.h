#pragma once

// The agent composer's own state: the text being typed and the "Ask for approval first" box, both
// kept across conversation switches, whether Send may run, and the send itself. A send the model
// refuses before it reaches a turn of its own gives its text back to an empty field.

#include "Agents/AppModel.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace corvane {

class AgentComposerState : public QObject {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(corvane::AppModel *model READ model WRITE setModel NOTIFY modelChanged FINAL)
  /// The message as typed.
  Q_PROPERTY(QString text READ text WRITE setText NOTIFY textChanged FINAL)
  Q_PROPERTY(bool requireApproval READ requireApproval WRITE setRequireApproval NOTIFY requireApprovalChanged FINAL)
  /// A delegated run is active, in whichever conversation.
  Q_PROPERTY(bool busy READ busy NOTIFY busyChanged FINAL)
  /// Not busy, and the text holds more than white space and line breaks.
  Q_PROPERTY(bool canSend READ canSend NOTIFY canSendChanged FINAL)

public:
  explicit AgentComposerState(QObject *parent = nullptr);

  AppModel *model() const { return model_; }
  void setModel(AppModel *model);
  QString text() const { return text_; }
  void setText(const QString &text);
  bool requireApproval() const { return requireApproval_; }
  void setRequireApproval(bool value);
  bool busy() const { return busy_; }
  bool canSend() const { return canSend_; }

  /// Empties the field at once and hands the untrimmed text to the model for `conversationId`;
  /// a blank text is dropped without a send.
  Q_INVOKABLE void send(const QString &conversationId);

Q_SIGNALS:
  void modelChanged();
  void textChanged();
  void requireApprovalChanged();
  void busyChanged();
  void canSendChanged();

private:
  void update();

  QPointer<AppModel> model_;
  QMetaObject::Connection runChanged_;
  QMetaObject::Connection notRecorded_;
  QString text_;
  bool requireApproval_ = false;
  bool busy_ = false;
  bool canSend_ = false;
};

} // namespace corvane
