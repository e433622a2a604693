#pragma once

// An agent-conversation model over a real roster file in a private storage folder, a real run
// controller on a manual clock, an in-memory keyring, and a relay factory that only counts.

#include "../../CorvaneMacCore/AgentTestSupport.h"
#include "Agents/AppModel.h"
#include "CoroHarness.h"
#include "ScriptedHttpServer.h"

#include <QAbstractItemModelTester>
#include <QCoreApplication>
#include <QElapsedTimer>

#include <functional>
#include <memory>
#include <vector>

namespace corvane::test {

/// A bot whose calls are counted and answered from a script: a reply, an error, or a wait on a
/// gate that the test opens.
class CountingTransport final : public BotTransport {
public:
  QCoro::Task<std::string> complete(ChatRequest request, CancelToken token) override {
    ++calls;
    requests.push_back(request);
    if (gate) {
      OneShot<void> waiting = *gate;
      co_await waiting;
    }
    token.throwIfCancelled();
    if (error) std::rethrow_exception(error);
    std::string text = reply;
    co_return text;
  }

  int calls = 0;
  std::vector<ChatRequest> requests;
  std::string reply = "Done.";
  std::exception_ptr error;
  std::optional<OneShot<void>> gate;
};

struct ConversationHarness {
  PrivateStorage storage;
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
  std::shared_ptr<ChildProcessRegistry> processes = std::make_shared<ChildProcessRegistry>();
  std::shared_ptr<RunController> controller = std::make_shared<RunController>(processes, clock);
  std::shared_ptr<InMemorySecretItemStore> items = std::make_shared<InMemorySecretItemStore>();
  std::shared_ptr<CountingTransport> transport = std::make_shared<CountingTransport>();
  BotTransportFactory factory = [this](const BotProfile &, std::shared_ptr<ChildProcessRegistry>) {
    ++factoryCalls;
    return transport;
  };
  AppModel::HostFactory hostFactory;
  int factoryCalls = 0;
  int relayFactoryCalls = 0;
  std::unique_ptr<AppModel> model;
  std::vector<std::unique_ptr<QAbstractItemModelTester>> testers;

  std::filesystem::path rosterFile() const { return storage.storage() / "bots.json"; }

  AppModel &make() {
    RelayConnectionModel::ClientFactory relayFactory = [this](RelayTunnelClient::TokenProvider,
                                                              RelayTunnelClient::Handler) -> std::shared_ptr<RelayTunnelClient> {
      ++relayFactoryCalls;
      throw RelayTunnelError(RelayTunnelError::Kind::insecureURL);
    };
    model = std::make_unique<AppModel>([] { return std::make_shared<BotRegistry>(BotRegistry::defaultStoreURL()); },
                                       DeviceSecretStore(items), controller, factory, relayFactory, clock, hostFactory);
    for (QAbstractItemModel *list : std::initializer_list<QAbstractItemModel *>{
             model->botList(), model->activeBotList(), model->conversationList(), model->pillList()}) {
      testers.push_back(std::make_unique<QAbstractItemModelTester>(list, QAbstractItemModelTester::FailureReportingMode::Fatal));
    }
    return *model;
  }

  /// The model with the three starter bots loaded.
  AppModel &loaded() {
    make();
    runTask(model->loadRoster());
    return *model;
  }

  const BotProfile &botNamed(const std::string &name) const {
    for (const auto &bot : model->bots()) {
      if (bot.displayName() == name) return bot;
    }
    throw std::runtime_error("no bot named " + name);
  }

  /// A conversation coordinated by "Claude Bot" with "Codex Bot" as its worker.
  QUuid conversation() {
    return *model->startConversation(botNamed("Claude Bot").id(), {botNamed("Codex Bot").id()});
  }

  std::vector<agentchat::ChatTurn> turns(const QUuid &conversationID) const { return model->conversation(conversationID)->turns; }

  ~ConversationHarness() {
    testers.clear();
    model.reset();
    drainEvents();
  }
};

} // namespace corvane::test
