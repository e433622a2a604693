#pragma once

// The application's storage folder, "$XDG_DATA_HOME/Corvane" (by default
// "~/.local/share/Corvane"), the creation of private folders (0700), and taking group and other
// permissions off an existing one.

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
  /// Takes every group and other permission off an existing folder and leaves the owner's as
  /// they are (0755 becomes 0700, 0500 stays 0500). Throws std::filesystem::filesystem_error on
  /// failure.
  static void tighten(const std::filesystem::path &folder);
};

} // namespace corvane
