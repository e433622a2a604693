#pragma once

// The application's storage folder, "$XDG_DATA_HOME/Corvane" (by default
// "~/.local/share/Corvane"), and the creation of private folders (0700).

#include <filesystem>

namespace corvane {

class StorageFolder final {
public:
  StorageFolder() = delete;

  /// The storage folder's path; nothing is created. XDG_DATA_HOME counts only when it is an
  /// absolute path. Throws std::filesystem::filesystem_error when no home folder is known.
  static std::filesystem::path path();

  /// The current user's home folder: $HOME when set, else the password database's entry. Throws
  /// std::filesystem::filesystem_error when neither is known.
  static std::filesystem::path home();

  /// Creates `folder` and any missing parents, each new folder with permissions 0700 (owner
  /// only). Folders that already exist are left unchanged, permissions included. Throws
  /// std::filesystem::filesystem_error on failure (also when a path component is not a folder).
  static void createPrivate(const std::filesystem::path &folder);
  /// Sets an existing folder's permissions to 0700 (owner only) unless they already are.
  /// Throws std::filesystem::filesystem_error on failure.
  static void tighten(const std::filesystem::path &folder);
};

} // namespace corvane
