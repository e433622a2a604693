/*
 * Builds a MacKeyVault for tests over a given secret-item backend, a fresh service name, a manual
 * clock and metadata paths inside a temporary folder. Tests call add to run addAccount to
 * completion. They then read the metadata file through fileText and fileExists, and the stored
 * secrets through keyringValue. writeFile plants files, such as the legacy metadata, before the
 * vault reads them. The destructor clears the service from the backend.
 */
#pragma once

// A key vault over a scratch folder, a manual clock and either secret-store backend.

#include "../../CorvaneNet/secrets/KeyringFixtures.h"
#include "Keys/MacKeyVault.h"
#include "Platform/AtomicFile.h"

#include "CoroHarness.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

namespace corvane::test {

struct VaultFixture {
  explicit VaultFixture(std::shared_ptr<SecretItemStore> backend)
      : items(std::move(backend)), service(uniqueService("macvault")), clock(std::make_shared<ManualClock>()),
        folder(std::filesystem::path(scratch.path().toStdString()) / "Corvane"),
        metaURL(folder / "mac-accounts.json"), legacyURL(folder / "mac-byok-meta.json") {
    // Without a backend no vault is built, so add and keyringValue need a non-null backend.
    if (items) vault = std::make_shared<MacKeyVault>(DeviceSecretStore(items, service), metaURL, legacyURL, clock);
  }
  ~VaultFixture() {
    if (items) clearService(*items, service);
  }

  MacAccount add(ProviderID provider, std::string label, std::string key, std::string baseURL = {}) {
    return runTask(vault->addAccount(provider, std::move(label), std::move(key), std::move(baseURL)));
  }
  std::string fileText() const { return readFileIfExists(metaURL).value_or(""); }
  bool fileExists() const { return std::filesystem::exists(metaURL); }
  void writeFile(const std::filesystem::path &path, std::string_view text) const {
    std::filesystem::create_directories(path.parent_path());
    writeFileAtomically(path, text);
  }
  std::optional<std::string> keyringValue(const std::string &account) const {
    std::string value;
    return items->copy(service, account, value) == SecretStatus::success ? std::optional(value) : std::nullopt;
  }

  std::shared_ptr<SecretItemStore> items;
  std::string service;
  std::shared_ptr<ManualClock> clock;
  // scratch must stay declared before folder, because members are built in declaration order and
  // folder's initializer reads scratch's path.
  QTemporaryDir scratch;
  std::filesystem::path folder;
  std::filesystem::path metaURL;
  std::filesystem::path legacyURL;
  std::shared_ptr<MacKeyVault> vault;
};

} // namespace corvane::test
