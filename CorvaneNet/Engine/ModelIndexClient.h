#pragma once

// The model index as the engine uses it: its download, the built-in index, the curated model ids of
// a provider, and the mapping of a provider's live model ids to connected-model rows.

#include "Crypto/DocumentRecords.h"
#include "Models/WireEnums.h"
#include "Net/EgressPolicy.h"
#include "Net/HTTPTransport.h"

#include <QUrl>
#include <QCoro/QCoroTask>

#include <memory>

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace corvane {

class ModelIndexClient final {
public:
  ModelIndexClient() = delete;

  /// The origin the index is downloaded from: the same setting as the manifest's.
  static const QUrl &defaultBaseURL();
  /// Models of these providers draw on referral credit.
  static const std::set<ProviderID> &referralProviders();
  /// The built-in index of 42 entries.
  static const std::vector<ModelIndexEntry> &bundledFallback();

  /// Downloads "api/v2/model-index" under `from`, decodes it and checks its signature, failing
  /// exactly as the manifest download does ("invalid_model_index_signature" for a signature that
  /// does not verify, or when no key is given).
  static QCoro::Task<ModelIndex> fetch(QUrl from, std::shared_ptr<HTTPTransport> transport,
                                       std::optional<std::string> expectedPublicKeyRaw = documentsPublicKey(),
                                       EgressPolicy::Rules egress = EgressPolicy::standard());

  /// The ids (without the provider prefix) of the index entries of `provider`, in index order;
  /// the built-in index stands in for an empty one. Aliases are not listed.
  static std::vector<std::string> curatedModelIDs(ProviderID provider, const std::vector<ModelIndexEntry> &index);

  /// One row per distinct live id, in order: its index entry (matched by id or alias; an alias
  /// claimed by two entries matches neither), or a guessed entry when `inferFallbackPricing`;
  /// the pool it draws on; pinned and last-used carried over from `previous`.
  ///
  /// Guessed entries are guesses: a model missing from the index gets list prices typical of its
  /// provider (free tiers at 0, paid at 3 / 15 USD per million tokens), not its real prices.
  static std::vector<ConnectedModel> connectModels(ProviderID provider, const std::vector<std::string> &liveIDs,
                                                   const std::vector<ModelIndexEntry> &index,
                                                   const std::vector<ConnectedModel> &previous,
                                                   bool inferFallbackPricing);

  /// False for ids that name embedding, speech, image, moderation and similar models.
  static bool isLikelyChatModel(std::string_view liveID);
  /// The guessed entry of an unindexed live id, or none.
  static std::optional<ModelIndexEntry> synthesizedFallbackEntry(ProviderID provider, std::string_view liveID);
};

} // namespace corvane
