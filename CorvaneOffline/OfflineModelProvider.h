#pragma once

// The one interface through which the rest of the system reaches a language model that runs on
// this computer (a local model server, the on-device model, the MLX slot), with the small
// vocabulary every such provider shares: its engine, the roles it may serve, whether it can answer
// now and why not, what it can do, and how it fails.

#include "Models/ChatRecords.h"
#include "Models/JSONCoding.h"
#include "Platform/AsyncStream.h"

#include <QCoro/QCoroTask>

#include <array>
#include <cstdint>
#include <exception>
#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace corvane {

/// Which kind of local engine a provider is.
enum class OfflineEngine { appleFoundation, mlx, ollama, lmstudio };

template <>
struct EnumTraits<OfflineEngine> {
  static constexpr std::array<std::string_view, 4> rawValues = {"apple_foundation", "mlx", "ollama", "lmstudio"};
};

/// A use that a caller asks a local model to serve.
enum class OfflineRole { triage, writing, summarize, chat, orchestrateWorker };

template <>
struct EnumTraits<OfflineRole> {
  static constexpr std::array<std::string_view, 5> rawValues = {"triage", "writing", "summarize", "chat",
                                                                "orchestrateWorker"};
};

/// Whether a provider can answer now; equal by case and payload.
class OfflineAvailability {
public:
  enum class Kind { needsDownload, unavailable, available };
  /// Why a provider cannot answer.
  enum class Reason {
    osTooOld,
    appleIntelligenceOff,
    deviceNotEligible,
    modelNotReady,
    insufficientMemory,
    simulator,
    serverNotRunning,
    /// The local server answers but does not serve the model.
    modelMissing,
  };

  /// The model could run after a download of `bytes`; not available.
  static OfflineAvailability needsDownload(std::int64_t bytes) { return {Kind::needsDownload, bytes, {}}; }
  static OfflineAvailability unavailable(Reason reason) { return {Kind::unavailable, 0, reason}; }
  static OfflineAvailability available() { return {Kind::available, 0, {}}; }

  Kind kind() const noexcept { return kind_; }
  bool isAvailable() const noexcept { return kind_ == Kind::available; }
  /// `needsDownload`: the download size.
  std::int64_t bytes() const noexcept { return bytes_; }
  /// `unavailable`: the reason.
  Reason reason() const noexcept { return reason_; }

  bool operator==(const OfflineAvailability &other) const noexcept;

private:
  OfflineAvailability(Kind kind, std::int64_t bytes, Reason reason) : kind_(kind), bytes_(bytes), reason_(reason) {}

  Kind kind_;
  std::int64_t bytes_;
  Reason reason_;
};

template <>
struct EnumTraits<OfflineAvailability::Reason> {
  static constexpr std::array<std::string_view, 8> rawValues = {
      "osTooOld", "appleIntelligenceOff", "deviceNotEligible", "modelNotReady",
      "insufficientMemory", "simulator", "serverNotRunning", "modelMissing"};
};

/// What a provider can do; fixed when the provider is built.
struct OfflineCapabilities {
  std::int64_t maxContextTokens = 0;
  bool supportsStreaming = false;
  bool supportsGuidedJSON = false;
  std::set<OfflineRole> allowedRoles;

  bool allows(OfflineRole role) const { return allowedRoles.count(role) != 0; }
  bool operator==(const OfflineCapabilities &) const = default;
};

/// The failures of local providers; equal by case and payload. Carries no user-facing text: each
/// caller phrases its own.
class OfflineProviderError : public std::exception {
public:
  enum class Kind { unavailable, network, invalidResponse, roleNotAllowed };

  static OfflineProviderError unavailable(OfflineAvailability::Reason reason);
  static OfflineProviderError network(std::string description);
  static OfflineProviderError invalidResponse(std::string description);
  static OfflineProviderError roleNotAllowed();
  /// `invalidResponse` for an error a local server reported inside its answer: the error's text
  /// when it is a string or an object with a string "message", else its compact JSON.
  static OfflineProviderError serverError(const JSON &error);

  Kind kind() const noexcept { return kind_; }
  /// `unavailable`: the reason.
  OfflineAvailability::Reason reason() const noexcept { return reason_; }
  /// `network`, `invalidResponse`: the description.
  const std::string &description() const noexcept { return description_; }

  /// The case name, for diagnostics.
  const char *what() const noexcept override;
  bool operator==(const OfflineProviderError &other) const noexcept;

private:
  explicit OfflineProviderError(Kind kind) noexcept : kind_(kind) {}

  Kind kind_;
  OfflineAvailability::Reason reason_ = OfflineAvailability::Reason::modelNotReady;
  std::string description_;
};

/// A local model. Providers hold no mutable state: every field is set at construction, so any
/// operation may be called from any task at any time, also concurrently. Streams outlive the
/// provider that made them.
class OfflineModelProvider {
public:
  virtual ~OfflineModelProvider() = default;

  virtual OfflineEngine engine() const = 0;
  /// The model's identifier; the local router selects providers by it.
  virtual std::string modelID() const = 0;
  /// Whether the provider can answer at this moment. May probe a server; never fails.
  virtual QCoro::Task<OfflineAvailability> availability() = 0;
  virtual const OfflineCapabilities &capabilities() const = 0;
  /// Loads or warms the model; `progress` receives fractions up to 1 (done).
  virtual QCoro::Task<void> prepare(std::function<void(double)> progress) = 0;
  /// Returns at once a stream of reply chunks; every failure arrives as the end of the stream,
  /// after any text already delivered. Dropping the stream cancels the provider's work.
  virtual AsyncStream<std::string> stream(std::vector<ChatMessage> messages, std::int64_t maxTokens) = 0;
  /// The same for a role: a role outside `allowedRoles` gives a stream that yields nothing and
  /// fails with `roleNotAllowed`; any other role streams exactly as the form above.
  virtual AsyncStream<std::string> stream(std::vector<ChatMessage> messages, OfflineRole role,
                                          std::int64_t maxTokens);
  /// Releases what `prepare` loaded.
  virtual QCoro::Task<void> unload() = 0;

  /// A stream that is already finished with `error` and yields nothing.
  static AsyncStream<std::string> failedStream(std::exception_ptr error);
};

} // namespace corvane
