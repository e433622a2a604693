#include "Relay/RelayTunnelClient.h"

#include "MCP/MCPProtocol.h"
#include "Platform/OneShot.h"

#include <QNetworkRequest>
#include <QPointer>
#include <QSocketNotifier>
#include <QSslSocket>
#include <QWebSocket>

#include <cerrno>
#include <cmath>
#include <deque>
#include <fcntl.h>
#include <sys/socket.h>
#include <type_traits>
#include <unistd.h>

namespace corvane {

namespace {

// Seconds as a clock duration, kept within a century so a huge setting cannot overflow.
Duration toDuration(double seconds) {
  constexpr double kCentury = 100.0 * 365 * 24 * 3600;
  if (!(seconds > 0)) return Duration::zero();
  return std::chrono::duration_cast<Duration>(std::chrono::duration<double>(std::min(seconds, kCentury)));
}

// Resolves `shot` with false (or plainly, for a shot without value) once `delay` has passed on
// `clock`, unless `token` is cancelled first.
template <typename T>
QCoro::Task<void> settleAfter(std::shared_ptr<Clock> clock, Duration delay, OneShot<T> shot, CancelToken token) {
  try {
    co_await clock->sleep(delay, token);
  } catch (...) {
    co_return;
  }
  if constexpr (std::is_void_v<T>) {
    shot.setValue();
  } else {
    shot.setValue(false);
  }
}

// Answers are handed to the socket only while it holds less than this unsent; the rest wait in the
// connection's outbox, where they can still be dropped.
constexpr qint64 kHandOffBytes = 64 * 1024;

// Ends a socket that lingers to deliver its close frame: once `delay` has passed on `clock`, or at
// once when `token` is cancelled (the client stopped).
QCoro::Task<void> abortAfter(std::shared_ptr<Clock> clock, Duration delay, QPointer<QWebSocket> socket,
                             CancelToken token) {
  try {
    co_await clock->sleep(delay, token);
  } catch (...) {
  }
  if (socket) {
    socket->abort();
    socket->deleteLater();
  }
}

// The TLS socket under `socket`: the child that carries the same connection, once it is open.
QSslSocket *tlsSocketOf(QWebSocket *socket) {
  if (!socket) return nullptr;
  for (QSslSocket *candidate : socket->findChildren<QSslSocket *>(Qt::FindDirectChildrenOnly)) {
    if (candidate->isEncrypted() && candidate->state() == QAbstractSocket::ConnectedState &&
        candidate->localPort() == socket->localPort() && candidate->peerPort() == socket->peerPort() &&
        candidate->peerAddress() == socket->peerAddress()) {
      return candidate;
    }
  }
  return nullptr;
}

// Keeps a connection's TCP socket open through `descriptor` (a second descriptor of it) after the
// WebSocket has closed its own, reading and dropping whatever the relay still sends, until the relay
// closes the connection, `limit` has passed on `clock`, or `token` is cancelled (the client
// stopped). A socket closed while data it has not read waits in it resets the connection, and the
// reset throws away what the relay has not read yet, the close frame among it.
QCoro::Task<void> drainUntilClosed(std::shared_ptr<Clock> clock, Duration limit, int descriptor, CancelToken token) {
  OneShot<void> done;
  QSocketNotifier readable(static_cast<qintptr>(descriptor), QSocketNotifier::Read);
  QObject::connect(&readable, &QSocketNotifier::activated, &readable, [descriptor, done]() mutable {
    char chunk[64 * 1024];
    const ssize_t got = ::recv(descriptor, chunk, sizeof chunk, MSG_DONTWAIT);
    if (got > 0 || (got < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK))) return;
    done.setValue(); // the relay closed the connection, or it failed
  });
  CancelSource timer(token);
  settleAfter(clock, limit, done, timer.token());
  auto stopped = token.onCancel([done]() mutable { done.setValue(); });
  co_await done;
  timer.cancel();
  readable.setEnabled(false);
  ::close(descriptor);
}

} // namespace

