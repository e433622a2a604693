#pragma once

// How a roster bot is reached: the factory that turns a bot profile into its transport, and the
// transport of an own-key bot, which asks its cloud provider directly with the key stored on this
// computer (no routing, receipt, spend cap or failover).

#include "BotProfile.h"
#include "BotTransport.h"
#include "ChildProcess.h"

#include "Engine/AnswerBounds.h"
#include "Models/WireEnums.h"
#include "Net/HTTPTransport.h"
#include "Platform/Clock.h"
#include "Platform/SecretItemStore.h"
#include "Vault/DeviceSecretStore.h"

#include <QCoro/QCoroTask>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace corvane {

/// Makes the transport through which a bot is called; never fails.
using BotTransportFactory =
    std::function<std::shared_ptr<BotTransport>(const BotProfile &, std::shared_ptr<ChildProcessRegistry>)>;

/// The bounds an own-key answer is read under: no new text for `idleTimeout` on `clock` ends the
/// call as timed out; the size limit is the routed chat's.
struct AnswerLimits {
  std::shared_ptr<Clock> clock = SystemClock::shared();
  Duration idleTimeout = AnswerBounds::idleTimeout;
};

/// One own-key cloud call: the provider's client over `http`, streamed and joined into one reply.
class BYOKCloudBotTransport final : public BotTransport {
public:
  /// The keyring service of own-key bots' keys.
  static constexpr std::string_view keyService = "ai.corvane.mac.byok";

  BYOKCloudBotTransport(ProviderID providerID, std::string model, std::string key, std::shared_ptr<HTTPTransport> http,
                        AnswerLimits limits = {});

  /// The model asked for a provider, as the bot record carries none.
  static std::string defaultModel(ProviderID providerID);

  /// The key of an own-key bot: the item under `keychainRef` when that reference belongs to the
  /// provider ("byok.<provider>" or "byok.<provider>.…"), else the one under "byok.<provider>".
  /// An unreadable item, or one that is blank after trimming, counts as missing. Returned as
  /// stored, untrimmed.
  static QCoro::Task<std::optional<std::string>> storedKey(ProviderID providerID, std::string keychainRef,
                                                           DeviceSecretStore secrets);

  /// The trimmed reply. Every failure is a BotTransportError worded with the provider's title.
  QCoro::Task<std::string> complete(ChatRequest request, CancelToken token) override;

  ProviderID providerID() const { return providerID_; }
  const std::string &model() const { return model_; }
  const std::string &key() const { return key_; }
  const std::shared_ptr<HTTPTransport> &http() const { return http_; }

private:
  ProviderID providerID_;
  std::string model_;
  std::string key_;
  std::shared_ptr<HTTPTransport> http_;
  AnswerLimits limits_;
};

/// An own-key bot whose key is read from the keyring when it is first asked (the keyring is never
/// read on the caller's thread): with a key it is a BYOKCloudBotTransport, without one it fails as
/// `unavailable` with the bot's name.
class StoredKeyBotTransport final : public BotTransport {
public:
  StoredKeyBotTransport(ProviderID providerID, std::string keychainRef, std::string displayName,
                        DeviceSecretStore secrets, std::shared_ptr<HTTPTransport> http, AnswerLimits limits = {});
  QCoro::Task<std::string> complete(ChatRequest request, CancelToken token) override;

private:
  ProviderID providerID_;
  std::string keychainRef_;
  std::string displayName_;
  DeviceSecretStore secrets_;
  std::shared_ptr<HTTPTransport> http_;
  AnswerLimits limits_;
};

namespace BotTransportFactories {

/// What the factory needs of the machine.
struct Platform {
  /// The keyring items of own-key bots (service "ai.corvane.mac.byok").
  std::shared_ptr<SecretItemStore> secretItems;
  /// A fresh HTTP transport for one bot.
  std::function<std::shared_ptr<HTTPTransport>()> makeHTTP;
  /// Physical memory in bytes, for the MLX provider.
  std::uint64_t physicalMemory = 0;
};

/// The keyring, a fresh URL-session transport per bot, and this machine's physical memory.
Platform systemPlatform();

/// Ollama and MLX bots go to their local providers as orchestration workers, own-key bots to
/// their cloud provider, the command-line bots to their tools under `processes`; the on-device
/// model is not present here, so such a bot is unavailable under its own name.
/// Own-key answers are read under `limits`.
BotTransportFactory factory(Platform platform, AnswerLimits limits = {});
/// `factory(systemPlatform())`, its keyring and transports made on first use.
BotTransportFactory standard();

} // namespace BotTransportFactories

} // namespace corvane
