/*
 * Exercises Ed25519 receipt signing, base64url encoding, receipt hashing and chain checks on top
 * of libsodium. ReceiptVerifier::sign fills in a receipt's signer block and sig using an
 * Ed25519SeedSigner. verify checks the signature over the JCS canonical JSON without sig, while
 * hash takes SHA-256 over the canonical form including sig. The next receipt stores that hash as
 * prevHash. verifyChain and verifyStoredChain follow these links from genesisHash and report the
 * first broken index. The Stored variants work on the saved JSON text rather than on decoded
 * receipts.
 */
#include "Crypto/JCS.h"
#include "Crypto/ReceiptVerifier.h"
#include "SampleReceipts.h"

#include <gtest/gtest.h>

#include <sodium.h>

#include <fstream>
#include <functional>
#include <sstream>

using namespace corvane;

namespace {

// Decodes hex with libsodium into a buffer half the input length, then trims it to the decoded
// size. Bad input records a test failure instead of throwing, and empty hex gives empty bytes.
std::string fromHex(std::string_view hex) {
  std::string bytes(hex.size() / 2, '\0');
  std::size_t length = 0;
  if (sodium_hex2bin(reinterpret_cast<unsigned char *>(bytes.data()), bytes.size(), hex.data(), hex.size(), nullptr,
                     &length, nullptr) != 0) {
    ADD_FAILURE() << "bad hex " << hex;
  }
  bytes.resize(length);
  return bytes;
}

// 32 bytes, the seed size Ed25519SeedSigner accepts; 31 and 33 throw below.
std::string seedOf(char fill) { return std::string(32, fill); }

// Maps the URL-safe characters to their standard-alphabet counterparts, used to build signature
// text that decoding must refuse.
std::string toStandardAlphabet(std::string text) {
  for (char &c : text) {
    if (c == '-') c = '+';
    if (c == '_') c = '/';
  }
  return text;
}

} // namespace

// RFC 8032 section 7.1, TEST 1 to 3.
TEST(ReceiptSigning, RFC8032VectorsSignAndVerifyThroughTheSignerSeam) {
  struct Vector {
    const char *secret, *publicKey, *message, *signature;
  };
  const Vector vectors[] = {
      {"9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60",
       "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
       "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe24655141438e7a100b"},
      {"4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb",
       "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "72",
       "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613d0f11d8c387b2eaeb4302aeeb00d291612bb0c00"},
      {"c5aa8df43f9f837bedb7442f31dcb7b166d38535076f094b85ce3a2e0b4458f7",
       "fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025", "af82",
       "6291d657deec24024827e69c3abe01a30ce548a284743a445e3680d7db5ac3ac18ff9b538d16f290ae67f760984dc6594a7c15e9716ed28dc027beceea1ec40a"},
  };
  for (const auto &v : vectors) {
    // Each vector's secret serves as the 32-byte seed. Calls go through the ReceiptSigning
    // reference, so the interface, not only the concrete class, must produce the expected key and
    // signature.
    const Ed25519SeedSigner signer("test", fromHex(v.secret));
    const ReceiptSigning &seam = signer;
    const std::string message = fromHex(v.message);
    EXPECT_EQ(seam.publicKeyRaw(), fromHex(v.publicKey));
    EXPECT_EQ(seam.sign(message), fromHex(v.signature));
    EXPECT_TRUE(ReceiptVerifier::verifyEd25519(message, fromHex(v.signature), seam.publicKeyRaw()));
    // Appending one byte to the message must make the same signature fail.
    EXPECT_FALSE(ReceiptVerifier::verifyEd25519(message + "x", fromHex(v.signature), seam.publicKeyRaw()));
  }
  EXPECT_THROW(Ed25519SeedSigner("test", std::string(31, 'k')), SigningKeyError);
  EXPECT_THROW(Ed25519SeedSigner("test", std::string(33, 'k')), SigningKeyError);
}

