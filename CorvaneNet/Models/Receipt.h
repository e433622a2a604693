#pragma once

// The signed record of one routed request or one plan reply, and the cost-source badge derived
// from it. Construction checks nothing; the signer and the ledger check version, signature and
// chain. The key order of the plain JSON form carries no meaning: what is signed, hashed and
// stored is its canonical form.

#include "Models/JSONCoding.h"
#include "Models/WireEnums.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane {

/// One attempt of a failover trace; also streamed on its own while a request runs.
struct FailoverTraceEntry {
  std::int64_t seq = 0;
  ProviderID provider{};
  std::string model;
  PoolSource poolSource{};
  AttemptOutcome outcome{};
  std::optional<SkipReason> skipReason;
  std::optional<std::int64_t> httpStatus;
  std::optional<std::string> errorCode;
  std::optional<double> retryAfterS;
  std::optional<std::int64_t> latencyMS;
  std::string startedAt;

  bool operator==(const FailoverTraceEntry &) const = default;
  static FailoverTraceEntry fromJSON(const JSON &json);
  JSON toJSON() const;
};

enum class ReceiptSourceKind { plan, byok, freeCloud, local };

template <>
struct EnumTraits<ReceiptSourceKind> {
  static constexpr std::array<std::string_view, 4> rawValues = {"plan", "byok", "freeCloud", "local"};
};

/// The four badge kinds in their canonical order.
inline constexpr std::array<ReceiptSourceKind, 4> allReceiptSourceKinds = {
    ReceiptSourceKind::plan, ReceiptSourceKind::byok, ReceiptSourceKind::freeCloud, ReceiptSourceKind::local};

/// "$0.00 Plan", "BYOK", "Free Cloud" or "Local".
std::string_view badgeTitle(ReceiptSourceKind kind);
/// The same text as `badgeTitle`.
std::string_view badgeText(ReceiptSourceKind kind);
/// "Cost source: " followed by the badge title.
std::string accessibilityLabel(ReceiptSourceKind kind);

struct ReceiptV2 {
  enum class Kind { single, orchestrated, orchestratedChild };
  enum class Status { ok, failed, cancelled, partial };
  enum class CostBasis { reported, listPrice, free, unknown };

  /// Token counts of the request.
  struct Usage {
    enum class Source { reported, estimated, unknown };

    RequiredNullable<std::int64_t> inputTokens;
    RequiredNullable<std::int64_t> outputTokens;
    Source source{};

    bool operator==(const Usage &) const = default;
    static Usage fromJSON(const JSON &json);
    JSON toJSON() const;
  };

  /// Which stored key paid, without the key itself.
  struct KeyReference {
    VaultMode vaultMode{};
    RequiredNullable<std::string> keyLast4;

    bool operator==(const KeyReference &) const = default;
    static KeyReference fromJSON(const JSON &json);
    JSON toJSON() const;
  };

  struct Signer {
    enum class Kind { device, server };

    Kind kind{};
    std::string kid;

    bool operator==(const Signer &) const = default;
    static Signer fromJSON(const JSON &json);
    JSON toJSON() const;
  };

  std::string receiptVersion;
  std::string id;
  Kind kind{};
  std::optional<std::string> parentID;
  std::optional<std::vector<std::string>> children;
  Status status{};
  Platform platform{};
  RouteMode routeMode{};
  std::string createdAt;
  std::string completedAt;
  RequiredNullable<std::string> modelUsed;
  std::string modelRequested;
  RequiredNullable<ProviderID> provider;
  RequiredNullable<PoolSource> poolSource;
  PrivacyTier privacyTier{};
  std::optional<KeyReference> keyRef;
  Usage usage;
  RequiredNullable<std::string> providerCostUSD;
  CostBasis costBasis{};
  RequiredNullable<std::string> savedVsFlagshipUSD;
  std::string flagshipReference;
  std::int64_t latencyMS = 0;
  RequiredNullable<std::int64_t> ttfbMS;
  std::vector<FailoverTraceEntry> failoverTrace;
  Signer signer;
  std::string prevHash;
  std::string sig;

  bool operator==(const ReceiptV2 &) const = default;
  static ReceiptV2 fromJSON(const JSON &json);
  JSON toJSON() const;

  /// The cost-source badge of this receipt (`sourceKindFrom`).
  ReceiptSourceKind sourceKind() const;
  /// Whether some attempt sent the prompt out: the request answered (in full or in part), or an
  /// attempt was made that was more than a skip, whatever its server then did with it (refused,
  /// rate-limited, failed, stopped before a first byte). A request whose every candidate was
  /// skipped or refused by the egress rules, or that had none, sent the prompt nowhere.
  bool promptSent() const;
  /// Whether a model answered the request: in full or in part, or its reply began (a first byte
  /// arrived) before it was stopped or failed, or some attempt of it succeeded (a stopped
  /// orchestration whose workers had answered). A request refused (a rejected key, a rate limit),
  /// failed or stopped before any answer was charged nothing and saved nothing, whatever it records.
  bool answered() const;

  /// The largest integer magnitude canonical JSON keeps exact (2^53 - 1): a receipt holding a
  /// larger one would be signed over a rounded number and never read back.
  static constexpr std::int64_t maxExactInteger = 9'007'199'254'740'991;
  static constexpr bool isExactInteger(std::int64_t value) {
    return value >= -maxExactInteger && value <= maxExactInteger;
  }
  /// Whether every integer of the receipt is within +-maxExactInteger.
  bool integersExact() const;
};

template <>
struct EnumTraits<ReceiptV2::Kind> {
  static constexpr std::array<std::string_view, 3> rawValues = {"single", "orchestrated", "orchestrated_child"};
};
template <>
struct EnumTraits<ReceiptV2::Status> {
  static constexpr std::array<std::string_view, 4> rawValues = {"ok", "failed", "cancelled", "partial"};
};
template <>
struct EnumTraits<ReceiptV2::CostBasis> {
  static constexpr std::array<std::string_view, 4> rawValues = {"reported", "list_price", "free", "unknown"};
};
template <>
struct EnumTraits<ReceiptV2::Usage::Source> {
  static constexpr std::array<std::string_view, 3> rawValues = {"reported", "estimated", "unknown"};
};
template <>
struct EnumTraits<ReceiptV2::Signer::Kind> {
  static constexpr std::array<std::string_view, 2> rawValues = {"device", "server"};
};

/// Classifies a receipt's cost source; the first rule that applies wins:
/// a macos receipt whose id begins with "plan_" is `plan`; then the pool decides (free cloud,
/// or the three key-paid pools as `byok`); an on-device pool, a local provider or the offline
/// route is `local`; otherwise the model name (used, else requested), lower-cased, is
/// `freeCloud` when it equals "corvane-free" and `byok` for anything else.
ReceiptSourceKind sourceKindFrom(const ReceiptV2 &receipt);

} // namespace corvane
