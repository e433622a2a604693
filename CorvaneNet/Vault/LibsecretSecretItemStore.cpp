#include "Vault/LibsecretSecretItemStore.h"

#include <libsecret/secret.h>
#include <sys/stat.h>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>

namespace corvane {

namespace {

constexpr const char *kBusName = "org.freedesktop.secrets";
constexpr const char *kServicePath = "/org/freedesktop/secrets";
constexpr const char *kServiceInterface = "org.freedesktop.Secret.Service";
constexpr const char *kContentType = "application/octet-stream";
constexpr const char *kServiceAttribute = "service";
constexpr const char *kAccountAttribute = "account";

// Items are matched by their two attributes alone, whichever schema name another program wrote
// them with, as a generic password is matched by service and account.
const SecretSchema &itemSchema() {
  static const SecretSchema schema = [] {
    SecretSchema s{};
    s.name = "ai.corvane.SecretItem";
    s.flags = SECRET_SCHEMA_DONT_MATCH_NAME;
    s.attributes[0] = {kServiceAttribute, SECRET_SCHEMA_ATTRIBUTE_STRING};
    s.attributes[1] = {kAccountAttribute, SECRET_SCHEMA_ATTRIBUTE_STRING};
    return s;
  }();
  return schema;
}

struct GObjectUnref {
  void operator()(gpointer object) const {
    if (object) g_object_unref(object);
  }
};
template <typename T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

struct GErrorFree {
  void operator()(GError *error) const { g_error_free(error); }
};
using ErrorPtr = std::unique_ptr<GError, GErrorFree>;

struct SecretValueUnref {
  void operator()(SecretValue *value) const { secret_value_unref(value); }
};
using ValuePtr = std::unique_ptr<SecretValue, SecretValueUnref>;

struct HashTableUnref {
  void operator()(GHashTable *table) const { g_hash_table_unref(table); }
};
using HashTablePtr = std::unique_ptr<GHashTable, HashTableUnref>;

// --- A Secret Service proxy that refuses every prompt ----------------------------------------
// The Secret Service answers some calls (unlocking, creating a collection, sometimes deleting or
// creating an item in a locked collection) with a prompt for the user. This proxy fails each
// such prompt at once, so nothing is ever shown and the call ends with an error.

GVariant *refusePromptSync(SecretService *, SecretPrompt *, GCancellable *, const GVariantType *, GError **error) {
  g_set_error_literal(error, SECRET_ERROR, SECRET_ERROR_IS_LOCKED, "prompts are refused");
  return nullptr;
}

void refusePromptAsync(SecretService *self, SecretPrompt *, const GVariantType *, GCancellable *cancellable,
                       GAsyncReadyCallback callback, gpointer userData) {
  GTask *task = g_task_new(self, cancellable, callback, userData);
  g_task_return_new_error(task, SECRET_ERROR, SECRET_ERROR_IS_LOCKED, "%s", "prompts are refused");
  g_object_unref(task);
}

GVariant *refusePromptFinish(SecretService *, GAsyncResult *result, GError **error) {
  return static_cast<GVariant *>(g_task_propagate_pointer(G_TASK(result), error));
}

// libsecret's own constructor binds every service proxy to the process-wide session bus; this
// one is bound to the store's private connection instead, so it skips straight to the D-Bus
// proxy's constructor and keeps the connection, name and path it was built with.
GObject *constructOnGivenConnection(GType type, guint count, GObjectConstructParam *params) {
  auto *proxyClass = static_cast<GObjectClass *>(g_type_class_peek(G_TYPE_DBUS_PROXY));
  return proxyClass->constructor(type, count, params);
}

void noPromptServiceClassInit(gpointer klass, gpointer) {
  static_cast<GObjectClass *>(klass)->constructor = constructOnGivenConnection;
  auto *serviceClass = static_cast<SecretServiceClass *>(klass);
  serviceClass->prompt_sync = refusePromptSync;
  serviceClass->prompt_async = refusePromptAsync;
  serviceClass->prompt_finish = refusePromptFinish;
}

GType noPromptServiceType() {
  static const GType type = g_type_register_static_simple(
      SECRET_TYPE_SERVICE, "CorvaneNoPromptSecretService", sizeof(SecretServiceClass), noPromptServiceClassInit,
      sizeof(SecretService), nullptr, static_cast<GTypeFlags>(0));
  return type;
}

// --- Helpers ------------------------------------------------------------------------------

/// D-Bus strings are UTF-8 without NUL.
bool isDBusText(std::string_view text) {
  return g_utf8_validate_len(text.data(), static_cast<gsize>(text.size()), nullptr) != FALSE;
}

/// A failed call: a vanished item is "not found"; anything else (no service, locked, refused
/// prompt, timeout) means the keyring cannot be used now.
int statusForError(const GError *error) {
  if (error && g_error_matches(error, SECRET_ERROR, SECRET_ERROR_NO_SUCH_OBJECT)) return SecretStatus::itemNotFound;
  return SecretStatus::unavailable;
}

struct Outcome {
  Outcome() = default;
  Outcome(int result) : status(result) {} // NOLINT: a bare status is an outcome
  int status = SecretStatus::unavailable;
  std::string value;
  std::vector<SecretItemInfo> items;
};

/// The worker thread's connection to the Secret Service. Used on that thread only.
class Session {
public:
  explicit Session(std::optional<std::string> address) : address_(std::move(address)) {}
  ~Session() { reset(); }
  Session(const Session &) = delete;
  Session &operator=(const Session &) = delete;

