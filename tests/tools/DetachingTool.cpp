// A stand-in for an agent's command-line tool that leaves something running outside its process
// group. Once that is in place it prints "ready"; with END "exit" it then exits, otherwise it
// waits to be stopped.
//
//   keep-input SECONDS PID_FILE END
//       Starts a helper that keeps only the tool's standard input: a child starts a session of its
//       own, puts its standard output and error on /dev/null, closes every other descriptor and
//       forks again; the grandchild writes its pid to PID_FILE and runs `sleep SECONDS` with an
//       empty environment.
//   daemon SOCKET PID_FILE
//       Starts a daemon, as a connection-sharing master does: it double-forks into a session of its
//       own with /dev/null as its standard descriptors and no other descriptor, keeps its
//       environment, writes its pid to PID_FILE and serves SOCKET. Every descriptor a client passes
//       it (SCM_RIGHTS) it keeps for good; each connection is answered "held" when it passed some,
//       else "alive".
//   serve SOCKET PID_FILE
//       Serves SOCKET as the daemon does, in this process itself, as a program the application
//       starts outside any run (a terminal, a browser) would: /dev/null as its standard
//       descriptors, no other descriptor.
//   client SOCKET END
//       Hands its standard input, output and error to the daemon at SOCKET, once that serves it,
//       and waits for its answer.

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

[[noreturn]] void fail(const char *what) {
  std::perror(what);
  std::exit(2);
}

/// Writes `pid` to `file` whole: to a neighbour first, then renamed over it.
void writePid(const std::string &file, pid_t pid) {
  const std::string part = file + ".part";
  const std::string text = std::to_string(pid) + "\n";
  const int fd = ::open(part.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0 || ::write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) _exit(3);
  ::close(fd);
  if (::rename(part.c_str(), file.c_str()) != 0) _exit(3);
}

void awaitFile(const std::string &file) {
  while (::access(file.c_str(), F_OK) != 0) ::usleep(10000);
}

/// Runs `work` in a grandchild in a session of its own, whose parent has already gone.
template <typename Work>
void doubleFork(Work work) {
  const pid_t middle = ::fork();
  if (middle < 0) fail("fork");
  if (middle == 0) {
    ::setsid();
    if (::fork() == 0) work();
    _exit(0);
  }
  int status = 0;
  ::waitpid(middle, &status, 0);
}

sockaddr_un addressOf(const std::string &path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path) {
    std::fputs("socket path too long\n", stderr);
    std::exit(2);
  }
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  return address;
}

[[noreturn]] void serve(const std::string &socketPath, const std::string &pidFile) {
  const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const sockaddr_un address = addressOf(socketPath);
  if (listener < 0 || ::bind(listener, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0 ||
      ::listen(listener, 8) != 0) {
    _exit(3);
  }
  writePid(pidFile, ::getpid());
  for (;;) {
    const int connection = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (connection < 0) continue;
    char byte = 0;
    iovec data{&byte, 1};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * 8)];
    msghdr message{};
    message.msg_iov = &data;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    bool held = false;
    if (::recvmsg(connection, &message, MSG_CMSG_CLOEXEC) > 0) {
      for (cmsghdr *header = CMSG_FIRSTHDR(&message); header; header = CMSG_NXTHDR(&message, header)) {
        held = held || (header->cmsg_level == SOL_SOCKET && header->cmsg_type == SCM_RIGHTS);
      }
    }
    const char *answer = held ? "held" : "alive";
    [[maybe_unused]] const auto written = ::write(connection, answer, std::strlen(answer));
    ::close(connection);
  }
}

void handOver(const std::string &socketPath) {
  const sockaddr_un address = addressOf(socketPath);
  // The daemon may still be starting: no socket yet, or not listening yet.
  int connection = -1;
  for (int attempt = 0;; ++attempt) {
    connection = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (connection < 0) fail("socket");
    if (::connect(connection, reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0) break;
    if ((errno != ENOENT && errno != ECONNREFUSED) || attempt == 3000) fail("connect");
    ::close(connection);
    ::usleep(10000);
  }
  char byte = 'x';
  iovec data{&byte, 1};
  const int passed[3] = {0, 1, 2};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof passed)] = {};
  msghdr message{};
  message.msg_iov = &data;
  message.msg_iovlen = 1;
  message.msg_control = control;
  message.msg_controllen = sizeof control;
  cmsghdr *header = CMSG_FIRSTHDR(&message);
  header->cmsg_level = SOL_SOCKET;
  header->cmsg_type = SCM_RIGHTS;
  header->cmsg_len = CMSG_LEN(sizeof passed);
  std::memcpy(CMSG_DATA(header), passed, sizeof passed);
  if (::sendmsg(connection, &message, 0) != 1) fail("sendmsg");
  char answer[8] = {};
  if (::read(connection, answer, sizeof answer - 1) <= 0 || std::strcmp(answer, "held") != 0) fail("answer");
  ::close(connection);
}

/// Standard output and error on /dev/null, standard input too unless `keepInput`, nothing else open.
void detachDescriptors(bool keepInput) {
  const int null = ::open("/dev/null", O_RDWR);
  if (null < 0) _exit(3);
  for (int fd = keepInput ? 1 : 0; fd <= 2; ++fd) ::dup2(null, fd);
  ::closefrom(3);
}

int finish(const char *end) {
  std::puts("ready");
  std::fflush(stdout);
  if (std::strcmp(end, "exit") == 0) return 0;
  for (;;) ::pause();
}

} // namespace

int main(int argc, char **argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "keep-input" && argc == 5) {
    const std::string seconds = argv[2];
    const std::string pidFile = argv[3];
    doubleFork([&] {
      detachDescriptors(true);
      writePid(pidFile, ::getpid());
      char *const arguments[] = {const_cast<char *>("sleep"), const_cast<char *>(seconds.c_str()), nullptr};
      char *const environment[] = {nullptr};
      ::execve("/bin/sleep", arguments, environment);
      _exit(127);
    });
    awaitFile(pidFile);
    return finish(argv[4]);
  }
  if (mode == "daemon" && argc == 4) {
    const std::string socketPath = argv[2];
    const std::string pidFile = argv[3];
    doubleFork([&] {
      detachDescriptors(false);
      serve(socketPath, pidFile);
    });
    awaitFile(pidFile);
    return finish("wait");
  }
  if (mode == "serve" && argc == 4) {
    detachDescriptors(false);
    serve(argv[2], argv[3]);
  }
  if (mode == "client" && argc == 4) {
    handOver(argv[2]);
    return finish(argv[3]);
  }
  std::fputs("usage: keep-input SECONDS PID_FILE END | daemon SOCKET PID_FILE | serve SOCKET PID_FILE | "
             "client SOCKET END\n",
             stderr);
  return 2;
}
