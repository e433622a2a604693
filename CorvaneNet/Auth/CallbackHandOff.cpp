/*
 * Carries a sign-in callback URL or a "reopen" request from a short-lived process to the running
 * instance over a local socket in a per-user folder, and registers the program as the handler of
 * "corvane:" URLs. The sending side blocks on one connection under one deadline, writes one line
 * and counts only an exact "OK\n" as delivered. The server takes connections from this user up to
 * a count limit, buffers each in a dynamic property until its line feed, checks the whole buffer,
 * answers, then passes the URL to the SignInCallbacks. The open_ count is kept by each accepted
 * socket's destroyed signal. install writes the desktop entry, then awaits xdg-mime without
 * blocking its caller.
 */
#include "Auth/CallbackHandOff.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QLocalSocket>
#include <QPointer>
#include <QProcess>
#include <QCoro/QCoroProcess>
#include <QSaveFile>
#include <QStandardPaths>
#include <QTimer>
#include <QUrl>

#include <cerrno>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace corvane {

namespace {

/// A directory owned by this user that no one else may enter or list.
bool isPrivateFolder(const QString &path) {
  // lstat does not follow a symbolic link, so a link to a directory fails S_ISDIR. The 0077 mask
  // refuses any group or other permission bit: 0700 passes, 0750 does not.
  struct stat info {};
  const QByteArray native = QFile::encodeName(path);
  if (::lstat(native.constData(), &info) != 0) return false;
  return S_ISDIR(info.st_mode) && info.st_uid == ::getuid() && (info.st_mode & 0077) == 0;
}

// Decoding turns each invalid sequence into U+FFFD, so re-encoding gives back the input only when
// it was valid UTF-8; a lone 0xFF byte comes back as EF BF BD.
bool isValidUTF8(QByteArrayView bytes) {
  const QString decoded = QString::fromUtf8(bytes);
  return decoded.toUtf8() == bytes;
}

/// The peer of a local connection runs as this user.
bool peerIsThisUser(QLocalSocket *socket) {
  struct ucred credentials {};
  socklen_t size = sizeof(credentials);
  const auto fd = static_cast<int>(socket->socketDescriptor());
  // SO_PEERCRED reports the credentials the peer had when it connected; a socket without a
  // descriptor is refused.
  if (fd < 0 || ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0) return false;
  return credentials.uid == ::getuid();
}

} // namespace

namespace CallbackHandOff {

std::optional<QString> socketFolder() {
  const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
  // cleanPath drops a trailing slash, so "/run/user/1000/" becomes "/run/user/1000" and socketPath
  // joins it with a single "/".
  if (!runtime.isEmpty() && QDir::isAbsolutePath(runtime) && isPrivateFolder(runtime)) return QDir::cleanPath(runtime);
  // For uid 1000 with a temporary folder of "/tmp" this is "/tmp/corvane-1000".
  const QString own = QDir::tempPath() + QStringLiteral("/corvane-") + QString::number(::getuid());
  const QByteArray native = QFile::encodeName(own);
  // EEXIST is tolerated so a folder from an earlier run is reused; an existing path is still
  // accepted only if the check below finds it private.
  if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST) return std::nullopt;
  if (!isPrivateFolder(own)) return std::nullopt;
  return own;
}

std::optional<QString> socketPath() {
  const auto folder = socketFolder();
  if (!folder) return std::nullopt;
  return *folder + u'/' + QString::fromUtf16(socketName);
}

bool isCallbackURL(const QString &text) {
  const QUrl url(text, QUrl::StrictMode);
  return url.isValid() && url.scheme().compare(u"corvane", Qt::CaseInsensitive) == 0 &&
         url.host().compare(u"auth-callback", Qt::CaseInsensitive) == 0;
}

std::optional<QString> readMessage(QByteArrayView bytes) {
  // The size counts the line feed; at least one character plus the line feed is needed.
  if (bytes.size() > maxMessageBytes || bytes.size() < 2 || bytes.back() != '\n') return std::nullopt;
  const QByteArrayView line = bytes.first(bytes.size() - 1);
  for (const char c : line) {
    const auto byte = static_cast<unsigned char>(c);
    // Tab, carriage return and any line feed before the last byte are refused too, so a message is
    // a single line; bytes of 0x80 and above are left to the UTF-8 check.
    if (byte < 0x20 || byte == 0x7F) return std::nullopt;
  }
  if (!isValidUTF8(line)) return std::nullopt;
  QString text = QString::fromUtf8(line);
  if (!isCallbackURL(text)) return std::nullopt;
  return text;
}

