// The provider-key vault: cleaning and refusing keys, one item per provider, metadata and its
// order, and the move of keys from the older service.

#include "KeyringFixtures.h"
#include "Vault/KeyLastFour.h"
#include "Vault/KeychainVault.h"

#include "CoroHarness.h"

#include "Models/WireDate.h"
#include "Net/HostSettings.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace corvane {
namespace {

using test::runTask;

constexpr const char *kKey = "sk-test-0123456789abcdefWXYZ"; // 28 characters

VaultEntryMeta metaFor(ProviderID provider) {
  VaultEntryMeta meta;
  meta.provider = provider;
  meta.label = "Work";
  meta.keyLast4 = "????";
  meta.baseURL = "https://example.test/v1";
  meta.source = VaultEntryMeta::Source::paste;
  meta.mode = VaultMode::deviceOnly;
  meta.createdAt = "2026-01-02T03:04:05.678Z";
  meta.status = VaultEntryMeta::Status::working;
  return meta;
}

template <typename Task>
std::optional<int> keychainStatus(Task task) {
  try {
    runTask(std::move(task));
  } catch (const KeychainFailure &failure) {
    return failure.status();
  }
  return std::nullopt;
}

class KeychainVaultTest : public ::testing::Test {
protected:
  std::string rawItem(std::string_view service, const std::string &account) {
    std::string value;
    EXPECT_EQ(items_->copy(service, account, value), SecretStatus::success);
    return value;
  }
  std::size_t itemCount(std::string_view service) {
    std::vector<SecretItemInfo> listed;
    EXPECT_EQ(items_->list(service, listed), SecretStatus::success);
    return listed.size();
  }

  std::shared_ptr<ManualClock> clock_ = std::make_shared<ManualClock>();
  std::shared_ptr<InMemorySecretItemStore> items_ = std::make_shared<InMemorySecretItemStore>(clock_);
  KeychainVault vault_{items_};
};

TEST_F(KeychainVaultTest, StoresTheTrimmedKeyWithItsMetadata) {
  auto meta = metaFor(ProviderID::openai);
  meta.mode = VaultMode::cloudVault;
  runTask(vault_.store(std::string(" \t") + kKey + "\r\n", "openai", meta));

  EXPECT_EQ(runTask(vault_.key("openai")), kKey);
  const auto listed = runTask(vault_.list());
  ASSERT_EQ(listed.size(), 1u);
  auto expected = meta;
  expected.keyLast4 = "WXYZ";
  expected.mode = VaultMode::deviceOnly;
  EXPECT_EQ(listed[0], expected);
  // The item is the record JSON under the provider's account.
  EXPECT_EQ(KeychainVault::Record::fromJSON(parseJSON(rawItem(KeychainVault::service, "openai"))),
            (KeychainVault::Record{kKey, expected}));
}

TEST_F(KeychainVaultTest, ServesAllFourOperationsThroughTheVaultSeam) {
  DeviceVault &seam = vault_;
  runTask(seam.store(kKey, "groq", metaFor(ProviderID::groq)));
  runTask(seam.store("gsk-second-0123456789ABCD", "openai", metaFor(ProviderID::openai)));
  EXPECT_EQ(runTask(seam.key("groq")), kKey);
  ASSERT_EQ(runTask(seam.list()).size(), 2u);

  runTask(seam.remove("groq"));
  runTask(seam.remove("groq")); // already gone: not an error
  EXPECT_EQ(runTask(seam.key("groq")), std::nullopt);
  const auto listed = runTask(seam.list());
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].provider, ProviderID::openai);
}

