#include "Crypto/KeychainEd25519Signer.h"
#include "Crypto/ReceiptVerifier.h"
#include "SampleReceipts.h"

#include <gtest/gtest.h>

#include <sodium.h>

#include <functional>
#include <thread>

using namespace corvane;

namespace {

constexpr std::string_view kService = KeychainEd25519Signer::defaultService;

std::string storedItem(InMemorySecretItemStore &store, std::string_view service = kService) {
  std::string value;
  EXPECT_EQ(store.copy(service, "device", value), SecretStatus::success);
  return value;
}

std::string base64(std::string_view bytes) {
  std::string text(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(text.data(), text.size(), reinterpret_cast<const unsigned char *>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  text.pop_back();
  return text;
}

/// Passes calls to an in-memory store, letting a test step in before a call is answered.
class ScriptedStore final : public SecretItemStore {
public:
  InMemorySecretItemStore inner;
  std::function<int()> beforeAdd;
  int copies = 0;

  int add(std::string_view service, std::string_view account, const std::string &value) override {
    if (beforeAdd) {
      if (const int status = beforeAdd(); status != SecretStatus::success) return status;
    }
    return inner.add(service, account, value);
  }
  int update(std::string_view service, std::string_view account, const std::string &value) override {
    return inner.update(service, account, value);
  }
  int copy(std::string_view service, std::string_view account, std::string &value) override {
    ++copies;
    return inner.copy(service, account, value);
  }
  int remove(std::string_view service, std::string_view account) override { return inner.remove(service, account); }
  int list(std::string_view service, std::vector<SecretItemInfo> &items) override { return inner.list(service, items); }
};

} // namespace

TEST(SignerKeychain, FirstUseCreatesTheKeyAndLaterUsesReadIt) {
  InMemorySecretItemStore store;
  const KeychainEd25519Signer first(store, kService);
  ASSERT_EQ(first.kid().size(), 30u);
  EXPECT_TRUE(first.kid().starts_with("dev_"));
  EXPECT_EQ(first.kid().find_first_not_of("0123456789ABCDEFGHJKMNPQRSTVWXYZ", 4), std::string::npos);
  EXPECT_EQ(first.publicKeyRaw().size(), 32u);

  const JSON item = parseJSON(storedItem(store));
  ASSERT_EQ(item.size(), 2u);
  EXPECT_EQ(item.begin().key(), "id");
  EXPECT_EQ(item["id"], first.kid());
  EXPECT_EQ(item["privateKey"].get<std::string>().size(), 44u);

  const KeychainEd25519Signer second(store, kService);
  EXPECT_EQ(second.kid(), first.kid());
  EXPECT_EQ(second.publicKeyRaw(), first.publicKeyRaw());

  const KeychainEd25519Signer other(store, "ai.corvane.other-key");
  EXPECT_NE(other.kid(), first.kid());
  EXPECT_NE(other.publicKeyRaw(), first.publicKeyRaw());

  const ReceiptV2 signed_ = ReceiptVerifier::sign(test::fullReceipt(), second);
  EXPECT_TRUE(ReceiptVerifier::verify(signed_, first.publicKeyRaw()));
  EXPECT_FALSE(ReceiptVerifier::verify(signed_, other.publicKeyRaw()));
}

TEST(SignerKeychain, AStoredKeyIsUsedAsItStands) {
  InMemorySecretItemStore store;
  const std::string seed(32, '\x42');
  ASSERT_EQ(store.add(kService, "device", R"({"privateKey":")" + base64(seed) + R"(","id":"dev_custom","extra":1})"),
            SecretStatus::success);
  const KeychainEd25519Signer signer(store, kService);
  EXPECT_EQ(signer.kid(), "dev_custom");
  EXPECT_EQ(signer.publicKeyRaw(), Ed25519SeedSigner("x", seed).publicKeyRaw());
}

TEST(SignerKeychain, AnUnreadableItemFailsAndStaysUntouched) {
  const auto decoding = [](DecodingError::Kind kind) {
    return [kind](const std::exception_ptr &error) {
      try {
        std::rethrow_exception(error);
      } catch (const DecodingError &e) {
        EXPECT_EQ(e.kind(), kind);
      } catch (...) {
        ADD_FAILURE() << "not a decoding error";
      }
    };
  };
  const std::vector<std::pair<std::pair<const char *, std::string>, std::function<void(const std::exception_ptr &)>>>
      cases = {
          {{"not JSON", "not json at all"}, decoding(DecodingError::Kind::dataCorrupted)},
          {{"id missing", R"({"privateKey":")" + base64(std::string(32, 'k')) + R"("})"},
           decoding(DecodingError::Kind::keyNotFound)},
          {{"key not base64", R"({"id":"dev_x","privateKey":"***"})"}, decoding(DecodingError::Kind::dataCorrupted)},
          {{"unpadded key", R"({"id":"dev_x","privateKey":")" + base64(std::string(32, 'k')).substr(0, 43) + R"("})"},
           decoding(DecodingError::Kind::dataCorrupted)},
          {{"31-byte seed", R"({"id":"dev_x","privateKey":")" + base64(std::string(31, 'k')) + R"("})"},
           [](const std::exception_ptr &error) {
             try {
               std::rethrow_exception(error);
             } catch (const SigningKeyError &e) {
               EXPECT_EQ(e.kind(), SigningKeyError::Kind::invalidSeedLength);
             } catch (...) {
               ADD_FAILURE() << "not a key error";
             }
           }},
      };
  for (const auto &[item, check] : cases) {
    SCOPED_TRACE(item.first);
    InMemorySecretItemStore store;
    ASSERT_EQ(store.add(kService, "device", item.second), SecretStatus::success);
    const int callsBefore = store.calls();
    std::exception_ptr error;
    try {
      KeychainEd25519Signer signer(store, kService);
    } catch (...) {
      error = std::current_exception();
    }
    ASSERT_TRUE(error);
    check(error);
    EXPECT_EQ(store.calls(), callsBefore + 1); // one read, nothing written
    EXPECT_EQ(storedItem(store), item.second);
  }
}

TEST(SignerKeychain, StoreFailuresCarryTheirStatus) {
  InMemorySecretItemStore locked;
  locked.failAllWith(SecretStatus::unavailable);
  try {
    KeychainEd25519Signer signer(locked, kService);
    FAIL() << "constructed";
  } catch (const KeychainFailure &failure) {
    EXPECT_EQ(failure.status(), SecretStatus::unavailable);
    EXPECT_EQ(failure, KeychainFailure(-25291));
    EXPECT_FALSE(failure.userMessage().empty());
  }

  ScriptedStore refusing;
  refusing.beforeAdd = [] { return SecretStatus::param; };
  try {
    KeychainEd25519Signer signer(refusing, kService);
    FAIL() << "constructed";
  } catch (const KeychainFailure &failure) {
    EXPECT_EQ(failure.status(), SecretStatus::param);
  }
}

TEST(SignerKeychain, ALostAddRaceKeepsTheKeyThatWasStoredFirst) {
  ScriptedStore store;
  std::string winnerKid;
  std::string winnerKey;
  store.beforeAdd = [&] {
    // Another caller stores its key between our lookup and our add.
    InMemorySecretItemStore scratch;
    const KeychainEd25519Signer winner(scratch, kService);
    winnerKid = winner.kid();
    winnerKey = winner.publicKeyRaw();
    EXPECT_EQ(store.inner.add(kService, "device", storedItem(scratch)), SecretStatus::success);
    return SecretStatus::success; // our add then meets the duplicate
  };
  const KeychainEd25519Signer signer(store, kService);
  EXPECT_EQ(signer.kid(), winnerKid);
  EXPECT_EQ(signer.publicKeyRaw(), winnerKey);
  EXPECT_EQ(store.copies, 2);

  // Reported duplicate, yet still not readable.
  ScriptedStore vanishing;
  vanishing.beforeAdd = [] { return SecretStatus::duplicateItem; };
  try {
    KeychainEd25519Signer lost(vanishing, kService);
    FAIL() << "constructed";
  } catch (const KeychainFailure &failure) {
    EXPECT_EQ(failure.status(), SecretStatus::duplicateItem);
  }
}

TEST(SignerKeychain, ConcurrentFirstUsesOnWorkerThreadsAgreeOnOneKey) {
  InMemorySecretItemStore store;
  constexpr int kThreads = 8;
  std::vector<std::string> kids(kThreads), keys(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      const KeychainEd25519Signer signer(store, kService);
      kids[i] = signer.kid();
      keys[i] = signer.publicKeyRaw();
    });
  }
  for (auto &thread : threads) thread.join();
  for (int i = 1; i < kThreads; ++i) {
    EXPECT_EQ(kids[i], kids[0]);
    EXPECT_EQ(keys[i], keys[0]);
  }
  EXPECT_EQ(KeychainEd25519Signer(store, kService).kid(), kids[0]);
}
