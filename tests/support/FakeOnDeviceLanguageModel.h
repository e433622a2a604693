#pragma once

// A scripted on-device language model: a set availability, streams that yield fixed whole-text
// snapshots (then end normally or with an error), a fixed generated content for guided
// generation, and a record of every session with its instructions, prompts and options.

#include "OnDeviceLanguageModel.h"

#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace corvane::test {

class FakeOnDeviceLanguageModel final : public OnDeviceLanguageModel {
public:
  /// What one session was asked.
  struct SessionRecord {
    std::string instructions;
    std::vector<std::string> prompts;
    std::vector<GenerationOptions> options;
    std::optional<GenerationSchema> schema;
    bool schemaInPrompt = false;
  };

  Availability availability() override;
  std::unique_ptr<Session> makeSession(std::string instructions) override;

  Availability answer = Availability::available;
  std::vector<std::string> snapshots;
  std::exception_ptr streamError;
  JSON generated;
  std::exception_ptr respondError;

  int availabilityCalls = 0;
  std::vector<std::shared_ptr<SessionRecord>> sessions;
};

} // namespace corvane::test
