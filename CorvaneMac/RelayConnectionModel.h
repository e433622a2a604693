#pragma once

// The relay state shown to the user, and the one tunnel client the application runs. The model
// opens a tunnel only when the device secret "relay.session" holds a token; it builds the client
// with the application's heartbeat and backoff, starts it with the handler the embedded MCP host
// gives, and turns the client's statuses into the indicator that the toolbar and the status tool
// show. It lives on the main thread and has no stop: the tunnel runs until the process ends.

#include "Relay/RelayTunnelClient.h"
#include "Vault/DeviceSecretStore.h"

#include <QObject>
#include <QString>

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>

namespace corvane {

/// The relay state shown to the user.
struct RelayIndicator {
  enum class Kind { reconnecting, signedOut, disconnected, connecting, connected, stopped };

  Kind kind = Kind::signedOut;
  /// The attempt the client waits for (`reconnecting`).
  std::int64_t attempt = 0;

  static RelayIndicator reconnecting(std::int64_t attempt) { return {Kind::reconnecting, attempt}; }
  static RelayIndicator of(Kind kind) { return {kind, 0}; }

  /// The status line, such as "Relay reconnecting (attempt 2)".
  QString label() const;
  /// The case's snake_case name ("signed_out", "reconnecting", ...), as the status tool reports
  /// it and views tell the cases apart.
  QString name() const;

  bool operator==(const RelayIndicator &) const = default;
};

/// The token provider's failure when "relay.session" is missing or empty.
class RelayConnectionError : public std::exception {
public:
  enum class Kind { signedOut };
  Kind kind() const noexcept { return Kind::signedOut; }
  const char *what() const noexcept override { return "signedOut"; }
};

class RelayConnectionModel : public QObject {
  Q_OBJECT
  Q_PROPERTY(QString label READ label NOTIFY indicatorChanged)
  /// The state's name: "reconnecting", "signed_out", "disconnected", "connecting", "connected" or "stopped".
  Q_PROPERTY(QString state READ stateName NOTIFY indicatorChanged)

public:
  /// Builds a tunnel client from a token provider and a request handler, or throws.
  using ClientFactory = std::function<std::shared_ptr<RelayTunnelClient>(RelayTunnelClient::TokenProvider,
                                                                         RelayTunnelClient::Handler)>;

  /// The device secret account of the relay session token.
  static constexpr std::string_view sessionAccount = "relay.session";

  RelayConnectionModel(DeviceSecretStore sessionStore, ClientFactory makeClient, QObject *parent = nullptr);
  ~RelayConnectionModel() override;

  /// The factory the application uses: the relay endpoint of the build setting, a 15-second
  /// heartbeat and the standard backoff, no notes.
  static ClientFactory productionFactory();

  /// Opens the tunnel when a token is stored; at most one client per model. A missing or empty
  /// token (or a keyring read error) shows `signedOut`; a factory failure shows `disconnected` and
  /// leaves a later call free to try again. Returns once the client is built and started (or not).
  QCoro::Task<void> start(RelayTunnelClient::Handler handler);

  /// Shows one client status.
  void apply(const RelayStatus &status);

  RelayIndicator indicator() const { return indicator_; }
  QString label() const { return indicator_.label(); }
  QString stateName() const { return indicator_.name(); }
  /// The client once one was built.
  const std::shared_ptr<RelayTunnelClient> &client() const { return client_; }

Q_SIGNALS:
  /// The indicator (and so the label) changed; an equal value notifies nobody.
  void indicatorChanged();

private:
  void setIndicator(RelayIndicator indicator);

  DeviceSecretStore sessionStore_;
  ClientFactory makeClient_;
  RelayIndicator indicator_;
  std::shared_ptr<RelayTunnelClient> client_;
  bool starting_ = false;
};

} // namespace corvane
