#include "Vault/CustomEndpoint.h"

namespace corvane::CustomEndpoint {

std::optional<std::string> origin(const QUrl &url) {
  if (!url.isValid() || url.isEmpty()) return std::nullopt;
  const QString scheme = url.scheme().toLower();
  int port = url.port();
  if (port < 0 && scheme == QLatin1String("https")) port = 443;
  if (port < 0 && scheme == QLatin1String("http")) port = 80;
  return (scheme + QLatin1String("://") + url.host().toLower() + QLatin1Char(':') + QString::number(port))
      .toStdString();
}

std::optional<std::string> origin(const std::string &baseURL) {
  return origin(QUrl(QString::fromStdString(baseURL), QUrl::StrictMode));
}

bool same(const std::string &a, const std::string &b) {
  const auto left = origin(a);
  const auto right = origin(b);
  if (!left || !right) return a == b;
  return *left == *right;
}

std::string identity(const std::string &baseURL) { return origin(baseURL).value_or(baseURL); }

std::string listingSlot(ProviderID provider, const std::string &baseURL) {
  std::string slot(rawValue(provider));
  if (provider == ProviderID::custom) slot += " " + identity(baseURL);
  return slot;
}

} // namespace corvane::CustomEndpoint
