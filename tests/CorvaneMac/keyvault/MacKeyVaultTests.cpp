// The key vault: labels and keys, the one-time import, use order with cooldowns, concurrent
// changes and custom endpoints.
#include "VaultFixture.h"

#include "Models/JSONCoding.h"

#include <gtest/gtest.h>

#include <csignal>
#include <sys/resource.h>

namespace corvane {
namespace {

using test::Backend;
using test::runTask;
using namespace std::chrono_literals;

// Each key is long enough to have its last four recorded, unlike the short groq key below. Each
// has distinct last four digits (1111, 2222, 3333) so results can be told apart. The runs of
// repeated letters let a test search the metadata file for key text.
constexpr std::string_view kLongKeyA = "sk-aaaaaaaaaaaaaaaaaaaaaaaaaaaa1111";
constexpr std::string_view kLongKeyB = "sk-bbbbbbbbbbbbbbbbbbbbbbbbbbbb2222";
constexpr std::string_view kLongKeyC = "sk-cccccccccccccccccccccccccccc3333";

// Reduces use-order pairs to their key strings, so orders compare as plain vectors.
std::vector<std::string> keysOf(const std::vector<MacKeyVault::AccountKey> &pairs) {
  std::vector<std::string> keys;
  for (const auto &pair : pairs) keys.push_back(pair.key);
  return keys;
}

/// Makes every file write of this process past `bytes` fail (EFBIG) until destroyed.
class FileSizeLimit {
public:
  // Ignoring SIGXFSZ makes an oversized write fail with EFBIG instead of ending the process. Only
  // the soft limit is lowered; the hard limit is kept so the old limit can be put back.
  explicit FileSizeLimit(rlim_t bytes) {
    previousHandler_ = std::signal(SIGXFSZ, SIG_IGN);
    ::getrlimit(RLIMIT_FSIZE, &previous_);
    rlimit limited = previous_;
    limited.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &limited);
  }
  // The limit is restored before the old handler, so no write in between can hit the limit while
  // the default handler would end the process.
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &previous_);
    std::signal(SIGXFSZ, previousHandler_);
  }

private:
  // Saved by the constructor and put back by the destructor.
  rlimit previous_{};
  void (*previousHandler_)(int) = nullptr;
};

// MARK: - Labels and keys, on both backends

class MacKeyVaultKeysTest : public ::testing::TestWithParam<Backend> {
protected:
  // Runs the backend check on the fixture's item store before any test body touches it.
  void SetUp() override { CORVANE_REQUIRE_BACKEND(f.items); }
  // Built from the test parameter, so every test here runs once per backend listed in the
  // instantiation below.
  test::VaultFixture f{test::makeBackend(GetParam())};
};

TEST_P(MacKeyVaultKeysTest, LabelsDefaultAndStayUniquePerProvider) {
  struct Step {
    ProviderID provider;
    std::string_view label, expected;
  };
  // A blank or whitespace label becomes "Personal" first, then "Account N". Labels are trimmed and
  // compared ignoring case within one provider. So "personal" becomes "personal 2", and " Personal
  // " becomes "Personal 3" because "Personal" and "personal 2" are taken. groq may reuse
  // "Personal".
  const Step steps[] = {
      {ProviderID::openai, "", "Personal"},          {ProviderID::openai, "  ", "Account 2"},
      {ProviderID::openai, "", "Account 3"},         {ProviderID::openai, "personal", "personal 2"},
      {ProviderID::openai, " Personal ", "Personal 3"}, {ProviderID::groq, "Personal", "Personal"},
  };
  for (const auto &step : steps) {
    const auto account = f.add(step.provider, std::string(step.label), std::string(kLongKeyA));
    EXPECT_EQ(account.label, step.expected) << step.label;
  }
}