  Outcome add(const std::string &service, const std::string &account, const std::string &value, GCancellable *cancel) {
    GObjectPtr<SecretCollection> collection;
    if (int status = openDefaultCollection(cancel, collection); status != SecretStatus::success) return {status};
    std::vector<GObjectPtr<SecretItem>> found;
    if (int status = search(service, &account, cancel, found); status != SecretStatus::success) return {status};
    if (!found.empty()) return {SecretStatus::duplicateItem};

    HashTablePtr attributes(attributeTable(service, &account));
    ValuePtr secret(secret_value_new(value.data(), static_cast<gssize>(value.size()), kContentType));
    const std::string label = service + "/" + account;
    GError *rawError = nullptr;
    // Replace: when another program adds the same item meanwhile, there is still one item.
    GObjectPtr<SecretItem> item(secret_item_create_sync(collection.get(), &itemSchema(), attributes.get(),
                                                        label.c_str(), secret.get(), SECRET_ITEM_CREATE_REPLACE,
                                                        cancel, &rawError));
    ErrorPtr error(rawError);
    if (!item) return {SecretStatus::unavailable};
    return {SecretStatus::success};
  }

  Outcome update(const std::string &service, const std::string &account, const std::string &value,
                 GCancellable *cancel) {
    std::vector<GObjectPtr<SecretItem>> found;
    if (int status = findUsable(service, account, cancel, found); status != SecretStatus::success) return {status};
    ValuePtr secret(secret_value_new(value.data(), static_cast<gssize>(value.size()), kContentType));
    GError *rawError = nullptr;
    const bool done = secret_item_set_secret_sync(found.front().get(), secret.get(), cancel, &rawError) != FALSE;
    ErrorPtr error(rawError);
    return {done ? SecretStatus::success : statusForError(error.get())};
  }

  Outcome copy(const std::string &service, const std::string &account, GCancellable *cancel) {
    std::vector<GObjectPtr<SecretItem>> found;
    if (int status = findUsable(service, account, cancel, found); status != SecretStatus::success) return {status};
    SecretItem *item = found.front().get();
    GError *rawError = nullptr;
    const bool loaded = secret_item_load_secret_sync(item, cancel, &rawError) != FALSE;
    ErrorPtr error(rawError);
    if (!loaded) return {statusForError(error.get())};
    ValuePtr secret(secret_item_get_secret(item));
    if (!secret) return {SecretStatus::decode};
    gsize length = 0;
    const gchar *bytes = secret_value_get(secret.get(), &length);
    Outcome outcome{SecretStatus::success};
    outcome.value.assign(bytes ? bytes : "", bytes ? length : 0);
    return outcome;
  }

  Outcome remove(const std::string &service, const std::string &account, GCancellable *cancel) {
    std::vector<GObjectPtr<SecretItem>> found;
    if (int status = findUsable(service, account, cancel, found); status != SecretStatus::success) return {status};
    // Every item under the pair goes, duplicates written by other programs included.
    for (const auto &item : found) {
      GError *rawError = nullptr;
      const bool deleted = secret_item_delete_sync(item.get(), cancel, &rawError) != FALSE;
      ErrorPtr error(rawError);
      if (!deleted && statusForError(error.get()) != SecretStatus::itemNotFound) return {SecretStatus::unavailable};
    }
    return {SecretStatus::success};
  }