TEST_F(KeychainVaultTest, RefusesBadKeysAndMismatchedMetadataWithoutTouchingTheKeyring) {
  const std::vector<std::pair<std::string, std::string>> refused = {
      {"empty", ""},
      {"blank", " \n\t "},
      {"513 bytes", std::string(513, 'k')},
      {"inner space", "sk-abc def-0123456789"},
      {"inner tab", "sk-abc\tdef-0123456789"},
      {"non-ASCII", "sk-caf\xc3\xa9-0123456789"},
      {"control byte", std::string("sk-abc\x01-0123456789")},
  };
  for (const auto &[name, secret] : refused) {
    EXPECT_EQ(keychainStatus(vault_.store(secret, "groq", metaFor(ProviderID::groq))), SecretStatus::param) << name;
  }
  EXPECT_EQ(keychainStatus(vault_.store(kKey, "groq", metaFor(ProviderID::openai))), SecretStatus::param);
  EXPECT_EQ(keychainStatus(vault_.store(kKey, "not-a-provider", metaFor(ProviderID::groq))), SecretStatus::param);
  EXPECT_EQ(items_->calls(), 0);

  const std::string longest(512, 'k');
  runTask(vault_.store(longest, "groq", metaFor(ProviderID::groq)));
  EXPECT_EQ(runTask(vault_.key("groq")), longest);
}

TEST_F(KeychainVaultTest, ShortKeysGetNoLastFour) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"sk-123456789012", ""},      // 15 characters
      {"sk-1234567890123", "0123"}, // 16 characters
      {"abc", ""},
  };
  for (const auto &[key, lastFour] : cases) {
    runTask(vault_.store(key, "xai", metaFor(ProviderID::xai)));
    const auto listed = runTask(vault_.list());
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].keyLast4, lastFour) << key;
    EXPECT_EQ(keyLastFour(key), lastFour) << key;
  }
  // Characters are user-perceived characters: a flag is one.
  EXPECT_EQ(keyLastFour("0123456789abcde\xf0\x9f\x87\xa9\xf0\x9f\x87\xaa"), "cde\xf0\x9f\x87\xa9\xf0\x9f\x87\xaa");
  EXPECT_EQ(keyLastFour("0123456789abcd\xf0\x9f\x87\xa9\xf0\x9f\x87\xaa"), "");
}

TEST_F(KeychainVaultTest, OneItemPerProviderAndIdempotentRemove) {
  EXPECT_EQ(runTask(vault_.key("openai")), std::nullopt);
  runTask(vault_.store("sk-first-0123456789", "openai", metaFor(ProviderID::openai)));
  runTask(vault_.store("sk-second-0123456789", "openai", metaFor(ProviderID::openai)));
  EXPECT_EQ(runTask(vault_.key("openai")), "sk-second-0123456789");
  EXPECT_EQ(itemCount(KeychainVault::service), 1u);

  runTask(vault_.remove("openai"));
  EXPECT_EQ(runTask(vault_.key("openai")), std::nullopt);
  runTask(vault_.remove("openai"));
  runTask(vault_.remove("gemini"));
}

TEST_F(KeychainVaultTest, ListIsOrderedAndHidesKeysWithoutMetadata) {
  EXPECT_TRUE(runTask(vault_.list()).empty());
  for (const auto provider : {ProviderID::openai, ProviderID::anthropic, ProviderID::gemini}) {
    runTask(vault_.store(kKey, std::string(rawValue(provider)), metaFor(provider)));
  }
  ASSERT_EQ(items_->add(KeychainVault::service, "groq", R"({"secret":"sk-bare","metadata":null})"),
            SecretStatus::success);
  ASSERT_EQ(items_->add(KeychainVault::service, "kilo", R"({"secret":"sk-bare"})"), SecretStatus::success);

  std::vector<ProviderID> providers;
  for (const auto &meta : runTask(vault_.list())) providers.push_back(meta.provider);
  EXPECT_EQ(providers, (std::vector<ProviderID>{ProviderID::anthropic, ProviderID::gemini, ProviderID::openai}));
  EXPECT_EQ(runTask(vault_.key("groq")), "sk-bare");
}