TEST_P(MacKeyVaultKeysTest, KeysAreTrimmedKeptInTheKeyringOnlyAndRefusedWithBlanks) {
  // Surrounding whitespace is trimmed before the key is stored, and the last four digits are taken
  // from the trimmed key.
  const auto account = f.add(ProviderID::openai, "Work", " \t" + std::string(kLongKeyA) + " \n", "https://api.openai.com/v1");
  // "acct_" plus ten characters, fifteen in all.
  EXPECT_TRUE(account.id.starts_with("acct_") && account.id.size() == 15) << account.id;
  // The keyring item name is "byok." plus the provider plus the account id.
  EXPECT_EQ(account.keychainAccount, "byok.openai." + account.id);
  EXPECT_EQ(account.keyLast4, "1111");
  EXPECT_EQ(account.baseURL, "https://api.openai.com/v1");
  // The fixed timestamp shows creation time follows the fixture's clock.
  EXPECT_EQ(account.createdAt, "2023-11-14T22:13:20.000Z");
  EXPECT_EQ(f.keyringValue(account.keychainAccount), kLongKeyA);
  // The key lives only in the keyring; the metadata file holds just the last four.
  EXPECT_EQ(f.fileText().find("aaaaaaaaaaaa"), std::string::npos) << "the file holds the key";
  EXPECT_EQ(runTask(f.vault->accounts()), std::vector{account});
  // The metadata file is owner read/write only, and its folder is owner-only.
  EXPECT_EQ(std::filesystem::status(f.metaURL).permissions(), std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  EXPECT_EQ(std::filesystem::status(f.folder).permissions(), std::filesystem::perms::owner_all);

  EXPECT_EQ(f.add(ProviderID::groq, "", "gsk-short").keyLast4, "") << "a short key has no last four";

  const std::string before = f.fileText();
  // Inner spaces, whitespace-only, empty, a non-breaking space and a newline are all refused as
  // emptyValue. Neither the file nor the keyring (still two items) changes.
  for (const std::string_view bad : {"sk-abc def", "   ", "", "sk-abc\u00A0def", "a\nb"}) {
    EXPECT_EQ(test::deviceSecretFailure(f.vault->addAccount(ProviderID::openai, "x", std::string(bad), "")),
              DeviceSecretError::emptyValue())
        << bad;
  }
  EXPECT_EQ(f.fileText(), before);
  std::vector<SecretItemInfo> items;
  ASSERT_EQ(f.items->list(f.service, items), SecretStatus::success);
  EXPECT_EQ(items.size(), 2u);
}

TEST_P(MacKeyVaultKeysTest, RemoveStoreAndListThroughTheEngineInterface) {
  const auto first = f.add(ProviderID::openai, "Personal", std::string(kLongKeyA));
  const auto second = f.add(ProviderID::openai, "Work", std::string(kLongKeyB));
  f.add(ProviderID::anthropic, "", std::string(kLongKeyC));

  // store replaces the account of the same label (ignoring case) and leaves the others.
  VaultEntryMeta meta{ProviderID::openai, "WORK", "", "https://api.openai.com/v1", VaultEntryMeta::Source::paste,
                      VaultMode::deviceOnly, "", std::nullopt, VaultEntryMeta::Status::working};
  runTask(f.vault->store(std::string(kLongKeyC), "openai", meta));
  auto openai = runTask(f.vault->accounts(ProviderID::openai));
  ASSERT_EQ(openai.size(), 2u);
  EXPECT_EQ(openai[0], first);
  EXPECT_EQ(openai[1].label, "WORK");
  EXPECT_EQ(f.keyringValue(second.keychainAccount), std::nullopt);
  // A provider string that differs from meta.provider is refused, and so is a key with a space.
  EXPECT_EQ(test::deviceSecretFailure(f.vault->store(std::string(kLongKeyC), "groq", meta)), DeviceSecretError::emptyValue());
  EXPECT_EQ(test::deviceSecretFailure(f.vault->store("bad key", "openai", meta)), DeviceSecretError::emptyValue());
  EXPECT_EQ(runTask(f.vault->accounts(ProviderID::openai)).size(), 2u) << "a refused key removes nothing";

  // list gives one entry per provider, anthropic before openai. The openai entry is its first
  // account, reported as untested with no validation time.
  const auto listed = runTask(f.vault->list());
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0].provider, ProviderID::anthropic);
  EXPECT_EQ(listed[1].label, "Personal");
  EXPECT_EQ(listed[1].keyLast4, "1111");
  EXPECT_EQ(listed[1].source, VaultEntryMeta::Source::paste);
  EXPECT_EQ(listed[1].status, VaultEntryMeta::Status::untested);
  EXPECT_FALSE(listed[1].lastValidatedAt.hasValue());

  // Removing by provider string deletes all that provider's accounts and keyring items. An unknown
  // provider is ignored without error.
  runTask(f.vault->remove("openai"));
  runTask(f.vault->remove("not-a-provider"));
  EXPECT_TRUE(runTask(f.vault->accounts(ProviderID::openai)).empty());
  EXPECT_EQ(f.keyringValue(first.keychainAccount), std::nullopt);
  EXPECT_EQ(runTask(f.vault->key("anthropic")), kLongKeyC);
}

