#pragma once

// Loopback peers for the MCP server tests: a raw TCP client that writes exact bytes and collects
// what comes back, HTTP request builders, and a registry of small tools.

#include "MCP/LoopbackMCPServer.h"
#include "MCP/MCPProtocol.h"
#include "MCP/MCPToolRegistry.h"
#include "Platform/OneShot.h"
#include "ScriptedHttpServer.h"

#include <QTcpSocket>

#include <sys/socket.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace corvane::test {

/// A raw client on 127.0.0.1 that records every byte it receives and when the server closed.
class RawClient {
public:
  explicit RawClient(quint16 port) {
    socket_.setReadBufferSize(0);
    QObject::connect(&socket_, &QTcpSocket::readyRead, [this] { received_.append(socket_.readAll()); });
    QObject::connect(&socket_, &QTcpSocket::disconnected, [this] { closed_ = true; });
    QObject::connect(&socket_, &QTcpSocket::errorOccurred, [this](QAbstractSocket::SocketError error) {
      if (error == QAbstractSocket::RemoteHostClosedError) closed_ = true;
    });
    socket_.connectToHost(QStringLiteral("127.0.0.1"), port);
    waitUntil([this] { return socket_.state() == QAbstractSocket::ConnectedState; }, std::chrono::seconds(5));
  }

  void write(const QByteArray &bytes) {
    socket_.write(bytes);
    socket_.flush();
  }
  /// Ends our side of the stream.
  void halfClose() {
    socket_.flush();
    waitUntil([this] { return socket_.bytesToWrite() == 0; }, std::chrono::seconds(2));
    ::shutdown(static_cast<int>(socket_.socketDescriptor()), SHUT_WR);
  }
  void abort() { socket_.abort(); }

  /// Waits until `count` complete responses have arrived (by Content-Length) or `limit` passes.
  bool waitForResponses(int count, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    return waitUntil([&] { return static_cast<int>(responses().size()) >= count; }, limit);
  }
  bool waitForClose(std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    return waitUntil([this] { return closed_; }, limit);
  }

  struct Parsed {
    int status = 0;
    QByteArray head;
    QByteArray body;
    std::optional<QByteArray> header(const char *name) const;
  };
  /// The complete responses received so far (a "100 Continue" interim line counts as one).
  std::vector<Parsed> responses() const;

  const QByteArray &received() const { return received_; }
  bool closed() const { return closed_; }

private:
  QTcpSocket socket_;
  QByteArray received_;
  bool closed_ = false;
};

/// A plain non-blocking socket on 127.0.0.1 that sends and never reads nor closes on its own:
/// what it is sent stays in the socket buffers.
class SocketWithoutReads {
public:
  explicit SocketWithoutReads(quint16 port);
  ~SocketWithoutReads();
  SocketWithoutReads(const SocketWithoutReads &) = delete;
  SocketWithoutReads &operator=(const SocketWithoutReads &) = delete;
  bool isOpen() const { return fd_ >= 0; }
  /// Bytes the socket took (0 when its buffer is full), or -1 once the connection is gone.
  qint64 send(const char *bytes, qint64 size);

private:
  int fd_ = -1;
};

/// An HTTP/1.1 POST to /mcp with the right Host and token and a body.
QByteArray mcpPost(quint16 port, const std::string &token, const QByteArray &body,
                   const std::vector<std::string> &extraHeaders = {});

/// Records what the slow tool saw.
struct ToolProbe {
  int slowStarted = 0;
  int slowCancelled = 0;
};

/// Tools: "echo" (returns its arguments), "text" (returns "a/b" as a string), "slow" (waits until
/// cancelled), "fails" (throws a non-descriptive error), "explains" (throws MCPToolError "nope"),
/// "local" (not remote-allowed; returns "local").
std::shared_ptr<MCPToolRegistry> sampleTools(std::shared_ptr<ToolProbe> probe);

/// The JSON-RPC answer in a response body.
JSONValue bodyJSON(const QByteArray &body);

} // namespace corvane::test
