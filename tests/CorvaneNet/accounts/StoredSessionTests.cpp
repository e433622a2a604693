// The stored session's JSON form and description, and its keyring store over both backends.

#include "AccountTestSupport.h"
#include "../secrets/KeyringFixtures.h"

#include "Auth/AccountSessionStore.h"
#include "Models/JSONCoding.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace corvane {
namespace {

using test::runTask;

TEST(StoredSessionRecord, DecodesOrRefusesEachDocument) {
  const std::string base = R"("cookie_name":"cv_session","token":"t","account_id":"a","issued_at":1,"expires_at":2)";
  struct Case {
    const char *name;
    std::string json;
    bool readable;
  };
  const std::vector<Case> cases = {
      {"version 1", "{\"v\":1," + base + "}", true},
      {"version 2", "{\"v\":2," + base + "}", false},
      {"version as text", "{\"v\":\"1\"," + base + "}", false},
      {"no version", "{" + base + "}", false},
      {"empty token", R"({"v":1,"cookie_name":"c","token":"","account_id":"a","issued_at":1,"expires_at":2})", false},
      {"empty account", R"({"v":1,"cookie_name":"c","token":"t","account_id":"","issued_at":1,"expires_at":2})", false},
      {"empty cookie name", R"({"v":1,"cookie_name":"","token":"t","account_id":"a","issued_at":1,"expires_at":2})", false},
      {"time as text", R"({"v":1,"cookie_name":"c","token":"t","account_id":"a","issued_at":"1","expires_at":2})", false},
      {"no expiry", R"({"v":1,"cookie_name":"c","token":"t","account_id":"a","issued_at":1})", false},
      {"an array", "[{\"v\":1," + base + "}]", false},
      {"not JSON", "v=1", false},
      {"not UTF-8 text", std::string("{\"v\":1,\"cookie_name\":\"\xff\",") + base.substr(base.find("\"token\"")) + "}", false},
      {"unknown members ignored", "{\"v\":1,\"extra\":[1,2]," + base + "}", true},
      {"email null", "{\"v\":1,\"email\":null," + base + "}", true},
      {"time beyond any clock", R"({"v":1,"cookie_name":"c","token":"t","account_id":"a","issued_at":1e300,"expires_at":2})", false},
  };
  for (const auto &c : cases) {
    if (c.readable) {
      EXPECT_NO_THROW(StoredSession::decode(c.json)) << c.name;
    } else {
      EXPECT_THROW(StoredSession::decode(c.json), AccountStoreError) << c.name;
    }
  }
}

TEST(StoredSessionRecord, EmailAndTimesRoundTrip) {
  // Missing and null both read as no e-mail; writing none produces null.
  const auto missing = StoredSession::decode(
      R"({"v":1,"cookie_name":"cv_session","token":"t","account_id":"a","issued_at":1700000000,"expires_at":1700003600.25})");
  EXPECT_EQ(missing.email(), std::nullopt);
  EXPECT_EQ(missing.issuedAt(), test::atSeconds(1'700'000'000));
  EXPECT_EQ(missing.expiresAt() - missing.issuedAt(), std::chrono::milliseconds(3'600'250));
  const JSON written = parseJSON(missing.encode().toStdString());
  ASSERT_TRUE(written.contains("email"));
  EXPECT_TRUE(written["email"].is_null());
  EXPECT_EQ(written["v"], 1);

  const auto session = test::sampleSession("tok", "me@example.org", 1'700'000'123.625);
  EXPECT_EQ(StoredSession::decode(session.encode().toStdString()), session);
  EXPECT_EQ(session.account(), (AccountSummary{"acct_1", "me@example.org"}));
}

TEST(StoredSessionRecord, DescriptionNeverShowsTokenOrEmail) {
  const auto withEmail = test::sampleSession("SECRET-TOKEN", "person@example.org", 1'700'000'123.9);
  EXPECT_EQ(withEmail.description(),
            "StoredSession(v: 1, cookie: __Host-cv_session, token: <redacted>, email: <redacted>, expires: 1700000123)");
  const auto without = withEmail.withEmail(std::nullopt);
  EXPECT_EQ(without.description(),
            "StoredSession(v: 1, cookie: __Host-cv_session, token: <redacted>, email: none, expires: 1700000123)");
  std::ostringstream printed;
  printed << withEmail << ' ' << withEmail.account();
  EXPECT_EQ(printed.str().find("SECRET-TOKEN"), std::string::npos);
  EXPECT_EQ(printed.str().find("person@"), std::string::npos);
}

// MARK: - Store contract

class AccountSessionStoreContract : public ::testing::TestWithParam<test::Backend> {
protected:
  void SetUp() override {
    backend_ = test::makeBackend(GetParam());
    CORVANE_REQUIRE_BACKEND(backend_);
    service_ = test::uniqueService("account");
    items_ = std::make_shared<test::RefusingWritesStore>(backend_);
    store_.emplace(items_, service_);
  }
  void TearDown() override {
    if (backend_) test::clearService(*backend_, service_);
  }

  std::optional<StoredSession> read() { return runTask(store_->read()); }

  std::shared_ptr<SecretItemStore> backend_;
  std::shared_ptr<test::RefusingWritesStore> items_;
  std::string service_;
  std::optional<AccountSessionStore> store_;
};

TEST_P(AccountSessionStoreContract, AbsentWriteOverwriteDelete) {
  EXPECT_EQ(read(), std::nullopt);
  runTask(store_->remove());
  runTask(store_->remove()); // deleting twice succeeds

  runTask(store_->write(test::sampleSession("first")));
  runTask(store_->write(test::sampleSession("second", std::nullopt)));
  EXPECT_EQ(read(), test::sampleSession("second", std::nullopt));
  std::vector<SecretItemInfo> listed;
  ASSERT_EQ(backend_->list(service_, listed), SecretStatus::success);
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].account, "gateway.session");

  runTask(store_->remove());
  EXPECT_EQ(read(), std::nullopt);
}

TEST_P(AccountSessionStoreContract, RefusedWriteKeepsThePreviousSession) {
  runTask(store_->write(test::sampleSession("kept")));
  items_->refuseWritesWith = SecretStatus::unavailable;
  EXPECT_EQ(test::taskError<AccountStoreError>(store_->write(test::sampleSession("lost"))),
            AccountStoreError::keychain(SecretStatus::unavailable));
  items_->refuseWritesWith = 0;
  EXPECT_EQ(read(), test::sampleSession("kept"));
}

TEST_P(AccountSessionStoreContract, UnreadableItemIsDecodeAndStays) {
  for (const std::string data : {R"({"v":2})", "\xff\xfe not text", R"({"v":1,"token":""})"}) {
    backend_->remove(service_, "gateway.session");
    ASSERT_EQ(backend_->add(service_, "gateway.session", data), SecretStatus::success);
    EXPECT_EQ(test::taskError<AccountStoreError>(store_->read()), AccountStoreError::decode()) << data;
    std::string raw;
    EXPECT_EQ(backend_->copy(service_, "gateway.session", raw), SecretStatus::success);
  }
  // A session whose account id is empty can be written but never read back.
  runTask(store_->write(StoredSession("cv_session", "t", "", std::nullopt, test::atSeconds(1), test::atSeconds(2))));
  EXPECT_EQ(test::taskError<AccountStoreError>(store_->read()), AccountStoreError::decode());
}

TEST_P(AccountSessionStoreContract, KeyringFailuresCarryTheirStatus) {
  items_->refuseDeletesWith = -25293;
  EXPECT_EQ(test::taskError<AccountStoreError>(store_->remove()), AccountStoreError::keychain(-25293));
  // A session whose token is not text cannot be encoded: nothing is touched.
  items_->refuseDeletesWith = 0;
  EXPECT_EQ(test::taskError<AccountStoreError>(store_->write(test::sampleSession("\xff"))), AccountStoreError::decode());
  EXPECT_EQ(read(), std::nullopt);
}

INSTANTIATE_TEST_SUITE_P(Backends, AccountSessionStoreContract,
                         ::testing::Values(test::Backend::inMemory, test::Backend::keyring), test::backendName);

TEST(AccountSessionStoreKeyring, LockedCollectionIsUnavailableWithoutPrompt) {
  auto items = test::makeBackend(test::Backend::keyring);
  CORVANE_REQUIRE_BACKEND(items);
  const std::string service = test::uniqueService("account-locked");
  AccountSessionStore store(items, service);
  runTask(store.write(test::sampleSession("kept")));
  ASSERT_TRUE(test::RawKeyring::lockDefaultCollection());
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(test::taskError<AccountStoreError>(store.read()), AccountStoreError::keychain(SecretStatus::unavailable));
  EXPECT_EQ(test::taskError<AccountStoreError>(store.write(test::sampleSession("new"))),
            AccountStoreError::keychain(SecretStatus::unavailable));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  ASSERT_TRUE(test::RawKeyring::unlockLoginCollection());
  EXPECT_EQ(runTask(store.read()), test::sampleSession("kept"));
  test::clearService(*items, service);
}

} // namespace
} // namespace corvane
