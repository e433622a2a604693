#pragma once

// Set-up assistant helpers for Qt Quick Tests over a ShellFixture: the shell's workspace gets a
// plan detector over a scratch home and tool folder (counting its detections), a terminal and a
// browser that record what they are given, and no local engine to find.
//
//   SetupFixture { id: setup; shell: shell }
//   setup.addKey("groq", false)                // a paused key account
//   setup.installTool("claude")                // the next detection finds the tool
//   setup.detections, setup.commands, setup.opened

#include "ShellFixture.h"

#include <QObject>
#include <QPointer>
#include <QStringList>

#include <memory>

namespace corvane::test {
struct FakePlanTools;
struct RecordingTerminal;
class RecordingBrowser;
} // namespace corvane::test

class SetupFixture : public QObject {
  Q_OBJECT
  Q_PROPERTY(ShellFixture *shell READ shell WRITE setShell FINAL)
  /// Plan detections run so far.
  Q_PROPERTY(int detections READ detections FINAL)
  /// The commands the terminal was asked to run.
  Q_PROPERTY(QStringList commands READ commands FINAL)
  /// The addresses the browser was asked to open.
  Q_PROPERTY(QStringList opened READ opened FINAL)
  /// What the settings file holds under "ai.corvane.mac.setup.seen": "true", "false" or "" for nothing.
  Q_PROPERTY(QString seen READ seen FINAL)

public:
  explicit SetupFixture(QObject *parent = nullptr);
  ~SetupFixture() override;

  ShellFixture *shell() const { return shell_; }
  void setShell(ShellFixture *shell);
  int detections() const;
  QStringList commands() const;
  QStringList opened() const;
  QString seen() const;

  /// Adds a key account of `provider` (its raw value), enabled or paused.
  Q_INVOKABLE void addKey(const QString &provider, bool enabled);
  /// Makes the next detections find the tool `name`.
  Q_INVOKABLE void installTool(const QString &name);
  /// Creates a file under the scratch home (a tool's credentials).
  Q_INVOKABLE void touch(const QString &relativePath);
  Q_INVOKABLE void setFreeLimit(int limit);
  /// Actions and showing tasks of the card's state `state` started and not yet ended.
  Q_INVOKABLE int running(QObject *state) const;
  /// Groups the figures of the card's state `state` in the locale named `name` ("en_US").
  Q_INVOKABLE void useLocale(QObject *state, const QString &name);

private:
  QPointer<ShellFixture> shell_;
  std::unique_ptr<corvane::test::FakePlanTools> tools_;
  std::shared_ptr<corvane::test::RecordingTerminal> terminal_;
  std::shared_ptr<corvane::test::RecordingBrowser> browser_;
};
