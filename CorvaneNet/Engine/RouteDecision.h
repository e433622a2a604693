#pragma once

// The route decision: turns one request's situation into the ordered list of route candidates
// that the failover state machine walks through. Candidates known to be unusable (quota
// exhausted, spend cap refused, no price) stay in the list, after the usable ones, carrying the
// reason in `blocked`, so that the receipt's trace records them as skipped.

#include "Candidates/Candidate.h"
#include "Models/AccountRecords.h"
#include "Crypto/DocumentRecords.h"
#include "Models/JSONCoding.h"
#include "Models/WireEnums.h"

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace corvane {

/// Everything the route decision reads.
struct RouteInput {
  /// Only `hard` routes differently; `medium` routes like `easy`.
  enum class Difficulty { easy, medium, hard };

  /// The model picked for manual mode.
  struct ManualPick {
    ProviderID provider{};
    std::string model;
    /// For a custom endpoint's model: the endpoint that listed it; only its models are picked.
    std::optional<std::string> endpoint = std::nullopt;
    bool operator==(const ManualPick &) const = default;
  };

  RouteMode mode{};
  Platform platform{};
  /// Only its legs are read.
  FreeRouteManifest manifest;
  std::vector<ConnectedModel> connectedModels;
  /// Candidates of the local-model router, or none.
  std::vector<Candidate> localModels;
  std::vector<QuotaCounter> quotas;
  CapPolicy cap;
  /// The time of the decision as a wire time; when it does not parse, the system clock is read.
  std::string now;
  Difficulty difficulty{};
  /// The prompt must not reach the shared free pool.
  bool privacyRequired = false;
  std::int64_t inputTokens = 0;
  /// None lets the spend-cap preflight assume its default output budget.
  std::optional<std::int64_t> maxTokens = std::nullopt;
  std::optional<ManualPick> manualModel = std::nullopt;
  /// Measured latency in milliseconds per "provider:model" key.
  std::map<std::string, double> latencyMS = {};
  std::set<ProviderID> disabledProviders = {};
};

template <>
struct EnumTraits<RouteInput::Difficulty> {
  static constexpr std::array<std::string_view, 3> rawValues = {"easy", "medium", "hard"};
};

class RouteDecision final {
public:
  RouteDecision() = delete;

  /// The decision per mode, then every candidate of a disabled provider removed, order kept.
  static std::vector<Candidate> decide(const RouteInput &input);

  /// The decision per mode:
  /// - "offline": the local models.
  /// - "manual": the connected models equal to the manual model (and listed by its endpoint, when
  ///   it names one), in connected order, blocked in place.
  /// - "fast": usable own-key models by latency then quality; blocked own-key models.
  /// - "best": usable own-key models by quality; blocked own-key models.
  /// - "auto_save" (easy, medium): usable free-tier keys; free legs; local models; usable paid
  ///   keys; blocked own-key models.
  /// - "auto_save" (hard) and "orchestrate": usable ranked paid keys; usable free-tier keys,
  ///   reasoning models first; free legs; local models; blocked own-key models.
  /// Free legs appear only when the request is not privacy-required and the platform is not "server".
  static std::vector<Candidate> decideUnfiltered(const RouteInput &input);

  /// Quality order: quality rank (unranked last), then provider wire text, then model id.
  static bool byQuality(const Candidate &a, const Candidate &b);

  /// The measured latency of a candidate, when finite and not negative; otherwise half the
  /// largest double for Groq and the largest double for everyone else.
  static double latency(const Candidate &candidate, const RouteInput &input);

  /// The counter governing an own-key model: the provider's counter for exactly this model, else
  /// the provider's counter without a model part; null when there is none.
  static const QuotaCounter *quotaFor(const RouteInput &input, ProviderID provider, std::string_view model);
};

} // namespace corvane
