#pragma once

// Relay peers for the tunnel client's tests and benchmarks: TLS servers on 127.0.0.1 with a
// throw-away certificate made at run time by `openssl req -x509`.
//
// - WebSocketRelayPeer: a QWebSocketServer in secure mode (always upgrades, always answers pings).
// - RawRelayPeer: a QSslServer that speaks the WebSocket protocol by hand, for what the Qt server
//   cannot do: answer the upgrade with a redirect, 401 or nothing, and never answer pings.

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslServer>
#include <QString>
#include <QUrl>
#include <QWebSocket>
#include <QWebSocketServer>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace corvane::test {

/// A self-signed certificate for 127.0.0.1 and its key, made once per process.
struct TlsMaterial {
  QSslCertificate certificate;
  QSslKey key;
  QString certificatePath;

  static const TlsMaterial &shared();
  /// The server side: this certificate and key.
  QSslConfiguration serverConfiguration() const;
  /// The client side: the default configuration with this certificate added as an authority.
  QSslConfiguration clientConfiguration() const;
};

/// A secure QWebSocketServer that records what every connection sent.
class WebSocketRelayPeer : public QObject {
  Q_OBJECT
public:
  struct Session {
    QPointer<QWebSocket> socket;
    QByteArray authorization;
    std::vector<std::string> messages; // text and binary, in arrival order
    bool closed = false;
    int closeCode = -1;
  };

  WebSocketRelayPeer();
  ~WebSocketRelayPeer() override;

  QUrl url() const;
  std::vector<std::unique_ptr<Session>> &sessions() { return sessions_; }
  Session &last() { return *sessions_.back(); }
  /// Messages received on every session so far.
  std::size_t messageCount() const;

  void sendText(const std::string &text);
  void sendBinary(const std::string &bytes);

private:
  QWebSocketServer server_;
  std::vector<std::unique_ptr<Session>> sessions_;
};

/// A QSslServer that answers the WebSocket upgrade by hand.
class RawRelayPeer : public QObject {
  Q_OBJECT
public:
  enum class Upgrade { accept, redirect, unauthorized, silent };

  struct Frame {
    int opcode = 0;
    QByteArray payload;
  };
  struct Session {
    QPointer<QSslSocket> socket;
    QByteArray head;       // the upgrade request head
    QByteArray buffer;     // unread bytes
    bool upgraded = false;
    bool disconnected = false;
    std::vector<Frame> frames;
    /// The close code of the client's close frame, when one came.
    std::optional<int> closeCode;
    bool reading = true;
  };

  explicit RawRelayPeer(Upgrade upgrade, bool answerPings = false, QUrl redirectTo = {});
  ~RawRelayPeer() override;

  QUrl url() const;
  std::vector<std::unique_ptr<Session>> &sessions() { return sessions_; }
  Session &last() { return *sessions_.back(); }
  /// Frames of `opcode` received on a session.
  static std::size_t count(const Session &session, int opcode);

  /// Sends one unmasked frame on the newest session, or on `session`.
  void sendFrame(int opcode, const QByteArray &payload);
  void sendFrame(Session &session, int opcode, const QByteArray &payload);
  /// Answers a client's close and goes on reading (and recording) instead of hanging up.
  void keepReadingAfterClose() { hangUpOnClose_ = false; }
  /// The newest session reads nothing more: what the client sends stays in the socket buffers.
  void stopReading();
  /// A session reads again, from what waits in the socket buffers on.
  void resumeReading(Session &session);

private:
  void onReadable(Session &session);

  QSslServer server_;
  Upgrade upgrade_;
  bool answerPings_;
  bool hangUpOnClose_ = true;
  QUrl redirectTo_;
  std::vector<std::unique_ptr<Session>> sessions_;
};

/// A plain TCP listener on 127.0.0.1 that only counts the connections it sees.
class CountingListener : public QObject {
  Q_OBJECT
public:
  CountingListener();
  quint16 port() const;
  int connections() const { return connections_; }

private:
  QTcpServer server_;
  int connections_ = 0;
};

} // namespace corvane::test
