#pragma once

// The models reachable through the stored keys, and where a custom model goes. Every provider,
// and every custom endpoint apart, is listed with its own key and its list kept in memory for a
// while; a listing that fails falls back to the last known list, the index's curated models or
// nothing. One serialised owner on the event loop: listings in flight keep it alive and its state
// is re-read after each suspension.

#include "Candidates/Candidate.h"
#include "Crypto/DocumentRecords.h"
#include "Models/AccountRecords.h"
#include "Net/HTTPTransport.h"
#include "Platform/Cancellation.h"
#include "Platform/Clock.h"
#include "Vault/DeviceVault.h"

#include <QCoro/QCoroTask>

#include <QUrl>

#include <chrono>
#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace corvane {

class ConnectedModelCatalog : public std::enable_shared_from_this<ConnectedModelCatalog> {
public:
  struct Sources {
    std::shared_ptr<HTTPTransport> transport;
    std::shared_ptr<DeviceVault> vault;
    std::shared_ptr<Clock> clock;
    std::vector<ModelIndexEntry> index;
    /// Unlisted models get guessed prices, and a provider whose list is empty or unreadable is
    /// offered the index's curated models (never a custom endpoint).
    bool inferUnindexedModelPricing = true;
    /// How long one provider's model listing may take.
    Duration discoveryTimeout = std::chrono::seconds(10);
  };

  static std::shared_ptr<ConnectedModelCatalog> create(Sources sources);

  /// Replaces the model index and forgets every list.
  void setIndex(std::vector<ModelIndexEntry> entries);

  /// The models reachable through the stored keys, in vault order. Never fails. A list made now
  /// is served for `ttl`. Providers are listed at once, each within `discoveryTimeout`;
  /// cancelling `token` ends the listings and gives what was known before them. A provider whose
  /// listing failed while the vault came to list another of its accounts (one whose key was
  /// refused stands behind the others) is listed again through that account, each account at most
  /// once per call.
  QCoro::Task<std::vector<ConnectedModel>> list(std::chrono::seconds ttl, CancelToken token);

  /// The endpoint a candidate's request goes to: none but for the custom provider, whose model
  /// goes to the endpoint it names; one that names none (a free-pool leg, a candidate made
  /// elsewhere) goes to the endpoint that listed a model of that id in `connected`, else to the
  /// first custom endpoint the vault lists now, else nowhere (also when the vault cannot be
  /// listed). Never fails.
  QCoro::Task<std::optional<std::string>> endpointFor(Candidate candidate, std::vector<ConnectedModel> connected);

  /// A custom endpoint's base URL read strictly; none when it is empty or names no scheme or host.
  static std::optional<QUrl> endpointURL(const std::string &baseURL);

private:
  explicit ConnectedModelCatalog(Sources sources);

  struct CachedModels {
    WallTime expires;
    std::vector<ConnectedModel> models;
    /// The stored key the list was made with: a list made with another key is not served.
    VaultEntryMeta account;
  };

  /// What one provider contributes, and whether its listing succeeded (else the models are its
  /// last known or curated ones, or none).
  struct Discovery {
    std::vector<ConnectedModel> models;
    bool listed = false;
  };
  /// What one listing stands for: a provider, or one custom endpoint.
  static std::string discoverySlot(const VaultEntryMeta &entry);
  /// Lists the provider of `entry` (a custom one at the endpoint `entry` names) with its key.
  QCoro::Task<Discovery> discoverModels(VaultEntryMeta entry, std::vector<ConnectedModel> previous,
                                        std::chrono::seconds ttl, CancelToken token);
  /// Lists one provider into its slot of `results`; one child of a discovery's task group.
  static QCoro::Task<void> discoverInto(std::shared_ptr<ConnectedModelCatalog> catalog,
                                        std::shared_ptr<std::vector<Discovery>> results, std::size_t slot,
                                        VaultEntryMeta entry,
                                        std::shared_ptr<const std::vector<ConnectedModel>> previous,
                                        std::chrono::seconds ttl, CancelToken token);

  Sources sources_;
  /// Per provider, and per endpoint for custom endpoints (`discoverySlot`).
  std::map<std::string, CachedModels> cachedModels_;
};

} // namespace corvane
