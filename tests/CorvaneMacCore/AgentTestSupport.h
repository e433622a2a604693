#pragma once

// A private storage folder for one test (XDG_DATA_HOME pointed into a temporary folder and put
// back afterwards), small file and process helpers, and the error a call throws.

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <vector>
#include <sys/stat.h>

namespace corvane::test {

class PrivateStorage {
public:
  PrivateStorage() {
    const char *old = std::getenv("XDG_DATA_HOME");
    if (old) saved_ = old;
    ::setenv("XDG_DATA_HOME", (root() / "xdg").c_str(), 1);
  }
  ~PrivateStorage() {
    if (saved_) ::setenv("XDG_DATA_HOME", saved_->c_str(), 1);
    else ::unsetenv("XDG_DATA_HOME");
  }
  PrivateStorage(const PrivateStorage &) = delete;
  PrivateStorage &operator=(const PrivateStorage &) = delete;

  std::filesystem::path root() const { return std::filesystem::path(dir_.path().toStdString()); }
  std::filesystem::path storage() const { return root() / "xdg" / "Corvane"; }

private:
  QTemporaryDir dir_;
  std::optional<std::string> saved_;
};

/// Sets PATH for the life of the object.
class ScopedPath {
public:
  explicit ScopedPath(const std::string &value) : saved_(std::getenv("PATH") ? std::getenv("PATH") : "") {
    ::setenv("PATH", value.c_str(), 1);
  }
  ~ScopedPath() { ::setenv("PATH", saved_.c_str(), 1); }
  ScopedPath(const ScopedPath &) = delete;
  ScopedPath &operator=(const ScopedPath &) = delete;

private:
  std::string saved_;
};

/// The error of type `Error` that `call` throws, or none when it returns.
template <typename Error>
std::optional<Error> errorOf(std::function<void()> call) {
  try {
    call();
  } catch (const Error &error) {
    return error;
  }
  return std::nullopt;
}

inline std::string readFile(const std::filesystem::path &path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline void writeFile(const std::filesystem::path &path, const std::string &bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

/// Writes an executable shell script.
inline std::filesystem::path writeScript(const std::filesystem::path &path, const std::string &body) {
  writeFile(path, "#!/bin/sh\n" + body + "\n");
  ::chmod(path.c_str(), 0755);
  return path;
}

inline unsigned modeOf(const std::filesystem::path &path) {
  struct stat info{};
  ::stat(path.c_str(), &info);
  return info.st_mode & 0777;
}

/// Whether `pid` still runs (an unreaped zombie does not).
inline bool isRunning(pid_t pid) {
  const std::string stat = readFile("/proc/" + std::to_string(pid) + "/stat");
  const std::size_t close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
}

/// The NUL-terminated pieces of `bytes`, as a tool records its argv; a last unterminated piece is dropped.
inline std::vector<std::string> splitAtZero(const std::string &bytes) {
  std::vector<std::string> pieces;
  std::size_t start = 0;
  for (std::size_t end; (end = bytes.find('\0', start)) != std::string::npos; start = end + 1) {
    pieces.push_back(bytes.substr(start, end - start));
  }
  return pieces;
}

} // namespace corvane::test