// Runs every parameterised test on the in-memory store and the keyring, named through backendName.
INSTANTIATE_TEST_SUITE_P(Backends, MacKeyVaultKeysTest, ::testing::Values(Backend::inMemory, Backend::keyring),
                         test::backendName);

// MARK: - Import of the older metadata

class MacKeyVaultTest : public ::testing::Test {
protected:
  // The in-memory store is used here because later tests force failures through failAllWith.
  test::VaultFixture f{std::make_shared<InMemorySecretItemStore>()};
};

// The older format keeps one record per provider, with snake_case fields and no account id or
// keyring item name.
constexpr std::string_view kLegacyFile =
    R"([{"provider":"openai","label":"Mine","key_last4":"1234","base_url":"https://api.openai.com/v1","source":"paste",)"
    R"("mode":"device_only","created_at":"2025-01-02T03:04:05Z","last_validated_at":null,"status":"working"},)"
    R"({"provider":"groq","label":"x","key_last4":"9876","base_url":"","source":"oauth_pkce","mode":"cloud_vault",)"
    R"("created_at":"old","last_validated_at":"2025-01-01T00:00:00.000Z","status":"untested"}])";

TEST_F(MacKeyVaultTest, ImportsTheOlderMetadataOnce) {
  // Nothing to read: nothing is written.
  EXPECT_TRUE(runTask(f.vault->accounts()).empty());
  // Reading with neither file present creates no file.
  EXPECT_FALSE(f.fileExists());

  f.writeFile(f.legacyURL, kLegacyFile);
  const auto imported = runTask(f.vault->accounts());
  ASSERT_EQ(imported.size(), 2u);
  // Each record becomes legacy_<provider> with keyring name byok.<provider>, enabled. The openai
  // label "Mine" is imported as "Personal".
  EXPECT_EQ(imported[0], (MacAccount{"legacy_openai", ProviderID::openai, "Personal", "1234", true,
                                     "2025-01-02T03:04:05Z", "https://api.openai.com/v1", "byok.openai"}));
  EXPECT_EQ(imported[1].id, "legacy_groq");
  EXPECT_EQ(imported[1].keychainAccount, "byok.groq");
  // The import writes the new metadata file.
  ASSERT_TRUE(f.fileExists());

  // The new file is read from now on; the older one stays as it was.
  std::filesystem::remove(f.legacyURL);
  // Same accounts after the older file is gone, so they now come from the new file.
  EXPECT_EQ(runTask(f.vault->accounts()), imported);

  // The legacy key item belongs to the imported account and goes with it.
  ASSERT_EQ(f.items->add(f.service, "byok.openai", std::string(kLongKeyA)), SecretStatus::success);
  EXPECT_EQ(runTask(f.vault->key("openai")), kLongKeyA);
  runTask(f.vault->removeAccount("legacy_openai"));
  EXPECT_EQ(f.keyringValue("byok.openai"), std::nullopt);
}

