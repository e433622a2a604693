// Reads arbitrary bytes as a relay request frame. A decoded request must carry an id of 1 to 128
// bytes and a body that is one JSON object which, decoded again, is written identically; the
// response and error bodies built from it must be one JSON value whatever the input.
#include "Models/JSONCoding.h"
#include "Relay/RelayProtocol.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <variant>

using namespace corvane;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char *>(data), size);
  const auto decoded = RelayFrame::decodeRequest(bytes);

  const std::string errorReply = RelayFrame::errorBody(bytes, -32603, "Relay handler failed");
  if (!parseJSON(errorReply).is_object()) std::abort();
  // Any input used as a reply: framed only when it is one JSON value.
  if (const auto framed = RelayFrame::encodeResponse("fuzz", bytes)) {
    if (!parseJSON(*framed).is_object()) std::abort();
  }

  if (const auto *request = std::get_if<RelayFrame::Request>(&decoded)) {
    if (request->id.empty() || request->id.size() > RelayFrame::kMaxIDBytes) std::abort();
    const auto body = JSONValue::fromJSON(parseJSON(request->body));
    if (!body.asObject() || relayJSON(body) != request->body) std::abort();
    if (request->isNotification == body.asObject()->contains("id")) std::abort();
    const auto framed = RelayFrame::encodeResponse(request->id, request->body);
    if (!framed) std::abort();
    const auto again = RelayFrame::decodeRequest(*framed);
    const auto *failure = std::get_if<RelayFrame::DecodeFailure>(&again);
    if (!failure || *failure != RelayFrame::DecodeFailure::unexpectedType("res")) std::abort();
  } else {
    const auto &failure = std::get<RelayFrame::DecodeFailure>(decoded);
    if (failure.text().empty()) std::abort();
  }
  return 0;
}
