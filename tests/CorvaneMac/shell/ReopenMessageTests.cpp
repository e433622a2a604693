// The "reopen" message on the hand-off socket: answered and reported once, and refused with
// anything added to it.
#include "Auth/CallbackHandOff.h"
#include "ScriptedHttpServer.h"

#include <QLocalSocket>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <thread>

using namespace corvane;
using namespace std::chrono_literals;

// The first message is sent through sendReopen on its own thread, because it blocks until answered
// while this thread's loop, turned by waitUntil, lets the server answer. The raw writes that
// follow must each close unanswered.
TEST(ShellReopenMessage, IsAnsweredOnceAndRefusedWithAnythingMore) {
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("socket"));
  CallbackHandOffServer server(std::make_shared<SignInCallbacks>());
  ASSERT_TRUE(server.listen(path));
  int reopened = 0;
  int received = 0;
  QObject::connect(&server, &CallbackHandOffServer::reopenRequested, [&] { ++reopened; });
  QObject::connect(&server, &CallbackHandOffServer::received, [&] { ++received; });

  std::optional<CallbackHandOff::SendResult> result;
  std::thread sender([&] { result = CallbackHandOff::sendReopen(path, 5s); });
  test::waitUntil([&] { return result.has_value(); });
  sender.join();
  EXPECT_EQ(result, CallbackHandOff::SendResult::delivered);
  EXPECT_EQ(reopened, 1);

  // Each of these differs from the accepted message by a second line, trailing words or upper
  // case, and none may bring back "OK".
  for (const QByteArray &bytes : {QByteArray("reopen\nreopen\n"), QByteArray("reopen now\n"), QByteArray("REOPEN\n")}) {
    QLocalSocket socket;
    socket.connectToServer(path);
    ASSERT_TRUE(test::waitUntil([&] { return socket.state() == QLocalSocket::ConnectedState; }));
    socket.write(bytes);
    // The wait's result is not checked, so after 3 s the read still runs and decides the case.
    test::waitUntil([&] { return socket.state() == QLocalSocket::UnconnectedState; }, 3s);
    EXPECT_FALSE(socket.readAll().contains("OK")) << bytes.toStdString();
  }
  EXPECT_EQ(reopened, 1);
  // Neither counter moved past the single reopen, so refused messages reach no signal.
  EXPECT_EQ(received, 0);
}

// With a handler, "reopen" is answered only when a window was shown for it; a refusal leaves the
// connection unanswered, so the start that asked goes on deciding.
TEST(ShellReopenMessage, IsAnsweredOnlyOnceItsWindowIsShown) {
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("socket"));
  CallbackHandOffServer server(std::make_shared<SignInCallbacks>());
  ASSERT_TRUE(server.listen(path));
  bool shows = false;
  int asked = 0;
  int reopened = 0;
  // The handler's result decides the answer: false leaves the connection unanswered, so sendReopen
  // returns refused, and true delivers it.
  server.setReopenHandler([&] {
    ++asked;
    return shows;
  });
  QObject::connect(&server, &CallbackHandOffServer::reopenRequested, [&] { ++reopened; });
  for (const bool showing : {false, true}) {
    shows = showing;
    std::optional<CallbackHandOff::SendResult> result;
    std::thread sender([&] { result = CallbackHandOff::sendReopen(path, 5s); });
    test::waitUntil([&] { return result.has_value(); });
    sender.join();
    EXPECT_EQ(result, showing ? CallbackHandOff::SendResult::delivered : CallbackHandOff::SendResult::refused);
  }
  // Both sends asked the handler, but only the shown one raised reopenRequested.
  EXPECT_EQ(asked, 2);
  EXPECT_EQ(reopened, 1);
}