TEST_F(MacKeyVaultTest, AnEmptyFileOrAnUnusableOlderFileImportsNothing) {
  f.writeFile(f.legacyURL, kLegacyFile);
  // An existing new file, even an empty one, wins: nothing is imported and the file is untouched.
  f.writeFile(f.metaURL, "[]");
  EXPECT_TRUE(runTask(f.vault->accounts()).empty());
  EXPECT_EQ(f.fileText(), "[]");

  std::filesystem::remove(f.metaURL);
  // A record lacking most fields makes the older file unusable, so nothing is imported and no new
  // file is written.
  f.writeFile(f.legacyURL, R"([{"provider":"openai"}])");
  EXPECT_TRUE(runTask(f.vault->accounts()).empty());
  EXPECT_FALSE(f.fileExists());
}

TEST_F(MacKeyVaultTest, AnUndecodableOrUnreadableFileFailsEveryOperationAndStaysAsItIs) {
  f.writeFile(f.legacyURL, kLegacyFile);
  // A record with only id and provider cannot be decoded.
  const std::string damaged = R"([{"id":"acct_1","provider":"openai"}])";
  f.writeFile(f.metaURL, damaged);
  // Every operation must throw DecodingError. The add must throw before creating a keyring item,
  // as checked below.
  const auto expectDecodingError = [](auto task) { EXPECT_THROW(runTask(std::move(task)), DecodingError); };
  expectDecodingError(f.vault->accounts());
  expectDecodingError(f.vault->addAccount(ProviderID::openai, "", std::string(kLongKeyA), ""));
  expectDecodingError(f.vault->removeAccount("acct_1"));
  expectDecodingError(f.vault->setEnabled(false, "acct_1"));
  expectDecodingError(f.vault->orderedKeys(ProviderID::openai));
  expectDecodingError(f.vault->key("openai"));
  expectDecodingError(f.vault->list());
  expectDecodingError(f.vault->remove("openai"));
  expectDecodingError(f.vault->alternates(QUrl(QStringLiteral("https://api.openai.com/v1")), std::nullopt));
  EXPECT_EQ(f.fileText(), damaged);
  std::vector<SecretItemInfo> items;
  ASSERT_EQ(f.items->list(f.service, items), SecretStatus::success);
  EXPECT_TRUE(items.empty()) << "a refused add left a keyring item";

  // A file that exists but cannot be read is never replaced by the import either.
  std::filesystem::remove(f.metaURL);
  // A directory at the metadata path cannot be read as a file. Reading throws filesystem_error and
  // the directory is left in place.
  std::filesystem::create_directory(f.metaURL);
  EXPECT_THROW(runTask(f.vault->accounts()), std::filesystem::filesystem_error);
  EXPECT_TRUE(std::filesystem::is_directory(f.metaURL));
}

// MARK: - Use order and cooldowns

TEST_F(MacKeyVaultTest, UseOrderPutsCoolingKeysLast) {
  const auto a = f.add(ProviderID::openai, "A", std::string(kLongKeyA));
  const auto b = f.add(ProviderID::openai, "B", std::string(kLongKeyB));
  const auto order = [&] { return keysOf(runTask(f.vault->orderedKeys(ProviderID::openai))); };
  const std::vector<std::string> aThenB{std::string(kLongKeyA), std::string(kLongKeyB)};
  const std::vector<std::string> bThenA{std::string(kLongKeyB), std::string(kLongKeyA)};

  // No cooldowns: file order.
  EXPECT_EQ(order(), aThenB);
  // A marked account drops to the end. key and activeAccountID both follow the first account in
  // that order.
  f.vault->markExhausted(a.id, f.clock->now());
  EXPECT_EQ(order(), bThenA);
  EXPECT_EQ(runTask(f.vault->key("openai")), kLongKeyB);
  EXPECT_EQ(runTask(f.vault->activeAccountID(ProviderID::openai)), b.id);

  f.clock->advance(1s);
  f.vault->markExhausted(b.id, f.clock->now());
  EXPECT_EQ(order(), aThenB) << "both cooling: file order";
  EXPECT_EQ(runTask(f.vault->key("openai")), kLongKeyA);

  // A removed account leaves the use order.
  runTask(f.vault->removeAccount(a.id));
  EXPECT_EQ(order(), std::vector{std::string(kLongKeyB)});
  // An unknown provider string gives no key, and a provider without accounts has no active
  // account.
  EXPECT_EQ(runTask(f.vault->key("nope")), std::nullopt);
  EXPECT_EQ(runTask(f.vault->activeAccountID(ProviderID::groq)), std::nullopt);
}

