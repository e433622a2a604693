#pragma once

#include <QString>

#include <exception>
#include <string>

namespace corvane {

/// The failures of planner/worker orchestration. The parse failures carry their finished
/// user-facing sentence; two values are equal when kind and message are equal.
class OrchestrationError : public std::exception {
public:
  enum class Kind { invalidPlan, invalidSynthesis, cancelled, noPlanner, boundExceeded, emptyGoal };

  /// The planner's answer is not a usable plan; `message` is the sentence shown.
  static OrchestrationError invalidPlan(std::string message);
  /// The synthesis answer is not usable; `message` is the sentence shown.
  static OrchestrationError invalidSynthesis(std::string message);
  static OrchestrationError cancelled();
  static OrchestrationError noPlanner();
  static OrchestrationError boundExceeded();
  /// The goal is blank.
  static OrchestrationError emptyGoal();

  Kind kind() const noexcept { return kind_; }
  /// The sentence carried by `invalidPlan` and `invalidSynthesis`; empty for the other kinds.
  const std::string &message() const noexcept { return message_; }
  /// The carried sentence, or the case name for kinds without one.
  const char *what() const noexcept override;
  /// One plain sentence for the user.
  QString userMessage() const;

  bool operator==(const OrchestrationError &other) const noexcept {
    return kind_ == other.kind_ && message_ == other.message_;
  }

private:
  OrchestrationError(Kind kind, std::string message) : kind_(kind), message_(std::move(message)) {}

  Kind kind_;
  std::string message_;
};

} // namespace corvane