namespace {

SendResult sendLine(const QByteArray &line, const QString &path, std::chrono::milliseconds timeout) {
  // Connecting, writing and each read wait share this single deadline, so `timeout` bounds the
  // whole exchange.
  const QDeadlineTimer deadline(timeout);
  QLocalSocket socket;
  socket.connectToServer(path);
  if (!socket.waitForConnected(static_cast<int>(deadline.remainingTime()))) return SendResult::noInstance;
  socket.write(line + '\n');
  QByteArray answer;
  // Reads until a line feed or 16 bytes; an empty answer (the server closed unanswered) ends as
  // refused, and noInstance comes only from a failed connect.
  while (!answer.contains('\n') && answer.size() < 16) {
    if (socket.bytesToWrite() > 0 && !socket.waitForBytesWritten(static_cast<int>(deadline.remainingTime()))) break;
    // Clamped at 0 so a negative remaining time never reaches waitForReadyRead, where -1 would
    // mean waiting without limit.
    if (!socket.waitForReadyRead(static_cast<int>(std::max<qint64>(deadline.remainingTime(), 0)))) break;
    answer += socket.readAll();
  }
  socket.abort();
  return answer == "OK\n" ? SendResult::delivered : SendResult::refused;
}

} // namespace

SendResult send(const QString &url, const QString &path, std::chrono::milliseconds timeout) {
  return sendLine(url.toUtf8(), path, timeout);
}

SendResult sendReopen(const QString &path, std::chrono::milliseconds timeout) {
  return sendLine(QByteArray(reopenMessage), path, timeout);
}

} // namespace CallbackHandOff

CallbackHandOffServer::CallbackHandOffServer(std::shared_ptr<SignInCallbacks> callbacks, Limits limits, QObject *parent)
    : QObject(parent), callbacks_(std::move(callbacks)), limits_(limits) {
  // UserAccessOption restricts the socket file to this user.
  server_.setSocketOptions(QLocalServer::UserAccessOption);
  connect(&server_, &QLocalServer::newConnection, this, &CallbackHandOffServer::onNewConnection);
}

CallbackHandOffServer::~CallbackHandOffServer() { close(); }

void CallbackHandOffServer::close() {
  // Connections still open end unanswered; they must not call back into this object any more.
  const auto sockets = server_.findChildren<QLocalSocket *>();
  for (QLocalSocket *socket : sockets) {
    QObject::disconnect(socket, nullptr, this, nullptr);
    socket->abort();
    socket->deleteLater();
  }
  // Reset by hand because the disconnect above stops the destroyed handlers from decrementing it.
  open_ = 0;
  server_.close();
}

bool CallbackHandOffServer::listen(const QString &path) {
  // Someone answers there: another instance owns the socket (listening would take its path).
  QLocalSocket probe;
  probe.connectToServer(path);
  if (probe.waitForConnected(500)) {
    probe.abort();
    return false;
  }
  // Whatever is left there is the socket of an instance that is gone.
  QLocalServer::removeServer(path);
  return server_.listen(path);
}

void CallbackHandOffServer::onNewConnection() {
  while (QLocalSocket *socket = server_.nextPendingConnection()) {
    // A refused socket is never counted, so open_ tracks only sockets that will later be destroyed
    // through the handlers below.
    if (open_ >= limits_.maxConnections || !peerIsThisUser(socket)) {
      socket->abort();
      socket->deleteLater();
      continue;
    }
    ++open_;
    connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    connect(socket, &QObject::destroyed, this, [this] { --open_; });
    connect(socket, &QLocalSocket::readyRead, this, [this, socket] { onReadable(socket); });
    // Parented to the socket, the timer dies with it; when it fires, the connection is cut even if
    // part of a message arrived.
    auto *timer = new QTimer(socket);
    timer->setSingleShot(true);
    connect(timer, &QTimer::timeout, socket, [socket] { socket->abort(); });
    timer->start(limits_.connectionTimeout);
    // One byte more than a message may hold, so onReadable can see an over-long message and refuse
    // it.
    socket->setReadBufferSize(CallbackHandOff::maxMessageBytes + 1);
  }
}

