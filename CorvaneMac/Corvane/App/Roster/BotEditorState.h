#pragma once

// The bot editor sheet's own state, made anew for every presentation: the name, the engine, the
// model text shared by the two engines that need one (kept as typed across engine changes), the
// error line and whether an add is in flight. One add runs at a time, so a double click cannot
// store two bots. Any failure ends in the one error line with every field kept.

#include "Agents/AppModel.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QtQml/qqmlregistration.h>

#include <array>
#include <optional>
#include <string>

namespace corvane {

class BotEditorState : public QObject {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(corvane::AppModel *model READ model WRITE setModel NOTIFY modelChanged FINAL)
  Q_PROPERTY(QString name READ name WRITE setName NOTIFY nameChanged FINAL)
  /// The engine's title, one of `engines`; other texts are not taken.
  Q_PROPERTY(QString engine READ engine WRITE setEngine NOTIFY engineChanged FINAL)
  /// The engine titles in picker order.
  Q_PROPERTY(QStringList engines READ engines CONSTANT FINAL)
  Q_PROPERTY(int engineRow READ engineRow NOTIFY engineChanged FINAL)
  Q_PROPERTY(QString modelName READ modelName WRITE setModelName NOTIFY modelNameChanged FINAL)
  /// The engine needs a model name, so the "Model" row shows.
  Q_PROPERTY(bool showsModel READ showsModel NOTIFY engineChanged FINAL)
  /// The error line; empty while none is shown.
  Q_PROPERTY(QString errorMessage READ errorMessage NOTIFY errorMessageChanged FINAL)
  /// The name holds more than spaces and tabs ("Add" also waits while `busy`).
  Q_PROPERTY(bool canAdd READ canAdd NOTIFY canAddChanged FINAL)
  Q_PROPERTY(bool busy READ busy NOTIFY busyChanged FINAL)

public:
  enum class Engine { claudeCode, codex, ollama, appleFoundation, mlx };
  static constexpr std::array<Engine, 5> allEngines{Engine::claudeCode, Engine::codex, Engine::ollama,
                                                    Engine::appleFoundation, Engine::mlx};
  static constexpr const char *ollamaEndpoint = "http://127.0.0.1:11434";
  static constexpr const char *addFailedText = "Check the name and the model. Names are 1 to 40 characters.";

  /// The title, which is also the choice's identity.
  static QString title(Engine engine);
  /// Exactly one of the five titles, letter case included; none for any other text.
  static std::optional<Engine> engineFromText(const QString &text);
  /// The kind `add` stores for an engine and a model text (the text as typed).
  static BotKind kindFor(Engine engine, const std::string &modelName);

  explicit BotEditorState(QObject *parent = nullptr);

  AppModel *model() const { return model_; }
  void setModel(AppModel *model);
  QString name() const { return name_; }
  void setName(const QString &name);
  QString engine() const { return title(engine_); }
  Engine engineCase() const { return engine_; }
  void setEngine(const QString &title);
  QStringList engines() const;
  int engineRow() const { return static_cast<int>(engine_); }
  QString modelName() const { return modelName_; }
  void setModelName(const QString &name);
  bool showsModel() const { return engine_ == Engine::ollama || engine_ == Engine::mlx; }
  QString errorMessage() const { return errorMessage_; }
  bool canAdd() const { return canAdd_; }
  bool busy() const { return busy_; }

  /// Adds the bot with the name as typed; `dismissed` on success, the error line on any failure.
  /// Does nothing while the name is blank or another add is in flight.
  Q_INVOKABLE void add();

  /// The end of an add (the task's step).
  void finishAdd(bool succeeded);

Q_SIGNALS:
  void modelChanged();
  void nameChanged();
  void engineChanged();
  void modelNameChanged();
  void errorMessageChanged();
  void canAddChanged();
  void busyChanged();
  /// The sheet is to close.
  void dismissed();

private:
  void setBusy(bool busy);
  void updateCanAdd();

  QPointer<AppModel> model_;
  QString name_;
  Engine engine_ = Engine::claudeCode;
  QString modelName_;
  QString errorMessage_;
  bool canAdd_ = false;
  bool busy_ = false;
};

} // namespace corvane
