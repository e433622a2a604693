#pragma once

#include <QString>

#include <exception>

namespace corvane {

/// The failures of the chat history. No payload; equal by kind.
class ChatStoreError : public std::exception {
public:
  enum class Kind {
    /// The file's schema is newer than this version understands.
    unsupportedVersion,
    /// The store has been destroyed.
    closed,
    /// The write-ahead log could not be truncated after a deletion (the deletion is committed).
    checkpointBusy,
    /// The row counts of an import of the older chat files do not add up.
    legacyCountMismatch,
    /// A change could not be written and the queue of changes waiting for the disk is full; the
    /// change was not kept.
    writeQueueFull,
  };

  explicit ChatStoreError(Kind kind) noexcept : kind_(kind) {}
  Kind kind() const noexcept { return kind_; }
  /// The case name, for diagnostics.
  const char *what() const noexcept override;
  /// One plain sentence for the user.
  QString userMessage() const;

  bool operator==(const ChatStoreError &other) const noexcept { return kind_ == other.kind_; }

private:
  Kind kind_;
};

} // namespace corvane
