#pragma once

// How one bot answers one chat request: the transport interface, the one-line failure every
// transport ends with, and the transports over a vendor command-line tool and a local model.

#include "ChildProcess.h"

#include "Models/ChatRecords.h"
#include "OfflineModelProvider.h"
#include "Platform/Cancellation.h"

#include <QCoro/QCoroTask>

#include <exception>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane {

/// A failed bot call, already worded in one line (`summary`).
class BotTransportError : public std::exception {
public:
  enum class Kind { unavailable, providerFailure, timeout, cancelled };

  static BotTransportError unavailable(std::string label) { return BotTransportError(Kind::unavailable, std::move(label)); }
  static BotTransportError providerFailure(std::string message) {
    return BotTransportError(Kind::providerFailure, std::move(message));
  }
  static BotTransportError timeout() { return BotTransportError(Kind::timeout, {}); }
  static BotTransportError cancelled() { return BotTransportError(Kind::cancelled, {}); }

  Kind kind() const { return kind_; }
  /// The label of `unavailable`, or the message of `providerFailure`.
  const std::string &text() const { return text_; }
  /// "<label> is unavailable", the message, "timed out" or "cancelled".
  std::string summary() const;
  const char *what() const noexcept override { return summary_.c_str(); }
  bool operator==(const BotTransportError &other) const { return kind_ == other.kind_ && text_ == other.text_; }

  /// Turns any failure of a call to the bot named `label` into a BotTransportError.
  static BotTransportError map(std::exception_ptr error, std::string_view label);

private:
  BotTransportError(Kind kind, std::string text);
  Kind kind_;
  std::string text_;
  std::string summary_;
};

namespace BotPrompt {
/// The messages' contents in order, joined by a blank line; roles are not written.
std::string render(const std::vector<ChatMessage> &messages);
/// `text` trimmed of white space and line ends; throws providerFailure("<label> returned no
/// output") when nothing is left.
std::string trimmedNonEmpty(std::string_view text, std::string_view label);
} // namespace BotPrompt

/// Completes one chat request. Every failure is a BotTransportError; a cancelled `token` ends the
/// call as `cancelled`. No state is kept between calls.
class BotTransport {
public:
  virtual ~BotTransport() = default;
  virtual QCoro::Task<std::string> complete(ChatRequest request, CancelToken token) = 0;
};

/// A vendor command-line tool run as a child process: the rendered prompt on its standard input,
/// its standard output the reply. The program is looked up only in trusted folders.
class CLIBotTransport final : public BotTransport {
public:
  static constexpr double defaultTimeout = 180.0;
  static const std::vector<std::string> &fixedSearchDirectories();

  CLIBotTransport(std::string executableName, std::vector<std::string> arguments, double timeout = defaultTimeout,
                  std::optional<std::vector<std::string>> searchDirectories = std::nullopt,
                  std::shared_ptr<ChildProcessRegistry> processes = nullptr,
                  std::map<std::string, std::string> extraEnvironment = {});

  /// "claude" with "-p".
  static CLIBotTransport claude(std::shared_ptr<ChildProcessRegistry> processes);
  /// "codex" with "exec" "-".
  static CLIBotTransport codex(std::shared_ptr<ChildProcessRegistry> processes);

  QCoro::Task<std::string> complete(ChatRequest request, CancelToken token) override;

  /// The fixed folders, then the absolute entries of this process's PATH, each once, keeping only
  /// trusted folders. Computed afresh at every call.
  static std::vector<std::string> defaultSearchDirectories();
  /// An absolute path as it is (when executable); a bare name in the first trusted folder holding
  /// an executable of that name that others cannot write; a relative path with "/" never.
  static std::optional<std::filesystem::path> resolveExecutable(const std::string &name,
                                                                const std::vector<std::string> &searchDirectories);
  /// An absolute folder (symbolic links followed) owned by root or the current user, writable by
  /// neither its group nor others.
  static bool isTrustedDirectory(const std::string &path);

  const std::string &executableName() const { return executableName_; }
  const std::vector<std::string> &arguments() const { return arguments_; }
  double timeout() const { return timeout_; }

private:
  std::string executableName_;
  std::vector<std::string> arguments_;
  double timeout_;
  std::optional<std::vector<std::string>> searchDirectories_;
  std::shared_ptr<ChildProcessRegistry> processes_;
  std::map<std::string, std::string> extraEnvironment_;
};

/// A local or on-device model asked in a fixed role. Its label is the provider's model id.
class OfflineBotTransport final : public BotTransport {
public:
  static constexpr std::int64_t defaultMaxTokens = 2048;

  OfflineBotTransport(std::shared_ptr<OfflineModelProvider> provider, OfflineRole role);
  QCoro::Task<std::string> complete(ChatRequest request, CancelToken token) override;

  const std::shared_ptr<OfflineModelProvider> &provider() const { return provider_; }
  OfflineRole role() const { return role_; }

private:
  std::shared_ptr<OfflineModelProvider> provider_;
  OfflineRole role_;
};

/// A bot that cannot be reached here: every call fails with `unavailable(label)` at once.
class UnavailableBotTransport final : public BotTransport {
public:
  explicit UnavailableBotTransport(std::string label) : label_(std::move(label)) {}
  QCoro::Task<std::string> complete(ChatRequest request, CancelToken token) override;

private:
  std::string label_;
};

} // namespace corvane
