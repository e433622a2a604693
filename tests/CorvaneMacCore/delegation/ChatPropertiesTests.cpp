/*
 * Tests how ChatPropertiesModel::build turns a DelegationTrace into coordinator and worker spans,
 * and how it turns signed receipts into rows with a verification outcome taken from a map of key
 * IDs to public keys. sampleTrace gives one finished subtask and one that never ran. The receipt
 * test signs sample receipts with seeded signers and checks each verification outcome against
 * known, absent, misfiled and wrong keys.
 */
#include "ChatPropertiesModel.h"
#include "Crypto/ReceiptSigning.h"
#include "Crypto/ReceiptVerifier.h"
#include "SampleReceipts.h"

#include <gtest/gtest.h>

using namespace corvane;
using Verification = ChatPropertiesModel::Verification;

namespace {

// The finished subtask "t2" is listed before the unrun "t1", so the expectations below show that
// spans keep trace order.
DelegationTrace sampleTrace() {
  DelegationTrace trace;
  trace.runID = QUuid::createUuid();
  trace.coordinator = {QUuid::createUuid(), "Planner", "Codex CLI", 40, 70};
  SubtaskTrace ran;
  ran.subtaskID = "t2";
  ran.title = "Second";
  ran.workerBotID = QUuid::createUuid();
  ran.workerName = "Worker";
  ran.providerLabel = "Claude Code CLI";
  ran.status = SubtaskStatus::done;
  ran.latencyMS = 12;
  ran.text = "reply";
  SubtaskTrace never;
  never.subtaskID = "t1";
  never.title = "First";
  trace.subtasks = {ran, never};
  return trace;
}

} // namespace

TEST(ChatPropertiesModel, SpansFollowTheTrace) {
  const auto trace = sampleTrace();
  const auto model = ChatPropertiesModel::build(trace, {}, {});
  EXPECT_EQ(model.coordinator, (ChatPropertiesModel::CoordinatorSpan{"Planner", "Codex CLI", 40, 70}));
  EXPECT_EQ(model.coordinatorProviderLabel(), "Codex CLI");
  ASSERT_EQ(model.workers.size(), 2u);
  EXPECT_EQ(model.workers[0], (ChatPropertiesModel::WorkerSpan{"t2", "Worker", "Claude Code CLI", SubtaskStatus::done, 12, {}, {}}));
  // The unrun subtask has no worker, so its span has empty names, queued status and no latency.
  EXPECT_EQ(model.workers[1], (ChatPropertiesModel::WorkerSpan{"t1", "", "", SubtaskStatus::queued, std::nullopt, {}, {}}));
  EXPECT_TRUE(model.receipts.empty());
  EXPECT_EQ(model, ChatPropertiesModel::build(trace, {}, {}));
  // Swapping the two subtasks must give an unequal model, so build keeps the trace's order and
  // does not sort by ID.
  auto swapped = trace;
  std::swap(swapped.subtasks[0], swapped.subtasks[1]);
  EXPECT_NE(model, ChatPropertiesModel::build(swapped, {}, {}));
}

TEST(ChatPropertiesModel, ReceiptRowsAndTheirVerification) {
  // Both signers use the key ID "dev_K" but different seeds, so the "wrong" map names the right ID
  // with a mismatched key.
  const Ed25519SeedSigner signer("dev_K", std::string(32, 'k'));
  const Ed25519SeedSigner stranger("dev_K", std::string(32, 's'));
  const ReceiptV2 signed_ = ReceiptVerifier::sign(test::fullReceipt(), signer);
  ReceiptV2 otherVersion = signed_;
  // The version is changed after signing, so verification with the correct key is expected to
  // fail.
  otherVersion.receiptVersion = "cv.v3";
  ReceiptV2 noProvider = ReceiptVerifier::sign(test::sparseReceipt(), signer);
  ASSERT_FALSE(noProvider.provider.hasValue());

  const std::map<std::string, std::string> known = {{"dev_K", signer.publicKeyRaw()}};
  const std::map<std::string, std::string> wrong = {{"dev_K", stranger.publicKeyRaw()}};
  const std::map<std::string, std::string> other = {{"dev_other", signer.publicKeyRaw()}};
  struct Case {
    const ReceiptV2 &receipt;
    const std::map<std::string, std::string> &keys;
    Verification expected;
  };
  const std::map<std::string, std::string> none;
  // No key for the ID, or a key filed under another ID, gives notChecked. A mismatched key or an
  // altered version gives failed. A receipt without a provider still verifies.
  const Case cases[] = {
      {signed_, known, Verification::verified}, {signed_, none, Verification::notChecked},
      {signed_, other, Verification::notChecked}, {signed_, wrong, Verification::failed},
      {otherVersion, known, Verification::failed}, {noProvider, known, Verification::verified},
  };
  for (const auto &c : cases) EXPECT_EQ(ChatPropertiesModel::verification(c.receipt, c.keys), c.expected);

  const auto model = ChatPropertiesModel::build(sampleTrace(), {signed_, noProvider}, known);
  ASSERT_EQ(model.receipts.size(), 2u);
  EXPECT_EQ(model.receipts[0].id, signed_.id);
  EXPECT_EQ(model.receipts[0].providerLabel, "groq");
  EXPECT_EQ(model.receipts[0].latencyMS, 1250);
  EXPECT_EQ(model.receipts[0].kind, ReceiptV2::Kind::orchestratedChild);
  EXPECT_EQ(model.receipts[0].usage, signed_.usage);
  // A receipt with no provider is shown with the label "none".
  EXPECT_EQ(model.receipts[1].providerLabel, "none");
  EXPECT_EQ(fromRawValue<Verification>("notChecked"), Verification::notChecked);
  // Raw values are matched case-sensitively, so "Verified" is rejected.
  EXPECT_FALSE(fromRawValue<Verification>("Verified"));
}
