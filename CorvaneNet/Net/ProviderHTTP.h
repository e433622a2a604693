#pragma once

// The HTTP layer both cloud chat clients share: building requests under a base URL, the egress
// check before anything is sent, failure statuses, the model list, and wrapping a producer into
// a stream of answer texts.

#include "Models/JSONCoding.h"
#include "Net/HTTPTransport.h"
#include "Net/UsageAccumulator.h"

#include <QString>
#include <QUrl>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane {

/// What a streaming chat call returns.
struct ProviderStream {
  /// The head of the answered request (status 200 to 299).
  HTTPResponseHead response;
  /// The answer's text pieces in order; ends normally, or with a ProviderError.
  AsyncStream<std::string> deltas;
  /// Where the producer records usage.
  std::shared_ptr<UsageAccumulator> usageSource;

  /// The usage reported so far; final once `deltas` has ended.
  UsageReport usage() const { return usageSource ? usageSource->report() : UsageReport{}; }
};

struct ProviderHTTP {
  static constexpr std::chrono::milliseconds requestTimeout{60'000};
  /// Whole bodies read into memory stop here.
  static constexpr qsizetype maxBodyBytes = 4'000'000;
  /// Answer texts produced and not yet taken: a producer waits (`sink.room`) beyond this, so a
  /// slow consumer holds back the download instead of the texts piling up in memory.
  static constexpr std::size_t maxPendingDeltas = 64;

  QUrl baseURL;
  std::shared_ptr<HTTPTransport> transport;
  /// For the user's custom endpoint: the base the user approved. Absent for known providers.
  std::optional<QUrl> allowedCustomBaseURL;

  /// The URL of `path` under `baseURL` ("messages" under ".../v1" gives ".../v1/messages").
  QUrl urlFor(const QString &path) const;

  /// Sends `path` (POST with a JSON body when `body` is given, else GET) after the egress check.
  /// Throws `decoding` "egress_blocked" without sending when the check refuses, the transport's
  /// failures unchanged, and `http` (status, "retry-after" seconds) for a status outside 200-299,
  /// whose body is left unread.
  QCoro::Task<HTTPResponse> send(QString path, std::optional<QByteArray> body, HTTPHeaders headers,
                                 CancelToken token = {}) const;

  /// GET "models": the "id" of every entry of the list's "data" array, in order (see `modelIDs`).
  QCoro::Task<std::vector<std::string>> models(HTTPHeaders headers, CancelToken token = {}) const;

  /// The ids of a model list body ({"data": [{"id": ...}, ...]}), in order. An id longer than 200
  /// characters or holding a control character is left out. A body of any other shape fails with
  /// `decoding` "invalid_model_list".
  static std::vector<std::string> modelIDs(std::string_view body);

  /// Reads a whole body; more than `limit` bytes fails with `decoding` "response_too_large".
  static QCoro::Task<QByteArray> collectBody(AsyncStream<QByteArray> body, qsizetype limit = maxBodyBytes);

  /// Produces the texts of an answer: hands each to `sink` (whose `yield` returns false once the
  /// consumer is gone) and records usage; the wrapper finishes the stream.
  using Produce = std::function<QCoro::Task<void>(AsyncStream<std::string>::Continuation sink, CancelToken token)>;

  /// Turns one event's data into answer text and usage: hands any text to `sink` and returns
  /// whether to read on (false at the end of the answer, or once the consumer is gone).
  using EventReader = bool (*)(std::string_view data, UsageAccumulator &usage,
                               const AsyncStream<std::string>::Continuation &sink);

  /// Reads an event-stream body to the answer's end through `read`. The next event is read only
  /// once the consumer has room for its text (`maxPendingDeltas`), so a slow consumer holds back
  /// the download. Cancelling `token` (the consumer has gone) cancels `download`, the request's
  /// own cancellation, which ends the body.
  static QCoro::Task<void> readEventStream(AsyncStream<QByteArray> body, EventReader read,
                                           std::shared_ptr<UsageAccumulator> usage,
                                           AsyncStream<std::string>::Continuation sink, CancelToken token,
                                           std::shared_ptr<CancelSource> download);

  /// Runs `produce` as its own task feeding the returned stream's `deltas`. A producer failure ends
  /// the stream with `ProviderError::fromTransport` of it; the consumer dropping the stream (or
  /// `parent` being cancelled) cancels the producer's token.
  static ProviderStream stream(HTTPResponseHead response, std::shared_ptr<UsageAccumulator> usage,
                               Produce produce, CancelToken parent = {});
};

/// Lenient readers of a completion's members, shared by the cloud clients: a missing or null
/// member is absent; a member of the wrong type fails with `decoding` "invalid_completion".
namespace CompletionJSON {
const JSON *member(const JSON &object, std::string_view key);
std::optional<std::string> optionalString(const JSON &object, std::string_view key);
std::optional<std::int64_t> optionalInteger(const JSON &object, std::string_view key);
/// An optional member that must be an object when present.
const JSON *optionalObject(const JSON &object, std::string_view key);
} // namespace CompletionJSON

} // namespace corvane
