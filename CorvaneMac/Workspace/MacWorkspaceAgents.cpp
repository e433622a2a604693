// Around the chat: switching a bot's failover steps, linking the conversation on screen with
// another stored one (and posting a turn into it), and the rail's list of agents.

#include "Workspace/MacRouterWorkspaceModel.h"

#include "Bots/MacVendorMask.h"
#include "Platform/TextTrim.h"

#include <QDateTime>
#include <QUuid>

#include <algorithm>

namespace corvane {

namespace {

// Flattens a stored conversation into the string-keyed map that the session list methods return;
// updatedAt becomes a UTC QDateTime built from chatMillis.
QVariantMap conversationMap(const StoredConversation &conversation) {
  return {{QStringLiteral("conversationID"), QString::fromStdString(conversation.id)},
          {QStringLiteral("title"), QString::fromStdString(conversation.title)},
          {QStringLiteral("botID"), QString::fromStdString(conversation.botID)},
          {QStringLiteral("scopeID"), QString::fromStdString(conversation.scopeID)},
          {QStringLiteral("updatedAt"), QDateTime::fromMSecsSinceEpoch(chatMillis(conversation.updatedAt), Qt::UTC)}};
}

/// "key N of M" for a provider with several accounts, N being the active one's place.
std::optional<std::string> keyPosition(const std::vector<MacAccount> &accounts, const std::map<ProviderID, std::string> &active,
                                       ProviderID provider) {
  // A provider with one account or none gets no position line at all.
  if (accounts.size() < 2) return std::nullopt;
  // Position stays 1 when no account is marked active for the provider or the marked ID is not
  // among the accounts. For example, with accounts A, B and C and B active, find_if stops at index
  // 1, so the result is "key 2 of 3".
  std::size_t position = 1;
  if (const auto entry = active.find(provider); entry != active.end()) {
    const auto found = std::find_if(accounts.begin(), accounts.end(),
                                    [&entry](const MacAccount &account) { return account.id == entry->second; });
    if (found != accounts.end()) position = std::size_t(found - accounts.begin()) + 1;
  }
  return "key " + std::to_string(position) + " of " + std::to_string(accounts.size());
}

} // namespace

// MARK: - Failover steps

void MacRouterWorkspaceModel::setFailoverStep(const std::string &stepID, bool enabled, const MacBot &bot) {
  // The step is looked up in the bot's current failover list. An unknown ID, or the step at
  // position 1, returns before the bot's disabled set is touched, so the first step can never be
  // switched off.
  const std::vector<MacFailoverStep> steps = failoverSteps(bot);
  const auto step = std::find_if(steps.begin(), steps.end(), [&stepID](const MacFailoverStep &s) { return s.id == stepID; });
  if (step == steps.end() || step->position == 1) return;
  // operator[] creates the bot's set on first use. Erasing an ID that is absent, or inserting one
  // twice, leaves the set as it was, yet the signal and save below still run.
  std::set<std::string> &disabled = disabledSteps_[bot.id];
  if (enabled) {
    disabled.erase(stepID);
  } else {
    disabled.insert(stepID);
  }
  Q_EMIT disabledStepsChanged();
  updateDerived();
  saveBotState();
}

// The bot is found by ID in bots_. An unknown bot ID does nothing.
void MacRouterWorkspaceModel::setFailoverStep(const QString &stepID, bool enabled, const QString &botID) {
  const std::string id = botID.toStdString();
  for (const auto &bot : bots_) {
    if (bot.id == id) {
      setFailoverStep(stepID.toStdString(), enabled, bot);
      return;
    }
  }
}

// MARK: - Linked sessions

std::optional<std::string> MacRouterWorkspaceModel::activeConversationID() const {
  // The active conversation is the one recorded for the active bot. A bot without a recorded
  // conversation yields none.
  const auto found = conversationIDs_.find(activeBotID_);
  if (found == conversationIDs_.end()) return std::nullopt;
  return found->second;
}

std::optional<std::string> MacRouterWorkspaceModel::linkedSessionID() const {
  const auto active = activeConversationID();
  if (!active) return std::nullopt;
  const auto found = sessionLinks_.find(*active);
  if (found == sessionLinks_.end()) return std::nullopt;
  return found->second;
}

// The link resolves only against recents(). A linked ID that is no longer among them yields none,
// while its entry stays in sessionLinks_.
std::optional<StoredConversation> MacRouterWorkspaceModel::linkedSession() const {
  const auto linked = linkedSessionID();
  if (!linked) return std::nullopt;
  for (const auto &conversation : recents()) {
    if (conversation.id == *linked) return conversation;
  }
  return std::nullopt;
}

// Every recent conversation except the active one is offered. With no active conversation, all
// recents are offered.
std::vector<StoredConversation> MacRouterWorkspaceModel::linkableSessions() const {
  const auto active = activeConversationID();
  std::vector<StoredConversation> offered;
  for (const auto &conversation : recents()) {
    if (!active || conversation.id != *active) offered.push_back(conversation);
  }
  return offered;
}

QVariantMap MacRouterWorkspaceModel::linkedSessionMap() const {
  const auto linked = linkedSession();
  return linked ? conversationMap(*linked) : QVariantMap();
}

QVariantList MacRouterWorkspaceModel::linkableSessionList() const {
  QVariantList list;
  for (const auto &conversation : linkableSessions()) list.append(conversationMap(conversation));
  return list;
}

void MacRouterWorkspaceModel::setSessionLinks(std::map<std::string, std::string> links) {
  // An equal map emits nothing, so unlinking an ID that has no link sends no signal.
  if (sessionLinks_ == links) return;
  sessionLinks_ = std::move(links);
  Q_EMIT sessionLinksChanged();
}

// Links are kept in both directions. Unlinking both IDs first drops any earlier partner of either
// one, so no one-sided entry is left behind. For example, if A and B are linked and A is then
// linked with C, A→B and B→A are removed before A→C and C→A are added.
void MacRouterWorkspaceModel::linkSession(const QString &first, const QString &second) {
  if (first == second) return;
  unlinkSession(first);
  unlinkSession(second);
  std::map<std::string, std::string> links = sessionLinks_;
  links[first.toStdString()] = second.toStdString();
  links[second.toStdString()] = first.toStdString();
  setSessionLinks(std::move(links));
  saveBotState();
}

void MacRouterWorkspaceModel::unlinkSession(const QString &conversationID) {
  const std::string id = conversationID.toStdString();
  std::map<std::string, std::string> links = sessionLinks_;
  // The partner's back-link is erased while the iterator still holds the partner's ID, and only
  // then is the ID's own entry removed.
  if (const auto partner = links.find(id); partner != links.end()) links.erase(partner->second);
  links.erase(id);
  setSessionLinks(std::move(links));
  saveBotState();
}

bool MacRouterWorkspaceModel::sendToLinkedSession(const QString &text) {
  // Nothing is written, and false is returned, when history is off, when no linked session
  // resolves, or when the text is only whitespace.
  if (!keepChatHistory_) return false;
  const std::optional<StoredConversation> linked = linkedSession();
  if (!linked) return false;
  if (TextTrim::whitespaceAndNewlines(text.toStdString()).empty()) return false;
  // The label falls back to "another session" when the active conversation is missing or not found
  // among recents.
  std::string label = "another session";
  if (const auto active = activeConversationID()) {
    for (const auto &conversation : recents()) {
      if (conversation.id == *active) {
        label = conversation.title;
        break;
      }
    }
  }
  MessageDraft message;
  message.id = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toStdString();
  message.role = StoredMessageRole::user;
  message.body = "From " + label + ": " + text.toStdString();
  message.status = StoredMessageStatus::complete;
  // The draft copies the linked conversation's ID, scope, bot and title, so the append lands in
  // that stored conversation. write runs the captured copies later, so true means the message was
  // queued, not yet stored.
  ConversationDraft conversation;
  conversation.id = linked->id;
  conversation.scopeID = linked->scopeID;
  conversation.botID = linked->botID;
  conversation.title = linked->title;
  write([message, conversation](ChatStore &store) -> QCoro::Task<void> {
    auto appended = store.append({message}, conversation);
    co_await std::move(appended);
  });
  return true;
}

// MARK: - Rail agents

std::vector<MacAgent> MacRouterWorkspaceModel::agents() const {
  // One rail entry is built per bot, in the order of bots_.
  std::vector<MacAgent> list;
  list.reserve(bots_.size());
  for (const auto &bot : bots_) {
    MacAgent agent;
    agent.id = bot.id;
    agent.sessionCount = int(sessionsFor(bot.id).size());
    // An automatic bot gets a fixed name, subtitle, monogram and tone, and skips every provider
    // and plan lookup.
    if (bot.isAutomatic()) {
      agent.name = std::string(MacVendorMask::freePoolTitle);
      agent.subtitle = "Free Cloud";
      agent.monogram = "CV";
      agent.tone = CVCandyTone::blueberry;
      list.push_back(std::move(agent));
      continue;
    }
    agent.monogram = bot.monogram();
    agent.tone = bot.tone();
    if (bot.plan) {
      agent.name = std::string(MacPlans::title(*bot.plan));
      // Counts the plan's connected profiles. A profile with a configDir is checked by its own ID
      // in planProfileStates_. Any other profile counts when any plan status for the same plan is
      // connected.
      int connected = 0;
      for (const auto &profile : profiles(*bot.plan)) {
        const bool isConnected = profile.configDir ? [&] {
          const auto state = planProfileStates_.find(profile.id);
          return state != planProfileStates_.end() && state->second == MacPlanState::connected;
        }()
                                                   : std::any_of(planStatuses_.begin(), planStatuses_.end(),
                                                                 [&profile](const MacPlanStatus &status) {
                                                                   return status.plan == profile.plan &&
                                                                          status.state == MacPlanState::connected;
                                                                 });
        if (isConnected) ++connected;
      }
      // With two or more connected profiles, the subtitle names the bot's profile, if it has one.
      // Otherwise a provider's key position is shown, and a bot with neither keeps no subtitle.
      if (connected >= 2) {
        if (bot.profile) agent.subtitle = bot.profile->label;
      } else if (bot.provider) {
        agent.subtitle = keyPosition(accounts(*bot.provider), activeAccountIDs_, *bot.provider);
      }
    } else {
      // A bot without a plan is named after its provider and subtitled with that provider's key
      // position.
      agent.name = std::string(MacVendorMask::providerTitle(bot.provider));
      agent.subtitle = keyPosition(accounts(*bot.provider), activeAccountIDs_, *bot.provider);
    }
    list.push_back(std::move(agent));
  }
  return list;
}

// The rail's whole agent list is replaced at once with a fresh build.
void MacRouterWorkspaceModel::rebuildAgents() { agents_.setAgents(agents()); }

} // namespace corvane
