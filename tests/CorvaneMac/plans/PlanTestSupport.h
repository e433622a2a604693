#pragma once

// A raw TCP client for the callback listener's tests: it sends exact bytes and reads until the
// server closes, while the event loop keeps the server running.

#include "ScriptedHttpServer.h"

#include <QByteArray>
#include <QCoreApplication>

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

namespace corvane::test {

/// One client connection to 127.0.0.1 or ::1.
class RawClient {
public:
  RawClient(const std::string &address, quint16 port) {
    const bool ipv6 = address.find(':') != std::string::npos;
    fd_ = ::socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int result = -1;
    if (ipv6) {
      sockaddr_in6 peer{};
      peer.sin6_family = AF_INET6;
      peer.sin6_port = htons(port);
      ::inet_pton(AF_INET6, address.c_str(), &peer.sin6_addr);
      result = ::connect(fd_, reinterpret_cast<sockaddr *>(&peer), sizeof peer);
    } else {
      sockaddr_in peer{};
      peer.sin_family = AF_INET;
      peer.sin_port = htons(port);
      ::inet_pton(AF_INET, address.c_str(), &peer.sin_addr);
      result = ::connect(fd_, reinterpret_cast<sockaddr *>(&peer), sizeof peer);
    }
    connected_ = result == 0;
    connectError_ = connected_ ? 0 : errno;
  }
  ~RawClient() {
    if (fd_ >= 0) ::close(fd_);
  }
  RawClient(const RawClient &) = delete;
  RawClient &operator=(const RawClient &) = delete;

  bool connected() const { return connected_; }
  int connectError() const { return connectError_; }

  void send(const QByteArray &bytes) { (void)::send(fd_, bytes.constData(), static_cast<std::size_t>(bytes.size()), MSG_NOSIGNAL); }
  /// Tells the server nothing more will come.
  void shutdownWrite() { ::shutdown(fd_, SHUT_WR); }

  /// Reads until the server closes the connection (true) or `limit` passes (false).
  bool readUntilClosed(std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    return waitUntil([this] { return poll(); }, limit);
  }
  const QByteArray &received() const { return received_; }

  /// Reads what has come without waiting; true once the connection is closed.
  bool poll() {
    char buffer[4096];
    for (;;) {
      const ssize_t n = ::recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT);
      if (n > 0) {
        received_.append(buffer, n);
        continue;
      }
      if (n == 0) return true;
      return errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR;
    }
  }

private:
  int fd_ = -1;
  bool connected_ = false;
  int connectError_ = 0;
  QByteArray received_;
};

/// Whether a new connection to `address` and `port` fails (refused, or no such address here).
inline bool refuses(const std::string &address, quint16 port) {
  RawClient client(address, port);
  return !client.connected();
}

} // namespace corvane::test
