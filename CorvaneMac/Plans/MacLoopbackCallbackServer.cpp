#include "Plans/MacLoopbackCallbackServer.h"

#include "Platform/QtText.h"
#include "Vault/UTF8Text.h"

#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>

#include <algorithm>
#include <chrono>

namespace corvane {

namespace {

/// How often a fresh port is tried when the IPv6 side of a port the system picked is taken.
constexpr int maxPortAttempts = 16;

// Skips leading blank lines, since each empty "\r\n" moves `start` past it: for "\r\nGET /x\r\n"
// the result is "GET /x". A text with no "\r\n" is returned whole, and an all-blank text gives an
// empty view.
std::string_view requestFirstLine(std::string_view text) {
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = std::min(text.find("\r\n", start), text.size());
    if (end > start) return text.substr(start, end - start);
    start = end + 2;
  }
  return {};
}

/// The first two pieces of `line` split at spaces, empty pieces dropped.
std::pair<std::string_view, std::string_view> methodAndTarget(std::string_view line) {
  std::string_view pieces[2];
  int found = 0;
  std::size_t start = 0;
  // Runs of spaces count as one separator, so "GET  /cb HTTP/1.1" gives "GET" and "/cb". A missing
  // second piece stays an empty view, which `judge` rejects.
  while (found < 2 && start < line.size()) {
    const std::size_t end = std::min(line.find(' ', start), line.size());
    if (end > start) pieces[found++] = line.substr(start, end - start);
    start = end + 1;
  }
  return {pieces[0], pieces[1]};
}

// A sleep that ends by throwing, for whatever reason, ends the task without calling `onExpiry`.
// The QPointer is checked after the suspension, so a server destroyed during the sleep is never
// touched.
QCoro::Task<void> expireAfter(QPointer<MacLoopbackCallbackServer> server, std::shared_ptr<Clock> clock,
                              Duration timeout, CancelToken token, std::function<void()> onExpiry) {
  try {
    auto sleeping = clock->sleep(timeout, token);
    co_await sleeping;
  } catch (...) {
    co_return;
  }
  if (server) onExpiry();
}

// Wraps the wait on the outcome in a task for `waitForCallback` to return, so the caller's
// `co_await` gets the URL or the failure that `finish` stored.
QCoro::Task<QUrl> awaitOutcome(OneShot<QUrl> outcome) {
  QUrl url = co_await outcome;
  co_return url;
}

} // namespace

MacCallbackRequest MacCallbackRequest::judge(std::string_view bytes) {
  MacCallbackRequest request;
  // The verdict stays `drop` for empty bytes, invalid UTF-8, or a read with only blank lines. From
  // the next step on, every rejection is a 404.
  if (bytes.empty() || !isValidUTF8(bytes)) return request;
  const std::string_view line = requestFirstLine(bytes);
  if (line.empty()) return request;
  request.verdict = Verdict::notFound;
  const auto [method, target] = methodAndTarget(line);
  if (method != "GET" || target.empty()) return request;
  QUrl url(QStringLiteral("http://localhost") + qtText(target), QUrl::StrictMode);
  if (!url.isValid() || url.path() != QStringLiteral("/callback")) return request;
  request.verdict = Verdict::callback;
  request.url = std::move(url);
  return request;
}

// Each kind has its own fixed text; the empty string after the switch covers a value outside the
// three kinds.
const char *MacLoopbackCallbackServer::Failure::what() const noexcept {
  switch (kind_) {
  case Kind::noPort: return "The sign-in listener got no port.";
  case Kind::timedOut: return "No sign-in callback arrived in time.";
  case Kind::cancelled: return "The sign-in ended before a callback arrived.";
  }
  return "";
}

// Content-Length counts the page's bytes rather than its characters, so a non-ASCII `message`
// still gets the right length. "Connection: close" matches the socket being shut after the write.
QByteArray MacLoopbackCallbackServer::replyBytes(std::string_view status, std::string_view message) {
  QByteArray page = "<html><body style=\"font-family:-apple-system;padding:40px\"><h3>";
  page.append(message.data(), static_cast<qsizetype>(message.size()));
  page.append("</h3></body></html>");
  QByteArray response = "HTTP/1.1 ";
  response.append(status.data(), static_cast<qsizetype>(status.size()));
  response.append("\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: ");
  response.append(QByteArray::number(page.size()));
  response.append("\r\nConnection: close\r\n\r\n");
  response.append(page);
  return response;
}

