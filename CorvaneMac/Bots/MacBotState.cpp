/*
 * Reads and writes the router bot state file and reads the older per-bot thread files. The state
 * store falls back to the default state on a missing, unreadable or undecodable file. save never
 * overwrites bytes it could not decode unless they were first moved aside. The thread store is
 * strict: the first bad file stops the load with an error naming it.
 */
#include "Bots/MacBotState.h"

#include "Platform/AtomicFile.h"

#include <algorithm>
#include <system_error>

namespace corvane {

namespace {

std::optional<MacBotState> decodeState(const std::optional<std::string> &bytes) {
  // A missing file and a decoding error both give nothing.
  if (!bytes) return std::nullopt;
  try {
    return decodeJSONText<MacBotState>(*bytes);
  } catch (const DecodingError &) {
    return std::nullopt;
  }
}

} // namespace

MacBotState MacBotState::fromJSON(const JSON &json) {
  const ObjectReader reader(json);
  using Map = std::map<std::string, std::string>;
  return MacBotState{reader.required<std::string>("activeBotID"),
                     reader.required<std::map<std::string, std::set<std::string>>>("disabledSteps"),
                     reader.optional<Map>("conversations"), reader.optional<Map>("links")};
}

JSON MacBotState::toJSON() const {
  return ObjectWriter()
      .required("activeBotID", activeBotID)
      .required("disabledSteps", disabledSteps)
      .optional("conversations", conversations)
      .optional("links", links)
      .take();
}

MacBotState MacBotStateStore::load() const {
  try {
    return decodeState(readFileIfExists(url_)).value_or(MacBotState{});
  } catch (const std::filesystem::filesystem_error &) {
    return MacBotState{};
  }
}

void MacBotStateStore::save(const MacBotState &state) const {
  std::error_code ignored;
  std::filesystem::create_directories(url_.parent_path(), ignored);
  std::string bytes;
  try {
    // Encoding happens before the existing file is touched, so a state that cannot be encoded
    // leaves everything as it was.
    bytes = dumpJSON(state.toJSON());
  } catch (const std::exception &) {
    return;
  }
  // Keep an unusable file's bytes beside it rather than overwrite them.
  bool usable = true;
  try {
    const auto existing = readFileIfExists(url_);
    // A missing file counts as usable since there is nothing to keep; a file that exists but fails
    // to read or decode does not.
    usable = !existing || decodeState(existing).has_value();
  } catch (const std::filesystem::filesystem_error &) {
    usable = false;
  }
  if (!usable) {
    std::filesystem::path aside = url_;
    aside += ".bad";
    // The non-throwing rename clears ignored on success, so the check below sees only this
    // rename's failure.
    std::filesystem::rename(url_, aside, ignored);
    if (ignored) return; // nothing is overwritten that could not be kept
  }
  try {
    writeFileAtomically(url_, bytes);
  } catch (const std::filesystem::filesystem_error &) {
  }
}

MacPersistedTurn MacPersistedTurn::fromJSON(const JSON &json) {
  const ObjectReader reader(json);
  return MacPersistedTurn{reader.required<bool>("isUser"), reader.required<std::string>("text"),
                          reader.optional<std::string>("receiptID"), reader.required<bool>("failed")};
}

JSON MacPersistedTurn::toJSON() const {
  return ObjectWriter()
      .required("isUser", isUser)
      .required("text", text)
      .optional("receiptID", receiptID)
      .required("failed", failed)
      .take();
}

std::vector<MacLegacyThread> MacThreadStore::loadAllStrict() const {
  std::error_code existsError;
  // symlink_status counts a link even when its target is gone; nothing at the path gives no
  // threads instead of an error.
  if (!std::filesystem::exists(std::filesystem::symlink_status(directory_, existsError))) return {};
  std::vector<std::string> names;
  for (const auto &entry : std::filesystem::directory_iterator(directory_)) {
    std::string name = entry.path().filename().string();
    if (name.ends_with(".json")) names.push_back(std::move(name));
  }
  std::sort(names.begin(), names.end()); // UTF-8 byte order is code point order
  std::vector<MacLegacyThread> threads;
  for (const auto &name : names) {
    std::vector<MacPersistedTurn> turns;
    try {
      const auto bytes = readFileIfExists(directory_ / name);
      // A file that disappears between listing and reading is reported as unreadable too.
      if (!bytes) throw MacLegacyThreadError::unreadable(name);
      turns = decodeJSONText<std::vector<MacPersistedTurn>>(*bytes);
    } catch (const std::filesystem::filesystem_error &) {
      throw MacLegacyThreadError::unreadable(name);
    } catch (const DecodingError &) {
      throw MacLegacyThreadError::unreadable(name);
    }
    // Drops the five-character ".json" ending: "auto.json" yields bot id "auto".
    threads.push_back(MacLegacyThread{name.substr(0, name.size() - 5), std::move(turns)});
  }
  return threads;
}

void MacThreadStore::clearAll() const {
  std::error_code ignored;
  std::filesystem::remove_all(directory_, ignored);
}

} // namespace corvane
