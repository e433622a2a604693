/*
 * Turns one chat request into one reply text, through either a command-line child process or a
 * local model provider, and defines the one error type that both paths end with. The command-line
 * path resolves the program in trusted folders, runs it through ChildProcessRunner with the
 * rendered prompt as input, and turns timeouts, cancellation, bad exits and empty output into
 * BotTransportError. The offline path checks the provider's availability and reads its stream
 * through AnswerBounds. Exceptions from either path go through BotTransportError::map, which
 * classifies the known error types by kind and otherwise gives "<label> failed".
 */
#include "BotTransport.h"

#include "ChildProcessRunner.h"
#include "Engine/AnswerBounds.h"
#include "MCP/LoopbackMCPClient.h"
#include "Net/ProviderError.h"
#include "Platform/QtText.h"
#include "Platform/TextTrim.h"

#include <QString>

#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

namespace corvane {

namespace {

// Example: unavailable with "mybot" gives "mybot is unavailable", while timeout and cancelled
// ignore the text. The final return is reached only for a value outside the listed kinds.
std::string summaryOf(BotTransportError::Kind kind, const std::string &text) {
  switch (kind) {
  case BotTransportError::Kind::unavailable: return text + " is unavailable";
  case BotTransportError::Kind::providerFailure: return text;
  case BotTransportError::Kind::timeout: return "timed out";
  case BotTransportError::Kind::cancelled: return "cancelled";
  }
  return {};
}

// Example: 180.0 seconds becomes 180,000,000,000 ns; any fraction finer than a nanosecond is
// truncated.
std::chrono::nanoseconds secondsToDuration(double seconds) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(seconds));
}

} // namespace

BotTransportError::BotTransportError(Kind kind, std::string text)
    : kind_(kind), text_(std::move(text)), summary_(summaryOf(kind_, text_)) {}

std::string BotTransportError::summary() const { return summary_; }

// Rethrowing lets the catch clauses dispatch on the exception's dynamic type. BotTransportError is
// caught first so that already-mapped errors pass through unchanged. A kind not handled by a
// clause's switch or if leaves the try and reaches the generic failure below.
BotTransportError BotTransportError::map(std::exception_ptr error, std::string_view label) {
  const std::string name(label);
  try {
    std::rethrow_exception(error);
  } catch (const BotTransportError &e) {
    return e;
  } catch (const CancelledError &) {
    return cancelled();
  } catch (const ChildProcessError &e) {
    switch (e.kind()) {
    case ChildProcessError::Kind::spawnFailed: return unavailable(name);
    case ChildProcessError::Kind::pipeFailed: return providerFailure(name + " could not be started");
    case ChildProcessError::Kind::timedOut: return timeout();
    }
  } catch (const ProviderError &e) {
    // URL-loading failures travel as the transport's network error (and its own cancellation).
    if (e.kind() == ProviderError::Kind::cancelled) return cancelled();
    // The answer's bounds: no new text for the idle time, or more than an answer, one line of its
    // event stream or one event may hold.
    if (e.kind() == ProviderError::Kind::ttfbTimeout) return timeout();
    // The bound's own wording is appended to the label, giving "<label> <bound text>".
    if (const auto passed = AnswerBounds::sizeLimitPassed(e)) return providerFailure(name + " " + std::string(*passed));
    if (e.kind() == ProviderError::Kind::network) {
      switch (e.networkCode()) {
      case URLError::timedOut: return timeout();
      case URLError::cancelled: return cancelled();
      case URLError::cannotConnectToHost:
      case URLError::cannotFindHost: return unavailable(name);
      // Any other network code, such as a refused TLS handshake, becomes a failure instead of
      // unavailable.
      default: return providerFailure(name + " network error");
      }
    }
  } catch (const OfflineProviderError &e) {
    switch (e.kind()) {
    case OfflineProviderError::Kind::unavailable: return unavailable(name);
    case OfflineProviderError::Kind::network:
    case OfflineProviderError::Kind::invalidResponse: return providerFailure(e.description());
    case OfflineProviderError::Kind::roleNotAllowed: return providerFailure(name + " does not accept this role");
    }
  } catch (const LoopbackMCPClient::ClientError &e) {
    using K = LoopbackMCPClient::ClientError::Kind;
    switch (e.kind()) {
    case K::httpStatus: return providerFailure(name + " returned HTTP " + std::to_string(e.number()));
    // An RPC error with empty text falls back to a generic rejection worded with the label.
    case K::rpcError: return providerFailure(e.text().empty() ? name + " rejected the call" : e.text());
    case K::invalidResponse: return providerFailure(name + " returned an invalid response (" + e.text() + ")");
    case K::notInitialized:
    case K::missingSessionHeader: return providerFailure(name + " session was not established");
    case K::insecureEndpoint: return providerFailure(name + " refused a non-loopback endpoint");
    }
  } catch (...) {
  }
  return providerFailure(name + " failed");
}