// Built once, on first use, by a function-local static and then shared by every connection.
const QByteArray &MacLoopbackCallbackServer::connectedReply() {
  static const QByteArray bytes = replyBytes("200 OK", "Corvane is connected. You can close this tab.");
  return bytes;
}

const QByteArray &MacLoopbackCallbackServer::notFoundReply() {
  static const QByteArray bytes = replyBytes("404 Not Found", "Not found");
  return bytes;
}

// A null `clock` falls back to the shared system clock, so `clock_` is never null.
MacLoopbackCallbackServer::MacLoopbackCallbackServer(std::shared_ptr<Clock> clock, QObject *parent)
    : QObject(parent), clock_(clock ? std::move(clock) : SystemClock::shared()) {}

MacLoopbackCallbackServer::~MacLoopbackCallbackServer() { close(); }

// `started_` is set before any attempt, so a second call throws even when the first call threw.
quint16 MacLoopbackCallbackServer::start() {
  if (started_) throw ListenError("The sign-in listener was already started.");
  started_ = true;
  // Each attempt binds IPv4 on port 0 so the system picks a port, then tries ::1 on that same
  // port. If the system hands out 51234 and another process holds ::1:51234, both new servers are
  // destroyed at the `continue` and a fresh port is drawn. After 16 such clashes the attempt gives
  // up.
  for (int attempt = 0; attempt < maxPortAttempts; ++attempt) {
    auto ipv4 = std::make_unique<QTcpServer>();
    if (!ipv4->listen(QHostAddress(QHostAddress::LocalHost), 0)) throw ListenError(ipv4->errorString().toStdString());
    const quint16 port = ipv4->serverPort();
    if (port == 0) throw Failure(Failure::Kind::noPort);
    auto ipv6 = std::make_unique<QTcpServer>();
    if (!ipv6->listen(QHostAddress(QHostAddress::LocalHostIPv6), port)) {
      // Someone else holds ::1 on this port: a browser trying ::1 first would reach them, so pick
      // another port. Any other failure means the machine has no IPv6 loopback.
      if (ipv6->serverError() == QAbstractSocket::AddressInUseError) continue;
      // With no IPv6 loopback the listener carries on with IPv4 alone; `ipv6_` stays null and
      // `listensOnIPv6` reports false.
      ipv6.reset();
    }
    ipv4_ = std::move(ipv4);
    ipv6_ = std::move(ipv6);
    port_ = port;
    // Each listener's signal passes its own pointer, so `acceptPending` drains the right queue. A
    // null IPv6 slot is skipped.
    for (QTcpServer *listener : {ipv4_.get(), ipv6_.get()}) {
      if (!listener) continue;
      listener->setMaxPendingConnections(64);
      connect(listener, &QTcpServer::newConnection, this, [this, listener] { acceptPending(listener); });
    }
    return port_;
  }
  throw ListenError("No loopback port was free on both 127.0.0.1 and ::1.");
}

bool MacLoopbackCallbackServer::isListening() const {
  return (ipv4_ && ipv4_->isListening()) || (ipv6_ && ipv6_->isListening());
}

bool MacLoopbackCallbackServer::listensOnIPv6() const { return ipv6_ && ipv6_->isListening(); }

// Drains every pending connection in one pass, since one newConnection signal can stand for
// several. Each socket is reparented to the server, so Qt deletes it along with the server.
void MacLoopbackCallbackServer::acceptPending(QTcpServer *listener) {
  while (QTcpSocket *socket = listener->nextPendingConnection()) {
    socket->setParent(this);
    // After `close`, late arrivals are cut off at once instead of being tracked.
    if (closed_) {
      socket->abort();
      socket->deleteLater();
      continue;
    }
    // Qt buffers no more than the one read takes.
    socket->setReadBufferSize(maxReadBytes);
    // Entries whose sockets are already deleted are pruned first, so they don't count toward the
    // cap. With 32 live silent sockets, the 33rd pushes out the oldest, whose handlers are
    // detached before the abort so none of this server's handlers fire for it.
    std::erase_if(waiting_, [](const QPointer<QTcpSocket> &entry) { return !entry; });
    if (waiting_.size() >= maxWaitingConnections) {
      QPointer<QTcpSocket> oldest = waiting_.front();
      waiting_.erase(waiting_.begin());
      oldest->disconnect(this);
      oldest->abort();
      oldest->deleteLater();
    }
    waiting_.emplace_back(socket);
    connect(socket, &QTcpSocket::readyRead, this, [this, socket] { handle(socket); });
    connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
      // A connection closed before it sent anything: there is nothing to answer.
      forget(socket);
      socket->deleteLater();
    });
    // Bytes that arrived before the readyRead connection was made might raise no further
    // readyRead, so they are handled right away.
    if (socket->bytesAvailable() > 0) handle(socket);
  }
}

