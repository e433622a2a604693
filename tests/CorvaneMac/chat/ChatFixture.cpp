/*
 * Drives a real workspace for Qt Quick tests. `bootstrap` records consent and writes the bot state
 * file if asked, makes the workspace, emits `workspaceChanged` so QML sees it, and runs the
 * workspace's bootstrap to its end. `delta`, `done`, `fail` and `finish` all act on the scripted
 * engine's newest stream, so a send must have opened one first. Receipts are built from a map with
 * defaults, then signed with the workspace's own signer, so `done` and a receipted `fail` need
 * `bootstrap` to have run. The seed methods write models, plans and conversations straight into
 * the workspace through its test access.
 */
#include "ChatFixture.h"

#include "../connections/ConnectionsFixture.h"

#include "Crypto/ReceiptVerifier.h"
#include "SampleReceipts.h"

#include <fstream>

using namespace corvane;

ChatFixture::ChatFixture(QObject *parent) : QObject(parent), nav_(std::make_unique<MacNavigation>()) {}

ChatFixture::~ChatFixture() = default;

void ChatFixture::bootstrap() {
  // Consent and the bot file are set up before `make()`, so the workspace is made over storage
  // that already holds them.
  if (consent_) harness_.grantConsent();
  if (!botState_.isEmpty()) {
    std::filesystem::create_directories(harness_.storage);
    std::filesystem::permissions(harness_.storage, std::filesystem::perms::owner_all);
    std::ofstream(harness_.storage / "mac-bots.json") << botState_.toStdString();
  }
  harness_.make();
  // Emitted before the workspace's bootstrap runs, so QML's `workspace` property already returns
  // the new model while bootstrap is in progress.
  Q_EMIT workspaceChanged();
  test::runTask(harness_.model->bootstrap());
}

// Each key falls back to a default: the fixed id, pool "freeCloud", provider "groq", latency 842
// and cost "0". The receipt is always a single one, with no parent and no children.
ReceiptV2 ChatFixture::receipt(const QVariantMap &spec) const {
  ReceiptV2 r = test::fullReceipt(spec.value(QStringLiteral("id"), QStringLiteral("rcpt_01JREPLY000000000000000000"))
                                      .toString()
                                      .toStdString());
  r.kind = ReceiptV2::Kind::single;
  r.parentID = std::nullopt;
  r.children = std::nullopt;
  const QString pool = spec.value(QStringLiteral("pool"), QStringLiteral("freeCloud")).toString();
  if (pool == QStringLiteral("none")) {
    r.poolSource = std::nullopt;
  } else {
    // Any pool name other than the four listed and "none" falls through to "referral_credit". For
    // example, "byokPaid" maps to "byok_paid", and a misspelt "byokpaid" maps to
    // "referral_credit".
    r.poolSource = fromRawValue<PoolSource>(pool == QStringLiteral("freeCloud")        ? "free_cloud"
                                            : pool == QStringLiteral("byokFree")       ? "byok_free"
                                            : pool == QStringLiteral("byokPaid")       ? "byok_paid"
                                            : pool == QStringLiteral("onDevice")       ? "on_device"
                                                                                       : "referral_credit");
  }
  const std::string provider = spec.value(QStringLiteral("provider"), QStringLiteral("groq")).toString().toStdString();
  r.provider = fromRawValue<ProviderID>(provider);
  r.latencyMS = spec.value(QStringLiteral("latency"), 842).toLongLong();
  r.providerCostUSD = spec.value(QStringLiteral("cost"), QStringLiteral("0")).toString().toStdString();
  // Unless "failedOver" is set, only the trace's last entry is kept.
  if (!spec.value(QStringLiteral("failedOver"), false).toBool()) {
    // Only the answering attempt: no failover.
    r.failoverTrace = {r.failoverTrace.back()};
  }
  const QString unreached = spec.value(QStringLiteral("unreached")).toString();
  if (!unreached.isEmpty()) test::reachNoModel(r, unreached.toStdString());
  // A missing or zero "refused" gives 0 from `toInt()`, so no refusal is applied.
  if (const int refused = spec.value(QStringLiteral("refused")).toInt(); refused != 0) test::rejectKey(r, refused);
  // Signing comes last, so the signature covers every field set above.
  return ReceiptVerifier::sign(r, *harness_.model->signer());
}

void ChatFixture::delta(const QString &text) { harness_.engine->last().yield(ChatEvent::delta(text.toStdString())); }

