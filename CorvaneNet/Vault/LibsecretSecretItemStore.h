#pragma once

// The secret-item store over the freedesktop Secret Service (gnome-keyring, KWallet's or
// KeePassXC's service), through libsecret.
//
// - Items are generic secrets with the attributes "service" and "account"; values are stored as
//   raw bytes ("application/octet-stream") and read back byte for byte, whatever program wrote them.
// - It never prompts: nothing is unlocked and no collection is created. A missing session bus, a
//   missing Secret Service, a missing default collection or a locked one all give
//   SecretStatus::unavailable. There is no fallback to any file.
// - Every call runs on the store's own worker thread (which keeps a private D-Bus connection) and
//   waits at most `callTimeout`; a call that takes longer is cancelled and gives
//   SecretStatus::unavailable, so a hung service never hangs the caller.
// - `service` and `account` must be UTF-8 text without NUL characters (D-Bus strings); anything
//   else gives SecretStatus::param without a call.

#include "Platform/SecretItemStore.h"

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane {

class LibsecretSecretItemStore final : public SecretItemStore {
public:
  struct Options {
    /// The session bus address. Absent: DBUS_SESSION_BUS_ADDRESS, else the bus socket under
    /// XDG_RUNTIME_DIR when there is one; with neither there is no bus (no bus is ever launched).
    std::optional<std::string> busAddress;
    /// The longest a call may take, queueing included.
    std::chrono::milliseconds callTimeout{3000};
  };

  LibsecretSecretItemStore();
  explicit LibsecretSecretItemStore(Options options);
  ~LibsecretSecretItemStore() override;
  LibsecretSecretItemStore(const LibsecretSecretItemStore &) = delete;
  LibsecretSecretItemStore &operator=(const LibsecretSecretItemStore &) = delete;

  int add(std::string_view service, std::string_view account, const std::string &value) override;
  int update(std::string_view service, std::string_view account, const std::string &value) override;
  int copy(std::string_view service, std::string_view account, std::string &value) override;
  int remove(std::string_view service, std::string_view account) override;
  /// Lists accounts ordered by creation time, then account. Creation times have whole seconds.
  int list(std::string_view service, std::vector<SecretItemInfo> &items) override;

  /// The session bus address the environment names, as the default options resolve it; absent
  /// when there is none.
  static std::optional<std::string> sessionBusAddressFromEnvironment();

  /// A process-wide store over the session bus, for production wiring.
  static std::shared_ptr<LibsecretSecretItemStore> shared();

private:
  class Worker;
  std::shared_ptr<Worker> worker_;
  std::chrono::milliseconds callTimeout_;
};

} // namespace corvane