TEST(ReceiptSigning, WycheproofValidVectorsVerifyAndInvalidOnesDoNot) {
  // The data directory comes from the CORVANE_TEST_DATA_DIR macro, and a missing file stops the
  // test.
  std::ifstream file(std::string(CORVANE_TEST_DATA_DIR) + "/ed25519/ed25519_test.json");
  ASSERT_TRUE(file.good());
  std::stringstream text;
  text << file.rdbuf();
  const JSON document = parseJSON(text.str());
  int valid = 0, invalid = 0;
  for (const auto &group : document["testGroups"]) {
    // Every test in a group is verified against that group's public key.
    const std::string publicKey = fromHex(group["publicKey"]["pk"].get<std::string>());
    for (const auto &t : group["tests"]) {
      const std::string result = t["result"].get<std::string>();
      const bool verified = ReceiptVerifier::verifyEd25519(fromHex(t["msg"].get<std::string>()),
                                                           fromHex(t["sig"].get<std::string>()), publicKey);
      if (result == "valid") {
        ++valid;
        EXPECT_TRUE(verified) << "tcId " << t["tcId"];
      } else if (result == "invalid") {
        ++invalid;
        EXPECT_FALSE(verified) << "tcId " << t["tcId"];
      } else {
        // Any result kind other than valid or invalid counts as a failure, so no vector passes
        // unchecked.
        ADD_FAILURE() << "unexpected result kind " << result << " in tcId " << t["tcId"];
      }
    }
  }
  // Comparing the counted cases with numberOfTests catches groups or tests that the loops never
  // reached.
  EXPECT_EQ(valid + invalid, document["numberOfTests"].get<int>());
}

TEST(ReceiptSigning, Base64URLAcceptsOnlyTheCanonicalUnpaddedForm) {
  EXPECT_EQ(base64URLDecode(""), std::string());
  EXPECT_EQ(base64URLDecode("-_8"), std::string("\xfb\xff", 2));
  EXPECT_EQ(base64URLEncode(std::string("\xfb\xff", 2)), "-_8");
  // The refused forms are a length leaving one spare character, padding, standard-alphabet
  // characters, non-zero unused bits in the last character, spaces, newlines and non-ASCII bytes.
  // Only the canonical unpadded spelling decodes.
  for (const char *bad : {"abcde", "-_8=", "+/8", "-_9", "Zg==", "Zh", "Zm9v YmFy", "Zm9v\n", "Zg\xc3\xa9"}) {
    EXPECT_EQ(base64URLDecode(bad), std::nullopt) << bad;
  }
  const std::string bytes(64, '\xa7');
  const std::string text = base64URLEncode(bytes);
  // 64 bytes are 512 bits, which is 85 full six-bit characters plus one partial, so 86 characters
  // with no padding. A signature has the same length.
  EXPECT_EQ(text.size(), 86u);
  EXPECT_EQ(base64URLDecode(text), bytes);
  // Lengths 0 to 39 cover every remainder modulo 3, so each shape of the encoding's tail gets a
  // round trip.
  for (std::size_t length = 0; length < 40; ++length) {
    std::string data(length, '\0');
    for (std::size_t i = 0; i < length; ++i) data[i] = static_cast<char>(i * 37 + 11);
    EXPECT_EQ(base64URLDecode(base64URLEncode(data)), data) << length;
  }
}

TEST(ReceiptSigning, SignedReceiptVerifiesAndSigningKeepsTheCallersReceipt) {
  const Ed25519SeedSigner signer("dev_01JSIGNER0000000000000000", seedOf('s'));
  const ReceiptV2 unsigned_ = test::fullReceipt();
  const ReceiptV2 signed_ = ReceiptVerifier::sign(unsigned_, signer);
  // sign returns a new receipt and must leave its argument unchanged.
  EXPECT_EQ(unsigned_, test::fullReceipt());
  EXPECT_EQ(signed_.signer.kid, signer.kid());
  EXPECT_EQ(signed_.signer.kind, ReceiptV2::Signer::Kind::device);
  // 86 characters is the unpadded base64url form of a 64-byte signature.
  EXPECT_EQ(signed_.sig.size(), 86u);
  EXPECT_TRUE(ReceiptVerifier::verify(signed_, signer.publicKeyRaw()));
  // The signed bytes are the canonical JSON without the top-level sig.
  JSON withoutSig = signed_.toJSON();
  withoutSig.erase("sig");
  EXPECT_EQ(ReceiptVerifier::signedBytes(signed_), JCS::canonicalize(withoutSig));
  ReceiptV2 blank = signed_;
  blank.sig.clear();
  // Clearing sig gives the same signed bytes, so the value of an earlier signature never feeds
  // into the bytes being signed.
  EXPECT_EQ(ReceiptVerifier::signedBytes(blank), ReceiptVerifier::signedBytes(signed_));

  const Ed25519SeedSigner other("dev_other", seedOf('o'));
  EXPECT_FALSE(ReceiptVerifier::verify(signed_, other.publicKeyRaw()));
  // A sparse receipt, with its omitted and null members, also signs and verifies.
  EXPECT_TRUE(ReceiptVerifier::verify(ReceiptVerifier::sign(test::sparseReceipt(), signer), signer.publicKeyRaw()));
}

