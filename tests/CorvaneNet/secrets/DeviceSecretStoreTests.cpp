// The device secret store over both backends.

#include "KeyringFixtures.h"
#include "Vault/DeviceSecretStore.h"

#include "CoroHarness.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace corvane {
namespace {

using test::Backend;
using test::runTask;

class DeviceSecretStoreTest : public ::testing::TestWithParam<Backend> {
protected:
  void SetUp() override {
    items_ = test::makeBackend(GetParam());
    CORVANE_REQUIRE_BACKEND(items_);
    service_ = test::uniqueService("device");
    store_.emplace(items_, service_);
  }
  void TearDown() override {
    if (items_) test::clearService(*items_, service_);
  }

  std::optional<std::string> read(const std::string &account) { return runTask(store_->read(account)); }

  std::shared_ptr<SecretItemStore> items_;
  std::string service_;
  std::optional<DeviceSecretStore> store_;
};

TEST_P(DeviceSecretStoreTest, StoresExactlyAndReplaces) {
  EXPECT_EQ(read("relay.session"), std::nullopt);
  runTask(store_->store("  token with spaces \n", "relay.session"));
  EXPECT_EQ(read("relay.session"), "  token with spaces \n");

  runTask(store_->store("second", "relay.session"));
  EXPECT_EQ(read("relay.session"), "second");
  std::vector<SecretItemInfo> listed;
  ASSERT_EQ(items_->list(service_, listed), SecretStatus::success);
  EXPECT_EQ(listed.size(), 1u);
}

TEST_P(DeviceSecretStoreTest, EmptyValueIsRefusedAndTheItemStays) {
  runTask(store_->store("kept", "relay.session"));
  EXPECT_EQ(test::deviceSecretFailure(store_->store("", "relay.session")), DeviceSecretError::emptyValue());
  EXPECT_EQ(read("relay.session"), "kept");
  // A value that is not text can never be read back, so it is refused too.
  EXPECT_EQ(test::deviceSecretFailure(store_->store("\xff\xfe", "relay.session")), DeviceSecretError::keychain(SecretStatus::param));
  EXPECT_EQ(read("relay.session"), "kept");
}

TEST_P(DeviceSecretStoreTest, RemoveIsIdempotent) {
  runTask(store_->store("v", "mcp.loopback.bearer"));
  runTask(store_->remove("mcp.loopback.bearer"));
  EXPECT_EQ(read("mcp.loopback.bearer"), std::nullopt);
  runTask(store_->remove("mcp.loopback.bearer"));
  runTask(store_->remove("never.stored"));
}

TEST_P(DeviceSecretStoreTest, ServicesAreSeparateUnderOneAccount) {
  const std::string otherService = test::uniqueService("device-other");
  DeviceSecretStore other(items_, otherService);
  runTask(store_->store("mine", "shared"));
  EXPECT_EQ(runTask(other.read("shared")), std::nullopt);
  runTask(other.store("theirs", "shared"));
  runTask(other.remove("shared"));
  EXPECT_EQ(read("shared"), "mine");
  test::clearService(*items_, otherService);
}

TEST_P(DeviceSecretStoreTest, NonTextWrittenByAnotherProgramIsADecodeFailure) {
  const std::string bytes = "\xc3\x28\xa0\xa1";
  if (GetParam() == Backend::keyring) {
    ASSERT_TRUE(test::RawKeyring::writeForeignItem(service_, "relay.session", bytes));
  } else {
    ASSERT_EQ(items_->add(service_, "relay.session", bytes), SecretStatus::success);
  }
  EXPECT_EQ(test::deviceSecretFailure(store_->read("relay.session")), DeviceSecretError::keychain(SecretStatus::decode));
  // The store can still replace it.
  runTask(store_->store("fresh", "relay.session"));
  EXPECT_EQ(read("relay.session"), "fresh");
}

INSTANTIATE_TEST_SUITE_P(Backends, DeviceSecretStoreTest, ::testing::Values(Backend::inMemory, Backend::keyring),
                         test::backendName);

TEST(DeviceSecretStore, StoreFailuresCarryTheStatusAndEmptyTouchesNothing) {
  auto items = std::make_shared<InMemorySecretItemStore>();
  const DeviceSecretStore store(items);
  EXPECT_EQ(store.service(), "ai.corvane.mac");

  auto failureOf = [](auto task) -> std::optional<DeviceSecretError> {
    try {
      runTask(std::move(task));
    } catch (const DeviceSecretError &error) {
      return error;
    }
    return std::nullopt;
  };
  EXPECT_EQ(failureOf(store.store("", "a")), DeviceSecretError::emptyValue());
  EXPECT_EQ(items->calls(), 0);

  items->failAllWith(SecretStatus::unavailable);
  const auto unavailable = DeviceSecretError::keychain(SecretStatus::unavailable);
  EXPECT_EQ(failureOf(store.store("v", "a")), unavailable);
  EXPECT_EQ(failureOf(store.read("a")), unavailable);
  EXPECT_EQ(failureOf(store.remove("a")), unavailable);
  EXPECT_NE(unavailable, DeviceSecretError::keychain(SecretStatus::decode));
  EXPECT_NE(unavailable, DeviceSecretError::emptyValue());
}

} // namespace
} // namespace corvane
