/*
 * Holds the add-bot form's name, engine and model text and starts the add. The engine travels as
 * its title text, which engineFromText turns back into an engine; add turns the choice into a
 * BotKind and starts runAdd, which calls finishAdd with the outcome. busy_ blocks a second add
 * until that call, and a failure sets the error message while success emits dismissed.
 */
#include "BotEditorState.h"

#include "Platform/TextTrim.h"

#include <QUrl>

namespace corvane {

namespace {

// Editor and model are held by QPointer since either may be destroyed while the add is awaited.
QCoro::Task<void> runAdd(QPointer<BotEditorState> state, QPointer<AppModel> model, std::string name, BotKind kind) {
  bool succeeded = false;
  // With no model the add counts as failed.
  if (model) {
    try {
      auto adding = model->addBot(std::move(name), std::move(kind));
      co_await adding;
      succeeded = true;
    } catch (...) {
      succeeded = false;
    }
  }
  // An editor destroyed by now gets no result.
  if (state) state->finishAdd(succeeded);
}

} // namespace

QString BotEditorState::title(Engine engine) {
  switch (engine) {
  case Engine::claudeCode: return QStringLiteral("Claude Code CLI");
  case Engine::codex: return QStringLiteral("Codex CLI");
  case Engine::ollama: return QStringLiteral("Ollama (loopback)");
  case Engine::appleFoundation: return QStringLiteral("Apple Foundation Models");
  case Engine::mlx: return QStringLiteral("MLX");
  }
  // Reached only for a value outside the listed engines.
  return {};
}

std::optional<BotEditorState::Engine> BotEditorState::engineFromText(const QString &text) {
  for (const Engine engine : allEngines) {
    // Titles double as the engine's identifier in text, so each title must stay unique.
    if (title(engine) == text) return engine;
  }
  return std::nullopt;
}

BotKind BotEditorState::kindFor(Engine engine, const std::string &modelName) {
  switch (engine) {
  case Engine::claudeCode: return BotKind::claudeCLI();
  case Engine::codex: return BotKind::codexCLI();
  // Of the engines, only this one and the last take the model name.
  case Engine::ollama: return BotKind::ollama(modelName, QUrl(QString::fromUtf8(ollamaEndpoint)));
  case Engine::appleFoundation: return BotKind::appleFoundationModels();
  case Engine::mlx: return BotKind::mlx(modelName);
  }
  return BotKind::claudeCLI();
}

BotEditorState::BotEditorState(QObject *parent) : QObject(parent) {}

void BotEditorState::setModel(AppModel *model) {
  if (model_ == model) return;
  model_ = model;
  Q_EMIT modelChanged();
}

void BotEditorState::setName(const QString &name) {
  if (name_ == name) return;
  name_ = name;
  Q_EMIT nameChanged();
  updateCanAdd();
}

void BotEditorState::setEngine(const QString &text) {
  const auto engine = engineFromText(text);
  // Unknown titles and the current engine leave it unchanged and emit nothing.
  if (!engine || *engine == engine_) return;
  engine_ = *engine;
  Q_EMIT engineChanged();
}

QStringList BotEditorState::engines() const {
  QStringList titles;
  for (const Engine engine : allEngines) titles << title(engine);
  return titles;
}

void BotEditorState::setModelName(const QString &name) {
  if (modelName_ == name) return;
  modelName_ = name;
  Q_EMIT modelNameChanged();
}

void BotEditorState::setBusy(bool busy) {
  if (busy_ == busy) return;
  busy_ = busy;
  Q_EMIT busyChanged();
}

void BotEditorState::updateCanAdd() {
  // Spaces and tabs only: a name of line breaks passes here and is refused by the profile.
  const bool can = !TextTrim::whitespace(name_.toStdString()).empty();
  if (canAdd_ == can) return;
  canAdd_ = can;
  Q_EMIT canAddChanged();
}

void BotEditorState::add() {
  // A press while an add runs, or with a blank name, does nothing.
  if (!canAdd_ || busy_) return;
  setBusy(true);
  // The model text is ignored by the engines without one.
  runAdd(QPointer<BotEditorState>(this), model_, name_.toStdString(), kindFor(engine_, modelName_.toStdString()));
}

void BotEditorState::finishAdd(bool succeeded) {
  setBusy(false);
  if (succeeded) {
    Q_EMIT dismissed();
    return;
  }
  // The same failure twice does not emit the change again.
  if (errorMessage_ == QLatin1String(addFailedText)) return;
  errorMessage_ = QString::fromUtf8(addFailedText);
  Q_EMIT errorMessageChanged();
}

} // namespace corvane