TEST(ReceiptSigning, ChangingAnyMemberBreaksTheSignature) {
  const Ed25519SeedSigner signer("dev_01JSIGNER0000000000000000", seedOf('s'));
  const ReceiptV2 signed_ = ReceiptVerifier::sign(test::fullReceipt(), signer);
  using Mutation = std::function<void(ReceiptV2 &)>;
  // Every top-level member has a mutation, as do the nested usage, key_ref, trace and signer
  // fields and the order of children. Each one must make verification fail.
  const std::vector<std::pair<const char *, Mutation>> mutations = {
      {"receipt_version", [](ReceiptV2 &r) { r.receiptVersion = "cv.v3"; }},
      {"id", [](ReceiptV2 &r) { r.id += "0"; }},
      {"kind", [](ReceiptV2 &r) { r.kind = ReceiptV2::Kind::single; }},
      {"parent_id", [](ReceiptV2 &r) { r.parentID.reset(); }},
      {"children", [](ReceiptV2 &r) { r.children->push_back("rcpt_C"); }},
      {"children order", [](ReceiptV2 &r) { std::swap((*r.children)[0], (*r.children)[1]); }},
      {"status", [](ReceiptV2 &r) { r.status = ReceiptV2::Status::partial; }},
      {"platform", [](ReceiptV2 &r) { r.platform = Platform::web; }},
      {"route_mode", [](ReceiptV2 &r) { r.routeMode = RouteMode::best; }},
      {"created_at", [](ReceiptV2 &r) { r.createdAt = "2025-06-01T12:00:00.001Z"; }},
      {"completed_at", [](ReceiptV2 &r) { r.completedAt = "2025-06-01T12:00:01.251Z"; }},
      {"model_used", [](ReceiptV2 &r) { r.modelUsed = std::nullopt; }},
      {"model_requested", [](ReceiptV2 &r) { r.modelRequested = "best"; }},
      {"provider", [](ReceiptV2 &r) { r.provider = ProviderID::gemini; }},
      {"pool_source", [](ReceiptV2 &r) { r.poolSource = PoolSource::byokPaid; }},
      {"privacy_tier", [](ReceiptV2 &r) { r.privacyTier = PrivacyTier::zdr; }},
      {"key_ref", [](ReceiptV2 &r) { r.keyRef.reset(); }},
      {"key_ref.vault_mode", [](ReceiptV2 &r) { r.keyRef->vaultMode = VaultMode::cloudVault; }},
      {"key_ref.key_last4", [](ReceiptV2 &r) { r.keyRef->keyLast4 = std::string("wxy0"); }},
      {"usage.input_tokens", [](ReceiptV2 &r) { r.usage.inputTokens = std::int64_t{1001}; }},
      {"usage.output_tokens", [](ReceiptV2 &r) { r.usage.outputTokens = std::nullopt; }},
      {"usage.source", [](ReceiptV2 &r) { r.usage.source = ReceiptV2::Usage::Source::estimated; }},
      {"provider_cost_usd", [](ReceiptV2 &r) { r.providerCostUSD = std::string("0.00013"); }},
      {"cost_basis", [](ReceiptV2 &r) { r.costBasis = ReceiptV2::CostBasis::reported; }},
      {"saved_vs_flagship_usd", [](ReceiptV2 &r) { r.savedVsFlagshipUSD = std::nullopt; }},
      {"flagship_reference", [](ReceiptV2 &r) { r.flagshipReference = "openai/gpt-5"; }},
      {"latency_ms", [](ReceiptV2 &r) { r.latencyMS += 1; }},
      {"ttfb_ms", [](ReceiptV2 &r) { r.ttfbMS = std::int64_t{311}; }},
      {"failover_trace removed entry", [](ReceiptV2 &r) { r.failoverTrace.pop_back(); }},
      {"trace seq", [](ReceiptV2 &r) { r.failoverTrace[0].seq = 5; }},
      {"trace provider", [](ReceiptV2 &r) { r.failoverTrace[0].provider = ProviderID::kilo; }},
      {"trace model", [](ReceiptV2 &r) { r.failoverTrace[0].model = "auto2"; }},
      {"trace pool_source", [](ReceiptV2 &r) { r.failoverTrace[0].poolSource = PoolSource::byokFree; }},
      {"trace outcome", [](ReceiptV2 &r) { r.failoverTrace[2].outcome = AttemptOutcome::cancelled; }},
      {"trace skip_reason", [](ReceiptV2 &r) { r.failoverTrace[0].skipReason = SkipReason::cooldown; }},
      {"trace http_status", [](ReceiptV2 &r) { r.failoverTrace[1].httpStatus = 430; }},
      {"trace error_code", [](ReceiptV2 &r) { r.failoverTrace[1].errorCode.reset(); }},
      {"trace retry_after_s", [](ReceiptV2 &r) { r.failoverTrace[1].retryAfterS = 2.5000001; }},
      {"trace latency_ms", [](ReceiptV2 &r) { r.failoverTrace[2].latencyMS = 1101; }},
      {"trace started_at", [](ReceiptV2 &r) { r.failoverTrace[2].startedAt = "2025-06-01T12:00:00.091Z"; }},
      {"signer.kind", [](ReceiptV2 &r) { r.signer.kind = ReceiptV2::Signer::Kind::server; }},
      {"signer.kid", [](ReceiptV2 &r) { r.signer.kid = "dev_01JOTHER00000000000000000"; }},
      {"prev_hash", [](ReceiptV2 &r) { r.prevHash[63] = '1'; }},
      {"sig", [](ReceiptV2 &r) { r.sig[10] = r.sig[10] == 'A' ? 'B' : 'A'; }},
  };
  for (const auto &[name, mutate] : mutations) {
    ReceiptV2 changed = signed_;
    mutate(changed);
    // Stops on a mutation that leaves the value as it was, which would make the verify check below
    // meaningless.
    ASSERT_NE(changed, signed_) << name;
    EXPECT_FALSE(ReceiptVerifier::verify(changed, signer.publicKeyRaw())) << name;
  }
}

