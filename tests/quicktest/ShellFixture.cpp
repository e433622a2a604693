#include "ShellFixture.h"

#include "shell/ShellHarness.h"

#include "Relay/RelayProtocol.h"

using namespace corvane;

ShellFixture::ShellFixture(QObject *parent) : QObject(parent), harness_(std::make_unique<test::ShellHarness>()) {}

ShellFixture::~ShellFixture() = default;

void ShellFixture::componentComplete() {
  if (!rosterText_.isEmpty()) harness_->rosterBytes = rosterText_.toUtf8();
  harness_->withGate = withGate_;
  auto &app = harness_->make();
  // The members in the order the first window builds them.
  app.workspace();
  app.appearance();
  app.nav();
  app.gate();
}

QObject *ShellFixture::model() const { return &harness_->app->model(); }
QObject *ShellFixture::workspace() const { return &harness_->app->workspace(); }
QObject *ShellFixture::nav() const { return &harness_->app->nav(); }
QObject *ShellFixture::commands() const { return &harness_->app->commands(); }
QObject *ShellFixture::appearance() const { return &harness_->app->appearance(); }
QObject *ShellFixture::gate() const { return harness_->app->gate(); }
int ShellFixture::replies() const { return static_cast<int>(harness_->engine->streams.size()); }

void ShellFixture::bootstrap() {
  harness_->grantConsent();
  harness_->app->commands().bootstrapWorkspace();
}

void ShellFixture::replyDelta(const QString &text) {
  if (!harness_->engine->streams.empty()) harness_->engine->last().yield(ChatEvent::delta(text.toStdString()));
}

void ShellFixture::endReply() {
  if (!harness_->engine->streams.empty()) harness_->engine->last().finish();
}

void ShellFixture::setRelay(const QString &state, int attempt) {
  auto *relay = harness_->app->model().relay();
  if (state == u"connected") relay->apply(RelayStatus::connected({}));
  if (state == u"reconnecting") relay->apply(RelayStatus::reconnecting(attempt, {}));
  if (state == u"disconnected") relay->apply(RelayStatus::disconnected());
  if (state == u"connecting") relay->apply(RelayStatus{RelayStatus::Kind::connecting, {}, 0, {}});
  if (state == u"stopped") relay->apply(RelayStatus{RelayStatus::Kind::stopped, {}, 0, {}});
}

void ShellFixture::inspectAnswer() {
  auto &model = harness_->app->model();
  test::runTask(model.loadRoster());
  const auto bots = model.activeBots();
  if (bots.size() < 2) return;
  const auto conversation = model.startConversation(bots[0].id(), {bots[1].id()});
  if (!conversation) return;
  DelegationTrace trace;
  trace.finalText = "Answer";
  model.append(agentchat::ChatTurn::Answer{"Answer", trace}, *conversation);
  model.setInspectedTurnID(model.conversation(*conversation)->turns.back().id);
}

void ShellFixture::forgetInspectedAnswer() { harness_->app->model().setInspectedTurnID(QUuid::createUuid()); }

QString ShellFixture::rosterFile() const {
  QFile file(QString::fromStdString(harness_->rosterFile().string()));
  if (!file.open(QIODevice::ReadOnly)) return {};
  return QString::fromUtf8(file.readAll());
}
