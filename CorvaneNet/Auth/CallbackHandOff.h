#pragma once

// The way a "corvane:" sign-in callback reaches the running instance on Linux. The browser starts
// a second `corvane` with the callback URL (through the x-scheme-handler/corvane desktop entry);
// that process hands the URL over a local socket in a per-user 0700 folder to the running
// instance and exits. The running instance's server reads one short message per connection,
// answers "OK", and passes the URL on to the sign-in attempts waiting for it. The same channel
// carries "reopen" from a `corvane` started without arguments while one is running: the running
// one brings a window back instead of a second application starting, and answers "OK" only once
// it has done so; one that will show no window (it is quitting) closes the connection unanswered.

#include "Auth/WebSignInSession.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QLocalServer>
#include <QObject>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class QLocalSocket;

namespace corvane {

namespace CallbackHandOff {

/// The largest message: the URL and its closing line feed.
inline constexpr qsizetype maxMessageBytes = 8 * 1024;
/// The file name of the socket inside its folder.
inline constexpr const char16_t *socketName = u"corvane-auth-callback";

/// The per-user folder for the socket: $XDG_RUNTIME_DIR, else a folder of the user's own under the
/// temporary folder (created 0700); each must be a real directory owned by this user with no access
/// for anyone else. Absent when neither is usable.
std::optional<QString> socketFolder();
/// The socket's path in socketFolder().
std::optional<QString> socketPath();

/// True for a URL text with scheme "corvane" and host "auth-callback" (in any case).
bool isCallbackURL(const QString &text);

/// The URL of one complete message: UTF-8 text of a callback URL ending in one line feed, at most
/// maxMessageBytes in all, without control characters. Absent for anything else.
std::optional<QString> readMessage(QByteArrayView bytes);

/// The message (before its line feed) that asks the running instance to show a window.
inline constexpr char reopenMessage[] = "reopen";

enum class SendResult { delivered, noInstance, refused };

/// Hands `url` to the instance listening at `path` and waits (blocking, at most `timeout` in all)
/// for its acknowledgement. For the short-lived second process, before any event loop runs.
SendResult send(const QString &url, const QString &path, std::chrono::milliseconds timeout);
/// Asks the instance listening at `path` to show a window, as `send` does.
SendResult sendReopen(const QString &path, std::chrono::milliseconds timeout);

} // namespace CallbackHandOff

/// The running instance's end of the hand-off.
class CallbackHandOffServer : public QObject {
  Q_OBJECT
public:
  struct Limits {
    /// A connection that has not sent its message by then is closed.
    std::chrono::milliseconds connectionTimeout{2000};
    /// Connections served at once; more are closed at once.
    int maxConnections = 16;
  };

  CallbackHandOffServer(std::shared_ptr<SignInCallbacks> callbacks, Limits limits, QObject *parent = nullptr);
  explicit CallbackHandOffServer(std::shared_ptr<SignInCallbacks> callbacks, QObject *parent = nullptr)
      : CallbackHandOffServer(std::move(callbacks), Limits{}, parent) {}
  ~CallbackHandOffServer() override;

  /// Listens at `path`. The stale socket of an instance that is gone is replaced; false when
  /// another instance is listening there, or the socket cannot be made.
  bool listen(const QString &path);
  QString path() const { return server_.fullServerName(); }
  /// Stops listening at once and removes the socket; connections not yet answered are closed
  /// unanswered. For an instance that is ending: a later start must not hand itself to it.
  void close();

  /// Decides a "reopen" request before it is answered: true once a window is shown for it, and
  /// only then is the request answered "OK" (and reopenRequested emitted); false closes it
  /// unanswered. Without one, every request is answered.
  void setReopenHandler(std::function<bool()> handler) { reopenHandler_ = std::move(handler); }

Q_SIGNALS:
  /// A callback URL arrived (exactly the text sent), after it was passed on.
  void received(const QString &url);
  /// A later process asked for a window and was answered.
  void reopenRequested();

private:
  void onNewConnection();
  void onReadable(QLocalSocket *socket);

  std::shared_ptr<SignInCallbacks> callbacks_;
  std::function<bool()> reopenHandler_;
  Limits limits_;
  QLocalServer server_;
  int open_ = 0;
};

/// The desktop entry that makes `corvane` the handler of "corvane:" URLs.
namespace SchemeHandler {

inline constexpr const char16_t *desktopFileName = u"corvane-url-handler.desktop";

/// The entry's text for an executable path (quoted as desktop entries want); absent for a path that
/// cannot be written in one (a line break or a control character).
std::optional<QByteArray> desktopEntry(const QString &executable);

/// Writes the entry atomically to <dataHome>/applications/ and makes it the scheme's handler with
/// `xdg-mime default` (argv only; the environment decides where xdg-mime writes), which runs as a
/// child process the caller does not wait on, for 10 s at most. `dataHome` is $XDG_DATA_HOME or
/// ~/.local/share when empty. False when a step fails.
QCoro::Task<bool> install(QString executable, QString dataHome = {});

} // namespace SchemeHandler

} // namespace corvane