TEST(ReceiptSigning, MalformedSignaturesAndKeysAreFalseWithoutThrowing) {
  const Ed25519SeedSigner signer("dev_01JSIGNER0000000000000000", seedOf('s'));
  const ReceiptV2 signed_ = ReceiptVerifier::sign(test::fullReceipt(), signer);
  const std::string signature = *base64URLDecode(signed_.sig);
  // Each bad signature is shaped so that decoding or the length check refuses it: padding,
  // standard-alphabet characters, 63 or 65 bytes, empty text, and an inserted space.
  const std::vector<std::pair<const char *, std::string>> sigs = {
      {"padded", signed_.sig + "=="},
      {"standard alphabet", toStandardAlphabet(base64URLEncode(std::string(64, '\xfb')))},
      {"63 bytes", base64URLEncode(signature.substr(0, 63))},
      {"65 bytes", base64URLEncode(signature + "x")},
      {"empty", ""},
      {"whitespace", signed_.sig.substr(0, 40) + " " + signed_.sig.substr(40)},
  };
  for (const auto &[name, sig] : sigs) {
    ReceiptV2 changed = signed_;
    changed.sig = sig;
    // Starts true, so a throw, which skips the assignment, also fails the EXPECT_FALSE below.
    bool result = true;
    EXPECT_NO_THROW(result = ReceiptVerifier::verify(changed, signer.publicKeyRaw())) << name;
    EXPECT_FALSE(result) << name;
  }
  // The standard-alphabet spelling of a real signature (when it differs) is refused.
  if (toStandardAlphabet(signed_.sig) != signed_.sig) {
    ReceiptV2 changed = signed_;
    changed.sig = toStandardAlphabet(signed_.sig);
    EXPECT_FALSE(ReceiptVerifier::verify(changed, signer.publicKeyRaw()));
  }
  // Public keys of 31 or 33 bytes, or 32 zero bytes, must all verify as false.
  EXPECT_FALSE(ReceiptVerifier::verify(signed_, signer.publicKeyRaw().substr(0, 31)));
  EXPECT_FALSE(ReceiptVerifier::verify(signed_, signer.publicKeyRaw() + "x"));
  EXPECT_FALSE(ReceiptVerifier::verify(signed_, std::string(32, '\0')));

  // A receipt that cannot be canonicalised is false too.
  ReceiptV2 unencodable = signed_;
  // An infinite double cannot be written as canonical JSON, and a lone 0xff byte is not valid
  // UTF-8, so verify must return false for both.
  unencodable.failoverTrace[1].retryAfterS = std::numeric_limits<double>::infinity();
  EXPECT_FALSE(ReceiptVerifier::verify(unencodable, signer.publicKeyRaw()));
  unencodable = signed_;
  unencodable.modelRequested = "\xff";
  EXPECT_FALSE(ReceiptVerifier::verify(unencodable, signer.publicKeyRaw()));
}

