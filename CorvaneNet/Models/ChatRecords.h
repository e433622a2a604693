#pragma once

// How a chat travels through the system: messages, routing requests and structured-output
// requests. The stream events live in ChatEvents.h beside the receipt they carry.

#include "Models/JSONValue.h"
#include "Models/WireEnums.h"

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace corvane {

struct ChatMessage {
  enum class Role { system, user, assistant };

  Role role = Role::user;
  std::string content;

  bool operator==(const ChatMessage &) const = default;
  static ChatMessage fromJSON(const JSON &json);
  JSON toJSON() const;
};

template <>
struct EnumTraits<ChatMessage::Role> {
  static constexpr std::array<std::string_view, 3> rawValues = {"system", "user", "assistant"};
};

/// Structured output requested from a provider.
struct JSONSchemaFormat {
  std::string name;
  JSONValue schema;
  bool strict = false;

  bool operator==(const JSONSchemaFormat &) const = default;
  static JSONSchemaFormat fromJSON(const JSON &json);
  JSON toJSON() const;
};

/// The model picked by hand: the provider's wire string and the model identifier, and for a
/// custom endpoint's model the base URL of the endpoint that listed it (then no other is used).
struct ManualModel {
  std::string provider;
  std::string model;
  std::optional<std::string> endpoint = std::nullopt;
  bool operator==(const ManualModel &) const = default;
};

/// One routing request. Never serialised as a whole.
struct ChatRequest {
  std::vector<ChatMessage> messages;
  RouteMode mode = RouteMode::autoSave;
  std::optional<ManualModel> manualModel;
  std::optional<std::int64_t> maxTokens;
  bool isPrivate = false;
  std::optional<JSONSchemaFormat> jsonSchema;
  std::set<ProviderID> disabledProviders;
};

} // namespace corvane
