#pragma once

// The relay tunnel client: one outbound WebSocket over TLS to the relay service, authenticated with
// a bearer token, that serves the MCP requests the relay forwards through it. Every request frame
// goes to the owner's handler (at most 8 at a time per connection) and its reply goes back in a
// response frame with the same frame id. The client reconnects for ever with a jittered
// exponential backoff, probes the connection with pings, and publishes its state as a stream.
//
// Everything runs on the thread that built the client (the main thread). Every wait (backoff,
// handshake, heartbeat) goes through the injected clock.

#include "Platform/AsyncStream.h"
#include "Platform/Cancellation.h"
#include "Platform/Clock.h"
#include "Relay/RelayProtocol.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QSslConfiguration>
#include <QUrl>
#include <QWebSocketProtocol>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace corvane {

/// How a tunnel client waits, draws and trusts; tests inject a manual clock and a test authority.
struct RelayTunnelOptions {
  /// Source of time and waits; the system clock when absent.
  std::shared_ptr<Clock> clock;
  /// The backoff draw; the secure random source when absent.
  RelayBackoffPolicy::UniformDraw uniform;
  /// The TLS settings of the connection. Absent: the system's authorities with verification on.
  /// Verification is never switched off; this only lets a caller trust another authority.
  std::optional<QSslConfiguration> tls;
  /// How long the WebSocket handshake may take.
  Duration handshakeTimeout = std::chrono::seconds(10);
};

class RelayTunnelClient : public std::enable_shared_from_this<RelayTunnelClient> {
  struct PrivateTag {};

public:
  /// Returns the bearer token for one connection attempt, or throws when there is none.
  using TokenProvider = std::function<QCoro::Task<std::string>()>;
  /// Answers one request body (re-encoded JSON); empty bytes mean no reply. The token is cancelled
  /// when the connection that carried the request ends.
  using Handler = std::function<QCoro::Task<QByteArray>(QByteArray body, CancelToken token)>;
  /// Receives a short diagnostic note (never a token or a body).
  using NoteCallback = std::function<void(const std::string &note)>;

  /// Requests in flight per connection; more are answered "Relay busy" at once.
  static constexpr int kInFlightLimit = 8;
  /// The largest incoming WebSocket message, in bytes.
  static constexpr std::uint64_t kMaxIncomingMessageBytes = 4'194'304;
  /// Output a connection may hold unsent: a relay that stops reading is closed with 1008 (policy
  /// violation) once its answers pass this, instead of growing the client. The answers held back
  /// are then dropped, so the relay reads the close as soon as it reads again.
  static constexpr qint64 kMaxUnsentBytes = 8 * 1024 * 1024;
  /// The application's heartbeat interval, in seconds.
  static constexpr double kStandardHeartbeatInterval = 15;

  using Options = RelayTunnelOptions;


  /// The relay's tunnel endpoint, "wss://<relay host>/v1/tunnel"; the host is a build setting, and
  /// an empty one gives a URL without host, which construction refuses.
  static QUrl defaultURL();

  /// Builds a client and publishes `disconnected`. Throws RelayTunnelError: `insecureURL` unless
  /// the scheme is "wss" (any case) and the host is not empty; `invalidHeartbeatInterval` unless
  /// the interval (seconds) is above zero and finite.
  static std::shared_ptr<RelayTunnelClient> create(QUrl url, double heartbeatInterval, RelayBackoffPolicy backoff,
                                                   NoteCallback onNote, TokenProvider tokenProvider, Handler handler,
                                                   Options options = {});

  RelayTunnelClient(PrivateTag, QUrl url, double heartbeatInterval, RelayBackoffPolicy backoff, NoteCallback onNote,
                    TokenProvider tokenProvider, Handler handler, Options options);
  RelayTunnelClient(const RelayTunnelClient &) = delete;
  RelayTunnelClient &operator=(const RelayTunnelClient &) = delete;
  ~RelayTunnelClient();

  /// The status stream (one consumer): `disconnected`, then `connecting` before every attempt,
  /// `connected` while a tunnel is open, `reconnecting` while waiting, and `stopped` last. The
  /// first call hands it over; later calls get an ended stream.
  AsyncStream<RelayStatus> statuses();

  /// Starts the reconnect loop. Does nothing when it runs already or the client was stopped.
  void start();
  /// Stops for good: closes the tunnel with 1000, cancels the requests in flight, publishes
  /// `stopped` and ends the stream. Does nothing the second time.
  void stop();
  bool isStopped() const { return stopped_; }

private:
  struct Connection;

  static QCoro::Task<void> run(std::shared_ptr<RelayTunnelClient> self);
  QCoro::Task<std::optional<MonotonicTime>> connectOnce(CancelToken loop);
  QCoro::Task<void> serve(std::shared_ptr<Connection> connection, CancelToken loop);
  static QCoro::Task<void> heartbeat(std::shared_ptr<RelayTunnelClient> self, std::shared_ptr<Connection> connection);
  static QCoro::Task<void> answer(std::shared_ptr<RelayTunnelClient> self, std::shared_ptr<Connection> connection,
                                  RelayFrame::Request request, bool admitted);
  void inbound(const std::shared_ptr<Connection> &connection, std::string_view bytes);
  void send(const std::shared_ptr<Connection> &connection, const std::string &frame);
  void release(const std::shared_ptr<Connection> &connection);
  void closeAndEnd(const std::shared_ptr<Connection> &connection, QWebSocketProtocol::CloseCode code);
  void note(const char *text) const;
  void publish(RelayStatus status);

  QUrl url_;
  Duration heartbeatInterval_;
  RelayBackoffPolicy backoff_;
  NoteCallback onNote_;
  TokenProvider tokenProvider_;
  Handler handler_;
  std::shared_ptr<Clock> clock_;
  RelayBackoffPolicy::UniformDraw uniform_;
  std::optional<QSslConfiguration> tls_;
  Duration handshakeTimeout_;

  AsyncStream<RelayStatus> statusStream_;
  AsyncStream<RelayStatus>::Continuation statusContinuation_;
  CancelSource loopSource_;
  bool started_ = false;
  bool stopped_ = false;
  std::shared_ptr<Connection> current_;
};

} // namespace corvane
