#include "Net/HTTPTransport.h"

namespace corvane {

namespace {

std::string_view bytesView(const QByteArray &bytes) {
  return {bytes.constData(), static_cast<std::size_t>(bytes.size())};
}

char lowerASCII(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::optional<QByteArray> findHeader(const HTTPHeaders &headers, std::string_view name) {
  for (const auto &[field, value] : headers) {
    if (headerNameEquals(bytesView(field), name)) return value;
  }
  return std::nullopt;
}

} // namespace

bool headerNameEquals(std::string_view a, std::string_view b) noexcept {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lowerASCII(a[i]) != lowerASCII(b[i])) return false;
  }
  return true;
}

QByteArray HTTPRequest::effectiveMethod() const {
  return method.isEmpty() ? QByteArrayLiteral("GET") : method;
}

std::optional<QByteArray> HTTPRequest::header(std::string_view name) const {
  return findHeader(headers, name);
}

void HTTPRequest::setHeader(const QByteArray &name, const QByteArray &value) {
  std::erase_if(headers, [&](const auto &field) { return headerNameEquals(bytesView(field.first), bytesView(name)); });
  headers.emplace_back(name, value);
}

std::optional<QByteArray> HTTPResponseHead::value(std::string_view name) const {
  return findHeader(headerFields, name);
}

} // namespace corvane