// verifySignedValue checks only the signature, while verify also requires the current receipt
// version. A correctly signed cv.v1 receipt therefore passes the first and fails the second.
TEST(ReceiptSigning, OnlyTheCurrentVersionVerifies) {
  const Ed25519SeedSigner signer("dev_01JSIGNER0000000000000000", seedOf('s'));
  ReceiptV2 receipt = test::fullReceipt();
  receipt.receiptVersion = "cv.v1";
  const ReceiptV2 signed_ = ReceiptVerifier::sign(receipt, signer);
  EXPECT_TRUE(ReceiptVerifier::verifySignedValue(signed_, signed_.sig, signer.publicKeyRaw()));
  EXPECT_FALSE(ReceiptVerifier::verify(signed_, signer.publicKeyRaw()));
}

TEST(ReceiptChain, HashIsLowerCaseHexOfTheWholeReceipt) {
  const Ed25519SeedSigner signer("dev_01JSIGNER0000000000000000", seedOf('s'));
  const ReceiptV2 signed_ = ReceiptVerifier::sign(test::fullReceipt(), signer);
  // The hash covers the receipt including sig, as lower-case hex of a 32-byte SHA-256 digest, so
  // replacing only the signature changes it.
  const std::string hash = ReceiptVerifier::hash(signed_);
  ASSERT_EQ(hash.size(), 64u);
  EXPECT_EQ(hash.find_first_not_of("0123456789abcdef"), std::string::npos);

  unsigned char digest[32];
  // Recomputes the digest independently over the canonical form of the whole signed receipt,
  // pinning down exactly which bytes are hashed.
  const std::string canonical = JCS::canonicalize(signed_);
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char *>(canonical.data()), canonical.size());
  EXPECT_EQ(fromHex(hash), std::string(reinterpret_cast<const char *>(digest), 32));

  ReceiptV2 otherSig = signed_;
  otherSig.sig = ReceiptVerifier::sign(test::sparseReceipt(), signer).sig;
  EXPECT_NE(ReceiptVerifier::hash(otherSig), hash);
  EXPECT_EQ(ReceiptVerifier::genesisHash, std::string(64, '0'));
}

namespace {

// Builds count signed receipts with ids rcpt_0 onward. The first links to genesisHash and each
// later prevHash is the hash of the previous signed receipt. Each link is set before signing, so
// the signature covers it.
std::vector<ReceiptV2> chainOf(const ReceiptSigning &signer, int count) {
  std::vector<ReceiptV2> chain;
  std::string previous(ReceiptVerifier::genesisHash);
  for (int i = 0; i < count; ++i) {
    ReceiptV2 receipt = test::fullReceipt("rcpt_" + std::to_string(i));
    receipt.prevHash = previous;
    chain.push_back(ReceiptVerifier::sign(receipt, signer));
    previous = ReceiptVerifier::hash(chain.back());
  }
  return chain;
}

} // namespace

