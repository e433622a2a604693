// The keyring backend's own behaviour: items of other programs, names it refuses, and a missing,
// dead, hung or locked keyring, each of which must answer "unavailable" quickly and write nothing.

#include "KeyringFixtures.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace corvane {
namespace {

using Clock = std::chrono::steady_clock;

/// Every call of the seam, each expected to give `status`.
void expectEveryCallGives(SecretItemStore &store, int status) {
  std::string value = "untouched";
  std::vector<SecretItemInfo> items;
  EXPECT_EQ(store.add("test.corvane.offline", "a", "v"), status);
  EXPECT_EQ(store.update("test.corvane.offline", "a", "v"), status);
  EXPECT_EQ(store.copy("test.corvane.offline", "a", value), status);
  EXPECT_EQ(store.remove("test.corvane.offline", "a"), status);
  EXPECT_EQ(store.list("test.corvane.offline", items), status);
  EXPECT_EQ(value, "untouched");
}

bool isEmptyFolder(const QString &path) {
  return std::filesystem::is_empty(std::filesystem::path(path.toStdString()));
}

TEST(LibsecretSecretItemStore, ReadsItemsOfOtherProgramsByteForByte) {
  if (!test::insideTestKeyring()) GTEST_SKIP() << "needs the private keyring of scripts/with-test-keyring.sh";
  LibsecretSecretItemStore store;
  const std::string service = test::uniqueService("foreign");
  const std::string bytes = "\xc3\x28 latin-1 caf\xe9";
  ASSERT_TRUE(test::RawKeyring::writeForeignItem(service, "relay.session", bytes));

  std::string value;
  EXPECT_EQ(store.copy(service, "relay.session", value), SecretStatus::success);
  EXPECT_EQ(value, bytes);
  std::vector<SecretItemInfo> items;
  ASSERT_EQ(store.list(service, items), SecretStatus::success);
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].account, "relay.session");
  // An add over another program's item is a duplicate, and remove takes it away.
  EXPECT_EQ(store.add(service, "relay.session", "mine"), SecretStatus::duplicateItem);
  EXPECT_EQ(store.remove(service, "relay.session"), SecretStatus::success);
  EXPECT_EQ(store.copy(service, "relay.session", value), SecretStatus::itemNotFound);
}

TEST(LibsecretSecretItemStore, RefusesNamesThatAreNotText) {
  // Refused before any call, so this needs no keyring: the store has no bus at all.
  LibsecretSecretItemStore store(LibsecretSecretItemStore::Options{std::string("unix:path=/nonexistent/bus"), {}});
  const std::vector<std::pair<std::string, std::string>> names = {
      {"ai.corvane.mac", std::string("nul\0inside", 10)},
      {"ai.corvane.mac", "\xff\xfe"},
      {std::string("svc\0x", 5), "account"},
      {"caf\xe9", "account"},
  };
  for (const auto &[service, account] : names) {
    std::string value;
    EXPECT_EQ(store.add(service, account, "v"), SecretStatus::param);
    EXPECT_EQ(store.update(service, account, "v"), SecretStatus::param);
    EXPECT_EQ(store.copy(service, account, value), SecretStatus::param);
    EXPECT_EQ(store.remove(service, account), SecretStatus::param);
  }
  std::vector<SecretItemInfo> items;
  EXPECT_EQ(store.list("\xff", items), SecretStatus::param);
}

TEST(LibsecretSecretItemStore, NoSessionBusIsUnavailableAtOnceAndNothingIsWritten) {
  // A private HOME and data folder prove that nothing falls back to a file.
  QTemporaryDir home;
  ASSERT_TRUE(home.isValid());
  test::ScopedEnv noBus("DBUS_SESSION_BUS_ADDRESS", std::nullopt);
  test::ScopedEnv noRuntime("XDG_RUNTIME_DIR", std::nullopt);
  test::ScopedEnv privateHome("HOME", home.path().toStdString());
  test::ScopedEnv privateData("XDG_DATA_HOME", (home.path() + QStringLiteral("/data")).toStdString());
  EXPECT_EQ(LibsecretSecretItemStore::sessionBusAddressFromEnvironment(), std::nullopt);

  const auto start = Clock::now();
  LibsecretSecretItemStore store;
  expectEveryCallGives(store, SecretStatus::unavailable);
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(5));
  EXPECT_TRUE(isEmptyFolder(home.path()));
}

TEST(LibsecretSecretItemStore, DeadBusSocketIsUnavailableAtOnce) {
  QTemporaryDir folder;
  ASSERT_TRUE(folder.isValid());
  const std::string dead = "unix:path=" + folder.path().toStdString() + "/no-such-bus";
  test::ScopedEnv deadBus("DBUS_SESSION_BUS_ADDRESS", dead);

  const auto start = Clock::now();
  LibsecretSecretItemStore store;
  expectEveryCallGives(store, SecretStatus::unavailable);
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(5));
}

TEST(LibsecretSecretItemStore, HungBusIsUnavailableAfterTheCallTimeout) {
  // A socket that accepts connections (the kernel's backlog) but never answers a byte.
  QTemporaryDir folder;
  ASSERT_TRUE(folder.isValid());
  const std::string path = folder.path().toStdString() + "/hung-bus";
  const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(listener, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  ASSERT_LT(path.size(), sizeof(address.sun_path));
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr *>(&address), sizeof(address)), 0);
  ASSERT_EQ(::listen(listener, 16), 0);

  {
    LibsecretSecretItemStore store(
        LibsecretSecretItemStore::Options{"unix:path=" + path, std::chrono::milliseconds(60)});
    const auto start = Clock::now();
    std::string value;
    EXPECT_EQ(store.copy("test.corvane.hung", "a", value), SecretStatus::unavailable);
    EXPECT_EQ(store.add("test.corvane.hung", "a", "v"), SecretStatus::unavailable);
    const auto elapsed = Clock::now() - start;
    EXPECT_GE(elapsed, std::chrono::milliseconds(100));
    EXPECT_LT(elapsed, std::chrono::seconds(2));
  }
  ::close(listener);
}

TEST(LibsecretSecretItemStore, LockedKeyringIsUnavailableWithoutPromptAndUnchanged) {
  if (!test::insideTestKeyring()) GTEST_SKIP() << "needs the private keyring of scripts/with-test-keyring.sh";
  LibsecretSecretItemStore store;
  const std::string service = test::uniqueService("locked");
  ASSERT_EQ(store.add(service, "kept", "before"), SecretStatus::success);

  ASSERT_TRUE(test::RawKeyring::lockDefaultCollection());
  const auto start = Clock::now();
  std::string value = "untouched";
  std::vector<SecretItemInfo> items;
  EXPECT_EQ(store.copy(service, "kept", value), SecretStatus::unavailable);
  EXPECT_EQ(store.update(service, "kept", "during"), SecretStatus::unavailable);
  EXPECT_EQ(store.add(service, "new", "during"), SecretStatus::unavailable);
  EXPECT_EQ(store.remove(service, "kept"), SecretStatus::unavailable);
  EXPECT_EQ(store.list(service, items), SecretStatus::unavailable);
  EXPECT_EQ(value, "untouched");
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(5));
  ASSERT_TRUE(test::RawKeyring::unlockLoginCollection());

  EXPECT_EQ(store.copy(service, "kept", value), SecretStatus::success);
  EXPECT_EQ(value, "before");
  EXPECT_EQ(store.copy(service, "new", value), SecretStatus::itemNotFound);
  test::clearService(store, service);
}

} // namespace
} // namespace corvane
