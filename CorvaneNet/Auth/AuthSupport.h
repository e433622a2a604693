#pragma once

// Small pieces the account clients share: reading the items of a URL query or fragment, and the
// PKCE tokens (random base64url text and the S256 challenge).

#include <QString>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::AuthSupport {

/// One item of a query: its percent-decoded name, and its percent-decoded value, absent when the
/// item has no "=".
struct QueryItem {
  QString name;
  std::optional<QString> value;
};

/// The items of a query or fragment in its percent-encoded form, split at "&" (empty text: none).
/// Nothing is decoded but percent escapes ("+" stays "+"), so no text can make the reading fail.
std::vector<QueryItem> queryItems(const QString &encoded);
/// The first item named exactly `name` (which may have no value).
const QueryItem *firstItem(const std::vector<QueryItem> &items, QStringView name);

/// "name=value&..." with every character but the unreserved ones (and those in `keep`)
/// percent-encoded.
QString encodeQuery(const std::vector<std::pair<QString, QString>> &items, const QByteArray &keep = {});

/// 32 bytes from libsodium's random source as unpadded base64url: 43 characters of A-Z, a-z, 0-9,
/// "-" and "_".
std::string randomToken();
/// The S256 challenge of a PKCE verifier: unpadded base64url of the SHA-256 of its UTF-8 bytes.
std::string s256Challenge(std::string_view verifier);

} // namespace corvane::AuthSupport
