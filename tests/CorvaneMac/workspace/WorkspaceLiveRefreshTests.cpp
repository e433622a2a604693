/*
 * Tests the live refresh of the free-route manifest and the model index. RefreshHarness builds a
 * workspace with live refresh on, a fake transport preloaded with replies, one document host let
 * through by the egress rules, and an optional public key, then bootstraps it. The refresh asks
 * for the manifest, then the index. It keeps running after bootstrap returns, so tests wait on the
 * transport or the engine. An accepted document reaches the scripted engine through setManifest or
 * setIndex and shows on the model. A refused, failed or empty document leaves the built-in
 * fallback in place, and with no key nothing is fetched.
 */
#include "WorkspaceFixture.h"

#include "DocumentSigningKey.h"
#include "Engine/ModelIndexClient.h"
#include "FakeTransport.h"

using namespace corvane;
using namespace corvane::test;

namespace {

// Signed documents as the service serves them.
struct DocumentKey : DocumentSigningKey {
  // Signs the JSON with this key and serializes it, giving the body a transport reply carries.
  QByteArray signedBytes(JSON document) const { return QByteArray::fromStdString(dumpJSON(sign(std::move(document)))); }
};

// Starts from the built-in manifest so that only the versions and the key id differ; a test knows
// the fetched one was taken when the consent version changes.
FreeRouteManifest newerManifest() {
  FreeRouteManifest manifest = ManifestClient::bundledFallback();
  manifest.manifestVersion = 9;
  manifest.consentVersion = "free-cloud-2027-01-01";
  manifest.kid = "docs-2026";
  return manifest;
}

// Wraps the given entries as a fetched index; an empty list gives the empty index that must be
// refused.
ModelIndex fetchedIndex(std::vector<ModelIndexEntry> entries) {
  ModelIndex index;
  index.indexVersion = 4;
  index.generatedAt = "2026-12-10T00:00:00.000Z";
  index.entries = std::move(entries);
  index.kid = "docs-2026";
  return index;
}

struct RefreshHarness : WorkspaceHarness {
  DocumentKey key;
  std::shared_ptr<FakeTransport> transport = std::make_shared<FakeTransport>();

