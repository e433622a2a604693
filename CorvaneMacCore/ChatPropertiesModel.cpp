/*
 * Builds the inspector record from a delegation trace and a receipt list. The coordinator's fields
 * are copied, there is one worker span per subtask in trace order, and one row per receipt in
 * order, each with its signature status.
 */
#include "ChatPropertiesModel.h"

#include "Crypto/ReceiptVerifier.h"

namespace corvane {

ChatPropertiesModel::Verification ChatPropertiesModel::verification(
    const ReceiptV2 &receipt, const std::map<std::string, std::string> &publicKeysByKID) {
  // A missing key gives notChecked, so only a receipt whose signer's key is present can come out
  // as failed.
  if (publicKeysByKID.empty()) return Verification::notChecked;
  auto it = publicKeysByKID.find(receipt.signer.kid);
  if (it == publicKeysByKID.end()) return Verification::notChecked;
  // verify() never throws: a receipt that cannot be canonicalised reads as not verified.
  return ReceiptVerifier::verify(receipt, it->second) ? Verification::verified : Verification::failed;
}

ChatPropertiesModel ChatPropertiesModel::build(const DelegationTrace &trace, const std::vector<ReceiptV2> &receipts,
                                               const std::map<std::string, std::string> &publicKeysByKID) {
  ChatPropertiesModel model;
  model.coordinator = {trace.coordinator.botName, trace.coordinator.providerLabel, trace.coordinator.planLatencyMS,
                       trace.coordinator.synthesisLatencyMS};
  for (const auto &subtask : trace.subtasks) {
    model.workers.push_back({subtask.subtaskID, subtask.workerName, subtask.providerLabel, subtask.status,
                             subtask.latencyMS, subtask.usage, subtask.failoverTrace});
  }
  for (const auto &receipt : receipts) {
    ReceiptRow row;
    row.id = receipt.id;
    row.kind = receipt.kind;
    row.status = receipt.status;
    // A receipt without a provider shows "none".
    row.providerLabel = receipt.provider.hasValue() ? std::string(rawValue(*receipt.provider)) : std::string("none");
    row.latencyMS = receipt.latencyMS;
    row.usage = receipt.usage;
    row.verification = verification(receipt, publicKeysByKID);
    model.receipts.push_back(std::move(row));
  }
  return model;
}

} // namespace corvane
