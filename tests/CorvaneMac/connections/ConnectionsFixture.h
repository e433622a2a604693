#pragma once

// The workspace harness plus what the connection tests set directly: the model index and the
// free-route manifest, and a detector whose tools and probes live in a temporary folder.

#include "../workspace/WorkspaceFixture.h"

namespace corvane {

struct MacWorkspaceTestAccess {
  static void setIndex(MacRouterWorkspaceModel &model, std::vector<ModelIndexEntry> entries) {
    model.setIndex(std::move(entries));
  }
  static void setManifest(MacRouterWorkspaceModel &model, FreeRouteManifest manifest) {
    model.setManifest(std::move(manifest));
  }
};

namespace test {

inline ModelIndexEntry indexEntry(std::string id, std::string name, bool free = false) {
  ModelIndexEntry entry;
  entry.id = std::move(id);
  entry.name = std::move(name);
  entry.free = free;
  return entry;
}

inline ConnectedModel connectedModel(ProviderID provider, std::string liveID) {
  ConnectedModel model;
  model.provider = provider;
  model.liveID = std::move(liveID);
  return model;
}

inline MacAccount account(std::string id, ProviderID provider, bool enabled = true, std::string baseURL = {}) {
  MacAccount account;
  account.id = std::move(id);
  account.provider = provider;
  account.label = "Personal";
  account.enabled = enabled;
  account.createdAt = "2026-12-01T00:00:00.000Z";
  account.baseURL = std::move(baseURL);
  account.keychainAccount = "byok." + std::string(rawValue(provider)) + "." + account.id;
  return account;
}

} // namespace test
} // namespace corvane
