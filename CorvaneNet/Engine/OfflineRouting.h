#pragma once

// The routing engine's interface to local and on-device models.

#include "Candidates/Candidate.h"
#include "Models/ChatRecords.h"
#include "Platform/AsyncStream.h"

#include <QCoro/QCoroTask>

#include <cstdint>
#include <string>
#include <vector>

namespace corvane {

class OfflineRouting {
public:
  virtual ~OfflineRouting() = default;
  /// The candidates that local models can serve now. Never fails.
  virtual QCoro::Task<std::vector<Candidate>> localCandidates() = 0;
  /// Starts a chat on a local model and returns its text chunks at once; every failure arrives as
  /// the end of the stream, after any text already delivered.
  virtual AsyncStream<std::string> streamChat(std::string modelID, std::vector<ChatMessage> messages,
                                              std::int64_t maxTokens) = 0;
};

} // namespace corvane
