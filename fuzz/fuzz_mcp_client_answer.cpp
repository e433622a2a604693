// Reads arbitrary bytes as the MCP client would read an answer: as a JSON body, and as an event
// stream whose answering event is then read. Only the client's own errors (and the event reader's
// limits) may escape.
#include "MCP/LoopbackMCPClient.h"
#include "Net/ProviderError.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  using corvane::LoopbackMCPClient;
  const QByteArray body(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
  try {
    (void)LoopbackMCPClient::parseResult(body, 1);
  } catch (const LoopbackMCPClient::ClientError &) {
  }
  try {
    const QByteArray answer = LoopbackMCPClient::answerInEventStream(body, 1);
    (void)LoopbackMCPClient::parseResult(answer, 1);
  } catch (const LoopbackMCPClient::ClientError &) {
  } catch (const corvane::ProviderError &) {
  }
  return 0;
}