// One connection attempt: its socket, the token that ends everything started for it, and the
// request gate.
struct RelayTunnelClient::Connection {
  QPointer<QWebSocket> socket;
  /// The TLS socket under `socket`, once open: it holds what it has encrypted until the network
  /// takes it, which the WebSocket's own count of bytes to write leaves out.
  QPointer<QSslSocket> tls;
  CancelSource source;
  CancelSource lifetime; // cancelled when the attempt is torn down
  OneShot<bool> handshake; // true once open, false when it failed first
  OneShot<void> ended;     // the socket went away (or the loop was cancelled)
  OneShot<void> heartbeatEnded;
  std::optional<OneShot<bool>> pong;
  /// Answer frames not yet handed to the socket, and their size in bytes.
  std::deque<std::string> outbox;
  qint64 outboxBytes = 0;
  QMetaObject::Connection tlsFlush;
  int admitted = 0;
  bool serving = false;
  bool closing = false;

  // What the socket holds unsent: what waits to be encrypted plus what waits, encrypted, for the
  // network. The TLS socket encrypts its text on every turn of the event loop, so the first alone
  // stays small however long the relay has not read.
  qint64 socketHeld() const {
    if (!socket) return 0;
    return socket->bytesToWrite() + (tls ? tls->encryptedBytesToWrite() : 0);
  }

  // Hands the outbox to the socket while the socket takes it.
  void flush() {
    while (!outbox.empty() && socket && !closing && socketHeld() < kHandOffBytes) {
      const std::string frame = std::move(outbox.front());
      outbox.pop_front();
      outboxBytes -= static_cast<qint64>(frame.size());
      socket->sendTextMessage(QString::fromStdString(frame));
    }
  }

  // Closes once: a clean close with `code` when open, an abort before the handshake finished.
  void close(QWebSocketProtocol::CloseCode code) {
    if (closing || !socket) return;
    closing = true;
    if (socket->state() == QAbstractSocket::ConnectedState) {
      socket->close(code);
    } else {
      socket->abort();
    }
  }

  // A second descriptor of the connection's TCP socket, or -1: with it the connection outlives the
  // WebSocket's own descriptor.
  int holdTransport() const {
    if (!socket || !tls || socket->state() != QAbstractSocket::ConnectedState) return -1;
    const auto descriptor = tls->socketDescriptor();
    if (descriptor < 0) return -1;
    return ::fcntl(static_cast<int>(descriptor), F_DUPFD_CLOEXEC, 0);
  }
};

QUrl RelayTunnelClient::defaultURL() {
  QUrl url;
  url.setScheme(QStringLiteral("wss"));
  url.setHost(QStringLiteral(CORVANE_RELAY_HOST));
  url.setPath(QStringLiteral("/v1/tunnel"));
  return url;
}

std::shared_ptr<RelayTunnelClient> RelayTunnelClient::create(QUrl url, double heartbeatInterval,
                                                             RelayBackoffPolicy backoff, NoteCallback onNote,
                                                             TokenProvider tokenProvider, Handler handler,
                                                             Options options) {
  if (!url.isValid() || url.scheme().toLower() != QLatin1String("wss") || url.host().isEmpty()) {
    throw RelayTunnelError(RelayTunnelError::Kind::insecureURL);
  }
  if (!(heartbeatInterval > 0) || !std::isfinite(heartbeatInterval)) {
    throw RelayTunnelError(RelayTunnelError::Kind::invalidHeartbeatInterval);
  }
  url.setScheme(QStringLiteral("wss"));
  return std::make_shared<RelayTunnelClient>(PrivateTag{}, std::move(url), heartbeatInterval, backoff,
                                             std::move(onNote), std::move(tokenProvider), std::move(handler),
                                             std::move(options));
}

RelayTunnelClient::RelayTunnelClient(PrivateTag, QUrl url, double heartbeatInterval, RelayBackoffPolicy backoff,
                                     NoteCallback onNote, TokenProvider tokenProvider, Handler handler,
                                     Options options)
    : url_(std::move(url)), heartbeatInterval_(toDuration(heartbeatInterval)), backoff_(backoff),
      onNote_(std::move(onNote)), tokenProvider_(std::move(tokenProvider)), handler_(std::move(handler)),
      clock_(options.clock ? std::move(options.clock) : SystemClock::shared()),
      uniform_(options.uniform ? std::move(options.uniform) : RelayBackoffPolicy::UniformDraw(secureUniform)),
      tls_(std::move(options.tls)), handshakeTimeout_(options.handshakeTimeout) {
  auto [stream, continuation] = AsyncStream<RelayStatus>::make();
  statusStream_ = std::move(stream);
  statusContinuation_ = continuation;
  publish(RelayStatus::disconnected());
}

