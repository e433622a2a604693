#pragma once

// Switches the process to a named locale (C and C++ global) for the guard's lifetime, so number
// and money tests can prove they do not depend on the user's decimal separator.

#include <gtest/gtest.h>

#include <clocale>
#include <locale>
#include <optional>
#include <stdexcept>
#include <string>

namespace corvane::test {

/// The locale with a comma as decimal separator that number tests also run under.
inline constexpr const char *kCommaLocale = "de_DE.UTF-8";

class LocaleGuard {
public:
  explicit LocaleGuard(const char *name)
      : savedC_(std::setlocale(LC_ALL, nullptr)), savedCpp_(std::locale()) {
    if (!std::setlocale(LC_ALL, name)) return;
    try {
      std::locale::global(std::locale(name));
    } catch (const std::runtime_error &) {
      std::setlocale(LC_ALL, savedC_.c_str());
      return;
    }
    active_ = true;
  }
  ~LocaleGuard() {
    if (!active_) return;
    std::locale::global(savedCpp_);
    std::setlocale(LC_ALL, savedC_.c_str());
  }
  LocaleGuard(const LocaleGuard &) = delete;
  LocaleGuard &operator=(const LocaleGuard &) = delete;

  /// False when the locale is not installed on this machine.
  bool active() const { return active_; }

private:
  std::string savedC_;
  std::locale savedCpp_;
  bool active_ = false;
};

/// A parameterised fixture that runs each test under the C locale and under kCommaLocale
/// (skipped when that locale is not installed). Instantiate with `localeParams()`.
class LocaleTest : public ::testing::TestWithParam<const char *> {
protected:
  void SetUp() override {
    guard_.emplace(GetParam());
    if (!guard_->active()) GTEST_SKIP() << GetParam() << " is not installed";
  }
  void TearDown() override { guard_.reset(); }

private:
  std::optional<LocaleGuard> guard_;
};

inline auto localeParams() { return ::testing::Values("C", kCommaLocale); }

inline std::string localeParamName(const ::testing::TestParamInfo<const char *> &info) {
  return std::string(info.param) == "C" ? "CLocale" : "CommaLocale";
}

} // namespace corvane::test
