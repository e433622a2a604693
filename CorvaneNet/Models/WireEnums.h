#pragma once

// The closed vocabularies shared on the wire, in the ledger and in stored files. Case order is
// the canonical order of each set; each case has exactly one raw string.

#include "Models/JSONCoding.h"

#include <array>
#include <string_view>

namespace corvane {

/// A source of language models.
enum class ProviderID {
  rizeduzo, kilo, pollinations, openrouter, groq, gemini, openai, anthropic, xai, nvidia, cerebras,
  deepseek, moonshot, minimax, nanogpt, hyperbolic, venice, custom,
  appleFoundation, mlx, ollama, lmstudio, webllm,
};

template <>
struct EnumTraits<ProviderID> {
  static constexpr std::array<std::string_view, 23> rawValues = {
      "rizeduzo", "kilo",     "pollinations", "openrouter", "groq",       "gemini",
      "openai",   "anthropic", "xai",         "nvidia",     "cerebras",   "deepseek",
      "moonshot", "minimax",  "nanogpt",      "hyperbolic", "venice",     "custom",
      "apple_foundation", "mlx", "ollama",    "lmstudio",   "webllm"};
};

/// The local providers are the last five cases.
constexpr bool isLocalProvider(ProviderID id) {
  return static_cast<int>(id) >= static_cast<int>(ProviderID::appleFoundation);
}

/// The client platform a request is made from.
enum class Platform { web, ios, macos, server };
template <>
struct EnumTraits<Platform> {
  static constexpr std::array<std::string_view, 4> rawValues = {"web", "ios", "macos", "server"};
};

/// Where the capacity or money for a call comes from.
enum class PoolSource { freeCloud, byokFree, byokPaid, referralCredit, onDevice };
template <>
struct EnumTraits<PoolSource> {
  static constexpr std::array<std::string_view, 5> rawValues = {"free_cloud", "byok_free", "byok_paid",
                                                                "referral_credit", "on_device"};
};

/// The privacy level of a route. (`public_` because `public` is a C++ keyword.)
enum class PrivacyTier { public_, provider, zdr, onDevice };
template <>
struct EnumTraits<PrivacyTier> {
  static constexpr std::array<std::string_view, 4> rawValues = {"public", "provider", "zdr", "on_device"};
};

/// How the routing engine chooses models for a prompt.
enum class RouteMode { autoSave, fast, best, manual, orchestrate, offline };
template <>
struct EnumTraits<RouteMode> {
  static constexpr std::array<std::string_view, 6> rawValues = {"auto_save", "fast",        "best",
                                                                "manual",    "orchestrate", "offline"};
};

/// Where a provider key is kept.
enum class VaultMode { deviceOnly, cloudVault };
template <>
struct EnumTraits<VaultMode> {
  static constexpr std::array<std::string_view, 2> rawValues = {"device_only", "cloud_vault"};
};

/// The result of one attempt in a failover trace.
enum class AttemptOutcome { ok, skipped, errorRetryable, errorFatal, cancelled, timeoutTTFB };
template <>
struct EnumTraits<AttemptOutcome> {
  static constexpr std::array<std::string_view, 6> rawValues = {
      "ok", "skipped", "error_retryable", "error_fatal", "cancelled", "timeout_ttfb"};
};

/// Why a candidate was skipped.
enum class SkipReason {
  corsBlocked, consentMissing, killSwitch, cooldown, quotaExhausted, capBlocked, privacyRequired,
  priceUnknown, noKey,
};
template <>
struct EnumTraits<SkipReason> {
  static constexpr std::array<std::string_view, 9> rawValues = {
      "cors_blocked",   "consent_missing",  "kill_switch",   "cooldown", "quota_exhausted",
      "cap_blocked",    "privacy_required", "price_unknown", "no_key"};
};

} // namespace corvane