RelayTunnelClient::~RelayTunnelClient() = default;

AsyncStream<RelayStatus> RelayTunnelClient::statuses() { return std::move(statusStream_); }

void RelayTunnelClient::start() {
  if (started_ || stopped_) return;
  started_ = true;
  run(shared_from_this());
}

void RelayTunnelClient::stop() {
  if (stopped_) return;
  stopped_ = true;
  loopSource_.cancel();
  if (auto connection = std::exchange(current_, nullptr)) {
    connection->source.cancel();
    connection->close(QWebSocketProtocol::CloseCodeNormal);
  }
  publish(RelayStatus::stopped());
  statusContinuation_.finish();
}

void RelayTunnelClient::note(const char *text) const {
  if (onNote_) onNote_(text);
}

void RelayTunnelClient::publish(RelayStatus status) { statusContinuation_.yield(std::move(status)); }

QCoro::Task<void> RelayTunnelClient::run(std::shared_ptr<RelayTunnelClient> self) {
  // The loop keeps the client alive until it is stopped.
  const CancelToken loop = self->loopSource_.token();
  std::int64_t count = 0;
  while (!loop.isCancelled() && !self->stopped_) {
    self->publish(RelayStatus::connecting());
    std::optional<MonotonicTime> opened = co_await self->connectOnce(loop);
    if (loop.isCancelled() || self->stopped_) break;
    if (opened) {
      const double upFor = std::chrono::duration<double>(self->clock_->monotonicNow() - *opened).count();
      if (upFor >= self->backoff_.stableConnectionThreshold) count = 0;
    }
    const std::int64_t next = count + 1;
    const Duration delay = toDuration(self->backoff_.delay(next, self->uniform_));
    self->publish(RelayStatus::reconnecting(
        next, self->clock_->now() + std::chrono::duration_cast<WallTime::duration>(delay)));
    try {
      co_await self->clock_->sleep(delay, loop);
    } catch (...) {
      break;
    }
    count = next;
  }
}

QCoro::Task<std::optional<MonotonicTime>> RelayTunnelClient::connectOnce(CancelToken loop) {
  std::string token;
  try {
    auto pending = tokenProvider_();
    token = co_await pending;
  } catch (...) {
    note("relay token unavailable; retrying");
    co_return std::nullopt;
  }
  if (stopped_ || loop.isCancelled()) co_return std::nullopt;

  QNetworkRequest request(url_);
  request.setRawHeader("Authorization", QByteArray("Bearer ") + QByteArray::fromStdString(token));
  token.assign(token.size(), '\0');

  auto connection = std::make_shared<Connection>();
  auto *socket = new QWebSocket();
  connection->socket = socket;
  socket->setMaxAllowedIncomingMessageSize(kMaxIncomingMessageBytes);
  if (tls_) {
    // The configuration may add authorities; it never turns verification off.
    auto tls = *tls_;
    tls.setPeerVerifyMode(QSslSocket::VerifyPeer);
    socket->setSslConfiguration(tls);
  }
  // Callbacks hold the connection and reach the client weakly; the socket dies with its attempt.
  std::weak_ptr<RelayTunnelClient> weak = weak_from_this();
  // Frames may follow the upgrade at once, before the waiting attempt resumes: serve from here on.
  QObject::connect(socket, &QWebSocket::connected, socket, [connection] {
    // The bound on unsent answers and the close of a relay that stops reading both need the TLS
    // socket: a connection without it is not served, and the attempt fails like a handshake.
    connection->tls = tlsSocketOf(connection->socket);
    if (!connection->tls) {
      connection->handshake.setValue(false);
      return;
    }
    // The outbox moves on whenever the network takes encrypted bytes.
    connection->tlsFlush = QObject::connect(connection->tls, &QSslSocket::encryptedBytesWritten, connection->socket,
                                            [connection](qint64) { connection->flush(); });
    connection->serving = true;
    connection->handshake.setValue(true);
  });
  QObject::connect(socket, &QWebSocket::bytesWritten, socket, [connection](qint64) { connection->flush(); });
  QObject::connect(socket, &QWebSocket::disconnected, socket, [connection] {
    connection->handshake.setValue(false);
    connection->ended.setValue();
  });
  QObject::connect(socket, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), socket, [connection](QAbstractSocket::SocketError) {
    connection->handshake.setValue(false);
  });
  QObject::connect(socket, &QWebSocket::pong, socket, [connection](quint64, const QByteArray &) {
    if (connection->pong) connection->pong->setValue(true);
  });
  QObject::connect(socket, &QWebSocket::textMessageReceived, socket, [weak, connection](const QString &message) {
    if (auto self = weak.lock()) self->inbound(connection, message.toStdString());
  });
  QObject::connect(socket, &QWebSocket::binaryMessageReceived, socket,
                   [weak, connection](const QByteArray &message) {
                     if (auto self = weak.lock()) self->inbound(connection, std::string_view(message.constData(), static_cast<std::size_t>(message.size())));
                   });
  current_ = connection;

  // The handshake wait ends when the socket opens or fails, at the time limit, or when stopped.
  CancelSource timer(loop);
  settleAfter(clock_, handshakeTimeout_, connection->handshake, timer.token());
  auto stopRegistration = loop.onCancel([connection] { connection->handshake.setValue(false); });
  socket->open(request);
  const bool opened = co_await connection->handshake;
  timer.cancel();
  stopRegistration.reset();

  std::optional<MonotonicTime> openedAt;
  if (!opened) {
    if (!stopped_) note("relay handshake failed; retrying");
  } else if (!stopped_ && !loop.isCancelled()) {
    openedAt = clock_->monotonicNow();
    publish(RelayStatus::connected(clock_->now()));
    co_await serve(connection, loop);
  }

  // Teardown of the attempt.
  connection->source.cancel();
  connection->close(QWebSocketProtocol::CloseCodeGoingAway);
  connection->lifetime.cancel();
  if (current_ == connection) current_ = nullptr;
  release(connection);
  co_return openedAt;
}

