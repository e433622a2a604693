#pragma once

// What the workspace needs of the routing engine, so tests can drive it with a scripted engine:
// chats, planner/worker runs, the pooled-request tank, the connected models, and the two signed
// documents. The production engine is `CorvaneEngine`, behind `CorvaneWorkspaceEngine`.

#include "Crypto/DocumentRecords.h"
#include "Engine/CorvaneEngine.h"
#include "Engine/QuotaLogic.h"
#include "Models/ChatEvents.h"
#include "Models/ChatRecords.h"
#include "Platform/AsyncStream.h"

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace corvane {

class WorkspaceEngine {
public:
  virtual ~WorkspaceEngine() = default;
  /// A routed chat's events; dropping the stream cancels the request.
  virtual AsyncStream<ChatEvent> chat(ChatRequest request) = 0;
  /// A planner/worker run's events; dropping the stream cancels the run.
  virtual AsyncStream<ChatEvent> orchestrate(std::string goal) = 0;
  virtual QCoro::Task<QuotaLogic::Tank> tank() = 0;
  virtual QCoro::Task<std::vector<ConnectedModel>> connectedModels() = 0;
  virtual void setManifest(FreeRouteManifest manifest) = 0;
  virtual void setIndex(std::vector<ModelIndexEntry> entries) = 0;
  /// When the engine's cooldown of a provider's model ends (a wire time); none without one.
  virtual std::optional<std::string> cooldownUntil(ProviderID provider, const std::string &model) const {
    (void)provider;
    (void)model;
    return std::nullopt;
  }
};

class CorvaneWorkspaceEngine final : public WorkspaceEngine {
public:
  explicit CorvaneWorkspaceEngine(std::shared_ptr<CorvaneEngine> engine) : engine_(std::move(engine)) {}

  AsyncStream<ChatEvent> chat(ChatRequest request) override { return engine_->chat(std::move(request)); }
  AsyncStream<ChatEvent> orchestrate(std::string goal) override { return engine_->orchestrate(std::move(goal)); }
  QCoro::Task<QuotaLogic::Tank> tank() override { return engine_->tank(); }
  QCoro::Task<std::vector<ConnectedModel>> connectedModels() override { return engine_->connectedModels(); }
  void setManifest(FreeRouteManifest manifest) override { engine_->setManifest(std::move(manifest)); }
  void setIndex(std::vector<ModelIndexEntry> entries) override { engine_->setIndex(std::move(entries)); }
  std::optional<std::string> cooldownUntil(ProviderID provider, const std::string &model) const override {
    return engine_->cooldownUntil(provider, model);
  }

  const std::shared_ptr<CorvaneEngine> &engine() const { return engine_; }

private:
  std::shared_ptr<CorvaneEngine> engine_;
};

/// Builds the engine from the parts bootstrap has opened.
using WorkspaceEngineFactory = std::function<std::shared_ptr<WorkspaceEngine>(CorvaneEngine::Dependencies)>;

/// `CorvaneEngine::create` behind the workspace seam.
inline WorkspaceEngineFactory corvaneEngineFactory() {
  return [](CorvaneEngine::Dependencies dependencies) -> std::shared_ptr<WorkspaceEngine> {
    return std::make_shared<CorvaneWorkspaceEngine>(CorvaneEngine::create(std::move(dependencies)));
  };
}

} // namespace corvane