TEST_F(MacKeyVaultTest, CoolingEndsAtSixtySecondsExactly) {
  const auto a = f.add(ProviderID::groq, "A", std::string(kLongKeyA));
  f.add(ProviderID::groq, "B", std::string(kLongKeyB));
  f.vault->markExhausted(a.id, f.clock->now());
  // The cooldown lasts 60 s: at 59,999 ms A is still skipped, and at exactly 60,000 ms it is first
  // again.
  f.clock->advance(59999ms);
  EXPECT_EQ(runTask(f.vault->key("groq")), kLongKeyB);
  f.clock->advance(1ms);
  EXPECT_EQ(runTask(f.vault->key("groq")), kLongKeyA);
}

TEST_F(MacKeyVaultTest, DisabledAndMissingKeysAndKeyringErrors) {
  const auto a = f.add(ProviderID::openai, "A", std::string(kLongKeyA));
  const auto b = f.add(ProviderID::openai, "B", std::string(kLongKeyB));
  const auto c = f.add(ProviderID::openai, "C", std::string(kLongKeyC));
  const QUrl openai(QStringLiteral("https://api.openai.com/v1/chat/completions"));

  // A disabled account is skipped for key. An unknown account id is ignored without error.
  runTask(f.vault->setEnabled(false, a.id));
  runTask(f.vault->setEnabled(true, "acct_unknown"));
  EXPECT_EQ(runTask(f.vault->key("openai")), kLongKeyB);
  // The used key belongs to a disabled account, so nothing is reported exhausted. The alternatives
  // are the enabled keys in order.
  auto alternates = runTask(f.vault->alternates(openai, std::string(kLongKeyA)));
  ASSERT_TRUE(alternates);
  EXPECT_EQ(alternates->exhausted, std::nullopt);
  EXPECT_EQ(keysOf(alternates->alternatives), (std::vector<std::string>{std::string(kLongKeyB), std::string(kLongKeyC)}));
  // The provider's single listed entry is its first enabled account, B.
  auto listed = runTask(f.vault->list());
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].label, "B");

  // B's item was deleted outside the application: skipped for keys, still listed.
  ASSERT_EQ(f.items->remove(f.service, b.keychainAccount), SecretStatus::success);
  // An account whose keyring item is missing is skipped for keys, yet it still counts among the
  // three accounts and is still listed.
  EXPECT_EQ(keysOf(runTask(f.vault->orderedKeys(ProviderID::openai))), std::vector{std::string(kLongKeyC)});
  EXPECT_EQ(runTask(f.vault->accounts(ProviderID::openai)).size(), 3u);
  EXPECT_EQ(runTask(f.vault->list())[0].label, "B");
  // C is the only usable key, so there is nothing to switch to.
  EXPECT_EQ(runTask(f.vault->alternates(openai, std::string(kLongKeyC))), std::nullopt) << "one usable key";

  // A keyring error fails the whole call.
  std::static_pointer_cast<InMemorySecretItemStore>(f.items)->failAllWith(SecretStatus::unavailable);
  EXPECT_EQ(test::deviceSecretFailure(f.vault->orderedKeys(ProviderID::openai)), DeviceSecretError::keychain(SecretStatus::unavailable));
  EXPECT_EQ(test::deviceSecretFailure(f.vault->key("openai")), DeviceSecretError::keychain(SecretStatus::unavailable));
  EXPECT_EQ(test::deviceSecretFailure(f.vault->removeAccount(c.id)), DeviceSecretError::keychain(SecretStatus::unavailable));
  // Passing 0 lifts the forced failure; the record from the failed removal is still there.
  std::static_pointer_cast<InMemorySecretItemStore>(f.items)->failAllWith(0);
  EXPECT_EQ(runTask(f.vault->accounts(ProviderID::openai)).size(), 3u) << "a failed removal keeps the record";
}

