#include "Models/ChatRecords.h"

namespace corvane {

ChatMessage ChatMessage::fromJSON(const JSON &json) {
  ObjectReader reader(json);
  return ChatMessage{reader.required<Role>("role"), reader.required<std::string>("content")};
}

JSON ChatMessage::toJSON() const {
  return ObjectWriter().required("role", role).required("content", content).take();
}

JSONSchemaFormat JSONSchemaFormat::fromJSON(const JSON &json) {
  ObjectReader reader(json);
  if (!reader.contains("schema")) {
    throw DecodingError(DecodingError::Kind::keyNotFound, "schema", "No value associated with key schema");
  }
  return JSONSchemaFormat{reader.required<std::string>("name"), JSONValue::fromJSON(json.at("schema")),
                          reader.required<bool>("strict")};
}

JSON JSONSchemaFormat::toJSON() const {
  return ObjectWriter().required("name", name).required("schema", schema).required("strict", strict).take();
}

} // namespace corvane