TEST(ReceiptChain, VerifyChainReportsTheFirstBrokenLink) {
  const Ed25519SeedSigner signer("dev_01JSIGNER0000000000000000", seedOf('s'));
  const Ed25519SeedSigner otherKid("dev_01JOTHER00000000000000000", seedOf('s'));
  const std::string key = signer.publicKeyRaw();
  using Verdict = ReceiptVerifier::ChainVerdict;

  // A verdict holds whether the chain is intact and, if not, the index of the first receipt that
  // fails.
  EXPECT_EQ(ReceiptVerifier::verifyChain({}, key), (Verdict{true, std::nullopt}));
  const auto chain = chainOf(signer, 4);
  EXPECT_EQ(ReceiptVerifier::verifyChain(chain, key), (Verdict{true, std::nullopt}));
  // A key of the wrong length fails at the first receipt.
  EXPECT_EQ(ReceiptVerifier::verifyChain(chain, std::string(31, 'k')), (Verdict{false, 0}));

  {
    ReceiptV2 first = test::fullReceipt("rcpt_0");
    first.prevHash = std::string(63, '0') + "1";
    // The first receipt must link to genesisHash, so one differing hex digit breaks index 0.
    EXPECT_EQ(ReceiptVerifier::verifyChain({ReceiptVerifier::sign(first, signer)}, key), (Verdict{false, 0}));
  }
  // Repeating a receipt fails at index 1, where prevHash is genesisHash instead of the hash of
  // receipt 0.
  EXPECT_EQ(ReceiptVerifier::verifyChain({chain[0], chain[0]}, key), (Verdict{false, 1}));
  {
    // Correctly linked and signed, but sharing one id.
    ReceiptV2 second = test::fullReceipt("rcpt_0");
    second.prevHash = ReceiptVerifier::hash(chain[0]);
    EXPECT_EQ(ReceiptVerifier::verifyChain({chain[0], ReceiptVerifier::sign(second, signer)}, key),
              (Verdict{false, 1}));
  }
  {
    // The same key under another kid: the signer block differs from the first receipt's.
    std::vector<ReceiptV2> mixed(chain.begin(), chain.begin() + 2);
    ReceiptV2 third = test::fullReceipt("rcpt_2");
    third.prevHash = ReceiptVerifier::hash(mixed[1]);
    mixed.push_back(ReceiptVerifier::sign(third, otherKid));
    // Same key and a valid link, yet index 2 breaks because only the kid differs.
    EXPECT_EQ(ReceiptVerifier::verifyChain(mixed, key), (Verdict{false, 2}));
  }
  {
    // A link that points two receipts back.
    std::vector<ReceiptV2> skipped(chain.begin(), chain.begin() + 2);
    ReceiptV2 third = test::fullReceipt("rcpt_2");
    third.prevHash = ReceiptVerifier::hash(skipped[0]);
    skipped.push_back(ReceiptVerifier::sign(third, signer));
    // The signature is valid, but the link points to receipt 0 rather than 1, so the break is at
    // 2.
    EXPECT_EQ(ReceiptVerifier::verifyChain(skipped, key), (Verdict{false, 2}));
  }
  {
    // A version other than cv.v2, correctly linked and signed.
    std::vector<ReceiptV2> versioned(chain.begin(), chain.begin() + 1);
    ReceiptV2 second = test::fullReceipt("rcpt_1");
    second.receiptVersion = "cv.v3";
    second.prevHash = ReceiptVerifier::hash(versioned[0]);
    versioned.push_back(ReceiptVerifier::sign(second, signer));
    // The version is checked for each receipt in the chain, as verify does.
    EXPECT_EQ(ReceiptVerifier::verifyChain(versioned, key), (Verdict{false, 1}));
  }
  {
    // A tampered middle receipt breaks there; later receipts are not examined.
    auto tampered = chain;
    tampered[2].latencyMS += 1;
    // The changed latency no longer matches receipt 2's signature.
    EXPECT_EQ(ReceiptVerifier::verifyChain(tampered, key), (Verdict{false, 2}));
    auto unencodable = chain;
    unencodable[1].modelRequested = "\xff";
    // Invalid UTF-8 makes receipt 1 impossible to canonicalise, which counts as a break there.
    EXPECT_EQ(ReceiptVerifier::verifyChain(unencodable, key), (Verdict{false, 1}));
  }
}

