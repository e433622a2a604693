#include "Chats/ChatStoreError.h"

namespace corvane {

const char *ChatStoreError::what() const noexcept {
  switch (kind_) {
  case Kind::unsupportedVersion: return "unsupportedVersion";
  case Kind::closed: return "closed";
  case Kind::checkpointBusy: return "checkpointBusy";
  case Kind::legacyCountMismatch: return "legacyCountMismatch";
  case Kind::writeQueueFull: return "writeQueueFull";
  }
  return "closed";
}

QString ChatStoreError::userMessage() const {
  switch (kind_) {
  case Kind::unsupportedVersion:
    return QStringLiteral("Your chat history was saved by a newer version of Corvane.");
  case Kind::closed:
    return QStringLiteral("Chat history is turned off.");
  case Kind::checkpointBusy:
    return QStringLiteral("The chat was deleted, but its space on disk could not be cleared yet.");
  case Kind::legacyCountMismatch:
    return QStringLiteral("Older chats could not be imported.");
  case Kind::writeQueueFull:
    return QStringLiteral("Chat history cannot be saved right now.");
  }
  return QStringLiteral("Chat history cannot be saved right now.");
}

} // namespace corvane
