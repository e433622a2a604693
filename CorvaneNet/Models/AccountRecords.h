#pragma once

// The user's policy state as it travels between the stores and the routing engine: what is known
// about a stored provider key (never the key itself), the monthly spend cap, the cap preflight's
// verdict, recorded consents and quota counters. Money is USD text and times are wire-time text;
// both are carried as given and never checked here.

#include "Models/JSONCoding.h"
#include "Models/WireEnums.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace corvane {

/// A stored provider key without the key: provider, label, last four characters, endpoint,
/// origin, storage mode, times and status.
struct VaultEntryMeta {
  /// How the key was obtained.
  enum class Source { oauthPKCE, paste };
  /// The key's last known state.
  enum class Status { working, rateLimited, failing, untested };

  ProviderID provider{};
  std::string label;
  std::string keyLast4;
  std::string baseURL;
  Source source{};
  VaultMode mode{};
  std::string createdAt;
  RequiredNullable<std::string> lastValidatedAt;
  Status status{};

  bool operator==(const VaultEntryMeta &) const = default;
  static VaultEntryMeta fromJSON(const JSON &json);
  JSON toJSON() const;
};

template <>
struct EnumTraits<VaultEntryMeta::Source> {
  static constexpr std::array<std::string_view, 2> rawValues = {"oauth_pkce", "paste"};
};
template <>
struct EnumTraits<VaultEntryMeta::Status> {
  static constexpr std::array<std::string_view, 4> rawValues = {"working", "rate_limited", "failing", "untested"};
};

/// The monthly spend cap with what the current period has settled and holds in reservations.
struct CapPolicy {
  std::string monthlyUSD;
  bool hardStop = false;
  /// The first day of the current UTC month, "YYYY-MM-01T00:00:00.000Z".
  std::string periodStart;
  std::string spentUSD;
  std::string reservedUSD;

  bool operator==(const CapPolicy &) const = default;
  static CapPolicy fromJSON(const JSON &json);
  JSON toJSON() const;
};

/// The spend-cap preflight's verdict on one paid call. `allowed` and `reason` are carried as
/// given; nothing checks that they agree.
struct CapDecision {
  enum class Reason { capZeroPaidModel, wouldExceed, priceUnknown };

  bool allowed = false;
  std::optional<Reason> reason;
  std::string worstCaseUSD;
  std::string remainingUSD;

  bool operator==(const CapDecision &) const = default;
  static CapDecision fromJSON(const JSON &json);
  JSON toJSON() const;
};

template <>
struct EnumTraits<CapDecision::Reason> {
  static constexpr std::array<std::string_view, 3> rawValues = {"cap_zero_paid_model", "would_exceed",
                                                                "price_unknown"};
};

/// The user's recorded consents.
struct ConsentState {
  /// An accepted version of the free-cloud terms. It is current only while `version` equals the
  /// manifest's consent version exactly.
  struct FreeCloud {
    std::string version;
    std::string acceptedAt;

    bool operator==(const FreeCloud &) const = default;
    static FreeCloud fromJSON(const JSON &json);
    JSON toJSON() const;
  };

  RequiredNullable<FreeCloud> freeCloud;
  bool receiptsSync = false;

  bool operator==(const ConsentState &) const = default;
  static ConsentState fromJSON(const JSON &json);
  JSON toJSON() const;
};

/// The remaining allowance of one quota pool, optionally narrowed to one model inside it.
struct QuotaCounter {
  std::string pool;
  std::optional<std::string> providerModel;
  RequiredNullable<std::int64_t> remaining;
  RequiredNullable<std::int64_t> limit;
  bool approx = false;
  RequiredNullable<std::string> resetsAt;
  RequiredNullable<std::string> cooldownUntil;
  std::string updatedAt;

  bool operator==(const QuotaCounter &) const = default;
  static QuotaCounter fromJSON(const JSON &json);
  JSON toJSON() const;
};

} // namespace corvane