TEST_F(KeychainVaultTest, UndecodableRecordsAndKeyringFailuresArePassedOn) {
  ASSERT_EQ(items_->add(KeychainVault::service, "openai", "not json"), SecretStatus::success);
  EXPECT_THROW(runTask(vault_.key("openai")), DecodingError);
  EXPECT_THROW(runTask(vault_.list()), DecodingError);
  ASSERT_EQ(items_->update(KeychainVault::service, "openai", R"({"metadata":null})"), SecretStatus::success);
  EXPECT_THROW(runTask(vault_.key("openai")), DecodingError);

  items_->failAllWith(SecretStatus::unavailable);
  EXPECT_EQ(keychainStatus(vault_.key("openai")), SecretStatus::unavailable);
  EXPECT_EQ(keychainStatus(vault_.store(kKey, "openai", metaFor(ProviderID::openai))), SecretStatus::unavailable);
  EXPECT_EQ(keychainStatus(vault_.remove("openai")), SecretStatus::unavailable);
  EXPECT_EQ(keychainStatus(vault_.list()), SecretStatus::unavailable);
  EXPECT_EQ(keychainStatus(vault_.migrateLegacyIfNeeded()), SecretStatus::unavailable);
}

/// A store where another writer adds the item between the vault's update and its add.
class RacingSecretItemStore final : public SecretItemStore {
public:
  int add(std::string_view service, std::string_view account, const std::string &) override {
    inner.add(service, account, "the other writer's");
    return SecretStatus::duplicateItem;
  }
  int update(std::string_view service, std::string_view account, const std::string &value) override {
    ++updates;
    return inner.update(service, account, value);
  }
  int copy(std::string_view service, std::string_view account, std::string &value) override {
    return inner.copy(service, account, value);
  }
  int remove(std::string_view service, std::string_view account) override { return inner.remove(service, account); }
  int list(std::string_view service, std::vector<SecretItemInfo> &items) override { return inner.list(service, items); }

  InMemorySecretItemStore inner;
  int updates = 0;
};

TEST(KeychainVaultRace, AnAddThatMeetsADuplicateUpdatesOnceMore) {
  auto items = std::make_shared<RacingSecretItemStore>();
  KeychainVault vault(items);
  runTask(vault.store(kKey, "openai", metaFor(ProviderID::openai)));
  EXPECT_EQ(items->updates, 2);
  EXPECT_EQ(runTask(vault.key("openai")), kKey);
}

// --- Migration from the older service ----------------------------------------------------------

TEST_F(KeychainVaultTest, MigrationMovesLegacyKeys) {
  const WallTime legacyCreated = clock_->now();
  ASSERT_EQ(items_->add(KeychainVault::legacyService, "openai", "  sk-legacy-0123456789abcd \n"), SecretStatus::success);
  ASSERT_EQ(items_->add(KeychainVault::legacyService, "my-proxy", "sk-proxy-0123456789abcd"), SecretStatus::success);
  clock_->advance(std::chrono::hours(1));
  runTask(vault_.store("sk-current-0123456789", "groq", metaFor(ProviderID::groq)));
  ASSERT_EQ(items_->add(KeychainVault::legacyService, "groq", "sk-old-groq-0123456789"), SecretStatus::success);

  EXPECT_EQ(runTask(vault_.migrateLegacyIfNeeded()), 2);
  EXPECT_EQ(itemCount(KeychainVault::legacyService), 0u);

  EXPECT_EQ(runTask(vault_.key("openai")), "sk-legacy-0123456789abcd");
  EXPECT_EQ(runTask(vault_.key("my-proxy")), "sk-proxy-0123456789abcd");
  EXPECT_EQ(runTask(vault_.key("groq")), "sk-current-0123456789");

  const auto listed = runTask(vault_.list());
  ASSERT_EQ(listed.size(), 2u); // groq (kept) and openai; the proxy account has no metadata
  const VaultEntryMeta &openai = listed[1];
  EXPECT_EQ(openai.provider, ProviderID::openai);
  EXPECT_EQ(openai.label, "Corvane");
  EXPECT_EQ(openai.keyLast4, "abcd");
  const auto base = HostSettings::providerBaseURL(ProviderID::openai);
  EXPECT_EQ(openai.baseURL, base ? base->toString().toStdString() : std::string());
  EXPECT_EQ(openai.source, VaultEntryMeta::Source::paste);
  EXPECT_EQ(openai.mode, VaultMode::deviceOnly);
  EXPECT_EQ(openai.createdAt, WireDate::format(legacyCreated));
  EXPECT_EQ(openai.lastValidatedAt.wrappedValue, std::nullopt);
  EXPECT_EQ(openai.status, VaultEntryMeta::Status::untested);

  EXPECT_EQ(runTask(vault_.migrateLegacyIfNeeded()), 0);
}

