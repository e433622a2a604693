#pragma once

#include <filesystem>
#include <string_view>

namespace corvane {

/// Writes `bytes` to `path` whole: into a new temporary file in the same folder, flushed to disk,
/// then renamed over `path`, so a reader sees either the old file or the new one, never a part.
/// The folder must exist. Throws std::filesystem::filesystem_error; the temporary file is removed
/// on failure and `path` is left as it was.
void writeFileAtomically(const std::filesystem::path &path, std::string_view bytes);

} // namespace corvane
