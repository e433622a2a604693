#include "Net/URLSessionTransport.h"

#include "Net/ProviderError.h"
#include "Platform/OneShot.h"

#include <QNetworkAccessManager>
#include <QNetworkCookie>
#include <QNetworkCookieJar>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QTimer>

#include <algorithm>
#include <climits>

namespace corvane {

namespace {

/// A jar that never stores a cookie and never offers one.
class RefusingCookieJar final : public QNetworkCookieJar {
public:
  using QNetworkCookieJar::QNetworkCookieJar;
  QList<QNetworkCookie> cookiesForUrl(const QUrl &) const override { return {}; }
  bool setCookiesFromUrl(const QList<QNetworkCookie> &, const QUrl &) override { return false; }
  bool insertCookie(const QNetworkCookie &) override { return false; }
  bool updateCookie(const QNetworkCookie &) override { return false; }
};

/// The URL-loading number of a Qt network failure.
int urlErrorCode(QNetworkReply::NetworkError error) {
  switch (error) {
  case QNetworkReply::ConnectionRefusedError: return URLError::cannotConnectToHost;
  case QNetworkReply::RemoteHostClosedError: return URLError::networkConnectionLost;
  case QNetworkReply::HostNotFoundError: return URLError::cannotFindHost;
  case QNetworkReply::TimeoutError: return URLError::timedOut;
  case QNetworkReply::OperationCanceledError: return URLError::cancelled;
  case QNetworkReply::SslHandshakeFailedError: return URLError::secureConnectionFailed;
  case QNetworkReply::TemporaryNetworkFailureError:
  case QNetworkReply::NetworkSessionFailedError:
  case QNetworkReply::BackgroundRequestNotAllowedError: return URLError::notConnectedToInternet;
  case QNetworkReply::TooManyRedirectsError:
  case QNetworkReply::InsecureRedirectError: return URLError::httpTooManyRedirects;
  case QNetworkReply::ProxyConnectionRefusedError: return URLError::cannotConnectToHost;
  case QNetworkReply::ProxyConnectionClosedError: return URLError::networkConnectionLost;
  case QNetworkReply::ProxyNotFoundError: return URLError::cannotFindHost;
  case QNetworkReply::ProxyTimeoutError: return URLError::timedOut;
  case QNetworkReply::ProxyAuthenticationRequiredError: return URLError::userAuthenticationRequired;
  case QNetworkReply::ProtocolUnknownError: return URLError::unsupportedURL;
  case QNetworkReply::ProtocolFailure: return URLError::cannotParseResponse;
  case QNetworkReply::ContentReSendError: return URLError::networkConnectionLost;
  default: return URLError::unknown;
  }
}

/// Qt turns some HTTP statuses into reply errors; those answers are ordinary responses here.
bool isStatusError(QNetworkReply::NetworkError error) {
  switch (error) {
  case QNetworkReply::ContentAccessDenied:
  case QNetworkReply::ContentOperationNotPermittedError:
  case QNetworkReply::ContentNotFoundError:
  case QNetworkReply::AuthenticationRequiredError:
  case QNetworkReply::ContentConflictError:
  case QNetworkReply::ContentGoneError:
  case QNetworkReply::UnknownContentError:
  case QNetworkReply::ProtocolInvalidOperationError:
  case QNetworkReply::InternalServerError:
  case QNetworkReply::OperationNotImplementedError:
  case QNetworkReply::ServiceUnavailableError:
  case QNetworkReply::UnknownServerError: return true;
  default: return false;
  }
}

bool isToken(const QByteArray &text) {
  if (text.isEmpty()) return false;
  for (const char c : text) {
    const bool alnum = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (!alnum && std::string_view("!#$%&'*+-.^_`|~").find(c) == std::string_view::npos) return false;
  }
  return true;
}

bool isFieldValue(const QByteArray &text) {
  return std::none_of(text.begin(), text.end(), [](char c) { return c == '\r' || c == '\n' || c == '\0'; });
}

constexpr qint64 kMaxChunkBytes = 64 * 1024;
/// How much of a body Qt reads ahead of the pump; bounded so its buffers stay small. While the
/// pump holds back (the consumer is behind) this buffer fills and Qt's network thread stops
/// reading the socket, so the sender is held back by TCP flow control instead of growing this
/// process.
constexpr qint64 kReadBufferBytes = 512 * 1024;
/// Chunks handed to the body stream and not yet taken by its consumer; the pump reads no further.
constexpr std::size_t kMaxBufferedChunks = 4;
/// A last guard should Qt ever hold far more unread than its read buffer allows: the answer is
/// cut off (`decoding` "response_too_large") instead of growing the process without bound.
constexpr qint64 kMaxUnreadBytes = 16 * 1024 * 1024;

/// Bounds what Qt's network thread reads ahead of `reply`. Qt hands the size to that thread only
/// once the request has started there; a request with a body starts one turn of the event loop
/// after it is made, and a size set before that is never passed on (the network thread then reads
/// as fast as the sender writes). So the size is set now, for a request that has started, again
/// on the next turn, right after a request with a body has started and before its connection
/// can read anything, and once more when the request has gone out, whichever way it started.
void boundReadAhead(QNetworkReply *reply) {
  reply->setReadBufferSize(kReadBufferBytes);
  QPointer<QNetworkReply> guard(reply);
  QMetaObject::invokeMethod(
      reply, [guard] {
        if (guard) guard->setReadBufferSize(kReadBufferBytes);
      },
      Qt::QueuedConnection);
  QObject::connect(reply, &QNetworkReply::requestSent, reply, [guard] {
    if (guard) guard->setReadBufferSize(kReadBufferBytes);
  });
}

/// Drives one reply: captures its head, forwards its body chunk by chunk, and turns its end into
/// the end of the body stream. Kept alive by the reply's signal connections.

/// Whether a reply has reported its failure already; it finishes without being aborted, and an
/// abort now would report a second error.
bool failedAlready(const QNetworkReply &reply) { return reply.isFinished() || reply.error() != QNetworkReply::NoError; }

class ReplyPump : public std::enable_shared_from_this<ReplyPump> {
public:
  enum class Stop { none, cancelled, timedOut, dropped, overflowed };

