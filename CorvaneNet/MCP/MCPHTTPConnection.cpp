/*
 * Serves one TCP connection as a coroutine loop fed by socket signals. onReadable appends received
 * bytes to buffer_, and every socket event, deadline or death calls wake, which resumes the one
 * coroutine parked in waitForWake. Each request goes through these steps: arm a deadline, cut the
 * head, let the server preflight it, send 100 Continue if asked, wait for the body, call the
 * server's handle with a cancel source, write the answer and wait for the unsent backlog to
 * shrink. Only one deadline is armed at a time, and a token keeps a stale timer from acting.
 * Closing goes through finish and lingerClose: the server half-closes, then waits for the client's
 * close or the linger timer.
 */
#include "MCP/MCPHTTPConnection.h"

#include "MCP/LoopbackMCPServer.h"

#include <sys/socket.h>

#include <string_view>

namespace corvane {

namespace {

std::string lowerASCII(std::string text) {
  for (char &c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

} // namespace

void MCPHTTPConnection::SocketDeleter::operator()(QTcpSocket *socket) const {
  if (!socket) return;
  // Signals are cut before abort, so the abort cannot call back into a connection that is being
  // destroyed.
  socket->disconnect();
  socket->abort();
  // The socket may be in the middle of emitting a signal: delete it on a later loop turn.
  socket->deleteLater();
}

MCPHTTPConnection::MCPHTTPConnection(std::uint64_t id, QTcpSocket *socket, LoopbackMCPServer *server,
                                     Timing timing)
    : id_(id), socket_(socket), server_(server), timing_(std::move(timing)) {
  // The unique_ptr is the sole owner, so a Qt parent must not delete the socket as well.
  socket_->setParent(nullptr);
  // A bounded read buffer is what lets holdingReads_ push back on the client through TCP flow
  // control.
  socket_->setReadBufferSize(readChunkBytes);
  connect(socket_.get(), &QTcpSocket::readyRead, this, &MCPHTTPConnection::onReadable);
  connect(socket_.get(), &QTcpSocket::bytesWritten, this, &MCPHTTPConnection::wake);
  connect(socket_.get(), &QTcpSocket::disconnected, this, [this] {
    // Bytes that arrived before the close are taken in before the connection is marked dead,
    // because onReadable drops input once isDead_ is set.
    onReadable();
    markDead();
  });
  connect(socket_.get(), &QTcpSocket::errorOccurred, this, [this](QAbstractSocket::SocketError) {
    onReadable();
    markDead();
  });
}

MCPHTTPConnection::~MCPHTTPConnection() {
  if (deadlineCancel_) deadlineCancel_->cancel();
  if (activeWork_) activeWork_->cancel();
}

QCoro::Task<void> MCPHTTPConnection::run() {
  // The frame keeps the connection alive until it has left the server's table.
  auto self = shared_from_this();
  // If the socket is already gone, serve sees the flag at its first wait and ends.
  if (socket_->state() != QAbstractSocket::ConnectedState) markDead();
  co_await serve();
  shutdown();
  if (server_) server_->removeConnection(id_);
}

void MCPHTTPConnection::onReadable() {
  if (!socket_) return;
  // While answers wait to be taken, nothing more is read: the socket's bounded read buffer fills
  // and the client is held back by TCP flow control.
  if (holdingReads_ && !isDead_ && socket_->state() == QAbstractSocket::ConnectedState) return;
  while (socket_->bytesAvailable() > 0) {
    const QByteArray chunk = socket_->read(readChunkBytes);
    if (chunk.isEmpty()) break;
    // Even while draining or dead, the socket is still emptied, but the data is thrown away.
    if (draining_ || isDead_) continue;
    // The first byte after an idle wait switches the deadline to the read timeout, so once a
    // request begins it must finish within readTimeout.
    if (deadlineKind_ == DeadlineKind::idle) armDeadline(timing_.readTimeout, DeadlineKind::read);
    buffer_.append(chunk);
    // A client that overruns the cap is dropped without an answer.
    if (buffer_.size() > maxBufferedBytes) {
      markDead();
      break;
    }
  }
  wake();
}

void MCPHTTPConnection::markDead() {
  if (!isDead_) {
    isDead_ = true;
    // The running handler is cancelled only on the first transition to dead; wake runs every time
    // so that a parked coroutine sees the flag.
    if (activeWork_) activeWork_->cancel();
  }
  wake();
}

void MCPHTTPConnection::wake() {
  if (waiter_) {
    // The waiter is taken out of the slot before it is resolved, so a resumed coroutine can store
    // its next waiter without that waiter being cleared afterwards.
    auto waiter = std::move(*waiter_);
    waiter_.reset();
    waiter.setValue();
  }
}

QCoro::Task<void> MCPHTTPConnection::waitForWake() {
  OneShot<void> waiter;
  waiter_ = waiter;
  co_await waiter;
}

void MCPHTTPConnection::shutdown() {
  isDead_ = true;
  if (deadlineCancel_) deadlineCancel_->cancel();
  if (activeWork_) activeWork_->cancel();
  if (socket_ && socket_->state() != QAbstractSocket::UnconnectedState) socket_->abort();
  wake();
}

void MCPHTTPConnection::armDeadline(Duration duration, DeadlineKind kind) {
  // Each arm gets a fresh token. deadlineElapsed acts only when the token still matches, so a
  // timer that was replaced but finished its sleep anyway has no effect.
  const std::uint64_t token = nextDeadlineToken_++;
  if (deadlineCancel_) deadlineCancel_->cancel();
  deadlineToken_ = token;
  deadlineKind_ = kind;
  deadlineCancel_.emplace();
  runDeadline(weak_from_this(), timing_.clock, duration, deadlineCancel_->token(), token);
}

void MCPHTTPConnection::disarmDeadline() {
  if (deadlineCancel_) deadlineCancel_->cancel();
  deadlineCancel_.reset();
  deadlineToken_.reset();
  deadlineKind_.reset();
}

void MCPHTTPConnection::deadlineElapsed(std::uint64_t token) {
  if (deadlineToken_ != token) return;
  disarmDeadline();
  shutdown();
}

QCoro::Task<void> MCPHTTPConnection::runDeadline(std::weak_ptr<MCPHTTPConnection> connection,
                                                 std::shared_ptr<Clock> clock, Duration duration,
                                                 CancelToken cancel, std::uint64_t token) {
  try {
    // The coroutine holds only a weak pointer, so a pending timer never keeps the connection
    // alive. A cancelled sleep throws and ends here.
    co_await clock->sleep(duration, cancel);
  } catch (...) {
    co_return; // replaced or disarmed
  }
  if (auto self = connection.lock()) self->deadlineElapsed(token);
}

bool MCPHTTPConnection::send(const QByteArray &bytes) {
  if (isDead_ || !socket_ || socket_->state() != QAbstractSocket::ConnectedState) return false;
  // A short write counts as a failure, and the serve loop then ends.
  return socket_->write(bytes) == bytes.size();
}

QCoro::Task<void> MCPHTTPConnection::serve() {
  int served = 0;
  while (true) {
    if (buffer_.isEmpty()) {
      // The first request gets readTimeout to send its first byte, and later ones get idleTimeout.
      // Leftover pipelined bytes mean a request has already begun, so the read timeout applies.
      armDeadline(served == 0 ? timing_.readTimeout : timing_.idleTimeout, DeadlineKind::idle);
    } else {
      armDeadline(timing_.readTimeout, DeadlineKind::read);
    }

    HeadStep step = co_await nextHead();
    // A malformed or oversized head is answered with a close, because the position of the next
    // request in the stream is unknown.
    if (auto *reject = std::get_if<Reject>(&step)) {
      LoopbackHTTP::Response response = std::move(reject->response);
      co_await finish(std::move(response));
      co_return;
    }
    if (std::holds_alternative<End>(step)) co_return;
    const LoopbackHTTP::Head head = std::get<LoopbackHTTP::Head>(std::move(step));
    ++served;

    if (!server_) co_return;
    if (auto refusal = server_->preflight(head)) {
      LoopbackHTTP::Response response = std::move(*refusal);
      co_await finish(std::move(response));
      co_return;
    }
    admitted_ = true;

    // Without a Content-Length the body is empty.
    const qsizetype length = static_cast<qsizetype>(head.contentLength().value_or(0));
    const auto expect = head.value("expect");
    // 100 Continue is sent only when the body is not yet buffered. Example: Content-Length 500
    // with 0 bytes buffered sends it; with 500 already buffered it is skipped.
    if (expect && lowerASCII(*expect) == "100-continue" && buffer_.size() < length) {
      if (isDead_) co_return;
      if (!send(QByteArray(LoopbackHTTP::continueLine.data(),
                           static_cast<qsizetype>(LoopbackHTTP::continueLine.size())))) {
        co_return;
      }
    }

    std::optional<QByteArray> body = co_await nextBody(length);
    if (!body) co_return;
    // No deadline runs while the handler works; the next loop turn rearms one.
    disarmDeadline();

    if (!server_) co_return;
    auto session = head.value("mcp-session-id");
    activeWork_.emplace();
    QPointer<LoopbackMCPServer> server = server_;
    std::optional<LoopbackHTTP::Response> answer;
    try {
      auto handling = server->handle(std::move(*body), std::move(session), activeWork_->token());
      answer = co_await handling;
    } catch (...) {
      // The server answers every body itself; should anything escape, the client still gets an
      // answer and the connection lives on.
      answer = LoopbackHTTP::Response::text(500, "Internal Server Error");
    }
    activeWork_.reset();
    LoopbackHTTP::Response response = std::move(*answer);

    if (isDead_) co_return;
    if (head.wantsConnectionClose()) {
      co_await finish(std::move(response));
      co_return;
    }
    // false keeps the connection open; finish passes true for the closing answer.
    const QByteArray bytes = LoopbackHTTP::serialize(response, false);
    if (isDead_ || !send(bytes)) co_return;
    if (!co_await drainAnswers()) co_return;
  }
}

QCoro::Task<bool> MCPHTTPConnection::drainAnswers() {
  // Below the cap the loop goes on at once and reports whether the connection is still alive.
  if (!socket_ || socket_->bytesToWrite() <= maxUnsentBytes) co_return !isDead_;
  holdingReads_ = true;
  // A client that leaves its answers untaken for the idle time is closed.
  armDeadline(timing_.idleTimeout, DeadlineKind::drain);
  while (!isDead_ && socket_ && socket_->bytesToWrite() > maxUnsentBytes) co_await waitForWake();
  holdingReads_ = false;
  if (isDead_) co_return false;
  disarmDeadline();
  // Picks up what the socket held back while reads were paused.
  onReadable(); // what arrived meanwhile
  co_return !isDead_;
}

QCoro::Task<MCPHTTPConnection::HeadStep> MCPHTTPConnection::nextHead() {
  while (true) {
    const qsizetype end = buffer_.indexOf(QByteArrayView(LoopbackHTTP::headerTerminator.data(),
                                                         static_cast<qsizetype>(LoopbackHTTP::headerTerminator.size())));
    if (end < 0) {
      // A head that has no terminator and already exceeds maxHeadBytes is rejected with 431
      // without waiting for more bytes.
      if (buffer_.size() > LoopbackHTTP::maxHeadBytes) {
        co_return Reject{LoopbackHTTP::Response::text(431, "Request Header Fields Too Large")};
      }
      if (isDead_) co_return End{};
      co_await waitForWake();
      continue;
    }
    const std::string_view head(buffer_.constData(), static_cast<std::size_t>(end));
    HeadStep step = End{};
    try {
      step = LoopbackHTTP::parseHead(head);
    } catch (const LoopbackHTTP::ParseError &error) {
      step = Reject{LoopbackHTTP::responseFor(error.failure())};
    } catch (...) {
      step = Reject{LoopbackHTTP::Response::text(400, "Bad Request")};
    }
    // The head and its terminator leave the buffer even when parsing failed, before the rejection
    // is answered.
    buffer_.remove(0, end + static_cast<qsizetype>(LoopbackHTTP::headerTerminator.size()));
    co_return step;
  }
}

QCoro::Task<std::optional<QByteArray>> MCPHTTPConnection::nextBody(qsizetype length) {
  // A length of 0 returns an empty body at once.
  while (buffer_.size() < length) {
    if (isDead_) co_return std::nullopt;
    co_await waitForWake();
  }
  std::optional<QByteArray> body(buffer_.left(length));
  buffer_.remove(0, length);
  co_return body;
}

QCoro::Task<void> MCPHTTPConnection::finish(LoopbackHTTP::Response response) {
  if (isDead_) co_return;
  disarmDeadline();
  const QByteArray bytes = LoopbackHTTP::serialize(response, true);
  if (!isDead_) send(bytes);
  co_await lingerClose();
}

QCoro::Task<void> MCPHTTPConnection::lingerClose() {
  // draining_ makes onReadable discard everything the client sends from now on.
  draining_ = true;
  buffer_.clear();
  // The linger timer ends the connection whether or not the client closes its side.
  CancelSource timer;
  [](std::weak_ptr<MCPHTTPConnection> connection, std::shared_ptr<Clock> clock, Duration duration,
     CancelToken cancel) -> QCoro::Task<void> {
    try {
      co_await clock->sleep(duration, cancel);
    } catch (...) {
    }
    if (auto self = connection.lock()) self->shutdown();
  }(weak_from_this(), timing_.clock, timing_.linger, timer.token());

  bool halfClosed = false;
  while (!isDead_) {
    // Our side ends once everything written has left; the client's end of stream ends the linger.
    if (!halfClosed && socket_ && socket_->bytesToWrite() == 0) {
      ::shutdown(static_cast<int>(socket_->socketDescriptor()), SHUT_WR);
      halfClosed = true;
    }
    co_await waitForWake();
  }
  timer.cancel();
}

} // namespace corvane
