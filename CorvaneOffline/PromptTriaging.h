#pragma once

// Anything that can triage a prompt.

#include "PromptTriage.h"

#include <QCoro/QCoroTask>

#include <string>

namespace corvane {

class PromptTriaging {
public:
  virtual ~PromptTriaging() = default;
  /// The triage of `prompt`; fails when no triage can be produced.
  virtual QCoro::Task<PromptTriage> triage(std::string prompt) = 0;
};

} // namespace corvane