QCoro::Task<void> RelayTunnelClient::serve(std::shared_ptr<Connection> connection, CancelToken loop) {
  auto stopRegistration = loop.onCancel([connection] { connection->ended.setValue(); });
  heartbeat(shared_from_this(), connection);
  co_await connection->ended;
  // Answers in flight on an ended connection are dropped, never retried on a later one.
  connection->serving = false;
  connection->source.cancel();
  co_await connection->heartbeatEnded;
}

QCoro::Task<void> RelayTunnelClient::heartbeat(std::shared_ptr<RelayTunnelClient> self,
                                               std::shared_ptr<Connection> connection) {
  const CancelToken token = connection->source.token();
  const Duration interval = self->heartbeatInterval_;
  // A closing connection sends nothing more, pings included.
  while (!token.isCancelled() && connection->socket && !connection->closing) {
    const MonotonicTime cycleStart = self->clock_->monotonicNow();
    OneShot<bool> pong;
    connection->pong = pong;
    CancelSource timer(token);
    settleAfter(self->clock_, interval, pong, timer.token());
    auto cancelRegistration = token.onCancel([pong]() mutable { pong.setValue(false); });
    connection->socket->ping();
    const bool answered = co_await pong;
    timer.cancel();
    cancelRegistration.reset();
    connection->pong.reset();
    if (token.isCancelled() || connection->closing) break;
    if (!answered) {
      self->note("relay heartbeat missed; reconnecting");
      self->closeAndEnd(connection, QWebSocketProtocol::CloseCodeGoingAway);
      break;
    }
    const Duration rest = interval - (self->clock_->monotonicNow() - cycleStart);
    if (rest > Duration::zero()) {
      try {
        co_await self->clock_->sleep(rest, token);
      } catch (...) {
        break;
      }
    }
  }
  connection->heartbeatEnded.setValue();
}

void RelayTunnelClient::closeAndEnd(const std::shared_ptr<Connection> &connection,
                                    QWebSocketProtocol::CloseCode code) {
  if (connection->closing) return;
  if (code == QWebSocketProtocol::CloseCodePolicyViolated) {
    // The relay has stopped reading and keeps sending: the connection stays open, and what the
    // relay sends is read and dropped, after the WebSocket has closed and until the relay has read
    // the close and gone (or for two more heartbeat intervals, beyond the socket's own linger).
    const int held = connection->holdTransport();
    if (held >= 0) drainUntilClosed(clock_, 2 * heartbeatInterval_, held, loopSource_.token());
  }
  connection->close(code);
  // A peer that has gone, or never reads, may never let the close finish: end the connection
  // regardless after one more heartbeat interval.
  settleAfter(clock_, heartbeatInterval_, connection->ended, connection->lifetime.token());
}