// Example: messages "Hi" and "Go" give "Hi\n\nGo"; an empty list gives an empty string.
std::string BotPrompt::render(const std::vector<ChatMessage> &messages) {
  std::string text;
  for (std::size_t i = 0; i < messages.size(); ++i) {
    if (i > 0) text += "\n\n";
    text += messages[i].content;
  }
  return text;
}

std::string BotPrompt::trimmedNonEmpty(std::string_view text, std::string_view label) {
  std::string trimmed = TextTrim::whitespaceAndNewlines(text);
  if (trimmed.empty()) throw BotTransportError::providerFailure(std::string(label) + " returned no output");
  return trimmed;
}

// MARK: - Command-line tools

const std::vector<std::string> &CLIBotTransport::fixedSearchDirectories() {
  // The function-local static is built once, on first use.
  static const std::vector<std::string> directories = {"/usr/local/bin", "/opt/homebrew/bin"};
  return directories;
}

CLIBotTransport::CLIBotTransport(std::string executableName, std::vector<std::string> arguments, double timeout,
                                 std::optional<std::vector<std::string>> searchDirectories,
                                 std::shared_ptr<ChildProcessRegistry> processes,
                                 std::map<std::string, std::string> extraEnvironment)
    : executableName_(std::move(executableName)), arguments_(std::move(arguments)), timeout_(timeout),
      searchDirectories_(std::move(searchDirectories)), processes_(std::move(processes)),
      extraEnvironment_(std::move(extraEnvironment)) {}

CLIBotTransport CLIBotTransport::claude(std::shared_ptr<ChildProcessRegistry> processes) {
  return CLIBotTransport("claude", {"-p"}, defaultTimeout, std::nullopt, std::move(processes));
}

CLIBotTransport CLIBotTransport::codex(std::shared_ptr<ChildProcessRegistry> processes) {
  return CLIBotTransport("codex", {"exec", "-"}, defaultTimeout, std::nullopt, std::move(processes));
}

