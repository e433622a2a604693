/*
 * Drives the relay indicator and owns the single tunnel client. `start` checks for a stored
 * session token and builds the client through the factory, with a token provider that rereads the
 * secret. It then feeds the client's status stream into `apply`, which maps each status onto an
 * indicator and signals only when the indicator changes. The destructor stops the client.
 */
#include "RelayConnectionModel.h"

#include "Platform/EventLoop.h"

#include <QPointer>

#include <optional>
#include <string>

namespace corvane {

namespace {

// Reads the session token for one connection attempt: a missing or empty item is `signedOut`, a
// keyring failure passes on.
QCoro::Task<std::string> readSessionToken(DeviceSecretStore store) {
  // Each call reads the keyring afresh, so a token replaced or removed after `start` is seen on
  // the next attempt. An absent or empty value throws RelayConnectionError.
  const std::optional<std::string> value = co_await store.read(std::string(RelayConnectionModel::sessionAccount));
  if (!value || value->empty()) throw RelayConnectionError();
  std::string token = *value;
  co_return token;
}

// Applies the client's statuses in order while the model exists; ends with the stream.
QCoro::Task<void> consumeStatuses(AsyncStream<RelayStatus> stream, QPointer<RelayConnectionModel> model) {
  // The QPointer turns statuses that arrive after the model is destroyed into no-ops, while the
  // stream is still drained to its end.
  for (;;) {
    const std::optional<RelayStatus> status = co_await stream.next();
    if (!status) break;
    if (model) model->apply(*status);
  }
}

} // namespace

QString RelayIndicator::label() const {
  switch (kind) {
  case Kind::reconnecting: return QStringLiteral("Relay reconnecting (attempt %1)").arg(attempt);
  case Kind::signedOut: return QStringLiteral("Relay not available yet");
  case Kind::disconnected: return QStringLiteral("Relay disconnected");
  case Kind::connecting: return QStringLiteral("Relay connecting");
  case Kind::connected: return QStringLiteral("Relay connected");
  case Kind::stopped: return QStringLiteral("Relay stopped");
  }
  return QStringLiteral("Relay disconnected");
}

QString RelayIndicator::name() const {
  switch (kind) {
  case Kind::reconnecting: return QStringLiteral("reconnecting");
  case Kind::signedOut: return QStringLiteral("signed_out");
  case Kind::disconnected: return QStringLiteral("disconnected");
  case Kind::connecting: return QStringLiteral("connecting");
  case Kind::connected: return QStringLiteral("connected");
  case Kind::stopped: return QStringLiteral("stopped");
  }
  return QStringLiteral("disconnected");
}

RelayConnectionModel::RelayConnectionModel(DeviceSecretStore sessionStore, ClientFactory makeClient, QObject *parent)
    : QObject(parent), sessionStore_(std::move(sessionStore)), makeClient_(std::move(makeClient)) {}

RelayConnectionModel::~RelayConnectionModel() {
  // Nothing else can reach the client once its model is gone, so its tunnel goes too.
  if (client_) client_->stop();
}

RelayConnectionModel::ClientFactory RelayConnectionModel::productionFactory() {
  return [](RelayTunnelClient::TokenProvider tokens, RelayTunnelClient::Handler handler) {
    return RelayTunnelClient::create(RelayTunnelClient::defaultURL(), RelayTunnelClient::kStandardHeartbeatInterval,
                                     RelayBackoffPolicy::standard(), nullptr, std::move(tokens),
                                     std::move(handler));
  };
}

QCoro::Task<void> RelayConnectionModel::start(RelayTunnelClient::Handler handler) {
  // `starting_` covers the time the keyring read is suspended, so a second call during that await
  // returns at once instead of building a second client.
  if (client_ || starting_) co_return;
  starting_ = true;
  QPointer<RelayConnectionModel> guard(this);
  // The read and the token provider both use this local copy, so neither refers to a member of a
  // model that may be destroyed during the await.
  const DeviceSecretStore store = sessionStore_;
  bool hasToken = false;
  try {
    const std::optional<std::string> token = co_await store.read(std::string(sessionAccount));
    hasToken = token && !token->empty();
  } catch (...) {
    hasToken = false; // a read error counts as no token
  }
  // When the model is gone, nothing more is touched. Otherwise `starting_` is cleared here, so a
  // later call can retry after a signed-out or failed start.
  if (!guard) co_return;
  starting_ = false;
  if (!hasToken) {
    setIndicator(RelayIndicator::of(RelayIndicator::Kind::signedOut));
    co_return;
  }
  std::shared_ptr<RelayTunnelClient> client;
  try {
    // The provider captures the store by value, and each call reads the secret again through
    // readSessionToken.
    client = makeClient_([store] { return readSessionToken(store); }, std::move(handler));
  } catch (...) {
    client = nullptr;
  }
  if (!client) {
    setIndicator(RelayIndicator::of(RelayIndicator::Kind::disconnected));
    co_return;
  }
  client_ = client;
  // The status task is started and not awaited. The client's `start` is posted to the current
  // thread, so it runs after this coroutine has finished instead of inside it.
  consumeStatuses(client->statuses(), guard);
  postToCurrentThread([client] { client->start(); });
}

void RelayConnectionModel::apply(const RelayStatus &status) {
  switch (status.kind) {
  case RelayStatus::Kind::connected: setIndicator(RelayIndicator::of(RelayIndicator::Kind::connected)); return;
  case RelayStatus::Kind::reconnecting: setIndicator(RelayIndicator::reconnecting(status.attempt)); return;
  case RelayStatus::Kind::disconnected: setIndicator(RelayIndicator::of(RelayIndicator::Kind::disconnected)); return;
  case RelayStatus::Kind::connecting: setIndicator(RelayIndicator::of(RelayIndicator::Kind::connecting)); return;
  case RelayStatus::Kind::stopped: setIndicator(RelayIndicator::of(RelayIndicator::Kind::stopped)); return;
  }
}

void RelayConnectionModel::setIndicator(RelayIndicator indicator) {
  // An equal indicator, including the same reconnecting attempt, emits nothing; a change of
  // attempt number alone does emit.
  if (indicator == indicator_) return;
  indicator_ = indicator;
  Q_EMIT indicatorChanged();
}

} // namespace corvane