TEST_F(MacKeyVaultTest, AlternatesFollowTheUsedKey) {
  const auto a = f.add(ProviderID::anthropic, "A", std::string(kLongKeyA));
  const auto b = f.add(ProviderID::anthropic, "B", std::string(kLongKeyB));
  f.add(ProviderID::anthropic, "C", std::string(kLongKeyC));
  // For a known provider, host letter case and the :8443 port do not stop the URL matching
  // anthropic.
  const QUrl url(QStringLiteral("https://API.anthropic.com:8443/v1/messages"));
  f.vault->markExhausted(a.id, f.clock->now());

  // B's key was used, so B is reported exhausted. The alternatives are C, then A, which is
  // cooling.
  const auto result = runTask(f.vault->alternates(url, std::string(kLongKeyB)));
  ASSERT_TRUE(result);
  EXPECT_EQ(result->exhausted, b.id);
  EXPECT_EQ(keysOf(result->alternatives), (std::vector<std::string>{std::string(kLongKeyC), std::string(kLongKeyA)}));
  EXPECT_EQ(runTask(f.vault->orderedKeys(ProviderID::anthropic)).front().account.id, b.id) << "alternates sets no cooldown";
  // A local address matches no provider with accounts, so there are no alternates.
  EXPECT_EQ(runTask(f.vault->alternates(QUrl(QStringLiteral("http://127.0.0.1:11434/api/chat")), std::nullopt)),
            std::nullopt);
  EXPECT_EQ(runTask(f.vault->alternates(QUrl(QStringLiteral("https://api.openai.com/v1")), std::nullopt)),
            std::nullopt)
      << "a provider without accounts owns nothing";
}

TEST_F(MacKeyVaultTest, KeysTheProviderRefusedStandBehindItsOtherKeys) {
  const auto a = f.add(ProviderID::openai, "A", std::string(kLongKeyA));
  const auto b = f.add(ProviderID::openai, "B", std::string(kLongKeyB));
  f.add(ProviderID::openai, "C", std::string(kLongKeyC));
  const QUrl openai(QStringLiteral("https://api.openai.com/v1/models"));
  const auto order = [&] { return keysOf(runTask(f.vault->orderedKeys(ProviderID::openai))); };
  const auto listed = [&] { return runTask(f.vault->list()).at(0).label; };

  // A refused key goes behind all the others. 401 and 403 both count as refusals.
  runTask(f.vault->noteRefused(openai, std::string(kLongKeyA), 401));
  EXPECT_EQ(order(), (std::vector<std::string>{std::string(kLongKeyB), std::string(kLongKeyC), std::string(kLongKeyA)}));
  EXPECT_EQ(runTask(f.vault->key("openai")), kLongKeyB);
  EXPECT_EQ(runTask(f.vault->activeAccountID(ProviderID::openai)), b.id);
  EXPECT_EQ(listed(), "B");
  // There are three tiers: fresh keys first, then cooling keys, then refused ones.
  f.vault->markExhausted(b.id, f.clock->now());
  EXPECT_EQ(order(), (std::vector<std::string>{std::string(kLongKeyC), std::string(kLongKeyB), std::string(kLongKeyA)}))
      << "a cooling key still comes before a refused one";
  EXPECT_EQ(listed(), "B") << "listing follows refusals, not cooldowns";

  // Every key refused: file order again, and the first account is listed.
  runTask(f.vault->noteRefused(openai, std::string(kLongKeyB), 403));
  runTask(f.vault->noteRefused(openai, std::string(kLongKeyC), 401));
  // With every key refused, the order falls back to file order.
  EXPECT_EQ(order(), (std::vector<std::string>{std::string(kLongKeyA), std::string(kLongKeyB), std::string(kLongKeyC)}));
  EXPECT_EQ(listed(), "A");
  // Accepted again: back in front.
  f.vault->noteAccepted(openai, kLongKeyB);
  EXPECT_EQ(listed(), "B");
  EXPECT_EQ(runTask(f.vault->activeAccountID(ProviderID::openai)), b.id);
  EXPECT_EQ(f.vault->refusals().count(a.id), 1u);
}

