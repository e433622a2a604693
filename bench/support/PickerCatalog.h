#pragma once

// The model picker's benchmark catalogue: 2,000 model index entries across providers, 200 of
// them connected through own keys, loaded into a workspace as its documents and engine would.

#include "Workspace/MacRouterWorkspaceModel.h"

#include <string>
#include <utility>
#include <vector>

namespace corvane {

// Reaches the workspace's document setters, as its tests do.
struct MacWorkspaceTestAccess {
  static void setIndex(MacRouterWorkspaceModel &model, std::vector<ModelIndexEntry> entries) {
    model.setIndex(std::move(entries));
  }
};

namespace bench {

inline void loadPickerCatalog(MacRouterWorkspaceModel &model) {
  static const char *const namespaces[] = {"openai", "anthropic", "google", "meta-llama", "deepseek",
                                           "mistralai", "qwen", "x-ai", "nvidia", "moonshotai"};
  std::vector<ModelIndexEntry> index;
  std::vector<ConnectedModel> connected;
  for (int i = 0; i < 2000; ++i) {
    ModelIndexEntry entry;
    const std::string space = namespaces[i % 10];
    entry.id = space + "/model-" + std::to_string(i) + (i % 7 == 0 ? ":free" : "");
    entry.name = space + " Model " + std::to_string(i);
    entry.free = i % 7 == 0;
    entry.contextLength = RequiredNullable<std::int64_t>(128000);
    entry.inputPerMTokUSD = RequiredNullable<std::string>(std::string("1"));
    entry.outputPerMTokUSD = RequiredNullable<std::string>(std::string("2"));
    entry.qualityRank = RequiredNullable<std::int64_t>(i);
    if (i % 10 == 0) {
      ConnectedModel reachable;
      reachable.provider = ProviderID::openai;
      reachable.liveID = "model-" + std::to_string(i);
      reachable.index = entry;
      reachable.poolSource = PoolSource::byokPaid;
      connected.push_back(std::move(reachable));
    }
    index.push_back(std::move(entry));
  }
  MacWorkspaceTestAccess::setIndex(model, std::move(index));
  model.setConnectedModels(std::move(connected));
}

/// The search texts of one word typed letter by letter, then a narrower search.
inline const std::vector<QString> &pickerKeystrokes() {
  static const std::vector<QString> queries = {QStringLiteral("m"), QStringLiteral("mo"), QStringLiteral("mod"),
                                               QStringLiteral("mode"), QStringLiteral("model 1")};
  return queries;
}

} // namespace bench
} // namespace corvane