  Outcome list(const std::string &service, GCancellable *cancel) {
    GObjectPtr<SecretCollection> collection;
    if (int status = openDefaultCollection(cancel, collection); status != SecretStatus::success) return {status};
    std::vector<GObjectPtr<SecretItem>> found;
    if (int status = search(service, nullptr, cancel, found); status != SecretStatus::success) return {status};
    Outcome outcome{SecretStatus::success};
    for (const auto &item : found) {
      if (secret_item_get_locked(item.get())) return {SecretStatus::unavailable};
      HashTablePtr attributes(secret_item_get_attributes(item.get()));
      const auto *account = attributes ? static_cast<const char *>(g_hash_table_lookup(attributes.get(), kAccountAttribute))
                                       : nullptr;
      if (!account) continue;
      // One entry per account: the oldest item, the one `copy` reads.
      const bool seen = std::any_of(outcome.items.begin(), outcome.items.end(),
                                    [&](const SecretItemInfo &info) { return info.account == account; });
      if (seen) continue;
      const auto created = static_cast<std::chrono::seconds::rep>(secret_item_get_created(item.get()));
      outcome.items.push_back({account, WallTime(std::chrono::seconds(created))});
    }
    std::stable_sort(outcome.items.begin(), outcome.items.end(), [](const SecretItemInfo &a, const SecretItemInfo &b) {
      return a.created != b.created ? a.created < b.created : a.account < b.account;
    });
    return outcome;
  }

private:
  void reset() {
    service_.reset();
    if (bus_) {
      g_dbus_connection_close(bus_.get(), nullptr, nullptr, nullptr);
      bus_.reset();
    }
  }

  int openService(GCancellable *cancel) {
    if (bus_ && g_dbus_connection_is_closed(bus_.get())) reset();
    if (service_) return SecretStatus::success;
    if (!address_) return SecretStatus::unavailable;
    GError *rawError = nullptr;
    const auto flags = static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                         G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION);
    GObjectPtr<GDBusConnection> bus(
        g_dbus_connection_new_for_address_sync(address_->c_str(), flags, nullptr, cancel, &rawError));
    ErrorPtr connectError(rawError);
    if (!bus) return SecretStatus::unavailable;
    g_dbus_connection_set_exit_on_close(bus.get(), FALSE);
    // The service's own properties and signals are not needed: collections are looked up by alias.
    const auto proxyFlags =
        static_cast<GDBusProxyFlags>(G_DBUS_PROXY_FLAGS_DO_NOT_LOAD_PROPERTIES | G_DBUS_PROXY_FLAGS_DO_NOT_CONNECT_SIGNALS);
    rawError = nullptr;
    gpointer service = g_initable_new(noPromptServiceType(), cancel, &rawError, "g-connection", bus.get(), "g-name",
                                      kBusName, "g-object-path", kServicePath, "g-interface-name", kServiceInterface,
                                      "g-flags", proxyFlags, "flags", SECRET_SERVICE_NONE, nullptr);
    ErrorPtr serviceError(rawError);
    if (!service) {
      g_dbus_connection_close(bus.get(), nullptr, nullptr, nullptr);
      return SecretStatus::unavailable;
    }
    bus_ = std::move(bus);
    service_.reset(static_cast<SecretService *>(service));
    return SecretStatus::success;
  }

  /// The default collection, which must exist and be unlocked (it is never created or unlocked).
  int openDefaultCollection(GCancellable *cancel, GObjectPtr<SecretCollection> &collection) {
    if (int status = openService(cancel); status != SecretStatus::success) return status;
    GError *rawError = nullptr;
    collection.reset(secret_collection_for_alias_sync(service_.get(), SECRET_COLLECTION_DEFAULT,
                                                      SECRET_COLLECTION_NONE, cancel, &rawError));
    ErrorPtr error(rawError);
    if (!collection || secret_collection_get_locked(collection.get())) return SecretStatus::unavailable;
    return SecretStatus::success;
  }

  static GHashTable *attributeTable(const std::string &service, const std::string *account) {
    GHashTable *attributes = g_hash_table_new(g_str_hash, g_str_equal);
    g_hash_table_insert(attributes, const_cast<char *>(kServiceAttribute), const_cast<char *>(service.c_str()));
    if (account) {
      g_hash_table_insert(attributes, const_cast<char *>(kAccountAttribute), const_cast<char *>(account->c_str()));
    }
    return attributes;
  }