// stat follows symbolic links, so the target folder's owner and mode are the ones checked.
// Example: a folder owned by the current user with mode 0775 is refused because its group can
// write to it.
bool CLIBotTransport::isTrustedDirectory(const std::string &path) {
  if (path.empty() || path.front() != '/') return false;
  struct stat info{};
  if (::stat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return false;
  if (info.st_uid != 0 && info.st_uid != ::getuid()) return false;
  return (info.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// Candidates keep their order: first the fixed folders, then PATH entries. Relative and empty
// entries are skipped, so PATH "/usr/bin::bin:" adds only "/usr/bin".
std::vector<std::string> CLIBotTransport::defaultSearchDirectories() {
  std::vector<std::string> candidates = fixedSearchDirectories();
  const char *path = std::getenv("PATH");
  const std::string_view entries = path ? path : "";
  std::size_t start = 0;
  // The <= bound lets the piece after a trailing ":" be read; it is empty and skipped.
  while (start <= entries.size()) {
    // find returns npos when no colon remains, and min clamps that to the end of the string.
    const std::size_t end = std::min(entries.find(':', start), entries.size());
    const std::string_view piece = entries.substr(start, end - start);
    if (!piece.empty() && piece.front() == '/') candidates.emplace_back(piece);
    start = end + 1;
  }
  std::vector<std::string> directories;
  std::vector<std::string> seen;
  for (const auto &candidate : candidates) {
    // seen also records untrusted folders, so each distinct folder is stat'ed once and its first
    // occurrence wins.
    if (std::find(seen.begin(), seen.end(), candidate) != seen.end()) continue;
    seen.push_back(candidate);
    if (isTrustedDirectory(candidate)) directories.push_back(candidate);
  }
  return directories;
}

namespace {

bool isExecutableFile(const std::filesystem::path &path) {
  struct stat info{};
  // The file must be a regular file that this process may execute according to access(X_OK).
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

} // namespace

std::optional<std::filesystem::path> CLIBotTransport::resolveExecutable(const std::string &name,
                                                                        const std::vector<std::string> &searchDirectories) {
  if (name.empty()) return std::nullopt;
  if (name.front() == '/') {
    if (isExecutableFile(name)) return std::filesystem::path(name);
    return std::nullopt;
  }
  // A relative path such as "bin/tool" is refused, so it is never resolved against the working
  // directory.
  if (name.find('/') != std::string::npos) return std::nullopt;
  for (const auto &directory : searchDirectories) {
    if (!isTrustedDirectory(directory)) continue;
    const auto candidate = std::filesystem::path(directory) / name;
    if (!isExecutableFile(candidate)) continue;
    struct stat info{};
    // A second stat refuses a file that others can write to; a file only its group can write to
    // still passes.
    if (::stat(candidate.c_str(), &info) != 0 || (info.st_mode & S_IWOTH) != 0) continue;
    return candidate;
  }
  return std::nullopt;
}

QCoro::Task<std::string> CLIBotTransport::complete(ChatRequest request, CancelToken token) {
  const std::string name = executableName_;
  // Directories are recomputed on each call unless fixed at construction, so PATH changes take
  // effect on the next call.
  const auto directories = searchDirectories_ ? *searchDirectories_ : defaultSearchDirectories();
  const auto executable = resolveExecutable(name, directories);
  if (!executable) throw BotTransportError::unavailable(name);

  ChildProcessRunner::Request run;
  run.executable = *executable;
  run.arguments = arguments_;
  run.input = BotPrompt::render(request.messages);
  run.timeout = secondsToDuration(timeout_);
  run.registry = processes_;
  run.extraEnvironment = extraEnvironment_;
  // A tool installed beside its interpreter (an npm script run by "env node") finds it through
  // its own folder at the end of PATH. A PATH given by the caller replaces the whole value.
  if (!run.extraEnvironment.contains("PATH")) {
    // Example: for /opt/x/bin/tool the child's PATH is the default path followed by ":/opt/x/bin".
    run.extraEnvironment["PATH"] = std::string(ChildEnvironment::defaultPath) + ":" + executable->parent_path().string();
  }

  ChildProcessRunner::Outcome outcome;
  // Only starting and awaiting the runner are mapped here. The outcome checks below then apply in
  // order: timeout, cancellation, unconfirmed exit, non-zero status.
  try {
    auto running = ChildProcessRunner::run(std::move(run), token);
    outcome = co_await running;
  } catch (...) {
    throw BotTransportError::map(std::current_exception(), name);
  }
  if (outcome.termination == ChildTermination::timedOut) throw BotTransportError::timeout();
  if (outcome.termination == ChildTermination::cancelled) throw BotTransportError::cancelled();
  if (outcome.unconfirmedExitErrno) {
    throw BotTransportError::providerFailure(name + " exit could not be confirmed (errno " +
                                             std::to_string(*outcome.unconfirmedExitErrno) + ")");
  }
  if (outcome.status != 0) {
    throw BotTransportError::providerFailure(name + " exited with status " + std::to_string(outcome.status));
  }
  std::string text = qtText(outcome.stdout).toStdString();
  // The note is appended before trimming, so truncated output is never reported as empty.
  if (outcome.stdoutTruncated) text += "\n\n[Output truncated: the child wrote more than 4 MiB]";
  co_return BotPrompt::trimmedNonEmpty(text, name);
}

// MARK: - Local models

OfflineBotTransport::OfflineBotTransport(std::shared_ptr<OfflineModelProvider> provider, OfflineRole role)
    : provider_(std::move(provider)), role_(role) {}

QCoro::Task<std::string> OfflineBotTransport::complete(ChatRequest request, CancelToken token) {
  // The local shared_ptr keeps the provider alive for the whole coroutine.
  auto provider = provider_;
  const OfflineRole role = role_; // `this` may be gone after the first await
  const std::string label = provider->modelID();
  const OfflineAvailability availability = co_await provider->availability();
  if (!availability.isAvailable()) throw BotTransportError::unavailable(label);
  std::exception_ptr failure;
  std::string text;
  try {
    // The cancellation check sits inside the try, so whatever it throws goes through map with this
    // label.
    token.throwIfCancelled();
    auto stream = provider->stream(request.messages, role, request.maxTokens.value_or(defaultMaxTokens));
    // A local model may take long to load, so only the size bound holds, as in a routed chat.
    text = co_await AnswerBounds::readAnswer(std::move(stream), SystemClock::shared(), std::nullopt, token);
  } catch (...) {
    // The exception is kept and mapped after the handler ends, using the provider's model id as
    // label.
    failure = std::current_exception();
  }
  if (failure) throw BotTransportError::map(failure, label);
  co_return BotPrompt::trimmedNonEmpty(text, label);
}

QCoro::Task<std::string> UnavailableBotTransport::complete(ChatRequest, CancelToken) {
  throw BotTransportError::unavailable(label_);
  // The co_return makes this a coroutine, so the error reaches the caller when the task is awaited
  // rather than at the call.
  co_return std::string();
}

} // namespace corvane