  ReplyPump(int idleMillis, bool bodyless) : idleMillis_(idleMillis), bodyless_(bodyless) {
    auto [stream, continuation] = AsyncStream<QByteArray>::make();
    stream_ = std::move(stream);
    body_ = continuation;
  }

  void attach(QNetworkReply *reply, const CancelToken &token) {
    reply_ = reply;
    auto self = shared_from_this();
    std::weak_ptr<ReplyPump> weak = self;
    body_.onTermination([weak](StreamTermination how) {
      if (how != StreamTermination::cancelled) return;
      if (auto pump = weak.lock()) pump->stop(Stop::dropped);
    });
    body_.onConsumed([weak] {
      auto pump = weak.lock();
      if (!pump || pump->finished_) return;
      // Time spent waiting for a slow consumer is not the server's silence.
      pump->activity();
      pump->forwardAvailable();
    });
    idleTimer_ = new QTimer(reply);
    idleTimer_->setSingleShot(true);
    idleTimer_->setInterval(idleMillis_);
    QObject::connect(idleTimer_, &QTimer::timeout, reply, [self] { self->stop(Stop::timedOut); });
    QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, [self] {
      self->activity();
      self->captureHead();
    });
    QObject::connect(reply, &QNetworkReply::readyRead, reply, [self] {
      self->activity();
      self->captureHead();
      self->forwardAvailable();
      if (self->reply_ && self->reply_->bytesAvailable() > kMaxUnreadBytes) self->stop(Stop::overflowed);
    });
    QObject::connect(reply, &QNetworkReply::uploadProgress, reply, [self](qint64, qint64) { self->activity(); });
    QObject::connect(reply, &QNetworkReply::finished, reply, [self] { self->onFinished(); });
    idleTimer_->start();
    cancelRegistration_ = token.onCancel([weak] {
      if (auto pump = weak.lock()) pump->stop(Stop::cancelled);
    });
  }