TEST_F(KeychainVaultTest, MigrationStopsAtTheFirstFailureAndKeepsTheRest) {
  // The in-memory store lists accounts in order: anthropic, gemini, openai, xai.
  ASSERT_EQ(items_->add(KeychainVault::legacyService, "anthropic", "sk-ant-0123456789abcd"), SecretStatus::success);
  ASSERT_EQ(items_->add(KeychainVault::legacyService, "gemini", "\xff\xfe not text"), SecretStatus::success);
  ASSERT_EQ(items_->add(KeychainVault::legacyService, "openai", "sk-good-0123456789"), SecretStatus::success);
  EXPECT_EQ(keychainStatus(vault_.migrateLegacyIfNeeded()), SecretStatus::decode);
  EXPECT_EQ(runTask(vault_.key("anthropic")), "sk-ant-0123456789abcd");
  EXPECT_EQ(runTask(vault_.key("openai")), std::nullopt);
  EXPECT_EQ(itemCount(KeychainVault::legacyService), 2u);

  ASSERT_EQ(items_->update(KeychainVault::legacyService, "gemini", "sk has a space"), SecretStatus::success);
  EXPECT_EQ(keychainStatus(vault_.migrateLegacyIfNeeded()), SecretStatus::param);
  EXPECT_EQ(itemCount(KeychainVault::legacyService), 2u);

  ASSERT_EQ(items_->update(KeychainVault::legacyService, "gemini", "sk-gem-0123456789ab"), SecretStatus::success);
  EXPECT_EQ(runTask(vault_.migrateLegacyIfNeeded()), 2);
  EXPECT_EQ(itemCount(KeychainVault::legacyService), 0u);
  EXPECT_EQ(runTask(vault_.list()).size(), 3u);
}

TEST(KeychainVaultMigratedMeta, OnlyTheSixProvidersWithADefaultEndpoint) {
  const WallTime created{std::chrono::milliseconds(1'700'000'000'123)};
  for (const auto *provider : {"openrouter", "groq", "gemini", "openai", "anthropic", "xai"}) {
    const auto meta = KeychainVault::migratedMeta("WXYZ", provider, created);
    ASSERT_TRUE(meta) << provider;
    EXPECT_EQ(rawValue(meta->provider), provider);
    EXPECT_EQ(meta->createdAt, "2023-11-14T22:13:20.123Z");
  }
  for (const auto *account : {"kilo", "custom", "ollama", "OpenAI", "", "openai "}) {
    EXPECT_EQ(KeychainVault::migratedMeta("WXYZ", account, created), std::nullopt) << account;
  }
}

TEST(KeychainVaultOnKeyring, StoresListsMigratesAndRemoves) {
  auto items = test::makeBackend(test::Backend::keyring);
  CORVANE_REQUIRE_BACKEND(items);
  test::clearService(*items, std::string(KeychainVault::service));
  test::clearService(*items, std::string(KeychainVault::legacyService));
  KeychainVault vault(items);

  runTask(vault.store(kKey, "openai", metaFor(ProviderID::openai)));
  ASSERT_TRUE(test::RawKeyring::writeForeignItem(std::string(KeychainVault::legacyService), "anthropic",
                                                 "sk-ant-legacy-0123456789"));
  EXPECT_EQ(runTask(vault.migrateLegacyIfNeeded()), 1);
  EXPECT_EQ(runTask(vault.key("anthropic")), "sk-ant-legacy-0123456789");
  const auto listed = runTask(vault.list());
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0].provider, ProviderID::anthropic);
  EXPECT_EQ(listed[0].keyLast4, "6789");
  EXPECT_EQ(listed[1].keyLast4, "WXYZ");

  runTask(vault.remove("openai"));
  runTask(vault.remove("anthropic"));
  EXPECT_TRUE(runTask(vault.list()).empty());
}

} // namespace
} // namespace corvane