// Also drops entries whose sockets have already been deleted.
void MacLoopbackCallbackServer::forget(QTcpSocket *socket) {
  std::erase_if(waiting_, [socket](const QPointer<QTcpSocket> &entry) { return !entry || entry == socket; });
}

void MacLoopbackCallbackServer::handle(QTcpSocket *socket) {
  // Only the first read counts; later bytes and the end of the connection are not looked at.
  forget(socket);
  // Detaching every handler of this server means neither a later readyRead nor the earlier
  // `disconnected` lambda can reach this socket again.
  socket->disconnect(this);
  const QByteArray bytes = socket->read(maxReadBytes);
  const MacCallbackRequest request = MacCallbackRequest::judge(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
  // Since the server's own handlers are gone, the socket now deletes itself once the peer or
  // `disconnectFromHost` closes it.
  connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
  switch (request.verdict) {
  case MacCallbackRequest::Verdict::drop:
    socket->abort();
    socket->deleteLater();
    return;
  case MacCallbackRequest::Verdict::notFound:
    socket->write(notFoundReply());
    socket->disconnectFromHost();
    return;
  case MacCallbackRequest::Verdict::callback:
    // The 200 page is written before the outcome is set. `finish` ignores the call if an outcome
    // already exists, so a second callback still gets the page but changes nothing.
    socket->write(connectedReply());
    socket->disconnectFromHost();
    finish(nullptr, request.url);
    return;
  }
}

// The first call wins: a timeout after a callback, or a callback after `close`, is ignored.
// Cancelling `timers_` stops a pending expiry sleep once an outcome exists.
void MacLoopbackCallbackServer::finish(std::exception_ptr failure, QUrl url) {
  if (result_.isSet()) return;
  if (failure) {
    result_.setException(std::move(failure));
  } else {
    result_.setValue(std::move(url));
  }
  timers_.cancel();
}

QCoro::Task<QUrl> MacLoopbackCallbackServer::waitForCallback(double timeout) {
  // If the outcome is already set (a callback came first, or `close` ran), no timer starts and the
  // stored outcome is returned. A negative timeout is clamped to zero; 1.5 becomes the Duration
  // for 1500 ms.
  if (!result_.isSet()) {
    const auto duration =
        std::chrono::duration_cast<Duration>(std::chrono::duration<double>(std::max(0.0, timeout)));
    QPointer<MacLoopbackCallbackServer> self(this);
    // The expiry task is started but not awaited. It is tied to `timers_` through the token and
    // holds a QPointer rather than `this`.
    expireAfter(self, clock_, duration, timers_.token(),
                [self] { self->finish(std::make_exception_ptr(Failure(Failure::Kind::timedOut))); });
  }
  return awaitOutcome(result_);
}

void MacLoopbackCallbackServer::close() {
  // Setting `closed_` first makes repeat calls no-ops and makes `acceptPending` abort any later
  // arrival.
  if (closed_) return;
  closed_ = true;
  // A wait that is still pending fails as cancelled; if a callback or timeout already decided the
  // outcome, this changes nothing.
  finish(std::make_exception_ptr(Failure(Failure::Kind::cancelled)));
  timers_.cancel();
  if (ipv4_) ipv4_->close();
  if (ipv6_) ipv6_->close();
  // The list is moved out before the loop, so nothing triggered while aborting can edit the vector
  // being walked. Handlers are detached first, so the `disconnected` lambda never calls `forget`.
  auto idle = std::move(waiting_);
  waiting_.clear();
  for (const auto &socket : idle) {
    if (!socket) continue;
    socket->disconnect(this);
    socket->abort();
    socket->deleteLater();
  }
}

} // namespace corvane
