/*
 * Implements the shared behaviour of every loopback server provider, with all server-specific
 * parts taken from the `Dialect`. `availability` copies its inputs, asks the dialect for the
 * server's model list and checks the raw model against it. `stream` captures copies of the dialect
 * pointer, raw model, base URL, messages and chat timeout into a producer that `spawnStream` runs.
 * That producer, `produceReply`, builds the chat request, awaits the head, then pushes body chunks
 * through the dialect's reader into the stream. `prepare` and `unload` send nothing.
 */
#include "LoopbackModelProvider.h"

#include "LocalReply.h"
#include "LocalServerDiscovery.h"
#include "Platform/QtText.h"

#include <utility>

namespace corvane {

namespace {

using Reason = OfflineAvailability::Reason;
using Dialect = LoopbackModelProvider::Dialect;

// Takes everything by value, so a running reply never reaches back into the provider that started
// it.
QCoro::Task<void> produceReply(const Dialect *dialect, std::string model, QUrl baseURL,
                               std::vector<ChatMessage> messages, std::int64_t maxTokens,
                               std::chrono::milliseconds timeout, AsyncStream<std::string>::Continuation out,
                               CancelToken token) {
  HTTPRequest request;
  request.url = LocalServerDiscovery::appendingPath(baseURL, qtText(dialect->chatPath));
  request.headers = dialect->chatHeaders;
  request.body = dialect->requestBody(model, messages, maxTokens);
  // The head is awaited under the chat timeout and the stream's cancel token.
  HTTPResponse response = co_await sendLocalChat(std::move(request), timeout, token);

  const std::unique_ptr<LoopbackModelProvider::ReplyReader> reader = dialect->makeReader();
  // Capturing `out` by reference is sound: the sink and reader live only inside this coroutine
  // frame, which owns `out`.
  const LoopbackModelProvider::ReplyReader::Sink sink = [&out](std::string text) { out.yield(std::move(text)); };
  // The loop stops on cancellation, on the end of the body (no chunk), or when the reader reports
  // the reply's end.
  while (!token.isCancelled()) {
    std::optional<QByteArray> chunk = co_await response.body.next();
    if (!chunk) break;
    // After the reply's end nothing more is read; dropping the body closes the connection.
    if (reader->feed(std::string_view(chunk->constData(), static_cast<std::size_t>(chunk->size())), sink)) co_return;
  }
  // Reached on body end or cancellation but skipped after an early return from `feed`, so a reader
  // must flush any held partial text here.
  reader->finish(sink);
}

} // namespace

// `modelID_` is the prefix joined to the raw model, e.g. "ollama:" and "mymodel" give
// "ollama:mymodel". The capabilities allow 32768 context tokens and streaming, but not guided
// JSON. The four roles exclude `triage`, so a triage request fails with `roleNotAllowed`.
LoopbackModelProvider::LoopbackModelProvider(const Dialect &dialect, std::string model, QUrl baseURL,
                                             Timeouts timeouts)
    : dialect_(&dialect),
      rawModel_(std::move(model)),
      baseURL_(std::move(baseURL)),
      modelID_(std::string(dialect.idPrefix) + rawModel_),
      capabilities_{32768, true, false,
                    {OfflineRole::chat, OfflineRole::writing, OfflineRole::summarize, OfflineRole::orchestrateWorker}},
      timeouts_(timeouts) {}

QCoro::Task<OfflineAvailability> LoopbackModelProvider::availability() {
  // Copied first: nothing of the provider is touched after the first suspension.
  const Dialect *dialect = dialect_;
  const QUrl baseURL = baseURL_;
  const std::string model = rawModel_;
  const auto timeout = timeouts_.probe;
  // A base URL that is not loopback is reported as not running without sending any request.
  if (!LocalServerDiscovery::isLoopback(baseURL)) co_return OfflineAvailability::unavailable(Reason::serverNotRunning);
  const std::optional<std::vector<std::string>> names = co_await dialect->listModels(baseURL, timeout);
  if (!names) co_return OfflineAvailability::unavailable(Reason::serverNotRunning);
  co_return dialect->lists(*names, model) ? OfflineAvailability::available()
                                          : OfflineAvailability::unavailable(Reason::modelMissing);
}

QCoro::Task<void> LoopbackModelProvider::prepare(std::function<void(double)> progress) {
  // `progress` may be empty; otherwise it is called exactly once, with 1.0.
  if (progress) progress(1.0);
  co_return;
}

QCoro::Task<void> LoopbackModelProvider::unload() { co_return; }

AsyncStream<std::string> LoopbackModelProvider::stream(std::vector<ChatMessage> messages, std::int64_t maxTokens) {
  // The captures are copies, so the stream outlives the provider; `messages` is moved in once.
  auto producer = [dialect = dialect_, model = rawModel_, baseURL = baseURL_, messages = std::move(messages), maxTokens,
                   timeout = timeouts_.chat](AsyncStream<std::string>::Continuation out, CancelToken token) {
    return produceReply(dialect, model, baseURL, messages, maxTokens, timeout, std::move(out), std::move(token));
  };
  return spawnStream<std::string>(std::move(producer));
}

} // namespace corvane
