#include "Net/SSEParser.h"

#include "Net/ProviderError.h"

#include <cstring>

namespace corvane {

namespace {

const char *findLineEnd(const char *from, const char *end) {
  for (const char *p = from; p < end; ++p) {
    if (*p == '\n' || *p == '\r') return p;
  }
  return end;
}

} // namespace

std::optional<QByteArray> SSEParser::Decoder::next(const char *&position, const char *end) {
  while (position < end) {
    if (afterCR_) {
      afterCR_ = false;
      if (*position == '\n') {
        ++position; // completes a CR LF pair
        continue;
      }
    }
    const char *lineEnd = findLineEnd(position, end);
    const qsizetype length = lineEnd - position;
    if (line_.size() + length > maxLineBytes) throw ProviderError::decoding("sse_line_too_large");
    if (lineEnd == end) {
      line_.append(position, length);
      position = end;
      return std::nullopt;
    }
    const char *start = position;
    afterCR_ = *lineEnd == '\r';
    position = lineEnd + 1;
    std::optional<QByteArray> event;
    if (line_.isEmpty()) {
      event = processLine(start, length);
    } else {
      line_.append(start, length);
      event = processLine(line_.constData(), line_.size());
      line_.resize(0);
    }
    if (event) return event;
  }
  return std::nullopt;
}

std::optional<QByteArray> SSEParser::Decoder::finish() {
  if (!line_.isEmpty()) {
    const QByteArray last = std::exchange(line_, QByteArray());
    processLine(last.constData(), last.size()); // a non-empty line never completes an event
  }
  return processLine(nullptr, 0);
}

std::optional<QByteArray> SSEParser::Decoder::processLine(const char *data, qsizetype size) {
  if (size == 0) {
    if (!hasPending_) return std::nullopt;
    QByteArray event = std::exchange(eventData_, QByteArray());
    eventBytes_ = 0;
    hasPending_ = false;
    return event;
  }
  if (size < 5 || std::memcmp(data, "data:", 5) != 0) return std::nullopt; // comments, other fields
  const char *value = data + 5;
  qsizetype valueSize = size - 5;
  if (valueSize > 0 && *value == ' ') {
    ++value;
    --valueSize;
  }
  // The LF that joins this value to the one before counts too, so that the event as delivered
  // never passes the limit (a run of empty data lines would otherwise grow it without bound).
  eventBytes_ += valueSize + (hasPending_ ? 1 : 0);
  if (eventBytes_ > maxEventBytes) throw ProviderError::decoding("sse_event_too_large");
  if (hasPending_) eventData_.append('\n');
  eventData_.append(value, valueSize);
  hasPending_ = true;
  return std::nullopt;
}

QCoro::Task<void> SSEParser::read(AsyncStream<QByteArray> bytes, Consume consume, CancelToken token) {
  Decoder decoder;
  while (auto chunk = co_await bytes.next()) {
    const char *position = chunk->constData();
    const char *end = position + chunk->size();
    while (auto event = decoder.next(position, end)) {
      if (!co_await consume(std::move(*event))) co_return;
    }
  }
  std::optional<QByteArray> last = decoder.finish();
  if (last) {
    // The body ended inside this event (no blank line after it). When it cannot be read as an
    // event, the connection was cut in the middle of it: a lost connection, not a bad answer.
    bool keepReading = true;
    bool cut = false;
    try {
      keepReading = co_await consume(std::move(*last));
    } catch (const ProviderError &error) {
      if (error.kind() != ProviderError::Kind::decoding || error.code() != std::optional<std::string>("invalid_completion")) {
        throw;
      }
      cut = true;
    }
    if (cut) {
      if (token.isCancelled()) throw CancelledError();
      throw ProviderError::network(URLError::networkConnectionLost);
    }
    if (!keepReading) co_return;
  }
  if (token.isCancelled()) throw CancelledError();
  throw ProviderError::network(URLError::networkConnectionLost);
}

} // namespace corvane
