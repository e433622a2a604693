/*
 * Tests StorageFolder on where it places data, how it creates private folders and how it tightens
 * a folder's permissions. ScopedEnv changes environment variables such as HOME and XDG_DATA_HOME
 * for one scope and puts back the previous value afterwards, while modeOf reads a path's
 * permission bits for comparison.
 */
#include "Platform/StorageFolder.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>

#include <sys/stat.h>

namespace corvane {
namespace {

// Keeps only the permission bits. If stat fails, the failure is recorded and the zeroed struct
// yields 0.
unsigned modeOf(const std::filesystem::path &path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
  return info.st_mode & 0777;
}

/// Sets an environment variable for one scope.
class ScopedEnv {
public:
  // The old value is saved before the change so the destructor can restore it. A null value unsets
  // the variable, and name_ keeps the pointer, so the name must outlive this object.
  ScopedEnv(const char *name, const char *value) : name_(name) {
    if (const char *old = std::getenv(name)) old_ = old;
    if (value) {
      ::setenv(name, value, 1);
    } else {
      ::unsetenv(name);
    }
  }
  // Restores the saved value, or unsets the variable when it was not set before.
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

private:
  const char *name_;
  std::optional<std::string> old_;
};

TEST(StorageFolder, PathFollowsXDGDataHomeOnlyWhenAbsolute) {
  ScopedEnv home("HOME", "/home/someone");
  {
    ScopedEnv data("XDG_DATA_HOME", "/data/x");
    EXPECT_EQ(StorageFolder::path(), std::filesystem::path("/data/x/Corvane"));
  }
  // An empty or relative XDG_DATA_HOME is ignored, and HOME/.local/share is used instead.
  for (const char *ignored : {"", "relative/dir"}) {
    ScopedEnv data("XDG_DATA_HOME", ignored);
    EXPECT_EQ(StorageFolder::path(), std::filesystem::path("/home/someone/.local/share/Corvane")) << ignored;
  }
  ScopedEnv data("XDG_DATA_HOME", nullptr);
  EXPECT_EQ(StorageFolder::path(), std::filesystem::path("/home/someone/.local/share/Corvane"));
}

TEST(StorageFolder, CreatesEachNewFolderPrivateAndLeavesExistingOnesAlone) {
  QTemporaryDir dir;
  const std::filesystem::path root(dir.path().toStdString());
  const auto existing = root / "existing";
  std::filesystem::create_directory(existing);
  ::chmod(existing.c_str(), 0755);

  // Only missing folders are created, each with mode 0700, while the existing folder keeps 0755.
  StorageFolder::createPrivate(existing / "a" / "b");
  EXPECT_EQ(modeOf(existing), 0755u);
  EXPECT_EQ(modeOf(existing / "a"), 0700u);
  EXPECT_EQ(modeOf(existing / "a" / "b"), 0700u);
  StorageFolder::createPrivate(existing / "a" / "b"); // again: nothing to do

  std::ofstream(root / "file") << "x";
  // A regular file in the path fails with filesystem_error.
  EXPECT_THROW(StorageFolder::createPrivate(root / "file" / "sub"), std::filesystem::filesystem_error);
}

// Tightening clears the group and other bits and leaves the owner's bits as they are. For example,
// 0755 becomes 0700 and 0555 becomes 0500.
TEST(StorageFolder, TighteningTakesGroupAndOtherBitsAwayAndNeverAddsOne) {
  QTemporaryDir dir;
  const auto folder = std::filesystem::path(dir.path().toStdString()) / "store";
  std::filesystem::create_directory(folder);
  const struct {
    unsigned before;
    unsigned after;
  } cases[] = {
      {0755, 0700}, {0777, 0700}, {0700, 0700}, {0711, 0700},
      // A folder the user made read-only (or write-only) keeps the owner's bits as they are.
      {0500, 0500}, {0555, 0500}, {0300, 0300}, {0000, 0000},
  };
  for (const auto &c : cases) {
    ASSERT_EQ(::chmod(folder.c_str(), c.before), 0);
    StorageFolder::tighten(folder);
    EXPECT_EQ(modeOf(folder), c.after) << std::oct << c.before;
  }
  ::chmod(folder.c_str(), 0700);
  // A missing folder fails rather than being created.
  EXPECT_THROW(StorageFolder::tighten(folder / "missing"), std::filesystem::filesystem_error);
}

} // namespace
} // namespace corvane