  /// Every item with the attributes, oldest first.
  int search(const std::string &service, const std::string *account, GCancellable *cancel,
             std::vector<GObjectPtr<SecretItem>> &found) {
    HashTablePtr attributes(attributeTable(service, account));
    GError *rawError = nullptr;
    GList *items = secret_service_search_sync(service_.get(), &itemSchema(), attributes.get(), SECRET_SEARCH_ALL,
                                              cancel, &rawError);
    ErrorPtr error(rawError);
    for (GList *node = items; node; node = node->next) found.emplace_back(static_cast<SecretItem *>(node->data));
    g_list_free(items);
    if (error) return SecretStatus::unavailable;
    std::stable_sort(found.begin(), found.end(), [](const auto &a, const auto &b) {
      const guint64 createdA = secret_item_get_created(a.get());
      const guint64 createdB = secret_item_get_created(b.get());
      if (createdA != createdB) return createdA < createdB;
      return std::string_view(g_dbus_proxy_get_object_path(G_DBUS_PROXY(a.get()))) <
             std::string_view(g_dbus_proxy_get_object_path(G_DBUS_PROXY(b.get())));
    });
    return SecretStatus::success;
  }

  /// The items of one account in an unlocked default collection; itemNotFound when there are none.
  int findUsable(const std::string &service, const std::string &account, GCancellable *cancel,
                 std::vector<GObjectPtr<SecretItem>> &found) {
    GObjectPtr<SecretCollection> collection;
    if (int status = openDefaultCollection(cancel, collection); status != SecretStatus::success) return status;
    if (int status = search(service, &account, cancel, found); status != SecretStatus::success) return status;
    if (found.empty()) return SecretStatus::itemNotFound;
    for (const auto &item : found) {
      if (secret_item_get_locked(item.get())) return SecretStatus::unavailable;
    }
    return SecretStatus::success;
  }

  std::optional<std::string> address_;
  GObjectPtr<GDBusConnection> bus_;
  GObjectPtr<SecretService> service_;
};

} // namespace

// --- The worker thread ------------------------------------------------------------------------

class LibsecretSecretItemStore::Worker {
public:
  using Operation = std::function<Outcome(Session &, GCancellable *)>;

  explicit Worker(std::optional<std::string> address) : thread_([this, address = std::move(address)]() mutable {
    loop(std::move(address));
  }) {}

  ~Worker() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
      for (const auto &job : queue_) g_cancellable_cancel(job->cancellable);
      if (current_) g_cancellable_cancel(current_->cancellable);
    }
    wake_.notify_all();
    thread_.join();
  }

  /// Runs `operation` on the worker thread and waits for it until `timeout` has passed; then it is
  /// cancelled and the call gives SecretStatus::unavailable. The operation owns what it uses.
  Outcome run(Operation operation, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    auto job = std::make_shared<Job>();
    job->operation = std::move(operation);
    {
      std::lock_guard lock(mutex_);
      if (stopping_) return {};
      queue_.push_back(job);
    }
    wake_.notify_all();
    std::unique_lock lock(job->mutex);
    if (!job->finished.wait_until(lock, deadline, [&] { return job->done; })) {
      lock.unlock();
      g_cancellable_cancel(job->cancellable);
      return {SecretStatus::unavailable};
    }
    return std::move(job->outcome);
  }