  OneShot<void> headReady() const { return headReady_; }

  /// The head (a copy: the pump still reads it) and the body stream.
  HTTPResponse takeResponse() { return HTTPResponse{*head_, std::move(stream_)}; }

private:
  void activity() {
    if (!finished_ && idleTimer_) idleTimer_->start();
  }

  void captureHead() {
    if (head_ || !reply_) return;
    const QVariant status = reply_->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid()) return;
    HTTPResponseHead head;
    head.statusCode = status.toLongLong();
    for (const auto &[name, value] : reply_->rawHeaderPairs()) head.headerFields.emplace_back(name, value);
    head.url = reply_->url();
    head_ = std::move(head);
    headReady_.setValue();
  }

  /// Hands what Qt has read to the body stream while its consumer keeps up; `all` at the end of
  /// the reply, when nothing more can arrive.
  void forwardAvailable(bool all = false) {
    if (!head_ || !reply_) return;
    // Chunks of bounded size keep each buffer small enough for the allocator to reuse, instead of
    // mapping fresh pages for one large copy of everything that has arrived.
    while (reply_->bytesAvailable() > 0 && (all || body_.buffered() < kMaxBufferedChunks)) {
      QByteArray chunk = reply_->read(kMaxChunkBytes);
      forwarded_ += chunk.size();
      if (chunk.isEmpty() || !body_.yield(std::move(chunk))) return;
    }
  }

  void stop(Stop why) {
    if (finished_ || stop_ != Stop::none) return;
    stop_ = why;
    // A reply that already failed (an error status such as 404 is reported just before its
    // finished signal) ends by itself: aborting it would report a second error.
    if (reply_ && !failedAlready(*reply_)) reply_->abort(); // emits finished
  }

  void onFinished() {
    if (finished_) return;
    finished_ = true;
    if (idleTimer_) idleTimer_->stop();
    std::exception_ptr failure;
    switch (stop_) {
    case Stop::cancelled: failure = std::make_exception_ptr(ProviderError::cancelled()); break;
    case Stop::timedOut: failure = std::make_exception_ptr(ProviderError::network(URLError::timedOut)); break;
    case Stop::dropped: break;
    case Stop::overflowed: failure = std::make_exception_ptr(ProviderError::decoding("response_too_large")); break;
    case Stop::none: {
      const auto error = reply_->error();
      const bool hasStatus = reply_->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid();
      if (error != QNetworkReply::NoError && !(hasStatus && isStatusError(error))) {
        failure = std::make_exception_ptr(ProviderError::fromURLError(urlErrorCode(error)));
      } else {
        captureHead();
        if (!head_) failure = std::make_exception_ptr(ProviderError::decoding("invalid_response"));
      }
      break;
    }
    }
    if (!headReady_.isSet()) {
      headReady_.setException(failure ? failure : std::make_exception_ptr(ProviderError::cancelled()));
    }
    // The last bytes, also those that arrived just before a failure, come before the end.
    if (stop_ != Stop::dropped && stop_ != Stop::overflowed) forwardAvailable(true);
    if (!failure && stop_ == Stop::none && isTruncated()) {
      failure = std::make_exception_ptr(ProviderError::network(URLError::networkConnectionLost));
    }
    if (failure) {
      body_.finish(failure);
    } else {
      body_.finish();
    }
    if (reply_) reply_->deleteLater();
    cancelRegistration_.reset();
  }

  /// True when the body ended short of its declared length. Qt can report a body cut off by a
  /// reset connection as complete; a body it has decoded (Content-Encoding) cannot be checked.
  bool isTruncated() const {
    if (!head_ || bodyless_) return false;
    const std::int64_t status = head_->statusCode;
    if ((status >= 100 && status < 200) || status == 204 || status == 304) return false;
    const auto encoding = head_->value("content-encoding");
    if (encoding && !encoding->trimmed().isEmpty() && encoding->trimmed().compare("identity", Qt::CaseInsensitive) != 0) {
      return false;
    }
    const auto length = head_->value("content-length");
    if (!length) return false;
    bool ok = false;
    const qint64 declared = length->trimmed().toLongLong(&ok);
    return ok && forwarded_ < declared;
  }

