#include "RelayPeers.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QFile>
#include <QProcess>
#include <QSslSocket>
#include <QTemporaryDir>

#include <stdexcept>

namespace corvane::test {

const TlsMaterial &TlsMaterial::shared() {
  static const TlsMaterial material = [] {
    static QTemporaryDir folder;
    if (!folder.isValid()) throw std::runtime_error("cannot make a folder for the test certificate");
    TlsMaterial made;
    made.certificatePath = folder.filePath(QStringLiteral("cert.pem"));
    const QString keyPath = folder.filePath(QStringLiteral("key.pem"));
    QProcess openssl;
    openssl.start(QStringLiteral("openssl"),
                  {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"), QStringLiteral("ec"),
                   QStringLiteral("-pkeyopt"), QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes"),
                   QStringLiteral("-keyout"), keyPath, QStringLiteral("-out"), made.certificatePath,
                   QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-subj"), QStringLiteral("/CN=127.0.0.1"),
                   QStringLiteral("-addext"), QStringLiteral("subjectAltName=IP:127.0.0.1")});
    if (!openssl.waitForFinished(30000) || openssl.exitStatus() != QProcess::NormalExit || openssl.exitCode() != 0) {
      throw std::runtime_error("openssl req -x509 failed: " + openssl.readAllStandardError().toStdString());
    }
    QFile certificateFile(made.certificatePath);
    QFile keyFile(keyPath);
    if (!certificateFile.open(QIODevice::ReadOnly) || !keyFile.open(QIODevice::ReadOnly)) {
      throw std::runtime_error("cannot read the test certificate");
    }
    made.certificate = QSslCertificate(certificateFile.readAll(), QSsl::Pem);
    made.key = QSslKey(keyFile.readAll(), QSsl::Ec, QSsl::Pem);
    if (made.certificate.isNull() || made.key.isNull()) throw std::runtime_error("cannot load the test certificate");
    return made;
  }();
  return material;
}

QSslConfiguration TlsMaterial::serverConfiguration() const {
  auto configuration = QSslConfiguration::defaultConfiguration();
  configuration.setLocalCertificate(certificate);
  configuration.setPrivateKey(key);
  configuration.setPeerVerifyMode(QSslSocket::VerifyNone);
  return configuration;
}

QSslConfiguration TlsMaterial::clientConfiguration() const {
  auto configuration = QSslConfiguration::defaultConfiguration();
  configuration.addCaCertificate(certificate);
  return configuration;
}

// MARK: - QWebSocketServer peer

WebSocketRelayPeer::WebSocketRelayPeer()
    : server_(QStringLiteral("relay-peer"), QWebSocketServer::SecureMode) {
  server_.setSslConfiguration(TlsMaterial::shared().serverConfiguration());
  if (!server_.listen(QHostAddress::LocalHost, 0)) throw std::runtime_error("the WebSocket peer cannot listen");
  connect(&server_, &QWebSocketServer::newConnection, this, [this] {
    while (auto *socket = server_.nextPendingConnection()) {
      socket->setParent(this);
      auto session = std::make_unique<Session>();
      auto *raw = session.get();
      raw->socket = socket;
      raw->authorization = socket->request().rawHeader("Authorization");
      connect(socket, &QWebSocket::textMessageReceived, this,
              [raw](const QString &message) { raw->messages.push_back(message.toStdString()); });
      connect(socket, &QWebSocket::binaryMessageReceived, this,
              [raw](const QByteArray &message) { raw->messages.push_back(message.toStdString()); });
      connect(socket, &QWebSocket::disconnected, this, [raw, socket] {
        raw->closed = true;
        raw->closeCode = socket->closeCode();
      });
      sessions_.push_back(std::move(session));
    }
  });
}

WebSocketRelayPeer::~WebSocketRelayPeer() {
  for (auto &session : sessions_) {
    if (session->socket) session->socket->disconnect(this);
  }
  server_.close();
}

QUrl WebSocketRelayPeer::url() const {
  return QUrl(QStringLiteral("wss://127.0.0.1:%1/v1/tunnel").arg(server_.serverPort()));
}

std::size_t WebSocketRelayPeer::messageCount() const {
  std::size_t total = 0;
  for (const auto &session : sessions_) total += session->messages.size();
  return total;
}

void WebSocketRelayPeer::sendText(const std::string &text) { last().socket->sendTextMessage(QString::fromStdString(text)); }

void WebSocketRelayPeer::sendBinary(const std::string &bytes) {
  last().socket->sendBinaryMessage(QByteArray::fromStdString(bytes));
}

// MARK: - Hand-made WebSocket peer

RawRelayPeer::RawRelayPeer(Upgrade upgrade, bool answerPings, QUrl redirectTo)
    : upgrade_(upgrade), answerPings_(answerPings), redirectTo_(std::move(redirectTo)) {
  server_.setSslConfiguration(TlsMaterial::shared().serverConfiguration());
  if (!server_.listen(QHostAddress::LocalHost, 0)) throw std::runtime_error("the raw peer cannot listen");
  // A QSslServer hands a connection over once its TLS handshake is done.
  connect(&server_, &QTcpServer::pendingConnectionAvailable, this, [this] {
    while (auto *socket = qobject_cast<QSslSocket *>(server_.nextPendingConnection())) {
      socket->setParent(this);
      auto session = std::make_unique<Session>();
      auto *raw = session.get();
      raw->socket = socket;
      connect(socket, &QSslSocket::readyRead, this, [this, raw] { onReadable(*raw); });
      connect(socket, &QSslSocket::disconnected, this, [raw] { raw->disconnected = true; });
      sessions_.push_back(std::move(session));
      if (socket->bytesAvailable() > 0) onReadable(*raw);
    }
  });
}

RawRelayPeer::~RawRelayPeer() {
  for (auto &session : sessions_) {
    if (session->socket) session->socket->disconnect(this);
  }
  server_.close();
}

QUrl RawRelayPeer::url() const { return QUrl(QStringLiteral("wss://127.0.0.1:%1/v1/tunnel").arg(server_.serverPort())); }

std::size_t RawRelayPeer::count(const Session &session, int opcode) {
  std::size_t total = 0;
  for (const auto &frame : session.frames) total += frame.opcode == opcode ? 1 : 0;
  return total;
}

namespace {

QByteArray encodeFrame(int opcode, const QByteArray &payload) {
  QByteArray frame;
  frame.append(static_cast<char>(0x80 | opcode));
  const auto size = static_cast<quint64>(payload.size());
  if (size < 126) {
    frame.append(static_cast<char>(size));
  } else if (size <= 0xFFFF) {
    frame.append(static_cast<char>(126));
    frame.append(static_cast<char>(size >> 8));
    frame.append(static_cast<char>(size & 0xFF));
  } else {
    frame.append(static_cast<char>(127));
    for (int shift = 56; shift >= 0; shift -= 8) frame.append(static_cast<char>((size >> shift) & 0xFF));
  }
  frame.append(payload);
  return frame;
}

} // namespace

void RawRelayPeer::sendFrame(int opcode, const QByteArray &payload) { sendFrame(last(), opcode, payload); }

void RawRelayPeer::sendFrame(Session &session, int opcode, const QByteArray &payload) {
  if (auto *socket = session.socket.data()) socket->write(encodeFrame(opcode, payload));
}

void RawRelayPeer::stopReading() {
  last().reading = false;
  if (auto *socket = last().socket.data()) socket->setReadBufferSize(16 * 1024);
}

void RawRelayPeer::resumeReading(Session &session) {
  session.reading = true;
  if (auto *socket = session.socket.data()) {
    socket->setReadBufferSize(0);
    onReadable(session);
  }
}

void RawRelayPeer::onReadable(Session &session) {
  if (!session.socket || !session.reading) return;
  session.buffer.append(session.socket->readAll());
  if (!session.upgraded) {
    const auto end = session.buffer.indexOf("\r\n\r\n");
    if (end < 0) return;
    session.head = session.buffer.left(end + 4);
    session.buffer.remove(0, end + 4);
    QByteArray key;
    for (const auto &line : session.head.split('\n')) {
      if (line.toLower().startsWith("sec-websocket-key:")) key = line.mid(18).trimmed();
    }
    switch (upgrade_) {
    case Upgrade::accept: {
      const auto accept = QCryptographicHash::hash(key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11",
                                                   QCryptographicHash::Sha1).toBase64();
      session.socket->write("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                            "Sec-WebSocket-Accept: " + accept + "\r\n\r\n");
      session.upgraded = true;
      break;
    }
    case Upgrade::redirect:
      session.socket->write("HTTP/1.1 302 Found\r\nLocation: " + redirectTo_.toEncoded() +
                            "\r\nContent-Length: 0\r\n\r\n");
      return;
    case Upgrade::unauthorized:
      session.socket->write("HTTP/1.1 401 Unauthorized\r\nContent-Length: 0\r\n\r\n");
      return;
    case Upgrade::silent: return;
    }
  }
  // Client frames are always masked.
  for (;;) {
    const auto *bytes = reinterpret_cast<const unsigned char *>(session.buffer.constData());
    const auto available = static_cast<quint64>(session.buffer.size());
    if (available < 2) return;
    const int opcode = bytes[0] & 0x0F;
    quint64 length = bytes[1] & 0x7F;
    quint64 offset = 2;
    if (length == 126) {
      if (available < 4) return;
      length = (quint64{bytes[2]} << 8) | bytes[3];
      offset = 4;
    } else if (length == 127) {
      if (available < 10) return;
      length = 0;
      for (int i = 0; i < 8; ++i) length = (length << 8) | bytes[2 + i];
      offset = 10;
    }
    if (available < offset + 4 + length) return;
    const unsigned char *mask = bytes + offset;
    QByteArray payload(static_cast<qsizetype>(length), Qt::Uninitialized);
    for (quint64 i = 0; i < length; ++i) payload[static_cast<qsizetype>(i)] = static_cast<char>(bytes[offset + 4 + i] ^ mask[i % 4]);
    session.buffer.remove(0, static_cast<qsizetype>(offset + 4 + length));
    session.frames.push_back({opcode, payload});
    if (opcode == 0x9 && answerPings_) session.socket->write(encodeFrame(0xA, payload));
    if (opcode == 0x8) {
      if (payload.size() >= 2) {
        session.closeCode = (static_cast<unsigned char>(payload[0]) << 8) | static_cast<unsigned char>(payload[1]);
      }
      session.socket->write(encodeFrame(0x8, payload.left(2)));
      if (hangUpOnClose_) {
        session.socket->disconnectFromHost();
        return;
      }
    }
  }
}

// MARK: - Counting listener

CountingListener::CountingListener() {
  if (!server_.listen(QHostAddress::LocalHost, 0)) throw std::runtime_error("the counting listener cannot listen");
  connect(&server_, &QTcpServer::newConnection, this, [this] {
    while (auto *socket = server_.nextPendingConnection()) {
      ++connections_;
      socket->setParent(this);
    }
  });
}

quint16 CountingListener::port() const { return server_.serverPort(); }

} // namespace corvane::test
