#pragma once

// The failover state machine of one routed chat request: which candidate is tried next, how long
// its first byte may take, when a failure moves on and when the request has failed for good.
// Every attempt and every candidate passed over becomes one trace entry; failures leave
// cooldowns. The machine performs no input or output and reads no clock: each event carries its
// own time, and the owner does what the returned action says.

#include "Models/Receipt.h"
#include "Candidates/Candidate.h"
#include "Crypto/DocumentRecords.h"
#include "Models/JSONCoding.h"
#include "Models/WireEnums.h"

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace corvane {

using FSMTime = std::chrono::system_clock::time_point;

/// One input of the machine.
struct FSMEvent {
  enum class Kind { start, success, error, cancel, skip, firstByte, timeoutTTFB };

  Kind type = Kind::start;
  /// When it happened, as a wire time (ISO 8601 UTC with milliseconds).
  std::string at;
  std::optional<std::int64_t> httpStatus;
  /// A short failure code, such as "network", "content_filter" or a provider's own code.
  std::optional<std::string> errorCode;
  /// The Retry-After value as received.
  std::optional<std::string> retryAfter;
  /// Why the owner did not run the attempt it was handed.
  std::optional<SkipReason> reason;

  FSMEvent() = default;
  /// Stores the time as its wire text, so the machine's time has millisecond precision.
  FSMEvent(Kind type, FSMTime at, std::optional<std::int64_t> httpStatus = std::nullopt,
           std::optional<std::string> errorCode = std::nullopt, std::optional<std::string> retryAfter = std::nullopt,
           std::optional<SkipReason> reason = std::nullopt);

  bool operator==(const FSMEvent &) const = default;

  /// Keys in the order "type", "at", "reason", "http_status", "error_code", "retry_after"; absent
  /// values are left out. "type" and "at" are required when read.
  static FSMEvent fromJSON(const JSON &json);
  JSON toJSON() const;
};

template <>
struct EnumTraits<FSMEvent::Kind> {
  static constexpr std::array<std::string_view, 7> rawValues = {"start", "success",    "error",       "cancel",
                                                                "skip",  "first_byte", "timeout_ttfb"};
};

/// The phase of a request's failover; the last five are final.
enum class FSMPhase { idle, attempt, streaming, succeeded, exhausted, partial, cancelled, failedFatal };

template <>
struct EnumTraits<FSMPhase> {
  static constexpr std::array<std::string_view, 8> rawValues = {
      "idle", "attempt", "streaming", "succeeded", "exhausted", "partial", "cancelled", "failed_fatal"};
};

constexpr bool isFinal(FSMPhase phase) {
  return phase != FSMPhase::idle && phase != FSMPhase::attempt && phase != FSMPhase::streaming;
}

/// What the owner must do next.
class FSMAction {
public:
  enum class Kind {
    attempt,   ///< start `candidate()` now; its first byte must arrive before `deadline()`
    finished,  ///< failover is over; `phase()` says how
    idle,      ///< nothing started yet
    streaming, ///< keep reading the running attempt
  };

  static FSMAction attempt(Candidate candidate, FSMTime deadline);
  static FSMAction finished(FSMPhase phase);
  static FSMAction idle() { return FSMAction(Kind::idle); }
  static FSMAction streaming() { return FSMAction(Kind::streaming); }

  Kind kind() const { return kind_; }
  /// `attempt` only.
  const Candidate &candidate() const { return *candidate_; }
  /// `attempt` only.
  FSMTime deadline() const { return deadline_; }
  /// `finished` only.
  FSMPhase phase() const { return phase_; }

  /// The same case with equal payloads.
  bool operator==(const FSMAction &other) const;

private:
  explicit FSMAction(Kind kind) : kind_(kind) {}
  Kind kind_;
  std::optional<Candidate> candidate_;
  FSMTime deadline_{};
  FSMPhase phase_ = FSMPhase::idle;
};

class FailoverFSM {
public:
  /// The running attempt.
  struct Attempt {
    Candidate candidate;
    /// The `at` text of the event that selected it, unchanged.
    std::string startedAt;
    FSMTime start;
    /// Its first byte must arrive strictly before this.
    FSMTime deadline;
  };

  static constexpr std::chrono::seconds kRequestWindow{60};
  static constexpr std::int64_t kDefaultFirstByteMS = 8000;
  static constexpr int kMaxAttempts = 5;
  static constexpr std::int64_t kTimeoutCooldownSeconds = 15;
  static constexpr std::int64_t kUpstreamCooldownSeconds = 30;

  /// `cooldowns` maps cooldown keys ("provider:model") to the wire time until which each cools.
  FailoverFSM(std::vector<Candidate> candidates, FreeRouteManifest manifest, Platform platform, FSMTime now,
              std::optional<std::string> consentVersion, bool privacyRequired,
              std::map<std::string, std::string> cooldowns);

  /// Applies one event and returns the action for the new state. Never fails: an event that does
  /// not fit the phase, or whose time does not parse, changes nothing.
  FSMAction handle(const FSMEvent &event);

  FSMPhase phase() const { return phase_; }
  const std::vector<FailoverTraceEntry> &trace() const { return trace_; }
  const std::map<std::string, std::string> &cooldowns() const { return cooldowns_; }

  /// The error code and cooldown seconds of a failure event at `now`.
  struct Classification {
    std::string errorCode;
    std::optional<std::int64_t> cooldownSeconds;
    bool operator==(const Classification &) const = default;
  };
  static Classification classify(const FSMEvent &event, FSMTime now);

private:
  FSMAction currentAction() const;
  void selectNext(const std::string &at, FSMTime now);
  std::optional<SkipReason> skipReason(const Candidate &candidate, const FreeRouteLeg *leg, FSMTime now) const;
  void fail(const FSMEvent &event, FSMTime now, std::int64_t latencyMS);
  FailoverTraceEntry &append(const Candidate &candidate, AttemptOutcome outcome, const std::string &startedAt);

  FreeRouteManifest manifest_;
  Platform platform_;
  std::vector<Candidate> candidates_;
  std::optional<std::string> consentVersion_;
  bool privacyRequired_;
  FSMTime createdAt_;
  std::size_t nextIndex_ = 0;
  int attempts_ = 0;
  std::optional<FSMTime> wallDeadline_;
  std::optional<Attempt> current_;
  std::map<std::string, std::string> cooldowns_;
  FSMPhase phase_ = FSMPhase::idle;
  std::vector<FailoverTraceEntry> trace_;
};

} // namespace corvane
