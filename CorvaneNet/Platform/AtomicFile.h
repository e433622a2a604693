#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace corvane {

/// Writes `bytes` to `path` whole: into a new temporary file in the same folder, flushed to disk,
/// then renamed over `path`, so a reader sees either the old file or the new one, never a part.
/// The temporary file is created with permissions 0600 (owner only), so the new file never
/// exists with wider ones. The folder must exist. Throws std::filesystem::filesystem_error; the
/// temporary file is removed on failure and `path` is left as it was.
void writeFileAtomically(const std::filesystem::path &path, std::string_view bytes);

/// The whole content of the file at `path`; absent when nothing exists there. Any other failure
/// (no permission, a folder in its place, a read error) throws std::filesystem::filesystem_error.
std::optional<std::string> readFileIfExists(const std::filesystem::path &path);

} // namespace corvane