void ChatFixture::done(const QVariantMap &spec) { harness_.engine->last().yield(ChatEvent::done(receipt(spec))); }

void ChatFixture::fail(const QString &message, const QVariantMap &spec) {
  // With an empty map, `message` is not used at all.
  if (spec.isEmpty()) {
    // A failure the engine could not receipt: the stream ends without an event after the text.
    harness_.engine->last().finish();
    return;
  }
  harness_.engine->last().yield(ChatEvent::error(receipt(spec), message.toStdString()));
}

void ChatFixture::finish() { harness_.engine->last().finish(); }

QString ChatFixture::lastText() const {
  const auto &turns = harness_.model->turns();
  return turns.isEmpty() ? QString() : turns.constLast().text;
}

bool ChatFixture::dropped() const { return harness_.engine->lastDropped(); }

bool ChatFixture::settle() {
  // Returns false, without waiting for history, if the send task has not ended by the time
  // `waitUntil` gives up.
  if (!test::waitUntil([&] { return !harness_.model->hasSendTask(); })) return false;
  test::runTask(harness_.model->historyIdle());
  return true;
}

void ChatFixture::setProviderBots(const QStringList &providers) {
  // The automatic bot always comes first. Provider strings that do not parse are skipped, so
  // `["groq", "nope"]` gives two bots.
  std::vector<MacBot> bots{MacBot::auto_()};
  for (const QString &provider : providers) {
    if (const auto id = fromRawValue<ProviderID>(provider.toStdString())) bots.push_back(MacBot::bot(*id));
  }
  harness_.model->setBots(std::move(bots));
}

void ChatFixture::seedModels() {
  using Access = MacWorkspaceTestAccess;
  MacRouterWorkspaceModel &model = *harness_.model;
  model.setConnectedModels({test::connectedModel(ProviderID::openrouter, "qwen/qwen3"),
                            test::connectedModel(ProviderID::groq, "llama-x"),
                            test::connectedModel(ProviderID::openai, "gpt-5")});
  Access::setIndex(model,
                   {test::indexEntry("openai/frontier", "Frontier"), test::indexEntry("anthropic/claude", "Claude")});
  Access::setLocalEngines(model, {{"apple", "Apple FoundationModels", "", "Instant", true}});
  connectPlans({QStringLiteral("claude")});
}

void ChatFixture::connectPlans(const QStringList &plans) {
  std::vector<MacPlanStatus> statuses;
  for (const QString &raw : plans) {
    // Raw values that do not parse to a plan are dropped.
    const auto plan = fromRawValue<MacPlan>(raw.toStdString());
    if (plan) statuses.push_back({*plan, MacPlanState::connected});
  }
  MacWorkspaceTestAccess::setPlanStatuses(*harness_.model, std::move(statuses));
}

void ChatFixture::seedSessions(int others, const QString &ownerBotID) {
  QStringList titles;
  // A count of zero or less gives no titles, which still seeds the active conversation.
  for (int i = 1; i <= others; ++i) titles << QStringLiteral("Topic %1").arg(i);
  seedTitledSessions(titles, ownerBotID);
}

void ChatFixture::seedTitledSessions(const QStringList &titles, const QString &ownerBotID) {
  MacRouterWorkspaceModel &model = *harness_.model;
  const auto conversation = [](std::string id, std::string botID, std::string title) {
    StoredConversation stored;
    stored.id = std::move(id);
    stored.botID = std::move(botID);
    stored.title = std::move(title);
    return stored;
  };
  const std::string active = model.activeBotID().toStdString();
  // The active bot's conversation is always first, under the id "conversation.active". The titled
  // ones follow in order as "conversation.1", "conversation.2" and so on. Only the active bot is
  // mapped to a conversation id.
  std::vector<StoredConversation> recents{conversation("conversation.active", active, "This chat")};
  for (qsizetype i = 0; i < titles.size(); ++i) {
    recents.push_back(conversation("conversation." + std::to_string(i + 1), ownerBotID.toStdString(),
                                   titles[i].toStdString()));
  }
  MacWorkspaceTestAccess::setConversationIDs(model, {{active, "conversation.active"}});
  MacWorkspaceTestAccess::setRecents(model, std::move(recents));
}

void ChatFixture::presentConsent(const QString &prompt) { harness_.model->presentConsent(prompt); }
