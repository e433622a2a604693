/*
 * Turns a proposed action into canonical JSON and its SHA-256 hex digest, and keeps each approval
 * card under its id with two tracks: the card's state (pending, granted, denied, failed) and the
 * phase of its single use (open, reserved, consumed, failed). The calls go in order: propose, then
 * grant or deny, then reserve, and after that exactly one of commit, release or fail. Each step
 * looks up the record and refuses by throwing before it changes anything.
 */
#include "ExactActionApproval.h"

#include "Crypto/JCS.h"
#include "Platform/Graphemes.h"
#include "UUIDText.h"

#include <sodium.h>

namespace corvane {

std::optional<std::string> ProposedAction::promptText() const {
  const auto *object = arguments.asObject();
  if (!object) return std::nullopt;
  auto it = object->find("prompt");
  if (it == object->end() || !it->second.asString()) return std::nullopt;
  return *it->second.asString();
}

JSON ProposedAction::toJSON() const {
  JSON json = JSON::object();
  json["tool"] = tool;
  json["targetBotID"] = uuidText(targetBotID);
  json["arguments"] = arguments.toJSON();
  return json;
}

ProposedAction ProposedAction::fromJSON(const JSON &json) {
  const ObjectReader reader(json);
  ProposedAction action;
  action.tool = reader.required<std::string>("tool");
  action.targetBotID = decodeUUIDText(reader.required<std::string>("targetBotID"), "targetBotID");
  if (!reader.contains("arguments")) {
    throw DecodingError(DecodingError::Kind::keyNotFound, "arguments", "No value associated with key arguments");
  }
  action.arguments = JSONValue::fromJSON(json.at("arguments"));
  return action;
}

// The JSON is canonicalised before hashing, so equal actions give equal digests whatever their
// member order. Each byte becomes two hex digits, high nibble first: 0xA3 gives "a3", 64
// characters in all.
std::string ProposedAction::digest() const {
  const std::string canonical = JCS::canonicalize(dumpJSON(toJSON()));
  unsigned char hash[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(hash, reinterpret_cast<const unsigned char *>(canonical.data()), canonical.size());
  static constexpr char hex[] = "0123456789abcdef";
  std::string text;
  text.reserve(2 * sizeof hash);
  for (unsigned char byte : hash) {
    text += hex[byte >> 4];
    text += hex[byte & 0x0F];
  }
  return text;
}

ApprovalCard ApprovalStore::propose(ProposedAction action) {
  // The prompt is counted in graphemes, not bytes: a prompt of exactly 8000 passes and 8001
  // throws. An action without a string "prompt" is never limited.
  if (auto prompt = action.promptText(); prompt && Graphemes::count(*prompt) > static_cast<std::size_t>(maxPromptCharacters)) {
    throw ApprovalError::promptTooLong(maxPromptCharacters);
  }
  ApprovalCard card;
  card.id = QUuid::createUuid();
  card.digest = action.digest();
  card.action = std::move(action);
  records_[card.id] = Record{card, Phase::open, {}};
  return card;
}

ApprovalCard ApprovalStore::grant(const QUuid &id, const std::string &reviewedDigest, WallTime at) {
  auto it = records_.find(id);
  if (it == records_.end()) throw ApprovalError(ApprovalError::Kind::unknownApproval);
  ApprovalCard &card = it->second.card;
  if (card.state.kind != ApprovalCard::State::Kind::pending) throw ApprovalError(ApprovalError::Kind::invalidTransition);
  // The digest is recomputed from the stored action. A wrong reviewed digest is reported before a
  // stored-digest mismatch when both differ.
  const std::string digest = card.action.digest();
  if (reviewedDigest != digest) throw ApprovalError(ApprovalError::Kind::reviewedDigestMismatch);
  if (digest != card.digest) throw ApprovalError(ApprovalError::Kind::digestMismatch);
  card.state = ApprovalCard::State::granted(digest, at);
  return card;
}

void ApprovalStore::deny(const QUuid &id) {
  auto it = records_.find(id);
  if (it == records_.end()) throw ApprovalError(ApprovalError::Kind::unknownApproval);
  if (it->second.card.state.kind != ApprovalCard::State::Kind::pending) {
    throw ApprovalError(ApprovalError::Kind::invalidTransition);
  }
  it->second.card.state = ApprovalCard::State::denied();
}

std::optional<ApprovalCard> ApprovalStore::card(const QUuid &id) const {
  auto it = records_.find(id);
  if (it == records_.end()) return std::nullopt;
  return it->second.card;
}

void ApprovalStore::reserve(const QUuid &approvalID, const std::string &presentedDigest, const ProposedAction &action) {
  auto it = records_.find(approvalID);
  if (it == records_.end()) throw ApprovalError(ApprovalError::Kind::unknownApproval);
  Record &record = it->second;
  const std::string digest = action.digest();
  // All three must agree: the caller's digest, the digest stored at proposal, and the action
  // itself, compared member by member. A mismatch is reported before the phase or the grant is
  // checked.
  if (presentedDigest != digest || record.card.digest != digest || !(record.card.action == action)) {
    throw ApprovalError(ApprovalError::Kind::digestMismatch);
  }
  switch (record.phase) {
  case Phase::consumed:
  case Phase::reserved: throw ApprovalError(ApprovalError::Kind::replayRefused);
  case Phase::failed: throw ApprovalError(ApprovalError::Kind::terminalFailure);
  case Phase::open: break;
  }
  const auto &state = record.card.state;
  if (state.kind != ApprovalCard::State::Kind::granted || state.digest != digest) {
    throw ApprovalError(ApprovalError::Kind::notGranted);
  }
  // While reserved, a second reserve gets replayRefused until commit or release.
  record.phase = Phase::reserved;
}

void ApprovalStore::commit(const QUuid &approvalID, WallTime at) {
  auto it = records_.find(approvalID);
  // An unknown id and a wrong phase throw the same error.
  if (it == records_.end() || it->second.phase != Phase::reserved) throw ApprovalError(ApprovalError::Kind::invalidTransition);
  it->second.phase = Phase::consumed;
  it->second.phaseAt = at;
}

void ApprovalStore::release(const QUuid &approvalID) {
  auto it = records_.find(approvalID);
  // An unknown or unreserved id is ignored. Back in the open phase, the granted card can be
  // reserved again.
  if (it != records_.end() && it->second.phase == Phase::reserved) it->second.phase = Phase::open;
}

void ApprovalStore::fail(const QUuid &approvalID, WallTime at) {
  auto it = records_.find(approvalID);
  // This is quietly ignored unless reserved. Both the phase and the card state become failed, so
  // every later reserve throws terminalFailure.
  if (it == records_.end() || it->second.phase != Phase::reserved) return;
  it->second.phase = Phase::failed;
  it->second.phaseAt = at;
  it->second.card.state = ApprovalCard::State::failed(at);
}

} // namespace corvane
