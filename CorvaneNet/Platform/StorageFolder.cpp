#include "Platform/StorageFolder.h"

#include <cerrno>
#include <cstdlib>
#include <string>
#include <system_error>
#include <vector>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace corvane {

namespace {

[[noreturn]] void failFolder(const char *what, const std::filesystem::path &path, int error) {
  throw std::filesystem::filesystem_error(what, path, std::error_code(error, std::generic_category()));
}

std::filesystem::path homeFolder() {
  if (const char *home = std::getenv("HOME"); home && *home) return std::filesystem::path(home);
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd *found = nullptr;
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_dir &&
      *found->pw_dir) {
    return std::filesystem::path(found->pw_dir);
  }
  failFolder("no home folder", {}, ENOENT);
}

} // namespace

std::filesystem::path StorageFolder::path() {
  if (const char *data = std::getenv("XDG_DATA_HOME"); data && *data) {
    std::filesystem::path base(data);
    if (base.is_absolute()) return base / "Corvane";
  }
  return homeFolder() / ".local" / "share" / "Corvane";
}

std::filesystem::path StorageFolder::home() {
  return homeFolder();
}

void StorageFolder::createPrivate(const std::filesystem::path &folder) {
  const std::filesystem::path target = folder.lexically_normal();
  std::filesystem::path current;
  for (const auto &part : target) {
    current /= part;
    if (part.empty() || part == target.root_path()) continue;
    if (::mkdir(current.c_str(), S_IRWXU) == 0) {
      // The process umask may have taken bits away; a new folder is exactly 0700.
      if (::chmod(current.c_str(), S_IRWXU) != 0) failFolder("cannot set folder permissions", current, errno);
      continue;
    }
    const int error = errno;
    struct stat info {};
    if (error == EEXIST && ::stat(current.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) continue;
    failFolder("cannot create folder", current, error == EEXIST ? ENOTDIR : error);
  }
}

void StorageFolder::tighten(const std::filesystem::path &folder) {
  struct stat info {};
  if (::stat(folder.c_str(), &info) != 0) failFolder("cannot read folder permissions", folder, errno);
  // Only bits are taken away: a folder its owner made read-only stays read-only.
  const mode_t mode = info.st_mode & 07777;
  const mode_t tightened = mode & ~mode_t(S_IRWXG | S_IRWXO);
  if (tightened == mode) return;
  if (::chmod(folder.c_str(), tightened) != 0) failFolder("cannot set folder permissions", folder, errno);
}

} // namespace corvane
