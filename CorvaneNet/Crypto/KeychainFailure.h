#pragma once

#include <cstdint>
#include <exception>
#include <string>

namespace corvane {

/// A secret-store call that failed, with the status number it returned (SecretStatus). Two
/// failures are equal when their statuses are.
class KeychainFailure : public std::exception {
public:
  explicit KeychainFailure(std::int32_t status);

  std::int32_t status() const noexcept { return status_; }
  const char *what() const noexcept override { return message_.c_str(); }
  std::string userMessage() const;
  bool operator==(const KeychainFailure &other) const noexcept { return status_ == other.status_; }

private:
  std::int32_t status_;
  std::string message_;
};

} // namespace corvane
