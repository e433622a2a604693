#pragma once

// The signed free-route manifest: its download from the maker's service and the built-in copy used
// until a download succeeds. Also the download and check that the model index client shares.

#include "Crypto/DocumentRecords.h"
#include "Models/JSONCoding.h"
#include "Net/EgressPolicy.h"
#include "Net/HTTPTransport.h"
#include "Net/ProviderError.h"

#include <QByteArray>
#include <QString>
#include <QUrl>
#include <QCoro/QCoroTask>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace corvane {

class ManifestClient final {
public:
  ManifestClient() = delete;

  /// The origin of the maker's service that serves the signed documents (https, no path), from the
  /// build setting. An empty URL when the build names none: every fetch from it is refused locally.
  static const QUrl &defaultBaseURL();

  /// The manifest the engine starts with: three legs, the third retired, kid "bundled".
  static const FreeRouteManifest &bundledFallback();

  /// Downloads "api/v2/manifest/free-routes" under `from`, decodes it and checks its signature
  /// under `expectedPublicKeyRaw` (the raw 32-byte Ed25519 key of the documents' signer).
  ///
  /// Throws `decoding` "egress_blocked" without sending when `egress` refuses the request, the
  /// transport's and the body's failures unchanged, `http` (status only) for a status outside
  /// 200-299, `decoding` "response_too_large" past 4,000,000 body bytes, the decoder's
  /// DecodingError, and `decoding` "invalid_manifest_signature" when the signature does not verify.
  /// With no key the document cannot be checked and is refused the same way: an unverified
  /// manifest would decide where prompts are sent.
  static QCoro::Task<FreeRouteManifest> fetch(QUrl from, std::shared_ptr<HTTPTransport> transport,
                                              std::optional<std::string> expectedPublicKeyRaw = documentsPublicKey(),
                                              EgressPolicy::Rules egress = EgressPolicy::standard());
};

/// The download and check both signed documents go through.
namespace SignedDocuments {

/// Whole bodies larger than this are refused.
inline constexpr qsizetype maxBodyBytes = 4'000'000;
inline constexpr std::chrono::milliseconds requestTimeout{60'000};

/// The request for `relativePath` under `base`: "GET", "Accept: application/json", 60 s time-out.
HTTPRequest request(const QUrl &base, const QString &relativePath);

/// Sends `request` after the egress check (vault mode device_only) and reads its whole body, with
/// the failures listed at ManifestClient::fetch.
QCoro::Task<QByteArray> download(HTTPRequest request, std::shared_ptr<HTTPTransport> transport,
                                 EgressPolicy::Rules egress);

/// Decodes `body` as a `Document` and accepts it only when its signature verifies under `key`
/// over the body as received; otherwise throws `decoding` with `invalidSignatureCode`. Decoding
/// errors are passed on.
template <typename Document>
Document decodeVerified(const QByteArray &body, const std::optional<std::string> &key,
                        std::string_view invalidSignatureCode) {
  const std::string_view text(body.constData(), static_cast<std::size_t>(body.size()));
  Document document = Document::fromJSON(parseJSON(text));
  if (!key || !verifyDocumentText(text, document.sig, *key)) {
    throw ProviderError::decoding(std::string(invalidSignatureCode));
  }
  return document;
}

} // namespace SignedDocuments

} // namespace corvane
