#include "Engine/ConnectedModelCatalog.h"

#include "Engine/ModelIndexClient.h"
#include "Engine/PrivacyGuard.h"
#include "Net/ChatProvider.h"
#include "Net/ProviderRegistry.h"
#include "Platform/Deadline.h"
#include "Platform/TaskGroup.h"
#include "Vault/CustomEndpoint.h"

#include <algorithm>
#include <functional>

namespace corvane {

std::shared_ptr<ConnectedModelCatalog> ConnectedModelCatalog::create(Sources sources) {
  return std::shared_ptr<ConnectedModelCatalog>(new ConnectedModelCatalog(std::move(sources)));
}

ConnectedModelCatalog::ConnectedModelCatalog(Sources sources) : sources_(std::move(sources)) {}

void ConnectedModelCatalog::setIndex(std::vector<ModelIndexEntry> entries) {
  sources_.index = std::move(entries);
  cachedModels_.clear();
}

std::optional<QUrl> ConnectedModelCatalog::endpointURL(const std::string &baseURL) {
  const QUrl url(QString::fromStdString(baseURL), QUrl::StrictMode);
  if (baseURL.empty() || !url.isValid() || url.scheme().isEmpty() || url.host().isEmpty()) return std::nullopt;
  return url;
}

QCoro::Task<std::optional<std::string>> ConnectedModelCatalog::endpointFor(Candidate candidate,
                                                                           std::vector<ConnectedModel> connected) {
  if (candidate.provider != ProviderID::custom) co_return std::nullopt;
  if (candidate.endpoint) co_return candidate.endpoint;
  for (const auto &row : connected) {
    if (row.provider == ProviderID::custom && row.liveID == candidate.model && row.endpoint) co_return row.endpoint;
  }
  std::vector<VaultEntryMeta> entries;
  try {
    entries = co_await sources_.vault->list();
  } catch (...) {
    entries.clear();
  }
  for (const auto &entry : entries) {
    if (entry.provider == ProviderID::custom) co_return entry.baseURL;
  }
  co_return std::nullopt;
}

QCoro::Task<void> ConnectedModelCatalog::discoverInto(std::shared_ptr<ConnectedModelCatalog> catalog,
                                                      std::shared_ptr<std::vector<Discovery>> results,
                                                      std::size_t slot, VaultEntryMeta entry,
                                                      std::shared_ptr<const std::vector<ConnectedModel>> previous,
                                                      std::chrono::seconds ttl, CancelToken token) {
  auto discovery = co_await catalog->discoverModels(std::move(entry), *previous, ttl, token);
  (*results)[slot] = std::move(discovery);
}

namespace {

/// Whether two key metadata name the same stored account.
bool sameAccount(const VaultEntryMeta &a, const VaultEntryMeta &b) {
  return a.provider == b.provider && a.label == b.label && a.baseURL == b.baseURL && a.keyLast4 == b.keyLast4 &&
         a.createdAt == b.createdAt;
}

} // namespace

std::string ConnectedModelCatalog::discoverySlot(const VaultEntryMeta &entry) {
  return CustomEndpoint::listingSlot(entry.provider, entry.baseURL);
}

QCoro::Task<std::vector<ConnectedModel>> ConnectedModelCatalog::list(std::chrono::seconds ttl, CancelToken token) {
  // Kept alive by this call and by each listing it starts, whatever happens to its owner meanwhile.
  auto self = shared_from_this();
  std::vector<VaultEntryMeta> entries;
  try {
    entries = co_await sources_.vault->list();
  } catch (...) {
    co_return std::vector<ConnectedModel>{};
  }
  // Every cached list, expired ones included, as this call found the cache.
  auto previous = std::make_shared<std::vector<ConnectedModel>>();
  for (const auto &[provider, cached] : cachedModels_) {
    previous->insert(previous->end(), cached.models.begin(), cached.models.end());
  }
  const WallTime now = sources_.clock->now();
  // One slot per key, filled from the cache or by a listing; all listings run at once.
  auto results = std::make_shared<std::vector<Discovery>>(entries.size());
  std::vector<std::size_t> slots;
  for (std::size_t slot = 0; slot < entries.size(); ++slot) {
    if (auto it = cachedModels_.find(discoverySlot(entries[slot])); it != cachedModels_.end() &&
                                                                     it->second.expires > now &&
                                                                     sameAccount(it->second.account, entries[slot])) {
      (*results)[slot] = Discovery{it->second.models, true};
    } else {
      slots.push_back(slot);
    }
  }
  // The accounts listed so far: a provider is listed through each of its accounts at most once.
  std::vector<VaultEntryMeta> tried(entries);
  while (!slots.empty()) {
    TaskGroup group(static_cast<int>(slots.size()), token);
    for (const std::size_t slot : slots) {
      group.spawn([self, results, slot, entry = entries[slot], previous, ttl](CancelToken child) {
        return discoverInto(self, results, slot, entry, previous, ttl, child);
      });
    }
    try {
      co_await group.wait();
    } catch (...) {
      // Cancelled: the providers listed so far stand; the others contribute nothing.
    }
    if (token.isCancelled()) break;
    // A provider may have refused the key a listing carried; the vault then names another
    // account of that provider, if it has one, and the provider is listed again through it.
    std::erase_if(slots, [&](std::size_t slot) { return (*results)[slot].listed; });
    if (slots.empty()) break;
    std::vector<VaultEntryMeta> relisted;
    try {
      relisted = co_await sources_.vault->list();
    } catch (...) {
      break;
    }
    std::erase_if(slots, [&](std::size_t slot) {
      const auto next = std::find_if(relisted.begin(), relisted.end(), [&](const VaultEntryMeta &entry) {
        return discoverySlot(entry) == discoverySlot(entries[slot]);
      });
      if (next == relisted.end() || std::any_of(tried.begin(), tried.end(), [&](const VaultEntryMeta &earlier) {
            return sameAccount(earlier, *next);
          })) {
        return true;
      }
      entries[slot] = *next;
      tried.push_back(*next);
      return false;
    });
  }
  std::vector<ConnectedModel> result;
  for (auto &discovery : *results) result.insert(result.end(), discovery.models.begin(), discovery.models.end());
  co_return result;
}

QCoro::Task<ConnectedModelCatalog::Discovery> ConnectedModelCatalog::discoverModels(VaultEntryMeta entry,
                                                                                    std::vector<ConnectedModel> previous,
                                                                                    std::chrono::seconds ttl,
                                                                                    CancelToken token) {
  const ProviderID provider = entry.provider;
  // A custom key is read for the endpoint it is listed with, and goes to that endpoint only; the
  // endpoint's models are its own, known and reused apart from any other endpoint's.
  std::optional<QUrl> customBaseURL;
  std::optional<std::string> endpoint;
  if (provider == ProviderID::custom) {
    customBaseURL = endpointURL(entry.baseURL);
    endpoint = entry.baseURL;
    const std::string server = CustomEndpoint::identity(entry.baseURL);
    std::erase_if(previous, [&server](const ConnectedModel &model) {
      return model.provider == ProviderID::custom &&
             (!model.endpoint || CustomEndpoint::identity(*model.endpoint) != server);
    });
  }
  std::optional<std::string> key;
  try {
    std::string providerName(rawValue(provider));
    if (provider == ProviderID::custom) {
      key = co_await sources_.vault->keyFor(providerName, entry.baseURL);
    } else {
      key = co_await sources_.vault->key(providerName);
    }
  } catch (...) {
    key.reset();
  }
  if (!key) co_return Discovery{};
  ProviderRegistry registry(sources_.transport);
  auto client = registry.provider(provider, customBaseURL);
  if (!client) co_return Discovery{};

  auto cache = [this, entry, endpoint, ttl](std::vector<ConnectedModel> models) {
    for (auto &model : models) model.endpoint = endpoint;
    cachedModels_[discoverySlot(entry)] = CachedModels{sources_.clock->now() + ttl, models, entry};
    return models;
  };

  // The listing runs against its own deadline: a provider that answers slowly, or drips its list,
  // counts as one whose listing failed.
  std::optional<std::vector<std::string>> listed;
  try {
    std::function<QCoro::Task<std::vector<std::string>>(CancelToken)> list = [client, key](CancelToken listToken) {
      return client->listModels(key, listToken);
    };
    auto outcome = co_await raceDeadline<std::vector<std::string>>(std::move(list), *sources_.clock,
                                                                   sources_.discoveryTimeout, token);
    listed = std::move(outcome.value);
  } catch (...) {
    listed.reset();
  }
  if (token.isCancelled()) co_return Discovery{};
  if (listed) {
    auto ids = std::move(*listed);
    // A listed id that holds the key it was listed with would carry the key into requests and
    // receipts.
    std::erase_if(ids, [&key](const std::string &id) { return PrivacyGuard::revealsKey(id, *key); });
    if (ids.empty() && sources_.inferUnindexedModelPricing) ids = ModelIndexClient::curatedModelIDs(provider, sources_.index);
    co_return Discovery{
        cache(ModelIndexClient::connectModels(provider, ids, sources_.index, previous, sources_.inferUnindexedModelPricing)),
        true};
  }
  std::vector<ConnectedModel> lastKnown;
  for (const auto &model : previous) {
    if (model.provider == provider) lastKnown.push_back(model);
  }
  if (!lastKnown.empty()) co_return Discovery{std::move(lastKnown), false};
  // The index's curated models of the custom provider are no list of this endpoint: a model it
  // never listed is not offered for it.
  if (!sources_.inferUnindexedModelPricing || provider == ProviderID::custom) co_return Discovery{};
  const auto curated = ModelIndexClient::curatedModelIDs(provider, sources_.index);
  if (curated.empty()) co_return Discovery{};
  co_return Discovery{
      cache(ModelIndexClient::connectModels(provider, curated, sources_.index, previous, sources_.inferUnindexedModelPricing)),
      false};
}

} // namespace corvane
