#include "Crypto/KeychainEd25519Signer.h"

#include "Crypto/ULID.h"
#include "Models/JSONCoding.h"

#include <sodium.h>

#include <chrono>
#include <optional>

namespace corvane {

namespace {

// Wipes a string that held key material before it is released.
struct Wiped {
  std::string value;
  Wiped() = default;
  explicit Wiped(std::string text) : value(std::move(text)) {}
  Wiped(Wiped &&other) noexcept : value(std::move(other.value)) { other.wipe(); }
  Wiped &operator=(Wiped &&) = delete;
  ~Wiped() { wipe(); }
  void wipe() {
    if (!value.empty()) sodium_memzero(value.data(), value.size());
    value.clear();
  }
};

struct StoredSigner {
  std::string id;
  Wiped privateKey; // the raw seed
};

std::string base64Standard(std::string_view bytes) {
  std::string text(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(text.data(), text.size(), reinterpret_cast<const unsigned char *>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  text.resize(text.size() - 1); // the terminating NUL
  return text;
}

std::optional<std::string> decodeBase64Standard(std::string_view text) {
  std::string bytes(text.size() / 4 * 3 + 3, '\0');
  std::size_t length = 0;
  const char *end = nullptr;
  if (sodium_base642bin(reinterpret_cast<unsigned char *>(bytes.data()), bytes.size(), text.data(), text.size(),
                        nullptr, &length, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size()) {
    sodium_memzero(bytes.data(), bytes.size());
    return std::nullopt;
  }
  bytes.resize(length);
  return bytes;
}

Wiped encodeStoredSigner(const std::string &id, std::string_view seed) {
  Wiped key(base64Standard(seed));
  JSON json = ObjectWriter().required("id", id).required("privateKey", key.value).take();
  Wiped text(dumpJSON(json));
  // The JSON value's copy of the key text is wiped before it is released.
  auto &stored = json["privateKey"].get_ref<std::string &>();
  sodium_memzero(stored.data(), stored.size());
  return text;
}

StoredSigner decodeStoredSigner(const std::string &data) {
  JSON json = parseJSON(data);
  ObjectReader reader(json);
  StoredSigner stored;
  stored.id = reader.required<std::string>("id");
  Wiped keyText(reader.required<std::string>("privateKey"));
  auto &inJSON = json["privateKey"].get_ref<std::string &>();
  sodium_memzero(inJSON.data(), inJSON.size());
  auto seed = decodeBase64Standard(keyText.value);
  if (!seed) {
    throw DecodingError(DecodingError::Kind::dataCorrupted, "privateKey", "The private key is not valid base64");
  }
  stored.privateKey.value = std::move(*seed);
  return stored;
}

/// The stored signer, or absent when there is no item.
std::optional<StoredSigner> read(SecretItemStore &store, std::string_view service) {
  Wiped data;
  const int status = store.copy(service, KeychainEd25519Signer::account, data.value);
  if (status == SecretStatus::itemNotFound) return std::nullopt;
  if (status != SecretStatus::success) throw KeychainFailure(status);
  return decodeStoredSigner(data.value);
}

StoredSigner loadOrCreate(SecretItemStore &store, std::string_view service) {
  if (auto existing = read(store, service)) return std::move(*existing);

  ensureSodium();
  StoredSigner created;
  created.id = "dev_" + ULID::generate(std::chrono::system_clock::now());
  created.privateKey.value.assign(crypto_sign_SEEDBYTES, '\0');
  randombytes_buf(created.privateKey.value.data(), created.privateKey.value.size());

  const Wiped item = encodeStoredSigner(created.id, created.privateKey.value);
  const int status = store.add(service, KeychainEd25519Signer::account, item.value);
  if (status == SecretStatus::success) return created;
  if (status == SecretStatus::duplicateItem) {
    // Another caller created the item in between: its key wins and ours is discarded.
    if (auto existing = read(store, service)) return std::move(*existing);
    throw KeychainFailure(SecretStatus::duplicateItem);
  }
  throw KeychainFailure(status);
}

} // namespace

KeychainEd25519Signer::KeychainEd25519Signer(SecretItemStore &store, std::string_view service) {
  const StoredSigner stored = loadOrCreate(store, service);
  key_ = std::make_unique<const Ed25519SeedSigner>(stored.id, stored.privateKey.value);
}

} // namespace corvane
