#pragma once

// The vocabulary the MCP server, its connections, the MCP client and the relay share: protocol
// constants, JSON-RPC error codes, and the JSON-RPC envelopes with their one writer.

#include "Models/JSONValue.h"

#include <QByteArray>

#include <cstdint>
#include <string>
#include <string_view>

namespace corvane {

namespace MCPProtocol {
inline constexpr std::string_view protocolVersion = "2025-06-18";
inline constexpr std::string_view sessionHeader = "Mcp-Session-Id";
inline constexpr std::string_view endpointPath = "/mcp";
} // namespace MCPProtocol

namespace MCPJSONRPCErrorCode {
inline constexpr std::int64_t parseError = -32700;
inline constexpr std::int64_t invalidRequest = -32600;
inline constexpr std::int64_t methodNotFound = -32601;
inline constexpr std::int64_t invalidParams = -32602;
inline constexpr std::int64_t internalError = -32603;
inline constexpr std::int64_t requestCancelled = -32800;
inline constexpr std::int64_t relayAccessDenied = -32001;
inline constexpr std::int64_t relayBusy = -32002;
} // namespace MCPJSONRPCErrorCode

namespace MCPJSONRPC {

/// Compact UTF-8 JSON with the members of every object sorted by key and "/" left unescaped.
/// Never fails: a value that cannot be written (a non-finite number, invalid UTF-8) gives "null".
QByteArray encode(const JSONValue &value);
/// {"jsonrpc":"2.0","id":id,"result":result}
JSONValue result(JSONValue id, JSONValue result);
/// {"jsonrpc":"2.0","id":id,"error":{"code":code,"message":message}}
JSONValue failure(JSONValue id, std::int64_t code, std::string message);
/// {"content":[{"type":"text","text":text}],"isError":isError}
JSONValue toolResult(std::string text, bool isError);
/// A JSON string's own characters; any other value as encode() read as UTF-8.
std::string text(const JSONValue &value);
/// Reads a JSON body from outside (nesting limited); throws on anything that is not one JSON value.
JSONValue decode(QByteArrayView body);

} // namespace MCPJSONRPC

} // namespace corvane
