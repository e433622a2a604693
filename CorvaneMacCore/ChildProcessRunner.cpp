#include "ChildProcessRunner.h"

#include "Platform/EventLoop.h"
#include "Platform/StorageFolder.h"

#include <QThread>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <mutex>
#include <pwd.h>
#include <unistd.h>

namespace corvane {

namespace {

void setNonBlocking(int fd) {
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

/// Writes the input to the child's standard input from the event loop without ever blocking it:
/// as much as the pipe takes now, the rest when it is writable again. EINTR is retried; EPIPE (the
/// child closed its input) or any other error ends the writing. The descriptor is closed when the
/// writing ends, so the child sees the end of its input.
class InputWriter {
public:
  InputWriter(int fd, std::string input) : fd_(fd), input_(std::move(input)) {}
  ~InputWriter() { stop(); }
  InputWriter(const InputWriter &) = delete;
  InputWriter &operator=(const InputWriter &) = delete;

  void start() {
    writeSome();
    if (fd_ >= 0) {
      notifier_ = std::make_unique<QSocketNotifier>(fd_, QSocketNotifier::Write);
      QObject::connect(notifier_.get(), &QSocketNotifier::activated, [this] { writeSome(); });
    }
  }

  /// The notifier is only disabled here (this may run inside its own signal); it goes with the
  /// writer.
  void stop() {
    if (notifier_) notifier_->setEnabled(false);
    ChildPipes::closeOne(fd_);
  }

private:
  void writeSome() {
    while (fd_ >= 0 && written_ < input_.size()) {
      const ssize_t n = ::write(fd_, input_.data() + written_, input_.size() - written_);
      if (n > 0) {
        written_ += static_cast<std::size_t>(n);
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
      break; // EPIPE, another error, or a write of nothing
    }
    stop();
  }

  int fd_;
  std::string input_;
  std::size_t written_ = 0;
  std::unique_ptr<QSocketNotifier> notifier_;
};

QCoro::Task<void> wakeAfter(OneShot<void> wake, Clock &clock, Duration timeout, CancelToken token) {
  try {
    auto sleeping = clock.sleep(timeout, token);
    co_await sleeping;
    wake.setValue();
  } catch (...) {
  }
}

QCoro::Task<void> expireAfter(std::shared_ptr<ChildProcessHandle> handle, Clock &clock, Duration timeout,
                              CancelToken token) {
  try {
    auto sleeping = clock.sleep(timeout, token);
    co_await sleeping;
  } catch (...) {
    co_return;
  }
  handle->requestTermination(ChildTermination::timedOut);
}

} // namespace

std::map<std::string, std::string> ChildEnvironment::minimal() {
  // This process's user and its entry in the user database stay the same while it runs: the
  // database is read once, not at every spawn.
  static const std::pair<std::string, std::string> account = [] {
    std::pair<std::string, std::string> found; // home, user name
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(static_cast<std::size_t>(size > 0 ? size : 16384));
    passwd entry{};
    passwd *result = nullptr;
    while (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &result) == ERANGE &&
           buffer.size() < (1u << 20)) {
      buffer.resize(buffer.size() * 2);
    }
    if (result) {
      found.first = result->pw_dir ? result->pw_dir : "";
      found.second = result->pw_name ? result->pw_name : "";
    }
    return found;
  }();
  return {{"PATH", std::string(defaultPath)},
          {"HOME", account.first},
          {"USER", account.second},
          {"TERM", "dumb"},
          {"LANG", "en_US.UTF-8"}};
}

std::filesystem::path ChildEnvironment::workingFolder() { return StorageFolder::path() / "agent-work"; }

StreamCollector::StreamCollector(int fd, Mode mode, std::size_t cap, Observer observer)
    : fd_(fd), mode_(mode), cap_(cap), observer_(std::move(observer)) {}

StreamCollector::~StreamCollector() { stop(); }

void StreamCollector::start() {
  if (notifier_ || finished_) return;
  notifier_ = std::make_unique<QSocketNotifier>(fd_, QSocketNotifier::Read);
  QObject::connect(notifier_.get(), &QSocketNotifier::activated, [this] { readAvailable(); });
}

void StreamCollector::readAvailable() {
  static thread_local char chunk[65536];
  // A few reads per wake-up keep a fast writer moving without starving the rest of the loop.
  for (int i = 0; i < 16 && !finished_; ++i) {
    const ssize_t n = ::read(fd_, chunk, sizeof chunk);
    if (n > 0) {
      const std::string_view bytes(chunk, static_cast<std::size_t>(n));
      if (observer_) observer_(bytes);
      consume(bytes);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    stop(); // end of file or a read error
  }
}

void StreamCollector::consume(std::string_view chunk) {
  if (mode_ == Mode::head) {
    const std::size_t room = buffer_.size() < cap_ ? cap_ - buffer_.size() : 0;
    if (room > 0) buffer_.append(chunk.substr(0, room));
    if (chunk.size() > room) truncated_ = true;
  } else {
    buffer_.append(chunk);
    if (buffer_.size() > cap_) buffer_.erase(0, buffer_.size() - cap_);
  }
}

void StreamCollector::stop() {
  // Only disabled: this may run inside the notifier's own signal. It goes with the collector.
  if (notifier_) notifier_->setEnabled(false);
  if (!finished_) {
    finished_ = true;
    ChildPipes::closeOne(fd_);
    ended_.setValue();
  }
}

QCoro::Task<StreamCollector::Result> StreamCollector::drain(Duration timeout, Clock &clock) {
  auto self = shared_from_this();
  if (!finished_) {
    OneShot<void> wake = ended_;
    CancelSource timer;
    wakeAfter(wake, clock, timeout, timer.token());
    co_await wake;
    timer.cancel();
  }
  self->stop();
  Result result{self->buffer_, self->truncated_};
  co_return result;
}

void ChildProcessRunner::prepareSignals() {
  static std::once_flag once;
  std::call_once(once, [] {
    ::signal(SIGPIPE, SIG_IGN);
    struct sigaction current{};
    if (::sigaction(SIGCHLD, nullptr, &current) == 0 &&
        (current.sa_handler == SIG_IGN || (current.sa_flags & SA_NOCLDWAIT) != 0)) {
      struct sigaction defaults{};
      defaults.sa_handler = SIG_DFL;
      ::sigemptyset(&defaults.sa_mask);
      ::sigaction(SIGCHLD, &defaults, nullptr);
    }
  });
}

QCoro::Task<ChildProcessRunner::Outcome> ChildProcessRunner::run(Request request, CancelToken token) {
  auto running = run(std::move(request), token, *SystemClock::shared());
  Outcome outcome = co_await running;
  co_return outcome;
}

QCoro::Task<ChildProcessRunner::Outcome> ChildProcessRunner::run(Request request, CancelToken token, Clock &clock) {
  prepareSignals();
  token.throwIfCancelled();

  auto environment = ChildEnvironment::minimal();
  for (const auto &[name, value] : request.extraEnvironment) environment[name] = value;
  const auto folder = ChildEnvironment::workingFolder();
  try {
    StorageFolder::createPrivate(folder);
  } catch (const std::filesystem::filesystem_error &error) {
    throw ChildProcessError::spawnFailed(error.code().value());
  }
  auto handle = std::make_shared<ChildProcessHandle>(request.executable, request.arguments, std::move(environment), folder);

  auto registry = request.registry;
  std::optional<QUuid> registration;
  if (registry) registration = registry->registerHandle(handle);
  auto unregister = [&] {
    if (registry && registration) registry->unregister(*registration);
    registration.reset();
  };

  ChildPipes pipes;
  try {
    std::lock_guard guard(SpawnLock::shared());
    pipes = ChildPipes::open();
  } catch (...) {
    unregister();
    throw;
  }
  // A larger standard-output pipe lets a chatty child run ahead of the loop with far fewer
  // wake-ups; the default (64 KiB) stays when the system refuses.
  ::fcntl(pipes.stdoutRead, F_SETPIPE_SZ, 1 << 20);
  setNonBlocking(pipes.stdoutRead);
  setNonBlocking(pipes.stderrRead);
  setNonBlocking(pipes.stdinWrite);
  // The collectors own the read ends; `pipes` names them only until the launch has marked the
  // run's output by them.
  auto out = std::make_shared<StreamCollector>(pipes.stdoutRead, StreamCollector::Mode::head, stdoutCap,
                                               std::move(request.onStdout));
  auto err = std::make_shared<StreamCollector>(pipes.stderrRead, StreamCollector::Mode::tail, stderrCap);
  const auto releaseReadEnds = [&pipes] {
    pipes.stdoutRead = -1;
    pipes.stderrRead = -1;
  };

  // The time-out and the caller's cancellation both request termination; whichever is first
  // names the reason. A time-out of zero or less has fired before the child could start.
  CancelSource timer;
  if (request.timeout <= Duration::zero()) {
    handle->requestTermination(ChildTermination::timedOut);
  } else {
    expireAfter(handle, clock, request.timeout, timer.token());
  }
  CancelRegistration cancellation =
      token.onCancel([handle] { handle->requestTermination(ChildTermination::cancelled); });

  OneShot<ChildExit> exited;
  QThread *loop = QThread::currentThread();
  try {
    // The exit is watched on this event loop, next to the pipes; an exit that has to wait for the
    // group or sweep helpers is reaped on a thread, which only hands it back here.
    handle->launch(
        pipes,
        [loop, exited](ChildExit exit) {
          // Nothing resumes inside the reaping code: the exit is posted to the event loop.
          postToThread(loop, [exited, exit]() mutable { exited.setValue(exit); });
        },
        ChildProcessHandle::ExitWatch::eventLoop);
  } catch (...) {
    releaseReadEnds();
    pipes.closeAll();
    out->stop();
    err->stop();
    cancellation.reset();
    timer.cancel();
    unregister();
    throw;
  }
  releaseReadEnds();
  {
    // Closed while no other child is being spawned, so none is left holding a copy of the
    // output's write ends, which would make it count as a process of this run.
    std::lock_guard guard(SpawnLock::shared());
    ChildPipes::closeOne(pipes.stdinRead);
    ChildPipes::closeOne(pipes.stdoutWrite);
    ChildPipes::closeOne(pipes.stderrWrite);
  }
  out->start();
  err->start();
  auto writer = std::make_unique<InputWriter>(pipes.stdinWrite, std::move(request.input));
  pipes.stdinWrite = -1;
  writer->start();

  const ChildExit exit = co_await exited;
  cancellation.reset();
  timer.cancel();
  unregister();
  writer->stop();

  auto outDrain = out->drain(drainLimit, clock);
  auto errDrain = err->drain(drainLimit, clock);
  StreamCollector::Result outResult = co_await outDrain;
  StreamCollector::Result errResult = co_await errDrain;

  Outcome outcome;
  outcome.status = exit.kind == ChildExit::Kind::exited ? exit.value : -1;
  outcome.stdout = std::move(outResult.bytes);
  outcome.stdoutTruncated = outResult.truncated;
  outcome.stderrTail = std::move(errResult.bytes);
  outcome.termination = handle->requested();
  if (exit.kind == ChildExit::Kind::unconfirmed) outcome.unconfirmedExitErrno = exit.value;
  co_return outcome;
}

} // namespace corvane
