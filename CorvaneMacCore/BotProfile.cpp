/*
 * Builds and checks roster bots. The factories fill only the payload fields of their own case,
 * `validate` applies each case's rules, and the JSON coding writes a one-key object named after
 * the case. BotProfile's constructor, `rename` and `updateKind` go through `normalizedName` and
 * `validate`, so decoding a profile applies the same rules as creating one. Archive dates use a
 * whole-second UTC text form that `rosterDateText` writes and only `parseRosterDate` reads back.
 */
#include "BotProfile.h"

#include "Models/WireDate.h"
#include "Platform/Graphemes.h"
#include "Platform/TextTrim.h"
#include "UUIDText.h"

#include <array>

namespace corvane {

namespace {

// Listed in the order of the Case enum, because `toJSON` and `fromJSON` convert between a case and
// its key by position. Adding or reordering a case means changing both lists together.
constexpr std::array<std::string_view, 6> kCaseNames = {"claudeCLI", "codexCLI", "ollama",
                                                        "appleFoundationModels", "mlx", "byokCloud"};

bool isBlank(std::string_view text) { return TextTrim::whitespaceAndNewlines(text).empty(); }

// Needs a non-empty string that parses as a URL in strict mode. Otherwise it throws dataCorrupted
// at "endpoint", and `fromJSON` then places that error within the case name.
QUrl decodeEndpoint(const ObjectReader &payload) {
  const auto text = payload.required<std::string>("endpoint");
  const QUrl url(QString::fromStdString(text), QUrl::StrictMode);
  if (text.empty() || !url.isValid()) {
    throw DecodingError(DecodingError::Kind::dataCorrupted, "endpoint", "Invalid URL string.");
  }
  return url;
}

} // namespace

BotKind BotKind::ollama(std::string model, QUrl endpoint) {
  BotKind kind(Case::ollama);
  kind.model_ = std::move(model);
  kind.endpoint_ = std::move(endpoint);
  return kind;
}

BotKind BotKind::mlx(std::string model) {
  BotKind kind(Case::mlx);
  kind.model_ = std::move(model);
  return kind;
}

BotKind BotKind::byokCloud(ProviderID providerID, std::string keychainRef) {
  BotKind kind(Case::byokCloud);
  kind.providerID_ = providerID;
  kind.keychainRef_ = std::move(keychainRef);
  return kind;
}

std::string BotKind::providerLabel() const {
  switch (case_) {
  case Case::claudeCLI: return "Claude Code CLI";
  case Case::codexCLI: return "Codex CLI";
  case Case::ollama: return "Ollama (loopback) \u00B7 " + model_;
  case Case::appleFoundationModels: return "Apple Foundation Models";
  case Case::mlx: return "MLX \u00B7 " + model_;
  case Case::byokCloud: return "BYOK \u00B7 " + std::string(rawValue(providerID_));
  }
  return {};
}

std::string_view BotKind::kindIdentifier() const {
  switch (case_) {
  case Case::claudeCLI: return "claude_cli";
  case Case::codexCLI: return "codex_cli";
  case Case::ollama: return "ollama";
  case Case::appleFoundationModels: return "apple_foundation_models";
  case Case::mlx: return "mlx";
  case Case::byokCloud: return "byok_cloud";
  }
  return {};
}

void BotKind::validate() const {
  switch (case_) {
  case Case::claudeCLI:
  case Case::codexCLI:
  case Case::appleFoundationModels:
    return;
  case Case::ollama:
    if (isBlank(model_)) throw BotProfileError::emptyModel();
    // Passes only for an http scheme (compared case-insensitively) and the literal host 127.0.0.1.
    // Hosts such as "localhost" or "::1" are refused, and the port is not checked.
    if (endpoint_.scheme().toLower() != QLatin1StringView("http") ||
        endpoint_.host(QUrl::FullyEncoded) != QLatin1StringView("127.0.0.1")) {
      throw BotProfileError::nonLoopbackEndpoint();
    }
    return;
  case Case::mlx:
    if (isBlank(model_)) throw BotProfileError::emptyModel();
    return;
  case Case::byokCloud:
    if (isBlank(keychainRef_)) throw BotProfileError::emptyKeychainRef();
    return;
  }
}

// Compares only the fields its case uses. For example, two ollama kinds with the same model and
// endpoint are equal, and their providerID_ or keychainRef_ never affects the result.
bool BotKind::operator==(const BotKind &other) const {
  if (case_ != other.case_) return false;
  switch (case_) {
  case Case::ollama: return model_ == other.model_ && endpoint_ == other.endpoint_;
  case Case::mlx: return model_ == other.model_;
  case Case::byokCloud: return providerID_ == other.providerID_ && keychainRef_ == other.keychainRef_;
  default: return true;
  }
}

JSON BotKind::toJSON() const {
  // Payload members are written in sorted key order.
  JSON payload = JSON::object();
  switch (case_) {
  case Case::ollama:
    payload["endpoint"] = endpoint_.toString(QUrl::FullyEncoded).toStdString();
    payload["model"] = model_;
    break;
  case Case::mlx:
    payload["model"] = model_;
    break;
  case Case::byokCloud:
    payload["keychainRef"] = keychainRef_;
    payload["providerID"] = std::string(rawValue(providerID_));
    break;
  default:
    break;
  }
  JSON json = JSON::object();
  // Example: mlx("m") encodes as {"mlx": {"model": "m"}}, and claudeCLI() encodes as {"claudeCLI":
  // {}}.
  json[std::string(kCaseNames[static_cast<std::size_t>(case_)])] = std::move(payload);
  return json;
}

BotKind BotKind::fromJSON(const JSON &json) {
  const ObjectReader reader(json);
  std::optional<Case> found;
  int recognised = 0;
  // Counts every known case name that is present. An object with two case keys, or with none, is
  // then refused instead of quietly taking the last match. Unknown extra keys are not counted.
  for (std::size_t i = 0; i < kCaseNames.size(); ++i) {
    if (reader.contains(kCaseNames[i])) {
      ++recognised;
      found = static_cast<Case>(i);
    }
  }
  if (recognised != 1) {
    throw DecodingError(DecodingError::Kind::typeMismatch, {}, "Invalid number of keys found, expected one.");
  }
  const std::string name(kCaseNames[static_cast<std::size_t>(*found)]);
  try {
    const JSON &member = json.at(name);
    const ObjectReader payload(member);
    switch (*found) {
    case Case::ollama: {
      auto model = payload.required<std::string>("model");
      return ollama(std::move(model), decodeEndpoint(payload));
    }
    case Case::mlx: return mlx(payload.required<std::string>("model"));
    case Case::byokCloud: {
      const auto provider = payload.required<ProviderID>("providerID");
      return byokCloud(provider, payload.required<std::string>("keychainRef"));
    }
    default: return BotKind(*found);
    }
  } catch (const DecodingError &error) {
    throw error.within(name);
  }
}

BotProfile::BotProfile(QUuid id, std::string_view displayName, BotKind kind, std::optional<Date> archivedAt)
    : id_(id), displayName_(normalizedName(displayName)), kind_(std::move(kind)), archivedAt_(archivedAt) {
  kind_.validate();
}

std::string BotProfile::normalizedName(std::string_view name) {
  std::string trimmed = TextTrim::whitespaceAndNewlines(name);
  if (trimmed.empty()) throw BotProfileError::emptyName();
  // Counts user-perceived characters, not bytes. A name of 40 emoji therefore passes, even though
  // its UTF-8 length is several times 40.
  if (Graphemes::count(trimmed) > static_cast<std::size_t>(nameLimit)) throw BotProfileError::nameTooLong(nameLimit);
  return trimmed;
}

void BotProfile::rename(std::string_view name) { displayName_ = normalizedName(name); }

void BotProfile::updateKind(BotKind kind) {
  kind.validate();
  kind_ = std::move(kind);
}

void BotProfile::archive(Date date) {
  if (!archivedAt_) archivedAt_ = date;
}

JSON BotProfile::toJSON() const {
  JSON json = JSON::object();
  if (archivedAt_) json["archivedAt"] = rosterDateText(*archivedAt_);
  json["displayName"] = displayName_;
  json["id"] = uuidText(id_);
  json["kind"] = kind_.toJSON();
  return json;
}

BotProfile BotProfile::fromJSON(const JSON &json) {
  const ObjectReader reader(json);
  const QUuid id = decodeUUIDText(reader.required<std::string>("id"), "id");
  const auto name = reader.required<std::string>("displayName");
  const auto kind = reader.required<BotKind>("kind");
  std::optional<Date> archivedAt;
  if (auto text = reader.optional<std::string>("archivedAt")) {
    archivedAt = parseRosterDate(*text);
    if (!archivedAt) {
      throw DecodingError(DecodingError::Kind::dataCorrupted, "archivedAt", "Expected date string to be ISO8601-formatted.");
    }
  }
  // Goes through the public constructor, so the decoded name is trimmed and the kind is validated.
  // An entry with a blank name or a non-loopback ollama endpoint fails with BotProfileError, not
  // DecodingError.
  return BotProfile(id, name, kind, archivedAt);
}

std::string rosterDateText(BotProfile::Date date) {
  // Example: a time 750 ms past a second is floored to that second. The first 19 characters then
  // keep the date and time through the seconds and drop the ".000Z" tail, and a bare "Z" is
  // appended.
  const auto whole = std::chrono::floor<std::chrono::seconds>(date);
  std::string text = WireDate::format(whole); // "...:SS.000Z"
  return text.substr(0, 19) + "Z";
}

std::optional<BotProfile::Date> parseRosterDate(std::string_view text) {
  // Requiring exactly 20 characters ending in Z admits only the whole-second form. A text with a
  // fraction is longer, so it is refused before WireDate parses it.
  if (text.size() != 20 || text.back() != 'Z') return std::nullopt;
  return WireDate::parse(text);
}

} // namespace corvane
