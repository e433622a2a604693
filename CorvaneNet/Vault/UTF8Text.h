#pragma once

// Strict UTF-8 validation (RFC 3629): no overlong forms, no surrogates, nothing above U+10FFFF.

#include <string_view>

namespace corvane {

/// True when `bytes` is well-formed UTF-8 (an empty text is).
bool isValidUTF8(std::string_view bytes);

} // namespace corvane
