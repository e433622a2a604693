/*
 * Helpers for provider sign-in: parsing and building URL query strings, making random tokens, and
 * deriving the PKCE S256 challenge from a verifier. libsodium supplies the randomness and the
 * hash.
 */
#include "Auth/AuthSupport.h"

#include "Crypto/ReceiptVerifier.h"

#include <QUrl>

#include <sodium.h>

#include <array>
#include <stdexcept>

namespace corvane::AuthSupport {

std::vector<QueryItem> queryItems(const QString &encoded) {
  std::vector<QueryItem> items;
  if (encoded.isEmpty()) return items;
  // Splits on & and then at each piece's first =, percent-decoding both sides. Example: a=1&b
  // gives a with value 1 and b with no value, and x=1=2 gives x with value 1=2.
  for (const QStringView piece : QStringView(encoded).split(u'&')) {
    const auto equals = piece.indexOf(u'=');
    const auto decode = [](QStringView text) {
      return QString::fromUtf8(QByteArray::fromPercentEncoding(text.toUtf8()));
    };
    if (equals < 0) {
      items.push_back({decode(piece), std::nullopt});
    } else {
      items.push_back({decode(piece.left(equals)), decode(piece.mid(equals + 1))});
    }
  }
  return items;
}

const QueryItem *firstItem(const std::vector<QueryItem> &items, QStringView name) {
  for (const auto &item : items) {
    if (item.name == name) return &item;
  }
  return nullptr;
}

// Names are fully percent-encoded, while values leave the characters in keep unescaped; pairs are
// joined with & in the given order.
QString encodeQuery(const std::vector<std::pair<QString, QString>> &items, const QByteArray &keep) {
  QString query;
  for (const auto &[name, value] : items) {
    if (!query.isEmpty()) query += u'&';
    query += QString::fromLatin1(QUrl::toPercentEncoding(name)) + u'=' +
             QString::fromLatin1(QUrl::toPercentEncoding(value, keep));
  }
  return query;
}

std::string randomToken() {
  // sodium_init may be called repeatedly; only a negative result means failure.
  if (sodium_init() < 0) throw std::runtime_error("the secure random source is not available");
  std::array<unsigned char, 32> bytes{};
  randombytes_buf(bytes.data(), bytes.size());
  const std::string text = base64URLEncode(std::string_view(reinterpret_cast<const char *>(bytes.data()), bytes.size()));
  // The raw bytes are wiped once encoded, and only the returned text still holds the token.
  sodium_memzero(bytes.data(), bytes.size());
  return text;
}

std::string s256Challenge(std::string_view verifier) {
  std::array<unsigned char, crypto_hash_sha256_BYTES> digest{};
  crypto_hash_sha256(digest.data(), reinterpret_cast<const unsigned char *>(verifier.data()), verifier.size());
  // The challenge is the base64url form of the SHA-256 digest of the verifier text.
  return base64URLEncode(std::string_view(reinterpret_cast<const char *>(digest.data()), digest.size()));
}

} // namespace corvane::AuthSupport