void RelayTunnelClient::send(const std::shared_ptr<Connection> &connection, const std::string &frame) {
  if (!connection->socket || connection->closing) return;
  const qint64 unsent = connection->outboxBytes + connection->socketHeld();
  if (unsent + static_cast<qint64>(frame.size()) > kMaxUnsentBytes) {
    note("relay not reading; closing");
    // The answers held back are dropped, so the close frame is the next thing the relay reads
    // after the little the socket already holds.
    connection->outbox.clear();
    connection->outboxBytes = 0;
    closeAndEnd(connection, QWebSocketProtocol::CloseCodePolicyViolated);
    return;
  }
  connection->outbox.push_back(frame);
  connection->outboxBytes += static_cast<qint64>(frame.size());
  connection->flush();
}

void RelayTunnelClient::release(const std::shared_ptr<Connection> &connection) {
  QWebSocket *socket = connection->socket;
  if (!socket) return;
  socket->disconnect();
  QObject::disconnect(connection->tlsFlush);
  // A close frame still waiting behind what a slow relay has not read would be lost with the
  // socket: the socket lingers until it has handed everything to the network and closed, or for
  // one more heartbeat interval.
  if (socket->state() != QAbstractSocket::UnconnectedState && connection->socketHeld() > 0) {
    QObject::connect(socket, &QWebSocket::disconnected, socket, &QObject::deleteLater);
    abortAfter(clock_, heartbeatInterval_, QPointer<QWebSocket>(socket), loopSource_.token());
    return;
  }
  socket->deleteLater();
}

void RelayTunnelClient::inbound(const std::shared_ptr<Connection> &connection, std::string_view bytes) {
  // A connection being closed takes no more requests: their answers could never be sent, and a
  // tool run for them would act for a caller who never hears of it.
  if (!connection->serving || connection->closing || connection->source.isCancelled()) return;
  auto decoded = RelayFrame::decodeRequest(bytes);
  if (auto *failure = std::get_if<RelayFrame::DecodeFailure>(&decoded)) {
    if (failure->kind != RelayFrame::DecodeFailure::Kind::bodyNotObject) {
      if (onNote_) onNote_("relay frame dropped: " + failure->text());
      return;
    }
    note("relay frame refused: body is not a JSON object");
    const auto frame = RelayFrame::encodeResponse(failure->payload, RelayFrame::invalidRequestBody());
    if (frame) send(connection, *frame);
    return;
  }
  auto request = std::get<RelayFrame::Request>(std::move(decoded));
  const bool admitted = connection->admitted < kInFlightLimit;
  if (admitted) {
    ++connection->admitted;
  } else {
    note("relay busy; request refused");
    if (request.isNotification) return;
  }
  answer(shared_from_this(), connection, std::move(request), admitted);
}

QCoro::Task<void> RelayTunnelClient::answer(std::shared_ptr<RelayTunnelClient> self,
                                            std::shared_ptr<Connection> connection, RelayFrame::Request request,
                                            bool admitted) {
  std::string reply;
  if (admitted) {
    try {
      auto pending = self->handler_(QByteArray::fromStdString(request.body), connection->source.token());
      const QByteArray bytes = co_await pending;
      reply = bytes.toStdString();
    } catch (...) {
      reply = RelayFrame::errorBody(request.body, MCPJSONRPCErrorCode::internalError, "Relay handler failed");
    }
  } else {
    reply = RelayFrame::errorBody(request.body, MCPJSONRPCErrorCode::relayBusy, "Relay busy");
  }
  if (!request.isNotification && !reply.empty() && !connection->source.isCancelled() && connection->socket) {
    auto frame = RelayFrame::encodeResponse(request.id, reply);
    if (!frame) {
      frame = RelayFrame::encodeResponse(request.id,
                                         RelayFrame::errorBody(request.body, MCPJSONRPCErrorCode::internalError, "Relay handler failed"));
    }
    if (frame) self->send(connection, *frame);
  }
  if (admitted) --connection->admitted;
}

} // namespace corvane
