#pragma once

// Shared pieces of the ledger tests: a signer with a fixed key, signed receipts linked to a
// given hash, a store on a temporary file with a manual clock, and error capture for tasks.

#include "CoroHarness.h"
#include "SampleReceipts.h"

#include "Crypto/ReceiptSigning.h"
#include "Crypto/ReceiptVerifier.h"
#include "Models/WireDate.h"
#include "Ledger/SQLiteLedgerStore.h"
#include "Platform/Clock.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace corvane::test {

inline const Ed25519SeedSigner &ledgerSigner() {
  static const Ed25519SeedSigner signer("dev_01JLEDGERTESTKEY0000000000", std::string(32, '\x07'));
  return signer;
}

inline std::chrono::system_clock::time_point wireTime(std::string_view text) {
  auto time = WireDate::parse(text);
  if (!time) throw std::invalid_argument("bad wire time in test");
  return *time;
}

/// A sparse receipt with this id and time, linked to `prevHash` and signed.
inline ReceiptV2 signedReceipt(std::string id, std::string prevHash, std::string createdAt = "2025-06-01T12:00:00.000Z",
                               const ReceiptSigning &signer = ledgerSigner()) {
  ReceiptV2 receipt = sparseReceipt(std::move(id));
  receipt.createdAt = std::move(createdAt);
  receipt.prevHash = std::move(prevHash);
  return ReceiptVerifier::sign(receipt, signer);
}

/// The error a task fails with; a test failure when it succeeds or fails otherwise.
template <typename Error, typename T>
std::optional<Error> errorOf(QCoro::Task<T> task) {
  try {
    runTask(std::move(task));
  } catch (const Error &error) {
    return error;
  } catch (const std::exception &other) {
    ADD_FAILURE() << "unexpected error: " << other.what();
    return std::nullopt;
  }
  ADD_FAILURE() << "expected a failure";
  return std::nullopt;
}

/// A store on a fresh file in a temporary folder, with a manual clock.
class LedgerFixture : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    store_ = open();
  }

  std::filesystem::path file() const { return std::filesystem::path(dir_.path().toStdString()) / "ledger.sqlite"; }
  std::unique_ptr<SQLiteLedgerStore> open() { return runTask(SQLiteLedgerStore::open(file(), clock_)); }

  /// Appends a new signed receipt continuing the chain and returns it.
  ReceiptV2 appendNext(std::string id, std::string createdAt = "2025-06-01T12:00:00.000Z") {
    ReceiptV2 receipt = signedReceipt(std::move(id), runTask(store_->lastHash()), std::move(createdAt));
    runTask(store_->append(receipt));
    return receipt;
  }

  QTemporaryDir dir_;
  std::shared_ptr<ManualClock> clock_ = std::make_shared<ManualClock>(wireTime("2025-06-15T10:00:00.000Z"));
  std::unique_ptr<SQLiteLedgerStore> store_;
};

} // namespace corvane::test
