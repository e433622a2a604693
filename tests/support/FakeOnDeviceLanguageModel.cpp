#include "FakeOnDeviceLanguageModel.h"

#include <utility>

namespace corvane::test {

namespace {

class FakeSession final : public OnDeviceLanguageModel::Session {
public:
  FakeSession(FakeOnDeviceLanguageModel &model, std::shared_ptr<FakeOnDeviceLanguageModel::SessionRecord> record)
      : model_(model), record_(std::move(record)) {}

  AsyncStream<std::string> streamResponse(std::string prompt, OnDeviceLanguageModel::GenerationOptions options) override {
    record_->prompts.push_back(std::move(prompt));
    record_->options.push_back(options);
    auto [stream, out] = AsyncStream<std::string>::make();
    for (const auto &snapshot : model_.snapshots) out.yield(snapshot);
    if (model_.streamError) {
      out.finish(model_.streamError);
    } else {
      out.finish();
    }
    return std::move(stream);
  }

  QCoro::Task<JSON> respond(std::string prompt, OnDeviceLanguageModel::GenerationSchema schema, bool includeSchemaInPrompt,
                            OnDeviceLanguageModel::GenerationOptions options) override {
    record_->prompts.push_back(std::move(prompt));
    record_->options.push_back(options);
    record_->schema = std::move(schema);
    record_->schemaInPrompt = includeSchemaInPrompt;
    if (model_.respondError) std::rethrow_exception(model_.respondError);
    JSON content = model_.generated;
    co_return content;
  }

private:
  FakeOnDeviceLanguageModel &model_;
  std::shared_ptr<FakeOnDeviceLanguageModel::SessionRecord> record_;
};

} // namespace

OnDeviceLanguageModel::Availability FakeOnDeviceLanguageModel::availability() {
  ++availabilityCalls;
  return answer;
}

std::unique_ptr<OnDeviceLanguageModel::Session> FakeOnDeviceLanguageModel::makeSession(std::string instructions) {
  auto record = std::make_shared<SessionRecord>();
  record->instructions = std::move(instructions);
  sessions.push_back(record);
  return std::make_unique<FakeSession>(*this, record);
}

} // namespace corvane::test
