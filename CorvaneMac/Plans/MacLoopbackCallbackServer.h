#pragma once

// A one-shot HTTP listener on the loopback interface for the browser's return trip of an OAuth
// sign-in: it answers "/callback" with a small page and hands the full callback address to the
// waiting sign-in. It listens on 127.0.0.1 and on ::1 on the same port (IPv4 alone where the
// machine has no IPv6), so "localhost" reaches it whichever address the browser tries first.

#include "Platform/Clock.h"
#include "Platform/OneShot.h"

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QUrl>
#include <QCoro/QCoroTask>

#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class QTcpServer;
class QTcpSocket;

namespace corvane {

/// What the listener makes of the first bytes a connection sends.
struct MacCallbackRequest {
  enum class Verdict {
    /// No data, not UTF-8, or no line at all: the connection is closed without an answer.
    drop,
    /// Anything but a GET of "/callback": the 404 page.
    notFound,
    /// A GET of "/callback": the 200 page, and `url` is the callback address.
    callback,
  };
  Verdict verdict = Verdict::drop;
  /// "http://localhost" followed by the request target, for `callback`.
  QUrl url;

  /// Judges one read of at most `MacLoopbackCallbackServer::maxReadBytes` bytes. Headers and any
  /// body are ignored; only the request line counts.
  static MacCallbackRequest judge(std::string_view bytes);
};

class MacLoopbackCallbackServer final : public QObject {
  Q_OBJECT
public:
  /// The most a connection's single read takes.
  static constexpr qint64 maxReadBytes = 8192;
  /// Connections kept open while they have sent nothing; past this the oldest is closed, so idle
  /// local connections cannot pile up for the whole sign-in.
  static constexpr std::size_t maxWaitingConnections = 32;

  /// How a sign-in ended without a callback.
  class Failure : public std::exception {
  public:
    enum class Kind { noPort, timedOut, cancelled };
    explicit Failure(Kind kind) noexcept : kind_(kind) {}
    Kind kind() const noexcept { return kind_; }
    const char *what() const noexcept override;
    bool operator==(const Failure &other) const noexcept { return kind_ == other.kind_; }

  private:
    Kind kind_;
  };

  /// The listener could not be set up; `what()` is the socket layer's own description.
  class ListenError : public std::exception {
  public:
    explicit ListenError(std::string text) : text_(std::move(text)) {}
    const char *what() const noexcept override { return text_.c_str(); }

  private:
    std::string text_;
  };

  /// The exact bytes of an answer: status line, three header fields, and the page holding
  /// `message`.
  static QByteArray replyBytes(std::string_view status, std::string_view message);
  /// The two answers the listener ever gives.
  static const QByteArray &connectedReply();
  static const QByteArray &notFoundReply();

  /// `clock` times `waitForCallback`; the system clock when none.
  explicit MacLoopbackCallbackServer(std::shared_ptr<Clock> clock = nullptr, QObject *parent = nullptr);
  ~MacLoopbackCallbackServer() override;

  /// Starts listening on a port the system picks and returns it. Throws ListenError, or
  /// Failure::noPort. A server is started once.
  quint16 start();
  /// The callback address, once a GET of "/callback" has come (also one that came before this
  /// call). Throws Failure::timedOut after `timeout` seconds, or Failure::cancelled when the
  /// server is closed first. The first outcome wins; later ones change nothing.
  QCoro::Task<QUrl> waitForCallback(double timeout);
  /// Ends the sign-in: a pending wait fails as cancelled, both listeners close, and connections
  /// that have not sent anything yet are dropped. Idempotent.
  void close();

  bool isListening() const;
  bool listensOnIPv6() const;
  quint16 port() const { return port_; }

private:
  void acceptPending(QTcpServer *listener);
  void handle(QTcpSocket *socket);
  void finish(std::exception_ptr failure, QUrl url = {});
  void forget(QTcpSocket *socket);

  std::shared_ptr<Clock> clock_;
  std::unique_ptr<QTcpServer> ipv4_;
  std::unique_ptr<QTcpServer> ipv6_;
  quint16 port_ = 0;
  bool started_ = false;
  bool closed_ = false;
  /// Connections whose one read has not come yet.
  std::vector<QPointer<QTcpSocket>> waiting_;
  OneShot<QUrl> result_;
  CancelSource timers_;
};

} // namespace corvane
