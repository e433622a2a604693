// One contract for every secret-item store backend: the in-memory store and the keyring.

#include "KeyringFixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

namespace corvane {
namespace {

using test::Backend;

class SecretItemStoreContract : public ::testing::TestWithParam<Backend> {
protected:
  void SetUp() override {
    store_ = test::makeBackend(GetParam());
    CORVANE_REQUIRE_BACKEND(store_);
    service_ = test::uniqueService("contract");
    otherService_ = test::uniqueService("contract-other");
  }
  void TearDown() override {
    if (!store_) return;
    test::clearService(*store_, service_);
    test::clearService(*store_, otherService_);
  }

  std::string read(const std::string &service, const std::string &account, int expectedStatus = 0) {
    std::string value = "untouched";
    EXPECT_EQ(store_->copy(service, account, value), expectedStatus) << account;
    return value;
  }

  std::shared_ptr<SecretItemStore> store_;
  std::string service_;
  std::string otherService_;
};

TEST_P(SecretItemStoreContract, ValuesReadBackByteForByte) {
  std::string everyByte;
  for (int round = 0; round < 16; ++round) {
    for (int b = 0; b < 256; ++b) everyByte.push_back(static_cast<char>(b));
  }
  const std::vector<std::string> values = {
      "sk-live-0123456789abcdef", "", std::string("nul\0inside", 10), "\xff\xfe\x80 not utf-8",
      "  surrounding spaces  ", "line\nbreaks\r\n", "caf\xc3\xa9 \xf0\x9f\x94\x91", everyByte};
  for (std::size_t i = 0; i < values.size(); ++i) {
    const std::string account = "account-" + std::to_string(i);
    ASSERT_EQ(store_->add(service_, account, values[i]), SecretStatus::success) << i;
    EXPECT_EQ(read(service_, account), values[i]) << i;
  }
}

TEST_P(SecretItemStoreContract, AddUpdateCopyRemove) {
  EXPECT_EQ(store_->add(service_, "a", "first"), SecretStatus::success);
  EXPECT_EQ(store_->add(service_, "a", "second"), SecretStatus::duplicateItem);
  EXPECT_EQ(read(service_, "a"), "first");

  EXPECT_EQ(store_->update(service_, "a", "third"), SecretStatus::success);
  EXPECT_EQ(read(service_, "a"), "third");

  EXPECT_EQ(store_->remove(service_, "a"), SecretStatus::success);
  EXPECT_EQ(read(service_, "a", SecretStatus::itemNotFound), "untouched");
}

TEST_P(SecretItemStoreContract, MissingItemsAreNotFound) {
  std::string value = "untouched";
  EXPECT_EQ(store_->copy(service_, "missing", value), SecretStatus::itemNotFound);
  EXPECT_EQ(value, "untouched");
  EXPECT_EQ(store_->update(service_, "missing", "x"), SecretStatus::itemNotFound);
  EXPECT_EQ(store_->remove(service_, "missing"), SecretStatus::itemNotFound);
  // An update of a missing item creates nothing.
  EXPECT_EQ(store_->copy(service_, "missing", value), SecretStatus::itemNotFound);
}

TEST_P(SecretItemStoreContract, ListGivesAccountsWithCreationTimes) {
  std::vector<SecretItemInfo> items{{"stale", {}}};
  EXPECT_EQ(store_->list(service_, items), SecretStatus::success);
  EXPECT_TRUE(items.empty());

  // The keyring keeps creation times in whole seconds.
  const auto before = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
  ASSERT_EQ(store_->add(service_, "beta", "2"), SecretStatus::success);
  ASSERT_EQ(store_->add(service_, "alpha", "1"), SecretStatus::success);
  ASSERT_EQ(store_->add(otherService_, "gamma", "3"), SecretStatus::success);
  const auto after = std::chrono::system_clock::now() + std::chrono::seconds(1);

  ASSERT_EQ(store_->list(service_, items), SecretStatus::success);
  std::vector<std::string> accounts;
  for (const auto &item : items) {
    accounts.push_back(item.account);
    EXPECT_GE(item.created, before) << item.account;
    EXPECT_LE(item.created, after) << item.account;
  }
  std::sort(accounts.begin(), accounts.end());
  EXPECT_EQ(accounts, (std::vector<std::string>{"alpha", "beta"}));

  ASSERT_EQ(store_->remove(service_, "beta"), SecretStatus::success);
  ASSERT_EQ(store_->list(service_, items), SecretStatus::success);
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].account, "alpha");
}

TEST_P(SecretItemStoreContract, ServicesNeverSeeEachOthersItems) {
  ASSERT_EQ(store_->add(service_, "shared", "one"), SecretStatus::success);
  ASSERT_EQ(store_->add(otherService_, "shared", "two"), SecretStatus::success);
  EXPECT_EQ(read(service_, "shared"), "one");
  EXPECT_EQ(read(otherService_, "shared"), "two");

  ASSERT_EQ(store_->update(otherService_, "shared", "two!"), SecretStatus::success);
  ASSERT_EQ(store_->remove(service_, "shared"), SecretStatus::success);
  EXPECT_EQ(read(service_, "shared", SecretStatus::itemNotFound), "untouched");
  EXPECT_EQ(read(otherService_, "shared"), "two!");
}

INSTANTIATE_TEST_SUITE_P(Backends, SecretItemStoreContract, ::testing::Values(Backend::inMemory, Backend::keyring),
                         test::backendName);

} // namespace
} // namespace corvane
