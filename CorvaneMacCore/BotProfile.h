#pragma once

// A roster bot: the name the user gave it and the way it reaches a model, with the validation
// every profile passes when it is made, changed or read back from the roster file.

#include "Models/JSONCoding.h"
#include "Models/WireEnums.h"

#include <QUrl>
#include <QUuid>

#include <chrono>
#include <exception>
#include <optional>
#include <string>
#include <string_view>

namespace corvane {

/// Why a profile or kind was refused. Carries no text of its own: the screens word it.
class BotProfileError : public std::exception {
public:
  enum class Kind { nameTooLong, emptyName, nonLoopbackEndpoint, emptyModel, emptyKeychainRef };

  static BotProfileError nameTooLong(int limit) { return BotProfileError(Kind::nameTooLong, limit); }
  static BotProfileError emptyName() { return BotProfileError(Kind::emptyName); }
  static BotProfileError nonLoopbackEndpoint() { return BotProfileError(Kind::nonLoopbackEndpoint); }
  static BotProfileError emptyModel() { return BotProfileError(Kind::emptyModel); }
  static BotProfileError emptyKeychainRef() { return BotProfileError(Kind::emptyKeychainRef); }

  Kind kind() const { return kind_; }
  /// The length limit of `nameTooLong` (0 for the other kinds).
  int limit() const { return limit_; }
  const char *what() const noexcept override { return "The bot profile is not valid."; }
  bool operator==(const BotProfileError &other) const { return kind_ == other.kind_ && limit_ == other.limit_; }

private:
  explicit BotProfileError(Kind kind, int limit = 0) : kind_(kind), limit_(limit) {}
  Kind kind_;
  int limit_;
};

/// How a bot reaches its model.
class BotKind {
public:
  enum class Case { claudeCLI, codexCLI, ollama, appleFoundationModels, mlx, byokCloud };

  static BotKind claudeCLI() { return BotKind(Case::claudeCLI); }
  static BotKind codexCLI() { return BotKind(Case::codexCLI); }
  static BotKind ollama(std::string model, QUrl endpoint);
  static BotKind appleFoundationModels() { return BotKind(Case::appleFoundationModels); }
  static BotKind mlx(std::string model);
  static BotKind byokCloud(ProviderID providerID, std::string keychainRef);

  Case kindCase() const { return case_; }
  /// The model id of `ollama` and `mlx`; empty otherwise.
  const std::string &model() const { return model_; }
  const QUrl &endpoint() const { return endpoint_; }
  ProviderID providerID() const { return providerID_; }
  const std::string &keychainRef() const { return keychainRef_; }

  /// The label shown to the user, such as "Ollama (loopback) · qwen3:8b".
  std::string providerLabel() const;
  /// The stable snake_case name of the case, such as "claude_cli".
  std::string_view kindIdentifier() const;
  bool canCoordinate() const { return true; }
  bool canWork() const { return true; }

  /// Throws BotProfileError when the payload breaks the rules; never changes the kind.
  void validate() const;

  bool operator==(const BotKind &other) const;

  /// {"<case>": {payload}}. Decoding a bare kind does not validate it.
  JSON toJSON() const;
  static BotKind fromJSON(const JSON &json);

private:
  explicit BotKind(Case kindCase) : case_(kindCase) {}
  Case case_;
  std::string model_;
  QUrl endpoint_;
  ProviderID providerID_ = ProviderID::openai;
  std::string keychainRef_;
};

/// One entry of the roster. Every profile in memory has a normalised name and a valid kind.
class BotProfile {
public:
  static constexpr int nameLimit = 40;
  using Date = std::chrono::system_clock::time_point;

  /// Normalises the name first (its error wins), then validates the kind.
  BotProfile(QUuid id, std::string_view displayName, BotKind kind, std::optional<Date> archivedAt = std::nullopt);

  /// The name trimmed of white space and line ends; throws emptyName or nameTooLong(40), counting
  /// user-perceived characters.
  static std::string normalizedName(std::string_view name);

  const QUuid &id() const { return id_; }
  const std::string &displayName() const { return displayName_; }
  const BotKind &kind() const { return kind_; }
  const std::optional<Date> &archivedAt() const { return archivedAt_; }
  bool isArchived() const { return archivedAt_.has_value(); }
  bool canCoordinate() const { return kind_.canCoordinate(); }
  bool canWork() const { return kind_.canWork(); }
  std::string providerLabel() const { return kind_.providerLabel(); }

  /// Each leaves the profile unchanged when it throws.
  void rename(std::string_view name);
  void updateKind(BotKind kind);
  /// Sets the archive date only when none is set yet.
  void archive(Date date);

  bool operator==(const BotProfile &other) const = default;

  /// Members "archivedAt" (whole-second UTC, left out while active), "displayName", "id", "kind".
  JSON toJSON() const;
  /// Normalises the name and validates the kind; any failure fails the whole decode.
  static BotProfile fromJSON(const JSON &json);

private:
  QUuid id_;
  std::string displayName_;
  BotKind kind_;
  std::optional<Date> archivedAt_;
};

/// The roster file's date form: "2025-06-01T12:00:00Z", UTC, whole seconds (the fraction is cut).
std::string rosterDateText(BotProfile::Date date);
/// Reads exactly that form; a fraction of a second or any other text gives no value.
std::optional<BotProfile::Date> parseRosterDate(std::string_view text);

} // namespace corvane