void CallbackHandOffServer::onReadable(QLocalSocket *socket) {
  // A message may arrive in several readyRead calls; the bytes so far live on the socket itself
  // between calls.
  QByteArray buffer = socket->property("handOffBuffer").toByteArray();
  // Reads only up to one byte past the limit: with 8,000 bytes buffered, at most 193 more are
  // taken.
  buffer += socket->read(CallbackHandOff::maxMessageBytes + 1 - buffer.size());
  const auto end = buffer.indexOf('\n');
  if (end < 0) {
    if (buffer.size() > CallbackHandOff::maxMessageBytes) {
      socket->abort(); // too long for one message
    } else {
      socket->setProperty("handOffBuffer", buffer);
    }
    return;
  }
  // One message per connection, and nothing else.
  const bool alone = end + 1 == buffer.size() && socket->bytesAvailable() == 0;
  const bool reopen = QByteArrayView(buffer).first(end) == QByteArrayView(CallbackHandOff::reopenMessage);
  // readMessage checks the line with its line feed.
  const auto url = reopen ? std::nullopt : CallbackHandOff::readMessage(QByteArrayView(buffer).first(end + 1));
  if (!alone || (!reopen && !url)) {
    socket->abort();
    return;
  }
  if (reopen && reopenHandler_) {
    // Answered only once its window is shown: the process that asked ends on "OK".
    const QPointer<QLocalSocket> guard(socket);
    const bool shown = reopenHandler_();
    if (!guard) return;
    if (!shown) {
      socket->abort();
      return;
    }
  }
  // The answer is written and flushed before the URL is delivered, so the waiting process can end
  // first.
  socket->write("OK\n");
  socket->flush();
  socket->disconnectFromServer();
  if (reopen) {
    Q_EMIT reopenRequested();
    return;
  }
  // The callbacks get the URL before received is emitted.
  callbacks_->deliver(QUrl(*url, QUrl::StrictMode));
  Q_EMIT received(*url);
}

namespace SchemeHandler {

std::optional<QByteArray> desktopEntry(const QString &executable) {
  QString quoted;
  bool needsQuotes = executable.isEmpty();
  for (const QChar c : executable) {
    if (c.unicode() < 0x20 || c.unicode() == 0x7F) return std::nullopt;
    if (QStringView(u" \t\"'\\><~|&;$*?#()`").contains(c)) needsQuotes = true;
    if (c == u'"' || c == u'`' || c == u'$' || c == u'\\') quoted += u'\\';
    if (c == u'%') quoted += u'%';
    quoted += c;
  }
  if (needsQuotes) quoted = u'"' + quoted + u'"';
  // Exec is a string value: its backslashes are escaped once more.
  quoted.replace(QStringLiteral("\\"), QStringLiteral("\\\\"));
  QByteArray entry = "[Desktop Entry]\nType=Application\nName=Corvane\nExec=";
  entry += quoted.toUtf8();
  // %u is where the launcher puts the URL being opened.
  entry += " %u\nNoDisplay=true\nMimeType=x-scheme-handler/corvane;\n";
  return entry;
}

QCoro::Task<bool> install(QString executable, QString dataHome) {
  const auto entry = desktopEntry(executable);
  // A relative path is refused even when it can be quoted.
  if (!entry || !QDir::isAbsolutePath(executable)) co_return false;
  if (dataHome.isEmpty()) dataHome = qEnvironmentVariable("XDG_DATA_HOME");
  if (dataHome.isEmpty() || !QDir::isAbsolutePath(dataHome)) dataHome = QDir::homePath() + QStringLiteral("/.local/share");
  const QString folder = dataHome + QStringLiteral("/applications");
  if (!QDir().mkpath(folder)) co_return false;
  {
    // QSaveFile writes beside the target and renames on commit, so a failed write leaves any
    // earlier entry in place.
    QSaveFile file(folder + u'/' + QString::fromUtf16(desktopFileName));
    if (!file.open(QIODevice::WriteOnly) || file.write(*entry) != entry->size() || !file.commit()) co_return false;
  }

  // xdg-mime may take seconds (it asks the desktop's tools); the calling thread goes on meanwhile.
  auto process = std::make_unique<QProcess>();
  process->setProgram(QStringLiteral("xdg-mime"));
  process->setArguments({QStringLiteral("default"), QString::fromUtf16(desktopFileName),
                         QStringLiteral("x-scheme-handler/corvane")});
  // The child reads nothing and its output is discarded.
  process->setStandardInputFile(QProcess::nullDevice());
  process->setStandardOutputFile(QProcess::nullDevice());
  process->setStandardErrorFile(QProcess::nullDevice());
  if (!co_await qCoro(*process).start(QIODevice::ReadOnly, std::chrono::seconds(10))) co_return false;
  // After a timeout the child is killed and awaited for one second more before failing.
  if (!co_await qCoro(*process).waitForFinished(std::chrono::seconds(10))) {
    process->kill();
    co_await qCoro(*process).waitForFinished(std::chrono::seconds(1));
    co_return false;
  }
  // True only for a normal exit with code 0.
  co_return process->exitStatus() == QProcess::NormalExit && process->exitCode() == 0;
}

} // namespace SchemeHandler

} // namespace corvane
