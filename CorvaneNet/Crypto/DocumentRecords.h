#pragma once

// Which models exist and how they may be reached: the signed free-route manifest, the signed
// model index, and the models a connected provider offers right now. Decoding checks JSON types,
// enumeration strings and presence only; money and time texts are carried as given.
//
// A signed document is verified over the canonical JSON of its text as received, without "sig",
// before its decoded record is trusted: members the reader does not know and explicit nulls are
// covered as the publisher signed them, and nothing added after signing passes.

#include "Models/JSONCoding.h"
#include "Models/WireEnums.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane {

/// The flagship model that savings are measured against, with its prices per million tokens.
struct FlagshipReference {
  std::string model;
  std::string inputPerMTokUSD;
  std::string outputPerMTokUSD;

  bool operator==(const FlagshipReference &) const = default;
  static FlagshipReference fromJSON(const JSON &json);
  JSON toJSON() const;
};

/// One leg of the shared free cloud pool.
struct FreeRouteLeg {
  struct Limits {
    std::optional<std::int64_t> requestsPerHourPerIP;
    std::string note;

    bool operator==(const Limits &) const = default;
    static Limits fromJSON(const JSON &json);
    JSON toJSON() const;
  };

  /// Which kind of rate-limit headers the upstream sends; carried, not interpreted.
  enum class RateHeaders { rizeduzoPercent, openAIRequests, none };

  ProviderID id{};
  std::int64_t order = 0;
  bool enabled = false;
  std::string baseURL;
  std::optional<std::string> browserBaseURL;
  std::string model;
  bool corsOK = false;
  std::vector<Platform> platforms;
  Limits limits;
  std::int64_t ttfbTimeoutMS = 0;
  std::optional<RateHeaders> rateHeaders;

  bool operator==(const FreeRouteLeg &) const = default;
  static FreeRouteLeg fromJSON(const JSON &json);
  JSON toJSON() const;
};

template <>
struct EnumTraits<FreeRouteLeg::RateHeaders> {
  static constexpr std::array<std::string_view, 3> rawValues = {"rizeduzo_percent", "openai_requests", "none"};
};

/// The signed free-route manifest.
struct FreeRouteManifest {
  std::int64_t manifestVersion = 0;
  std::string generatedAt;
  std::string consentVersion;
  FlagshipReference flagshipReference;
  std::vector<FreeRouteLeg> legs;
  std::string sig;
  std::string kid;

  bool operator==(const FreeRouteManifest &) const = default;
  static FreeRouteManifest fromJSON(const JSON &json);
  JSON toJSON() const;
};

/// One model of the index.
struct ModelIndexEntry {
  /// The catalogues an entry was compiled from.
  enum class Source { openrouter, publicCatalog, openrouterZDR };

  std::string id;
  std::vector<std::string> aliases;
  std::string name;
  RequiredNullable<std::int64_t> contextLength;
  RequiredNullable<std::string> inputPerMTokUSD;
  RequiredNullable<std::string> outputPerMTokUSD;
  bool free = false;
  bool zdr = false;
  bool reasoning = false;
  bool toolCall = false;
  bool openWeights = false;
  RequiredNullable<std::int64_t> qualityRank;
  std::vector<Source> sources;

  bool operator==(const ModelIndexEntry &) const = default;
  static ModelIndexEntry fromJSON(const JSON &json);
  JSON toJSON() const;
};

/// The public catalogue's raw string is the build setting CORVANE_PUBLIC_CATALOG_SOURCE (by
/// default "models.dev"); should a build set it empty, no text (the empty one included) names it.
template <>
struct EnumTraits<ModelIndexEntry::Source> {
  static constexpr std::array<std::string_view, 3> rawValues = {"openrouter", CORVANE_PUBLIC_CATALOG_SOURCE,
                                                                "openrouter_zdr"};
};

template <>
constexpr std::optional<ModelIndexEntry::Source> fromRawValue<ModelIndexEntry::Source>(std::string_view raw) {
  if (raw.empty()) return std::nullopt;
  const auto &values = EnumTraits<ModelIndexEntry::Source>::rawValues;
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (values[i] == raw) return static_cast<ModelIndexEntry::Source>(i);
  }
  return std::nullopt;
}

/// The signed model index.
struct ModelIndex {
  std::int64_t indexVersion = 0;
  std::string generatedAt;
  std::vector<ModelIndexEntry> entries;
  std::string sig;
  std::string kid;

  bool operator==(const ModelIndex &) const = default;
  static ModelIndex fromJSON(const JSON &json);
  JSON toJSON() const;
};

/// One live model of a connected provider, joined with its index entry when one matches.
struct ConnectedModel {
  ProviderID provider{};
  std::string liveID;
  std::optional<ModelIndexEntry> index;
  PoolSource poolSource{};
  bool priceKnown = false;
  bool pinned = false;
  RequiredNullable<std::string> lastUsedAt;
  /// For a custom endpoint's model: the base URL of the endpoint that listed it, the only one it
  /// is sent to. JSON member "endpoint", left out when absent.
  std::optional<std::string> endpoint = std::nullopt;

  bool operator==(const ConnectedModel &) const = default;
  static ConnectedModel fromJSON(const JSON &json);
  JSON toJSON() const;
};

/// Whether `signature` (unpadded base64url of 64 bytes) is a valid Ed25519 signature, under the
/// raw 32-byte public key, of the canonical JSON of `receivedJSON` (a document's text exactly as
/// received) without its top-level "sig" ("kid" stays inside). False for any malformed
/// signature, key or text; never throws.
bool verifyDocumentText(std::string_view receivedJSON, std::string_view signature,
                        std::string_view publicKeyRaw) noexcept;

/// The raw public key of the signed documents from the build setting (unpadded base64url of 32
/// bytes). Absent when the setting is empty or not such a key, so every check fails closed.
std::optional<std::string> documentsPublicKey();

} // namespace corvane

template <>
struct std::hash<corvane::ModelIndexEntry> {
  std::size_t operator()(const corvane::ModelIndexEntry &entry) const noexcept;
};