// Long chains are checked on several threads; the verdict must still name the first break.
TEST(ReceiptChain, LongChainsReportTheFirstBreakInChainOrder) {
  const Ed25519SeedSigner signer("dev_01JSIGNER0000000000000000", seedOf('s'));
  const std::string key = signer.publicKeyRaw();
  const auto chain = chainOf(signer, 300);
  EXPECT_EQ(ReceiptVerifier::verifyChain(chain, key), (ReceiptVerifier::ChainVerdict{true, std::nullopt}));

  auto tampered = chain;
  tampered[270].status = ReceiptV2::Status::failed;
  // Receipt 200's signature does not cover receipt 201's content.
  tampered[201].sig = tampered[200].sig;
  tampered[299].prevHash = std::string(ReceiptVerifier::genesisHash);
  // There are breaks at 201, 270 and 299, and the lowest one is the verdict.
  EXPECT_EQ(ReceiptVerifier::verifyChain(tampered, key), (ReceiptVerifier::ChainVerdict{false, 201}));

  auto relinked = chain;
  relinked.erase(relinked.begin() + 250);
  // After removing 250, the receipt now at index 250 still links to the hash of the removed one.
  EXPECT_EQ(ReceiptVerifier::verifyChain(relinked, key), (ReceiptVerifier::ChainVerdict{false, 250}));
}

namespace {

/// The receipt's text with `sig` computed over the canonical form of the text itself.
std::string signedText(JSON json, const ReceiptSigning &signer) {
  // Erasing sig first keeps any old value out of the canonical bytes, and re-adding it places sig
  // last in the written text.
  json.erase("sig");
  json["sig"] = base64URLEncode(signer.sign(JCS::canonicalize(dumpJSON(json), "sig")));
  return dumpJSON(json);
}

} // namespace

TEST(ReceiptSigning, StoredReceiptsVerifyOverTheTextAsStored) {
  const Ed25519SeedSigner signer("dev_01JSIGNER0000000000000000", seedOf('s'));
  const std::string key = signer.publicKeyRaw();
  const ReceiptV2 full = ReceiptVerifier::sign(test::fullReceipt(), signer);
  const ReceiptV2 sparse = ReceiptVerifier::sign(test::sparseReceipt(), signer);
  // Returns the receipt's JSON with one member added or replaced, without signing again.
  const auto withMember = [](const ReceiptV2 &receipt, const char *name, JSON value) {
    JSON json = receipt.toJSON();
    json[name] = std::move(value);
    return json;
  };
  JSON notSigned = full.toJSON();
  notSigned.erase("sig");
  JSON oldVersion = full.toJSON();
  oldVersion["receipt_version"] = "cv.v1";
  // The same members written in reverse order, with spacing.
  std::string reordered = "{\n";
  const JSON fullJSON = full.toJSON();
  for (auto it = fullJSON.rbegin(); it != fullJSON.rend(); ++it) {
    // Writes members last to first, with spaces around colons and line breaks, so the text differs
    // from dumpJSON's output while the members stay the same.
    reordered += "  " + JSON(it.key()).dump() + " : " + it.value().dump() + (std::next(it) == fullJSON.rend() ? "\n" : ",\n");
  }
  reordered += "}\n";
  struct Case {
    const char *name;
    std::string text;
    bool verified;
  };
  // Verification works on the canonical form of the text itself, so member order and spacing do
  // not matter. Any member the signer did not sign, even a null one, breaks it, while a member
  // unknown to ReceiptV2 verifies if it was signed. A signed text still fails if it is not a
  // current-version receipt or if its sig is not a string.
  const std::vector<Case> cases = {
      {"as signed", dumpJSON(full.toJSON()), true},
      {"as signed, sparse", dumpJSON(sparse.toJSON()), true},
      {"the same members in another order and spacing", reordered, true},
      {"an extra member added after signing", dumpJSON(withMember(full, "note", "added later")), false},
      {"null for an absent optional member", dumpJSON(withMember(sparse, "parent_id", nullptr)), false},
      {"an extra member the signer signed", signedText(withMember(full, "note", "signed"), signer), true},
      {"a changed known member", dumpJSON(withMember(full, "latency_ms", 1)), false},
      {"no signature", dumpJSON(notSigned), false},
      {"a signature that is not text", dumpJSON(withMember(full, "sig", 7)), false},
      {"another version, signed", signedText(oldVersion, signer), false},
      {"signed but not a receipt", signedText(JSON{{"receipt_version", "cv.v2"}}, signer), false},
      {"not JSON", "{\"receipt_version\":", false},
      {"empty", "", false},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(ReceiptVerifier::verifyStored(c.text, key), c.verified) << c.name;
  }
  // Wrong-length and other keys fail for stored text too.
  EXPECT_FALSE(ReceiptVerifier::verifyStored(dumpJSON(full.toJSON()), std::string(31, 'k')));
  const Ed25519SeedSigner other("dev_other", seedOf('o'));
  EXPECT_FALSE(ReceiptVerifier::verifyStored(dumpJSON(full.toJSON()), other.publicKeyRaw()));
}

