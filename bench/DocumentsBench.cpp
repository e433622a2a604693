// The signed documents and the model list they feed: decoding, canonicalising and verifying a
// model index of 4 MB, and the connected models of ten providers served from the engine's cache.
#include "CoroHarness.h"
#include "EngineFakes.h"
#include "FakeTransport.h"

#include "Crypto/JCS.h"
#include "Crypto/ReceiptVerifier.h"
#include "Engine/CorvaneEngine.h"
#include "Engine/ManifestClient.h"
#include "Engine/ModelIndexClient.h"

#include <benchmark/benchmark.h>
#include <sodium.h>

#include <stdexcept>
#include <string>

using namespace corvane;

namespace {

struct SignedIndex {
  std::string publicKey;
  QByteArray body;
  std::size_t entries = 0;
};

/// A signed model index of about 4 MB: the built-in entries repeated under new ids.
const SignedIndex &signedIndex() {
  static const SignedIndex index = [] {
    if (sodium_init() < 0) throw std::runtime_error("libsodium");
    std::string publicKey(crypto_sign_PUBLICKEYBYTES, '\0');
    std::string secretKey(crypto_sign_SECRETKEYBYTES, '\0');
    crypto_sign_keypair(reinterpret_cast<unsigned char *>(publicKey.data()),
                        reinterpret_cast<unsigned char *>(secretKey.data()));
    ModelIndex document;
    document.indexVersion = 1;
    document.generatedAt = "2026-12-08T00:00:00.000Z";
    document.kid = "bench";
    std::size_t approximateSize = 0;
    for (std::size_t n = 0; approximateSize < 3'950'000; ++n) {
      ModelIndexEntry entry = ModelIndexClient::bundledFallback()[n % 42];
      entry.id += "-v" + std::to_string(n);
      entry.aliases.push_back("alias-" + std::to_string(n));
      // Catalogue names depend on the build; every entry here names the one with a fixed name.
      entry.sources = {ModelIndexEntry::Source::openrouter};
      approximateSize += dumpJSON(entry.toJSON()).size() + 1;
      document.entries.push_back(std::move(entry));
    }
    const std::string message = JCS::canonicalize(document, "sig");
    std::string signature(crypto_sign_BYTES, '\0');
    crypto_sign_detached(reinterpret_cast<unsigned char *>(signature.data()), nullptr,
                         reinterpret_cast<const unsigned char *>(message.data()), message.size(),
                         reinterpret_cast<const unsigned char *>(secretKey.data()));
    document.sig = base64URLEncode(signature);
    return SignedIndex{publicKey, QByteArray::fromStdString(dumpJSON(document.toJSON())), document.entries.size()};
  }();
  return index;
}

void BM_IndexDecodeVerify(benchmark::State &state) {
  const SignedIndex &index = signedIndex();
  for (auto _ : state) {
    ModelIndex decoded =
        SignedDocuments::decodeVerified<ModelIndex>(index.body, index.publicKey, "invalid_model_index_signature");
    benchmark::DoNotOptimize(decoded);
  }
  state.counters["body_bytes"] = static_cast<double>(index.body.size());
  state.counters["entries"] = static_cast<double>(index.entries);
}
BENCHMARK(BM_IndexDecodeVerify)->Unit(benchmark::kMillisecond);

void BM_ConnectedModelsCacheHit(benchmark::State &state) {
  const std::vector<ProviderID> providers = {ProviderID::groq,     ProviderID::gemini,   ProviderID::openai,
                                             ProviderID::anthropic, ProviderID::xai,     ProviderID::nvidia,
                                             ProviderID::cerebras, ProviderID::deepseek, ProviderID::moonshot,
                                             ProviderID::minimax};
  auto vault = std::make_shared<test::FakeVault>();
  for (const auto provider : providers) vault->add(provider, "key-" + std::string(rawValue(provider)) + "-0123456789");
  // Each provider lists 200 models, the indexed ones among them.
  auto transport = std::make_shared<test::FakeTransport>();
  transport->setHandler([](const HTTPRequest &request) {
    JSON data = JSON::array();
    const std::string host = request.url.host().toStdString();
    for (const auto &entry : ModelIndexClient::bundledFallback()) {
      data.push_back(JSON{{"id", entry.id.substr(entry.id.find('/') + 1)}});
    }
    for (int i = 0; data.size() < 200; ++i) data.push_back(JSON{{"id", host + "-model-" + std::to_string(i)}});
    return test::FakeTransport::Reply::ok(QByteArray::fromStdString(dumpJSON(JSON{{"data", data}})));
  });
  CorvaneEngine::Dependencies deps;
  deps.transport = transport;
  deps.vault = vault;
  deps.index = ModelIndexClient::bundledFallback();
  deps.clock = std::make_shared<ManualClock>();
  auto engine = CorvaneEngine::create(std::move(deps));
  const std::size_t rows = test::runTask(engine->connectedModels()).size();
  if (rows != providers.size() * 200) state.SkipWithError("the listings did not give 2,000 models");

  for (auto _ : state) {
    auto models = test::runTask(engine->connectedModels());
    benchmark::DoNotOptimize(models);
  }
  if (transport->sendCount() != static_cast<int>(providers.size())) state.SkipWithError("a provider was listed again");
  state.counters["models"] = static_cast<double>(rows);
}
BENCHMARK(BM_ConnectedModelsCacheHit)->Unit(benchmark::kMicrosecond);

} // namespace
