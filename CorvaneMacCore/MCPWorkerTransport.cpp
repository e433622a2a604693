/*
 * Sends each chat request to a loopback MCP tool after one client handshake shared by all callers.
 * `complete` awaits `ensureInitialized`, which reuses the readiness OneShot kept in Shared or
 * creates one and starts `initialize` unawaited. `initialize` settles that OneShot, and on failure
 * clears it so the next call starts a new handshake. Each waiter forwards readiness into its own
 * OneShot tied to its cancel token, so one caller's cancellation ends only its own wait.
 */
#include "MCPWorkerTransport.h"

namespace corvane {

namespace {

// Passes `from`'s value or exception on to `to`; `to` may already have been settled by a
// cancellation.
QCoro::Task<void> forward(OneShot<void> from, OneShot<void> to) {
  try {
    co_await from;
    to.setValue();
  } catch (...) {
    to.setException(std::current_exception());
  }
}

} // namespace

MCPWorkerTransport::MCPWorkerTransport(std::shared_ptr<LoopbackMCPClient> client, std::string toolName, std::string label)
    : shared_(std::make_shared<Shared>(Shared{std::move(client), std::move(toolName), std::move(label), nullptr})) {}

QCoro::Task<void> MCPWorkerTransport::initialize(std::shared_ptr<Shared> shared, std::shared_ptr<OneShot<void>> readiness) {
  std::exception_ptr failure;
  try {
    auto handshake = shared->client->initialize();
    co_await handshake;
  } catch (...) {
    failure = std::current_exception();
  }
  if (!failure) {
    readiness->setValue();
    co_return;
  }
  // Clears the slot only if it still holds this attempt, so a newer attempt started meanwhile is
  // kept.
  if (shared->readiness == readiness) shared->readiness.reset();
  readiness->setException(failure);
}

QCoro::Task<void> MCPWorkerTransport::ensureInitialized(std::shared_ptr<Shared> shared, CancelToken token) {
  token.throwIfCancelled();
  // A local copy: an initialisation that fails at once clears `shared->readiness` before this
  // call waits on it.
  auto readiness = shared->readiness;
  if (!readiness) {
    readiness = std::make_shared<OneShot<void>>();
    shared->readiness = readiness;
    // Not awaited: the task reports only through `readiness`.
    initialize(shared, readiness);
  }
  OneShot<void> done;
  // While the registration lives, a cancellation fails only this caller's `done`; the shared
  // handshake goes on for the others.
  auto registration = token.onCancel([done]() mutable { done.setException(std::make_exception_ptr(CancelledError())); });
  forward(*readiness, done);
  co_await done;
}

QCoro::Task<std::string> MCPWorkerTransport::complete(ChatRequest request, CancelToken token) {
  // The copied pointer keeps Shared alive while this coroutine is suspended.
  auto shared = shared_;
  std::exception_ptr failure;
  LoopbackMCPClient::ToolCallResult result;
  try {
    auto ready = ensureInitialized(shared, token);
    co_await ready;
    JSONValue arguments(JSONValue::Object{{"prompt", JSONValue(BotPrompt::render(request.messages))}});
    auto call = shared->client->callTool(shared->toolName, std::move(arguments), token);
    result = co_await call;
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) throw BotTransportError::map(failure, shared->label);
  if (result.isError) {
    throw BotTransportError::providerFailure(result.text.empty() ? shared->label + " reported an error" : result.text);
  }
  co_return BotPrompt::trimmedNonEmpty(result.text, shared->label);
}

} // namespace corvane
