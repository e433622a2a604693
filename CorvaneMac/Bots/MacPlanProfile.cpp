/*
 * Builds plan account profiles and derives from them the bot id, the display name and the tool's
 * environment. Each derived value branches on whether a configuration folder is set: without one
 * the profile is the plan's default sign-in, with one it is an extra account. `custom()` forms the
 * id from the label's letters and digits, or from a hash of the folder when the label has none.
 * `environment()` expands a leading tilde before handing the folder to the plan's variable, and
 * `fromJSON`/`toJSON` carry the four fields both ways.
 */
#include "Bots/MacPlanProfile.h"

#include "Platform/StorageFolder.h"

#include <QList>
#include <QString>

#include <cstdint>

namespace corvane {

namespace {

// A fixed string hash (FNV-1a), so the same folder gives the same number in every process.
std::uint64_t folderHash(std::string_view text) {
  std::uint64_t hash = 14695981039346656037ull;
  // Works on the bytes of the UTF-8 text; `unsigned char` keeps bytes above 127 from turning
  // negative before the XOR.
  for (const unsigned char byte : text) {
    hash ^= byte;
    hash *= 1099511628211ull;
  }
  return hash;
}

std::string idSuffix(const std::string &label, const std::string &configDir) {
  QString kept;
  // Lower-cases the whole label, then walks it by code point, so a character outside the basic
  // plane is tested once rather than as two surrogates; "Work 2!" keeps "work2", giving the id
  // "claude.work2".
  for (const auto c : QString::fromStdString(label).toLower().toUcs4()) {
    const auto codePoint = static_cast<char32_t>(c);
    if (QChar::isLetterOrNumber(codePoint)) kept.append(QString::fromUcs4(&codePoint, 1));
  }
  if (!kept.isEmpty()) return kept.toStdString();
  // A label of only spaces or punctuation keeps nothing; the folder hash modulo 100000 then gives
  // a suffix from 0 to 99999, the same one for the same folder in every process.
  return std::to_string(folderHash(configDir) % 100000);
}

} // namespace

MacPlanProfile MacPlanProfile::custom(MacPlan plan, std::string label, std::string configDir) {
  std::string id = std::string(rawValue(plan)) + "." + idSuffix(label, configDir);
  return MacPlanProfile{std::move(id), plan, std::move(label), std::move(configDir)};
}

std::string MacPlanProfile::botID() const {
  // For example, a default Claude profile gives "plan.claude", and the extra profile with id
  // "claude.work2" gives "plan.claude.work2".
  return "plan." + (configDir ? id : std::string(rawValue(plan)));
}

std::string MacPlanProfile::displayName() const {
  std::string name(MacPlans::title(plan));
  if (configDir) name += " \u00B7 " + label;
  return name;
}

std::map<std::string, std::string> MacPlanProfile::environment(std::string_view home) const {
  if (!configDir) return {};
  return {{std::string(MacPlans::configDirectoryVariable(plan)), expandingTilde(*configDir, home)}};
}

std::map<std::string, std::string> MacPlanProfile::environment() const {
  if (!configDir) return {};
  // Returns before asking for the home folder, so a default profile never reads it.
  return environment(StorageFolder::home().string());
}

MacPlanProfile MacPlanProfile::fromJSON(const JSON &json) {
  const ObjectReader reader(json);
  return MacPlanProfile{reader.required<std::string>("id"), reader.required<MacPlan>("plan"),
                        reader.required<std::string>("label"), reader.optional<std::string>("configDir")};
}

JSON MacPlanProfile::toJSON() const {
  return ObjectWriter()
      .required("id", id)
      .required("plan", plan)
      .required("label", label)
      .optional("configDir", configDir)
      .take();
}

std::string expandingTilde(std::string_view path, std::string_view home) {
  if (path == "~") return std::string(home);
  // `substr(1)` keeps the slash: home "/home/u" and "~/x" give "/home/u/x".
  if (path.starts_with("~/")) return std::string(home) + std::string(path.substr(1));
  return std::string(path);
}

} // namespace corvane