  int idleMillis_;
  bool bodyless_;
  qint64 forwarded_ = 0;
  QPointer<QNetworkReply> reply_;
  QTimer *idleTimer_ = nullptr;
  AsyncStream<QByteArray> stream_;
  AsyncStream<QByteArray>::Continuation body_;
  OneShot<void> headReady_;
  std::optional<HTTPResponseHead> head_;
  Stop stop_ = Stop::none;
  bool finished_ = false;
  CancelRegistration cancelRegistration_;
};

} // namespace

struct URLSessionTransport::Session {
  explicit Session(Configuration configuration) : configuration(configuration) {
    manager = std::make_unique<QNetworkAccessManager>();
    manager->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
    manager->setCookieJar(new RefusingCookieJar(manager.get()));
    manager->setCache(nullptr);
    manager->setStrictTransportSecurityEnabled(false);
  }

  ~Session() {
    // Requests still running end as cancelled before their replies go away with the manager.
    const auto replies = manager->findChildren<QNetworkReply *>(Qt::FindDirectChildrenOnly);
    for (QNetworkReply *reply : replies) {
      if (!failedAlready(*reply)) reply->abort();
    }
  }

  Configuration configuration;
  std::unique_ptr<QNetworkAccessManager> manager;
};

URLSessionTransport::URLSessionTransport() : URLSessionTransport(Configuration{}) {}

URLSessionTransport::URLSessionTransport(Configuration configuration)
    : session_(std::make_shared<Session>(configuration)) {}

QCoro::Task<HTTPResponse> URLSessionTransport::send(HTTPRequest request, CancelToken token) {
  if (token.isCancelled()) throw ProviderError::cancelled();
  QUrl url = request.url;
  if (!url.isValid() || url.isRelative()) throw ProviderError::network(URLError::badURL);
  if (url.scheme() != u"http" && url.scheme() != u"https") throw ProviderError::network(URLError::unsupportedURL);
  if (url.host().isEmpty()) throw ProviderError::network(URLError::badURL);
  // Credentials written into a URL would otherwise be sent as an Authorization field.
  url.setUserInfo(QString());

  // A method or field that would break the request's framing is never put on the wire.
  const QByteArray method = request.effectiveMethod();
  if (!isToken(method)) throw ProviderError::network(URLError::badURL);
  QNetworkRequest networkRequest(url);
  for (const auto &[name, value] : request.headers) {
    if (!isToken(name) || !isFieldValue(value)) throw ProviderError::network(URLError::badURL);
    networkRequest.setRawHeader(name, value);
  }
  networkRequest.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
  networkRequest.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
  networkRequest.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
  networkRequest.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
  networkRequest.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
  networkRequest.setAttribute(QNetworkRequest::AuthenticationReuseAttribute, QNetworkRequest::Manual);

  auto session = session_;
  const auto timeout = std::clamp(std::min(request.timeout, session->configuration.maxIdleTimeout),
                                  std::chrono::milliseconds(1), std::chrono::milliseconds(INT_MAX));
  auto pump = std::make_shared<ReplyPump>(static_cast<int>(timeout.count()), method == "HEAD");

  QNetworkAccessManager &manager = *session->manager;
  QNetworkReply *reply = nullptr;
  if (method == "HEAD" && !request.body) {
    reply = manager.head(networkRequest);
  } else if (method == "GET" && !request.body) {
    reply = manager.get(networkRequest);
  } else if (request.body) {
    reply = manager.sendCustomRequest(networkRequest, method, *request.body);
  } else {
    reply = manager.sendCustomRequest(networkRequest, method);
  }
  boundReadAhead(reply);
  pump->attach(reply, token);

  co_await pump->headReady();
  co_return pump->takeResponse();
}

} // namespace corvane