// MARK: - Concurrency and failed writes

TEST_F(MacKeyVaultTest, ConcurrentAddsBothLand) {
  // Both adds are started before either is awaited. The second still gets "Account 2", so it saw
  // the first record instead of overwriting it.
  auto both = [](MacKeyVault &vault) -> QCoro::Task<void> {
    auto first = vault.addAccount(ProviderID::openai, "", std::string(kLongKeyA), "");
    auto second = vault.addAccount(ProviderID::openai, "", std::string(kLongKeyB), "");
    co_await first;
    co_await second;
  };
  runTask(both(*f.vault));
  const auto accounts = runTask(f.vault->accounts());
  ASSERT_EQ(accounts.size(), 2u);
  EXPECT_EQ(accounts[0].label, "Personal");
  EXPECT_EQ(accounts[1].label, "Account 2");
}

TEST_F(MacKeyVaultTest, AFailedFileWriteLeavesNoKeyringItem) {
  f.add(ProviderID::openai, "A", std::string(kLongKeyA));
  const std::string before = f.fileText();
  {
    // The limit equals the current file size, so a rewrite that grows the file fails. The add
    // throws, and the keyring keeps only A's item.
    FileSizeLimit limit(before.size());
    EXPECT_THROW(f.add(ProviderID::openai, "B", std::string(kLongKeyB)), std::filesystem::filesystem_error);
  }
  EXPECT_EQ(f.fileText(), before);
  std::vector<SecretItemInfo> items;
  ASSERT_EQ(f.items->list(f.service, items), SecretStatus::success);
  EXPECT_EQ(items.size(), 1u);
}

// MARK: - Custom endpoints

