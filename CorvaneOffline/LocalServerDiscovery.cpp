#include "LocalServerDiscovery.h"

#include "Models/JSONCoding.h"
#include "Models/WireEnums.h"
#include "Net/EgressPolicy.h"
#include "Net/ProviderHTTP.h"

#include <utility>

namespace corvane {

namespace {

/// The string member `key` of every element of the array member `list`; nothing when the body is
/// not an object, the array is missing or of another type, or any element lacks a string `key`.
std::optional<std::vector<std::string>> readNames(std::string_view body, const char *list, const char *key) {
  JSON json;
  try {
    json = parseJSON(body);
  } catch (const DecodingError &) {
    return std::nullopt;
  }
  if (!json.is_object()) return std::nullopt;
  const auto array = json.find(list);
  if (array == json.end() || !array->is_array()) return std::nullopt;
  std::vector<std::string> names;
  names.reserve(array->size());
  for (const JSON &entry : *array) {
    if (!entry.is_object()) return std::nullopt;
    const auto name = entry.find(key);
    if (name == entry.end() || !name->is_string()) return std::nullopt;
    names.push_back(name->get<std::string>());
  }
  return names;
}

using Reader = std::optional<std::vector<std::string>> (*)(std::string_view);

QCoro::Task<std::optional<std::vector<std::string>>> probe(QUrl baseURL, QString path, Reader read,
                                                           std::chrono::milliseconds timeout) {
  using Names = std::optional<std::vector<std::string>>;
  if (!LocalServerDiscovery::isLoopback(baseURL)) co_return Names();
  if (!EgressPolicy::allows(baseURL, VaultMode::deviceOnly)) co_return Names();

  HTTPRequest request;
  request.url = LocalServerDiscovery::appendingPath(baseURL, path);
  request.method = "GET";
  request.timeout = timeout;
  const LoopbackSession session = LocalServerDiscovery::loopbackSession(timeout);

  QByteArray body;
  bool failed = false;
  try {
    HTTPResponse response = co_await session.send(std::move(request));
    if (response.head.statusCode >= 200 && response.head.statusCode <= 299) {
      body = co_await ProviderHTTP::collectBody(std::move(response.body));
    } else {
      failed = true; // the body is left unread
    }
  } catch (...) {
    failed = true;
  }
  if (failed) co_return Names();
  Names names = read(std::string_view(body.constData(), static_cast<std::size_t>(body.size())));
  co_return names;
}

QCoro::Task<std::vector<std::string>> orEmpty(QCoro::Task<std::optional<std::vector<std::string>>> listing) {
  std::optional<std::vector<std::string>> names = co_await std::move(listing);
  if (!names) co_return std::vector<std::string>{};
  std::vector<std::string> result = std::move(*names);
  co_return result;
}

} // namespace

bool LocalServerDiscovery::isLoopback(const QUrl &url) {
  const QString scheme = url.scheme();
  const QString host = url.host();
  if (scheme.isEmpty() || host.isEmpty()) return false;
  return scheme.compare(u"http", Qt::CaseInsensitive) == 0 && host.compare(u"127.0.0.1", Qt::CaseInsensitive) == 0;
}

QCoro::Task<std::vector<std::string>> LocalServerDiscovery::ollamaModels(QUrl baseURL,
                                                                         std::chrono::milliseconds timeout) {
  return orEmpty(ollamaModelList(std::move(baseURL), timeout));
}

QCoro::Task<std::vector<std::string>> LocalServerDiscovery::lmStudioModels(QUrl baseURL,
                                                                           std::chrono::milliseconds timeout) {
  return orEmpty(lmStudioModelList(std::move(baseURL), timeout));
}

QCoro::Task<std::optional<std::vector<std::string>>> LocalServerDiscovery::ollamaModelList(
    QUrl baseURL, std::chrono::milliseconds timeout) {
  return probe(std::move(baseURL), QStringLiteral("api/tags"), &LocalServerDiscovery::readTagsResponse, timeout);
}

QCoro::Task<std::optional<std::vector<std::string>>> LocalServerDiscovery::lmStudioModelList(
    QUrl baseURL, std::chrono::milliseconds timeout) {
  return probe(std::move(baseURL), QStringLiteral("models"), &LocalServerDiscovery::readModelsResponse, timeout);
}

std::optional<std::vector<std::string>> LocalServerDiscovery::readTagsResponse(std::string_view body) {
  return readNames(body, "models", "name");
}

std::optional<std::vector<std::string>> LocalServerDiscovery::readModelsResponse(std::string_view body) {
  return readNames(body, "data", "id");
}

QUrl LocalServerDiscovery::appendingPath(const QUrl &baseURL, const QString &path) {
  return ProviderHTTP{baseURL, nullptr, std::nullopt}.urlFor(path);
}

} // namespace corvane
