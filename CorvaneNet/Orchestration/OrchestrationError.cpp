#include "Orchestration/OrchestrationError.h"

namespace corvane {

OrchestrationError OrchestrationError::invalidPlan(std::string message) {
  return OrchestrationError(Kind::invalidPlan, std::move(message));
}

OrchestrationError OrchestrationError::invalidSynthesis(std::string message) {
  return OrchestrationError(Kind::invalidSynthesis, std::move(message));
}

OrchestrationError OrchestrationError::cancelled() { return OrchestrationError(Kind::cancelled, {}); }
OrchestrationError OrchestrationError::noPlanner() { return OrchestrationError(Kind::noPlanner, {}); }
OrchestrationError OrchestrationError::boundExceeded() { return OrchestrationError(Kind::boundExceeded, {}); }
OrchestrationError OrchestrationError::emptyGoal() { return OrchestrationError(Kind::emptyGoal, {}); }

const char *OrchestrationError::what() const noexcept {
  switch (kind_) {
  case Kind::invalidPlan:
  case Kind::invalidSynthesis: return message_.c_str();
  case Kind::cancelled: return "cancelled";
  case Kind::noPlanner: return "noPlanner";
  case Kind::boundExceeded: return "boundExceeded";
  case Kind::emptyGoal: return "emptyGoal";
  }
  return "invalidPlan";
}

QString OrchestrationError::userMessage() const {
  switch (kind_) {
  case Kind::invalidPlan:
  case Kind::invalidSynthesis: return QString::fromStdString(message_);
  case Kind::cancelled: return QStringLiteral("Orchestration cancelled");
  case Kind::noPlanner:
  case Kind::boundExceeded:
  case Kind::emptyGoal: return QStringLiteral("No available model could complete orchestration.");
  }
  return QStringLiteral("No available model could complete orchestration.");
}

} // namespace corvane
