#pragma once

// UTF-8 text held in a standard string, as a Qt string.

#include <QString>

#include <string_view>

namespace corvane {

/// `utf8` decoded as a QString; an invalid byte becomes U+FFFD, as QString::fromUtf8 does.
inline QString qtText(std::string_view utf8) { return QString::fromUtf8(utf8.data(), qsizetype(utf8.size())); }

} // namespace corvane