  // A null key means no key is configured. The model is built with live refresh on (the fourth
  // argument), and bootstrap starts the fetches without waiting for them to end.
  MacRouterWorkspaceModel &start(std::optional<std::string> configuredKey) {
    auto env = environment();
    env.documentsBaseURL = QUrl(QStringLiteral("https://docs.example.test"));
    env.documentsPublicKey = std::move(configuredKey);
    EgressPolicy::Hosts hosts;
    hosts.gatewayHosts = {QStringLiteral("docs.example.test")};
    env.documentsEgress = EgressPolicy::Rules(hosts);
    env.documentTransport = [this] { return std::static_pointer_cast<HTTPTransport>(transport); };
    model = std::make_unique<MacRouterWorkspaceModel>(storage, secrets, false, true, settings, nullptr, env);
    runTask(model->bootstrap());
    return *model;
  }
};

TEST(WorkspaceLiveRefresh, ManifestThenIndexWithFetchedEntriesFirst) {
  RefreshHarness h;
  const auto &bundled = ModelIndexClient::bundledFallback();
  ModelIndexEntry replaced = bundled[3];
  replaced.name = "Fetched name";
  ModelIndexEntry added = bundled[0];
  added.id = "example/new-model";
  // Replies are queued in the order the refresh asks for them, manifest first, as the request
  // check below confirms.
  h.transport->enqueue(FakeTransport::Reply::ok(h.key.signedBytes(newerManifest().toJSON())));
  h.transport->enqueue(FakeTransport::Reply::ok(h.key.signedBytes(fetchedIndex({added, replaced}).toJSON())));
  auto &model = h.start(h.key.publicKey);
  // The engine's index update is the last step of the refresh, so waiting for it covers the
  // manifest as well.
  ASSERT_TRUE(waitUntil([&] { return h.engine->indexes.size() == 1; }));
  ASSERT_EQ(h.transport->requests().size(), 2u);
  EXPECT_TRUE(h.transport->requests()[0].url.path().endsWith(QStringLiteral("manifest/free-routes")));
  ASSERT_EQ(h.engine->manifests.size(), 1u);
  EXPECT_EQ(h.engine->manifests.front().consentVersion, "free-cloud-2027-01-01");
  EXPECT_EQ(model.manifest().consentVersion, "free-cloud-2027-01-01");

  // The fetched entries in their order, then the built-in ones whose ids were not fetched.
  const auto &merged = model.index();
  // The one new id adds an entry, while the fetched entry whose id matches a built-in one takes
  // that entry's place. For example, with N built-in entries, fetching {added, replaced} gives 2 +
  // (N - 1) = N + 1.
  ASSERT_EQ(merged.size(), bundled.size() + 1);
  EXPECT_EQ(merged[0].id, "example/new-model");
  EXPECT_EQ(merged[1].name, "Fetched name");
  // The built-in copy of the replaced id is dropped, so the id appears exactly once.
  EXPECT_EQ(std::count_if(merged.begin(), merged.end(), [&](const auto &e) { return e.id == replaced.id; }), 1);
  EXPECT_EQ(h.engine->indexes.front(), merged);
}

TEST(WorkspaceLiveRefresh, RefusedOrEmptyDocumentsChangeNothing) {
  {
    // Signed with another key: both refused, the built-in documents stay.
    RefreshHarness h;
    const DocumentKey other;
    h.transport->enqueue(FakeTransport::Reply::ok(other.signedBytes(newerManifest().toJSON())));
    h.transport->enqueue(FakeTransport::Reply::ok(other.signedBytes(fetchedIndex({ModelIndexClient::bundledFallback()[0]}).toJSON())));
    auto &model = h.start(h.key.publicKey);
    ASSERT_TRUE(waitUntil([&] { return h.transport->requests().size() == 2; }));
    // Two requests only show that both were sent, so pending events are drained to let the replies
    // be handled before checking that nothing changed.
    drainEvents();
    EXPECT_TRUE(h.engine->manifests.empty());
    EXPECT_TRUE(h.engine->indexes.empty());
    EXPECT_EQ(model.manifest(), ManifestClient::bundledFallback());
  }
  {
    // An index without entries.
    RefreshHarness h;
    // A failed manifest does not stop the index fetch; both requests are still made.
    h.transport->enqueue(FakeTransport::Reply::withStatus(500));
    h.transport->enqueue(FakeTransport::Reply::ok(h.key.signedBytes(fetchedIndex({}).toJSON())));
    auto &model = h.start(h.key.publicKey);
    ASSERT_TRUE(waitUntil([&] { return h.transport->requests().size() == 2; }));
    drainEvents();
    EXPECT_TRUE(h.engine->indexes.empty());
    EXPECT_EQ(model.index(), ModelIndexClient::bundledFallback());
  }
  {
    // No key configured: nothing is fetched at all.
    RefreshHarness h;
    h.start(std::nullopt);
    drainEvents();
    EXPECT_TRUE(h.transport->requests().empty());
  }
}

// The model is destroyed right after bootstrap, yet the refresh under way still reaches the
// engine, which the harness keeps alive through its own pointer.
TEST(WorkspaceLiveRefresh, TheEngineIsStillUpdatedWhenTheModelIsGone) {
  RefreshHarness h;
  h.transport->enqueue(FakeTransport::Reply::ok(h.key.signedBytes(newerManifest().toJSON())));
  h.transport->enqueue(FakeTransport::Reply::ok(h.key.signedBytes(fetchedIndex({ModelIndexClient::bundledFallback()[0]}).toJSON())));
  h.start(h.key.publicKey);
  h.model.reset();
  ASSERT_TRUE(waitUntil([&] { return h.engine->indexes.size() == 1; }));
  EXPECT_EQ(h.engine->manifests.size(), 1u);
}

} // namespace