TEST(ReceiptChain, StoredChainsHashAndVerifyTheTextAsStored) {
  const Ed25519SeedSigner signer("dev_01JSIGNER0000000000000000", seedOf('s'));
  const std::string key = signer.publicKeyRaw();
  using Verdict = ReceiptVerifier::ChainVerdict;
  // The middle receipt carries a member this build does not know, signed with the rest; the next
  // one links to the hash of that whole text.
  std::vector<std::string> texts;
  std::string previous(ReceiptVerifier::genesisHash);
  for (int i = 0; i < 3; ++i) {
    ReceiptV2 receipt = test::fullReceipt("rcpt_" + std::to_string(i));
    receipt.prevHash = previous;
    // All three texts carry the same signer kid, since a signer block that differs from the first
    // receipt's breaks a chain.
    receipt.signer.kid = signer.kid();
    JSON json = receipt.toJSON();
    if (i == 1) json["note"] = "from a later version";
    texts.push_back(signedText(json, signer));
    // The link is SHA-256 over the canonicalised stored text, written as lower-case hex, so it
    // includes the unknown note member. The 65-byte buffer leaves room for the terminator.
    previous = [&] {
      unsigned char digest[crypto_hash_sha256_BYTES];
      const std::string canonical = JCS::canonicalize(std::string_view(texts.back()));
      crypto_hash_sha256(digest, reinterpret_cast<const unsigned char *>(canonical.data()), canonical.size());
      char hex[crypto_hash_sha256_BYTES * 2 + 1];
      sodium_bin2hex(hex, sizeof hex, digest, sizeof digest);
      return std::string(hex);
    }();
  }
  EXPECT_EQ(ReceiptVerifier::verifyStoredChain(texts, key), (Verdict{true, std::nullopt}));
  // An empty list of texts is an intact chain.
  EXPECT_EQ(ReceiptVerifier::verifyStoredChain({}, key), (Verdict{true, std::nullopt}));

  auto unsignedExtra = texts;
  JSON second = parseJSON(unsignedExtra[1]);
  second["other"] = true;
  unsignedExtra[1] = dumpJSON(second);
  // A member added to receipt 1 after signing fails its signature there.
  EXPECT_EQ(ReceiptVerifier::verifyStoredChain(unsignedExtra, key), (Verdict{false, 1}));

  auto unreadable = texts;
  unreadable[2] = "not a receipt";
  // Text that does not parse as a receipt breaks the chain at its own index.
  EXPECT_EQ(ReceiptVerifier::verifyStoredChain(unreadable, key), (Verdict{false, 2}));
  // Dropping the middle text leaves texts[2] linked to a hash that no text in the list has, so
  // index 1 breaks.
  EXPECT_EQ(ReceiptVerifier::verifyStoredChain({texts[0], texts[2]}, key), (Verdict{false, 1}));
}