TEST_F(MacKeyVaultTest, CustomKeysGoOnlyToTheirOwnEndpoint) {
  // Custom accounts are grouped by endpoint: scheme, host ignoring case, and port, where 443
  // equals no port for https. The path is ignored, so "One again" joins One's endpoint.
  const auto one = f.add(ProviderID::custom, "One", std::string(kLongKeyA), "https://one.example/v1");
  f.add(ProviderID::custom, "Two", std::string(kLongKeyB), "https://two.example:8443/v1");
  f.add(ProviderID::custom, "One again", std::string(kLongKeyC), "https://ONE.example:443/other");

  const auto endpoints = [&] {
    std::vector<std::string> listed;
    for (const auto &entry : runTask(f.vault->list())) listed.push_back(entry.label + " " + entry.baseURL);
    return listed;
  };
  EXPECT_EQ(endpoints(), (std::vector<std::string>{"One https://one.example/v1", "Two https://two.example:8443/v1"}))
      << "each endpoint is listed, through its first account";
  EXPECT_EQ(runTask(f.vault->key("custom")), kLongKeyA);
  f.vault->markExhausted(one.id, f.clock->now());
  // A custom key stays within the listed endpoint; here that is One's other account, C.
  EXPECT_EQ(runTask(f.vault->key("custom")), kLongKeyC) << "the listed endpoint's other account, never Two's";

  struct Case {
    const char *url;
    std::optional<std::vector<std::string>> alternatives;
  };
  // Alternates stay within the used key's endpoint, and a different scheme or port counts as
  // another endpoint.
  const Case cases[] = {
      {"https://one.example/v1/chat/completions", std::vector<std::string>{std::string(kLongKeyC)}},
      {"https://two.example:8443/v1/chat/completions", std::nullopt},
      {"http://one.example/v1/chat/completions", std::nullopt},      // another scheme
      {"https://one.example:8443/v1/chat/completions", std::nullopt}, // another port
  };
  for (const auto &c : cases) {
    const auto result = runTask(f.vault->alternates(QUrl(QString::fromUtf8(c.url)), std::string(kLongKeyA)));
    EXPECT_EQ(result ? std::optional(keysOf(result->alternatives)) : std::nullopt, c.alternatives) << c.url;
  }

  // Both of One's keys refused: Two's endpoint is listed and its key is the custom key, while a key
  // asked for One's endpoint is still only ever One's.
  f.clock->advance(std::chrono::minutes(2));
  const QUrl oneURL(QStringLiteral("https://one.example/v1/models"));
  runTask(f.vault->noteRefused(oneURL, std::string(kLongKeyA), 401));
  runTask(f.vault->noteRefused(oneURL, std::string(kLongKeyC), 401));
  EXPECT_EQ(endpoints(), (std::vector<std::string>{"One https://one.example/v1", "Two https://two.example:8443/v1"}));
  // key skips an endpoint whose keys are all refused.
  EXPECT_EQ(runTask(f.vault->key("custom")), kLongKeyB) << "the first endpoint whose key was not refused";
  // keyFor is pinned to an endpoint. It returns One's key even though refused, and matches Two
  // ignoring host case and path.
  EXPECT_EQ(runTask(f.vault->keyFor("custom", "https://one.example/v1")), kLongKeyA);
  EXPECT_EQ(runTask(f.vault->keyFor("custom", "https://TWO.example:8443/other")), kLongKeyB);
  EXPECT_EQ(runTask(f.vault->keyFor("custom", "https://three.example/v1")), std::nullopt);
  EXPECT_EQ(runTask(f.vault->keyFor("openai", "https://three.example/v1")), std::nullopt) << "no OpenAI key";
  // An endpoint whose keys are all refused is refused, an endpoint with a usable key is usable,
  // and one with no account at all is removed.
  EXPECT_EQ(runTask(f.vault->standing("custom", "https://one.example/v1")), EndpointStanding::refused);
  EXPECT_EQ(runTask(f.vault->standing("custom", "https://two.example:8443/")), EndpointStanding::usable);
  EXPECT_EQ(runTask(f.vault->standing("custom", "https://three.example/v1")), EndpointStanding::removed);
  f.vault->noteAccepted(oneURL, kLongKeyA);

  // With One's endpoint gone, Two's key is the custom key, paired with Two's endpoint.
  runTask(f.vault->setEnabled(false, one.id));
  // Accounts are in file order One, Two, One again, so index 2 removes "One again". That leaves
  // One disabled and Two.
  runTask(f.vault->removeAccount(runTask(f.vault->accounts()).at(2).id));
  EXPECT_EQ(endpoints(), std::vector<std::string>{"Two https://two.example:8443/v1"});
  EXPECT_EQ(runTask(f.vault->key("custom")), kLongKeyB);
  // An endpoint whose only account is disabled reports paused.
  EXPECT_EQ(runTask(f.vault->standing("custom", "https://one.example/v1")), EndpointStanding::paused);
  // Index 1 is Two, and cooling its only account makes the endpoint cooling.
  f.vault->markExhausted(runTask(f.vault->accounts()).at(1).id, f.clock->now());
  EXPECT_EQ(runTask(f.vault->standing("custom", "https://two.example:8443/v1")), EndpointStanding::cooling);
}

} // namespace
} // namespace corvane
