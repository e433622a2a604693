#pragma once

// The application's shell for Qt Quick Tests: the composition root over a temporary storage
// folder, a temporary settings file, an in-memory keyring, a relay that never connects and a
// scripted routing engine, so a test drives the real models behind a screen.
//
//   import Corvane.TestSupport
//   ShellFixture { id: shell }            // shell.model, shell.workspace, shell.nav, shell.commands,
//                                         // shell.appearance, shell.gate (with withGate: true)
//   shell.bootstrap()                     // the workspace's bootstrap (consent to the free pool given)
//   shell.workspace.submit("Hello")       // a send; the scripted engine opens a stream
//   shell.replyDelta("Hi"); shell.endReply()
//
// Set `rosterText` to write "bots.json" before the models are built (text that is no roster
// makes the roster unreadable).

#include <QObject>
#include <QQmlParserStatus>

#include <memory>

namespace corvane::test {
struct ShellHarness;
}

class ShellFixture : public QObject, public QQmlParserStatus {
  Q_OBJECT
  Q_INTERFACES(QQmlParserStatus)
  Q_PROPERTY(QString rosterText MEMBER rosterText_ FINAL)
  Q_PROPERTY(bool withGate MEMBER withGate_ FINAL)
  Q_PROPERTY(QObject *model READ model CONSTANT FINAL)
  Q_PROPERTY(QObject *workspace READ workspace CONSTANT FINAL)
  Q_PROPERTY(QObject *nav READ nav CONSTANT FINAL)
  Q_PROPERTY(QObject *commands READ commands CONSTANT FINAL)
  Q_PROPERTY(QObject *appearance READ appearance CONSTANT FINAL)
  Q_PROPERTY(QObject *gate READ gate CONSTANT FINAL)
  Q_PROPERTY(int replies READ replies FINAL)

public:
  explicit ShellFixture(QObject *parent = nullptr);
  ~ShellFixture() override;

  void classBegin() override {}
  void componentComplete() override;

  QObject *model() const;
  QObject *workspace() const;
  QObject *nav() const;
  QObject *commands() const;
  QObject *appearance() const;
  QObject *gate() const;
  /// The streams the scripted engine has opened.
  int replies() const;

  /// Starts the workspace's bootstrap, with consent to the free pool recorded first.
  Q_INVOKABLE void bootstrap();
  /// One piece of text on the newest reply's stream.
  Q_INVOKABLE void replyDelta(const QString &text);
  /// Ends the newest reply's stream without a receipt.
  Q_INVOKABLE void endReply();
  /// Shows a relay state: "connected", "connecting", "reconnecting" (with `attempt`),
  /// "disconnected" or "stopped".
  Q_INVOKABLE void setRelay(const QString &state, int attempt = 0);
  /// Loads the roster, starts a conversation and inspects an answer of it that carries a trace.
  Q_INVOKABLE void inspectAnswer();
  /// Inspects a turn that does not exist, so no trace is inspected.
  Q_INVOKABLE void forgetInspectedAnswer();
  /// The text of "bots.json" now (empty when there is none).
  Q_INVOKABLE QString rosterFile() const;

  /// The composition root and its fakes, for fixtures that build on this one.
  corvane::test::ShellHarness &harness() const { return *harness_; }


private:
  QString rosterText_;
  bool withGate_ = false;
  std::unique_ptr<corvane::test::ShellHarness> harness_;
};
