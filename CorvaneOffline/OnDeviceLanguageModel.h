#pragma once

// The seam to the operating system's on-device language model: its availability, sessions made
// with instructions, streaming a response as whole-text snapshots, and guided generation of a
// typed value from a generation schema. The model itself belongs to a framework this build has
// no access to: on Linux the system model reports itself unavailable, and tests drive the seam
// with a scripted backend.

#include "Models/JSONCoding.h"
#include "Platform/AsyncStream.h"

#include <QCoro/QCoroTask>

#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace corvane {

class OnDeviceLanguageModel {
public:
  /// The system model's availability as the framework reports it.
  enum class Availability { available, deviceNotEligible, appleIntelligenceNotEnabled, modelNotReady, otherReason };

  /// How the model picks its tokens.
  enum class SamplingMode { greedy, random };

  /// Options of one generation; every member may be left to the framework.
  struct GenerationOptions {
    std::optional<SamplingMode> sampling;
    std::optional<double> temperature;
    std::optional<std::int64_t> maximumResponseTokens;
    bool operator==(const GenerationOptions &) const = default;
  };

  /// The schema of a generable type: named properties, each with a description and guides.
  struct GenerationSchema {
    enum class Type { string, boolean, integer };
    struct Property {
      std::string name;
      Type type = Type::string;
      std::optional<std::string> description;
      /// An integer range guide: the value lies in [first, second].
      std::optional<std::pair<std::int64_t, std::int64_t>> range;
      bool operator==(const Property &) const = default;
    };
    std::string typeName;
    std::optional<std::string> description;
    std::vector<Property> properties;
    bool operator==(const GenerationSchema &) const = default;
  };

  /// A failure of the framework while generating, or a generated content that cannot be turned
  /// into the requested type.
  class GenerationError : public std::exception {
  public:
    enum class Kind { unavailable, decodingFailure, guardrailViolation, exceededContextWindowSize, other };
    explicit GenerationError(Kind kind, std::string detail = {}) : kind_(kind), detail_(std::move(detail)) {}
    Kind kind() const noexcept { return kind_; }
    const std::string &detail() const noexcept { return detail_; }
    const char *what() const noexcept override { return "on-device generation failed"; }
    bool operator==(const GenerationError &other) const noexcept {
      return kind_ == other.kind_ && detail_ == other.detail_;
    }

  private:
    Kind kind_;
    std::string detail_;
  };

  /// A session on the model, made with no tools and an instructions text. Dropped after one use.
  class Session {
  public:
    virtual ~Session() = default;
    /// Streams the response to `prompt`: each snapshot holds the whole text generated so far. The
    /// stream ends normally or with the framework's error; dropping it stops the generation.
    virtual AsyncStream<std::string> streamResponse(std::string prompt, GenerationOptions options) = 0;
    /// Responds to `prompt` with a value of the schema's type, as generated content (a JSON object
    /// keyed by property name); the schema is put into the prompt when asked. Throws the
    /// framework's errors.
    virtual QCoro::Task<JSON> respond(std::string prompt, GenerationSchema schema, bool includeSchemaInPrompt,
                                      GenerationOptions options) = 0;
  };

  virtual ~OnDeviceLanguageModel() = default;

  /// The default model's availability at this moment.
  virtual Availability availability() = 0;
  /// A new session with `instructions`.
  virtual std::unique_ptr<Session> makeSession(std::string instructions) = 0;

  /// True when the operating system ships the on-device model framework; false on Linux, so the
  /// on-device provider is never offered.
  static bool isSupportedBySystem();
  /// The system's default model; on Linux it reports itself not eligible and refuses sessions.
  static std::shared_ptr<OnDeviceLanguageModel> systemDefault();
};

} // namespace corvane
