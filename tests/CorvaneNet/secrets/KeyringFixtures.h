#pragma once

// Helpers for the secret-store tests: the two backends, unique service names, items written by
// "another program" through the raw libsecret API, locking and unlocking the test keyring, and
// scoped environment changes.
//
// The keyring-backed cases run only inside scripts/with-test-keyring.sh (a private bus and
// keyring); anywhere else they are skipped, so a test never touches a user's own keyring.

#include "Platform/SecretItemStore.h"
#include "ScopedEnv.h"
#include "Vault/DeviceSecretStore.h"
#include "Vault/LibsecretSecretItemStore.h"

#include "CoroHarness.h"

#include <libsecret/secret.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

namespace corvane::test {

inline bool insideTestKeyring() {
  const char *flag = std::getenv("CORVANE_IN_TEST_KEYRING");
  return flag && std::string(flag) == "1";
}

/// A service name no other test (or earlier run) uses.
inline std::string uniqueService(const std::string &topic) {
  static std::atomic<int> counter{0};
  const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
  return "test.corvane." + topic + "." + std::to_string(::getpid()) + "." + std::to_string(stamp) + "." +
         std::to_string(counter++);
}

enum class Backend { inMemory, keyring };

inline std::string backendName(const ::testing::TestParamInfo<Backend> &info) {
  return info.param == Backend::inMemory ? "InMemory" : "Keyring";
}

/// The backend for a test, or null when the keyring is wanted outside the test keyring.
inline std::shared_ptr<SecretItemStore> makeBackend(Backend backend) {
  if (backend == Backend::inMemory) return std::make_shared<InMemorySecretItemStore>();
  if (!insideTestKeyring()) return nullptr;
  return std::make_shared<LibsecretSecretItemStore>();
}

#define CORVANE_REQUIRE_BACKEND(store)                                                                               \
  if (!(store)) GTEST_SKIP() << "needs the private keyring of scripts/with-test-keyring.sh"

/// The DeviceSecretError `task` fails with; a test failure when it fails otherwise or not at all.
template <typename T>
DeviceSecretError deviceSecretFailure(QCoro::Task<T> task) {
  try {
    runTask(std::move(task));
  } catch (const DeviceSecretError &error) {
    return error;
  }
  ADD_FAILURE() << "expected a DeviceSecretError";
  return DeviceSecretError::keychain(0);
}

/// Removes every item of `service`.
inline void clearService(SecretItemStore &store, const std::string &service) {
  std::vector<SecretItemInfo> items;
  if (store.list(service, items) != SecretStatus::success) return;
  for (const auto &item : items) store.remove(service, item.account);
}

/// The raw libsecret side of the tests, on the process's session bus: what another program sees.
class RawKeyring {
public:
  /// Writes an item as another program would: its own schema name, a text content type, and the
  /// bytes as given (which need not be UTF-8).
  static bool writeForeignItem(const std::string &service, const std::string &account, const std::string &bytes) {
    static const SecretSchema foreignSchema = [] {
      SecretSchema s{};
      s.name = "org.example.OtherProgram";
      s.flags = SECRET_SCHEMA_NONE;
      s.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
      s.attributes[1] = {"account", SECRET_SCHEMA_ATTRIBUTE_STRING};
      return s;
    }();
    GHashTable *attributes = g_hash_table_new(g_str_hash, g_str_equal);
    g_hash_table_insert(attributes, const_cast<char *>("service"), const_cast<char *>(service.c_str()));
    g_hash_table_insert(attributes, const_cast<char *>("account"), const_cast<char *>(account.c_str()));
    SecretValue *value = secret_value_new(bytes.data(), static_cast<gssize>(bytes.size()), "text/plain");
    GError *error = nullptr;
    const gboolean stored = secret_service_store_sync(nullptr, &foreignSchema, attributes, SECRET_COLLECTION_DEFAULT,
                                                      "other program", value, nullptr, &error);
    secret_value_unref(value);
    g_hash_table_unref(attributes);
    if (error) g_error_free(error);
    return stored != FALSE;
  }

  /// Locks the default collection through the Secret Service (no prompt is involved).
  static bool lockDefaultCollection() {
    GError *error = nullptr;
    SecretService *service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error);
    if (!service) return clear(error);
    SecretCollection *collection =
        secret_collection_for_alias_sync(service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &error);
    if (!collection) {
      g_object_unref(service);
      return clear(error);
    }
    GList *objects = g_list_append(nullptr, collection);
    const gint locked = secret_service_lock_sync(service, objects, nullptr, nullptr, &error);
    g_list_free(objects);
    g_object_unref(collection);
    g_object_unref(service);
    clear(error);
    return locked > 0;
  }

  /// Unlocks the test keyring's "login" collection with its password, through gnome-keyring's
  /// non-interactive unlock call (the standard Unlock call would want a prompt).
  static bool unlockLoginCollection() {
    const char *password = std::getenv("CORVANE_TEST_KEYRING_PASSWORD");
    const std::string secret = password ? password : "corvane-test";
    GError *error = nullptr;
    GDBusConnection *bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!bus) return clear(error);
    GVariant *opened = g_dbus_connection_call_sync(
        bus, "org.freedesktop.secrets", "/org/freedesktop/secrets", "org.freedesktop.Secret.Service", "OpenSession",
        g_variant_new("(sv)", "plain", g_variant_new_string("")), G_VARIANT_TYPE("(vo)"), G_DBUS_CALL_FLAGS_NONE, 5000,
        nullptr, &error);
    if (!opened) {
      g_object_unref(bus);
      return clear(error);
    }
    GVariant *output = nullptr;
    const char *sessionPath = nullptr;
    g_variant_get(opened, "(v&o)", &output, &sessionPath);
    GVariant *master = g_variant_new(
        "(o@ay@ays)", sessionPath, g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, "", 0, 1),
        g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, secret.data(), secret.size(), 1), "text/plain");
    GVariant *reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.secrets", "/org/freedesktop/secrets",
        "org.gnome.keyring.InternalUnsupportedGuiltRiddenInterface", "UnlockWithMasterPassword",
        g_variant_new("(o@(oayays))", "/org/freedesktop/secrets/collection/login", master), nullptr,
        G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
    g_variant_unref(output);
    g_variant_unref(opened);
    g_object_unref(bus);
    if (reply) g_variant_unref(reply);
    return reply ? true : clear(error);
  }

private:
  static bool clear(GError *error) {
    if (error) g_error_free(error);
    return false;
  }
};

} // namespace corvane::test