private:
  struct Job {
    Job() : cancellable(g_cancellable_new()) {}
    ~Job() { g_object_unref(cancellable); }
    Job(const Job &) = delete;
    Job &operator=(const Job &) = delete;

    Operation operation;
    GCancellable *cancellable;
    std::mutex mutex;
    std::condition_variable finished;
    bool done = false;
    Outcome outcome;
  };

  void loop(std::optional<std::string> address) {
    // The thread's own main context receives whatever the D-Bus objects made here dispatch, and is
    // drained after each job.
    GMainContext *context = g_main_context_new();
    g_main_context_push_thread_default(context);
    {
      Session session(std::move(address));
      for (;;) {
        std::shared_ptr<Job> job;
        {
          std::unique_lock lock(mutex_);
          wake_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
          if (queue_.empty()) break;
          job = queue_.front();
          queue_.pop_front();
          current_ = job;
        }
        Outcome outcome;
        if (!g_cancellable_is_cancelled(job->cancellable)) outcome = job->operation(session, job->cancellable);
        if (g_cancellable_is_cancelled(job->cancellable)) outcome = Outcome{SecretStatus::unavailable};
        job->operation = nullptr;
        while (g_main_context_iteration(context, FALSE)) {
        }
        {
          std::lock_guard lock(mutex_);
          current_.reset();
        }
        {
          std::lock_guard lock(job->mutex);
          job->outcome = std::move(outcome);
          job->done = true;
        }
        job->finished.notify_all();
      }
    }
    while (g_main_context_iteration(context, FALSE)) {
    }
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::shared_ptr<Job>> queue_;
  std::shared_ptr<Job> current_;
  bool stopping_ = false;
  std::thread thread_;
};

// --- The store --------------------------------------------------------------------------------

LibsecretSecretItemStore::LibsecretSecretItemStore() : LibsecretSecretItemStore(Options{}) {}

LibsecretSecretItemStore::LibsecretSecretItemStore(Options options) : callTimeout_(options.callTimeout) {
  auto address = options.busAddress ? std::move(options.busAddress) : sessionBusAddressFromEnvironment();
  worker_ = std::make_shared<Worker>(std::move(address));
}

LibsecretSecretItemStore::~LibsecretSecretItemStore() = default;

std::optional<std::string> LibsecretSecretItemStore::sessionBusAddressFromEnvironment() {
  const char *address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (address && *address) return std::string(address);
  const char *runtime = std::getenv("XDG_RUNTIME_DIR");
  if (!runtime || !*runtime) return std::nullopt;
  const std::string socket = std::string(runtime) + "/bus";
  struct stat info {};
  if (::stat(socket.c_str(), &info) != 0 || !S_ISSOCK(info.st_mode)) return std::nullopt;
  gchar *escaped = g_dbus_address_escape_value(socket.c_str());
  std::string result = std::string("unix:path=") + escaped;
  g_free(escaped);
  return result;
}

std::shared_ptr<LibsecretSecretItemStore> LibsecretSecretItemStore::shared() {
  static const auto store = std::make_shared<LibsecretSecretItemStore>();
  return store;
}

int LibsecretSecretItemStore::add(std::string_view service, std::string_view account, const std::string &value) {
  if (!isDBusText(service) || !isDBusText(account)) return SecretStatus::param;
  return worker_
      ->run([service = std::string(service), account = std::string(account), value](
                Session &session, GCancellable *cancel) { return session.add(service, account, value, cancel); },
            callTimeout_)
      .status;
}

int LibsecretSecretItemStore::update(std::string_view service, std::string_view account, const std::string &value) {
  if (!isDBusText(service) || !isDBusText(account)) return SecretStatus::param;
  return worker_
      ->run([service = std::string(service), account = std::string(account), value](
                Session &session, GCancellable *cancel) { return session.update(service, account, value, cancel); },
            callTimeout_)
      .status;
}

int LibsecretSecretItemStore::copy(std::string_view service, std::string_view account, std::string &value) {
  if (!isDBusText(service) || !isDBusText(account)) return SecretStatus::param;
  Outcome outcome = worker_->run(
      [service = std::string(service), account = std::string(account)](Session &session, GCancellable *cancel) {
        return session.copy(service, account, cancel);
      },
      callTimeout_);
  if (outcome.status == SecretStatus::success) value = std::move(outcome.value);
  return outcome.status;
}

int LibsecretSecretItemStore::remove(std::string_view service, std::string_view account) {
  if (!isDBusText(service) || !isDBusText(account)) return SecretStatus::param;
  return worker_
      ->run([service = std::string(service), account = std::string(account)](
                Session &session, GCancellable *cancel) { return session.remove(service, account, cancel); },
            callTimeout_)
      .status;
}

int LibsecretSecretItemStore::list(std::string_view service, std::vector<SecretItemInfo> &items) {
  if (!isDBusText(service)) return SecretStatus::param;
  Outcome outcome = worker_->run(
      [service = std::string(service)](Session &session, GCancellable *cancel) { return session.list(service, cancel); },
      callTimeout_);
  if (outcome.status == SecretStatus::success) items = std::move(outcome.items);
  return outcome.status;
}

} // namespace corvane
