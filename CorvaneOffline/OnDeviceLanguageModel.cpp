/*
 * Gives this build a system model that can never be used. systemDefault hands out one shared
 * AbsentModel, which reports deviceNotEligible and makes AbsentSession objects. Their streams end
 * at once, and their guided responses throw; both fail with an unavailable GenerationError.
 */
#include "OnDeviceLanguageModel.h"

namespace corvane {

namespace {

/// Refuses every generation: there is no on-device model on this system.
class AbsentSession final : public OnDeviceLanguageModel::Session {
public:
  AsyncStream<std::string> streamResponse(std::string, OnDeviceLanguageModel::GenerationOptions) override {
    auto [stream, out] = AsyncStream<std::string>::make();
    // The stream is finished with the error before it is returned, so its first read fails.
    out.finish(std::make_exception_ptr(
        OnDeviceLanguageModel::GenerationError(OnDeviceLanguageModel::GenerationError::Kind::unavailable)));
    return std::move(stream);
  }

  QCoro::Task<JSON> respond(std::string, OnDeviceLanguageModel::GenerationSchema, bool,
                            OnDeviceLanguageModel::GenerationOptions) override {
    throw OnDeviceLanguageModel::GenerationError(OnDeviceLanguageModel::GenerationError::Kind::unavailable);
    // Never reached, but it makes the function a coroutine, so the throw above is stored in the
    // task and surfaces when the task is awaited.
    co_return JSON();
  }
};

/// The system model of a system without the framework.
class AbsentModel final : public OnDeviceLanguageModel {
public:
  Availability availability() override { return Availability::deviceNotEligible; }
  std::unique_ptr<Session> makeSession(std::string) override { return std::make_unique<AbsentSession>(); }
};

} // namespace

bool OnDeviceLanguageModel::isSupportedBySystem() { return false; }

std::shared_ptr<OnDeviceLanguageModel> OnDeviceLanguageModel::systemDefault() {
  // Built on the first call; later calls return the same instance.
  static const std::shared_ptr<OnDeviceLanguageModel> model = std::make_shared<AbsentModel>();
  return model;
}

} // namespace corvane
